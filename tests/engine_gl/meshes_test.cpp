// The mesh patches rendered off screen: a mesh read from a model file written here, one built from
// structures, moved by the transform, its arrays read and replaced, probed by pixel against the
// triangles' known corners.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::Array;
using foundation::make;
using foundation::MutableArray;
using foundation::Number;
using foundation::Object;
using foundation::Ref;

const Rgba8 kRed{255, 0, 0, 255}, kBlack{0, 0, 0, 255};

class Meshes : public CompositionRenderTest {
 protected:
  void SetUp() override {
    CompositionRenderTest::SetUp();
    directory_ = std::filesystem::temp_directory_path() / ("vp-meshes-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    CompositionRenderTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& contents) {
    const std::filesystem::path path = directory_ / name;
    std::ofstream(path) << contents;
    return path.string();
  }
  std::filesystem::path directory_;
};

Node renderer(Entries inputs = {}) {
  inputs.push_back({"inputColor", colour(1, 0, 0)});
  return {"QCMeshRenderer", "MeshRenderer_1", inputs};
}

struct Probe {
  double x, y;
  bool covered;
};

void expectCoverage(const RgbaImage& image, const std::vector<Probe>& probes, const char* what) {
  for (const Probe& p : probes)
    EXPECT_TRUE(colourNear(pixelAtUnits(image, p.x, p.y), p.covered ? kRed : kBlack))
        << what << " at (" << p.x << ", " << p.y << ")";
}

// A right triangle with its corners at (0, 0), (2, 0) and (0, 2): normalised to a unit cube around
// the origin it becomes (−0.5, −0.5), (0.5, −0.5), (−0.5, 0.5), covering the lower-left half of the
// centre square; unnormalised it keeps its size.
TEST_F(Meshes, LoaderReadsAModelFileAndTheRendererDrawsIt) {
  const std::string obj = write("triangle.obj",
                                "# one triangle\n"
                                "v 0 0 0\nv 2 0 0\nv 0 2 0\n"
                                "vn 0 0 1\n"
                                "f 1//1 2//1 3//1\n");
  auto scene = [&](bool normalize) {
    Node loader{"QCCore3DLoader",
                "Core3DLoader_1",
                {{"inputPath", text(obj)}},
                {{"normalize", integer(normalize ? 1 : 0)}, {"allMeshes", integer(0)}}};
    return composition({clearNode(0, 0, 0), loader, renderer()},
                       {{"Core3DLoader_1", "_outputMesh", "MeshRenderer_1", "inputMesh"}});
  };
  RgbaImage image = render(scene(true), 200, 200);
  expectCoverage(image,
                 {{-0.4, -0.4, true},
                  {0.35, -0.45, true},
                  {-0.45, 0.35, true},
                  {-0.1, -0.1, true},
                  {0.1, 0.1, false},
                  {0.4, 0.4, false},
                  {-0.6, 0, false},
                  {0, -0.6, false}},
                 "normalised");
  image = render(scene(false), 200, 200);
  expectCoverage(
      image, {{0.1, 0.1, true}, {0.9, 0.05, true}, {0.6, 0.6, true}, {-0.1, 0.1, false}, {0.5, -0.1, false}},
      "as stored");

  // Through the transform: moved 0.5 right and turned 90° about Z (about its origin, after moving).
  Node loader{"QCCore3DLoader", "Core3DLoader_1", {{"inputPath", text(obj)}}, {{"normalize", integer(1)}}};
  Node transform{"QCMeshTransform", "MeshTransform_1", {{"inputTransform_TranslateX", real(0.5)}}};
  image = render(composition({clearNode(0, 0, 0), loader, transform, renderer()},
                             {{"Core3DLoader_1", "_outputMesh", "MeshTransform_1", "inputMesh"},
                              {"MeshTransform_1", "outputMesh", "MeshRenderer_1", "inputMesh"}}),
                 200, 200);
  expectCoverage(image, {{0.1, -0.4, true}, {0.6, -0.3, true}, {-0.4, -0.4, false}, {0.9, 0.4, false}},
                 "moved");
  Node turned{"QCMeshTransform", "MeshTransform_1", {{"inputTransform_RotateZ", real(90)}}};
  image = render(composition({clearNode(0, 0, 0), loader, turned, renderer()},
                             {{"Core3DLoader_1", "_outputMesh", "MeshTransform_1", "inputMesh"},
                              {"MeshTransform_1", "outputMesh", "MeshRenderer_1", "inputMesh"}}),
                 200, 200);
  // (x, y) → (−y, x): the right angle moves to the lower right, the long side runs along y = x.
  expectCoverage(image, {{0.4, -0.4, true}, {0.4, 0.2, true}, {-0.3, 0.2, false}, {-0.4, 0.4, false}},
                 "turned");
}

// "./Data/model.obj" is read beside the composition file the renderer's options name.
TEST_F(Meshes, RelativeModelPathsAreReadFromTheCompositionsFolder) {
  std::filesystem::create_directories(directory_ / "Data");
  write("Data/model.obj", "v -1 -1 0\nv 1 -1 0\nv -1 1 0\nf 1 2 3\n");
  Node loader{"QCCore3DLoader",
              "Core3DLoader_1",
              {{"inputPath", text("./Data/model.obj")}},
              {{"normalize", integer(0)}}};
  RenderOptions options;
  options.before = [&](QCRenderer& r) {
    auto settings = make<foundation::MutableDictionary>();
    settings->setObject(foundation::URL::fileURLWithPath((directory_ / "scene.qtz").string()),
                        "compositionURL");
    r.patch()->userInfo()->setObject(settings, QCRendererOptionsKey);
  };
  const RgbaImage image =
      render(composition({clearNode(0, 0, 0), loader, renderer()},
                         {{"Core3DLoader_1", "_outputMesh", "MeshRenderer_1", "inputMesh"}}),
             100, 100, options);
  expectCoverage(image, {{-0.8, -0.8, true}, {0.5, 0.5, false}}, "beside the composition");
}

TEST_F(Meshes, LoaderReportsFilesItCannotReadAndDrawsNothing) {
  const std::string garbage = write("broken.obj", "f 9 9 9\nthis is not a model\n");
  for (const std::string& path : {garbage, (directory_ / "missing.dae").string()}) {
    Node loader{"QCCore3DLoader", "Core3DLoader_1", {{"inputPath", text(path)}}};
    ::testing::internal::CaptureStderr();
    const RgbaImage image =
        render(composition({clearNode(0, 0, 0), loader, renderer()},
                           {{"Core3DLoader_1", "_outputMesh", "MeshRenderer_1", "inputMesh"}}),
               50, 50);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(path), std::string::npos) << log;
    EXPECT_TRUE(colourNear(pixel(image, 25, 25), kBlack));
  }
}

