// Window geometry, state, delegate notifications and autosave on the simulated host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "host/sim/sim_host.h"

namespace vp::host {
namespace {

using sim::SimHost;

// Records delegate notifications in order.
struct Recorder : WindowDelegate {
  std::vector<std::string> seen;
  bool allowClose = true;
  Size resizeAnswer{-1, -1};
  void windowWillMove(Notification&) override { seen.push_back("willMove"); }
  void windowDidMove(Notification&) override { seen.push_back("didMove"); }
  Size windowWillResize(Window&, Size s) override {
    seen.push_back("willResize");
    return resizeAnswer.width >= 0 ? resizeAnswer : s;
  }
  void windowDidResize(Notification&) override { seen.push_back("didResize"); }
  void windowDidChangeScreen(Notification&) override { seen.push_back("didChangeScreen"); }
  void windowWillMiniaturize(Notification&) override { seen.push_back("willMiniaturize"); }
  void windowDidMiniaturize(Notification&) override { seen.push_back("didMiniaturize"); }
  void windowDidDeminiaturize(Notification&) override { seen.push_back("didDeminiaturize"); }
  void windowDidExpose(Notification&) override { seen.push_back("didExpose"); }
  void windowDidBecomeKey(Notification&) override { seen.push_back("didBecomeKey"); }
  void windowDidResignKey(Notification&) override { seen.push_back("didResignKey"); }
  void windowDidBecomeMain(Notification&) override { seen.push_back("didBecomeMain"); }
  void windowDidResignMain(Notification&) override { seen.push_back("didResignMain"); }
  bool windowShouldClose(Window&) override {
    seen.push_back("shouldClose");
    return allowClose;
  }
  void windowWillClose(Notification&) override { seen.push_back("willClose"); }
};

class WindowTest : public ::testing::Test {
 protected:
  SimHost host{{Rect{{0, 0}, {1440, 900}}, Rect{{1440, 0}, {1024, 768}}}};
  Recorder rec;
  Ref<Window> open(Rect content, uint32_t style) {
    auto w = make<Window>(content, style);
    w->setDelegate(&rec);
    return w;
  }
};

TEST_F(WindowTest, FrameAddsTitleBarForTitledStylesOnly) {
  struct Case {
    uint32_t style;
    float frameHeight;
  } cases[] = {{kBorderlessWindowMask, 384},
               {kTitledWindowMask, 406},
               {kTitledWindowMask | kResizableWindowMask, 406},
               {kClosableWindowMask | kResizableWindowMask, 384}};
  for (auto c : cases) {
    auto w = make<Window>(Rect{{464, 258}, {512, 384}}, c.style);
    EXPECT_EQ(w->frame(), (Rect{{464, 258}, {512, c.frameHeight}})) << "style " << c.style;
    EXPECT_EQ(w->contentRectForFrameRect(w->frame()), (Rect{{464, 258}, {512, 384}}));
  }
  // The runner measures the title bar as 100 minus the content height of a 100-point frame.
  EXPECT_EQ(100 - Window::contentRectForFrameRect(Rect{{0, 0}, {100, 100}}, kTitledWindowMask).size.height,
            22);
  EXPECT_EQ(Window::frameRectForContentRect(Rect{{0, 0}, {100, 100}}, 0).size.height, 100);
}

TEST_F(WindowTest, ContentViewFollowsFrameAndPostsFrameChange) {
  auto w = open(Rect{{100, 100}, {640, 480}}, kTitledWindowMask | kResizableWindowMask);
  auto view = make<View>();
  int posted = 0;
  host.notificationCenter().addObserver(kViewFrameDidChangeNotification, view.get(), [&](Notification& n) {
    EXPECT_EQ(n.object(), view.get());
    ++posted;
  });
  w->setContentView(view);
  EXPECT_EQ(view->frame(), (Rect{{0, 0}, {640, 480}}));
  EXPECT_EQ(posted, 1);

  w->setFrame(Rect{{100, 100}, {800, 622}}, true, false);
  EXPECT_EQ(view->frame(), (Rect{{0, 0}, {800, 600}}));
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didResize"}));

  // A move alone changes no view size.
  rec.seen.clear();
  w->setFrame(Rect{{50, 60}, {800, 622}}, true, false);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didMove"}));

  // The same frame again changes and posts nothing.
  rec.seen.clear();
  w->setFrame(w->frame(), true, false);
  EXPECT_TRUE(rec.seen.empty());

  // Posting off: the frame changes silently.
  view->setPostsFrameChangedNotifications(false);
  w->setFrame(Rect{{50, 60}, {400, 322}}, true, false);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(view->frame().size, (Size{400, 300}));
}

TEST_F(WindowTest, RejectsNonFiniteFramesAndClampsNegativeSizes) {
  auto w = open(Rect{{0, 0}, {100, 100}}, 0);
  const Rect before = w->frame();
  w->setFrame(Rect{{NAN, 0}, {10, 10}}, true, false);
  EXPECT_EQ(w->frame(), before);
  w->setFrame(Rect{{5, 5}, {-10, 20}}, true, false);
  EXPECT_EQ(w->frame(), (Rect{{5, 5}, {0, 20}}));
}

TEST_F(WindowTest, UserMoveAndResizeAskAndNotifyTheDelegate) {
  auto w = open(Rect{{100, 100}, {640, 480}}, kTitledWindowMask | kResizableWindowMask);
  w->setMinSize(Size{80, 45});
  host.userMove(*w, Point{200, 150});
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"willMove", "didMove"}));
  EXPECT_EQ(w->frame().origin, (Point{200, 150}));

  rec.seen.clear();
  rec.resizeAnswer = Size{500, 422};
  EXPECT_EQ(host.userResize(*w, Size{900, 700}), (Size{500, 422}));
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"willResize", "didResize", "didMove"}));
  // The top edge stays where it was.
  EXPECT_EQ(maxY(w->frame()), 150 + 502);
  EXPECT_EQ(w->frame().size, (Size{500, 422}));

  // The minimum applies before the delegate is asked; a fixed-size window cannot be resized.
  rec.resizeAnswer = Size{-1, -1};
  EXPECT_EQ(host.userResize(*w, Size{10, 10}), (Size{80, 45}));
  auto fixed = open(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  EXPECT_EQ(host.userResize(*fixed, Size{300, 300}), (Size{100, 122}));
}

