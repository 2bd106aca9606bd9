// Saved parameter defaults: beside the preferences, replaced whole on save, and a damaged file set
// aside without stopping anything.
#include "runner/parameters/parameter_defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "foundation/plist.h"

namespace vp::runner {
namespace {

using foundation::make;
using foundation::MutableDictionary;
using foundation::Number;
using foundation::String;

class ParameterDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-parameter-defaults-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ParameterDefaultsTest, LiveBesideThePreferencesAndAreReplacedWholeOnSave) {
  auto store = ParameterDefaults::besidePreferences(dir_ + "/net.example.demo.plist");
  EXPECT_EQ(store->filePath(), dir_ + "/net.example.demo.parameters.plist");
  EXPECT_EQ(store->values()->count(), 0u);

  auto first = make<MutableDictionary>();
  first->setObject(Number::withDouble(1.5), "inputSpeed");
  first->setObject(String::with("hello"), "inputCaption");
  ASSERT_TRUE(store->save(*first));
  auto second = make<MutableDictionary>();
  second->setObject(Number::withDouble(2.5), "inputSpeed");
  ASSERT_TRUE(store->save(*second));

  // What a new start reads: the last save only.
  auto again = ParameterDefaults::besidePreferences(dir_ + "/net.example.demo.plist");
  EXPECT_DOUBLE_EQ(foundation::doubleValue(again->values()->objectForKey("inputSpeed")), 2.5);
  EXPECT_EQ(again->values()->objectForKey("inputCaption"), nullptr);
}

TEST_F(ParameterDefaultsTest, ADamagedFileIsSetAsideAndTheNextSaveWorks) {
  const std::string path = dir_ + "/demo.parameters.plist";
  std::ofstream(path) << "<plist><dict><key>inputSpeed</key>";  // cut off
  auto store = ParameterDefaults::besidePreferences(dir_ + "/demo.plist");
  EXPECT_EQ(store->values()->count(), 0u);
  bool setAside = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    setAside |= e.path().filename().string().rfind("demo.parameters.plist.damaged-", 0) == 0;
  EXPECT_TRUE(setAside);
  auto values = make<MutableDictionary>();
  values->setObject(Number::withBool(true), "inputFlag");
  EXPECT_TRUE(store->save(*values));
  EXPECT_TRUE(foundation::boolValue(
      ParameterDefaults(std::string("demo.parameters"), dir_).values()->objectForKey("inputFlag")));
}

TEST_F(ParameterDefaultsTest, ASaveThatCannotBeWrittenSaysSo) {
  // A folder where the file should be: nothing can be written over it (root included).
  std::filesystem::create_directories(dir_ + "/demo.parameters.plist");
  auto store = ParameterDefaults::besidePreferences(dir_ + "/demo.plist");
  auto values = make<MutableDictionary>();
  values->setObject(Number::withDouble(1), "k");
  EXPECT_FALSE(store->save(*values));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/demo.parameters.plist"));
}

}  // namespace
}  // namespace vp::runner