Ref<MutableArray> rows(std::initializer_list<std::initializer_list<double>> values) {
  auto list = make<MutableArray>();
  for (const auto& row : values) {
    auto element = make<MutableArray>();
    for (double v : row) element->addObject(Number::withDouble(v));
    list->addObject(element);
  }
  return list;
}

Ref<MutableArray> numbers(std::initializer_list<int> values) {
  auto list = make<MutableArray>();
  for (int v : values) list->addObject(Number::withInteger(v));
  return list;
}

// A square from −0.5 to 0.5 in four vertices and two indexed triangles, coloured per vertex.
TEST_F(Meshes, CreatorBuildsFromStructuresAndGetterAndSetterReadAndReplaceArrays) {
  Ref<MutableArray> square = rows({{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}});
  Ref<MutableArray> indices = numbers({0, 1, 2, 0, 2, 3});
  Ref<MutableArray> red = rows({{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
  const Entries published = {
      {"publishedInputPorts", portList({{"Vertices", "MeshCreator_1", "inputVertices"},
                                        {"Indices", "MeshCreator_1", "inputIndices"},
                                        {"Colors", "MeshCreator_1", "inputColors"}})},
      {"publishedOutputPorts", portList({{"Read", "MeshPropertyGetter_1", "outputValue"}})}};
  auto setInputs = [&](QCRenderer& r) {
    EXPECT_TRUE(r.setValueForInputKey(square.get(), "Vertices"));
    EXPECT_TRUE(r.setValueForInputKey(indices.get(), "Indices"));
    EXPECT_TRUE(r.setValueForInputKey(red.get(), "Colors"));
  };
  Node creator{"QCMeshCreator", "MeshCreator_1", {}, {{"mode", integer(0)}}};
  Node getter{"QCMeshPropertyGetter", "MeshPropertyGetter_1", {{"_inputProperty", integer(0)}}};
  // The renderer's grey tints the red vertex colours to half red.
  Node grey{"QCMeshRenderer", "MeshRenderer_1", {{"inputColor", colour(0.5, 0.5, 0.5)}}};
  Ref<Object> read;
  RenderOptions options;
  options.before = setInputs;
  options.after = [&](QCRenderer& r) { read = r.valueForOutputKey("Read"); };
  RgbaImage image = render(composition({clearNode(0, 0, 0), creator, getter, grey},
                                       {{"MeshCreator_1", "outputMesh", "MeshRenderer_1", "inputMesh"},
                                        {"MeshCreator_1", "outputMesh", "MeshPropertyGetter_1", "inputMesh"}},
                                       published),
                           200, 200, options);
  const Rgba8 halfRed{128, 0, 0, 255};
  for (auto [x, y] : {std::pair{0.4, 0.4}, {-0.4, -0.4}, {0.4, -0.4}, {-0.4, 0.4}})
    EXPECT_TRUE(colourNear(pixelAtUnits(image, x, y), halfRed, 3)) << x << ", " << y;
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.6, 0), kBlack));
  const auto* vertices = foundation::as<Array>(read.get());
  ASSERT_TRUE(vertices);
  ASSERT_EQ(vertices->count(), 4u);
  const auto* third = foundation::as<Array>(vertices->objectAtIndex(2));
  ASSERT_TRUE(third);
  ASSERT_EQ(third->count(), 3u);
  EXPECT_EQ(foundation::doubleValue(third->objectAtIndex(0)), 0.5);
  EXPECT_EQ(foundation::doubleValue(third->objectAtIndex(1)), 0.5);

  // The setter replaces the indices with the first triangle only, plus one index past the last
  // vertex that must be dropped rather than read out of bounds.
  Ref<MutableArray> oneTriangle = numbers({0, 1, 2, 7});
  Node setter{"QCMeshPropertySetter", "MeshPropertySetter_1", {{"_inputProperty", integer(4)}}};
  options.before = [&](QCRenderer& r) {
    setInputs(r);
    EXPECT_TRUE(r.setValueForInputKey(oneTriangle.get(), "NewIndices"));
  };
  options.after = {};
  const Entries withSetter = {
      {"publishedInputPorts", portList({{"Vertices", "MeshCreator_1", "inputVertices"},
                                        {"Indices", "MeshCreator_1", "inputIndices"},
                                        {"Colors", "MeshCreator_1", "inputColors"},
                                        {"NewIndices", "MeshPropertySetter_1", "inputValue"}})}};
  image = render(composition({clearNode(0, 0, 0), creator, setter, renderer()},
                             {{"MeshCreator_1", "outputMesh", "MeshPropertySetter_1", "inputMesh"},
                              {"MeshPropertySetter_1", "outputMesh", "MeshRenderer_1", "inputMesh"}},
                             withSetter),
                 200, 200, options);
  expectCoverage(image, {{0.4, -0.4, true}, {0.3, 0.1, true}, {-0.4, 0.4, false}, {-0.3, -0.1, false}},
                 "one triangle");
}

