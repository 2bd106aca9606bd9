// Drawing patches and 3D environments rendered off screen through the engine, probed by pixel.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>

#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/image.h"
#include "gl_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::Data;
using foundation::Ref;

const Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255},
    kNothing{0, 0, 0, 0};

Node clearNode(double r, double g, double b, double a = 1.0) {
  return {"QCClear", "Clear_1", {{"inputColor", colour(r, g, b, a)}}};
}

class Drawing : public GLTest {
 protected:
  static void SetUpTestSuite() {
    GLTest::SetUpTestSuite();
    registerRuntimeClasses();
  }

  // Renders the composition's frames at the given times into a fresh target of w×h, cleared to
  // transparent black first as the runner's surface is. Returns the last frame.
  RgbaImage render(const std::string& xml, int w, int h,
                   std::vector<const Dictionary*> frameArguments = {nullptr}, double time = 0,
                   const std::function<void(QCRenderer&)>& setUp = {}) {
    makeTarget(w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Ref<Data> data = Data::with(xml.data(), xml.size());
    Ref<QCComposition> composition = QCComposition::compositionWithData(data.get());
    EXPECT_TRUE(composition) << xml;
    if (!composition) return {};
    EXPECT_EQ(composition->unknownClassNames()->count(), 0u);
    Ref<QCRenderer> renderer =
        QCRenderer::rendererWithContext(context_->nativeHandle(), nullptr, nullptr, composition.get());
    EXPECT_TRUE(renderer);
    if (!renderer) return {};
    renderer->setViewportSize(w, h);
    if (setUp) setUp(*renderer);
    for (const Dictionary* args : frameArguments) {
      target_->bind();
      EXPECT_TRUE(renderer->renderAtTime(time, args));
      time += 1.0 / 60;
    }
    RgbaImage image = readBack();
    renderer = nullptr;  // frees its GL objects while the context is current
    return image;
  }
};

TEST_F(Drawing, ClearFillsTheViewportWithItsColour) {
  const std::pair<Node, Rgba8> cases[] = {
      {clearNode(1, 0, 0), kRed},
      {clearNode(0.2, 0.4, 0.6), {51, 102, 153, 255}},
      {clearNode(0, 1, 0, 0.5), {0, 255, 0, 128}},  // alpha reaches the surface as it is
      {Node{"QCClear", "Clear_1", {}}, kBlack},     // the default colour is opaque black
  };
  for (const auto& [node, want] : cases) {
    const RgbaImage image = render(composition({node}), 64, 48);
    for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {32, 24}, {63, 0}})
      EXPECT_TRUE(colourNear(pixel(image, x, y), want));
  }
}

TEST_F(Drawing, ClearOfColourOffKeepsThePictureButStillClearsDepth) {
  // Red sprite near the eye, then a clear of depth only, then a green sprite behind it: with the
  // depth cleared the green one lands even though it is farther away.
  Node red{"QCSprite",
           "Sprite_1",
           {{"inputColor", colour(1, 0, 0)},
            {"inputZ", real(0.3)},
            {"inputZBuffer", integer(1)},
            {"inputWidth", real(2)},
            {"inputHeight", real(2)}}};
  Node depthOnly{"QCClear",
                 "Clear_2",
                 {{"inputColor", colour(0, 0, 1)}},
                 {{"clearColorBuffer", boolean(false)}, {"clearDepthBuffer", boolean(true)}}};
  Node green{"QCSprite",
             "Sprite_2",
             {{"inputColor", colour(0, 1, 0)},
              {"inputZ", real(-0.3)},
              {"inputZBuffer", integer(1)},
              {"inputWidth", real(0.5)},
              {"inputHeight", real(0.5)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), red, depthOnly, green}), 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), kGreen));
  EXPECT_TRUE(colourNear(pixel(image, 5, 5), kRed));  // not cleared to blue
}

