// Mesh patches: the creator builds a mesh from structures of vertices, colours, normals, texture
// coordinates and indices; the 3D loader reads one from a model file (through assimp); the transform
// moves, turns and scales one; the property getter and setter read and replace one of its arrays;
// the renderer draws it. Meshes travel on mesh ports as MeshValue objects, which never change once
// made: every patch that alters a mesh makes a new one, and only when its inputs changed.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/gl/image.h"
#include "engine/internal.h"
#include "engine/mesh_value.h"
#include "engine/patch.h"
#include "engine/patches/drawing_support.h"

namespace vp::engine {

namespace {

using namespace drawing;
using foundation::Number;

// ---------------------------------------------------------------------------------------------
// Structures to arrays and back

// The numbers of one element: a number, a structure of numbers (in order, or by the keys X, Y, Z,
// W / R, G, B, A / S, T when it is keyed by name). Returns how many it wrote (at most `room`).
size_t elementNumbers(const Object* element, float* out, size_t room) {
  if (!element) return 0;
  if (element->kind() == foundation::Kind::Number || element->kind() == foundation::Kind::String) {
    if (room == 0) return 0;
    out[0] = foundation::floatValue(element);
    return 1;
  }
  if (auto* a = foundation::as<Array>(element)) {
    const size_t n = std::min(room, a->count());
    for (size_t i = 0; i < n; ++i) out[i] = foundation::floatValue(a->objectAtIndex(i));
    return n;
  }
  if (auto* d = foundation::as<Dictionary>(element)) {
    static const char* const kKeySets[3][4] = {
        {"X", "Y", "Z", "W"}, {"R", "G", "B", "A"}, {"S", "T", "", ""}};
    for (const auto& keys : kKeySets) {
      if (!d->objectForKey(keys[0])) continue;
      size_t n = 0;
      for (; n < room && n < 4 && keys[n][0]; ++n) {
        const Object* v = d->objectForKey(keys[n]);
        if (!v) break;
        out[n] = foundation::floatValue(v);
      }
      return n;
    }
    const size_t n = std::min(room, d->count());
    for (size_t i = 0; i < n; ++i) out[i] = foundation::floatValue(d->entries()[i].value.get());
    return n;
  }
  return 0;
}

// Reads a structure of elements into `components` floats per element. A structure of plain numbers
// is taken as the components one after the other. Missing components are filled from `fill`.
std::vector<float> readArray(const Object* structure, int components, const float* fill) {
  std::vector<float> out;
  std::vector<const Object*> elements;
  if (auto* a = foundation::as<Array>(structure)) {
    for (const auto& item : a->items()) elements.push_back(item.get());
  } else if (auto* d = foundation::as<Dictionary>(structure)) {
    for (const auto& e : d->entries()) elements.push_back(e.value.get());
  } else {
    return out;
  }
  const bool flat = !elements.empty() && std::all_of(elements.begin(), elements.end(), [](const Object* o) {
    return o && o->kind() == foundation::Kind::Number;
  });
  if (flat) {
    const size_t whole = elements.size() / static_cast<size_t>(components) * static_cast<size_t>(components);
    out.reserve(whole);
    for (size_t i = 0; i < whole; ++i) out.push_back(foundation::floatValue(elements[i]));
    return out;
  }
  out.reserve(elements.size() * static_cast<size_t>(components));
  for (const Object* element : elements) {
    float values[4];
    const size_t n = elementNumbers(element, values, static_cast<size_t>(components));
    for (int c = 0; c < components; ++c) out.push_back(size_t(c) < n ? values[c] : fill[c]);
  }
  return out;
}

std::vector<uint32_t> readIndices(const Object* structure) {
  std::vector<uint32_t> out;
  auto add = [&](const Object* o) {
    const double v = foundation::doubleValue(o);
    if (v >= 0 && v < 4294967295.0) out.push_back(static_cast<uint32_t>(v));
  };
  auto visit = [&](const Object* element) {
    if (auto* a = foundation::as<Array>(element)) {
      for (const auto& item : a->items()) add(item.get());  // triangles given as triples
    } else {
      add(element);
    }
  };
  if (auto* a = foundation::as<Array>(structure)) {
    for (const auto& item : a->items()) visit(item.get());
  } else if (auto* d = foundation::as<Dictionary>(structure)) {
    for (const auto& e : d->entries()) visit(e.value.get());
  }
  return out;
}

// One property of a mesh as a structure: an array with one array of numbers per vertex (a plain
// array of numbers for indices).
Ref<Object> propertyStructure(const MeshValue& mesh, MeshValue::Property property) {
  auto out = make<MutableArray>();
  if (property == MeshValue::Property::Indices) {
    out->reserve(mesh.indices.size());
    for (uint32_t i : mesh.indices) out->addObject(Number::withInteger(i));
    return out;
  }
  const std::vector<float>& values = property == MeshValue::Property::Vertices  ? mesh.positions
                                     : property == MeshValue::Property::Colors  ? mesh.colours
                                     : property == MeshValue::Property::Normals ? mesh.normals
                                                                                : mesh.texCoords;
  const size_t components = static_cast<size_t>(MeshValue::components(property));
  out->reserve(values.size() / components);
  for (size_t i = 0; i + components <= values.size(); i += components) {
    auto element = make<MutableArray>();
    element->reserve(components);
    for (size_t c = 0; c < components; ++c) element->addObject(Number::withDouble(values[i + c]));
    out->addObject(element);
  }
  return out;
}

MeshValue::Property propertyFromIndex(uint32_t index) {
  return static_cast<MeshValue::Property>(std::min<uint32_t>(index, MeshValue::kPropertyCount - 1));
}

bool anyChanged(std::initializer_list<const InputPort*> ports) {
  return std::any_of(ports.begin(), ports.end(), [](const InputPort* p) { return p->changed(); });
}

Ref<MeshValue> copyOf(const MeshValue& mesh) { return mesh.copy(); }

// ---------------------------------------------------------------------------------------------

// Builds a mesh from structures. The node's "mode" chooses what the vertices make: 0 triangles,
// 1 points, 2 textured point sprites, 3 lines.
class MeshCreatorPatch final : public Patch {
 public:
  explicit MeshCreatorPatch(const PatchDescription& d) : Patch(d) {
    const int64_t mode = stateInteger(state(), "mode", 0);
    primitive_ =
        mode >= 0 && mode <= 3 ? static_cast<MeshValue::Primitive>(mode) : MeshValue::Primitive::Triangles;
    vertices_ = addInput("inputVertices", PortType::Structure);
    colours_ = addInput("inputColors", PortType::Structure);
    normals_ = addInput("inputNormals", PortType::Structure);
    texCoords_ = addInput("inputTextureCoordinates", PortType::Structure);
    indices_ = addInput("inputIndices", PortType::Structure);
    texture_ = addInput("inputTexture", PortType::Image);
    pointSize_ = addNumberInput("inputPointSize", 1);
    output_ = addOutput("outputMesh", PortType::Mesh);
  }

