// Application: termination, main-thread hand-off, hide/activate notifications, menus and actions.
#include <gtest/gtest.h>

#include <thread>

#include "host/sim/sim_host.h"

namespace vp::host {
namespace {

using sim::SimHost;

struct AppRecorder : ApplicationDelegate {
  std::vector<std::string> seen;
  std::function<void()> onWillTerminate;
  void applicationWillHide(Notification&) override { seen.push_back("willHide"); }
  void applicationDidHide(Notification&) override { seen.push_back("didHide"); }
  void applicationWillUnhide(Notification&) override { seen.push_back("willUnhide"); }
  void applicationDidUnhide(Notification&) override { seen.push_back("didUnhide"); }
  void applicationWillBecomeActive(Notification&) override { seen.push_back("willBecomeActive"); }
  void applicationDidBecomeActive(Notification&) override { seen.push_back("didBecomeActive"); }
  void applicationWillResignActive(Notification&) override { seen.push_back("willResignActive"); }
  void applicationDidResignActive(Notification&) override { seen.push_back("didResignActive"); }
  void applicationWillTerminate(Notification&) override {
    seen.push_back("willTerminate");
    if (onWillTerminate) onWillTerminate();
  }
};

// An action target that answers a fixed set of actions and records what it performed.
struct Target : ActionTarget {
  std::vector<std::string> answers, performed;
  bool respondsToAction(std::string_view a) const override {
    return std::find(answers.begin(), answers.end(), a) != answers.end();
  }
  void performAction(std::string_view a, Object*) override { performed.emplace_back(a); }
};

class ApplicationTest : public ::testing::Test {
 protected:
  SimHost host;
  Application& app = host.application();
  AppRecorder rec;
  void SetUp() override { app.setDelegate(&rec); }
};

TEST_F(ApplicationTest, TerminateRunsWillTerminateOnceAndStopsTheLoop) {
  // The will-terminate handling closes a window whose delegate asks to terminate again.
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  struct CloseTerminates : WindowDelegate {
    Application* app;
    void windowWillClose(Notification& n) override { app->terminate(&n, 3); }
  } closer;
  closer.app = &app;
  w->setDelegate(&closer);
  rec.onWillTerminate = [&] {
    w->orderOut(nullptr);
    w->close();
  };
  app.performOnMainThread([&] { app.terminate(nullptr, 0); }, false);
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(std::count(rec.seen.begin(), rec.seen.end(), "willTerminate"), 1);
  EXPECT_EQ(host.exitStatus(), 0);
  EXPECT_TRUE(app.isTerminating());
  EXPECT_TRUE(w->isClosed());
  // After termination (for example during set-up) run returns at once.
  EXPECT_EQ(app.run(), 0);
}

TEST_F(ApplicationTest, TerminateFromAnotherThreadRunsOnTheMainThread) {
  std::thread::id handledOn;
  rec.onWillTerminate = [&] { handledOn = std::this_thread::get_id(); };
  std::thread other([&] { app.terminate(nullptr, 2); });
  app.run();
  other.join();
  EXPECT_EQ(handledOn, std::this_thread::get_id());
  EXPECT_EQ(host.exitStatus(), 2);
}

TEST_F(ApplicationTest, TerminateReleasesAHeldFadeReservation) {
  FadeReservationToken t;
  ASSERT_EQ(host.fader().acquireReservation(15, &t), Status::Success);
  ASSERT_EQ(host.fader().fade(t, 0.3f, 0, 1, 0, 0, 0, true), Status::Success);
  EXPECT_EQ(host.displayBlend(), 1.0f);
  app.terminate(nullptr);
  EXPECT_EQ(host.displayBlend(), 0.0f);
  EXPECT_FALSE(host.fader().isReserved());
}

TEST_F(ApplicationTest, PerformOnMainThreadQueuesOrWaits) {
  std::vector<int> order;
  app.performOnMainThread([&] { order.push_back(1); }, false);
  app.performOnMainThread([&] { order.push_back(2); }, true);  // on the main thread: runs at once
  EXPECT_EQ(order, (std::vector<int>{2}));
  host.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));

  // From another thread, waiting returns only after the main thread ran it.
  std::atomic<bool> ran{false}, returned{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    app.performOnMainThread(
        [&] {
          ranOn = std::this_thread::get_id();
          ran = true;
        },
        true);
    returned = true;
  });
  while (host.pendingTasks() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  host.runUntilIdle();
  worker.join();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(ApplicationTest, HideUnhideAndActivationPostWillThenDid) {
  app.hide(nullptr);
  app.hide(nullptr);  // already hidden
  EXPECT_TRUE(app.isHidden());
  EXPECT_TRUE(host.applicationHidden());
  app.unhide(nullptr);
  host.setActive(true);
  host.setActive(true);
  host.setActive(false);
  host.setHidden(true);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"willHide", "didHide", "willUnhide", "didUnhide",
                                                "willBecomeActive", "didBecomeActive", "willResignActive",
                                                "didResignActive", "willHide", "didHide"}));
}