// The sprite's width spans its share of −1…1 across the viewport and its Y is in the same units.
TEST_F(Drawing, SpriteCoversItsRectangle) {
  Node sprite{"QCSprite",
              "Sprite_1",
              {{"inputX", real(0.5)},
               {"inputY", real(0.25)},
               {"inputWidth", real(0.4)},
               {"inputHeight", real(0.2)},
               {"inputColor", colour(1, 0, 0)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 1), sprite}), 200, 100);
  // 0.3…0.7 across is pixels 130…170; 0.15…0.35 up is rows 15…35 from the top of a ±0.5 viewport.
  EXPECT_TRUE(colourNear(pixel(image, 131, 16), kRed));
  EXPECT_TRUE(colourNear(pixel(image, 168, 33), kRed));
  EXPECT_TRUE(colourNear(pixel(image, 150, 25), kRed));
  EXPECT_TRUE(colourNear(pixel(image, 127, 25), kBlue));
  EXPECT_TRUE(colourNear(pixel(image, 173, 25), kBlue));
  EXPECT_TRUE(colourNear(pixel(image, 150, 12), kBlue));
  EXPECT_TRUE(colourNear(pixel(image, 150, 38), kBlue));
}

TEST_F(Drawing, SpriteRotationAndBlendingPorts) {
  // Turned a quarter about Z, a wide sprite becomes tall.
  Node turned{"QCSprite",
              "Sprite_1",
              {{"inputWidth", real(1.0)},
               {"inputHeight", real(0.2)},
               {"inputRZ", real(90)},
               {"inputColor", colour(1, 0, 0)}}};
  RgbaImage image = render(composition({clearNode(0, 0, 0), turned}), 200, 200);
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0, 0.4), kRed));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.4, 0), kBlack));

  // Blending index: 0 replace, 1 over, 2 add, with a half-transparent white over mid grey.
  const std::pair<int, Rgba8> cases[] = {
      {0, {255, 255, 255, 128}}, {1, {191, 191, 191, 255}}, {2, {255, 255, 255, 255}}};
  for (const auto& [blending, want] : cases) {
    Node sprite{"QCSprite",
                "Sprite_1",
                {{"inputWidth", real(2)},
                 {"inputHeight", real(2)},
                 {"inputColor", colour(1, 1, 1, 0.5)},
                 {"inputBlending", integer(blending)}}};
    image = render(composition({clearNode(0.5, 0.5, 0.5), sprite}), 16, 16);
    EXPECT_TRUE(colourNear(pixel(image, 8, 8), want)) << "blending " << blending;
  }
}

TEST_F(Drawing, LaterLayersDrawOverEarlierOnes) {
  Node first{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 0, 0)}}};
  Node second{"QCSprite",
              "Sprite_2",
              {{"inputColor", colour(0, 1, 0)}, {"inputWidth", real(0.5)}, {"inputHeight", real(0.5)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), first, second}), 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), kGreen));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.4, 0.4), kRed));
}

TEST_F(Drawing, SpriteDepthTestingThroughItsPort) {
  // A near red sprite drawn first hides a farther green one only when both test depth.
  for (auto [zbuffer, want] : {std::pair{1, kRed}, {0, kGreen}}) {
    Node nearSprite{
        "QCSprite",
        "Sprite_1",
        {{"inputColor", colour(1, 0, 0)}, {"inputZ", real(0.2)}, {"inputZBuffer", integer(zbuffer)}}};
    Node farSprite{
        "QCSprite",
        "Sprite_2",
        {{"inputColor", colour(0, 1, 0)}, {"inputZ", real(-0.2)}, {"inputZBuffer", integer(zbuffer)}}};
    const RgbaImage image = render(composition({clearNode(0, 0, 0), nearSprite, farSprite}), 64, 64);
    EXPECT_TRUE(colourNear(pixel(image, 32, 32), want)) << "inputZBuffer " << zbuffer;
  }
}

