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

}  // namespace
}  // namespace vp::engine::gl::testing
