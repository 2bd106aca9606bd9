// Notifications: pulses, geometry, screens, drops, window close, termination and help.
#include "controller_fixture.h"

namespace vp::runner::test {
namespace {

// Each test starts with ready(); the blank notification in note_ is handed to every handler called
// directly, so only the handler chosen decides what a frame carries.
class NotificationsTest : public ControllerFixture {
 protected:
  // Launches, then drains the main-thread work queued by set-up; clearing frames and the log
  // afterwards makes later counts and orderings cover only what the test itself causes.
  // controller() and renderer_ are not usable before this runs.
  void ready() {
    launch();
    host().runUntilIdle();
    renderer_->clearFrames();
    host().log().clear();
  }
  host::Notification& note() { return *note_; }
  Ref<host::Notification> note_ = make<host::Notification>("", nullptr);
};

// One pulse: the key expected in exactly one frame, whether it belongs in the application or the
// window input dictionary, and how to call the handler.
struct PulseRow {
  const char* key;
  bool application;  // else the window input dictionary
  void (*send)(RunnerController&, host::Notification&);
};

// The lambda captures nothing, so it converts to the row's plain function pointer; it calls the
// controller method named by the macro argument with the notification.
#define ROW(key, app, method)                                                 \
  PulseRow {                                                                  \
    key, app, [](RunnerController& c, host::Notification& n) { c.method(n); } \
  }

// Twenty rows: eight application pulses and twelve window pulses, each checked by the loop in the
// first test.
const PulseRow kPulseRows[] = {
    ROW("applicationWillHide", true, applicationWillHide),
    ROW("applicationDidHide", true, applicationDidHide),
    ROW("applicationWillUnhide", true, applicationWillUnhide),
    ROW("applicationDidUnhide", true, applicationDidUnhide),
    ROW("applicationWillBecomeActive", true, applicationWillBecomeActive),
    ROW("applicationDidBecomeActive", true, applicationDidBecomeActive),
    ROW("applicationWillResignActive", true, applicationWillResignActive),
    ROW("applicationDidResignActive", true, applicationDidResignActive),
    ROW("windowWillMove", false, windowWillMove),
    ROW("windowDidMove", false, windowDidMove),
    ROW("windowDidResize", false, windowDidResize),
    ROW("windowDidChangeScreen", false, windowDidChangeScreen),
    ROW("windowWillMiniaturize", false, windowWillMiniaturize),
    ROW("windowDidMiniaturize", false, windowDidMiniaturize),
    ROW("windowDidExpose", false, windowDidExpose),
    ROW("windowDidBecomeKey", false, windowDidBecomeKey),
    ROW("windowDidResignKey", false, windowDidResignKey),
    ROW("windowDidBecomeMain", false, windowDidBecomeMain),
    ROW("windowDidResignMain", false, windowDidResignMain),
    PulseRow{"windowWillResize", false,
             [](RunnerController& c, host::Notification&) {
               // windowWillResize answers with a size instead of taking a notification; fractional
               // sizes show any rounding, and the loop still requires its one pulse frame.
               const Size proposed{333.5f, 222.25f};
               EXPECT_EQ(c.windowWillResize(*c.appWindow(), proposed), proposed);
             }},
};
#undef ROW

TEST_F(NotificationsTest, EveryPulseShowsItsKeyInExactlyOneSynchronousFrame) {
  ready();
  for (const PulseRow& row : kPulseRows) {
    SCOPED_TRACE(row.key);
    // Cleared per row so frames() holds only the frame this row's handler renders.
    renderer_->clearFrames();
    host().log().clear();
    row.send(controller(), note());
    const auto frames = renderer_->frames();
    // The frame is rendered inside the handler call, before it returns, so it is already recorded
    // here.
    ASSERT_EQ(frames.size(), 1u);
    const Dictionary* inFrame = row.application ? frames[0].appInput.get() : frames[0].winInput.get();
    EXPECT_TRUE(foundation::boolValue(inFrame ? inFrame->objectForKey(row.key) : nullptr));
    // Pulse frames are rendered on the calling main thread, not on the display-link thread.
    EXPECT_EQ(frames[0].thread, std::this_thread::get_id());
    // Gone afterwards, and the link runs again; the time was asked before the stop.
    EXPECT_FALSE(has(controller().appDictInput(), row.key));
    EXPECT_FALSE(has(controller().winDictInput(), row.key));
    EXPECT_TRUE(link()->isRunning());
    const auto lines = log();
    // The current time is asked before the link is stopped, the GL context is made current before
    // the flush, and the link starts again only after the flush.
    EXPECT_LT(find(lines, "link.getCurrentTime"), find(lines, "link.stop"));
    EXPECT_LT(find(lines, "gl.makeCurrent"), find(lines, "gl.flushBuffer"));
    EXPECT_LT(find(lines, "gl.flushBuffer"), find(lines, "link.start"));
    // The next display-link frame no longer has it.
    frame();
    const auto next = renderer_->lastFrame();
    EXPECT_FALSE(has(next.appInput.get(), row.key));
    EXPECT_FALSE(has(next.winInput.get(), row.key));
  }
  // Checked once after every row, so a misuse of the GL context by any pulse fails here.
  EXPECT_TRUE(host().lastGLContext()->violations().empty());
}

TEST_F(NotificationsTest, TwoHandlersInARowGiveTwoFramesEachWithItsOwnKey) {
  ready();
  // The simulated move sends two notifications; each handler renders its own frame, so two frames
  // with one key each.
  host().userMove(window(), Point{300, 200});  // will-move, then did-move
  const auto frames = renderer_->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(has(frames[0].winInput.get(), "windowWillMove"));
  EXPECT_FALSE(has(frames[0].winInput.get(), "windowDidMove"));
  EXPECT_TRUE(has(frames[1].winInput.get(), "windowDidMove"));
  EXPECT_FALSE(has(frames[1].winInput.get(), "windowWillMove"));
  // The geometry was stored before the did-move frame: outer origin.
  EXPECT_FLOAT_EQ(foundation::floatValue(frames[1].winInput->objectForKey("windowXPosition")), 300);
  EXPECT_FLOAT_EQ(foundation::floatValue(frames[1].winInput->objectForKey("windowYPosition")), 200);
  EXPECT_FLOAT_EQ(foundation::floatValue(controller().winDictInput()->objectForKey("windowXPosition")), 300);
}

TEST_F(NotificationsTest, ResizeStoresTheContentSize) {
  // Set on root_ before launch so writeBundle packages it into the composition.
  root_->setObject(yes(), "net.morvek.vl.resizable");
  ready();
  host().userResize(window(), Size{800, 622});
  const auto frames = renderer_->frames();
  ASSERT_GE(frames.size(), 2u);  // will-resize, did-resize (and did-move: the top edge stays)
  EXPECT_TRUE(has(frames[0].winInput.get(), "windowWillResize"));
  const Dictionary* w = nullptr;
  for (const auto& f : frames)
    if (has(f.winInput.get(), "windowDidResize")) w = f.winInput.get();
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(foundation::floatValue(w->objectForKey("windowWidth")), 800);
  // The frame was resized to 800 by 622 and the content is expected to be 600 high, so the 22
  // points of title bar are excluded.
  EXPECT_FLOAT_EQ(foundation::floatValue(w->objectForKey("windowHeight")), 600);  // without the title bar
  // No handler left the dictionary lock held after its frames.
  EXPECT_TRUE(controller().isDictLockFree());
}

TEST_F(NotificationsTest, PulseWhileStoppedStillRendersAndStartsTheLink) {
  ready();
  // Stopped by hand: the pulse must still render synchronously and then start the link again.
  link()->stop();
  controller().windowDidExpose(note());
  EXPECT_EQ(renderer_->frameCount(), 1u);
  EXPECT_TRUE(link()->isRunning());
}

TEST_F(NotificationsTest, ScreenChangesReplaceTheStandingScreenList) {
  ready();
  // Kept by pointer to prove the later list is a new object rather than the set-up list changed in
  // place.
  const Object* setUpList = controller().appDictInput()->objectForKey("applicationScreenConfiguration");
  host().setScreens({Rect{{0, 0}, {1440, 900}}, Rect{{1440, 0}, {1280, 1024}}});
  ASSERT_GE(renderer_->frameCount(), 1u);
  const auto* list = foundation::as<Array>(
      renderer_->frames().front().appInput->objectForKey("applicationScreenConfiguration"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(foundation::as<Value>(list->objectAtIndex(0))->rectValue(), (Rect{{0, 0}, {1440, 900}}));
  EXPECT_EQ(foundation::as<Value>(list->objectAtIndex(1))->rectValue(), (Rect{{1440, 0}, {1280, 1024}}));
  const Object* second = controller().appDictInput()->objectForKey("applicationScreenConfiguration");
  EXPECT_NE(second, setUpList);
  // It stands in later frames, and a later change replaces it.
  frame();
  EXPECT_TRUE(has(renderer_->lastFrame().appInput.get(), "applicationScreenConfiguration"));
  EXPECT_TRUE(link()->isRunning());
  // A second change replaces the list again, now with a single screen.
  host().setScreens({Rect{{0, 0}, {1920, 1080}}});
  const auto* third =
      foundation::as<Array>(controller().appDictInput()->objectForKey("applicationScreenConfiguration"));
  ASSERT_NE(third, nullptr);
  EXPECT_NE(static_cast<const Object*>(third), second);
  EXPECT_EQ(third->count(), 1u);
}

TEST_F(NotificationsTest, DroppedFilesArriveAsTheReceivedArrayForOneFrame) {
  ready();
  auto files = make<MutableArray>();
  for (const char* p : {"/tmp/a.png", "/tmp/b.png", "/tmp/c.png"}) files->addObject(str(p));
  controller().droppedFiles(files.get());
  ASSERT_EQ(renderer_->frameCount(), 1u);
  // The very array passed in reaches the frame, then is dropped from the controller's dictionary.
  EXPECT_EQ(renderer_->lastFrame().appInput->objectForKey("applicationDroppedFiles"), files.get());
  EXPECT_FALSE(has(controller().appDictInput(), "applicationDroppedFiles"));
  frame();
  EXPECT_FALSE(has(renderer_->lastFrame().appInput.get(), "applicationDroppedFiles"));
  // Recorded frames hold references to the array; clearing them first leaves the test's own
  // reference as the only one counted next.
  renderer_->clearFrames();
  EXPECT_EQ(files->retainCount(), 1);  // no longer referenced by the controller
  // Through the window, as a real drop arrives.
  renderer_->clearFrames();
  // A drop through the window, across all frames it causes, must give one frame carrying the two
  // paths.
  EXPECT_TRUE(host().drop(window(), {"/tmp/x", "/tmp/y"}));
  size_t withFiles = 0;
  for (const auto& f : renderer_->frames()) {
    if (const auto* dropped = foundation::as<Array>(f.appInput->objectForKey("applicationDroppedFiles"))) {
      ++withFiles;
      EXPECT_EQ(dropped->count(), 2u);
    }
  }
  EXPECT_EQ(withFiles, 1u);
}

TEST_F(NotificationsTest, ClosingTheWindowTerminatesWithTwoFramesInARowAndTheLinkStopped) {
  ready();
  // Closing renders a will-close frame, then a will-terminate frame without the will-close key.
  host().userClose(window());
  const auto frames = renderer_->frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(has(frames[0].winInput.get(), "windowWillClose"));
  EXPECT_TRUE(has(frames[1].appInput.get(), "applicationWillTerminate"));
  EXPECT_FALSE(has(frames[1].winInput.get(), "windowWillClose"));
  EXPECT_EQ(host().exitStatus(), 0);
  // No display-link frame between the two: the link is not started before the process would end.
  // (The simulated host goes on closing the window after that; its resign notifications pulse.)
  const auto lines = log();
  // The link is started only after the exit is logged, and no link callback ran at all; without
  // the fade option no fade step is logged.
  EXPECT_GT(find(lines, "link.start"), find(lines, "app.exit"));
  EXPECT_EQ(find(lines, "link.callback"), -1);
  EXPECT_EQ(count("fade."), 0u);
}

TEST_F(NotificationsTest, TerminationWithFadeRemovesTheWindowBetweenTheFadesOnce) {
  root_->setObject(yes(), "net.morvek.vl.fadeInOut");
  ready();
  // A stored default gives termination something to write to the defaults file checked at the end.
  services::defaultsSetObject(num(7).get(), *String::with("saved"));
  host().application().terminate(nullptr);
  const auto lines = log();
  // The expected order: reserve the fade, fade out, order the window out, close it, fade back,
  // release. The numbers are matched as the simulated host logs them.
  const long acquire = find(lines, "fade.acquire 15");
  const long out = find(lines, "fade.fade 0.3 0 1 0 0 0");
  const long orderOut = find(lines, "window.orderOut");
  const long close = find(lines, "window.close");
  const long back = find(lines, "fade.fade 0.5 1 0 0 0 0");
  const long release = find(lines, "fade.release");
  ASSERT_GE(acquire, 0) << testing::PrintToString(lines);
  EXPECT_LT(acquire, out);
  EXPECT_LT(out, orderOut);
  EXPECT_LT(orderOut, close);
  EXPECT_LT(close, back);
  EXPECT_LT(back, release);
  // One termination frame; the close's own will-close pulse follows it; no second termination.
  size_t terminateFrames = 0;
  for (const auto& f : renderer_->frames())
    terminateFrames += has(f.appInput.get(), "applicationWillTerminate");
  EXPECT_EQ(terminateFrames, 1u);
  EXPECT_EQ(count("fade.acquire"), 1u);
  EXPECT_FALSE(link()->isRunning());
  // The defaults reached the disk.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/config/vesperplay/net.example.demo.plist"));
}

TEST_F(NotificationsTest, TerminationWithoutFadeOrWithRefusedReservationLeavesTheWindow) {
  // Two cases: no fade option, and the option with the host refusing the reservation; in both the
  // window stays and only the termination frame renders.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "no option");
    if (refused) root_->setObject(yes(), "net.morvek.vl.fadeInOut");
    ready();
    host().setFadeReservationRefused(refused);
    host().application().terminate(nullptr);
    EXPECT_EQ(count("fade.fade"), 0u);
    EXPECT_EQ(count("window.orderOut"), 0u);
    EXPECT_EQ(count("window.close"), 0u);
    EXPECT_EQ(renderer_->frameCount(), 1u);
    EXPECT_EQ(host().exitStatus(), 0);
    // Rebuilds the temporary directory, defaults and root_ for the next case; the framework's own
    // TearDown after the test then finds the pointers already reset.
    TearDown();
    SetUp();
  }
}

TEST_F(NotificationsTest, WithoutTheProtocolPulsesStillRenderButCarryNothing) {
  // Replaced before launch, so the packaged composition lacks the protocol; the pulse renders but
  // sets no inputs and has no window dictionary.
  root_ = composition(false);
  ready();
  controller().windowDidExpose(note());
  ASSERT_EQ(renderer_->frameCount(), 1u);
  EXPECT_EQ(renderer_->lastFrame().inputSets, 0);
  EXPECT_FALSE(renderer_->lastFrame().winInput);
}

struct HelpCase {
  const char* url;
  bool opens;
};

TEST_F(NotificationsTest, HelpOpensOnlyAnAddressOfAtLeastEightCharacters) {
  const HelpCase cases[] = {{"http://", false},
                            {"http://x", true},
                            {"", false},
                            {"not a url at all", false},
                            {"https://example.net/help", true}};
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.url);
    // Set before ready() so writeBundle writes it into Info.plist under helpURL.
    helpURL_ = c.url;
    ready();
    // The action is handled in every case; only openedURLs shows whether the address was opened.
    EXPECT_TRUE(host().application().sendAction("showHelp:", nullptr, nullptr));
    ASSERT_EQ(host().openedURLs().size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(host().openedURLs()[0], c.url);
    }
    // Each case needs a fresh bundle, since the Info.plist is written at launch.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vp::runner::test
