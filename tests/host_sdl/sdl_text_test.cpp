// Label text measured with the system font found through fontconfig (no display needed).
#include "host/sdl/sdl_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vp::host::sdl {
namespace {

Size measure(std::string_view text, float fontSize) {
  Size s;
  EXPECT_TRUE(measureTextWithFont(text, fontSize, &s)) << "no font: is fonts-dejavu-core installed?";
  return s;
}

TEST(SdlText, WidthsFollowTheGlyphsAndTheSize) {
  const Size wide = measure("WWWW", 13), narrow = measure("iiii", 13);
  // A per-character rule would make these equal.
  EXPECT_GT(wide.width, 2 * narrow.width);
  // One line: a little taller than the size, the same for every text.
  EXPECT_GT(wide.height, 13.0f);
  EXPECT_LT(wide.height, 13.0f * 1.5f);
  EXPECT_EQ(wide.height, narrow.height);
  const Size big = measure("WWWW", 26);
  EXPECT_NEAR(big.width, 2 * wide.width, 2.0f);
  EXPECT_NEAR(big.height, 2 * wide.height, 2.0f);
  EXPECT_EQ(measure("", 13).width, 0.0f);
}

TEST(SdlText, NonAsciiAndMalformedTextIsMeasuredWhole) {
  // Two code points of two bytes each measure like two letters, not four.
  EXPECT_LT(measure("\xC3\xA9\xC3\xA9", 13).width, measure("eeee", 13).width);
  // A broken sequence, cut-off tails included, still measures and does not read past the end.
  for (const char* bad : {"ab\xC3", "\xE2\x82", "\xFF\xFEok", "\xF0\x9F\x98"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_GT(measure(bad, 13).width, 0.0f);
  }
  Size unused;
  EXPECT_FALSE(measureTextWithFont("x", 0, &unused));
}

}  // namespace
}  // namespace vp::host::sdl
