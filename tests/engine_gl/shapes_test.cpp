// The gradient, quadric, teapot, lines and frame-rate patches rendered off screen and probed by
// pixel against positions and colours worked out by hand from the composition coordinate system
// (X −1…1 across, the eye 1/tan 30° in front of the plane Z = 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/gl/image.h"
#include "engine/gl/mesh.h"
#include "render_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::make;
using foundation::MutableArray;
using foundation::MutableDictionary;
using foundation::Number;
using foundation::Ref;

const Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

class Shapes : public CompositionRenderTest {};

// Mixes two 8-bit colours as GL interpolates across a strip.
Rgba8 mix(const Rgba8& a, const Rgba8& b, double t) {
  auto channel = [&](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a)};
}

TEST_F(Shapes, GradientRunsFromTheFirstColourAtTheBottomToTheLastAtTheTop) {
  Node vertical{"QCGradient",
                "Gradient_1",
                {{"inputColor1", colour(1, 0, 0)}, {"inputColor2", colour(0, 0, 1)}},
                {{"numberOfPoints", integer(2)}}};
  RgbaImage image = render(composition({clearNode(0, 1, 0), vertical}), 100, 100);
  // Row r from the top has its centre at (99 − r + 0.5) / 100 of the way up.
  for (int row : {0, 25, 49, 74, 99}) {
    const double t = (99 - row + 0.5) / 100;
    EXPECT_TRUE(colourNear(pixel(image, 50, row), mix(kRed, kBlue, t))) << "row " << row;
    EXPECT_TRUE(colourNear(pixel(image, 3, row), mix(kRed, kBlue, t))) << "row " << row;
  }

  // Three stops across, the middle one at a quarter: black, white at 0.25, black.
  Node across{"QCGradient",
              "Gradient_1",
              {{"inputColor1", colour(0, 0, 0)},
               {"inputColor2", colour(1, 1, 1)},
               {"inputColor3", colour(0, 0, 0)},
               {"inputPosition2", real(0.25)},
               {"inputDirection", integer(1)}},
              {{"numberOfPoints", integer(3)}}};
  image = render(composition({across}), 100, 40);
  const Rgba8 black{0, 0, 0, 255};
  for (int x : {5, 24, 25, 62, 90}) {
    const double t = (x + 0.5) / 100;
    const Rgba8 want = t < 0.25 ? mix(black, kWhite, t / 0.25) : mix(kWhite, black, (t - 0.25) / 0.75);
    EXPECT_TRUE(colourNear(pixel(image, x, 20), want)) << "column " << x;
  }
}

// A background: drawn after a near red sprite it covers it, and it clears the depth buffer so that a
// far green sprite drawn with depth testing after it still shows.
TEST_F(Shapes, GradientCoversWhatWasDrawnAndClearsDepth) {
  Node nearRed{"QCSprite",
               "Sprite_1",
               {{"inputColor", colour(1, 0, 0)},
                {"inputZ", real(0.3)},
                {"inputZBuffer", integer(1)},
                {"inputWidth", real(2)},
                {"inputHeight", real(2)}}};
  Node gradient{"QCGradient",
                "Gradient_1",
                {{"inputColor1", colour(0, 0, 1)}, {"inputColor2", colour(0, 0, 1)}},
                {{"numberOfPoints", integer(2)}}};
  Node farGreen{"QCSprite",
                "Sprite_2",
                {{"inputColor", colour(0, 1, 0)},
                 {"inputZ", real(-0.3)},
                 {"inputZBuffer", integer(1)},
                 {"inputWidth", real(0.5)},
                 {"inputHeight", real(0.5)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), nearRed, gradient, farGreen}), 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), kGreen));
  EXPECT_TRUE(colourNear(pixel(image, 5, 5), kBlue));
}

struct Probe {
  double x, y;
  bool covered;
};

