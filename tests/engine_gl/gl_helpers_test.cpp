// The GL helpers on their own: read-back orientation, the composition projection, draw state,
// shaders, shapes and PNG files.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/gl/draw_state.h"
#include "engine/gl/mesh.h"
#include "engine/gl/png_writer.h"
#include "engine/gl/projection.h"
#include "engine/gl/shader.h"
#include "engine/gl/state.h"
#include "gl_fixture.h"

namespace vp::engine::gl::testing {
namespace {

class GLHelpers : public GLTest {
 protected:
  // A quad of the given colour, centred at (x, y, z), w×h units, through the state's shared mesh.
  void drawQuad(State& state, double x, double y, double z, double w, double h, float r, float g, float b,
                float a) {
    glPushMatrix();
    glTranslated(x, y, z);
    glScaled(w, h, 1);
    glColor4f(r, g, b, a);
    state.quad().draw();
    glPopMatrix();
  }
};

TEST_F(GLHelpers, ReadBackIsTopDown) {
  makeTarget(40, 30);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // GL's scissor origin is the bottom-left corner: these are the picture's top 5 rows.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 25, 40, 5);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  const RgbaImage image = readBack();
  ASSERT_EQ(image.width, 40);
  ASSERT_EQ(image.height, 30);
  EXPECT_TRUE(colourNear(pixel(image, 3, 0), {255, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 3, 4), {255, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 3, 5), {0, 0, 255, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 39, 29), {0, 0, 255, 255}));
}

TEST_F(GLHelpers, FramebufferRefusesUnusableSizes) {
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-5, 10}, {1 << 20, 4}}) {
    Framebuffer fb;
    std::string error;
    EXPECT_FALSE(fb.create(w, h, &error)) << w << "x" << h;
    EXPECT_FALSE(error.empty());
  }
}