TEST_F(Drawing, BillboardSizesByItsSizeMode) {
  struct Case {
    const char* mode;
    Entries inputs;
    double halfWidth, halfHeight;  // expected, in units
  };
  const Case cases[] = {
      {"autoHeight", {{"inputScale", real(0.5)}}, 0.25, 0.25},  // no image: square
      {"autoWidth", {{"inputScale", real(0.4)}}, 0.2, 0.2},
      {"custom", {{"inputWidth", real(0.8)}, {"inputHeight", real(0.2)}}, 0.4, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Node billboard{"QCBillboard", "Billboard_1", c.inputs, {{"sizeMode", text(c.mode)}}};
    billboard.inputs.push_back({"inputColor", colour(0, 1, 0)});
    billboard.inputs.push_back({"inputX", real(-0.3)});
    billboard.inputs.push_back({"inputY", real(0.1)});
    const RgbaImage image = render(composition({clearNode(0, 0, 0), billboard}), 200, 150);
    const double inset = 0.02, outset = 0.03;
    EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.3 - c.halfWidth + inset, 0.1), kGreen));
    EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.3 + c.halfWidth - inset, 0.1), kGreen));
    EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.3, 0.1 + c.halfHeight - inset), kGreen));
    EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.3 - c.halfWidth - outset, 0.1), kBlack));
    EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.3, 0.1 - c.halfHeight - outset), kBlack));
  }
  // Real size follows an image's pixels; without an image there is nothing to draw.
  Node real{"QCBillboard", "Billboard_1", {{"inputColor", colour(0, 1, 0)}}, {{"sizeMode", text("real")}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), real}), 64, 64);
  EXPECT_TRUE(colourNear(pixel(image, 32, 32), kBlack));
}

TEST_F(Drawing, IteratorOfFiveSpritesDrawsFive) {
  Node variables{"QCIteratorVariables", "IteratorVariables_1", {}};
  Node place{"QCExpression", "Expression_1", {}, {{"expression", text("index * 0.4 - 0.8")}}};
  Node sprite{"QCSprite",
              "Sprite_1",
              {{"inputWidth", real(0.2)}, {"inputHeight", real(0.2)}, {"inputColor", colour(1, 1, 0)}}};
  Node iterator{"QCIterator",
                "Iterator_1",
                {{"inputCount", integer(5)}},
                {},
                {variables, place, sprite},
                {{"IteratorVariables_1", "outputIndex", "Expression_1", "index"},
                 {"Expression_1", "outputResult", "Sprite_1", "inputX"}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), iterator}), 200, 100);
  // Count yellow runs along the middle row.
  int runs = 0;
  bool inside = false;
  for (int x = 0; x < image.width; ++x) {
    const bool yellow = colourNear(pixel(image, x, 50), {255, 255, 0, 255});
    if (yellow && !inside) ++runs;
    inside = yellow;
  }
  EXPECT_EQ(runs, 5);
  for (double x : {-0.8, -0.4, 0.0, 0.4, 0.8})
    EXPECT_TRUE(colourNear(pixelAtUnits(image, x, 0), {255, 255, 0, 255})) << x;
}

TEST_F(Drawing, CameraMovesAndTurnsWhatItContains) {
  Node sprite{"QCSprite",
              "Sprite_1",
              {{"inputWidth", real(0.6)}, {"inputHeight", real(0.1)}, {"inputColor", colour(1, 0, 0)}}};
  Node camera{
      "QCCamera", "Camera_1", {{"inputTranslateX", real(0.5)}, {"inputRotateZ", real(90)}}, {}, {sprite}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), camera}), 200, 200);
  // Moved right by 0.5 and stood upright: it covers (0.5, ±0.25) and no longer (0.2, 0).
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.5, 0.25), kRed));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.5, -0.25), kRed));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.25, 0), kBlack));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.0, 0), kBlack));

  // Rotation and scale about the origin point: scaling by 2 about (0.5, 0) keeps (0.5, 0) in place.
  Node small{"QCSprite",
             "Sprite_1",
             {{"inputX", real(0.5)},
              {"inputWidth", real(0.2)},
              {"inputHeight", real(0.2)},
              {"inputColor", colour(0, 1, 0)}}};
  Node scaler{"QCCamera",
              "Camera_1",
              {{"inputOriginX", real(0.5)}, {"inputScaleX", real(2)}, {"inputScaleY", real(2)}},
              {},
              {small}};
  const RgbaImage scaled = render(composition({clearNode(0, 0, 0), scaler}), 200, 200);
  EXPECT_TRUE(colourNear(pixelAtUnits(scaled, 0.5 + 0.18, 0.18), kGreen));
  EXPECT_TRUE(colourNear(pixelAtUnits(scaled, 0.5 - 0.22, 0), kBlack));
}