  bool execute(RenderContext&, double) override {
    if (built_ && !anyChanged({vertices_, colours_, normals_, texCoords_, indices_, texture_, pointSize_}))
      return true;
    built_ = true;
    static const float kZero[4] = {0, 0, 0, 0}, kOpaque[4] = {1, 1, 1, 1}, kUp[4] = {0, 0, 1, 0};
    auto mesh = make<MeshValue>();
    mesh->primitive = primitive_;
    mesh->positions = readArray(vertices_->objectValue(), 3, kZero);
    mesh->colours = readArray(colours_->objectValue(), 4, kOpaque);
    mesh->normals = readArray(normals_->objectValue(), 3, kUp);
    mesh->texCoords = readArray(texCoords_->objectValue(), 2, kZero);
    mesh->indices = readIndices(indices_->objectValue());
    const double pointSize = pointSize_->numberValue();
    mesh->pointSize = pointSize > 0 ? float(std::min(pointSize, 1024.0)) : 1.0f;
    mesh->texture = texture_->imageValue() ? Ref<Object>(texture_->objectValue()) : nullptr;
    mesh->validate();
    output_->setObject(mesh, PortType::Mesh);
    return true;
  }

 private:
  MeshValue::Primitive primitive_;
  InputPort *vertices_, *colours_, *normals_, *texCoords_, *indices_, *texture_, *pointSize_;
  OutputPort* output_;
  bool built_ = false;
};

// ---------------------------------------------------------------------------------------------

// Reads a model file (any format assimp knows: OBJ, Collada, PLY, STL, glTF…) into one mesh, the
// path taken relative to the composition's folder. The
// node's "allMeshes" merges every mesh of the file (else the first only), and "normalize" centres
// the result on the origin and scales it to fit a unit cube. A file that cannot be read leaves the
// output empty and says why in the log, once per path.
class Core3DLoaderPatch final : public Patch {
 public:
  explicit Core3DLoaderPatch(const PatchDescription& d) : Patch(d) {
    path_ = addStringInput("inputPath", "");
    output_ = addOutput("_outputMesh", PortType::Mesh);
    allMeshes_ = stateBool(state(), "allMeshes", false);
    normalize_ = stateBool(state(), "normalize", true);
  }

