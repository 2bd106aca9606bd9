#include "foundation/user_defaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "foundation/bundle.h"
#include "foundation/plist.h"
#include "temp_dir.h"

namespace vp::foundation {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;
namespace fs = std::filesystem;

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Ref<Dictionary> nested() {
  auto d = make<MutableDictionary>();
  d->setObject(Number::withDouble(0.5), "volume");
  d->setObject(make<MutableArray>(std::vector<Ref<Object>>{String::with("a"), Number::withBool(true)}),
               "list");
  return d;
}

TEST(UserDefaults, PersistAcrossProcesses) {
  TempDir dir;
  UserDefaults before("org.example.demo", dir.str());  // opened before the other process writes

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserDefaults d("org.example.demo", dir.str());
    bool ok = d.setObject(String::with("hello"), "greeting") &&
              d.setObject(Number::withInteger(-3), "count") && d.setObject(nested(), "settings") &&
              d.synchronize();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ((filesIn(dir.path())), std::vector<std::string>{"org.example.demo.plist"});  // no temporary left
  EXPECT_EQ(readText(dir / "org.example.demo.plist").rfind("<?xml", 0), 0u);  // XML, as on the platform

  UserDefaults after("org.example.demo", dir.str());
  EXPECT_EQ(stringValue(after.objectForKey("greeting").get()), "hello");
  EXPECT_EQ(integerValue(after.objectForKey("count").get()), -3);
  EXPECT_TRUE(isEqual(after.objectForKey("settings").get(), nested().get()));
  EXPECT_EQ(after.dictionaryRepresentation()->entries()[0].key->str(), "greeting");

  // Without changes of its own, synchronize picks up what the other process wrote.
  EXPECT_EQ(before.objectForKey("greeting"), nullptr);
  EXPECT_TRUE(before.synchronize());
  EXPECT_EQ(stringValue(before.objectForKey("greeting").get()), "hello");
}

TEST(UserDefaults, WriteReplacesTheFileAtomically) {
  TempDir dir;
  UserDefaults d("id", dir.str());
  d.setObject(String::with("first"), "k");
  ASSERT_TRUE(d.synchronize());
  const fs::path file = dir / "id.plist";
  const std::string oldText = readText(file);
  struct stat oldStat {};
  ASSERT_EQ(::stat(file.c_str(), &oldStat), 0);
  int oldFd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(oldFd, 0);

  d.setObject(String::with(std::string(100000, 'x')), "k");
  ASSERT_TRUE(d.synchronize());

  // The old file was replaced whole by a new one, never rewritten in place: a reader holding it
  // still sees the complete old content.
  std::string seen(oldText.size() + 16, '\0');
  ssize_t n = ::pread(oldFd, seen.data(), seen.size(), 0);
  ::close(oldFd);
  EXPECT_EQ(seen.substr(0, size_t(n)), oldText);
  struct stat newStat {};
  ASSERT_EQ(::stat(file.c_str(), &newStat), 0);
  EXPECT_NE(newStat.st_ino, oldStat.st_ino);
  EXPECT_EQ((filesIn(dir.path())), std::vector<std::string>{"id.plist"});
  EXPECT_EQ(stringValue(UserDefaults("id", dir.str()).objectForKey("k").get()).size(), 100000u);
}

TEST(UserDefaults, FailedWriteKeepsChangesPending) {
  TempDir dir;
  const fs::path blocked = dir / "blocked";
  writeText(blocked, "a file where the folder should be");
  UserDefaults d("id", blocked.string());
  d.setObject(Number::withInteger(7), "n");
  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(intValue(d.objectForKey("n").get()), 7);  // nothing lost

  fs::remove(blocked);
  EXPECT_TRUE(d.synchronize());  // the folder is created now
  EXPECT_EQ(intValue(UserDefaults("id", blocked.string()).objectForKey("n").get()), 7);
}

TEST(UserDefaults, DamagedFileIsSetAsideNotOverwritten) {
  const std::string damaged[] = {"garbage \x01\x02", "<plist><array><string>x</string></array></plist>",
                                 "<plist><dict><key>a</key>"};
  for (auto& content : damaged) {
    SCOPED_TRACE(content);
    TempDir dir;
    writeText(dir / "id.plist", content);
    UserDefaults d("id", dir.str());
    EXPECT_EQ(d.dictionaryRepresentation()->count(), 0u);
    auto names = filesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("id.plist.damaged-", 0), 0u);
    const fs::path aside = dir / names[0];
    EXPECT_EQ(readText(aside), content);

    d.setObject(Number::withBool(true), "fresh");
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(readText(aside), content);  // the user's old file is still there, untouched
    EXPECT_TRUE(boolValue(UserDefaults("id", dir.str()).objectForKey("fresh").get()));
  }
}

