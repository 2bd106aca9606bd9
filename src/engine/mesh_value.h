// A mesh travelling between patches: vertex arrays in the composition's units, made by the mesh
// creator and the 3D loader, changed by the mesh transform and property setter, drawn by the mesh
// renderer. Like every port value it never changes once it is on a port: patches that alter a mesh
// make a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/patch.h"

namespace vp::engine {

class MeshValue final : public Object {
 public:
  // What the vertices make. Stored files number them in this order.
  enum class Primitive : uint8_t { Triangles = 0, Points = 1, PointSprites = 2, Lines = 3 };

  // The arrays the property getter and setter address, in the order of their index port.
  enum class Property : uint8_t {
    Vertices = 0,
    Colors = 1,
    Normals = 2,
    TextureCoordinates = 3,
    Indices = 4
  };
  static constexpr int kPropertyCount = 5;

  std::vector<float> positions;   // x, y, z per vertex
  std::vector<float> normals;     // x, y, z per vertex, or empty
  std::vector<float> colours;     // r, g, b, a per vertex, or empty
  std::vector<float> texCoords;   // s, t per vertex, or empty
  std::vector<uint32_t> indices;  // into the vertices; empty draws them in order
  Primitive primitive = Primitive::Triangles;
  float pointSize = 1;  // pixels, for points
  Ref<Object> texture;  // an Image, or null

  size_t vertexCount() const noexcept { return positions.size() / 3; }

  // Components per vertex of a property's array (1 for indices).
  static int components(Property p) noexcept {
    switch (p) {
      case Property::Vertices:
      case Property::Normals:
        return 3;
      case Property::Colors:
        return 4;
      case Property::TextureCoordinates:
        return 2;
      case Property::Indices:
        return 1;
    }
    return 1;
  }

  // Drops what cannot be drawn safely: optional arrays whose length does not match the vertex count
  // and indices that point past the last vertex (a file or a script can hand in anything).
  void validate() {
    const size_t n = vertexCount();
    positions.resize(n * 3);
    if (normals.size() != n * 3) normals.clear();
    if (colours.size() != n * 4) colours.clear();
    if (texCoords.size() != n * 2) texCoords.clear();
    size_t kept = 0;
    for (uint32_t i : indices)
      if (i < n) indices[kept++] = i;
    indices.resize(kept);
  }

  // A new mesh with the same arrays, for patches that change one.
  Ref<MeshValue> copy() const {
    auto c = foundation::make<MeshValue>();
    c->positions = positions;
    c->normals = normals;
    c->colours = colours;
    c->texCoords = texCoords;
    c->indices = indices;
    c->primitive = primitive;
    c->pointSize = pointSize;
    c->texture = texture;
    return c;
  }

  // The minimum and maximum corners of the vertices; false for an empty mesh.
  bool bounds(float lo[3], float hi[3]) const noexcept {
    if (positions.size() < 3) return false;
    for (int c = 0; c < 3; ++c) lo[c] = hi[c] = positions[static_cast<size_t>(c)];
    for (size_t i = 3; i + 2 < positions.size(); i += 3)
      for (int c = 0; c < 3; ++c) {
        const float v = positions[i + static_cast<size_t>(c)];
        if (v < lo[c]) lo[c] = v;
        if (v > hi[c]) hi[c] = v;
      }
    return true;
  }
};

}  // namespace vp::engine
