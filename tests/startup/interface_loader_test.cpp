// Acting on an interface file on the simulated host: objects by class name, outlets, the main menu
// with its Ctrl key equivalents and action routing, awakeFromNib; and which file a bundle gets.
#include "runner/startup/interface_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/plist.h"
#include "host/sim/sim_host.h"

namespace vp::runner {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> gCalls;

struct Controller {
  rt::id panel = nullptr;
};
struct Panel {};

// Objects made by +new live for the process, as the loader's contract says; kept here so that the
// test process frees them at exit.
std::vector<std::unique_ptr<Controller>> gControllers;
std::vector<std::unique_ptr<Panel>> gPanels;

rt::id newController(rt::id, rt::SEL) {
  gCalls.push_back("new controller");
  return gControllers.emplace_back(std::make_unique<Controller>()).get();
}
rt::id newPanel(rt::id, rt::SEL) {
  gCalls.push_back("new panel");
  return gPanels.emplace_back(std::make_unique<Panel>()).get();
}
void setPanel(rt::id self, rt::SEL, rt::id panel) {
  static_cast<Controller*>(self)->panel = panel;
  gCalls.push_back("setParameterView:");
}
void awake(rt::id self, rt::SEL, rt::id) {
  gCalls.push_back(std::string("awakeFromNib ") +
                   (static_cast<Controller*>(self)->panel ? "connected" : "alone"));
}
void showHelp(rt::id, rt::SEL, rt::id sender) {
  auto* item = static_cast<host::MenuItem*>(static_cast<foundation::Object*>(sender));
  gCalls.push_back("showHelp: from " + (item ? item->title() : std::string("nobody")));
}
rt::id newNothing(rt::id, rt::SEL) { return nullptr; }

template <class F>
rt::IMP imp(F f) {
  return reinterpret_cast<rt::IMP>(f);
}

void registerClasses() {
  static bool done = [] {
    rt::Class c = rt::objc_allocateClassPair(nullptr, "LoaderTestController");
    rt::class_addClassMethod(c, rt::sel_registerName("new"), imp(&newController));
    rt::class_addMethod(c, rt::sel_registerName("setParameterView:"), imp(&setPanel));
    rt::class_addMethod(c, rt::sel_registerName("awakeFromNib"), imp(&awake));
    rt::class_addMethod(c, rt::sel_registerName("showHelp:"), imp(&showHelp));
    rt::Class p = rt::objc_allocateClassPair(nullptr, "LoaderTestPanel");
    rt::class_addClassMethod(p, rt::sel_registerName("new"), imp(&newPanel));
    rt::objc_allocateClassPair(nullptr, "LoaderTestNoNew");
    rt::Class n = rt::objc_allocateClassPair(nullptr, "LoaderTestNullNew");
    rt::class_addClassMethod(n, rt::sel_registerName("new"), imp(&newNothing));
    return true;
  }();
  (void)done;
}

MenuItemDescription item(std::string title, std::string action, std::string key = {},
                         std::string target = {}) {
  MenuItemDescription d;
  d.title = std::move(title);
  d.action = std::move(action);
  d.keyEquivalent = std::move(key);
  d.target = std::move(target);
  return d;
}

InterfaceDescription typicalInterface() {
  InterfaceDescription desc;
  desc.objects = {{"controller", "LoaderTestController"}, {"parameterView", "LoaderTestPanel"}};
  desc.connections = {{"controller", "parameterView", "parameterView"}};
  MenuItemDescription app;
  app.title = "%@";
  app.hasSubmenu = true;
  MenuItemDescription sep;
  sep.separator = true;
  app.submenu = {item("Hide %@", "hide:", "h", "application"), sep, item("Quit %@", "terminate:", "q")};
  MenuItemDescription help;
  help.title = "Help";
  help.hasSubmenu = true;
  help.submenu = {item("%@ Help", "showHelp:", "?")};
  desc.mainMenu = {app, help};
  return desc;
}

class InterfaceLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    registerClasses();
    gCalls.clear();
  }
  host::sim::SimHost host_;
};

TEST_F(InterfaceLoader, CreatesConnectsThenWakesAndInstallsTheMenu) {
  LoadedInterface loaded;
  std::string error;
  ASSERT_TRUE(loadInterface(host_, typicalInterface(), loaded, &error)) << error;
  EXPECT_EQ(gCalls, (std::vector<std::string>{"new controller", "new panel",
                                              "setParameterView:", "awakeFromNib connected"}));
  EXPECT_EQ(static_cast<Controller*>(loaded.objectNamed("controller"))->panel,
            loaded.objectNamed("parameterView"));

  host::Menu* menu = host_.application().mainMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->numberOfItems(), 2u);
  host::Menu* appMenu = menu->itemAtIndex(0)->submenu();
  ASSERT_NE(appMenu, nullptr);
  ASSERT_EQ(appMenu->numberOfItems(), 3u);
  EXPECT_TRUE(appMenu->itemAtIndex(1)->isSeparatorItem());
  host::MenuItem* quit = appMenu->itemAtIndex(2);
  EXPECT_EQ(quit->title(), "Quit %@");  // the controller puts the composition's name in
  EXPECT_EQ(quit->action(), "terminate:");
  EXPECT_EQ(quit->keyEquivalent(), "q");
  EXPECT_EQ(quit->keyEquivalentModifierMask(), uint32_t(host::kControlKeyMask));
  EXPECT_EQ(appMenu->itemAtIndex(0)->target(), &host_.application());
}