void expectCoverage(const RgbaImage& image, const std::vector<Probe>& probes, const char* what) {
  for (const Probe& p : probes) {
    const Rgba8 got = pixelAtUnits(image, p.x, p.y);
    if (p.covered)
      EXPECT_TRUE(colourNear(got, kRed)) << what << " at (" << p.x << ", " << p.y << ")";
    else
      EXPECT_TRUE(colourNear(got, {0, 0, 0, 255})) << what << " at (" << p.x << ", " << p.y << ")";
  }
}

TEST_F(Shapes, QuadricsCoverWhereTheirGeometrySays) {
  auto quadric = [](const char* kind, Entries inputs) {
    inputs.push_back({"inputColor", colour(1, 0, 0)});
    Node node{"QCQuadric", "Quadric_1", inputs, {{"slices", integer(64)}, {"stacks", integer(4)}}};
    // The identifier picks the shape.
    std::string xml = composition({clearNode(0, 0, 0), node});
    const std::string marker = "<key>class</key><string>QCQuadric</string>";
    xml.replace(xml.find(marker), marker.size(),
                marker + "<key>identifier</key><string>" + kind + "</string>");
    return xml;
  };
  // A cylinder along +Z from 0 to 0.5, radius 0.25, seen end on: its near cap at Z = 0.5 spans
  // 0.25 · 1.732 / (1.732 − 0.5) = 0.35 units from the centre.
  RgbaImage image = render(
      quadric("cylinder", {{"inputBase", real(0.25)}, {"inputTop", real(0.25)}, {"inputHeight", real(0.5)}}),
      200, 200);
  expectCoverage(image,
                 {{0, 0, true}, {0.33, 0, true}, {0, -0.33, true}, {0.37, 0, false}, {0.27, 0.27, false}},
                 "cylinder");

  // Turned −90° about X the axis points up: a cone of base radius 0.3 from Y = 0 to its apex at 0.5.
  // At Y = 0.4 it is only 0.06 wide, where the same frustum with an equal top would still cover.
  const Entries upright = {{"inputRX", real(-90)}, {"inputBase", real(0.3)}, {"inputHeight", real(0.5)}};
  image = render(quadric("cone", upright), 200, 200);
  expectCoverage(image,
                 {{0, 0.05, true},
                  {0.2, 0.05, true},
                  {0, 0.45, true},
                  {0.15, 0.4, false},
                  {0, 0.6, false},
                  {0, -0.1, false}},
                 "cone");
  Entries straight = upright;
  straight.push_back({"inputTop", real(0.3)});
  image = render(quadric("cylinder", straight), 200, 200);
  expectCoverage(image, {{0.15, 0.4, true}, {0.2, 0.05, true}}, "upright cylinder");

  // A ring from 0.25 to 0.5 in the plane Z = 0.
  image =
      render(quadric("disk", {{"inputInnerRadius", real(0.25)}, {"inputOuterRadius", real(0.5)}}), 200, 200);
  expectCoverage(
      image, {{0.35, 0, true}, {0, -0.45, true}, {0, 0, false}, {0.1, 0.1, false}, {0.55, 0, false}}, "disk");

  // A sphere of radius 0.25 looks 0.25 · 1.732 / √(3 − 0.0625) = 0.2526 units wide.
  image = render(quadric("sphere", {{"inputRadius", real(0.25)}}), 200, 200);
  expectCoverage(image, {{0.23, 0, true}, {0, 0.23, true}, {0.28, 0, false}}, "sphere");
}

