// String and formatter patches against values worked out by hand, non-ASCII text included. Dates
// are formatted in UTC and the US English locale, set here so that the machine's own do not matter.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <string>

#include "engine/patch.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

class Strings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // adoptDefault takes ownership of the created zone. Both defaults apply to the whole process
    // for the rest of the suite.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
};

// One patch with the named inputs and outputs published under their own names.
struct One {
  Loaded l;
  // Builds a single node named P and publishes each requested port under its own name.
  One(const char* cls, Obj state, std::vector<std::string> inputs, std::vector<std::string> outputs) {
    std::vector<Published> pi, po;
    for (auto& i : inputs) pi.push_back({i, "P", i});
    for (auto& o : outputs) po.push_back({o, "P", o});
    l = load(composition(graphState({node({cls, "P", state})}, {}, pi, po)));
    EXPECT_TRUE(l.renderer);
  }
  // Returns *this so calls can chain. A key the renderer rejects fails the test and names the key.
  One& set(const char* key, Obj v) {
    EXPECT_TRUE(l.renderer->setValueForInputKey(v.get(), key)) << key;
    return *this;
  }
  One& frame() {
    // Every frame renders at time zero, so outputs depend only on the inputs.
    l.renderer->renderAtTime(0, nullptr);
    return *this;
  }
  std::string s(const char* key) { return stringValue(l.renderer->valueForOutputKey(key).get()); }
  double n(const char* key) { return outputNumber(l.renderer.get(), key); }
};