// A mesh passes through a splitter whose port class is the mesh port, as the files route them.
TEST_F(Meshes, MeshesTravelThroughMeshSplitters) {
  const std::string obj = write("square.obj", "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n");
  Node loader{"QCCore3DLoader", "Core3DLoader_1", {{"inputPath", text(obj)}}, {{"normalize", integer(1)}}};
  Node splitter{"QCSplitter", "Splitter_1", {}, {{"portClass", text("QCMeshPort")}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), loader, splitter, renderer()},
                                             {{"Core3DLoader_1", "_outputMesh", "Splitter_1", "input"},
                                              {"Splitter_1", "output", "MeshRenderer_1", "inputMesh"}}),
                                 100, 100);
  // Normalised, the quad (split into two triangles by the loader) spans −0.5…0.5.
  expectCoverage(image, {{0.4, 0.4, true}, {-0.4, -0.4, true}, {0.4, -0.4, true}, {0.6, 0, false}}, "split");
}

// Points mode draws each vertex as a square of the point size in pixels.
TEST_F(Meshes, PointsAreDrawnAtTheirSize) {
  Ref<MutableArray> two = rows({{-0.5, 0, 0}, {0.5, 0, 0}});
  Node creator{"QCMeshCreator", "MeshCreator_1", {{"inputPointSize", real(10)}}, {{"mode", integer(1)}}};
  RenderOptions options;
  options.before = [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(two.get(), "Vertices")); };
  const RgbaImage image = render(
      composition({clearNode(0, 0, 0), creator, renderer()},
                  {{"MeshCreator_1", "outputMesh", "MeshRenderer_1", "inputMesh"}},
                  {{"publishedInputPorts", portList({{"Vertices", "MeshCreator_1", "inputVertices"}})}}),
      100, 100, options);
  // (±0.5, 0) is pixel (25 | 75, 50); a 10-pixel point spans 20…29 and 45…54.
  for (auto [x, y] : {std::pair{25, 50}, {21, 46}, {28, 53}, {75, 50}})
    EXPECT_TRUE(colourNear(pixel(image, x, y), kRed)) << x << ", " << y;
  for (auto [x, y] : {std::pair{18, 50}, {25, 43}, {50, 50}})
    EXPECT_TRUE(colourNear(pixel(image, x, y), kBlack)) << x << ", " << y;
}