TEST_F(WindowTest, ScreenIsTheOneHoldingMostOfTheWindowAndChangesAreNotified) {
  auto w = open(Rect{{100, 100}, {640, 480}}, 0);
  ASSERT_TRUE(w->screen());
  EXPECT_EQ(w->screen()->displayID(), 1u);
  w->setFrame(Rect{{1200, 100}, {640, 480}}, true, false);  // mostly on the second screen
  EXPECT_EQ(w->screen()->displayID(), 2u);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didMove", "didChangeScreen"}));

  // Removing the second screen leaves the window on the first (it still overlaps it).
  rec.seen.clear();
  int posted = 0;
  host.notificationCenter().addObserver(kApplicationDidChangeScreenParametersNotification, nullptr,
                                        [&](Notification&) { ++posted; });
  host.setScreens({Rect{{0, 0}, {1440, 900}}});
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(w->screen()->displayID(), 1u);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didChangeScreen"}));
}

TEST_F(WindowTest, MainScreenFollowsTheKeyWindow) {
  EXPECT_EQ(host.mainScreen()->displayID(), 1u);
  auto w = open(Rect{{1500, 100}, {300, 300}}, kTitledWindowMask);
  w->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(host.mainScreen()->displayID(), 2u);
}

TEST_F(WindowTest, KeyAndMainStatus) {
  auto a = open(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  a->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(a->isVisible());
  EXPECT_TRUE(a->isKeyWindow());
  EXPECT_TRUE(a->isMainWindow());
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didBecomeKey", "didBecomeMain"}));

  // A borderless window cannot become key unless its class says so.
  auto plain = make<Window>(Rect{{0, 0}, {100, 100}}, kBorderlessWindowMask);
  plain->makeKeyAndOrderFront(nullptr);
  EXPECT_FALSE(plain->isKeyWindow());
  EXPECT_TRUE(a->isKeyWindow());

  struct AlwaysKey : Window {
    using Window::Window;
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
  };
  auto b = make<AlwaysKey>(Rect{{0, 0}, {100, 100}}, kBorderlessWindowMask);
  rec.seen.clear();
  b->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(b->isKeyWindow());
  EXPECT_FALSE(a->isKeyWindow());
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didResignKey", "didResignMain"}));
  EXPECT_EQ(host.application().keyWindow(), b.get());

  rec.seen.clear();
  host.focus(a.get());
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didBecomeKey", "didBecomeMain"}));
}

TEST_F(WindowTest, CloseIsOnceAndPerformCloseAsksTheDelegate) {
  auto w = open(Rect{{0, 0}, {100, 100}}, kTitledWindowMask | kClosableWindowMask);
  w->makeKeyAndOrderFront(nullptr);
  rec.seen.clear();
  rec.allowClose = false;
  w->performClose(nullptr);
  EXPECT_FALSE(w->isClosed());
  rec.allowClose = true;
  w->performClose(nullptr);
  EXPECT_TRUE(w->isClosed());
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose", "didResignKey",
                                                "didResignMain"}));
  rec.seen.clear();
  w->close();
  EXPECT_TRUE(rec.seen.empty());

  // Without a close button performClose does nothing; the window manager's close still works.
  auto fixed = open(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  fixed->performClose(nullptr);
  EXPECT_FALSE(fixed->isClosed());
  host.userClose(*fixed);
  EXPECT_TRUE(fixed->isClosed());
}