TEST_F(Shapes, TeapotIsOneUnitWideWithItsSpoutTowardsPlusX) {
  const std::vector<Vertex> teapot = unitTeapot();
  ASSERT_FALSE(teapot.empty());
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  const Vertex* tip = &teapot[0];
  for (const Vertex& v : teapot) {
    for (int c = 0; c < 3; ++c)
      lo[c] = std::min(lo[c], v.position[c]), hi[c] = std::max(hi[c], v.position[c]);
    if (v.position[0] > tip->position[0]) tip = &v;
    EXPECT_NEAR(std::hypot(v.normal[0], v.normal[1], v.normal[2]), 1.0, 1e-3);
  }
  EXPECT_NEAR(hi[0] - lo[0], 1.0, 1e-5);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(lo[c] + hi[c], 0.0, 1e-5) << "axis " << c;
  EXPECT_GT(tip->position[1], 0.05f);  // the spout rises to its tip, above the middle
  EXPECT_LT(hi[1] - lo[1], 0.5f);

  // Drawn red on black it covers its middle and stays inside its half-unit reach; turned half a
  // revolution the spout side is on the left.
  Node pot{"QCTeapot", "Teapot_1", {{"inputColor", colour(1, 0, 0)}}};
  RgbaImage image = render(composition({clearNode(0, 0, 0), pot}), 200, 200);
  expectCoverage(image, {{0, 0, true}, {0, 0.35, false}, {0.65, 0, false}, {-0.65, 0, false}}, "teapot");
  auto coveredInColumn = [](const RgbaImage& im, double x) {
    for (double y = -0.3; y <= 0.3; y += 0.01)
      if (pixelAtUnits(im, x, y).r > 128) return true;
    return false;
  };
  // The spout's tip reaches x ≈ 0.5 higher up than the handle; check which side reaches further.
  const double spoutX = tip->position[0] * 0.97;
  EXPECT_TRUE(coveredInColumn(image, spoutX));
  Node turned{"QCTeapot", "Teapot_1", {{"inputColor", colour(1, 0, 0)}, {"inputRY", real(180)}}};
  image = render(composition({clearNode(0, 0, 0), turned}), 200, 200);
  EXPECT_TRUE(coveredInColumn(image, -spoutX));
}

Ref<MutableArray> points(std::initializer_list<std::pair<double, double>> xy) {
  auto list = make<MutableArray>();
  for (auto [x, y] : xy) {
    auto point = make<MutableArray>();
    point->addObject(Number::withDouble(x));
    point->addObject(Number::withDouble(y));
    list->addObject(point);
  }
  return list;
}

TEST_F(Shapes, LinesJoinTheirPointsByMode) {
  auto lines = [](int mode) {
    Node node{"QCLines",
              "Lines_1",
              {{"inputColor", colour(0, 1, 0)}, {"inputLineWidth", real(3)}, {"inputMode", integer(mode)}}};
    return composition({clearNode(0, 0, 0), node}, {},
                       {{"publishedInputPorts", portList({{"Points", "Lines_1", "inputPoints"}})}});
  };
  // Two segments apart, at Y = 0.2 (row 40 of 100) and Y = −0.2 (row 60); as one line they are
  // joined through the centre.
  Ref<MutableArray> four = points({{-0.8, 0.2}, {-0.4, 0.2}, {0.4, -0.2}, {0.8, -0.2}});
  RenderOptions options;
  options.before = [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(four.get(), "Points")); };
  RgbaImage image = render(lines(1), 100, 100, options);
  EXPECT_TRUE(colourNear(pixel(image, 20, 40), kGreen));
  EXPECT_TRUE(colourNear(pixel(image, 80, 60), kGreen));
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), {0, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 20, 45), {0, 0, 0, 255}));
  image = render(lines(0), 100, 100, options);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), kGreen));
  EXPECT_TRUE(colourNear(pixel(image, 20, 40), kGreen));

  // Points given as dictionaries with X and Y keys read the same.
  auto keyed = make<MutableArray>();
  for (auto [x, y] : {std::pair{-0.5, 0.0}, {0.5, 0.0}}) {
    auto point = make<MutableDictionary>();
    point->setObject(Number::withDouble(x), "X");
    point->setObject(Number::withDouble(y), "Y");
    keyed->addObject(point);
  }
  options.before = [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(keyed.get(), "Points")); };
  image = render(lines(0), 100, 100, options);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), kGreen));
  EXPECT_TRUE(colourNear(pixel(image, 20, 50), {0, 0, 0, 255}));  // x = −0.6, before the first point
}