// ---------------------------------------------------------------------------------------------
// The stock mesh compositions, run inside a patch renderer as the corpus wires them: the node names
// "/System/Library/Compositions/Mesh …" and stores the values it gives the inner composition in the
// state of each of its input ports.

struct Vertex {
  double x, y, z;
};

// A patch-renderer node for a stock mesh composition, with stored values for some of its inputs.
Node stockMeshNode(const std::string& name, const std::vector<std::pair<std::string, std::string>>& stored,
                   const std::string& mode = "processor") {
  std::string inputs =
      "<array>" + dict({{"class", text("QCMeshPort")}, {"key", text("_protocolInput_Mesh")}});
  for (const auto& [key, value] : stored) {
    const bool flag = value == boolean(true) || value == boolean(false);
    inputs += dict({{"class", text(flag ? "QCBooleanPort" : "QCNumberPort")},
                    {"key", text(key)},
                    {"state", dict({{"value", value}})}});
  }
  return {"QCPatchRenderer",
          "PatchRenderer_1",
          {{"inputPath", text("/System/Library/Compositions/" + name + ".qtz")}},
          {{"compositionMode", text(mode)},
           {"compositionInputs", inputs + "</array>"},
           {"compositionOutputs",
            "<array>" + dict({{"class", text("QCMeshPort")}, {"key", text("_protocolOutput_Mesh")}}) +
                "</array>"}}};
}

class StockMeshes : public Meshes {
 protected:
  // Runs `points` (unindexed) through the stock composition and reads the vertices it hands on.
  std::vector<Vertex> deform(const Node& stock, const std::vector<Vertex>& points, double time = 0,
                             int frames = 1) {
    auto list = make<MutableArray>();
    for (const Vertex& p : points) {
      auto element = make<MutableArray>();
      for (double v : {p.x, p.y, p.z}) element->addObject(Number::withDouble(v));
      list->addObject(element);
    }
    Node creator{"QCMeshCreator", "MeshCreator_1", {}, {{"mode", integer(0)}}};
    Node getter{"QCMeshPropertyGetter", "MeshPropertyGetter_1", {{"_inputProperty", integer(0)}}};
    Ref<Object> read;
    RenderOptions options;
    options.startTime = time;
    options.frames = frames;
    options.before = [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(list.get(), "Vertices")); };
    options.after = [&](QCRenderer& r) { read = r.valueForOutputKey("Read"); };
    render(
        composition({clearNode(0, 0, 0), creator, stock, getter, renderer()},
                    {{"MeshCreator_1", "outputMesh", "PatchRenderer_1", "_protocolInput_Mesh"},
                     {"PatchRenderer_1", "_protocolOutput_Mesh", "MeshRenderer_1", "inputMesh"},
                     {"PatchRenderer_1", "_protocolOutput_Mesh", "MeshPropertyGetter_1", "inputMesh"}},
                    {{"publishedInputPorts", portList({{"Vertices", "MeshCreator_1", "inputVertices"}})},
                     {"publishedOutputPorts", portList({{"Read", "MeshPropertyGetter_1", "outputValue"}})}}),
        32, 32, options);
    std::vector<Vertex> out;
    const auto* vertices = foundation::as<Array>(read.get());
    if (!vertices) return out;
    for (size_t i = 0; i < vertices->count(); ++i) {
      const auto* v = foundation::as<Array>(vertices->objectAtIndex(i));
      if (!v || v->count() != 3) continue;
      out.push_back({foundation::doubleValue(v->objectAtIndex(0)),
                     foundation::doubleValue(v->objectAtIndex(1)),
                     foundation::doubleValue(v->objectAtIndex(2))});
    }
    return out;
  }
};

void expectVertices(const std::vector<Vertex>& got, const std::vector<Vertex>& want,
                    const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << what << ", vertex " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << what << ", vertex " << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-4) << what << ", vertex " << i;
  }
}