std::string deepArray(int levels) {
  std::string s = "<plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) s += "<array>";
  for (int i = 0; i < levels; ++i) s += "</array>";
  return s + "</plist>";
}

// Files the defaults cannot use: a damaged one (nesting past the limit included) is set aside with
// the reason; one that cannot be read at all is reported and left where it is, never written over.
TEST(UserDefaults, HostileFilesAreSetAsideOrLeftInPlace) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    bool setAside;
    const char* message;
  } cases[] = {
      {"nested 200,000 deep", [](const fs::path& p) { writeText(p, deepArray(200000)); }, true,
       "nests deeper than 512 levels"},
      {"nested 1,000 deep", [](const fs::path& p) { writeText(p, deepArray(1000)); }, true,
       "nests deeper than 512 levels"},
      // Found by fuzzing: the lenient reader lets a NUL through in text, which no save can write back.
      {"text holding a NUL",
       [](const fs::path& p) {
         writeText(p, std::string("<plist><dict><key>NSWindow Frame Main</key><string>0 0 1\0\0 8</string>"
                                  "</dict></plist>",
                                  84));
       },
       true, "holds values that cannot be written back"},
      {"not readable",
       [](const fs::path& p) {
         writeText(p, "<plist><dict><key>kept</key><true/></dict></plist>");
         ::chmod(p.c_str(), 0);
       },
       false, "cannot be read (Permission denied); it is left in place"},
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, false,
       "cannot be read (it is not a regular file); it is left in place"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false,
       "cannot be read (it is a folder); it is left in place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "not readable" && ::geteuid() == 0) continue;  // root reads any mode
    TempDir dir;
    c.make(dir / "id.plist");
    ::testing::internal::CaptureStderr();
    UserDefaults d("id", dir.str());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(d.dictionaryRepresentation()->count(), 0u);
    auto names = filesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(c.setAside ? "id.plist.damaged-" : "id.plist", 0), 0u);
    EXPECT_EQ(names[0] == "id.plist", !c.setAside);
    d.setObject(Number::withBool(true), "fresh");
    EXPECT_EQ(d.synchronize(), c.setAside);  // nothing is ever written over an unreadable file
  }
}

TEST(UserDefaults, LeftoverTemporaryFilesAreRemovedAtStart) {
  TempDir dir;
  writeText(dir / "id.plist", "<plist><dict><key>n</key><integer>3</integer></dict></plist>");
  const std::string leftovers[] = {"id.plist.a1B2c3", "id.plist.XyZ789"};
  const std::string others[] = {"id.plist.damaged-20260101T000000Z", "other.plist.a1B2c3",
                                "id.plist.notours"};
  for (auto& n : leftovers) writeText(dir / n, "<plist><dict><key>n</key>");
  for (auto& n : others) writeText(dir / n, "keep");
  ::testing::internal::CaptureStderr();
  UserDefaults d("id", dir.str());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(intValue(d.objectForKey("n").get()), 3);
  std::vector<std::string> expected{"id.plist"};
  for (auto& n : others) expected.push_back(n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesIn(dir.path()), expected);
  EXPECT_NE(log.find("left over from an interrupted save"), std::string::npos) << log;
}

// With autosave on, a burst of changes reaches the disk in one write within the delay, without
// anyone calling synchronize (a crash or a kill after that loses nothing).
TEST(UserDefaults, AutosaveWritesChangesWithinTheDelay) {
  TempDir dir;
  UserDefaults d("id", dir.str());
  d.setAutosaveDelay(0.2);
  for (int i = 0; i < 50; ++i) d.setObject(Number::withInteger(i), "n");
  d.setObject(String::with("x"), "s");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fs::exists(dir / "id.plist") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  UserDefaults fresh("id", dir.str());
  EXPECT_EQ(intValue(fresh.objectForKey("n").get()), 49);
  EXPECT_EQ(fresh.dictionaryRepresentation()->count(), 2u);
}

