#include "engine/gl/mesh.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vp::engine::gl {

namespace {

Vertex makeVertex(float x, float y, float z, float nx, float ny, float nz, float s, float t) {
  return Vertex{{x, y, z}, {nx, ny, nz}, {s, t}};
}

// Two triangles of a face given counter-clockwise from its lower-left corner.
void addFace(std::vector<Vertex>& out, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
  out.insert(out.end(), {a, b, c, a, c, d});
}

// Two triangles of a quad whose corners carry their own normals, wound counter-clockwise as seen
// from the side the normals point to (swept shapes do not have to care which way they run).
void addOrientedQuad(std::vector<Vertex>& out, const Vertex& a, const Vertex& b, const Vertex& c,
                     const Vertex& d) {
  const float e1[3] = {b.position[0] - a.position[0], b.position[1] - a.position[1],
                       b.position[2] - a.position[2]};
  const float e2[3] = {c.position[0] - a.position[0], c.position[1] - a.position[1],
                       c.position[2] - a.position[2]};
  const float e3[3] = {d.position[0] - a.position[0], d.position[1] - a.position[1],
                       d.position[2] - a.position[2]};
  // Face normal from both diagonals' triangles, so a quad degenerate on one side (a pole) still counts.
  float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  n[0] += e2[1] * e3[2] - e2[2] * e3[1], n[1] += e2[2] * e3[0] - e2[0] * e3[2],
      n[2] += e2[0] * e3[1] - e2[1] * e3[0];
  float dot = 0;
  for (const Vertex* v : {&a, &b, &c, &d})
    dot += n[0] * v->normal[0] + n[1] * v->normal[1] + n[2] * v->normal[2];
  if (dot >= 0)
    addFace(out, a, b, c, d);
  else
    addFace(out, a, d, c, b);
}

struct Point2 {
  double x, y;
};

// A tube of radius r0…r1 swept along a plane curve in XY (the curve's points and unit tangents).
void addTube(std::vector<Vertex>& out, const std::vector<Point2>& centres,
             const std::vector<Point2>& tangents, double r0, double r1, int sides) {
  const size_t n = centres.size();
  auto ring = [&](size_t i, int k) {
    const double a = 2.0 * M_PI * k / sides;
    const double r = r0 + (r1 - r0) * (n > 1 ? double(i) / double(n - 1) : 0.0);
    // In-plane side vector perpendicular to the tangent, and the plane's normal +Z.
    const double sx = -tangents[i].y, sy = tangents[i].x;
    const double nx = std::cos(a) * sx, ny = std::cos(a) * sy, nz = std::sin(a);
    return makeVertex(float(centres[i].x + r * nx), float(centres[i].y + r * ny), float(r * nz), float(nx),
                      float(ny), float(nz), float(k) / sides, n > 1 ? float(i) / float(n - 1) : 0.f);
  };
  for (size_t i = 0; i + 1 < n; ++i)
    for (int k = 0; k < sides; ++k)
      addOrientedQuad(out, ring(i, k), ring(i, k + 1), ring(i + 1, k + 1), ring(i + 1, k));
}

// Points and tangents of a cubic Bézier curve.
void bezier(const Point2 p[4], int steps, std::vector<Point2>& points, std::vector<Point2>& tangents) {
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps, u = 1 - t;
    points.push_back(
        {u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x,
         u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y});
    double dx = 3 * u * u * (p[1].x - p[0].x) + 6 * u * t * (p[2].x - p[1].x) + 3 * t * t * (p[3].x - p[2].x);
    double dy = 3 * u * u * (p[1].y - p[0].y) + 6 * u * t * (p[2].y - p[1].y) + 3 * t * t * (p[3].y - p[2].y);
    const double length = std::hypot(dx, dy);
    tangents.push_back(length > 0 ? Point2{dx / length, dy / length} : Point2{1, 0});
  }
}

}  // namespace

