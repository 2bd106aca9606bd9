#include "foundation/plist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace vp::foundation {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Ref<Object> parse(std::string_view text) { return propertyListFromData(text.data(), text.size()); }
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A document with every property-list type, keys deliberately out of alphabetical order.
Ref<MutableDictionary> sampleDocument() {
  auto d = make<MutableDictionary>();
  d->setObject(String::with("z first"), "zeta");
  d->setObject(Number::withInteger(-5), "negative");
  d->setObject(Number::withInteger(std::numeric_limits<int64_t>::min()), "min");
  d->setObject(Number::withInteger(std::numeric_limits<int64_t>::max()), "max");
  d->setObject(Number::withInteger(70000), "medium");
  d->setObject(Number::withDouble(3.7), "real");
  d->setObject(Number::withDouble(2.0), "integral real");
  d->setObject(Number::withDouble(-1e-300), "tiny");
  d->setObject(Number::withBool(true), "yes");
  d->setObject(Number::withBool(false), "no");
  const uint8_t bytes[] = {0, 1, 2, 0xff, 0};
  d->setObject(Data::with(bytes, sizeof bytes), "data");
  d->setObject(make<Date>(-86400.0), "date");  // XML keeps whole seconds only
  d->setObject(Number::withDouble(std::numeric_limits<double>::quiet_NaN()), "nan");
  d->setObject(String::with("caf\xC3\xA9 \xF0\x9F\x98\x80 <&>"), "unicode \xE2\x82\xAC");
  d->setObject(String::with(""), "");
  auto inner = make<MutableArray>();
  inner->addObject(make<MutableDictionary>());
  inner->addObject(make<MutableArray>());
  inner->addObject(Number::withInteger(0));
  d->setObject(inner, "array");
  return d;
}

void expectSameTypes(const Object* a, const Object* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->kind(), b->kind());
  if (auto* n = as<Number>(a)) {
    EXPECT_EQ(n->type(), as<Number>(b)->type()) << n->description();
  }
  if (auto* arr = as<Array>(a)) {
    for (size_t i = 0; i < arr->count(); ++i)
      expectSameTypes(arr->objectAtIndex(i), as<Array>(b)->objectAtIndex(i));
  }
  if (auto* d = as<Dictionary>(a)) {
    ASSERT_EQ(d->count(), as<Dictionary>(b)->count());
    for (size_t i = 0; i < d->count(); ++i) {
      EXPECT_EQ(d->entries()[i].key->str(), as<Dictionary>(b)->entries()[i].key->str());  // same order
      expectSameTypes(d->entries()[i].value.get(), as<Dictionary>(b)->entries()[i].value.get());
    }
  }
}

TEST(PropertyList, RoundTripsEveryTypeThroughXmlAndBinary) {
  auto doc = sampleDocument();
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    auto bytes = binary ? binaryData(*doc) : xmlData(*doc);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], binary ? 'b' : '<');
    auto back = propertyListFromData(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(isEqual(back.get(), doc.get())) << back->description();
    expectSameTypes(doc.get(), back.get());
    EXPECT_EQ(as<Date>(as<Dictionary>(back)->objectForKey("date"))->timeIntervalSinceReferenceDate(),
              -86400.0);
    EXPECT_NE(as<MutableDictionary>(back), nullptr);  // parsed containers can be edited
  }
}

TEST(PropertyList, BinaryDatesKeepFractions) {
  // libplist 2.2's reader drops the sign of the fraction of a date before 2001; the reader puts it
  // back, so such dates no longer creep by a second on every round trip.
  for (double t : {-86400.0, -2341912.5, -10.25, 0.0, 0.75, 789'000'000.125}) {
    auto back = propertyListFromData(binaryData(Date(t)));
    ASSERT_NE(as<Date>(back), nullptr);
    EXPECT_EQ(as<Date>(back)->timeIntervalSinceReferenceDate(), t);
  }
}

TEST(PropertyList, ReadsHandWrittenXml) {
  auto o = parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>b</key><integer>-42</integer>
  <key>a</key><real>0.5</real>
  <key>t</key><true/>
  <key>d</key><data>AAEC</data>
  <key>s</key><string>x &amp; y</string>
</dict></plist>)");
  auto* d = as<Dictionary>(o);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->count(), 5u);
  EXPECT_EQ(d->entries()[0].key->str(), "b");
  EXPECT_EQ(as<Number>(d->objectForKey("b"))->integerValue(), -42);
  EXPECT_TRUE(as<Number>(d->objectForKey("b"))->isInteger());
  EXPECT_TRUE(as<Number>(d->objectForKey("a"))->isReal());
  EXPECT_TRUE(as<Number>(d->objectForKey("t"))->isBoolean());
  EXPECT_EQ(as<Data>(d->objectForKey("d"))->vec(), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(stringValue(d->objectForKey("s")), "x & y");
}

