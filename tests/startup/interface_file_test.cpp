#include "runner/startup/interface_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/plist.h"

namespace vp::runner {
namespace {

foundation::Ref<foundation::Object> plist(const std::string& xmlBody) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xmlBody + "</plist>";
  return foundation::propertyListFromData(xml.data(), xml.size());
}

const char* kTypical = R"(<dict>
  <key>objects</key><array>
    <dict><key>name</key><string>controller</string><key>class</key><string>RunnerController</string></dict>
    <dict><key>name</key><string>parameterView</string><key>class</key><string>VLParameterView</string></dict>
  </array>
  <key>connections</key><array>
    <dict><key>source</key><string>controller</string><key>outlet</key><string>parameterView</string>
          <key>destination</key><string>parameterView</string></dict>
  </array>
  <key>mainMenu</key><array>
    <dict><key>title</key><string>%@</string><key>submenu</key><array>
      <dict><key>title</key><string>Quit %@</string><key>action</key><string>terminate:</string>
            <key>keyEquivalent</key><string>q</string><key>target</key><string>application</string></dict>
      <dict><key>separator</key><true/></dict>
      <dict><key>title</key><string>%@ Help</string><key>action</key><string>showHelp:</string>
            <key>target</key><string>controller</string></dict>
    </array></dict>
  </array>
</dict>)";

TEST(InterfaceFile, ReadsObjectsConnectionsAndMenu) {
  std::string error;
  auto desc = parseInterfaceDescription(plist(kTypical).get(), &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->objects.size(), 2u);
  EXPECT_EQ(desc->objects[1].name, "parameterView");
  EXPECT_EQ(desc->objects[1].className, "VLParameterView");
  ASSERT_EQ(desc->connections.size(), 1u);
  EXPECT_EQ(outletSetterName(desc->connections[0].outlet), "setParameterView:");
  ASSERT_EQ(desc->mainMenu.size(), 1u);
  const auto& app = desc->mainMenu[0];
  EXPECT_TRUE(app.hasSubmenu);
  ASSERT_EQ(app.submenu.size(), 3u);
  EXPECT_EQ(app.submenu[0].title, "Quit %@");
  EXPECT_EQ(app.submenu[0].action, "terminate:");
  EXPECT_EQ(app.submenu[0].keyEquivalent, "q");
  EXPECT_EQ(app.submenu[0].target, "application");
  EXPECT_TRUE(app.submenu[1].separator);
  EXPECT_EQ(app.submenu[2].target, "controller");
}

