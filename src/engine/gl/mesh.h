// Vertex buffers for the drawing patches' shapes. Shapes are drawn through the compatibility
// profile's vertex, normal, texture-coordinate and colour arrays, so they work with the
// fixed-function pipeline (lighting, the matrix stack) and with old-dialect GLSL that reads
// gl_Vertex, gl_Normal and gl_MultiTexCoord0.
#pragma once

#include <span>
#include <vector>

namespace vp::engine::gl {

struct Vertex {
  float position[3];
  float normal[3];
  float texCoord[2];
};

struct ColouredVertex {
  float position[3];
  float colour[4];
};

// Shapes of unit size centred on the origin, counter-clockwise seen from outside, as triangle lists.
std::vector<Vertex> unitQuad();                          // X and Y in −0.5…0.5 at Z = 0, facing +Z
std::vector<Vertex> unitCube();                          // −0.5…0.5 on every axis
std::vector<Vertex> unitSphere(int stacks, int slices);  // diameter 1; counts clamped to 2…256, 3…256
// A teapot one unit wide from the spout's tip to the handle's back, standing on Y = −0.25: a body
// and lid turned from a profile, a spout and a handle swept along curves.
std::vector<Vertex> unitTeapot();

// Shapes whose proportions change from frame to frame, written into `out` (its capacity is reused,
// so redrawing the same counts does not allocate).
// A closed frustum along +Z from z = 0 (radius `base`) to z = height (radius `top`), as the
// classic quadric cylinder: a cone when `top` is 0. Counts clamped to 3…256 slices, 1…256 stacks.
void writeFrustum(std::vector<Vertex>& out, float base, float top, float height, int slices, int stacks);
// A flat ring in the plane Z = 0 facing +Z, from radius `inner` (0: a full disk) to `outer`.
void writeDisk(std::vector<Vertex>& out, float inner, float outer, int slices, int loops);

// Draws vertices held in memory (shapes rewritten per frame) as triangles.
void drawVertices(std::span<const Vertex> vertices);
// Draws coloured vertices held in memory as the given primitive (GL_TRIANGLES, GL_LINES…).
void drawColouredVertices(unsigned primitive, std::span<const ColouredVertex> vertices);

// A static shape uploaded once and drawn many times.
class Mesh {
 public:
  Mesh() = default;
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // Needs a current context. Replaces any earlier contents.
  void upload(std::span<const Vertex> vertices);
  // Draws the triangles with the current colour, matrices and state.
  void draw() const { drawRange(0, count_); }
  // Draws `count` vertices from `first` (one face of the cube).
  void drawRange(int first, int count) const;
  bool empty() const { return count_ == 0; }

 private:
  unsigned buffer_ = 0;
  int count_ = 0;
};

// A small buffer rewritten for each draw (lines whose end points change every frame). Its size is
// fixed at creation so that drawing never allocates.
class StreamBuffer {
 public:
  explicit StreamBuffer(int capacity) : capacity_(capacity) {}
  ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Draws the vertices (at most the capacity) as the given primitive (GL_LINES, GL_LINE_STRIP…)
  // with per-vertex colours.
  void draw(unsigned primitive, std::span<const ColouredVertex> vertices);
  // Frees the GL buffer (context current); the next draw makes a new one.
  void release();

 private:
  unsigned buffer_ = 0;
  int capacity_;
};

}  // namespace vp::engine::gl
