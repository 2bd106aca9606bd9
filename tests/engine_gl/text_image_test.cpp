// Text images drawn by a sprite, rendered off screen through the engine: the image's size in units
// against Pango's own layout of the same text, and its glyph pixels probed where Pango puts the ink.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "composition_builder.h"
#include "engine/engine.h"
#include "gl_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::Data;
using foundation::Number;
using foundation::Ref;

const Rgba8 kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

// Pango's measurements of a text in a face named directly, in pixels.
struct Measure {
  double inkLeft, inkTop, inkRight, inkBottom;
  double left, top, width, height;  // the box of ink and advances together
};

Measure measureWithPango(const char* text, const char* family, double size) {
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  pango_context_set_round_glyph_positions(context, FALSE);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, family);
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  const double k = 1.0 / PANGO_SCALE;
  Measure m{ink.x * k, ink.y * k, (ink.x + ink.width) * k, (ink.y + ink.height) * k, 0, 0, 0, 0};
  m.left = std::min(logical.x * k, m.inkLeft);
  m.top = std::min(logical.y * k, m.inkTop);
  m.width = std::ceil(std::max((logical.x + logical.width) * k, m.inkRight) - m.left - 1e-6);
  m.height = std::ceil(std::max((logical.y + logical.height) * k, m.inkBottom) - m.top - 1e-6);
  pango_font_description_free(description);
  g_object_unref(layout);
  cairo_font_options_destroy(options);
  g_object_unref(context);
  g_object_unref(fontMap);
  return m;
}

double numberOf(const Ref<foundation::Object>& o) {
  const auto* n = foundation::as<Number>(o.get());
  return n ? n->doubleValue() : NAN;
}

class TextImages : public GLTest {
 protected:
  static void SetUpTestSuite() {
    GLTest::SetUpTestSuite();
    registerRuntimeClasses();
  }

  struct Frame {
    RgbaImage pixels;
    double width = NAN, height = NAN;  // the text image's outputs
  };

  // A text image on a sprite sized by the image's own outputs, over black, centred in a w×h frame.
  Frame render(const Entries& textInputs, const Entries& textSettings, int w, int h) {
    Node text{"QCTextImage", "TextImage_1", textInputs, textSettings};
    Node sprite{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 1, 1)}}};
    const std::vector<Connection> wires = {{"TextImage_1", "outputImage", "Sprite_1", "inputImage"},
                                           {"TextImage_1", "outputWidth", "Sprite_1", "inputWidth"},
                                           {"TextImage_1", "outputHeight", "Sprite_1", "inputHeight"}};
    const std::string published =
        "<array>" + dict({{"key", text_("width")}, {"node", text_("TextImage_1")}, {"port", text_("outputWidth")}}) +
        dict({{"key", text_("height")}, {"node", text_("TextImage_1")}, {"port", text_("outputHeight")}}) + "</array>";
    const std::string xml =
        composition({{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0)}}}, text, sprite}, wires,
                    {{"publishedOutputPorts", published}});
    makeTarget(w, h);
    Ref<Data> data = Data::with(xml.data(), xml.size());
    Ref<QCComposition> composition = QCComposition::compositionWithData(data.get());
    EXPECT_TRUE(composition) << xml;
    if (!composition) return {};
    EXPECT_EQ(composition->unknownClassNames()->count(), 0u);
    Ref<QCRenderer> renderer =
        QCRenderer::rendererWithContext(context_->nativeHandle(), nullptr, nullptr, composition.get());
    renderer->setViewportSize(w, h);
    target_->bind();
    EXPECT_TRUE(renderer->renderAtTime(0, nullptr));
    Frame frame;
    frame.pixels = readBack();
    frame.width = numberOf(renderer->valueForOutputKey("width"));
    frame.height = numberOf(renderer->valueForOutputKey("height"));
    renderer = nullptr;
    return frame;
  }

  static std::string text_(const std::string& s) { return text(s); }
};

// The upper half block: ink over the top half of the line only, so the probes also tell up from down.
constexpr const char* kUpperHalf = "\u2580";

TEST_F(TextImages, SizeInUnitsIsPangosLayoutAndTheGlyphLandsWherePangoPutsIt) {
  // 0.5 units across a 200-pixel-wide frame is 50 pixels.
  const Frame f = render({{"inputString", text(kUpperHalf)}, {"inputFontName", text("Monaco")},
                          {"inputGlyphSize", real(0.5)}},
                         {{"horizontalAlignment", text("Centered")}, {"verticalAlignment", text("Centered")}}, 200, 100);
  const Measure m = measureWithPango(kUpperHalf, "DejaVu Sans Mono", 50);
  EXPECT_NEAR(f.width, m.width * 2 / 200, 1e-9);
  EXPECT_NEAR(f.height, m.height * 2 / 200, 1e-9);

  // The sprite is centred, so the image's top-left pixel is at (100 - w/2, 50 - h/2).
  const double x0 = 100 - m.width / 2 - m.left, y0 = 50 - m.height / 2 - m.top;
  const double inkX = x0 + (m.inkLeft + m.inkRight) / 2, inkTop = y0 + m.inkTop, inkBottom = y0 + m.inkBottom;
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(inkX), int(inkTop + 2)), kWhite, 3));
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(inkX), int(inkBottom - 2)), kWhite, 3));
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(inkX), int((inkTop + inkBottom) / 2)), kWhite, 3));
  // Below the half block, still inside the image: nothing drawn.
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(inkX), int(inkBottom + 4)), kBlack, 3));
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(inkX), int(y0 + m.top + m.height - 2)), kBlack, 3));
  // Beside the image.
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(x0 - 4), int(inkTop + 2)), kBlack, 3));
  EXPECT_TRUE(colourNear(pixel(f.pixels, int(x0 + m.width + 4), int(inkTop + 2)), kBlack, 3));
}

TEST_F(TextImages, ManualLayoutSizesThePictureInPixelsAndCentresTheText) {
  // 40-point glyphs in an image of 160×80 pixels, whatever the frame's size; outputs in units.
  const Frame f = render({{"inputString", text(kUpperHalf)}, {"inputFontName", text("Monaco")}},
                         {{"manualLayout", boolean(true)},
                          {"fontSize", real(40)},
                          {"width", integer(160)},
                          {"height", integer(80)},
                          {"horizontalAlignment", text("Centered")},
                          {"verticalAlignment", text("Centered")}},
                         400, 200);
  EXPECT_NEAR(f.width, 160 * 2.0 / 400, 1e-9);
  EXPECT_NEAR(f.height, 80 * 2.0 / 400, 1e-9);
  // The line is centred in the 160×80 image, which is centred in the frame; the glyph's ink is the
  // top part of its line box, from Pango's layout.
  const Measure m = measureWithPango(kUpperHalf, "DejaVu Sans Mono", 40);
  const double lineHeight = m.height;  // ink lies within the line box for this glyph
  const double lineTop = 100 - 40 + (80 - lineHeight) / 2;
  EXPECT_TRUE(colourNear(pixel(f.pixels, 200, int(lineTop + m.inkTop + 2)), kWhite, 3));
  EXPECT_TRUE(colourNear(pixel(f.pixels, 200, int(lineTop + m.inkBottom + 3)), kBlack, 3));
  // Left and right of the glyph, inside the image.
  EXPECT_TRUE(colourNear(pixel(f.pixels, 200 - 40, int(lineTop + m.inkTop + 2)), kBlack, 3));
  EXPECT_TRUE(colourNear(pixel(f.pixels, 200 + 40, int(lineTop + m.inkTop + 2)), kBlack, 3));
}

}  // namespace
}  // namespace vp::engine::gl::testing