TEST(InterfaceFile, RefusesMalformedFilesNamingTheEntry) {
  struct Case {
    const char* body;
    const char* messagePart;
  };
  const Case cases[] = {
      {"<array/>", "not a dictionary"},
      {"<dict/>", "no \"objects\""},
      {"<dict><key>objects</key><array><dict><key>name</key><string>c</string></dict></array></dict>",
       "objects[0]"},
      {"<dict><key>objects</key><array><string>x</string></array></dict>", "objects[0]"},
      {"<dict><key>objects</key><array>"
       "<dict><key>name</key><string>c</string><key>class</key><string>A</string></dict>"
       "<dict><key>name</key><string>c</string><key>class</key><string>B</string></dict></array></dict>",
       "objects[1] reuses"},
      {"<dict><key>objects</key><array>"
       "<dict><key>name</key><string>c</string><key>class</key><string>A</string></dict></array>"
       "<key>connections</key><array><dict><key>source</key><string>c</string><key>outlet</key><string>o</"
       "string>"
       "<key>destination</key><string>nobody</string></dict></array></dict>",
       "\"nobody\""},
      {"<dict><key>objects</key><array>"
       "<dict><key>name</key><string>c</string><key>class</key><string>A</string></dict></array>"
       "<key>mainMenu</key><array><dict><key>title</key><string>x</string><key>submenu</key><array>"
       "<dict><key>title</key><string>y</string><key>target</key><string>ghost</string></dict>"
       "</array></dict></array></dict>",
       "mainMenu[0].submenu[0]"},
      {"<dict><key>objects</key><array/><key>mainMenu</key><array><dict><key>submenu</key><string>s</string>"
       "</dict></array></dict>",
       "mainMenu[0].submenu is not an array"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseInterfaceDescription(plist(c.body).get(), &error)) << c.body;
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(loadInterfaceFile("/nonexistent/MainMenu.plist", &error));
  EXPECT_NE(error.find("/nonexistent/MainMenu.plist"), std::string::npos);
}

std::string objectsAndConnection(const char* sourceClass, const char* outlet, const char* destinationClass) {
  return std::string("<dict><key>objects</key><array>"
                     "<dict><key>name</key><string>controller</string><key>class</key><string>RunnerController</string></dict>"
                     "<dict><key>name</key><string>s</string><key>class</key><string>") +
         sourceClass + "</string></dict><dict><key>name</key><string>d</string><key>class</key><string>" +
         destinationClass + "</string></dict></array><key>connections</key><array><dict><key>source</key><string>s</string>"
         "<key>outlet</key><string>" + outlet + "</string><key>destination</key><string>d</string></dict></array></dict>";
}

// Files that would crash the runner or leave it running with nothing to show: each is refused
// before anything is created, with a message that says what is wrong.
TEST(InterfaceFile, RefusesOutletsOfTheWrongClassAndFilesWithNothingToRun) {
  struct Case {
    std::string body;
    const char* messagePart;
  };
  const Case cases[] = {
      {objectsAndConnection("VLParameterView", "renderer", "RunnerController"),
       "the outlet \"renderer\" of VLParameterView takes a QCRenderer, not a RunnerController"},
      {objectsAndConnection("RunnerController", "parameterView", "RunnerController"),
       "the outlet \"parameterView\" of RunnerController takes a VLParameterView, not a RunnerController"},
      {objectsAndConnection("RunnerController", "window", "VLParameterView"), "RunnerController has no outlet \"window\""},
      {objectsAndConnection("SomethingElse", "parameterView", "VLParameterView"), "SomethingElse has no outlet"},
      {"<dict><key>objects</key><array/></dict>", "creates no objects: there is nothing to run"},
      {"<dict><key>objects</key><array><dict><key>name</key><string>v</string><key>class</key>"
       "<string>VLParameterView</string></dict></array></dict>",
       "creates no RunnerController"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string error;
    EXPECT_FALSE(parseInterfaceDescription(plist(c.body).get(), &error));
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
  }
  // The right classes still connect.
  std::string error;
  EXPECT_TRUE(parseInterfaceDescription(plist(objectsAndConnection("VLParameterView", "renderer", "QCRenderer")).get(), &error))
      << error;
}

// Files that are not what they claim: nested past the limit, a FIFO, a folder. Each is refused at once.
TEST(InterfaceFile, HostileFilesAreRefusedAtOnce) {
  char dirTemplate[] = "/tmp/vp-interface-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  std::string deep = "<plist>";
  for (int i = 0; i < 200000; ++i) deep += "<array>";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* messagePart;
  } cases[] = {
      {"deep.plist", [&](const std::string& p) { std::ofstream(p) << deep; }, "nests deeper than 512 levels"},
      {"fifo.plist", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "it is not a regular file"},
      {"folder.plist", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    c.make(path);
    std::string error;
    EXPECT_FALSE(loadInterfaceFile(path, &error));
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
}

TEST(InterfaceFile, DefaultCreatesTheControllerAndTheStandardMenu) {
  InterfaceDescription desc = defaultInterfaceDescription();
  ASSERT_EQ(desc.objects.size(), 1u);
  EXPECT_EQ(desc.objects[0].className, "RunnerController");
  ASSERT_EQ(desc.mainMenu.size(), 3u);
  bool quitWithQ = false, helpSendsShowHelp = false;
  for (const auto& top : desc.mainMenu)
    for (const auto& item : top.submenu) {
      quitWithQ |= item.action == "terminate:" && item.keyEquivalent == "q";
      helpSendsShowHelp |= item.action == "showHelp:";
    }
  EXPECT_TRUE(quitWithQ);
  EXPECT_TRUE(helpSendsShowHelp);
}

}  // namespace
}  // namespace vp::runner
