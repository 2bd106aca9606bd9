// Font names as compositions store them, read into family, weight, slant and width, with the
// installed families that stand in for them.
#include <gtest/gtest.h>

#include "engine/text/font_names.h"

namespace vp::engine::text {
namespace {

struct Case {
  const char* stored;
  const char* family;
  int weight;
  FontSlant slant;
  FontWidth width;
  const char* families;
};

TEST(FontNames, PostScriptAndFullNamesGiveFamilyStyleAndSubstitutes) {
  const Case cases[] = {
      {"LucidaGrande", "LucidaGrande", 400, FontSlant::Upright, FontWidth::Normal, "LucidaGrande,DejaVu Sans,sans-serif"},
      {"LucidaGrande-Bold", "LucidaGrande", 700, FontSlant::Upright, FontWidth::Normal,
       "LucidaGrande,DejaVu Sans,sans-serif"},
      {"Helvetica-Bold", "Helvetica", 700, FontSlant::Upright, FontWidth::Normal,
       "Helvetica,Nimbus Sans,Liberation Sans,sans-serif"},
      // Weights the metric twin lacks go to a family that has them, the twin still behind it.
      {"HelveticaNeue-Light", "HelveticaNeue", 300, FontSlant::Upright, FontWidth::Normal,
       "HelveticaNeue,Roboto,Nimbus Sans,Liberation Sans,sans-serif"},
      {"HelveticaNeue-Medium", "HelveticaNeue", 500, FontSlant::Upright, FontWidth::Normal,
       "HelveticaNeue,Roboto,Nimbus Sans,Liberation Sans,sans-serif"},
      {"HelveticaNeue-BoldItalic", "HelveticaNeue", 700, FontSlant::Italic, FontWidth::Normal,
       "HelveticaNeue,Nimbus Sans,Liberation Sans,sans-serif"},
      {"HelveticaNeue-CondensedBold", "HelveticaNeue", 700, FontSlant::Upright, FontWidth::Condensed,
       "HelveticaNeue,Nimbus Sans Narrow,Liberation Sans Narrow,Nimbus Sans,Liberation Sans,sans-serif"},
      {"ArialNarrow-Bold", "ArialNarrow", 700, FontSlant::Upright, FontWidth::Condensed,
       "ArialNarrow,Liberation Sans Narrow,Nimbus Sans Narrow,Liberation Sans,Nimbus Sans,sans-serif"},
      {"Arial-BoldItalicMT", "Arial", 700, FontSlant::Italic, FontWidth::Normal,
       "Arial,Liberation Sans,Nimbus Sans,sans-serif"},
      {"TimesNewRomanPSMT", "TimesNewRoman", 400, FontSlant::Upright, FontWidth::Normal,
       "TimesNewRoman,Liberation Serif,Nimbus Roman,serif"},
      {"Monaco", "Monaco", 400, FontSlant::Upright, FontWidth::Normal, "Monaco,DejaVu Sans Mono,monospace"},
      {"Avenir-Heavy", "Avenir", 800, FontSlant::Upright, FontWidth::Normal, "Avenir,Roboto,sans-serif"},
      {"Futura-Medium", "Futura", 500, FontSlant::Upright, FontWidth::Normal, "Futura,BetecknaGS,sans-serif"},
      {"AlBayan-Bold", "AlBayan", 700, FontSlant::Upright, FontWidth::Normal, "AlBayan,DejaVu Sans,sans-serif"},
      {"Helvetica Neue Light", "Helvetica Neue", 300, FontSlant::Upright, FontWidth::Normal,
       "Helvetica Neue,Roboto,Nimbus Sans,Liberation Sans,sans-serif"},
      // A full name: weight words are the style, the width word stays with the family it narrows.
      {"Abadi MT Condensed Extra Bold", "Abadi MT Condensed", 800, FontSlant::Upright, FontWidth::Condensed,
       "Abadi MT Condensed,sans-serif"},
      {"DejaVu Sans Mono", "DejaVu Sans Mono", 400, FontSlant::Upright, FontWidth::Normal, "DejaVu Sans Mono,sans-serif"},
      {"Aaargh", "Aaargh", 400, FontSlant::Upright, FontWidth::Normal, "Aaargh,sans-serif"},
      // A hyphen before something that is not a style belongs to the family.
      {"Foo-Grotesk", "Foo-Grotesk", 400, FontSlant::Upright, FontWidth::Normal, "Foo-Grotesk,sans-serif"},
      // Nothing named: the framework's default face.
      {"", "LucidaGrande", 400, FontSlant::Upright, FontWidth::Normal, "LucidaGrande,DejaVu Sans,sans-serif"},
      {"  Monaco  ", "Monaco", 400, FontSlant::Upright, FontWidth::Normal, "Monaco,DejaVu Sans Mono,monospace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const FontRequest r = fontRequestForName(c.stored);
    EXPECT_EQ(r.family, c.family);
    EXPECT_EQ(r.weight, c.weight);
    EXPECT_EQ(r.slant, c.slant);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.families, c.families);
  }
}

TEST(FontNames, FamiliesCompareWithoutCaseOrBlanks) {
  EXPECT_EQ(normalizedFamilyName("Helvetica Neue"), normalizedFamilyName("HelveticaNeue"));
  EXPECT_EQ(normalizedFamilyName("DejaVu Sans"), "dejavusans");
  // Known families are known whichever way they are written.
  EXPECT_TRUE(fontRequestForName("Lucida Grande").knownFamily);
  EXPECT_TRUE(fontRequestForName("lucidagrande-bold").knownFamily);
  EXPECT_FALSE(fontRequestForName("Aaargh").knownFamily);
}

}  // namespace
}  // namespace vp::engine::text
