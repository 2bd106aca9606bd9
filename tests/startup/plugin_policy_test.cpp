// The plug-in loading policy: the node manager's admission filter and the built-in folder scan, on
// the stand-in framework, with bundles made on disk.
#include "runner/startup/plugin_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fake_framework.h"
#include "foundation/bundle.h"
#include "foundation/plist.h"
#include "runner/startup/framework_adaptations.h"

namespace vp::runner {
namespace {

namespace fs = std::filesystem;
using foundation::make;
using foundation::MutableDictionary;
using foundation::Number;
using foundation::Ref;
using foundation::String;

enum class Kind { Absent, False, True, NoInfo };

// A temporary application layout: <root>/Test.app/Contents/PlugIns is the built-in folder.
class PlugInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vp-startup-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folder_ = root_ / "Test.app" / "Contents" / "PlugIns";
    fs::create_directories(folder_);
    foundation::Bundle::setMainBundlePath((root_ / "Test.app").string());
    testing::fakeCalls() = testing::FakeFrameworkCalls{};
  }
  void TearDown() override {
    foundation::Bundle::setMainBundlePath({});
    fs::remove_all(root_);
  }

  // Makes a bundle; with a library it gets a copy of the trace plug-in as its executable.
  std::string makeBundle(const fs::path& path, Kind kind, bool withLibrary = false) {
    fs::create_directories(path / "Contents" / "MacOS");
    if (kind != Kind::NoInfo) {
      auto info = make<MutableDictionary>();
      info->setObject(String::with(path.stem().string()), "CFBundleExecutable");
      if (kind != Kind::Absent) info->setObject(Number::withBool(kind == Kind::True), "GFPlugIn");
      std::vector<uint8_t> xml = foundation::xmlData(*info);
      std::ofstream(path / "Contents" / "Info.plist", std::ios::binary)
          .write(reinterpret_cast<const char*>(xml.data()), std::streamsize(xml.size()));
    }
    if (withLibrary) fs::copy_file(TRACE_PLUGIN_PATH, libraryOf(path));
    return path.string();
  }
  static fs::path libraryOf(const fs::path& bundle) { return bundle / "Contents" / "MacOS" / bundle.stem(); }
  static bool wasLoaded(const fs::path& bundle) { return fs::exists(libraryOf(bundle).string() + ".loaded"); }

  // Sends -loadPlugInAtPath: to the node manager the way the framework does: through its method table.
  bool nodeManagerLoad(const std::string& path) {
    auto load = reinterpret_cast<PlugInPathLoaderFn>(rt::class_getMethodImplementation(
        rt::objc_getClass("GFNodeManager"), rt::sel_registerName("loadPlugInAtPath:")));
    Ref<String> p = String::with(path);
    return load(&manager_, rt::sel_registerName("loadPlugInAtPath:"), p.get());
  }
  void scanAllPlugIns() {
    rt::Class cls = rt::objc_getClass("QCPlugIn");
    auto scan = reinterpret_cast<PlugInScanFn>(rt::method_getImplementation(
        rt::class_getClassMethod(cls, rt::sel_registerName("loadAndRegisterAllPlugIns"))));
    scan(cls, rt::sel_registerName("loadAndRegisterAllPlugIns"));
  }

  fs::path root_, folder_;
  int manager_ = 0;
};

// The stand-in framework is registered and adapted once per process, by the process entry's test.

struct AdmissionCase {
  const char* path;
  bool admitted;
};