TEST(PropertyList, MalformedInputGivesNull) {
  const std::string cases[] = {
      "",
      "hello",
      "bplist00",
      std::string("bplist00\xd1\x01\x02", 11),
      "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
      "<plist><dict><key>a</key><integer>1</integer>",
      "<plist><array><string>unterminated</array></plist>",
      std::string(64, '\0'),
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.substr(0, 20));
    EXPECT_EQ(parse(c), nullptr);
  }
  EXPECT_EQ(propertyListFromData(nullptr, 10), nullptr);

  // Every truncation of a real binary document fails cleanly (or parses, never crashes).
  auto bytes = binaryData(*sampleDocument());
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto o = propertyListFromData(bytes.data(), n);
    if (o) {
      EXPECT_FALSE(isEqual(o.get(), sampleDocument().get()));
    }
  }
}

TEST(PropertyList, DeepNestingIsRefusedNotOverflowed) {
  std::string deep = "<plist>";
  for (int i = 0; i < 5000; ++i) deep += "<array>";
  for (int i = 0; i < 5000; ++i) deep += "</array>";
  deep += "</plist>";
  EXPECT_EQ(parse(deep), nullptr);

  // A container that holds itself cannot be written.
  auto loop = make<MutableArray>();
  loop->addObject(loop);
  EXPECT_TRUE(xmlData(*loop).empty());
  loop->removeAllObjects();  // break the cycle so the array is freed
}

// A binary property list of `levels` arrays inside each other (the innermost empty); with `loop`,
// the innermost holds the outermost instead.
std::vector<uint8_t> nestedBinary(uint32_t levels, bool loop = false) {
  std::vector<uint8_t> b{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint32_t> offsets;
  auto be = [&](uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
  };
  for (uint32_t i = 0; i < levels; ++i) {
    offsets.push_back(uint32_t(b.size()));
    const bool last = i + 1 == levels;
    if (last && !loop) {
      b.push_back(0xA0);
    } else {
      b.push_back(0xA1);
      be(last ? 0 : i + 1, 4);
    }
  }
  const uint64_t table = b.size();
  for (uint32_t o : offsets) be(o, 4);
  for (int k = 0; k < 6; ++k) b.push_back(0);
  b.push_back(4);  // offset size
  b.push_back(4);  // reference size
  be(levels, 8);
  be(0, 8);  // top object
  be(table, 8);
  return b;
}

std::string nestedXml(int levels, const char* open = "<array>", const char* close = "</array>") {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) s += open;
  for (int i = 0; i < levels; ++i) s += close;
  return s + "</plist>";
}

// One nesting limit for every reader, checked on the bytes before the parser recurses: at the limit
// a document reads, one level past it is refused with the reason, however deep it goes.
TEST(PropertyList, NestingLimitIsCheckedBeforeParsing) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    bool reads;
    const char* reason;
  } cases[] = {
      {"XML at the limit", bytesOf(nestedXml(512)), true, ""},
      {"XML one past", bytesOf(nestedXml(513)), false, "nests deeper than 512 levels"},
      {"XML 200,000 deep", bytesOf(nestedXml(200000)), false, "nests deeper than 512 levels"},
      {"XML dictionaries", bytesOf(nestedXml(1000, "<dict><key>k</key>", "</dict>")), false,
       "nests deeper than 512 levels"},
      {"XML empty forms and comments do not count",
       bytesOf("<plist><array><!-- " + nestedXml(600) + " --><array/><dict/><string>&lt;array&gt;</string>" +
               "</array></plist>"),
       true, ""},
      {"binary at the limit", nestedBinary(512), true, ""},
      {"binary one past", nestedBinary(513), false, "nests deeper than 512 levels"},
      {"binary 200,000 deep", nestedBinary(200000), false, "nests deeper than 512 levels"},
      {"binary that contains itself", nestedBinary(3, true), false, "is not a property list"},
      {"not a property list", bytesOf("hello"), false, "is not a property list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    Ref<Object> o = propertyListFromData(c.bytes.data(), c.bytes.size(), &error);
    EXPECT_EQ(o != nullptr, c.reads) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(propertyListFromData(c.bytes) != nullptr, c.reads);
    std::string log = ::testing::internal::GetCapturedStderr();
    if (!c.reads && std::string(c.reason).find("not a property list") == std::string::npos) {
      EXPECT_NE(log.find("a property list was refused"), std::string::npos) << log;
    }
  }
}

