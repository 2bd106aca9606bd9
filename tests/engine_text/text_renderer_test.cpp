// The text rasteriser against Pango's own layout of the same text in the face the font name should
// resolve to: image sizes, where the glyph pixels land, alignment, wrapping and clipping, shaping of
// joined scripts, combining marks and right-to-left paragraphs, and the limits.
#include "engine/text/text_renderer.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace vp::engine::text {
namespace {

// Pango's own measurements, from a font map of the test's own, with the face named directly.
struct PangoMeasure {
  PangoRectangle ink{}, logical{};  // pixels (floating point kept in Pango units / 1024)
  double inkLeft() const { return ink.x / double(PANGO_SCALE); }
  double inkRight() const { return (ink.x + ink.width) / double(PANGO_SCALE); }
  double inkTop() const { return ink.y / double(PANGO_SCALE); }
  double inkBottom() const { return (ink.y + ink.height) / double(PANGO_SCALE); }
  double logicalWidth() const { return logical.width / double(PANGO_SCALE); }
  double logicalHeight() const { return logical.height / double(PANGO_SCALE); }
  // The box the glyphs and their advances take together.
  double unionWidth() const {
    return std::max(inkRight(), (logical.x + logical.width) / double(PANGO_SCALE)) -
           std::min(inkLeft(), logical.x / double(PANGO_SCALE));
  }
  double unionHeight() const {
    return std::max(inkBottom(), (logical.y + logical.height) / double(PANGO_SCALE)) -
           std::min(inkTop(), logical.y / double(PANGO_SCALE));
  }
  int lines = 0;
};

PangoMeasure measureWithPango(const std::string& text, const char* family, PangoWeight weight, double size,
                              double wrapWidth = 0) {
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  pango_context_set_round_glyph_positions(context, FALSE);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, family);
  pango_font_description_set_weight(description, weight);
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  if (wrapWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(layout, text.c_str(), -1);
  PangoMeasure m;
  pango_layout_get_extents(layout, &m.ink, &m.logical);
  m.lines = pango_layout_get_line_count(layout);
  pango_font_description_free(description);
  g_object_unref(layout);
  cairo_font_options_destroy(options);
  g_object_unref(context);
  g_object_unref(fontMap);
  return m;
}

int alphaAt(const RenderedText& r, int x, int y) {
  return r.pixels[(static_cast<size_t>(y) * r.pixelsWide + x) * 4 + 3];
}

// The smallest box holding every pixel with coverage; empty (left > right) when there is none.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return left > right; }
  double centreX() const { return (left + right + 1) / 2.0; }
  double centreY() const { return (top + bottom + 1) / 2.0; }
};

Box coveredBox(const RenderedText& r, int rowBegin = 0, int rowEnd = -1) {
  Box b;
  if (rowEnd < 0) rowEnd = r.pixelsHigh;
  for (int y = rowBegin; y < rowEnd; ++y)
    for (int x = 0; x < r.pixelsWide; ++x)
      if (alphaAt(r, x, y) > 0) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

TextStyle style(const char* font, double size) {
  TextStyle s;
  s.fontName = font;
  s.size = size;
  return s;
}

TEST(TextRenderer, ImageSizeIsPangosLayoutOfTheSameTextInTheSubstituteFace) {
  struct Case {
    const char* text;
    const char* fontName;
    const char* face;
    PangoWeight weight;
    double size;
  };
  const Case cases[] = {
      {"Hello World!", "LucidaGrande", "DejaVu Sans", PANGO_WEIGHT_NORMAL, 24},
      {"Vesper Lanterns", "LucidaGrande-Bold", "DejaVu Sans", PANGO_WEIGHT_BOLD, 64},
      {"Power Connected", "Helvetica-Bold", "Nimbus Sans", PANGO_WEIGHT_BOLD, 30},
      {"Power Connected", "Arial-BoldMT", "Liberation Sans", PANGO_WEIGHT_BOLD, 30},
      {"Tap fingers", "ArialNarrow-Bold", "Liberation Sans Narrow", PANGO_WEIGHT_BOLD, 30},
      {"16,384 vertices", "Monaco", "DejaVu Sans Mono", PANGO_WEIGHT_NORMAL, 10},
      {"two\nlines here", "HelveticaNeue-Light", "Roboto", PANGO_WEIGHT_LIGHT, 33.28},
      {"Lanterns over the harbour", "Avenir", "Roboto", PANGO_WEIGHT_NORMAL, 34},
      {"12:45", "Futura-Medium", "BetecknaGS", PANGO_WEIGHT_MEDIUM, 50},
      // Nothing installed answers to the name: the default sans-serif face (and a line in the log).
      {"Press Space", "Aaargh", "DejaVu Sans", PANGO_WEIGHT_NORMAL, 20},
  };
  TextRenderer renderer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RenderedText out;
    ASSERT_TRUE(renderer.render(c.text, style(c.fontName, c.size), &out));
    const PangoMeasure want = measureWithPango(c.text, c.face, c.weight, c.size);
    EXPECT_EQ(renderer.resolvedFamily(), c.face);
    EXPECT_EQ(out.width, std::ceil(want.unionWidth() - 1e-6));
    EXPECT_EQ(out.height, std::ceil(want.unionHeight() - 1e-6));
    // The advance box itself is never cut.
    EXPECT_GE(out.width, want.logicalWidth() - 1e-6);
    EXPECT_GE(out.height, want.logicalHeight() - 1e-6);
    EXPECT_EQ(out.pixelsWide, static_cast<int>(out.width));
    EXPECT_EQ(out.pixelsHigh, static_cast<int>(out.height));
    EXPECT_EQ(out.lines, want.lines);
  }
}