TEST_F(Drawing, CubeSphereAndLine) {
  Node cube{"QCCube",
            "Cube_1",
            {{"inputX", real(-0.5)},
             {"inputWidth", real(0.4)},
             {"inputHeight", real(0.4)},
             {"inputDepth", real(0.4)},
             {"inputColorFront", colour(1, 0, 0)},
             {"inputColorTop", colour(0, 0, 1)}}};
  Node sphere{"QCSphere",
              "Sphere_1",
              {{"inputX", real(0.5)}, {"inputScale", real(0.4)}, {"inputColor", colour(0, 1, 0)}}};
  Node line{"QCLine",
            "Line_1",
            {{"inputStartX", real(-0.9)},
             {"inputStartY", real(-0.5)},
             {"inputEndX", real(0.9)},
             {"inputEndY", real(-0.5)},
             {"inputLineWidth", real(4)},
             {"inputStartColor", colour(1, 1, 1)},
             {"inputEndColor", colour(1, 1, 1)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), cube, sphere, line}), 200, 200);
  EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.5, 0), kRed));  // the front face looks at us
  EXPECT_TRUE(
      colourNear(pixelAtUnits(image, -0.5, 0.25), kBlack));  // the top face is seen edge-on from below it
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.5, 0), kGreen));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.5, 0.17), kGreen));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.5, 0.26), kBlack));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.0, -0.5), {255, 255, 255, 255}));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.0, -0.56), kBlack));
}

TEST_F(Drawing, LightingShadesWhatItContainsAndNothingElse) {
  // A white sphere lit from the left: bright on the left, at the ambient level on the far right.
  Node sphere{"QCSphere", "Sphere_1", {{"inputScale", real(1.0)}, {"inputColor", colour(1, 1, 1)}}};
  Node lighting{"QCLighting",
                "Lighting_1",
                {{"inputAmbientColor", colour(0.2, 0.2, 0.2)}, {"inputObjectSpecular", real(0)}},
                {{"lightCount", integer(1)}},
                {sphere}};
  lighting.settings.push_back({"customInputPortStates", dict({{"positionX_1", dict({{"value", real(-3)}})},
                                                              {"positionY_1", dict({{"value", real(0)}})},
                                                              {"positionZ_1", dict({{"value", real(0)}})}})});
  // After the lighting macro, a sprite is drawn unlit in its own colour.
  Node after{"QCSprite",
             "Sprite_1",
             {{"inputX", real(0.8)},
              {"inputY", real(0.5)},
              {"inputWidth", real(0.2)},
              {"inputHeight", real(0.2)},
              {"inputColor", colour(0.5, 0.5, 0.5)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), lighting, after}), 200, 200);
  const Rgba8 left = pixelAtUnits(image, -0.4, 0), centre = pixelAtUnits(image, 0, 0),
              right = pixelAtUnits(image, 0.4, 0);
  EXPECT_GT(left.r, 150) << left;
  EXPECT_GT(left.r, centre.r + 40) << left << centre;
  EXPECT_TRUE(colourNear(right, {51, 51, 51, 255}, 3));  // ambient only: 0.2 of white
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.8, 0.5), {128, 128, 128, 255}));
}