TEST_F(WindowTest, CloseFromInsideWillCloseHappensOnce) {
  struct Reentrant : Recorder {
    Window* w = nullptr;
    void windowWillClose(Notification& n) override {
      Recorder::windowWillClose(n);
      w->close();
    }
  } r;
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  r.w = w.get();
  w->setDelegate(&r);
  w->close();
  EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "willClose"), 1);
}

TEST_F(WindowTest, Miniaturize) {
  auto w = open(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  w->performMiniaturize(nullptr);  // no miniaturize button
  EXPECT_FALSE(w->isMiniaturized());
  w->miniaturize(nullptr);
  EXPECT_TRUE(w->isMiniaturized());
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"willMiniaturize", "didMiniaturize"}));
  rec.seen.clear();
  w->deminiaturize(nullptr);
  host.userMiniaturize(*w, true);  // through the window manager: will and did as well
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didDeminiaturize", "willMiniaturize", "didMiniaturize"}));
}

TEST_F(WindowTest, ViewFullScreenCoversTheScreenAndRestores) {
  auto w = open(Rect{{100, 100}, {640, 480}}, kTitledWindowMask);
  auto view = make<View>();
  w->setContentView(view);
  const Rect before = w->frame();
  auto second = host.screens()[1];
  EXPECT_TRUE(view->enterFullScreenMode(second.get(), nullptr));
  EXPECT_TRUE(view->isInFullScreenMode());
  EXPECT_EQ(w->frame(), second->frame());
  EXPECT_EQ(view->frame(), (Rect{{0, 0}, second->frame().size}));  // no title bar in full screen
  EXPECT_FALSE(view->enterFullScreenMode(second.get(), nullptr));  // already
  view->exitFullScreenMode(nullptr);
  EXPECT_FALSE(view->isInFullScreenMode());
  EXPECT_EQ(w->frame(), before);
  EXPECT_EQ(view->frame(), (Rect{{0, 0}, {640, 480}}));

  host.setFullScreenRefused(true);
  EXPECT_FALSE(view->enterFullScreenMode(nullptr, nullptr));
  EXPECT_EQ(w->frame(), before);
  // A view that is not a window's content view has no full-screen mode.
  EXPECT_FALSE(make<View>()->enterFullScreenMode(nullptr, nullptr));
}