std::vector<Vertex> unitQuad() {
  std::vector<Vertex> out;
  addFace(out, makeVertex(-0.5f, -0.5f, 0, 0, 0, 1, 0, 0), makeVertex(0.5f, -0.5f, 0, 0, 0, 1, 1, 0),
          makeVertex(0.5f, 0.5f, 0, 0, 0, 1, 1, 1), makeVertex(-0.5f, 0.5f, 0, 0, 0, 1, 0, 1));
  return out;
}

std::vector<Vertex> unitCube() {
  std::vector<Vertex> out;
  const float h = 0.5f;
  // front (+Z), back (−Z), right (+X), left (−X), top (+Y), bottom (−Y)
  addFace(out, makeVertex(-h, -h, h, 0, 0, 1, 0, 0), makeVertex(h, -h, h, 0, 0, 1, 1, 0),
          makeVertex(h, h, h, 0, 0, 1, 1, 1), makeVertex(-h, h, h, 0, 0, 1, 0, 1));
  addFace(out, makeVertex(h, -h, -h, 0, 0, -1, 0, 0), makeVertex(-h, -h, -h, 0, 0, -1, 1, 0),
          makeVertex(-h, h, -h, 0, 0, -1, 1, 1), makeVertex(h, h, -h, 0, 0, -1, 0, 1));
  addFace(out, makeVertex(h, -h, h, 1, 0, 0, 0, 0), makeVertex(h, -h, -h, 1, 0, 0, 1, 0),
          makeVertex(h, h, -h, 1, 0, 0, 1, 1), makeVertex(h, h, h, 1, 0, 0, 0, 1));
  addFace(out, makeVertex(-h, -h, -h, -1, 0, 0, 0, 0), makeVertex(-h, -h, h, -1, 0, 0, 1, 0),
          makeVertex(-h, h, h, -1, 0, 0, 1, 1), makeVertex(-h, h, -h, -1, 0, 0, 0, 1));
  addFace(out, makeVertex(-h, h, h, 0, 1, 0, 0, 0), makeVertex(h, h, h, 0, 1, 0, 1, 0),
          makeVertex(h, h, -h, 0, 1, 0, 1, 1), makeVertex(-h, h, -h, 0, 1, 0, 0, 1));
  addFace(out, makeVertex(-h, -h, -h, 0, -1, 0, 0, 0), makeVertex(h, -h, -h, 0, -1, 0, 1, 0),
          makeVertex(h, -h, h, 0, -1, 0, 1, 1), makeVertex(-h, -h, h, 0, -1, 0, 0, 1));
  return out;
}

std::vector<Vertex> unitSphere(int stacks, int slices) {
  stacks = std::clamp(stacks, 2, 256);
  slices = std::clamp(slices, 3, 256);
  auto point = [&](int stack, int slice) {
    const double theta = M_PI * stack / stacks;  // from the south pole (−Y) to the north pole
    const double phi = 2.0 * M_PI * slice / slices;
    const float nx = static_cast<float>(std::sin(theta) * std::sin(phi));
    const float ny = static_cast<float>(-std::cos(theta));
    const float nz = static_cast<float>(std::sin(theta) * std::cos(phi));
    return makeVertex(0.5f * nx, 0.5f * ny, 0.5f * nz, nx, ny, nz, static_cast<float>(slice) / slices,
                      static_cast<float>(stack) / stacks);
  };
  std::vector<Vertex> out;
  out.reserve(static_cast<size_t>(stacks) * slices * 6);
  for (int stack = 0; stack < stacks; ++stack)
    for (int slice = 0; slice < slices; ++slice)
      addFace(out, point(stack, slice), point(stack, slice + 1), point(stack + 1, slice + 1),
              point(stack + 1, slice));
  return out;
}