// Images arrive as textures the right way up, tinted by the patch's colour; a billboard in real-size
// mode takes the image's pixel size.
TEST_F(Drawing, ImagesAreDrawnUprightAndTinted) {
  // 2×2, rows top-down: red, green / blue, white.
  Ref<PixelImage> picture =
      PixelImage::fromStraight(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
  ASSERT_TRUE(picture);
  auto withPicture = [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(picture.get(), "Picture")); };
  auto published = [](const char* node) {
    return Entries{{"publishedInputPorts",
                    "<array>" +
                        dict({{"key", text("Picture")}, {"node", text(node)}, {"port", text("inputImage")}}) +
                        "</array>"}};
  };

  Node sprite{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 1, 1)}}};
  RgbaImage image = render(composition({clearNode(0, 0, 0), sprite}, {}, published("Sprite_1")), 100, 100,
                           {nullptr}, 0, withPicture);
  EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.25, 0.25), kRed, 3));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.25, 0.25), kGreen, 3));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.25, -0.25), kBlue, 3));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.25, -0.25), {255, 255, 255, 255}, 3));

  Node tinted{"QCSphere", "Sphere_1", {{"inputColor", colour(0.5, 0.5, 0.5)}, {"inputRY", real(180)}}};
  image = render(composition({clearNode(0, 0, 0), tinted}, {}, published("Sphere_1")), 100, 100, {nullptr}, 0,
                 withPicture);
  // Facing us is the middle of the texture, where the four texels blend to mid grey; halved by the tint.
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), {64, 64, 64, 255}, 4));

  Ref<PixelImage> strip = PixelImage::fromStraight(20, 10, std::vector<uint8_t>(20 * 10 * 4, 255));
  Node real{"QCBillboard", "Billboard_1", {}, {{"sizeMode", text("real")}}};
  image = render(composition({clearNode(0, 0, 0), real}, {}, published("Billboard_1")), 100, 100, {nullptr},
                 0, [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(strip.get(), "Picture")); });
  int wide = 0, high = 0;
  for (int x = 0; x < 100; ++x) wide += pixel(image, x, 50).r > 128;
  for (int y = 0; y < 100; ++y) high += pixel(image, 50, y).r > 128;
  EXPECT_EQ(wide, 20);
  EXPECT_EQ(high, 10);

  EXPECT_FALSE(PixelImage::fromStraight(2, 2, std::vector<uint8_t>(15)));
  EXPECT_FALSE(PixelImage::fromPremultiplied(0, 2, {}));
}

// A render-in-image environment draws its children into an image that a later or earlier layer
// can show; drawn over the whole viewport it reproduces what the children drew, right way up.
TEST_F(Drawing, RenderInImageFeedsASprite) {
  Node inner{"QCSprite",
             "Sprite_1",
             {{"inputX", real(0.25)},
              {"inputY", real(0.5)},
              {"inputWidth", real(0.5)},
              {"inputHeight", real(0.5)},
              {"inputColor", colour(0, 1, 0)}}};
  Node renderInImage{"QCRenderInImage", "RenderInImage_1", {}, {}, {clearNode(1, 0, 0), inner}};
  renderInImage.children[0].key = "Clear_2";
  Node screen{"QCSprite",
              "Sprite_2",
              {{"inputWidth", real(2)}, {"inputHeight", real(2)}, {"inputColor", colour(1, 1, 1)}}};
  // The showing sprite comes first in layer order: it pulls the image before its own layer runs.
  const RgbaImage image = render(composition({clearNode(0, 0, 1), screen, renderInImage},
                                             {{"RenderInImage_1", "outputImage", "Sprite_2", "inputImage"}}),
                                 100, 100);
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.25, 0.5), kGreen, 3));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, -0.5, -0.5), kRed, 3));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.25, -0.5), kRed, 3));  // not upside down
}