TEST_F(WindowTest, FrameAutosaveRestoresSavesAndIgnoresBadFrames) {
  auto first = open(Rect{{100, 100}, {640, 480}}, kTitledWindowMask);
  EXPECT_FALSE(first->setFrameAutosaveName("Main"));  // nothing saved yet: registers and saves
  first->setFrame(Rect{{300, 200}, {800, 622}}, true, false);
  EXPECT_EQ(host.defaultsStore().stringForKey("NSWindow Frame Main"), "300 200 800 622 0 0 1440 900");

  auto second = open(Rect{{100, 100}, {640, 480}}, kTitledWindowMask);
  EXPECT_TRUE(second->setFrameUsingName("Main"));
  EXPECT_EQ(second->frame(), (Rect{{300, 200}, {800, 622}}));

  struct Case {
    const char* saved;
    bool restores;
  } cases[] = {
      {"", false},
      {"garbage", false},
      {"1 2 3", false},
      {"10 10 0 100", false},        // empty size
      {"10 10 nan 100", false},      // not finite
      {"5000 5000 100 100", false},  // on no screen
      {"1500 10 200 100 1440 0 1024 768", true},
  };
  for (auto c : cases) {
    host.defaultsStore().setStringForKey("NSWindow Frame T", c.saved);
    auto w = open(Rect{{1, 1}, {50, 50}}, 0);
    EXPECT_EQ(w->setFrameUsingName("T"), c.restores) << c.saved;
    if (!c.restores) {
      EXPECT_EQ(w->frame(), (Rect{{1, 1}, {50, 50}})) << c.saved;
    }
  }
}

TEST_F(WindowTest, FullScreenFrameIsNotAutosaved) {
  auto w = open(Rect{{100, 100}, {640, 480}}, kTitledWindowMask);
  auto view = make<View>();
  w->setContentView(view);
  w->setFrameAutosaveName("Main");
  const std::string saved = host.defaultsStore().stringForKey("NSWindow Frame Main");
  view->enterFullScreenMode(nullptr, nullptr);
  EXPECT_EQ(host.defaultsStore().stringForKey("NSWindow Frame Main"), saved);
}

TEST_F(WindowTest, CallLogRecordsWindowCallsInOrder) {
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, kTitledWindowMask);
  host.log().clear();
  w->setLevel(shieldingWindowLevel());
  w->setTitle("Hello");
  w->setHasShadow(false);
  w->setAlphaValue(2.0f);
  w->setOpaque(false);
  w->setBackgroundColor(Color::withRGBA(0, 0, 0, 0));
  w->setIgnoresMouseEvents(true);
  w->setFrame(Rect{{1, 2}, {3, 4}}, true, true);
  w->orderOut(nullptr);
  EXPECT_EQ(host.log().linesWithPrefix("window."),
            (std::vector<std::string>{"window.setLevel " + std::to_string(kShieldingWindowLevel),
                                      "window.setTitle Hello", "window.setHasShadow 0",
                                      "window.setAlphaValue 1", "window.setOpaque 0",
                                      "window.setBackgroundColor 0 0 0 0", "window.setIgnoresMouseEvents 1",
                                      "window.setFrame 1 2 3 4 1 1", "window.orderOut"}));
  EXPECT_EQ(w->alphaValue(), 1.0f);
}

TEST(WindowLevels, TableIsOrdered) {
  const int32_t desktop = windowLevelForKey(kDesktopWindowLevelKey),
                normal = windowLevelForKey(kNormalWindowLevelKey),
                floating = windowLevelForKey(kFloatingWindowLevelKey),
                saver = windowLevelForKey(kScreenSaverWindowLevelKey), shield = shieldingWindowLevel();
  EXPECT_LT(desktop, normal);
  EXPECT_LT(normal, floating);
  EXPECT_LT(floating, saver);
  EXPECT_LT(saver, shield);
  EXPECT_EQ(normal, 0);
  EXPECT_EQ(windowLevelForKey(999), normal);
}

TEST(Autoresizing, SharesTheChangeAmongFlexibleParts) {
  SimHost host;
  auto parent = make<View>(Rect{{0, 0}, {200, 100}});
  auto topRow = make<View>(Rect{{0, 80}, {200, 20}});
  topRow->setAutoresizingMask(View::kViewMaxYMargin | View::kViewWidthSizable);
  auto centred = make<View>(Rect{{50, 25}, {100, 50}});
  centred->setAutoresizingMask(View::kViewMinXMargin | View::kViewMaxXMargin | View::kViewMinYMargin |
                               View::kViewMaxYMargin);
  auto fixed = make<View>(Rect{{10, 10}, {20, 20}});
  parent->addSubview(topRow);
  parent->addSubview(centred);
  parent->addSubview(fixed);

  parent->setFrameSize(Size{300, 160});
  EXPECT_EQ(topRow->frame(), (Rect{{0, 80}, {300, 20}}));  // the space above took all 60 points
  EXPECT_EQ(centred->frame(), (Rect{{100, 55}, {100, 50}}));
  EXPECT_EQ(fixed->frame(), (Rect{{10, 10}, {20, 20}}));

  parent->setAutoresizesSubviews(false);
  parent->setFrameSize(Size{10, 10});
  EXPECT_EQ(topRow->frame(), (Rect{{0, 80}, {300, 20}}));
}

}  // namespace
}  // namespace vp::host