// The frame rate comes from the frames' composition times; "60.0 FPS" and "30.0 FPS" differ in their
// first glyph's top row: a 6 lights its middle pixels only, a 3 all five. The readout goes over the
// finished frame: a clear in a later layer does not hide it.
TEST_F(Shapes, FrameRateDisplayWritesTheMeasuredRate) {
  const std::string xml = composition({Node{"QCFPSDisplay", "FPSDisplay_1", {}}, clearNode(0, 0, 1)});
  RenderOptions options;
  options.frames = 10;
  RgbaImage image = render(xml, 100, 100, options);
  // Font pixels are 2×2 screen pixels from a 4-pixel margin; the plate is black at 0.6 over blue.
  const Rgba8 plate{0, 0, 102, 255};
  EXPECT_TRUE(colourNear(pixel(image, 4, 4), plate));
  EXPECT_TRUE(colourNear(pixel(image, 8, 4), kWhite));
  EXPECT_TRUE(colourNear(pixel(image, 11, 5), kWhite));
  EXPECT_TRUE(colourNear(pixel(image, 50, 30), kBlue));  // below the plate

  options.frameInterval = 1.0 / 30;
  image = render(xml, 100, 100, options);
  EXPECT_TRUE(colourNear(pixel(image, 4, 4), kWhite));
  EXPECT_TRUE(colourNear(pixel(image, 12, 4), kWhite));

  // A single frame has no rate yet: "--.- FPS", a dash lighting the middle row of the first glyph.
  image = render(xml, 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 4, 4), plate));
  EXPECT_TRUE(colourNear(pixel(image, 4, 10), plate));
  EXPECT_TRUE(colourNear(pixel(image, 6, 10), kWhite));
  EXPECT_TRUE(colourNear(pixel(image, 11, 11), kWhite));
}

// The plasma covers the whole viewport (nothing of the clear colour is left), takes only the channels
// its tint allows, and moves with time.
TEST_F(Shapes, PsychedelicCoversTheViewportAndMoves) {
  Node plasma{"QCPsychedelic", "Psychedelic_1", {{"inputColor", colour(1, 0, 0)}, {"inputSpeed", real(0.5)}}};
  const std::string xml = composition({clearNode(0, 0, 1), plasma});
  RenderOptions early, late;
  late.startTime = 0.4;
  const RgbaImage first = render(xml, 64, 48, early), second = render(xml, 64, 48, late);
  int moved = 0, lit = 0;
  for (int y = 0; y < 48; y += 4)
    for (int x = 0; x < 64; x += 4) {
      const Rgba8 a = pixel(first, x, y), b = pixel(second, x, y);
      EXPECT_EQ(a.g, 0);
      EXPECT_EQ(a.b, 0) << x << ", " << y;  // the blue clear colour is covered
      EXPECT_EQ(a.a, 255);
      lit += a.r > 40;
      moved += std::abs(a.r - b.r) > 8;
    }
  EXPECT_GT(lit, 48);  // of 192 probes
  EXPECT_GT(moved, 48);
}