  bool execute(RenderContext&, double) override {
    if (loaded_ && !path_->changed()) return true;
    const std::string path = path_->stringValue();
    if (loaded_ && path == loadedPath_) return true;
    loaded_ = true;
    loadedPath_ = path;
    if (path.empty()) {
      output_->setObject(nullptr, PortType::Mesh);
      return true;
    }
    std::string error;
    const std::string file = resolveCompositionPath(this, path);
    Ref<MeshValue> mesh = load(file, allMeshes_, normalize_, &error);
    if (!mesh)
      logEngine("3D loader \"%s\": cannot load \"%s\": %s", key().c_str(), file.c_str(), error.c_str());
    output_->setObject(mesh, PortType::Mesh);
    return mesh != nullptr;
  }

  static Ref<MeshValue> load(const std::string& path, bool allMeshes, bool normalize, std::string* error) {
    Assimp::Importer importer;
    // Node transformations are baked into the vertices so that merged meshes keep their places.
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
                  aiProcess_PreTransformVertices | aiProcess_SortByPType);
    if (!scene) {
      *error = importer.GetErrorString();
      return nullptr;
    }
    auto mesh = make<MeshValue>();
    bool anyColours = false, anyTexCoords = false;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      const aiMesh* part = scene->mMeshes[m];
      anyColours |= part->HasVertexColors(0);
      anyTexCoords |= part->HasTextureCoords(0);
    }
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      const aiMesh* part = scene->mMeshes[m];
      if (!(part->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
        continue;  // points and lines of a model are skipped
      const uint32_t first = static_cast<uint32_t>(mesh->vertexCount());
      for (unsigned v = 0; v < part->mNumVertices; ++v) {
        const aiVector3D& p = part->mVertices[v];
        mesh->positions.insert(mesh->positions.end(), {p.x, p.y, p.z});
        const aiVector3D n = part->HasNormals() ? part->mNormals[v] : aiVector3D(0, 0, 1);
        mesh->normals.insert(mesh->normals.end(), {n.x, n.y, n.z});
        if (anyColours) {
          const aiColor4D c = part->HasVertexColors(0) ? part->mColors[0][v] : aiColor4D(1, 1, 1, 1);
          mesh->colours.insert(mesh->colours.end(), {c.r, c.g, c.b, c.a});
        }
        if (anyTexCoords) {
          const aiVector3D t = part->HasTextureCoords(0) ? part->mTextureCoords[0][v] : aiVector3D(0, 0, 0);
          mesh->texCoords.insert(mesh->texCoords.end(), {t.x, t.y});
        }
      }
      for (unsigned f = 0; f < part->mNumFaces; ++f) {
        const aiFace& face = part->mFaces[f];
        if (face.mNumIndices != 3) continue;
        for (unsigned i = 0; i < 3; ++i) mesh->indices.push_back(first + face.mIndices[i]);
      }
      if (!allMeshes) break;
    }
    if (mesh->indices.empty()) {
      *error = "the file holds no triangles";
      return nullptr;
    }
    if (normalize) normaliseToUnitCube(*mesh);
    mesh->validate();
    return mesh;
  }

 private:
  static void normaliseToUnitCube(MeshValue& mesh) {
    float lo[3], hi[3];
    if (!mesh.bounds(lo, hi)) return;
    const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const float scale = extent > 0 ? 1.0f / extent : 1.0f;
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
      for (size_t c = 0; c < 3; ++c)
        mesh.positions[i + c] = (mesh.positions[i + c] - (lo[c] + hi[c]) / 2) * scale;
  }