// Text whose size is animated changes size every frame, within one layout size and across them: each
// frame measures as Pango lays the text out at exactly that size.
TEST(TextRenderer, SizeChangingEveryFrameMeasuresAsPangoAtEachSize) {
  TextRenderer renderer;
  for (double size : {20.0, 20.3, 20.71, 21.4, 22.63, 22.7, 19.1, 7.5, 300.25}) {
    SCOPED_TRACE(size);
    RenderedText out;
    ASSERT_TRUE(renderer.render("Moves 42", style("LucidaGrande", size), &out));
    const PangoMeasure want = measureWithPango("Moves 42", "DejaVu Sans", PANGO_WEIGHT_NORMAL, size);
    EXPECT_EQ(out.width, std::ceil(want.unionWidth() - 1e-6));
    EXPECT_EQ(out.height, std::ceil(want.unionHeight() - 1e-6));
    // Glyphs are drawn at the size asked for, not at the size the layout was made at.
    const Box box = coveredBox(out);
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.right - box.left + 1, want.ink.width / double(PANGO_SCALE), 2.0);
  }
}

TEST(TextRenderer, GlyphPixelsFillPangosInkBoxAndNothingElse) {
  // A full block fills its ink box solidly: white, fully covered, premultiplied (255, 255, 255, 255).
  TextRenderer renderer;
  RenderedText out;
  ASSERT_TRUE(renderer.render("\u2588", style("Monaco", 40), &out));
  const PangoMeasure want = measureWithPango("\u2588", "DejaVu Sans Mono", PANGO_WEIGHT_NORMAL, 40);
  // The image starts at the union box's top-left corner, which here is the logical origin.
  const double left = std::min(0.0, want.inkLeft()), top = std::min(0.0, want.inkTop());
  // Pixels a whole pixel inside the edges are covered whatever the rasteriser's hinting does to them.
  const int x0 = static_cast<int>(std::ceil(want.inkLeft() - left)) + 1;
  const int x1 = static_cast<int>(want.inkRight() - left) - 2;
  const int y0 = static_cast<int>(std::ceil(want.inkTop() - top)) + 1;
  const int y1 = static_cast<int>(want.inkBottom() - top) - 2;
  ASSERT_LT(x0 + 4, x1);
  ASSERT_LT(y0 + 4, y1);
  for (int y = 0; y < out.pixelsHigh; ++y)
    for (int x = 0; x < out.pixelsWide; ++x) {
      const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      const bool outside = x < x0 - 3 || x > x1 + 3 || y < y0 - 3 || y > y1 + 3;
      const uint8_t* p = &out.pixels[(static_cast<size_t>(y) * out.pixelsWide + x) * 4];
      if (inside) {
        ASSERT_EQ(p[3], 255) << x << "," << y;
        ASSERT_EQ(p[0], 255);
        ASSERT_EQ(p[1], 255);
        ASSERT_EQ(p[2], 255);
      } else if (outside) {
        ASSERT_EQ(p[3], 0) << x << "," << y;
      }
    }

  // Ordinary text: every covered pixel lies in Pango's ink box, and the box is reached on all sides.
  ASSERT_TRUE(renderer.render("Hamburgefonstiv", style("LucidaGrande", 32), &out));
  const PangoMeasure text = measureWithPango("Hamburgefonstiv", "DejaVu Sans", PANGO_WEIGHT_NORMAL, 32);
  const double textLeft = std::min(0.0, text.inkLeft()), textTop = std::min(0.0, text.inkTop());
  const Box covered = coveredBox(out);
  ASSERT_FALSE(covered.empty());
  EXPECT_NEAR(covered.left, text.inkLeft() - textLeft, 1.0);
  EXPECT_NEAR(covered.right + 1, text.inkRight() - textLeft, 1.0);
  EXPECT_NEAR(covered.top, text.inkTop() - textTop, 1.0);
  EXPECT_NEAR(covered.bottom + 1, text.inkBottom() - textTop, 1.0);
  // Premultiplied: colour never exceeds coverage.
  for (size_t i = 0; i < out.pixels.size(); i += 4) ASSERT_LE(out.pixels[i], out.pixels[i + 3]);
}