TEST_F(StockMeshes, DeformersMoveKnownVerticesWhereTheirFormulasSay) {
  const double r = std::sqrt(0.5), pi = M_PI;
  struct Case {
    const char* what;
    Node stock;
    std::vector<Vertex> in, want;
  };
  const std::vector<Case> cases = {
      // No stored angle: the inner default (90° per unit) holds. About Y: (x, z) turns to
      // (x cos a + z sin a, −x sin a + z cos a); beyond the range (±1) the turn stays at ±90°.
      {"twist",
       stockMeshNode("Mesh Twist", {{"X_Axis", real(0)},
                                    {"Y_Axis", real(1)},
                                    {"Z_Axis", real(0)},
                                    {"maxrange", real(1)},
                                    {"minrange", real(-1)}}),
       {{1, 0.5, 0}, {1, 2, 0}, {0.5, -1, 0}},
       {{r, 0.5, -r}, {0, 2, -1}, {0, -1, 0.5}}},
      // Rolled onto a circle of radius 1 bending towards +Z: a point π/2 along the axis ends 1 up
      // and 1 out; π along, back at 0 and 2 out; a point 0.3 across keeps its X.
      {"bend along a circle",
       stockMeshNode("Mesh Bend", {{"amount", real(1)},
                                   {"X_Direction", real(0)},
                                   {"Y_Direction", real(0)},
                                   {"Z_Direction", real(1)},
                                   {"maxrange", real(10)},
                                   {"minrange", real(-10)},
                                   {"Preserve_Distance", boolean(true)}}),
       {{0, pi / 2, 0}, {0.3, pi, 0}, {0, 0, 0}},
       {{0, 1, 1}, {0.3, 0, 2}, {0, 0, 0}}},
      // A parabola z = s²/2 up to the range's end (1), then straight along its tangent (slope 1).
      {"bend along a parabola",
       stockMeshNode("Mesh Bend", {{"amount", real(1)},
                                   {"maxrange", real(1)},
                                   {"minrange", real(-1)},
                                   {"Preserve_Distance", boolean(false)}}),
       {{0, 1, 0}, {0, 2, 0}, {0, -0.5, 0}},
       {{0, 1, 0.5}, {0, 2, 1.5}, {0, -0.5, 0.125}}},
      // Within radius 1 of the origin, scaled by 1 + (1 − d²)²: at d = ½, 1.5625.
      {"bulge",
       stockMeshNode("Mesh Bulge", {{"X_Position", real(0)},
                                    {"Y_Position", real(0)},
                                    {"Z_Position", real(0)},
                                    {"amount", real(1)},
                                    {"radius", real(1)}}),
       {{0.5, 0, 0}, {0, -0.3, 0.4}, {2, 0, 0}, {0, 0, 0}},
       {{0.78125, 0, 0}, {0, -0.46875, 0.625}, {2, 0, 0}, {0, 0, 0}}},
      // 0.1 · sin(2π(ρ − ¼)) along Z, ρ the distance from the Z axis.
      {"wave",
       stockMeshNode("Mesh Wave", {{"X_Axis", real(0)},
                                   {"Y_Axis", real(0)},
                                   {"Z_Axis", real(1)},
                                   {"amplitude", real(0.1)},
                                   {"frequency", real(1)},
                                   {"phase", real(0.25)}}),
       {{0.5, 0, 0}, {0, 0.75, 0.2}, {0.3, 0.4, 0}},
       {{0.5, 0, 0.1}, {0, 0.75, 0.2}, {0.3, 0.4, 0.1}}},
      // Equal bounds: every point moves exactly that far along its normal (+Z without normals).
      {"noise between equal bounds",
       stockMeshNode("Mesh Noise", {{"minnoise", real(0.2)}, {"maxnoise", real(0.2)}, {"octaves", real(3)}}),
       {{0.1, 0.2, 0}, {-0.7, 0.3, 1}},
       {{0.1, 0.2, 0.2}, {-0.7, 0.3, 1.2}}},
      // No trembling (amount 0): scaled ×2 in X about the origin, then turned 90° about Z.
      {"jiggle's transform",
       stockMeshNode("Mesh Jiggle", {{"amount", real(0)}, {"X_Scaling", real(2)}, {"Z_Rotation", real(90)}},
                     "provider"),
       {{1, 0.5, 0}, {0, 0, 3}},
       {{-0.5, 2, 0}, {0, 0, 3}}},
  };
  for (const Case& c : cases) expectVertices(deform(c.stock, c.in), c.want, c.what);
}