TEST_F(Strings, DateFormatterPatternsAndStyles) {
  // 400000000.25 s after 1 January 2001 UTC is Wednesday 4 September 2013, 15:06:40.250.
  struct Case {
    Obj state;
    const char* expected;
  } cases[] = {
      {dict({{"format", str("HH:mm:ss-SSSS")}}), "15:06:40-2500"},
      {dict({{"format", str("h")}}), "3"},
      {dict({{"format", str("m")}}), "6"},
      {dict({{"format", str("s")}}), "40"},
      {dict({{"format", str("EEEE d MMMM y")}}), "Wednesday 4 September 2013"},
      {dict({{"format", str("yyyy-MM-dd'T'HH:mm")}}), "2013-09-04T15:06"},
      {dict({{"dateStyle", str("Long")}}), "September 4, 2013"},
      {dict({{"dateStyle", str("Short")}}), "9/4/13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new patch is built for each case because the format lives in the node's state, not in an
    // input.
    One p("QCDateFormatter", c.state, {"inputTime"}, {"outputString"});
    // The .25 s fraction shows up in SSSS as 2500. Without padding, h gives the 12-hour 3 and m
    // gives the bare 6.
    p.set("inputTime", num(400000000.25)).frame();
    EXPECT_EQ(p.s("outputString"), c.expected);
  }
}

TEST_F(Strings, NumberFormatterPatternsAndStyles) {
  struct Case {
    Obj state;
    double value;
    const char* expected;
  } cases[] = {
      {dict({{"format", str("#,##0.00")}}), 1234567.891, "1,234,567.89"},
      {dict({{"format", str("0.0%")}}), 0.256, "25.6%"},
      {dict({{"format", str("000")}}), 7, "007"},
      {dict({{"format", str("0.###E0")}}), 12340, "1.234E4"},
      {dict({{"style", str("Percent")}}), 0.5, "50%"},
      {dict({{"style", str("SpellOut")}}), 42, "forty-two"},
      {dict({{"style", str("Decimal")}}), -1234.5, "-1,234.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    One p("QCNumberFormatter", c.state, {"inputNumber"}, {"outputString"});
    p.set("inputNumber", num(c.value)).frame();
    EXPECT_EQ(p.s("outputString"), c.expected);
  }
}

TEST_F(Strings, TruncateCountsWhatAReaderSees) {
  struct Case {
    const char* text;
    int max, mode, direction;
    const char* expected;
  } cases[] = {
      {"Grüße aus Köln", 8, 0, 0, "Grüße a…"},
      {"Grüße aus Köln", 8, 0, 1, "…us Köln"},
      {"Grüße aus Köln", 8, 0, 2, "Grüß…öln"},
      {"Grüße aus Köln", 14, 0, 0, "Grüße aus Köln"},            // fits: unchanged, no token
      {"Cafe\xCC\x81 cre\xCC\x80me", 5, 0, 0, "Cafe\xCC\x81…"},  // a letter with its combining accent is one
      {"one two three four", 2, 1, 0, "one two…"},
      {"one two three four", 2, 1, 1, "…three four"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    One p("QCStringTruncate", nullptr, {"inputString", "inputMax", "inputMode", "inputDirection"},
          {"outputString"});
    p.set("inputString", str(c.text)).set("inputMax", integer(c.max)).set("inputMode", integer(c.mode));
    p.set("inputDirection", integer(c.direction)).frame();
    EXPECT_EQ(p.s("outputString"), c.expected);
  }
}

TEST_F(Strings, ReplaceComponentsCompareCaseAndMD5) {
  {
    // One patch serves every case, so all four inputs are set each time and no value leaks over
    // from the case before.
    One p("QCStringReplace", nullptr,
          {"inputSourceString", "inputSearchString", "inputReplaceString", "inputCaseSensitive"},
          {"outputString"});
    struct Case {
      const char *source, *search, *replacement;
      bool caseSensitive;
      const char* expected;
    } cases[] = {
        {"Hello\nWorld\n", "\n", " ", true, "Hello World "},
        {"ÉCOLE école Ecole", "école", "X", false, "X X Ecole"},
        {"ÉCOLE école", "école", "X", true, "ÉCOLE X"},
        {"a.b.c", ".", "$1\\", true, "a$1\\b$1\\c"},  // search and replacement are plain text
        {"unchanged", "", "X", true, "unchanged"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected);
      p.set("inputSourceString", str(c.source)).set("inputSearchString", str(c.search));
      p.set("inputReplaceString", str(c.replacement))
          .set("inputCaseSensitive", boolean(c.caseSensitive))
          .frame();
      EXPECT_EQ(p.s("outputString"), c.expected);
    }
  }
  {
    One p("QCStringComponents", nullptr, {"inputString", "inputSeparator"}, {"outputComponents"});
    auto parts = [&] {
      std::vector<std::string> v;
      if (auto* a = as<Array>(p.l.renderer->valueForOutputKey("outputComponents").get()))
        for (const auto& x : *a) v.push_back(stringValue(x.get()));
      return v;
    };
    // A separator keeps empty fields, so two adjacent commas give an empty string.
    p.set("inputString", str("a,b,,c")).set("inputSeparator", str(",")).frame();
    EXPECT_EQ(parts(), (std::vector<std::string>{"a", "b", "", "c"}));
    // An empty separator splits on runs of whitespace, including a tab and a no-break space. It
    // trims both ends and keeps a multibyte word whole.
    p.set("inputString", str("  tab\tand\xC2\xA0nbsp  \xE6\x97\xA5\xE6\x9C\xAC "))
        .set("inputSeparator", str(""))
        .frame();
    EXPECT_EQ(parts(), (std::vector<std::string>{"tab", "and", "nbsp", "日本"}));
  }
  {
    One p("QCStringCompare", nullptr,
          {"inputString1", "inputString2", "inputCaseInsensitive", "inputNumeric"},
          {"outputComparison", "outputEqual"});
    struct Case {
      const char *a, *b;
      bool caseInsensitive, numeric;
      double expected;
    } cases[] = {
        {"file 9", "file 10", false, true, -1}, {"file 9", "file 10", false, false, 1},
        {"abc", "ABC", true, false, 0},         {"abc", "ABC", false, false, -1},
        {"é", "f", false, false, -1},  // by language, not by code point
        {"same", "same", false, false, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.a) + " / " + c.b);
      p.set("inputString1", str(c.a))
          .set("inputString2", str(c.b))
          .set("inputCaseInsensitive", boolean(c.caseInsensitive));
      p.set("inputNumeric", boolean(c.numeric)).frame();
      EXPECT_EQ(p.n("outputComparison"), c.expected);
      EXPECT_EQ(p.n("outputEqual"), c.expected == 0 ? 1 : 0);
    }
  }
  {
    One p("QCStringCase", nullptr, {"inputString", "inputCase"}, {"outputString"});
    struct Case {
      const char* text;
      int mode;
      const char* expected;
    } cases[] = {{"straße", 1, "STRASSE"},
                 {"ΟΔΟΣ", 0, "οδος"},
                 {"hello wORLD", 2, "Hello World"},
                 {"ÇA VA", 0, "ça va"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected);
      p.set("inputString", str(c.text)).set("inputCase", integer(c.mode)).frame();
      EXPECT_EQ(p.s("outputString"), c.expected);
    }
  }
  {
    One p("QCStringMD5", nullptr, {"inputString"}, {"outputString"});
    struct Case {
      const char *text, *digest;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"Vesperplay", "c26d4172e815033e5e51e76e15f24d02"},
                 {"Grüße, 世界", "3f09d838cd485bfad6c29ac11286f1ac"}};
    for (const auto& c : cases) {
      p.set("inputString", str(c.text)).frame();
      EXPECT_EQ(p.s("outputString"), c.digest) << c.text;
    }
  }
}

TEST_F(Strings, GrepMatchesGroupsAndReplacesWithoutRunningAway) {
  One p("QCGrep", nullptr, {"inputString", "inputPattern", "inputReplacement", "inputCaseSensitive"},
        {"outputMatches", "outputGroups", "outputString"});
  auto groups = [&] {
    std::vector<std::string> v;
    if (auto* a = as<Array>(p.l.renderer->valueForOutputKey("outputGroups").get()))
      for (const auto& x : *a) v.push_back(stringValue(x.get()));
    return v;
  };
  // The groups are the whole match first, then each group in order. $2-$1 swaps the two numbers in
  // the output.
  p.set("inputString", str("call 555-1234 now")).set("inputPattern", str("(\\d+)-(\\d+)"));
  p.set("inputReplacement", str("$2-$1")).frame();
  EXPECT_EQ(p.n("outputMatches"), 1);
  EXPECT_EQ(groups(), (std::vector<std::string>{"555-1234", "555", "1234"}));
  EXPECT_EQ(p.s("outputString"), "call 1234-555 now");

  p.set("inputString", str("Ünïcödé ÜNÏCÖDÉ"))
      .set("inputPattern", str("ünïcödé"))
      .set("inputReplacement", str("x"));
  p.set("inputCaseSensitive", boolean(false)).frame();
  EXPECT_EQ(p.s("outputString"), "x x");

  // A pattern that does not compile: no match, the text passes through, the frame goes on.
  p.set("inputPattern", str("(unclosed")).frame();
  EXPECT_EQ(p.n("outputMatches"), 0);
  EXPECT_EQ(p.s("outputString"), "Ünïcödé ÜNÏCÖDÉ");

  // A million characters through a repeated group: matched on the heap, not the call stack.
  const std::string longText = std::string(1000000, 'a') + "b";
  p.set("inputString", str(longText))
      .set("inputPattern", str("a+(b)"))
      .set("inputReplacement", str("$1"))
      .frame();
  EXPECT_EQ(p.n("outputMatches"), 1);
  ASSERT_EQ(groups().size(), 2u);
  EXPECT_EQ(groups()[0].size(), longText.size());
  EXPECT_EQ(p.s("outputString"), "b");

  // Catastrophic backtracking is stopped by the time limit: no match, the text unchanged.
  const std::string trap = std::string(40, 'a') + "!";
  p.set("inputString", str(trap)).set("inputPattern", str("(a+)+b")).frame();
  EXPECT_EQ(p.n("outputMatches"), 0);
  EXPECT_EQ(p.s("outputString"), trap);
}

}  // namespace
}  // namespace vp::engine