TEST(TextRenderer, HorizontalAlignmentPlacesShortLinesAgainstTheLongest) {
  const std::string text = "ii\nWWWWWWWW";
  TextRenderer renderer;
  const std::pair<Alignment, double> cases[] = {
      {Alignment::Normal, 0.0}, {Alignment::Centered, 0.5}, {Alignment::Opposite, 1.0}};
  for (const auto& [alignment, share] : cases) {
    TextStyle s = style("LucidaGrande", 30);
    s.horizontal = alignment;
    RenderedText out;
    ASSERT_TRUE(renderer.render(text, s, &out));
    const Box first = coveredBox(out, 0, out.pixelsHigh / 2);
    ASSERT_FALSE(first.empty());
    // The short line's ink, placed at the given share of the free room.
    const double freeRoom = out.width - (first.right + 1 - first.left);
    EXPECT_NEAR(first.left, share * freeRoom, 4.0) << static_cast<int>(alignment);
  }
}

TEST(TextRenderer, FixedWidthWrapsAndFixedHeightPlacesAndClips) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog";
  TextRenderer renderer;
  TextStyle s = style("LucidaGrande", 20);
  s.width = 120;
  RenderedText out;
  ASSERT_TRUE(renderer.render(sentence, s, &out));
  const PangoMeasure wrapped = measureWithPango(sentence, "DejaVu Sans", PANGO_WEIGHT_NORMAL, 20, 120);
  EXPECT_EQ(out.width, 120);
  EXPECT_EQ(out.pixelsWide, 120);
  EXPECT_EQ(out.lines, wrapped.lines);
  EXPECT_GT(out.lines, 2);
  EXPECT_EQ(out.height, std::ceil(wrapped.unionHeight() - 1e-6));

  // In a box taller than the text, the vertical alignment puts it at the top, middle or bottom.
  const PangoMeasure line = measureWithPango("Hxg", "DejaVu Sans", PANGO_WEIGHT_NORMAL, 20);
  const std::pair<Alignment, double> cases[] = {
      {Alignment::Normal, 0.0}, {Alignment::Centered, 0.5}, {Alignment::Opposite, 1.0}};
  for (const auto& [alignment, share] : cases) {
    TextStyle box = style("LucidaGrande", 20);
    box.height = 200;
    box.vertical = alignment;
    ASSERT_TRUE(renderer.render("Hxg", box, &out));
    EXPECT_EQ(out.pixelsHigh, 200);
    const Box covered = coveredBox(out);
    const double lineTop = share * (200 - line.logicalHeight());
    EXPECT_NEAR(covered.top, lineTop + line.inkTop(), 1.5) << static_cast<int>(alignment);
  }

  // A box lower than the text clips it: the image keeps the asked height.
  TextStyle low = style("LucidaGrande", 40);
  low.height = 10;
  low.vertical = Alignment::Centered;
  ASSERT_TRUE(renderer.render("Clipped", low, &out));
  EXPECT_EQ(out.height, 10);
  EXPECT_EQ(out.pixelsHigh, 10);
  EXPECT_FALSE(coveredBox(out).empty());
}

TEST(TextRenderer, LeadingAndKerningOpenTheTextUp) {
  TextRenderer renderer;
  RenderedText plain, spaced;
  ASSERT_TRUE(renderer.render("ab\ncd", style("LucidaGrande", 20), &plain));
  TextStyle s = style("LucidaGrande", 20);
  s.leading = 10;
  s.kerning = 5;
  ASSERT_TRUE(renderer.render("ab\ncd", s, &spaced));
  // One gap between the two lines, and one between the two characters of each line.
  EXPECT_NEAR(spaced.height - plain.height, 10, 1.0);
  EXPECT_NEAR(spaced.width - plain.width, 5, 1.0);
}

TEST(TextRenderer, JoinedScriptsAreShapedAndRightToLeftParagraphsStartOnTheRight) {
  TextRenderer renderer;
  RenderedText one, three;
  // Arabic beh takes its joined forms in a word, much narrower than three isolated ones.
  ASSERT_TRUE(renderer.render("\u0628", style("LucidaGrande", 40), &one));
  ASSERT_TRUE(renderer.render("\u0628\u0628\u0628", style("LucidaGrande", 40), &three));
  EXPECT_LT(three.width, 2.5 * one.width);

  // In a fixed width, a Hebrew paragraph starts at the right edge and a Latin one at the left.
  TextStyle s = style("LucidaGrande", 30);
  s.width = 400;
  RenderedText hebrew, latin;
  ASSERT_TRUE(renderer.render("\u05e9\u05dc\u05d5\u05dd", s, &hebrew));
  ASSERT_TRUE(renderer.render("Shalom", s, &latin));
  EXPECT_GT(coveredBox(hebrew).right, 400 - 6);
  EXPECT_GT(coveredBox(hebrew).left, 200);
  EXPECT_LT(coveredBox(latin).left, 6);
  EXPECT_LT(coveredBox(latin).right, 200);
}