// A GLSL shader environment draws its children through its program, with uniforms fed from its
// ports, and gives the pipeline back afterwards; one that does not compile leaves them as they are.
TEST_F(Drawing, GLSLShaderDrawsItsChildrenThroughItsProgram) {
  const std::string vertex = "void main() { gl_Position = ftransform(); }";
  const std::string fragment =
      "uniform float level; uniform vec4 tint; uniform vec2 offset;\n"
      "void main() { gl_FragColor = vec4(level, tint.g, offset.y, 1.0); }";
  auto shader = [&](const std::string& fragmentSource) {
    Node inside{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 0, 0)}}};
    Node node{"QCGLSLShader",
              "GLSLShader_1",
              {},
              {{"vertexShader", text(vertex)}, {"fragmentShader", text(fragmentSource)}},
              {inside}};
    node.settings.push_back({"customInputPortStates", dict({{"level", dict({{"value", real(1)}})},
                                                            {"tint", dict({{"value", colour(0, 0.5, 0)}})},
                                                            {"offset_Y", dict({{"value", real(1)}})}})});
    return node;
  };
  Node after{"QCSprite",
             "Sprite_2",
             {{"inputX", real(0.8)},
              {"inputY", real(0.8)},
              {"inputWidth", real(0.2)},
              {"inputHeight", real(0.2)},
              {"inputColor", colour(0, 0, 1)}}};
  RgbaImage image = render(composition({clearNode(0, 0, 0), shader(fragment), after}), 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), {255, 128, 255, 255}));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.8, 0.8), kBlue));

  image =
      render(composition({clearNode(0, 0, 0), shader("void main() { this does not compile }")}), 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), kRed));
}

TEST_F(Drawing, FogFadesWithDistanceFromTheEye) {
  // Exponential fog of density 1 towards black: at Z = 0 the eye is √3 away, leaving e^−√3 ≈ 0.177.
  Node inside{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 1, 1)}}};
  Node fog{"QCFog",
           "Fog_1",
           {{"inputType", integer(1)}, {"inputDensity", real(1)}, {"inputColor", colour(0, 0, 0)}},
           {},
           {inside}};
  Node after{
      "QCSprite",
      "Sprite_2",
      {{"inputX", real(0.8)}, {"inputY", real(0.8)}, {"inputWidth", real(0.2)}, {"inputHeight", real(0.2)}}};
  const RgbaImage image = render(composition({clearNode(0, 0, 1), fog, after}), 100, 100);
  EXPECT_TRUE(colourNear(pixel(image, 50, 50), {45, 45, 45, 255}, 4));
  EXPECT_TRUE(colourNear(pixelAtUnits(image, 0.8, 0.8), {255, 255, 255, 255}));  // no fog outside it
}

TEST_F(Drawing, DisabledPatchesDrawNothing) {
  Node sprite{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 0, 0)}}};
  sprite.settings.push_back(
      {"systemInputPortStates", dict({{"_enable", dict({{"value", boolean(false)}})}})});
  const RgbaImage image = render(composition({clearNode(0, 0, 0), sprite}), 32, 32);
  EXPECT_TRUE(colourNear(pixel(image, 16, 16), kBlack));
}

TEST_F(Drawing, TrackBallTurnsItsContentsByADrag) {
  auto frame = [](double x, double y, int type) {
    auto args = foundation::make<foundation::MutableDictionary>();
    args->setObject(foundation::Value::withPoint({float(x), float(y)}), QCRuntimeMouseLocationKey);
    auto event = foundation::make<foundation::MutableDictionary>();
    event->setObject(foundation::Number::withInteger(type), "type");
    args->setObject(event, QCRuntimeEventKey);
    return args;
  };
  Node sprite{"QCSprite",
              "Sprite_1",
              {{"inputWidth", real(1.0)}, {"inputHeight", real(0.2)}, {"inputColor", colour(1, 0, 0)}}};
  Node trackball{"QCTrackBall", "TrackBall_1", {}, {}, {sprite}};
  const std::string xml = composition({clearNode(0, 0, 0), trackball});

  const RgbaImage still = render(xml, 200, 200);
  EXPECT_TRUE(colourNear(pixelAtUnits(still, 0.45, 0), kRed));

  // Press at the centre, drag a quarter of the window to the right (the left button stays down):
  // the sprite turns about the vertical axis and looks narrower.
  auto press = frame(0.5, 0.5, 1), drag = frame(0.75, 0.5, 6);
  const RgbaImage turned = render(xml, 200, 200, {press.get(), drag.get()});
  EXPECT_TRUE(colourNear(pixelAtUnits(turned, 0.0, 0), kRed));
  EXPECT_TRUE(colourNear(pixelAtUnits(turned, 0.45, 0), kBlack));
}