TEST(PlugInAdmission, OnlyNamedSystemPlugInsAndTheBuiltInFolder) {
  const std::string folder = "/opt/Demo.app/Contents/PlugIns";
  const AdmissionCase cases[] = {
      {"/System/Library/Frameworks/QuartzComposer.framework/Resources/ExtraPatches.plugin", true},
      {"/System/Library/Graphics/Quartz Composer Patches/Backdrops.plugin", true},
      {"/System/Library/Graphics/Quartz Composer Patches/Other.plugin", false},
      {"/System/Library/Frameworks/QuartzComposer.framework/Resources/ExtraPatches.plugin/", false},
      {"/Library/Graphics/Quartz Composer Patches/Backdrops.plugin", false},
      {"/home/u/System/Library/Graphics/Quartz Composer Patches/Backdrops.plugin", false},
      {"/usr/lib/QuartzComposer.framework/Resources/ExtraPatches.plugin", false},
      {"/opt/Demo.app/Contents/PlugIns", true},
      {"/opt/Demo.app/Contents/PlugIns/A.plugin", true},
      {"/opt/Demo.app/Contents/PlugIns/Sub/C.plugin", true},
      {"/opt/Demo.app/Contents/PlugIns2/x.plugin", false},
      {"/opt/Demo.app/Contents/PlugInsEvil.plugin", false},
      {"/opt/Demo.app/Contents/PlugIn", false},
      {"/opt/Demo.app/Contents/Resources/A.plugin", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAdmittedPlugInPath(c.path, folder), c.admitted) << c.path;
    // A folder written with a trailing slash means the same folder.
    EXPECT_EQ(isAdmittedPlugInPath(c.path, folder + "/"), c.admitted) << c.path << " (folder with /)";
  }
  // Without a bundle there is no built-in folder, and an empty prefix admits nothing.
  EXPECT_FALSE(isAdmittedPlugInPath("/opt/A.plugin", ""));
  EXPECT_TRUE(isAdmittedPlugInPath("/System/Library/Graphics/Quartz Composer Patches/Backdrops.plugin", ""));
}

TEST_F(PlugInFolder, FilterLoadsOnlyAdmittedNodeManagerPlugIns) {
  struct Case {
    fs::path bundle;
    Kind kind;
    bool reachesFramework;
  };
  const Case cases[] = {
      {folder_ / "True.plugin", Kind::True, true},
      {folder_ / "Sub" / "Deep.plugin", Kind::True, true},
      {folder_ / "False.plugin", Kind::False, false},
      {folder_ / "Absent.plugin", Kind::Absent, false},
      {folder_ / "NoInfo.plugin", Kind::NoInfo, false},
      {folder_.parent_path() / "PlugIns2" / "x.plugin", Kind::True, false},
      {folder_.parent_path() / "PlugInsEvil.plugin", Kind::True, false},
      {root_ / "Elsewhere.plugin", Kind::True, false},
  };
  for (bool frameworkResult : {true, false}) {
    testing::fakeCalls().nodeManagerResult = frameworkResult;
    for (const auto& c : cases) {
      if (!fs::exists(c.bundle)) makeBundle(c.bundle, c.kind);
      testing::fakeCalls().nodeManagerLoads.clear();
      bool result = nodeManagerLoad(c.bundle.string());
      EXPECT_EQ(result, c.reachesFramework && frameworkResult) << c.bundle;
      std::vector<std::string> expected;
      if (c.reachesFramework) expected.push_back(c.bundle.string());
      EXPECT_EQ(testing::fakeCalls().nodeManagerLoads, expected) << c.bundle;
    }
  }
  EXPECT_FALSE(nodeManagerLoad((folder_ / "Missing.plugin").string()));
}

TEST_F(PlugInFolder, ScanHandsTopLevelNonNodeManagerEntriesToQCPlugIn) {
  makeBundle(folder_ / "A.plugin", Kind::Absent);
  makeBundle(folder_ / "B.plugin", Kind::True);
  makeBundle(folder_ / "Sub" / "C.plugin", Kind::Absent);
  makeBundle(folder_ / "D.bundle", Kind::Absent);
  makeBundle(folder_ / "Eplugin", Kind::Absent);
  // Entries inside the bundles are deeper than one level and never chosen.
  makeBundle(folder_ / "A.plugin" / "Contents" / "Inner.plugin", Kind::Absent);

  scanAllPlugIns();

  const std::vector<std::string> expected = {(folder_ / "A.plugin").string(), (folder_ / "Eplugin").string()};
  EXPECT_EQ(testing::fakeCalls().plugInLoads, expected);
  EXPECT_EQ(testing::fakeCalls().frameworkScans, 0);
  EXPECT_TRUE(testing::fakeCalls().nodeManagerLoads.empty());
}

TEST_F(PlugInFolder, ScanOfAMissingFolderLoadsNothing) {
  fs::remove_all(folder_);
  scanAllPlugIns();
  EXPECT_TRUE(testing::fakeCalls().plugInLoads.empty());
  EXPECT_EQ(testing::fakeCalls().frameworkScans, 0);
}