TEST(UserDefaults, StoresOnlyPropertyListsAndCopiesThem) {
  TempDir dir;
  UserDefaults d("id", dir.str());
  EXPECT_FALSE(d.setObject(Color::withRGBA(1, 0, 0, 1), "colour"));
  auto withRect = make<MutableDictionary>();
  withRect->setObject(Value::withRect({}), "r");
  EXPECT_FALSE(d.setObject(withRect, "bad"));
  EXPECT_EQ(d.dictionaryRepresentation()->count(), 0u);

  auto m = make<MutableDictionary>();
  m->setObject(String::with("v"), "k");
  ASSERT_TRUE(d.setObject(m, "dict"));
  m->setObject(String::with("changed behind its back"), "k");
  EXPECT_EQ(stringValue(as<Dictionary>(d.objectForKey("dict"))->objectForKey("k")), "v");
  EXPECT_EQ(as<MutableDictionary>(d.objectForKey("dict")), nullptr);  // handed out read-only

  auto snapshot = d.dictionaryRepresentation();
  d.setObject(nullptr, "dict");  // a null value removes
  d.removeObjectForKey("never there");
  EXPECT_EQ(d.objectForKey("dict"), nullptr);
  EXPECT_EQ(snapshot->count(), 1u);  // earlier snapshots are unaffected
}

TEST(UserDefaults, DirectoryFollowsXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = oldXdg ? oldXdg : "";
  const char* home = std::getenv("HOME");
  ::setenv("XDG_CONFIG_HOME", "/custom/config", 1);
  EXPECT_EQ(UserDefaults::defaultDirectory(), "/custom/config/vesperplay");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(UserDefaults::defaultDirectory(), std::string(home ? home : "") + "/.config/vesperplay");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserDefaults::defaultDirectory(), std::string(home ? home : "") + "/.config/vesperplay");
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(UserDefaults, StandardDefaultsAreNamedByTheMainBundle) {
  TempDir dir;
  writeText(dir / "Demo.app/Contents/Info.plist",
            "<plist><dict><key>CFBundleIdentifier</key><string>org.example.std</string></dict></plist>");
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  Bundle::setMainBundlePath((dir / "Demo.app").string());
  UserDefaults::resetStandardUserDefaults();

  UserDefaults& d = UserDefaults::standardUserDefaults();
  EXPECT_EQ(&d, &UserDefaults::standardUserDefaults());
  EXPECT_EQ(d.filePath(), (dir / "config/vesperplay/org.example.std.plist").string());
  d.setObject(String::with("v"), "k");
  EXPECT_TRUE(d.synchronize());
  EXPECT_TRUE(fs::exists(d.filePath()));

  Bundle::setMainBundlePath("");
  UserDefaults::resetStandardUserDefaults();
  if (oldXdg)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(UserDefaults, WindowFramesUseThePlatformString) {
  EXPECT_EQ(UserDefaults::stringWithSavedFrame({{100.4f, 200.6f}, {640, 480}}, {{0, 0}, {1920, 1080}}),
            "100 201 640 480 0 0 1920 1080 ");
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"100 201 640 480 0 0 1920 1080 ", true},
      {"10 20 300 400", true},  // older strings carry the window frame only
      {"10 20 300", false},
      {"10 20 0 400 0 0 1 1", false},  // no empty windows
      {"a b c d", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(UserDefaults::parseSavedFrame(c.text).has_value(), c.ok) << c.text;

  TempDir dir;
  {
    UserDefaults d("id", dir.str());
    d.saveWindowFrame("Main", {{-50, 30}, {800, 600}}, {{0, 0}, {1280, 1024}});
    ASSERT_TRUE(d.synchronize());
  }
  UserDefaults d("id", dir.str());
  EXPECT_EQ(stringValue(d.objectForKey("NSWindow Frame Main").get()), "-50 30 800 600 0 0 1280 1024 ");
  auto f = d.windowFrame("Main");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->frame, (Rect{{-50, 30}, {800, 600}}));
  EXPECT_EQ(f->screen, (Rect{{0, 0}, {1280, 1024}}));
  EXPECT_FALSE(d.windowFrame("Other").has_value());
}

}  // namespace
}  // namespace vp::foundation