// The interface file's menu: application menu, Window menu, Help menu.
Ref<Menu> mainMenu(ActionTarget* controller) {
  auto menu = make<Menu>();
  auto appItem = make<MenuItem>("%@", "", "");
  auto appMenu = make<Menu>("%@");
  appMenu->addItem(make<MenuItem>("Hide %@", "hide:", "h"));
  appMenu->addItem(MenuItem::separatorItem());
  appMenu->addItem(make<MenuItem>("Quit %@", "terminate:", "q"));
  appItem->setSubmenu(appMenu);
  auto winItem = make<MenuItem>("Window", "", "");
  auto winMenu = make<Menu>("Window");
  winMenu->addItem(make<MenuItem>("Minimize", "performMiniaturize:", "m"));
  winMenu->addItem(make<MenuItem>("Close", "performClose:", "w"));
  winItem->setSubmenu(winMenu);
  auto helpItem = make<MenuItem>("Help", "", "");
  auto helpMenu = make<Menu>("Help");
  auto help = make<MenuItem>("%@ Help", "showHelp:", "?");
  help->setTarget(controller);
  helpMenu->addItem(help);
  helpItem->setSubmenu(helpMenu);
  menu->addItem(appItem);
  menu->addItem(winItem);
  menu->addItem(helpItem);
  return menu;
}

TEST_F(ApplicationTest, KeyEquivalentsMatchWithControl) {
  auto menu = mainMenu(nullptr);
  struct Case {
    const char* chars;
    uint32_t flags;
    const char* action;  // nullptr: no item
  } cases[] = {
      {"q", kControlKeyMask, "terminate:"},
      {"Q", kControlKeyMask | kAlphaShiftKeyMask, "terminate:"},  // Caps Lock does not get in the way
      {"q", kControlKeyMask | kShiftKeyMask, nullptr},
      {"q", 0, nullptr},
      {"q", kControlKeyMask | kAlternateKeyMask, nullptr},
      {"q", kCommandKeyMask, nullptr},
      {"h", kControlKeyMask, "hide:"},
      {"w", kControlKeyMask, "performClose:"},
      {"?", kControlKeyMask | kShiftKeyMask, "showHelp:"},  // Shift is part of "?"
      {"x", kControlKeyMask, nullptr},
  };
  for (auto c : cases) {
    EventRecord r;
    r.type = kKeyDown;
    r.charactersIgnoringModifiers = c.chars;
    r.modifierFlags = c.flags;
    auto e = Event::with(r);
    MenuItem* item = menu->itemForKeyEquivalent(*e);
    if (c.action) {
      ASSERT_NE(item, nullptr) << c.chars << " " << c.flags;
      EXPECT_EQ(item->action(), c.action);
    } else {
      EXPECT_EQ(item, nullptr) << c.chars << " " << c.flags;
    }
  }
  // Only key-down events, only enabled items.
  EventRecord up;
  up.type = kKeyUp;
  up.charactersIgnoringModifiers = "q";
  up.modifierFlags = kControlKeyMask;
  EXPECT_EQ(menu->itemForKeyEquivalent(*Event::with(up)), nullptr);
  menu->itemAtIndex(0)->submenu()->itemAtIndex(2)->setEnabled(false);
  up.type = kKeyDown;
  EXPECT_EQ(menu->itemForKeyEquivalent(*Event::with(up)), nullptr);
}

TEST_F(ApplicationTest, MatchedKeyEquivalentPerformsItsActionAndIsNotDelivered) {
  Target controller;
  controller.answers = {"showHelp:"};
  app.setMainMenu(mainMenu(&controller));
  struct KeyView : View {
    std::vector<std::string> keys;
    bool acceptsFirstResponder() override { return true; }
    void keyDown(Event& e) override { keys.push_back("down " + e.charactersIgnoringModifiers()); }
    void keyUp(Event& e) override { keys.push_back("up " + e.charactersIgnoringModifiers()); }
  };
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, kTitledWindowMask | kClosableWindowMask);
  auto view = make<KeyView>();
  w->setContentView(view);
  w->makeFirstResponder(view.get());
  w->makeKeyAndOrderFront(nullptr);

  host.pressKey(*w, "?", 44, kControlKeyMask | kShiftKeyMask);
  EXPECT_EQ(controller.performed, (std::vector<std::string>{"showHelp:"}));
  host.pressKey(*w, "a", 0);
  host.pressKey(*w, "w", 13, kControlKeyMask);
  EXPECT_TRUE(w->isClosed());
  EXPECT_EQ(view->keys, (std::vector<std::string>{"up ?", "down a",
                                                  "up a"}));  // the key-up of Ctrl+W finds the window closed

  host.pressKey(*w, "q", 12, kControlKeyMask);  // a closed window still lets the menu work
  EXPECT_TRUE(app.isTerminating());
}