// A sprite linked to a mouse interaction tells it where it is drawn: hovering it turns on a second,
// green sprite at the right; pointing elsewhere leaves that one off.
TEST_F(Drawing, SpriteLinkedToMouseInteractionAnswersHover) {
  auto at = [](double x, double y) {
    auto args = foundation::make<foundation::MutableDictionary>();
    args->setObject(foundation::Value::withPoint({float(x), float(y)}), QCRuntimeMouseLocationKey);
    return args;
  };
  // The red sprite covers x -0.75…-0.25 and y -0.25…0.25 units: in a 200×150 window that is 0.125…0.375
  // across and 1/3…2/3 up.
  Node target{"QCSprite",
              "Target",
              {{"inputX", real(-0.5)},
               {"inputWidth", real(0.5)},
               {"inputHeight", real(0.5)},
               {"inputColor", colour(1, 0, 0)}}};
  Node lamp{"QCSprite",
            "Lamp",
            {{"inputX", real(0.5)},
             {"inputWidth", real(0.2)},
             {"inputHeight", real(0.2)},
             {"inputColor", colour(0, 1, 0)}}};
  Node interaction{"QCMouseInteraction", "Mouse", {}};
  const std::string xml = composition({clearNode(0, 0, 0), target, lamp, interaction},
                                      {{"Mouse", "outputInteraction", "Target", "_inputInteraction"},
                                       {"Mouse", "outputMouseOver", "Lamp", "_enable"}});
  auto over = at(0.25, 0.5), beside = at(0.45, 0.5);
  const RgbaImage hovering = render(xml, 200, 150, {over.get(), over.get(), over.get()});
  EXPECT_TRUE(colourNear(pixelAtUnits(hovering, 0.5, 0), kGreen));
  EXPECT_TRUE(colourNear(pixelAtUnits(hovering, -0.5, 0), kRed));
  const RgbaImage away = render(xml, 200, 150, {beside.get(), beside.get(), beside.get()});
  EXPECT_TRUE(colourNear(pixelAtUnits(away, 0.5, 0), kBlack));
}

// Three copies spread over a translation of 1 unit: copies at -0.5, 0 and 0.5.
TEST_F(Drawing, ReplicatorDrawsItsCopiesAlongTheTransformation) {
  Node sprite{"QCSprite",
              "Sprite_1",
              {{"inputX", real(-0.5)},
               {"inputWidth", real(0.2)},
               {"inputHeight", real(0.2)},
               {"inputColor", colour(1, 0, 0)}}};
  Node replicator{"QCReplicator",
                  "Replicator_1",
                  {{"inputCopies", integer(3)}, {"inputTranslationX", real(1.0)}},
                  {},
                  {sprite}};
  const RgbaImage image = render(composition({clearNode(0, 0, 0), replicator}), 200, 200);
  for (double x : {-0.5, 0.0, 0.5}) EXPECT_TRUE(colourNear(pixelAtUnits(image, x, 0), kRed)) << x;
  for (double x : {-0.25, 0.25, 0.75}) EXPECT_TRUE(colourNear(pixelAtUnits(image, x, 0), kBlack)) << x;
}

}  // namespace
}  // namespace vp::engine::gl::testing
