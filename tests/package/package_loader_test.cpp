// Loading a package file: read, descramble, parse the root dictionary from the same bytes.
#include "runner/package/package_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/plist.h"
#include "runner/package/descrambler.h"
#include "test_paths.h"

namespace vp::runner {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class PackageLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vp-package-loader-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
  static Bytes scrambled(Bytes b) {
    scramble(b);
    return b;
  }
  fs::path dir_;
};

TEST_F(PackageLoader, CompositionsLoadToTheirBytesAndRootDictionary) {
  std::vector<std::string> paths{examplePath("demo.qtz")};  // XML
  if (fs::is_directory(VP_CORPUS_DIR)) {
    for (const char* rel :
         {"zliw__qtz-collection/swirl.qtz", "HelmutJ__CocoaSampleCode/FastImage/Composition.qtz",
          "mzch__etokicho-effects/Library/Compositions/Fade.qtz"})
      paths.push_back(corpusPath(rel));
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Bytes plain = readFile(path);
    ASSERT_FALSE(plain.empty()) << "missing composition";
    const LoadedPackage p = loadPackage(write(".stub.qtz", scrambled(plain)));
    ASSERT_TRUE(p.composition);
    EXPECT_EQ(p.composition->vec(), plain);
    ASSERT_TRUE(p.rootDictionary);
    EXPECT_FALSE(foundation::as<foundation::MutableDictionary>(p.rootDictionary.get())) << "kept immutable";
    auto direct = foundation::propertyListFromData(plain);
    EXPECT_TRUE(foundation::isEqual(p.rootDictionary.get(), direct.get()));
  }
}

TEST_F(PackageLoader, UnreadableOrUnparsablePackages) {
  struct Case {
    const char* what;
    std::string path;
    size_t length;
  } cases[] = {
      {"missing", (dir_ / "absent.qtz").string(), 0},
      {"a folder", dir_.string(), 0},
      {"empty", write("empty.qtz", {}), 0},
      {"not a property list", write("junk.qtz", scrambled(Bytes(300, 'j'))), 300},
      {"an array at the root",
       write("array.qtz", scrambled(foundation::xmlData(*foundation::make<foundation::MutableArray>()))), 0},
  };
  for (const Case& c : cases) {
    const LoadedPackage p = loadPackage(c.path);
    ASSERT_TRUE(p.composition) << c.what;
    if (c.length) {
      EXPECT_EQ(p.composition->length(), c.length) << c.what;
    }
    EXPECT_FALSE(p.rootDictionary) << c.what;
  }
}

TEST(PackagePath, ResourceWithTheLeadingDot) {
  EXPECT_EQ(packagePathInBundle("/opt/Demo.app"), "/opt/Demo.app/Contents/Resources/.stub.qtz");
  EXPECT_EQ(packagePathInBundle("/opt/Demo.app/"), "/opt/Demo.app/Contents/Resources/.stub.qtz");
}

}  // namespace
}  // namespace vp::runner