// An image on a quadric, a particle or a mesh is drawn as on a sprite: its premultiplied texels
// times the premultiplied tint, blended "over" with premultiplied factors. A white image at half
// alpha tinted red (alpha a) over blue leaves 0.5·a of red and 1 − 0.5·a of the blue; blending the
// premultiplied colour with straight factors would halve the red again.
TEST_F(Shapes, ImagesOnQuadricsParticlesAndMeshesBlendPremultiplied) {
  Ref<PixelImage> picture = PixelImage::fromStraight(4, 4, [] {
    std::vector<uint8_t> pixels(4 * 4 * 4, 255);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 128;
    return pixels;
  }());
  ASSERT_TRUE(picture);
  auto published = [](const char* node, const char* port) {
    return Entries{{"publishedInputPorts", portList({{"Picture", node, port}})}};
  };
  auto square = [](bool coloured) {
    auto rows = [](std::initializer_list<std::initializer_list<double>> values) {
      auto list = make<MutableArray>();
      for (const auto& row : values) {
        auto element = make<MutableArray>();
        for (double v : row) element->addObject(Number::withDouble(v));
        list->addObject(element);
      }
      return list;
    };
    return std::function<void(QCRenderer&)>([=](QCRenderer& r) {
      EXPECT_TRUE(r.setValueForInputKey(
          rows({{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}}).get(), "Vertices"));
      EXPECT_TRUE(r.setValueForInputKey(rows({{0, 1, 2}, {0, 2, 3}}).get(), "Indices"));
      EXPECT_TRUE(r.setValueForInputKey(rows({{0, 0}, {1, 0}, {1, 1}, {0, 1}}).get(), "TexCoords"));
      if (coloured) {
        EXPECT_TRUE(r.setValueForInputKey(
            rows({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}).get(), "Colors"));
      }
    });
  };

  struct Case {
    const char* name;
    std::function<std::string(double alpha)> xml;
    std::function<void(QCRenderer&)> inputs = {};
  };
  const Case cases[] = {
      {"sphere",
       [&](double alpha) {
         Node sphere{"QCQuadric",
                     "Quadric_1",
                     {{"inputBase", real(0.4)},
                      {"inputColor", colour(1, 0, 0, alpha)},
                      {"inputBlending", integer(1)}},
                     {{"slices", integer(32)}, {"stacks", integer(16)}}};
         std::string xml =
             composition({clearNode(0, 0, 1), sphere}, {}, published("Quadric_1", "inputImage"));
         const std::string marker = "<key>class</key><string>QCQuadric</string>";
         xml.replace(xml.find(marker), marker.size(),
                     marker + "<key>identifier</key><string>sphere</string>");
         return xml;
       }},
      {"particle",
       [&](double alpha) {
         Entries inputs = {{"inputCount", integer(1)},
                           {"inputMinSize", real(0.5)},
                           {"inputMaxSize", real(0.5)},
                           {"inputLifeTime", real(10)},
                           {"inputColor", colour(1, 0, 0, alpha)},
                           {"inputBlending", integer(1)}};
         for (const char* axis : {"X", "Y", "Z"})
           for (const char* bound : {"Min", "Max"})
             inputs.push_back({std::string("inputVelocity") + bound + axis, real(0)});
         Node node{"QCParticleSystem",
                   "ParticleSystem_1",
                   inputs,
                   {{"startUpDelay", real(1)}, {"randomSeed", integer(7)}}};
         return composition({clearNode(0, 0, 1), node}, {}, published("ParticleSystem_1", "inputImage"));
       }},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const bool coloured : {false, true}) {
    all.push_back(
        {coloured ? "mesh with vertex colours" : "mesh",
         [](double alpha) {
           Entries ports = {
               {"publishedInputPorts", portList({{"Picture", "MeshCreator_1", "inputTexture"},
                                                 {"Vertices", "MeshCreator_1", "inputVertices"},
                                                 {"Indices", "MeshCreator_1", "inputIndices"},
                                                 {"TexCoords", "MeshCreator_1", "inputTextureCoordinates"},
                                                 {"Colors", "MeshCreator_1", "inputColors"}})}};
           Node creator{"QCMeshCreator", "MeshCreator_1", {}, {{"mode", integer(0)}}};
           Node renderer{"QCMeshRenderer", "MeshRenderer_1", {{"inputColor", colour(1, 0, 0, alpha)}}};
           return composition({clearNode(0, 0, 1), creator, renderer},
                              {{"MeshCreator_1", "outputMesh", "MeshRenderer_1", "inputMesh"}}, ports);
         },
         square(coloured)});
  }
  for (const Case& c : all) {
    for (const double alpha : {1.0, 0.5}) {
      RenderOptions options;
      options.before = [&](QCRenderer& r) {
        EXPECT_TRUE(r.setValueForInputKey(picture.get(), "Picture"));
        if (c.inputs) c.inputs(r);
      };
      const RgbaImage image = render(c.xml(alpha), 100, 100, options);
      const double covered = 128.0 / 255 * alpha;  // the image's alpha times the tint's
      const Rgba8 expected{int(std::lround(255 * covered)), 0, int(std::lround(255 * (1 - covered))), 255};
      EXPECT_TRUE(colourNear(pixelAtUnits(image, 0, 0), expected, 3))
          << c.name << " at alpha " << alpha << ": " << pixelAtUnits(image, 0, 0);
    }
  }
}