std::vector<Vertex> unitTeapot() {
  // Body and lid as one profile (radius, height), turned about Y.
  static const Point2 kProfile[] = {{0, 0},       {0.9, 0},     {1.25, 0.2},  {1.42, 0.55}, {1.45, 0.85},
                                    {1.38, 1.12}, {1.22, 1.35}, {1.06, 1.45}, {0.92, 1.55}, {0.55, 1.7},
                                    {0.2, 1.76},  {0.18, 1.84}, {0.28, 1.93}, {0.2, 2.02},  {0, 2.05}};
  constexpr int kPoints = sizeof kProfile / sizeof kProfile[0];
  constexpr int kSlices = 32;
  // Per-point normals in the profile plane: the average of the two neighbouring segments' normals.
  Point2 normals[kPoints];
  for (int i = 0; i < kPoints; ++i) {
    double nx = 0, ny = 0;
    for (int j : {i - 1, i}) {
      if (j < 0 || j + 1 >= kPoints) continue;
      const double dr = kProfile[j + 1].x - kProfile[j].x, dy = kProfile[j + 1].y - kProfile[j].y;
      const double length = std::hypot(dr, dy);
      nx += dy / length, ny += -dr / length;
    }
    const double length = std::hypot(nx, ny);
    normals[i] = {nx / length, ny / length};
  }
  std::vector<Vertex> out;
  auto turned = [&](int i, int k) {
    const double phi = 2.0 * M_PI * k / kSlices;
    const double c = std::cos(phi), s = std::sin(phi);
    return makeVertex(float(kProfile[i].x * c), float(kProfile[i].y), float(-kProfile[i].x * s),
                      float(normals[i].x * c), float(normals[i].y), float(-normals[i].x * s),
                      float(k) / kSlices, float(i) / (kPoints - 1));
  };
  for (int i = 0; i + 1 < kPoints; ++i)
    for (int k = 0; k < kSlices; ++k)
      addOrientedQuad(out, turned(i, k), turned(i, k + 1), turned(i + 1, k + 1), turned(i + 1, k));

  std::vector<Point2> points, tangents;
  const Point2 spout[4] = {{1.15, 0.45}, {2.0, 0.45}, {2.1, 1.2}, {2.65, 1.55}};
  bezier(spout, 16, points, tangents);
  addTube(out, points, tangents, 0.32, 0.14, 16);
  points.clear(), tangents.clear();
  const Point2 handle[4] = {{-1.3, 1.2}, {-2.3, 1.4}, {-2.3, 0.3}, {-1.38, 0.45}};
  bezier(handle, 20, points, tangents);
  addTube(out, points, tangents, 0.12, 0.12, 12);

  // Centre it on the origin and make it one unit wide.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const Vertex& v : out)
    for (int c = 0; c < 3; ++c)
      lo[c] = std::min(lo[c], v.position[c]), hi[c] = std::max(hi[c], v.position[c]);
  const float scale = 1.0f / (hi[0] - lo[0]);
  for (Vertex& v : out)
    for (int c = 0; c < 3; ++c) v.position[c] = (v.position[c] - (lo[c] + hi[c]) / 2) * scale;
  return out;
}

void writeFrustum(std::vector<Vertex>& out, float base, float top, float height, int slices, int stacks) {
  slices = std::clamp(slices, 3, 256);
  stacks = std::clamp(stacks, 1, 256);
  out.clear();
  // The side's normal leans by the slope between the radii.
  const double slope = height != 0 ? double(base - top) / height : 0.0;
  const double normalScale = 1.0 / std::sqrt(1.0 + slope * slope);
  auto side = [&](int stack, int slice) {
    const double phi = 2.0 * M_PI * slice / slices;
    const double t = double(stack) / stacks;
    const double r = base + (top - base) * t;
    const double c = std::sin(phi), s = std::cos(phi);
    return makeVertex(float(r * c), float(r * s), float(height * t), float(c * normalScale),
                      float(s * normalScale), float(slope * normalScale), float(slice) / slices, float(t));
  };
  for (int stack = 0; stack < stacks; ++stack)
    for (int slice = 0; slice < slices; ++slice)
      addOrientedQuad(out, side(stack, slice), side(stack, slice + 1), side(stack + 1, slice + 1),
                      side(stack + 1, slice));
  // Caps: the base faces −Z, the top +Z.
  for (int end = 0; end < 2; ++end) {
    const float r = end ? top : base, z = end ? height : 0.0f, nz = end ? 1.0f : -1.0f;
    if (r <= 0) continue;
    const Vertex centre = makeVertex(0, 0, z, 0, 0, nz, 0.5f, 0.5f);
    for (int slice = 0; slice < slices; ++slice) {
      const double a0 = 2.0 * M_PI * slice / slices, a1 = 2.0 * M_PI * (slice + 1) / slices;
      const Vertex p0 = makeVertex(float(r * std::sin(a0)), float(r * std::cos(a0)), z, 0, 0, nz,
                                   float(0.5 + 0.5 * std::sin(a0)), float(0.5 + 0.5 * std::cos(a0)));
      const Vertex p1 = makeVertex(float(r * std::sin(a1)), float(r * std::cos(a1)), z, 0, 0, nz,
                                   float(0.5 + 0.5 * std::sin(a1)), float(0.5 + 0.5 * std::cos(a1)));
      addOrientedQuad(out, centre, p0, p1, centre);
    }
  }
}