namespace vp::host {
namespace {

// A window system that adjusts every requested frame (as a window manager keeping windows below a
// panel does) and reports it while the request is still being made.
class AdjustingHost : public sim::SimHost {
 public:
  class Backend : public WindowBackend {
   public:
    explicit Backend(Window& w) : w_(w) {}
    Status applyFrame(Rect f, bool) override {
      f.origin.y = std::min(f.origin.y, 500.0f);
      w_.backendFrameDidChange(f);
      return Status::Success;
    }
    Status applyLevel(int32_t) override { return Status::Success; }
    Status applyTitle(const std::string&) override { return Status::Success; }
    Status orderFront(bool) override { return Status::Success; }
    Status orderOut() override { return Status::Success; }
    Status enterViewFullScreen(const Screen&) override { return Status::Success; }
    Status exitViewFullScreen(Rect) override { return Status::Success; }
    void close() override {}

   private:
    Window& w_;
  };
  std::unique_ptr<WindowBackend> createWindowBackend(Window& w) override {
    return std::make_unique<Backend>(w);
  }
};

TEST(WindowBackendReports, AnAdjustedFrameIsAnnouncedOnce) {
  AdjustingHost host;
  Recorder rec;
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, 0);
  w->setDelegate(&rec);
  w->setFrame(Rect{{10, 800}, {200, 100}}, true, false);
  EXPECT_EQ(w->frame(), (Rect{{10, 500}, {200, 100}}));
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"didResize", "didMove"}));
}

}  // namespace
}  // namespace vp::host

namespace vp::host {
namespace {

// Frames from wherever they come (the window's creation from options, a frame the composition asks
// for, a saved frame) are kept to what the screens can show; a saved frame that is absurd or off
// every screen is ignored with a message. The screens here span 2464 x 900; decorations may add 256.
TEST_F(WindowTest, FramesAreKeptToWhatTheScreensCanShow) {
  struct Case {
    const char* label;
    std::function<void(Window&)> apply;
    Rect expected;
  } cases[] = {
      {"created from huge options", [](Window&) {}, Rect{{0, 0}, {2720, 1156}}},
      {"set to 10^8 points",
       [](Window& w) {
         w.setFrame(Rect{{0, 0}, {1e8f, 1e8f}}, true, false);
       },
       Rect{{0, 0}, {2720, 1156}}},
      {"set far outside the coordinate range",
       [](Window& w) {
         w.setFrame(Rect{{1e9f, -1e9f}, {300, 200}}, true, false);
       },
       Rect{{32767 - 300, -32767}, {300, 200}}},
      {"an ordinary frame stays as it is",
       [](Window& w) {
         w.setFrame(Rect{{100, 50}, {640, 480}}, true, false);
       },
       Rect{{100, 50}, {640, 480}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto w = open(Rect{{0, 0}, {1e8f, 1e8f}}, 0);
    c.apply(*w);
    EXPECT_EQ(w->frame(), c.expected);
  }

  struct Saved {
    const char* text;
    const char* message;
  } saved[] = {
      {"0 0 100000000 100000000 0 0 1440 900 ", "is not a usable size; it is ignored"},
      {"50000 50000 300 200 0 0 1440 900 ", "lies off every screen; it is ignored"},
  };
  for (auto& s : saved) {
    SCOPED_TRACE(s.text);
    host.defaultsStore().setStringForKey("NSWindow Frame Absurd", s.text);
    auto w = open(Rect{{10, 10}, {300, 200}}, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(w->setFrameUsingName("Absurd"));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(s.message), std::string::npos) << log;
    EXPECT_EQ(w->frame(), (Rect{{10, 10}, {300, 200}}));
  }
}

}  // namespace
}  // namespace vp::host