TEST_F(StockMeshes, NoiseStaysWithinItsBoundsAndJiggleTremblesWithTime) {
  std::vector<Vertex> grid;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) grid.push_back({i * 0.1 - 0.5, j * 0.1 - 0.5, 0});
  const std::vector<Vertex> noisy = deform(
      stockMeshNode("Mesh Noise", {{"minnoise", real(0)}, {"maxnoise", real(0.1)}, {"frequency", real(3)}}),
      grid);
  ASSERT_EQ(noisy.size(), grid.size());
  double lo = 1, hi = -1;
  for (size_t i = 0; i < grid.size(); ++i) {
    EXPECT_DOUBLE_EQ(noisy[i].x, float(grid[i].x));
    EXPECT_DOUBLE_EQ(noisy[i].y, float(grid[i].y));
    lo = std::min(lo, noisy[i].z), hi = std::max(hi, noisy[i].z);
  }
  EXPECT_GE(lo, 0);
  EXPECT_LE(hi, 0.1 + 1e-6);
  EXPECT_GT(hi - lo, 0.02) << "a rough surface, not a shifted plane";

  // Radius 0.5 about the origin, along +Z, by at most 5% of the radius where q = (d/r)² is 0.
  const Node jiggle = stockMeshNode(
      "Mesh Jiggle", {{"amount", real(1)}, {"radius", real(0.5)}, {"Z_Direction", real(1)}}, "provider");
  // Several frames each, so the meshes handed on earlier are filled again.
  const std::vector<Vertex> early = deform(jiggle, grid, 0.1, 4), later = deform(jiggle, grid, 0.3, 4);
  ASSERT_EQ(early.size(), grid.size());
  ASSERT_EQ(later.size(), grid.size());
  bool moved = false;
  for (size_t i = 0; i < grid.size(); ++i) {
    const double q = (grid[i].x * grid[i].x + grid[i].y * grid[i].y) / 0.25;
    const double most = q < 1 ? 0.025 * (1 - q) : 0;
    EXPECT_NEAR(early[i].x, grid[i].x, 1e-6);
    EXPECT_LE(std::abs(early[i].z), most + 1e-6) << i;
    EXPECT_LE(std::abs(later[i].z), most + 1e-6) << i;
    moved = moved || std::abs(early[i].z - later[i].z) > 1e-3;
  }
  EXPECT_TRUE(moved) << "the points inside the radius move with time";
}

// Pixels: a square of side ½ bulged by 1 within radius 1 reaches out to its corners' new places
// (±0.25 · (1 + (1 − 0.125)²) = ±0.4414), drawn as the same two triangles.
TEST_F(StockMeshes, ABulgedSquareCoversItsMovedCorners) {
  Ref<MutableArray> square = rows({{-0.25, -0.25, 0}, {0.25, -0.25, 0}, {0.25, 0.25, 0}, {-0.25, 0.25, 0}});
  Ref<MutableArray> indices = numbers({0, 1, 2, 0, 2, 3});
  Node creator{"QCMeshCreator", "MeshCreator_1", {}, {{"mode", integer(0)}}};
  RenderOptions options;
  options.before = [&](QCRenderer& r) {
    EXPECT_TRUE(r.setValueForInputKey(square.get(), "Vertices"));
    EXPECT_TRUE(r.setValueForInputKey(indices.get(), "Indices"));
  };
  const RgbaImage image = render(
      composition(
          {clearNode(0, 0, 0), creator, stockMeshNode("Mesh Bulge", {{"amount", real(1)}}), renderer()},
          {{"MeshCreator_1", "outputMesh", "PatchRenderer_1", "_protocolInput_Mesh"},
           {"PatchRenderer_1", "_protocolOutput_Mesh", "MeshRenderer_1", "inputMesh"}},
          {{"publishedInputPorts", portList({{"Vertices", "MeshCreator_1", "inputVertices"},
                                             {"Indices", "MeshCreator_1", "inputIndices"}})}}),
      200, 200, options);
  const double corner = 0.25 * (1 + 0.875 * 0.875);
  expectCoverage(image,
                 {{0.4, 0.4, true},
                  {-0.4, -0.4, true},
                  {corner - 0.03, 0, true},
                  {corner + 0.03, 0, false},
                  {0, -(corner + 0.03), false}},
                 "bulged");
}

}  // namespace
}  // namespace vp::engine::gl::testing