// Real libraries: each leaves a trace file when loaded into the process.
TEST_F(PlugInFolder, RealPlugInsLoadWhenAdmittedAndNeverOtherwise) {
  testing::fakeCalls().loadLibraries = true;
  const fs::path inside = folder_ / "Inside.plugin";
  const fs::path insideNotNodeManager = folder_ / "Scanned.plugin";
  const fs::path sharedPrefix = folder_.parent_path() / "PlugInsEvil.plugin";
  const fs::path sharedPrefixFolder = folder_.parent_path() / "PlugIns2" / "Evil.plugin";
  const fs::path elsewhere = root_ / "Elsewhere.plugin";
  makeBundle(inside, Kind::True, true);
  makeBundle(insideNotNodeManager, Kind::False, true);
  makeBundle(sharedPrefix, Kind::True, true);
  makeBundle(sharedPrefixFolder, Kind::True, true);
  makeBundle(elsewhere, Kind::True, true);

  EXPECT_TRUE(nodeManagerLoad(inside.string()));
  EXPECT_FALSE(nodeManagerLoad(insideNotNodeManager.string()));
  EXPECT_FALSE(nodeManagerLoad(sharedPrefix.string()));
  EXPECT_FALSE(nodeManagerLoad(sharedPrefixFolder.string()));
  EXPECT_FALSE(nodeManagerLoad(elsewhere.string()));
  EXPECT_TRUE(wasLoaded(inside));
  EXPECT_FALSE(wasLoaded(insideNotNodeManager));
  EXPECT_FALSE(wasLoaded(sharedPrefix));
  EXPECT_FALSE(wasLoaded(sharedPrefixFolder));
  EXPECT_FALSE(wasLoaded(elsewhere));

  // The scan loads the bundle the node manager refused, and nothing outside the folder.
  scanAllPlugIns();
  EXPECT_TRUE(wasLoaded(insideNotNodeManager));
  EXPECT_FALSE(wasLoaded(sharedPrefix));
  EXPECT_FALSE(wasLoaded(elsewhere));
}

}  // namespace
}  // namespace vp::runner

namespace vp::runner {
namespace {

// Symlinks that lead a plug-in out of the place that admitted it: each is refused and logged, for
// both loaders; a symlink that stays inside still loads. (A library symlinked out of its bundle is
// the engine's loader's to refuse.)
TEST_F(PlugInFolder, SymlinksLeadingOutsideAreRefusedAndLogged) {
  testing::fakeCalls().loadLibraries = true;
  const fs::path outside = root_ / "Outside";
  struct Case {
    const char* label;
    std::function<fs::path()> make;  // returns the plug-in path the loaders are given
    bool loads;
    const char* message;
  } cases[] = {
      {"a .plugin that is a symlink to a bundle elsewhere",
       [&] {
         makeBundle(outside / "Far.plugin", Kind::True, true);
         fs::create_directory_symlink(outside / "Far.plugin", folder_ / "Far.plugin");
         return folder_ / "Far.plugin";
       },
       false, "leads outside the plug-ins folder"},
      {"a plug-ins folder that is a symlink",
       [&] {
         fs::remove_all(folder_);
         makeBundle(outside / "PlugIns" / "Via.plugin", Kind::True, true);
         fs::create_directory_symlink(outside / "PlugIns", folder_);
         return folder_ / "Via.plugin";
       },
       false, "the plug-ins folder leads outside the application"},
      {"a symlink that stays inside the folder",
       [&] {
         makeBundle(folder_ / "Real.plugin", Kind::True, true);
         fs::create_directory_symlink(folder_ / "Real.plugin", folder_ / "Alias.plugin");
         return folder_ / "Alias.plugin";
       },
       true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(outside);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path plugin = c.make();
    const fs::path real = fs::canonical(plugin);
    ::testing::internal::CaptureStderr();
    const bool loaded = nodeManagerLoad(plugin.string());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.loads) << log;
    EXPECT_EQ(wasLoaded(real), c.loads) << log;
    if (!c.loads) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
  // The scan refuses the same way: a non-node-manager bundle reached through a symlink out.
  fs::remove_all(outside);
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  makeBundle(outside / "Scan.plugin", Kind::Absent, true);
  fs::create_directory_symlink(outside / "Scan.plugin", folder_ / "Scan.plugin");
  testing::fakeCalls().plugInLoads.clear();
  ::testing::internal::CaptureStderr();
  scanAllPlugIns();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing::fakeCalls().plugInLoads.empty());
  EXPECT_NE(log.find("leads outside the plug-ins folder"), std::string::npos) << log;
}

}  // namespace
}  // namespace vp::runner
