// The real vesperplay-pack program: build, unpack and info round trips, refused input, and bundles
// that are either complete or absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "desktop_entry.h"
#include "foundation/plist.h"
#include "runner/package/descrambler.h"
#include "runner/package/option_keys.h"
#include "runner/package/package_loader.h"
#include "test_paths.h"

namespace vp::runner {
namespace {

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Ref;
using Bytes = std::vector<uint8_t>;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Ref<Dictionary> plistDictionary(const Bytes& bytes) {
  return Ref<Dictionary>(foundation::as<Dictionary>(foundation::propertyListFromData(bytes).get()));
}

class PackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vp-pack-tool-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    runner_ = dir_ / "in" / "runner-stand-in";
    std::ofstream(runner_) << "#!/bin/sh\nexit 0\n";
    fs::permissions(runner_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the packer with the given arguments; `path` replaces PATH when set.
  Result pack(std::vector<std::string> args, const char* path = nullptr) {
    const fs::path outFile = dir_ / "stdout", errFile = dir_ / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (path) ::setenv("PATH", path, 1);
      std::vector<char*> argv{const_cast<char*>(VP_PACK_TOOL)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VP_PACK_TOOL, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    return r;
  }

  std::string out(const std::string& name) const { return (dir_ / "out" / name).string(); }
  std::string in(const std::string& name) const { return (dir_ / "in" / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / "in" / name, std::ios::binary) << text;
    return in(name);
  }
  // Whatever is in the output folder: a failed build must leave nothing, not even a hidden folder.
  std::vector<std::string> outputEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) names.push_back(e.path().filename().string());
    return names;
  }
  static std::string existing(const std::string& p) {
    if (!fs::exists(p)) ADD_FAILURE() << "missing composition " << p;
    return p;
  }
  static std::string corpus(const char* rel) { return existing(corpusPath(rel)); }