TEST(PropertyList, KeyWithNulByteParsesWithoutAborting) {
  // libplist 2.2 aborts when such a key is read the ordinary way.
  auto utf16 = propertyListFromData(readAll(fs::path(VP_TEST_DATA_DIR) / "nul-key-utf16.bplist"));
  ASSERT_NE(utf16, nullptr);
  auto* d = as<Dictionary>(utf16);
  ASSERT_EQ(d->count(), 1u);
  EXPECT_EQ(d->entries()[0].key->str(), std::string("a\0b", 3));  // kept whole
  EXPECT_EQ(intValue(d->objectForKey(std::string_view("a\0b", 3))), 5);
  // Written back, libplist would cut the key at the NUL: refuse rather than change it.
  EXPECT_TRUE(xmlData(*utf16).empty());
  EXPECT_TRUE(binaryData(*utf16).empty());

  // An 8-bit key with a NUL is cut there by libplist's reader itself.
  auto ascii = propertyListFromData(readAll(fs::path(VP_TEST_DATA_DIR) / "nul-key-ascii.bplist"));
  ASSERT_NE(ascii, nullptr);
  EXPECT_EQ(intValue(as<Dictionary>(ascii)->objectForKey("a")), 5);
}

TEST(PropertyList, EightBitTextIsReadAsLatin1AndWritesBackWhole) {
  // A binary 8-bit string "T\xE9st" (libplist would cut it at the stray byte when writing).
  const uint8_t bin[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x54, 'T', 0xE9, 's', 't', 8, 0, 0,
                         0,   0,   0,   0,   1,   1,   0,   0,   0,    0,   0,    0,   0,   1, 0, 0,
                         0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,    0,   0,   13};
  auto s = propertyListFromData(bin, sizeof bin);
  ASSERT_NE(as<String>(s), nullptr);
  EXPECT_EQ(as<String>(s)->str(), "T\xC3\xA9st");
  auto back = propertyListFromData(xmlData(*s));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(isEqual(back.get(), s.get()));
  // Text made in the program with a stray byte is written the same way, not truncated.
  auto written = propertyListFromData(binaryData(*String::with("caf\xE9!")));
  EXPECT_EQ(stringValue(written.get()), "caf\xC3\xA9!");
}

TEST(PropertyList, EntriesWithNonStringKeysAreLeftOut) {
  // {"good": 1, <the dictionary itself>: 2}: libplist refuses the whole document; the platform
  // loads it without the odd entry.
  const uint8_t bin[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD2, 1, 0, 2, 3,  // object 0: dictionary,
                                                                                    // keys 1 and 0 (itself)
                         0x54, 'g', 'o', 'o', 'd',                                  // object 1
                         0x10, 1, 0x10, 2,                                          // objects 2 and 3
                         8, 13, 18, 20,                                             // offsets
                         0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 22};
  auto parsed = propertyListFromData(bin, sizeof bin);
  auto* d = as<Dictionary>(parsed);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->count(), 1u);
  EXPECT_EQ(intValue(d->objectForKey("good")), 1);

  fs::path isight = fs::path(VP_CORPUS_DIR) / "HelmutJ__CocoaSampleCode/ViewController/iSight.qtz";
  if (fs::exists(isight)) {
    auto parsedFile = propertyListFromFile(isight.string());
    auto* root = as<Dictionary>(parsedFile);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(as<Dictionary>(root->objectForKey("rootPatch")), nullptr);
  }
  EXPECT_EQ(propertyListFromFile("/nonexistent/file.plist"), nullptr);
}

TEST(PropertyList, RefusesGraphsThatAreNotPropertyLists) {
  auto d = make<MutableDictionary>();
  d->setObject(Value::withRect({{1, 2}, {3, 4}}), "rect");
  EXPECT_TRUE(xmlData(*d).empty());
  EXPECT_TRUE(binaryData(*Color::withRGBA(1, 0, 0, 1)).empty());
  EXPECT_TRUE(xmlData(*String::with(std::string("a\0b", 3))).empty());
  EXPECT_TRUE(xmlData(Date(1e12)).empty());  // beyond what libplist's 32-bit seconds hold
  EXPECT_FALSE(xmlData(*String::with("plain")).empty());
}

TEST(PropertyList, CorpusCompositionsRoundTrip) {
  fs::path corpus = VP_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int files = 0, parsed = 0;
  for (auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".qtz") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    auto bytes = readAll(entry.path());
    auto root = propertyListFromData(bytes);
    if (!root) continue;  // a composition libplist itself cannot read
    ++parsed;
    ASSERT_NE(as<Dictionary>(root), nullptr);
    for (bool binary : {false, true}) {
      auto out = binary ? binaryData(*root) : xmlData(*root);
      ASSERT_FALSE(out.empty());
      auto back = propertyListFromData(out);
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(isEqual(back.get(), root.get()));
      expectSameTypes(root.get(), back.get());
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_EQ(parsed, files);
}

}  // namespace
}  // namespace vp::foundation
