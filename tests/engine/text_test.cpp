// The text image patch through the evaluator (no GL): sizes in units and pixels, manual layout, and
// the promise that unchanged text is not laid out again.
#include <gtest/gtest.h>

#include "engine/patch.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

struct TextHarness {
  Loaded l;
  explicit TextHarness(std::initializer_list<std::pair<const char*, Obj>> state, int viewportWidth = 640) {
    const char* inputs[] = {"inputString", "inputFontName", "inputGlyphSize", "inputWidth", "inputHeight"};
    std::vector<Published> in, out;
    for (const char* i : inputs) in.push_back({i, "Text", i});
    for (const char* o : {"outputImage", "outputWidth", "outputHeight"}) out.push_back({o, "Text", o});
    l = load(composition(graphState({node({"QCTextImage", "Text", dict(state)})}, {}, in, out)));
    EXPECT_TRUE(l.renderer);
    if (l.renderer) l.renderer->setViewportSize(viewportWidth, 480);
  }
  TextHarness& set(const char* key, Obj v) {
    EXPECT_TRUE(l.renderer->setValueForInputKey(v.get(), key)) << key;
    return *this;
  }
  const Image* frame() {
    l.renderer->renderAtTime(0, nullptr);
    image_ = l.renderer->valueForOutputKey("outputImage");
    return dynamic_cast<const Image*>(image_.get());
  }
  double n(const char* key) { return outputNumber(l.renderer.get(), key); }

 private:
  Ref<Object> image_;
};

TEST(TextImage, UnchangedTextKeepsItsImageAndRecentTextsAreNotLaidOutAgain) {
  TextHarness h({{"fontName", str("LucidaGrande")}, {"fontSize", num(0.1)}});
  const Image* first = h.set("inputString", str("Hello")).frame();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(h.frame(), first);
  // An equal string in a new object is the same text.
  EXPECT_EQ(h.set("inputString", str("Hello")).frame(), first);
  const Image* second = h.set("inputString", str("Hellp")).frame();
  EXPECT_NE(second, first);
  // Back to a text drawn a moment ago: its image again (an iterator drawing labels lays each out once).
  EXPECT_EQ(h.set("inputString", str("Hello")).frame(), first);
  // A new style is new text.
  EXPECT_NE(h.set("inputGlyphSize", num(0.2)).frame(), first);
}

TEST(TextImage, SizesFollowTheViewportUnlessTheLayoutIsManual) {
  // Glyph size in units: the image is laid out again at the new pixel size when the viewport
  // changes, and keeps its size in units.
  TextHarness units({{"fontName", str("LucidaGrande")}, {"fontSize", num(0.1)}});
  const Image* wide = units.set("inputString", str("Sizes in units")).frame();
  ASSERT_NE(wide, nullptr);
  const double w = units.n("outputWidth"), hgt = units.n("outputHeight");
  EXPECT_DOUBLE_EQ(w, wide->width() * 2.0 / 640);
  EXPECT_DOUBLE_EQ(hgt, wide->height() * 2.0 / 640);
  const int pixelsWide = wide->width();
  units.l.renderer->setViewportSize(320, 240);
  const Image* narrow = units.frame();
  EXPECT_NEAR(narrow->width(), pixelsWide / 2.0, 2.0);
  EXPECT_NEAR(units.n("outputWidth"), w, 4.0 / 320);

  // Manual layout: points and pixels, the same image whatever the viewport; its size in units follows.
  TextHarness manual({{"manualLayout", boolean(true)}, {"fontName", str("Monaco")}, {"fontSize", num(20)},
                      {"width", integer(300)}, {"height", integer(50)}});
  const Image* fixed = manual.set("inputString", str("Fixed")).frame();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->width(), 300);
  EXPECT_EQ(fixed->height(), 50);
  EXPECT_DOUBLE_EQ(manual.n("outputWidth"), 300 * 2.0 / 640);
  manual.l.renderer->setViewportSize(1000, 500);
  EXPECT_EQ(manual.frame(), fixed);
  EXPECT_DOUBLE_EQ(manual.n("outputWidth"), 300 * 2.0 / 1000);
  EXPECT_DOUBLE_EQ(manual.n("outputHeight"), 50 * 2.0 / 1000);
}

TEST(TextImage, EmptyOrSizelessTextDrawsNothingVisible) {
  TextHarness h({{"fontName", str("LucidaGrande")}, {"fontSize", num(0.1)}});
  // No string: an image all the same (so a sprite shows nothing rather than a plain rectangle), no width.
  const Image* empty = h.frame();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(h.n("outputWidth"), 0);
  EXPECT_GT(h.n("outputHeight"), 0);
  const Image* sizeless = h.set("inputString", str("text")).set("inputGlyphSize", num(-1)).frame();
  ASSERT_NE(sizeless, nullptr);
  EXPECT_EQ(h.n("outputWidth"), 0);
  EXPECT_EQ(h.n("outputHeight"), 0);
}

}  // namespace
}  // namespace vp::engine
