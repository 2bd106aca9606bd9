// Every corpus composition loads and renders without GL; damaged copies load or are refused, never
// crash or hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/engine.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;

// The development corpus lives outside the repository; VP_CORPUS_DIR in the environment overrides
// the built-in location.
std::string corpusDir() {
  // An unset variable gives null and an empty one gives an empty string; both fall back to the
  // location compiled in as VP_CORPUS_DIR.
  const char* env = std::getenv("VP_CORPUS_DIR");
  return env && *env ? env : VP_CORPUS_DIR;
}

// Uses the error_code overloads, so a missing or unreadable directory ends the walk with whatever
// was found, possibly nothing, instead of throwing.
std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(corpusDir(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".qtz") files.push_back(it->path().string());
  // Sorting fixes the file order, which the seeded mutation test relies on: rng() %
  // originals.size() picks by position, so the same seed replays the same picks only if the list
  // is in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from parsing as a function
  // declaration; a file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void renderFrames(QCRenderer* r, int frames) {
  auto args = make<MutableDictionary>();
  // The mouse sits at the window's centre in every frame, so patches that read the pointer always
  // get a location.
  args->setObject(Value::withPoint({0.5f, 0.5f}), QCRuntimeMouseLocationKey);
  for (int i = 0; i < frames; ++i) r->renderAtTime(i / 60.0, args.get());
}

TEST(Corpus, EveryFileLoadsAndRenders) {
  auto files = corpusFiles();
  // Without a corpus the test is skipped rather than passing vacuously on zero files.
  if (files.empty()) GTEST_SKIP() << "no compositions under " << corpusDir();
  size_t loaded = 0, fullyKnown = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto bytes = readFile(path);
    auto data = make<Data>(std::move(bytes));
    auto c = QCComposition::compositionWithData(data.get());
    EXPECT_TRUE(c) << "a corpus file was refused";
    if (!c) continue;
    ++loaded;
    // Counts compositions with no unknown class; the number is only printed, never asserted.
    if (c->unknownClassNames()->count() == 0) ++fullyKnown;
    // All contexts are null, so every frame is rendered without GL.
    auto r = QCRenderer::rendererWithContext(nullptr, nullptr, nullptr, c.get());
    ASSERT_TRUE(r);
    r->setViewportSize(640, 480);
    renderFrames(r.get(), 3);
    // Published inputs and outputs have attributes with a type and a name.
    auto attrs = r->attributes();
    auto keys = r->inputKeys();
    for (const auto& k : *keys) {
      auto* a = as<Dictionary>(attrs->objectForKey(*as<String>(k.get())));
      ASSERT_TRUE(a);
      EXPECT_TRUE(as<String>(a->objectForKey(QCPortAttributeTypeKey)));
      EXPECT_TRUE(as<String>(a->objectForKey(QCPortAttributeNameKey)));
    }
  }
  // Refused files were already reported above; this confirms that every listed file loaded.
  EXPECT_EQ(loaded, files.size());
  std::printf("corpus: %zu files, %zu with every class known\n", files.size(), fullyKnown);
}

// Flipped bytes and truncations of real files, with a fixed seed so a failure can be replayed.
TEST(Corpus, MutatedCopiesLoadOrAreRefused) {
  auto files = corpusFiles();
  for (const char* example : {"demo.qtz", "protocol.qtz", "overlay.qtz"})
    files.push_back(std::string(VP_EXAMPLES_DIR) + "/" +
                    example);  // XML files, and present without the corpus
  // originals must end up non-empty, and every entry must hold at least one byte, because the
  // picks and offsets below take rng() modulo those sizes.
  std::vector<std::vector<uint8_t>> originals;
  for (const auto& f : files) {
    auto b = readFile(f);
    if (b.size() < 300000) originals.push_back(std::move(b));  // small files keep the run short
  }
  std::mt19937 rng(12345);
  size_t refused = 0, accepted = 0;
  // Each iteration copies one original and damages it in one of three ways: bit flips, truncation,
  // or a 16-byte overwrite.
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> b = originals[rng() % originals.size()];
    switch (rng() % 3) {
      case 0: {
        int flips = 1 + int(rng() % 8);
        // Flips one to eight random bits. The same bit can be hit twice, which undoes the change,
        // so a copy can come out unchanged.
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      }
      case 1:
        // Truncates to a length between 0 and size − 1, so at least one byte is always lost and
        // the copy can become empty.
        b.resize(rng() % b.size());
        break;
      default: {
        size_t at = rng() % b.size();
        // Overwrites up to 16 bytes from a random offset with random values, stopping early at the
        // end of the buffer.
        for (size_t k = at; k < std::min(b.size(), at + 16); ++k) b[k] = uint8_t(rng());
        break;
      }
    }
    auto data = make<Data>(std::move(b));
    auto c = QCComposition::compositionWithData(data.get());
    if (!c) {
      ++refused;
      continue;
    }
    ++accepted;
    // Picks by iteration index, not by the accepted count: only accepted copies whose i is a
    // multiple of 10 are rendered, and only for one frame, which keeps the run short.
    if (i % 10 == 0) {
      auto r = QCRenderer::rendererWithContext(nullptr, nullptr, nullptr, c.get());
      ASSERT_TRUE(r);
      renderFrames(r.get(), 1);
    }
  }
  EXPECT_EQ(refused + accepted, 10000u);
  // At least one damaged copy must still load, so this test also checks that acceptance happens,
  // not only refusal.
  EXPECT_GT(accepted, 0u);
}

TEST(Corpus, NotACompositionIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello, world"},
      {"array plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"no rootPatch",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>"},
      {"rootPatch not a dict",
       "<?xml version=\"1.0\"?><plist "
       "version=\"1.0\"><dict><key>rootPatch</key><string>x</string></dict></plist>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Data::with(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(QCComposition::compositionWithData(d.get()));
  }
  // A null data pointer is refused the same way as bad bytes.
  EXPECT_FALSE(QCComposition::compositionWithData(nullptr));
}

}  // namespace
}  // namespace vp::engine