void writeDisk(std::vector<Vertex>& out, float inner, float outer, int slices, int loops) {
  slices = std::clamp(slices, 3, 256);
  loops = std::clamp(loops, 1, 256);
  out.clear();
  inner = std::max(0.0f, inner);
  auto point = [&](int loop, int slice) {
    const double phi = 2.0 * M_PI * slice / slices;
    const double r = inner + (outer - inner) * double(loop) / loops;
    const double s = outer > 0 ? r / outer : 0;
    return makeVertex(float(r * std::cos(phi)), float(r * std::sin(phi)), 0, 0, 0, 1,
                      float(0.5 + 0.5 * s * std::cos(phi)), float(0.5 + 0.5 * s * std::sin(phi)));
  };
  for (int loop = 0; loop < loops; ++loop)
    for (int slice = 0; slice < slices; ++slice)
      addOrientedQuad(out, point(loop, slice), point(loop, slice + 1), point(loop + 1, slice + 1),
                      point(loop + 1, slice));
}

void drawVertices(std::span<const Vertex> vertices) {
  if (vertices.empty()) return;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(Vertex), &vertices[0].position);
  glNormalPointer(GL_FLOAT, sizeof(Vertex), &vertices[0].normal);
  glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &vertices[0].texCoord);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void drawColouredVertices(unsigned primitive, std::span<const ColouredVertex> vertices) {
  if (vertices.empty()) return;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(ColouredVertex), &vertices[0].position);
  glColorPointer(4, GL_FLOAT, sizeof(ColouredVertex), &vertices[0].colour);
  glDrawArrays(primitive, 0, static_cast<GLsizei>(vertices.size()));
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

Mesh::~Mesh() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
}

void Mesh::upload(std::span<const Vertex> vertices) {
  if (!buffer_) glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  count_ = static_cast<int>(vertices.size());
}

void Mesh::drawRange(int first, int count) const {
  if (first < 0 || count <= 0 || first + count > count_) return;
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(offsetof(Vertex, position)));
  glNormalPointer(GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(offsetof(Vertex, normal)));
  glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(offsetof(Vertex, texCoord)));
  glDrawArrays(GL_TRIANGLES, first, count);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

StreamBuffer::~StreamBuffer() { release(); }

void StreamBuffer::release() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
  buffer_ = 0;
}

void StreamBuffer::draw(unsigned primitive, std::span<const ColouredVertex> vertices) {
  const int count = std::min(static_cast<int>(vertices.size()), capacity_);
  if (count <= 0) return;
  if (!buffer_) {
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity_ * sizeof(ColouredVertex)), nullptr,
                 GL_STREAM_DRAW);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(ColouredVertex)),
                  vertices.data());
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(ColouredVertex),
                  reinterpret_cast<const void*>(offsetof(ColouredVertex, position)));
  glColorPointer(4, GL_FLOAT, sizeof(ColouredVertex),
                 reinterpret_cast<const void*>(offsetof(ColouredVertex, colour)));
  glDrawArrays(primitive, 0, count);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace vp::engine::gl