TEST(TextRenderer, CombiningMarksSitOnTheirBaseLetter) {
  TextRenderer renderer;
  RenderedText decomposed, precomposed, bare;
  ASSERT_TRUE(renderer.render("e\u0301", style("LucidaGrande", 60), &decomposed));
  ASSERT_TRUE(renderer.render("\u00e9", style("LucidaGrande", 60), &precomposed));
  ASSERT_TRUE(renderer.render("e", style("LucidaGrande", 60), &bare));
  // One letter wide, not two, with the accent above the letter as the precomposed one has it.
  EXPECT_NEAR(decomposed.width, precomposed.width, 1.0);
  const Box accented = coveredBox(decomposed), single = coveredBox(precomposed), plain = coveredBox(bare);
  EXPECT_NEAR(accented.top, single.top, 2.0);
  EXPECT_LT(accented.top, plain.top - 5);
  EXPECT_NEAR(accented.left, single.left, 2.0);
  EXPECT_NEAR(accented.right, single.right, 2.0);
}

TEST(TextRenderer, MovesBetweenThreadsAsTheRunnerDoesForPulses) {
  // The display-link thread renders most frames and the main thread renders pulses; never both at once.
  TextRenderer renderer;
  RenderedText onMain, onWorker;
  ASSERT_TRUE(renderer.render("Pulse", style("LucidaGrande", 30), &onMain));
  bool ok = false;
  std::thread worker([&] { ok = renderer.render("Pulse", style("LucidaGrande", 30), &onWorker); });
  worker.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(onWorker.width, onMain.width);
  EXPECT_EQ(onWorker.pixels, onMain.pixels);
  ASSERT_TRUE(renderer.render("Pulse", style("LucidaGrande", 30), &onMain));
  EXPECT_EQ(onWorker.pixels, onMain.pixels);
}

TEST(TextRenderer, NothingToDrawGivesOneClearPixel) {
  TextRenderer renderer;
  for (double size : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
    RenderedText out;
    ASSERT_TRUE(renderer.render("text", style("LucidaGrande", size), &out));
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);
    ASSERT_EQ(out.pixels.size(), 4u);
    EXPECT_EQ(out.pixels[3], 0);
  }
  // Damaged UTF-8 is drawn with replacement characters where the bad bytes were.
  RenderedText damaged, replaced;
  ASSERT_TRUE(
      renderer.render("a\xff\xfe"
                      "b",
                      style("LucidaGrande", 20), &damaged));
  ASSERT_TRUE(renderer.render("a\uFFFD\uFFFDb", style("LucidaGrande", 20), &replaced));
  EXPECT_EQ(damaged.width, replaced.width);
  EXPECT_EQ(damaged.pixels, replaced.pixels);

  // An empty string still has a line's height, but no width and nothing drawn.
  RenderedText empty;
  ASSERT_TRUE(renderer.render("", style("LucidaGrande", 20), &empty));
  EXPECT_EQ(empty.width, 0);
  EXPECT_GT(empty.height, 15);
  EXPECT_EQ(empty.pixelsWide, 1);
  EXPECT_TRUE(coveredBox(empty).empty());
}

TEST(TextRenderer, HugeTextIsDrawnAtALowerDensityWithItsFullSize) {
  TextRenderer renderer;
  RenderedText out;
  ASSERT_TRUE(renderer.render("Hello World", style("LucidaGrande", 3000), &out));
  const PangoMeasure want = measureWithPango("Hello World", "DejaVu Sans", PANGO_WEIGHT_NORMAL, 3000);
  EXPECT_NEAR(out.width, want.unionWidth(), 2.0);
  EXPECT_LE(out.pixelsWide, TextRenderer::kMaxPixelsSide);
  EXPECT_LE(double(out.pixelsWide) * out.pixelsHigh,
            TextRenderer::kMaxPixels + out.pixelsWide + out.pixelsHigh);
  // Scaled down as a whole: the proportions stay.
  EXPECT_NEAR(out.pixelsWide / double(out.pixelsHigh), out.width / out.height, 0.01);
  const Box covered = coveredBox(out);
  ASSERT_FALSE(covered.empty());
  EXPECT_GT(covered.right - covered.left, out.pixelsWide * 0.9);
}

}  // namespace
}  // namespace vp::engine::text