  fs::path dir_;
  fs::path runner_;
};

// info's lines for a composition or package; a bundle adds its identifier after the name and its
// help address, plug-ins and panel at the end. Values are those the runner uses.
std::string expectedInfo(const std::string& name, const std::string& screen, const std::string& fade,
                         const std::string& width, const std::string& height, const std::string& flags,
                         const std::string& autosave) {
  std::istringstream f(flags);
  std::string resizable, closable, mini, borderless;
  f >> resizable >> closable >> mini >> borderless;
  return "name = " + name + "\nscreen = " + screen + "\nfade = " + fade + "\nwidth = " + width +
         "\nheight = " + height + "\nresizable = " + resizable + "\nclosable = " + closable +
         "\nminiaturizable = " + mini + "\nborderless = " + borderless +
         "\nontop = false\nautosave = " + autosave + "\n";
}

std::string withBundleFacts(std::string info, const std::string& identifier, const std::string& tail) {
  info.insert(info.find('\n') + 1, "identifier = " + identifier + "\n");
  return info + tail;
}

TEST_F(PackTool, BuildUnpackInfoRoundTrip) {
  for (const std::string& path : {examplePath("protocol.qtz"),                                      // XML
                                  corpusPath("HelmutJ__CocoaSampleCode/Core_Image/deJong.qtz")}) {  // binary
    SCOPED_TRACE(path);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const std::string source = existing(path);
    const Ref<Dictionary> original = plistDictionary(readFile(source));
    ASSERT_TRUE(original);
    fs::create_directories(dir_ / "in" / "Extra.plugin" / "Contents");
    std::ofstream(dir_ / "in" / "Extra.plugin" / "Contents" / "Info.plist") << "plug-in";
    fs::create_directories(dir_ / "in" / "pictures");
    std::ofstream(dir_ / "in" / "pictures" / "photo.png") << "picture";

    const Result r = pack({"build",
                           source,
                           "-o",
                           out("Demo.app"),
                           "--name",
                           "Demo Show",
                           "--width",
                           "640",
                           "--height",
                           "480",
                           "--screen",
                           "1",
                           "--fade",
                           "--resizable",
                           "--closable",
                           "--miniaturizable",
                           "--borderless",
                           "--autosave",
                           "Main",
                           "--help-url",
                           "https://example.org/help",
                           "--plugin",
                           in("Extra.plugin") + "/",
                           "--resource",
                           in("pictures"),
                           "--runner",
                           runner_.string(),
                           "--desktop-entry",
                           "--identifier",
                           "org.example.demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const fs::path bundle = dir_ / "out" / "Demo.app" / "Contents";
    auto info = plistDictionary(readFile((bundle / "Info.plist").string()));
    ASSERT_TRUE(info);
    EXPECT_EQ(foundation::stringValue(info->objectForKey("CFBundleExecutable")), "Demo");
    EXPECT_EQ(foundation::stringValue(info->objectForKey("CFBundleIdentifier")), "org.example.demo");
    EXPECT_EQ(foundation::stringValue(info->objectForKey("CFBundleName")), "Demo Show");
    EXPECT_EQ(foundation::stringValue(info->objectForKey("CFBundlePackageType")), "APPL");
    EXPECT_EQ(foundation::stringValue(info->objectForKey("NSMainNibFile")), "MainMenu");
    EXPECT_EQ(foundation::stringValue(info->objectForKey("helpURL")), "https://example.org/help");

    auto menu = plistDictionary(readFile((bundle / "Resources" / "MainMenu.plist").string()));
    ASSERT_TRUE(menu);
    auto* objects = foundation::as<foundation::Array>(menu->objectForKey("objects"));
    ASSERT_TRUE(objects && objects->count() >= 1);
    EXPECT_EQ(
        foundation::stringValue(foundation::as<Dictionary>(objects->objectAtIndex(0))->objectForKey("class")),
        "RunnerController");
    auto* mainMenu = foundation::as<foundation::Array>(menu->objectForKey("mainMenu"));
    ASSERT_TRUE(mainMenu);
    EXPECT_EQ(mainMenu->count(), 3u);

    EXPECT_EQ(slurp(bundle / "PlugIns" / "Extra.plugin" / "Contents" / "Info.plist"), "plug-in");
    // Resources land beside the package, where relative paths are read from.
    EXPECT_EQ(slurp(bundle / "Resources" / "pictures" / "photo.png"), "picture");
    EXPECT_EQ(slurp(bundle / "MacOS" / "Demo"), slurp(runner_));
    EXPECT_EQ(::access((bundle / "MacOS" / "Demo").c_str(), X_OK), 0);

    // The package holds the composition with the options added and every other entry kept.
    Bytes package = readFile((bundle / "Resources" / ".stub.qtz").string());
    descramble(package);
    auto packed = plistDictionary(package);
    ASSERT_TRUE(packed);
    for (const auto& e : original->entries()) {
      if (e.key->view() == "name") continue;
      EXPECT_TRUE(foundation::isEqual(packed->objectForKey(e.key->view()), e.value.get())) << e.key->str();
    }
    EXPECT_EQ(packed->count(), original->count() + 9 + (original->objectForKey("name") ? 0 : 1));
    const auto options = PresentationOptions::fromRootDictionary(packed.get());
    EXPECT_EQ(options.width, 640.0f);
    EXPECT_EQ(options.screen, 1);
    EXPECT_EQ(options.autosaveName, "Main");

    const std::string expected = expectedInfo(
        "Demo Show",
        "1: covers screen 1 counted from 0, the primary first (the last screen when there are fewer)", "true",
        "640", "480", "true true true true", "Main");
    const Result bundleInfo = pack({"info", out("Demo.app")});
    ASSERT_EQ(bundleInfo.status, 0) << bundleInfo.err;
    EXPECT_EQ(bundleInfo.out,
              withBundleFacts(
                  expected, "org.example.demo",
                  "help-url = https://example.org/help\nplugin = Extra.plugin\nparameter-panel = false\n"));
    const Result packageInfo = pack({"info", (bundle / "Resources" / ".stub.qtz").string()});
    ASSERT_EQ(packageInfo.status, 0) << packageInfo.err;
    EXPECT_EQ(packageInfo.out, expected);
    // The stored keys as they stand.
    const Result rawInfo = pack({"info", out("Demo.app"), "--raw"});
    ASSERT_EQ(rawInfo.status, 0) << rawInfo.err;
    for (const char* line : {"name = \"Demo Show\"\n", "net.morvek.vl.screen = 1\n",
                             "net.morvek.vl.fadeInOut = true\n", "net.morvek.vl.width = 640\n",
                             "net.morvek.vl.autosaveName = \"Main\"\n", "org.vesperplay.onTop = (absent)\n"})
      EXPECT_NE(rawInfo.out.find(line), std::string::npos) << line << rawInfo.out;

    const Result u = pack({"unpack", out("Demo.app"), "-o", out("back.qtz")});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(readFile(out("back.qtz")), package);
    const Result i = pack({"info", out("back.qtz")});
    EXPECT_EQ(i.out, expected);

    const std::string desktop = slurp(dir_ / "out" / "Demo.desktop");
    EXPECT_NE(desktop.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(desktop.find("Name=Demo Show\n"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=\"" + (fs::canonical(bundle) / "MacOS" / "Demo").string() + "\"\n"),
              std::string::npos)
        << desktop;
    EXPECT_NE(desktop.find("Icon=" + (fs::canonical(bundle) / "Resources" / "AppIcon.png").string() + "\n"),
              std::string::npos)
        << desktop;
    EXPECT_TRUE(fs::is_regular_file(bundle / "Resources" / "AppIcon.png"));
    EXPECT_NE(desktop.find("StartupWMClass=Demo\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Categories=Graphics;Viewer;\n"), std::string::npos) << desktop;
  }
}

// The interface file connects a parameter panel to the controller only when asked to; the rest of
// the file (the controller first, the menus) stays the same either way.
TEST_F(PackTool, ParameterPanelOptionAddsTheViewAndItsConnection) {
  const std::string source = corpus("zliw__qtz-collection/swirl.qtz");
  for (const bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "with panel" : "without panel");
    std::vector<std::string> args{"build", source, "-o", out(panel ? "Panel" : "Plain"), "--no-runner"};
    if (panel) args.push_back("--parameter-panel");
    const Result r = pack(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto file = plistDictionary(readFile(
        (dir_ / "out" / (panel ? "Panel.app" : "Plain.app") / "Contents" / "Resources" / "MainMenu.plist")
            .string()));
    ASSERT_TRUE(file);
    auto* objects = foundation::as<foundation::Array>(file->objectForKey("objects"));
    auto* connections = foundation::as<foundation::Array>(file->objectForKey("connections"));
    ASSERT_TRUE(objects && connections);
    auto entry = [](const foundation::Array* a, size_t i, const char* key) {
      return foundation::stringValue(foundation::as<Dictionary>(a->objectAtIndex(i))->objectForKey(key));
    };
    ASSERT_EQ(objects->count(), panel ? 2u : 1u);
    EXPECT_EQ(entry(objects, 0, "name"), "controller");
    EXPECT_EQ(entry(objects, 0, "class"), "RunnerController");
    EXPECT_EQ(foundation::as<foundation::Array>(file->objectForKey("mainMenu"))->count(), 3u);
    if (!panel) {
      EXPECT_EQ(connections->count(), 0u);
      continue;
    }
    EXPECT_EQ(entry(objects, 1, "name"), "parameterView");
    EXPECT_EQ(entry(objects, 1, "class"), "VLParameterView");
    ASSERT_EQ(connections->count(), 1u);
    EXPECT_EQ(entry(connections, 0, "source"), "controller");
    EXPECT_EQ(entry(connections, 0, "outlet"), "parameterView");
    EXPECT_EQ(entry(connections, 0, "destination"), "parameterView");
  }
  // The option belongs to build only.
  const Result u = pack({"unpack", source, "-o", out("x.qtz"), "--parameter-panel"});
  EXPECT_NE(u.status, 0);
  EXPECT_NE(u.err.find("does not apply to unpack"), std::string::npos) << u.err;
}

TEST_F(PackTool, DefaultsAndOutOfRangeValuesAreReportedWithWhatTheRunnerUses) {
  const std::string source = corpus("zliw__qtz-collection/swirl.qtz");
  Result i = pack({"info", source});
  ASSERT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.out, expectedInfo("(none: the runner uses its executable's file name)",
                                "none: a centred window on the main screen", "false", "512 (default)",
                                "384 (default)", "false false false false", "(none)"));

  const Result r = pack({"build", source, "-o", out("Odd"), "--width", "15.9", "--height", "20000",
                         "--screen", "-1", "--autosave", "", "--no-runner"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("width 15.9 is below 16: the runner uses 512"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("height 20000 is above 16384: the runner uses 16384"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("screen -1 chooses no screen: the runner uses a centred window"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("autosave name is empty"), std::string::npos) << r.out;
  // "-o Odd" makes Odd.app; without a name entry the executable's name is the composition name.
  i = pack({"info", out("Odd.app")});
  ASSERT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(
      i.out,
      withBundleFacts(
          expectedInfo("Odd", "none: a centred window on the main screen (stored -1)", "false",
                       "512 (stored 15.9, which is below 16)", "16384 (stored 20000, which is above 16384)",
                       "false false false false", "(none) (stored empty or not a string)"),
          "org.vesperplay.Odd", "help-url = (none)\nplugin = (none)\nparameter-panel = false\n"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "Odd.app" / "Contents" / "MacOS" / "Odd"));
}

TEST_F(PackTool, BadInputIsRefusedWithOneLineAndNoBundle) {
  const std::string good = corpus("zliw__qtz-collection/swirl.qtz");
  const std::string text = write("notes.qtz", "this is not a composition\n");
  const std::string empty = write("empty.qtz", "");
  const auto arrayBytes = foundation::xmlData(*foundation::make<foundation::MutableArray>());
  const std::string array = write("array.qtz", std::string(arrayBytes.begin(), arrayBytes.end()));
  fs::create_directories(dir_ / "in" / "Hollow.app" / "Contents");
  fs::create_directories(dir_ / "in" / "a" / "Twin.plugin");
  fs::create_directories(dir_ / "in" / "b" / "Twin.plugin");
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* path = nullptr;
  } cases[] = {
      {{"build", text, "-o", out("A.app"), "--no-runner"}, "is not a property list"},
      {{"build", empty, "-o", out("A.app"), "--no-runner"}, "is empty"},
      {{"build", array, "-o", out("A.app"), "--no-runner"}, "root is an array, not a dictionary"},
      {{"build", in("absent.qtz"), "-o", out("A.app"), "--no-runner"}, "cannot read"},
      {{"build", good, "-o", out("A.app"), "--no-runner", "--width", "wide"}, "--width wide: not a number"},
      {{"build", good, "-o", out("A.app"), "--no-runner", "--screen", "1.5"}, "not a whole number"},
      {{"build", good, "-o", out("A.app"), "--no-runner", "--identifier", "../x"}, "--identifier"},
      {{"build", good, "-o", out("A.app"), "--no-runner", "--help-url", "not a url"}, "not an absolute URL"},
      {{"build", good, "-o", out("A.app"), "--no-runner", "--plugin", in("None.plugin")}, "no such file"},
      {{"build", good, "-o", out("A.app"), "--no-runner", "--plugin", in("a/Twin.plugin"), "--plugin",
        in("b/Twin.plugin")},
       "a plug-in named Twin.plugin is already given"},
      {{"build", good, "-o", out("A.app"), "--runner", in("absent")}, "not an executable"},
      {{"build", good, "-o", out("A.app")}, "no vesperplay runner found", "/nonexistent"},
      {{"build", good, "-o", (dir_ / "nowhere" / "A.app").string(), "--no-runner"}, "does not exist"},
      {{"build", good, "--no-runner"}, "missing -o"},
      {{"build", good, "-o", out("A.app"), "--bogus"}, "unknown option --bogus"},
      {{"info", good, "--force"}, "does not apply to info"},
      {{"info", text}, "neither a composition nor a composition package"},
      {{"info", in("Hollow.app")}, "has no composition package"},
      {{"unpack", in("Hollow.app"), "-o", out("x.qtz")}, "has no composition package"},
      {{"unpack", good}, "missing -o"},
      {{}, "missing command"},
      {{"make"}, "unknown command make"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
#ifdef VP_PACK_WITH_ENGINE
  // A property-list dictionary that is no composition: the engine cannot load it.
  const auto noPatch = foundation::xmlData(*foundation::make<foundation::MutableDictionary>());
  all.push_back({{"build", write("nopatch.qtz", std::string(noPatch.begin(), noPatch.end())), "-o",
                  out("A.app"), "--no-runner"},
                 "does not load as a composition"});
#endif
  for (const Case& c : all) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const Result r = pack(c.args, c.path);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.err.rfind("vesperplay-pack: ", 0), 0u) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << "\n" << r.err;
    EXPECT_TRUE(outputEntries().empty()) << line;
  }
  const Result help = pack({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage:", 0), 0u);
}

TEST_F(PackTool, ExistingBundleIsReplacedOnlyWithForceAndNeverLeftHalfWritten) {
  const std::string source = corpus("zliw__qtz-collection/swirl.qtz");
  ASSERT_EQ(pack({"build", source, "-o", out("Keep.app"), "--width", "100", "--no-runner"}).status, 0);
  const std::string before = pack({"info", out("Keep.app")}).out;

  Result r = pack({"build", source, "-o", out("Keep.app"), "--width", "200", "--no-runner"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists (use --force to replace it)"), std::string::npos) << r.err;
  EXPECT_EQ(pack({"info", out("Keep.app")}).out, before);

  // A failure late in the layout (a plug-in holding a FIFO cannot be copied) leaves the old
  // bundle as it was and no work folder behind.
  fs::create_directories(dir_ / "in" / "Bad.plugin");
  ASSERT_EQ(::mkfifo((dir_ / "in" / "Bad.plugin" / "pipe").c_str(), 0644), 0);
  r = pack({"build", source, "-o", out("Keep.app"), "--width", "300", "--no-runner", "--force", "--plugin",
            in("Bad.plugin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot copy plug-in"), std::string::npos) << r.err;
  EXPECT_EQ(pack({"info", out("Keep.app")}).out, before);
  EXPECT_EQ(outputEntries(), std::vector<std::string>{"Keep.app"});

  r = pack({"build", source, "-o", out("Keep.app"), "--width", "400", "--no-runner", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(pack({"info", out("Keep.app")}).out.find("width = 400\n"), std::string::npos);
  EXPECT_EQ(outputEntries(), std::vector<std::string>{"Keep.app"});

  // --force never replaces something that is not a bundle.
  fs::create_directories(dir_ / "out" / "Folder.app" / "stuff");
  r = pack({"build", source, "-o", out("Folder.app"), "--no-runner", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not an application bundle"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "Folder.app" / "stuff"));
}

// Plug-ins are packed as the files their symlinks point to, so that no bundle carries a link that
// leads elsewhere on the machine playing it.
TEST_F(PackTool, PlugInSymlinksArePackedAsTheFilesTheyPointTo) {
  const std::string source = existing(examplePath("demo.qtz"));
  const fs::path plugin = dir_ / "in" / "Linked.plugin";
  fs::create_directories(plugin / "Contents" / "MacOS");
  std::ofstream(dir_ / "in" / "library-elsewhere.so") << "library bytes";
  std::ofstream(dir_ / "in" / "info-elsewhere.plist") << "<plist><dict/></plist>";
  fs::create_symlink(dir_ / "in" / "library-elsewhere.so", plugin / "Contents" / "MacOS" / "Linked");
  fs::create_symlink("../../info-elsewhere.plist", plugin / "Contents" / "Info.plist");
  const Result r =
      pack({"build", source, "-o", out("Linked.app"), "--no-runner", "--plugin", plugin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path packed = dir_ / "out" / "Linked.app" / "Contents" / "PlugIns" / "Linked.plugin";
  for (const auto& [inside, text] :
       {std::pair<fs::path, std::string>{packed / "Contents" / "MacOS" / "Linked", "library bytes"},
        {packed / "Contents" / "Info.plist", "<plist><dict/></plist>"}}) {
    SCOPED_TRACE(inside.string());
    EXPECT_FALSE(fs::is_symlink(inside));
    EXPECT_TRUE(fs::is_regular_file(inside));
    EXPECT_EQ(slurp(inside), text);
  }
}

// A bundle whose package is a FIFO or a folder: info and unpack refuse it at once instead of
// waiting for a writer.
TEST_F(PackTool, InfoAndUnpackRefuseAPackageThatIsNotARegularFile) {
  const std::string source = existing(examplePath("demo.qtz"));
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bundle = out("Odd" + std::to_string(n++) + ".app");
    ASSERT_EQ(pack({"build", source, "-o", bundle, "--no-runner"}).status, 0);
    const fs::path package =
        fs::path(bundle) / "Contents" / "Resources" / std::string(runner::kPackageFileName);
    fs::remove(package);
    c.make(package);
    for (std::vector<std::string> args : {std::vector<std::string>{"info", bundle},
                                          std::vector<std::string>{"unpack", bundle, "-o", out("x.qtz")}}) {
      const Result r = pack(args);
      EXPECT_NE(r.status, 0) << args[0];
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << args[0] << ": " << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(out("x.qtz")));
}

TEST_F(PackTool, UnpackWritesTheDescrambledBytesExactly) {
  // A package made by the separate fixture script: not a composition, but unpacked byte for byte.
  const std::string package = std::string(VP_PACKAGE_FIXTURES) + "/package-1000.bin";
  Result r = pack({"unpack", package, "-o", out("plain.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes expected(1000);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 131 + 7);
  EXPECT_EQ(readFile(out("plain.bin")), expected);
  EXPECT_NE(r.out.find("not a property-list dictionary"), std::string::npos);

  r = pack({"unpack", package, "-o", out("plain.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos);
  ASSERT_EQ(pack({"unpack", package, "-o", out("plain.bin"), "--force"}).status, 0);
  EXPECT_EQ(readFile(out("plain.bin")), expected);
}

TEST(DesktopEntry, ExecQuotesThePathAsOneArgument) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/Demo.app/Contents/MacOS/Demo", R"("/opt/Demo.app/Contents/MacOS/Demo")"},
      {"/home/a b/My Show.app/Contents/MacOS/My Show", R"("/home/a b/My Show.app/Contents/MacOS/My Show")"},
      {"/x/\"q\"/$HOME/`cmd`", R"("/x/\\"q\\"/\\$HOME/\\`cmd\\`")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%/%f", R"("/x/100%%/%%f")"},
      {"/x/new\nline", R"("/x/new\nline")"},
  };
  for (const Case& c : cases) EXPECT_EQ(pack::desktopExecValue(c.path), c.exec) << c.path;
  EXPECT_EQ(pack::desktopStringValue(" Lead\\in"), "\\sLead\\\\in");
}

}  // namespace
}  // namespace vp::runner