TEST_F(InterfaceLoader, MenuActionsReachTheControllerFirstThenTheApplication) {
  LoadedInterface loaded;
  ASSERT_TRUE(loadInterface(host_, typicalInterface(), loaded, nullptr));
  gCalls.clear();
  auto window = foundation::make<host::Window>(host_, foundation::Rect{{100, 100}, {200, 100}},
                                               host::kTitledWindowMask);
  window->makeKeyAndOrderFront(nullptr);

  // Ctrl+? is the Help item: answered by the controller, with the item as sender.
  host_.pressKey(*window, "?", 44, host::kControlKeyMask | host::kShiftKeyMask);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"showHelp: from %@ Help"}));
  // Without Ctrl the key is an ordinary key.
  host_.pressKey(*window, "q", 12, 0);
  EXPECT_FALSE(host_.exitStatus().has_value());
  // Ctrl+Q: nobody but the application answers terminate:.
  host_.pressKey(*window, "q", 12, host::kControlKeyMask);
  EXPECT_EQ(host_.exitStatus(), std::optional<int>(0));
}

TEST_F(InterfaceLoader, RefusesWhatItCannotCreateOrConnect) {
  struct Case {
    InterfaceDescription desc;
    const char* messagePart;
  };
  InterfaceDescription unknown;
  unknown.objects = {{"controller", "NoSuchClassAnywhere"}};
  InterfaceDescription noNew;
  noNew.objects = {{"controller", "LoaderTestNoNew"}};
  InterfaceDescription nullNew;
  nullNew.objects = {{"controller", "LoaderTestNullNew"}};
  InterfaceDescription noSetter;
  noSetter.objects = {{"controller", "LoaderTestController"}, {"panel", "LoaderTestPanel"}};
  noSetter.connections = {{"controller", "renderView", "panel"}};
  const Case cases[] = {{unknown, "NoSuchClassAnywhere"},
                        {noNew, "LoaderTestNoNew"},
                        {nullNew, "creating controller"},
                        {noSetter, "setRenderView:"}};
  for (const auto& c : cases) {
    LoadedInterface loaded;
    std::string error;
    EXPECT_FALSE(loadInterface(host_, c.desc, loaded, &error));
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
  }
}

class BundleInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = fs::temp_directory_path() / ("vp-interface-" + std::to_string(getpid())) / "Demo.app";
    fs::remove_all(bundle_.parent_path());
    fs::create_directories(bundle_ / "Contents" / "Resources");
  }
  void TearDown() override { fs::remove_all(bundle_.parent_path()); }
  void writeInfo(const char* nib) {
    auto info = foundation::make<foundation::MutableDictionary>();
    info->setObject(foundation::String::with("Demo"), "CFBundleExecutable");
    if (nib) info->setObject(foundation::String::with(nib), "NSMainNibFile");
    write(bundle_ / "Contents" / "Info.plist", foundation::xmlData(*info));
  }
  static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::path bundle_;
};

TEST_F(BundleInterface, ReadsTheNamedFileOrFallsBackToTheDefault) {
  std::string error;
  // No information dictionary, no nib key, a named file that is not there: the default.
  for (const char* nib : {static_cast<const char*>(nullptr), "MainMenu"}) {
    if (nib) writeInfo(nib);
    auto desc = bundleInterface(bundle_.string(), &error);
    ASSERT_TRUE(desc) << error;
    EXPECT_EQ(desc->objects.size(), 1u);
    EXPECT_EQ(desc->objects[0].className, "RunnerController");
  }

  auto file = foundation::make<foundation::MutableDictionary>();
  auto objects = foundation::make<foundation::MutableArray>();
  auto controller = foundation::make<foundation::MutableDictionary>();
  controller->setObject(foundation::String::with("custom"), "name");
  controller->setObject(foundation::String::with("RunnerController"), "class");
  objects->addObject(controller);
  file->setObject(objects, "objects");
  write(bundle_ / "Contents" / "Resources" / "MainMenu.plist", foundation::xmlData(*file));
  auto desc = bundleInterface(bundle_.string(), &error);
  ASSERT_TRUE(desc) << error;
  EXPECT_EQ(desc->objects[0].name, "custom");
  EXPECT_TRUE(desc->mainMenu.empty());

  // A file that is there but broken is reported, not replaced by the default.
  write(bundle_ / "Contents" / "Resources" / "MainMenu.plist",
        {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'});
  EXPECT_FALSE(bundleInterface(bundle_.string(), &error));
  EXPECT_NE(error.find("MainMenu.plist"), std::string::npos);
}

}  // namespace
}  // namespace vp::runner