// The plane Z = 0 spans −1…1 across and ±h/w up, whatever the aspect ratio.
TEST_F(GLHelpers, ProjectionMapsUnitsOntoTheViewport) {
  for (auto [w, h] : {std::pair{200, 100}, {100, 200}, {160, 160}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    makeTarget(w, h);
    State state;
    state.beginFrame(w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const double halfHeight = double(h) / w;
    // A quad from x 0…1 and y 0…halfHeight fills exactly the upper-right quarter.
    drawQuad(state, 0.5, halfHeight / 2, 0, 1.0, halfHeight, 0, 1, 0, 1);
    const RgbaImage image = readBack();
    EXPECT_TRUE(colourNear(pixel(image, w / 2 + 1, 1), {0, 255, 0, 255}));
    EXPECT_TRUE(colourNear(pixel(image, w - 1, h / 2 - 2), {0, 255, 0, 255}));
    EXPECT_TRUE(colourNear(pixel(image, w / 2 - 2, h / 2 - 2), {0, 0, 0, 255}));
    EXPECT_TRUE(colourNear(pixel(image, w / 2 + 1, h / 2 + 2), {0, 0, 0, 255}));
  }
}

// Nearer things look larger, by eye distance over distance from the eye.
TEST_F(GLHelpers, ProjectionHasPerspectiveAlongZ) {
  makeTarget(200, 200);
  State state;
  state.beginFrame(200, 200);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const double z = kEyeDistance / 2;  // half way to the eye: twice the size
  drawQuad(state, 0, 0, z, 0.5, 0.5, 1, 1, 1, 1);
  const RgbaImage image = readBack();
  // 0.5 units at twice the size cover x −0.5…0.5: 50 px either side of the centre.
  EXPECT_TRUE(colourNear(pixel(image, 100 - 48, 100), {255, 255, 255, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 100 + 47, 100), {255, 255, 255, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 100 - 53, 100), {0, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 100 + 52, 100), {0, 0, 0, 255}));
}

TEST_F(GLHelpers, BlendModesCombineWithTheBackground) {
  struct Case {
    BlendMode mode;
    Rgba8 want;
  };
  // Background (0.2, 0.4, 0.6, 1.0) under a half-transparent (1, 0.5, 0, 0.5).
  const Case cases[] = {
      {BlendMode::Replace, {255, 128, 0, 128}}, {BlendMode::Over, {153, 115, 77, 255}},
      {BlendMode::Add, {179, 166, 153, 255}},   {BlendMode::Alpha, {153, 115, 77, 255}},
      {BlendMode::Multiply, {51, 51, 0, 255}},
  };
  makeTarget(16, 16);
  State state;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    state.beginFrame(16, 16);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    applyBlendMode(c.mode);
    drawQuad(state, 0, 0, 0, 2, 2, 1, 0.5f, 0, 0.5f);
    EXPECT_TRUE(colourNear(pixel(readBack(), 8, 8), c.want));
  }
}

TEST_F(GLHelpers, OverBlendingOnTransparentTargetKeepsCoverage) {
  makeTarget(8, 8);
  State state;
  state.beginFrame(8, 8);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  applyBlendMode(BlendMode::Over);
  drawQuad(state, 0, 0, 0, 2, 2, 1, 1, 1, 0.5f);
  // Colour scaled by alpha, alpha 0.5: what a compositor needs to show the window's background through.
  EXPECT_TRUE(colourNear(pixel(readBack(), 4, 4), {128, 128, 128, 128}));
}

TEST_F(GLHelpers, DepthModes) {
  // A near red quad, then a farther green one over the same pixels.
  struct Case {
    DepthMode nearMode;
    Rgba8 want;
  };
  const Case cases[] = {
      {DepthMode::ReadWrite, {255, 0, 0, 255}},  // the near quad hides the far one
      {DepthMode::ReadOnly, {0, 255, 0, 255}},   // it wrote no depth, so the far one lands
      {DepthMode::None, {0, 255, 0, 255}},
  };
  makeTarget(16, 16);
  State state;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.nearMode));
    state.beginFrame(16, 16);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    applyDepthMode(c.nearMode);
    drawQuad(state, 0, 0, 0.2, 2, 2, 1, 0, 0, 1);
    applyDepthMode(DepthMode::ReadWrite);
    drawQuad(state, 0, 0, -0.2, 2, 2, 0, 1, 0, 1);
    EXPECT_TRUE(colourNear(pixel(readBack(), 8, 8), c.want));
  }
}

TEST_F(GLHelpers, CullModesAgainstAQuadSeenFromBehind) {
  const std::pair<CullMode, bool> cases[] = {
      {CullMode::None, true}, {CullMode::Back, false}, {CullMode::Front, true}};
  makeTarget(16, 16);
  State state;
  for (auto [mode, visible] : cases) {
    SCOPED_TRACE(static_cast<int>(mode));
    state.beginFrame(16, 16);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    applyCullMode(mode);
    glPushMatrix();
    glRotated(180, 0, 1, 0);
    glScaled(2, 2, 1);
    glColor4f(1, 1, 1, 1);
    state.quad().draw();
    glPopMatrix();
    EXPECT_TRUE(
        colourNear(pixel(readBack(), 8, 8), visible ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255}));
  }
}

TEST_F(GLHelpers, IndicesOutsideTheMenusFallBack) {
  EXPECT_EQ(blendModeFromIndex(2, BlendMode::Over), BlendMode::Add);
  EXPECT_EQ(blendModeFromIndex(5, BlendMode::Over), BlendMode::Over);
  EXPECT_EQ(blendModeFromIndex(-1, BlendMode::Replace), BlendMode::Replace);
  EXPECT_EQ(depthModeFromIndex(3, DepthMode::None), DepthMode::None);
  EXPECT_EQ(cullModeFromIndex(2, CullMode::None), CullMode::Front);
  EXPECT_EQ(cullModeFromIndex(7, CullMode::Back), CullMode::Back);
}