TEST_F(ApplicationTest, ActionsGoToTargetThenRespondersThenKeyWindowThenApplication) {
  Target explicitTarget, first, second;
  explicitTarget.answers = {"a:"};
  first.answers = {"b:"};
  second.answers = {"b:", "c:", "hide:"};
  app.addActionResponder(&first);
  app.addActionResponder(&second);
  EXPECT_TRUE(app.sendAction("a:", &explicitTarget, nullptr));
  EXPECT_TRUE(app.sendAction("b:", &explicitTarget, nullptr));  // the target does not answer b:
  EXPECT_TRUE(app.sendAction("c:", nullptr, nullptr));
  EXPECT_TRUE(app.sendAction("hide:", nullptr, nullptr));  // a responder comes before the application
  EXPECT_FALSE(app.sendAction("nobody:", nullptr, nullptr));
  EXPECT_EQ(explicitTarget.performed, (std::vector<std::string>{"a:"}));
  EXPECT_EQ(first.performed, (std::vector<std::string>{"b:"}));
  EXPECT_EQ(second.performed, (std::vector<std::string>{"c:", "hide:"}));
  EXPECT_FALSE(app.isHidden());

  app.removeActionResponder(&second);
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, kTitledWindowMask | kMiniaturizableWindowMask);
  w->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(app.sendAction("performMiniaturize:", nullptr, nullptr));
  EXPECT_TRUE(w->isMiniaturized());
  EXPECT_TRUE(app.sendAction("hide:", nullptr, nullptr));
  EXPECT_TRUE(app.isHidden());
}

TEST(NotificationCenterTest, ObserversBySenderAndRemovalDuringPost) {
  NotificationCenter nc;
  int a = 0, b = 0, any = 0;
  int senderA = 0, senderB = 0;
  NotificationCenter::Token tb = 0;
  nc.addObserver("n", &senderA, [&](Notification&) {
    ++a;
    nc.removeObserver(tb);  // removing a later observer during the post: it is not called
  });
  tb = nc.addObserver("n", &senderB, [&](Notification&) { ++b; });
  nc.addObserver("n", nullptr, [&](Notification&) { ++any; });
  nc.post("n", &senderB);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  nc.post("n", &senderA);
  nc.post("n", &senderB);
  nc.post("other", &senderA);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(any, 3);
}

TEST(BackendTable, ChoosesWhatIsAskedAndExplainsFailures) {
  std::string error;
  auto sim = chooseBackend("sim", &error);
  ASSERT_TRUE(sim);
  EXPECT_STREQ(sim->name(), "sim");
  EXPECT_EQ(currentHost(), sim.get());
  sim.reset();
  EXPECT_EQ(currentHost(), nullptr);

  EXPECT_FALSE(chooseBackend("nonesuch", &error));
  EXPECT_NE(error.find("unknown host backend 'nonesuch'"), std::string::npos);
  EXPECT_NE(error.find("sim"), std::string::npos);

  registerBackend(
      "test-absent", [] { return false; }, [](std::string*) -> std::unique_ptr<Host> { return nullptr; });
  EXPECT_FALSE(chooseBackend("test-absent", &error));
  EXPECT_NE(error.find("not available"), std::string::npos);

  setenv("VESPERPLAY_HOST", "sim", 1);
  auto fromEnv = chooseBackend({}, &error);
  unsetenv("VESPERPLAY_HOST");
  ASSERT_TRUE(fromEnv);
  EXPECT_STREQ(fromEnv->name(), "sim");
}

TEST(BackendTable, WithoutADisplayTheSimIsNotChosenSilently) {
  registerBackend(
      "sdl", [] { return false; }, [](std::string*) -> std::unique_ptr<Host> { return nullptr; });
  unsetenv("VESPERPLAY_HOST");
  std::string error;
  EXPECT_FALSE(chooseBackend({}, &error));
  EXPECT_NE(error.find("no display"), std::string::npos);
}

}  // namespace
}  // namespace vp::host