  InputPort* path_;
  OutputPort* output_;
  bool allMeshes_, normalize_;
  bool loaded_ = false;
  std::string loadedPath_;
};

// ---------------------------------------------------------------------------------------------

// Moves, turns and scales a mesh's vertices (and turns its normals) as the 3D transformation does its
// children: translate, then rotate about X, Y and Z and scale, both about the origin point.
class MeshTransformPatch final : public Patch {
 public:
  explicit MeshTransformPatch(const PatchDescription& d) : Patch(d) {
    mesh_ = addInput("inputMesh", PortType::Mesh);
    static const char* const kAxes = "XYZ";
    for (int a = 0; a < 3; ++a) {
      const std::string axis(1, kAxes[a]);
      translate_[a] = addNumberInput("inputTransform_Translate" + axis, 0);
      rotate_[a] = addNumberInput("inputTransform_Rotate" + axis, 0);
      scale_[a] = addNumberInput("inputTransform_Scale" + axis, 1);
      origin_[a] = addNumberInput("inputTransform_Origin" + axis, 0);
    }
    output_ = addOutput("outputMesh", PortType::Mesh);
  }

  bool execute(RenderContext&, double) override {
    bool changed = !built_ || mesh_->changed();
    for (int a = 0; a < 3; ++a)
      changed = changed || anyChanged({translate_[a], rotate_[a], scale_[a], origin_[a]});
    if (!changed) return true;
    built_ = true;
    const MeshValue* in = mesh_->meshValue();
    if (!in) {
      output_->setObject(nullptr, PortType::Mesh);
      return true;
    }
    // The rotation R = Rx·Ry·Rz applied to column vectors, as the matrix stack composes it.
    double r[3][3];
    rotation(r);
    double s[3], t[3], o[3];
    for (int a = 0; a < 3; ++a)
      s[a] = scale_[a]->numberValue(), t[a] = translate_[a]->numberValue(), o[a] = origin_[a]->numberValue();
    Ref<MeshValue> out = copyOf(*in);
    for (size_t i = 0; i + 2 < out->positions.size(); i += 3) {
      double p[3];
      for (int a = 0; a < 3; ++a) p[a] = (out->positions[i + size_t(a)] - o[a]) * s[a];
      for (int a = 0; a < 3; ++a)
        out->positions[i + size_t(a)] = float(r[a][0] * p[0] + r[a][1] * p[1] + r[a][2] * p[2] + o[a] + t[a]);
    }
    // Normals go through the inverse transpose: divide by the scale, rotate, renormalise.
    for (size_t i = 0; i + 2 < out->normals.size(); i += 3) {
      double n[3], m[3];
      for (int a = 0; a < 3; ++a) n[a] = s[a] != 0 ? out->normals[i + size_t(a)] / s[a] : 0;
      for (int a = 0; a < 3; ++a) m[a] = r[a][0] * n[0] + r[a][1] * n[1] + r[a][2] * n[2];
      const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      for (int a = 0; a < 3; ++a) out->normals[i + size_t(a)] = length > 0 ? float(m[a] / length) : 0.0f;
    }
    output_->setObject(out, PortType::Mesh);
    return true;
  }