// Old-dialect GLSL reads the fixed-function matrices and attributes the shapes are drawn with.
TEST_F(GLHelpers, OldDialectShaderDrawsTheSharedShapes) {
  makeTarget(32, 32);
  State state;
  state.beginFrame(32, 32);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ShaderProgram program;
  std::string log;
  ASSERT_TRUE(
      program.build("varying vec2 uv; void main() { uv = gl_MultiTexCoord0.xy;"
                    " gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }",
                    "uniform float level; varying vec2 uv;"
                    " void main() { gl_FragColor = vec4(uv.x, level, 0.0, 1.0); }",
                    &log))
      << log;
  const int level = program.uniformLocation("level");
  ASSERT_GE(level, 0);
  EXPECT_EQ(program.uniformLocation("missing"), -1);
  program.use();
  glUniform1f(level, 1.0f);
  drawQuad(state, 0, 0, 0, 2, 2, 1, 1, 1, 1);
  glUseProgram(0);
  const RgbaImage image = readBack();
  const Rgba8 left = pixel(image, 1, 16), right = pixel(image, 30, 16);
  EXPECT_LT(left.r, 20);  // texture coordinates run left to right
  EXPECT_GT(right.r, 235);
  EXPECT_EQ(left.g, 255);  // the uniform arrived
}

TEST_F(GLHelpers, ShaderErrorsComeBackWithTheDriversLog) {
  ShaderProgram program;
  std::string log;
  EXPECT_FALSE(program.build("", "void main() { gl_FragColor = undefined_name; }", &log));
  EXPECT_FALSE(program.valid());
  EXPECT_NE(log.find("fragment shader"), std::string::npos) << log;
  EXPECT_NE(log.find("undefined_name"), std::string::npos) << log;
  EXPECT_FALSE(program.build("", "", &log));
}

TEST(Shapes, SphereVerticesLieOnTheSurfaceAndCountsAreClamped) {
  const auto sphere = unitSphere(12, 24);
  EXPECT_EQ(sphere.size(), 12u * 24u * 6u);
  for (const Vertex& v : sphere) {
    const double r = std::sqrt(v.position[0] * v.position[0] + v.position[1] * v.position[1] +
                               v.position[2] * v.position[2]);
    ASSERT_NEAR(r, 0.5, 1e-5);
  }
  EXPECT_EQ(unitSphere(0, 0).size(), 2u * 3u * 6u);
  EXPECT_EQ(unitSphere(100000, 100000).size(), 256u * 256u * 6u);
}

TEST(Shapes, CubeFacesPointOutwards) {
  const auto cube = unitCube();
  ASSERT_EQ(cube.size(), 36u);
  for (size_t i = 0; i < cube.size(); i += 3) {
    // The winding's normal agrees with the stored normal: counter-clockwise from outside.
    const float* a = cube[i].position;
    const float* b = cube[i + 1].position;
    const float* c = cube[i + 2].position;
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float dot = n[0] * cube[i].normal[0] + n[1] * cube[i].normal[1] + n[2] * cube[i].normal[2];
    EXPECT_GT(dot, 0) << "triangle " << i / 3;
  }
}

class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vp-png-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PngFiles, RoundTripKeepsEveryPixelAndAlpha) {
  RgbaImage image{3, 2, {}};
  for (int i = 0; i < 3 * 2 * 4; ++i) image.pixels.push_back(static_cast<uint8_t>(i * 11));
  const std::string path = (dir_ / "a.png").string();
  std::string error;
  ASSERT_TRUE(writePng(path, image, &error)) << error;
  RgbaImage back;
  ASSERT_TRUE(readPng(path, &back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(PngFiles, FailuresAreReportedAndLeaveNothingBehind) {
  std::string error;
  RgbaImage image{2, 2, std::vector<uint8_t>(16, 200)};
  const std::string missingDir = (dir_ / "no-such-dir" / "a.png").string();
  EXPECT_FALSE(writePng(missingDir, image, &error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;

  RgbaImage broken{2, 2, std::vector<uint8_t>(3)};  // fewer bytes than the size says
  EXPECT_FALSE(writePng((dir_ / "b.png").string(), broken, &error));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.png"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  RgbaImage unused;
  EXPECT_FALSE(readPng((dir_ / "missing.png").string(), &unused, &error));
}

}  // namespace
}  // namespace vp::engine::gl::testing