// One particle leaving the origin: after a second of 0.5 units/s to the right it is 0.1 wide around
// x ≈ 0.5 (a step behind: it is born during the first step); with gravity 1 and no speed it has
// fallen ½·g·t² = 0.5; with a second of start-up it is already there on the first frame.
TEST_F(Shapes, ParticlesMoveByVelocityAndGravity) {
  auto system = [](Entries inputs, double startUp) {
    inputs.insert(inputs.end(), {{"inputCount", integer(1)},
                                 {"inputMinSize", real(0.1)},
                                 {"inputMaxSize", real(0.1)},
                                 {"inputLifeTime", real(10)},
                                 {"inputColor", colour(1, 0, 0)}});
    for (const char* axis : {"X", "Y", "Z"})
      for (const char* bound : {"Min", "Max"})
        if (std::none_of(inputs.begin(), inputs.end(), [&](const auto& e) {
              return e.first == std::string("inputVelocity") + bound + axis;
            }))
          inputs.push_back({std::string("inputVelocity") + bound + axis, real(0)});
    Node node{"QCParticleSystem",
              "ParticleSystem_1",
              inputs,
              {{"startUpDelay", real(startUp)}, {"randomSeed", integer(7)}}};
    return composition({clearNode(0, 0, 0), node});
  };
  RenderOptions oneSecond;
  oneSecond.frames = 61;
  const Entries rightwards = {{"inputVelocityMinX", real(0.5)}, {"inputVelocityMaxX", real(0.5)}};
  RgbaImage image = render(system(rightwards, 0), 200, 200, oneSecond);
  expectCoverage(image,
                 {{0.49, 0, true}, {0.45, 0.04, true}, {0.56, 0, false}, {0.43, 0, false}, {0, 0, false}},
                 "moving");

  image = render(system({{"inputGravity", real(1)}}, 0), 200, 200, oneSecond);
  expectCoverage(image, {{0, -0.5, true}, {0, -0.4, false}, {0, -0.6, false}, {0, 0, false}}, "falling");

  image = render(system(rightwards, 1), 200, 200);
  expectCoverage(image, {{0.49, 0, true}, {0, 0, false}}, "started up");

  // Raising the count mid-flight keeps the first particle where it is and starts the new one at the
  // emitter: one particle for half a second, then two, puts them at 0.5 and 0.25 after a second.
  std::string xml = system(rightwards, 0);
  const std::string count = "<key>inputCount</key><dict><key>value</key><integer>1</integer></dict>";
  ASSERT_NE(xml.find(count), std::string::npos);
  xml.erase(xml.find(count), count.size());
  const std::string rootState = "<key>state</key><dict>";
  xml.insert(xml.find(rootState) + rootState.size(),
             "<key>publishedInputPorts</key>" + portList({{"Count", "ParticleSystem_1", "inputCount"}}));
  RenderOptions growing = oneSecond;
  growing.beforeFrame = [](QCRenderer& r, int frame) {
    if (frame == 0 || frame == 30) {
      EXPECT_TRUE(r.setValueForInputKey(Number::withInteger(frame == 0 ? 1 : 2).get(), "Count"));
    }
  };
  image = render(xml, 200, 200, growing);
  expectCoverage(image, {{0.49, 0, true}, {0.25, 0, true}, {0.37, 0, false}, {0.1, 0, false}}, "grown");
}

}  // namespace
}  // namespace vp::engine::gl::testing