 private:
  void rotation(double r[3][3]) const {
    const double kRadians = M_PI / 180.0;
    const double ax = rotate_[0]->numberValue() * kRadians, ay = rotate_[1]->numberValue() * kRadians,
                 az = rotate_[2]->numberValue() * kRadians;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
    const double ry[3][3] = {{std::cos(ay), 0, std::sin(ay)}, {0, 1, 0}, {-std::sin(ay), 0, std::cos(ay)}};
    const double rz[3][3] = {{std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}};
    double rxy[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rxy[i][j] = rx[i][0] * ry[0][j] + rx[i][1] * ry[1][j] + rx[i][2] * ry[2][j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r[i][j] = rxy[i][0] * rz[0][j] + rxy[i][1] * rz[1][j] + rxy[i][2] * rz[2][j];
  }

  InputPort* mesh_;
  InputPort *translate_[3], *rotate_[3], *scale_[3], *origin_[3];
  OutputPort* output_;
  bool built_ = false;
};

// ---------------------------------------------------------------------------------------------

// One of a mesh's arrays as a structure ("_inputProperty": 0 vertices, 1 colours, 2 normals,
// 3 texture coordinates, 4 indices).
class MeshPropertyGetterPatch final : public Patch {
 public:
  explicit MeshPropertyGetterPatch(const PatchDescription& d) : Patch(d) {
    property_ = addIndexInput("_inputProperty", 0);
    mesh_ = addInput("inputMesh", PortType::Mesh);
    output_ = addOutput("outputValue", PortType::Structure);
  }

  bool execute(RenderContext&, double) override {
    if (built_ && !mesh_->changed() && !property_->changed()) return true;
    built_ = true;
    const MeshValue* mesh = mesh_->meshValue();
    output_->setObject(mesh ? propertyStructure(*mesh, propertyFromIndex(property_->indexValue())) : nullptr,
                       PortType::Structure);
    return true;
  }

 private:
  InputPort *property_, *mesh_;
  OutputPort* output_;
  bool built_ = false;
};

// A copy of a mesh with one of its arrays replaced by a structure. Replacing the vertices with a
// different count drops the other per-vertex arrays that no longer match.
class MeshPropertySetterPatch final : public Patch {
 public:
  explicit MeshPropertySetterPatch(const PatchDescription& d) : Patch(d) {
    property_ = addIndexInput("_inputProperty", 0);
    mesh_ = addInput("inputMesh", PortType::Mesh);
    value_ = addInput("inputValue", PortType::Structure);
    output_ = addOutput("outputMesh", PortType::Mesh);
  }

  bool execute(RenderContext&, double) override {
    if (built_ && !anyChanged({property_, mesh_, value_})) return true;
    built_ = true;
    const MeshValue* in = mesh_->meshValue();
    if (!in) {
      output_->setObject(nullptr, PortType::Mesh);
      return true;
    }
    if (!value_->objectValue()) {  // nothing to set: the mesh passes unchanged
      output_->setObject(Ref<Object>(const_cast<MeshValue*>(in)), PortType::Mesh);
      return true;
    }
    static const float kZero[4] = {0, 0, 0, 0}, kOpaque[4] = {1, 1, 1, 1}, kUp[4] = {0, 0, 1, 0};
    Ref<MeshValue> out = copyOf(*in);
    const Object* value = value_->objectValue();
    switch (propertyFromIndex(property_->indexValue())) {
      case MeshValue::Property::Vertices:
        out->positions = readArray(value, 3, kZero);
        break;
      case MeshValue::Property::Colors:
        out->colours = readArray(value, 4, kOpaque);
        break;
      case MeshValue::Property::Normals:
        out->normals = readArray(value, 3, kUp);
        break;
      case MeshValue::Property::TextureCoordinates:
        out->texCoords = readArray(value, 2, kZero);
        break;
      case MeshValue::Property::Indices:
        out->indices = readIndices(value);
        break;
    }
    out->validate();
    output_->setObject(out, PortType::Mesh);
    return true;
  }

 private:
  InputPort *property_, *mesh_, *value_;
  OutputPort* output_;
  bool built_ = false;
};

// ---------------------------------------------------------------------------------------------

// Draws a mesh placed, turned and scaled (width, height and depth scale X, Y and Z), in its own
// vertex colours times the patch's colour, or in the patch's colour alone. The node's "wireframe"
// draws the triangles' edges only.
class MeshRendererPatch final : public DrawingPatch {
 public:
  explicit MeshRendererPatch(const PatchDescription& d) : DrawingPatch(d) {
    mesh_ = addInput("inputMesh", PortType::Mesh);
    place_ = addPlacement();
    width_ = addNumberInput("inputWidth", 1);
    height_ = addNumberInput("inputHeight", 1);
    depth_ = addNumberInput("inputDepth", 1);
    colour_ = addColorInput("inputColor", kWhite);
    modes_ = addDrawModes(gl::BlendMode::Over, gl::DepthMode::ReadWrite, gl::CullMode::None);
    wireframe_ = stateBool(state(), "wireframe", false);
  }

  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const MeshValue* mesh = mesh_->meshValue();
    if (!mesh || mesh->vertexCount() == 0) return true;
    // A textured mesh is drawn premultiplied, like the image, so its colours are premultiplied too.
    const Image* picture = dynamic_cast<const Image*>(mesh->texture.get());
    const bool textured = picture && gl::bindImage(*ctx.gl, picture);
    if (picture && !textured) glDisable(GL_TEXTURE_2D);
    modes_.apply(textured);
    glPushMatrix();
    place_.apply();
    glScaled(width_->numberValue(), height_->numberValue(), depth_->numberValue());
    const RGBA tint = colour_->colorValue();

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh->positions.data());
    if (!mesh->normals.empty()) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, 0, mesh->normals.data());
    } else {
      glNormal3f(0, 0, 1);
    }
    if (!mesh->colours.empty()) {
      // The fixed pipeline has no per-vertex colour times a constant: tint a copy (premultiplied
      // when textured), kept between frames so that the same size does not allocate again.
      const bool white = tint.r == 1 && tint.g == 1 && tint.b == 1 && tint.a == 1;
      const float* colours = mesh->colours.data();
      if (!white || textured) {
        tinted_.resize(mesh->colours.size());
        for (size_t i = 0; i + 3 < tinted_.size(); i += 4) {
          const float a = mesh->colours[i + 3] * tint.a, k = textured ? a : 1.0f;
          tinted_[i] = mesh->colours[i] * tint.r * k, tinted_[i + 1] = mesh->colours[i + 1] * tint.g * k;
          tinted_[i + 2] = mesh->colours[i + 2] * tint.b * k, tinted_[i + 3] = a;
        }
        colours = tinted_.data();
      }
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_FLOAT, 0, colours);
    } else if (textured) {
      const float c[4] = {tint.r, tint.g, tint.b, tint.a};
      gl::setPremultipliedColour(c);
    } else {
      setColour(tint);
    }
    const bool sprites = mesh->primitive == MeshValue::Primitive::PointSprites;
    if (textured && !mesh->texCoords.empty() && !sprites) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, mesh->texCoords.data());
    }
    GLenum primitive = GL_TRIANGLES;
    switch (mesh->primitive) {
      case MeshValue::Primitive::Triangles:
        primitive = GL_TRIANGLES;
        break;
      case MeshValue::Primitive::Lines:
        primitive = GL_LINES;
        break;
      case MeshValue::Primitive::Points:
      case MeshValue::Primitive::PointSprites:
        primitive = GL_POINTS;
        glPointSize(mesh->pointSize);
        if (sprites && textured) {
          glEnable(GL_POINT_SPRITE);
          glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
        }
        break;
    }
    if (wireframe_ && primitive == GL_TRIANGLES) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (mesh->indices.empty())
      glDrawArrays(primitive, 0, static_cast<GLsizei>(mesh->vertexCount()));
    else
      glDrawElements(primitive, static_cast<GLsizei>(mesh->indices.size()), GL_UNSIGNED_INT,
                     mesh->indices.data());
    if (wireframe_) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (primitive == GL_POINTS) {
      glPointSize(1);
      glDisable(GL_POINT_SPRITE);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (textured) gl::unbindImage(*ctx.gl);
    glPopMatrix();
    return true;
  }

 private:
  InputPort* mesh_;
  Placement place_;
  InputPort *width_, *height_, *depth_, *colour_;
  DrawModes modes_;
  bool wireframe_;
  std::vector<float> tinted_;
};

}  // namespace

void registerMeshPatches(PatchRegistry& r) {
  r.registerClass("QCMeshCreator", &makePatch<MeshCreatorPatch>);
  r.registerClass("QCCore3DLoader", &makePatch<Core3DLoaderPatch>);
  r.registerClass("QCMeshTransform", &makePatch<MeshTransformPatch>);
  r.registerClass("QCMeshPropertyGetter", &makePatch<MeshPropertyGetterPatch>);
  r.registerClass("QCMeshPropertySetter", &makePatch<MeshPropertySetterPatch>);
  r.registerClass("QCMeshRenderer", &makePatch<MeshRendererPatch>);
}

}  // namespace vp::engine
