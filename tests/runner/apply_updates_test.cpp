// applyUpdates: preferences, termination, cursor, level, full screen, windowed frame with its
// motion lockout, and the per-update window properties.
#include "controller_fixture.h"

namespace vp::runner::test {
namespace {

class ApplyUpdatesTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    services::defaultsSetObject(num(1).get(), *String::with("volume"));
    services::defaultsSetObject(str("dark").get(), *String::with("theme"));
  }
  void ready() {
    launch();
    host().runUntilIdle();  // updates queued by set-up's own pulses
    host().log().clear();
  }
  static Ref<MutableDictionary> frameRequest(int x, int y, int w, int h, bool animate = false) {
    auto f = dict({{"x", num(x)}, {"y", num(y)}, {"w", num(w)}, {"h", num(h)}});
    if (animate) f->setObject(yes(), "animate");
    return f;
  }
};

TEST_F(ApplyUpdatesTest, UnchangedPreferencesWriteNothingAndKeepPrefsIdentity) {
  ready();
  const Dictionary* before = controller().prefs();
  outputs(nullptr, dict({{"applicationPreferences", dict({{"volume", num(1)}, {"theme", str("dark")}})}}));
  EXPECT_EQ(controller().prefs(), before);
}

TEST_F(ApplyUpdatesTest, ChangedPreferencesAreWrittenAndPrefsRefreshedOnce) {
  ready();
  const Dictionary* setUpSnapshot = controller().prefs();
  outputs(nullptr, dict({{"applicationPreferences",
                          dict({{"volume", num(1)}, {"speed", num(2)}, {"colour", str("red")}})}}));
  const Dictionary* refreshed = controller().prefs();
  EXPECT_NE(refreshed, setUpSnapshot);
  EXPECT_EQ(foundation::intValue(refreshed->objectForKey("speed")), 2);
  EXPECT_EQ(foundation::stringValue(refreshed->objectForKey("colour")), "red");
  Ref<Dictionary> stored = services::defaultsDictionaryRepresentation();
  EXPECT_EQ(foundation::intValue(stored->objectForKey("speed")), 2);
  // The composition's input still holds the set-up snapshot.
  EXPECT_EQ(controller().appDictInput()->objectForKey("applicationPreferences"), setUpSnapshot);
  EXPECT_FALSE(has(setUpSnapshot, "speed"));
  // The same values again: nothing differs from the refreshed snapshot, which keeps its identity.
  frame();
  EXPECT_EQ(controller().prefs(), refreshed);
}

TEST_F(ApplyUpdatesTest, ShouldTerminateTerminatesWithinTheRun) {
  ready();
  renderer_->setApplicationOutput(dict({{"applicationShouldTerminate", yes()}}));
  ASSERT_TRUE(link()->tick());
  ASSERT_FALSE(host().exitStatus().has_value());
  renderer_->clearFrames();
  host().runUntilIdle();
  EXPECT_EQ(host().exitStatus(), 0);
  // The will-terminate pulse rendered its frame during that run.
  ASSERT_GE(renderer_->frameCount(), 1u);
  EXPECT_TRUE(has(renderer_->frames()[0].appInput.get(), "applicationWillTerminate"));
  EXPECT_FALSE(link()->isRunning());
}

TEST_F(ApplyUpdatesTest, CursorIsHiddenAndShownOnlyOnChange) {
  ready();
  const auto hide = dict({{"hideMouse", yes()}});
  outputs(nullptr, hide);
  outputs(nullptr, hide);
  EXPECT_EQ(count("cursor.hide"), 1u);
  EXPECT_FALSE(host().cursorVisibleOnScreen());
  outputs(nullptr, dict({{"hideMouse", num(0)}}));
  outputs(nullptr, nullptr);  // absent: stays shown
  EXPECT_EQ(count("cursor.show"), 1u);
  EXPECT_TRUE(host().cursorVisibleOnScreen());
}

TEST_F(ApplyUpdatesTest, LevelGoesThroughTheTableAndIsSetOnlyOnChange) {
  ready();
  struct Case {
    Ref<Object> value;
    int32_t level;
  } cases[] = {
      {num(9), host::shieldingWindowLevel()},  // above the table: the last entry
      {num(2), host::kFloatingWindowLevel},   {str("3"), host::kScreenSaverWindowLevel},  // read leniently
      {num(-3), host::kDesktopWindowLevel},  // below the table: the first entry
      {num(1), host::kNormalWindowLevel},
  };
  for (const Case& c : cases) {
    host().log().clear();
    outputs(dict({{"windowLevel", c.value}}));
    outputs(dict({{"windowLevel", c.value}}));
    EXPECT_EQ(window().level(), c.level);
    EXPECT_EQ(count("window.setLevel"), 1u) << foundation::stringValue(c.value.get());
  }
  // Absent: untouched.
  host().log().clear();
  outputs(dict({}));
  EXPECT_EQ(count("window.setLevel"), 0u);
}

TEST_F(ApplyUpdatesTest, LevelFourWithFullScreenEntersViewFullScreenInTheSameRun) {
  ready();
  outputs(dict({{"windowLevel", num(4)}, {"windowFullscreen", yes()}}));
  const auto lines = log();
  EXPECT_LT(find(lines, "window.setLevel"), find(lines, "window.enterFullScreenMode"));
  EXPECT_TRUE(controller().runnerView()->isInFullScreenMode());
  EXPECT_TRUE(controller().isFullScreen());
  outputs(dict({{"windowLevel", num(4)}, {"windowFullscreen", yes()}}));
  EXPECT_EQ(count("window.enterFullScreenMode"), 1u);
  // Leaving takes the view out of full screen, without a frame of its own.
  host().log().clear();
  outputs(dict({{"windowLevel", num(4)}}));
  EXPECT_EQ(count("window.exitFullScreenMode"), 1u);
  EXPECT_EQ(count("window.setFrame"), 0u);
  EXPECT_FALSE(controller().isFullScreen());
}

TEST_F(ApplyUpdatesTest, ChosenScreenWindowEntersViewFullScreen) {
  root_->setObject(num(1), "net.morvek.vl.screen");
  ready();
  outputs(dict({{"windowFullscreen", yes()}}));
  EXPECT_TRUE(controller().runnerView()->isInFullScreenMode());
}

TEST_F(ApplyUpdatesTest, FrameFullScreenSavesAndRestoresTheWindowedFrame) {
  ready();
  const Rect windowed = window().frame();
  outputs(dict({{"windowFullscreen", yes()}, {"windowFrame", frameRequest(1, 2, 3, 4)}}));
  EXPECT_GE(find(log(), "window.setFrame 0 0 1440 900 1 0"), 0) << testing::PrintToString(log());
  EXPECT_EQ(controller().windowedSize(), windowed);
  EXPECT_FALSE(controller().runnerView()->isInFullScreenMode());
  // While in full screen "windowFrame" is not applied and the lockout does not move.
  host().log().clear();
  outputs(dict({{"windowFullscreen", yes()}, {"windowFrame", frameRequest(1, 2, 3, 4)}}));
  EXPECT_EQ(count("window.setFrame"), 0u);
  // Leaving restores the saved frame, animated as "windowFrame" asks (which here asks for that
  // same frame, so the windowed updates that follow change nothing).
  outputs(dict(
      {{"windowFrame", frameRequest(int(windowed.origin.x), int(windowed.origin.y), int(windowed.size.width),
                                    int(windowed.size.height - SimHost::kTitleBarHeight), true)}}));
  EXPECT_GE(find(log(), "window.setFrame " + host::formatRect(windowed) + " 1 1"), 0)
      << testing::PrintToString(log());
  EXPECT_EQ(window().frame(), windowed);
  EXPECT_FALSE(controller().isFullScreen());
  EXPECT_EQ(count("window.setFrame"), 1u);
}

TEST_F(ApplyUpdatesTest, WindowFrameAddsTheTitleBarAndLocksOutSevenUpdates) {
  ready();
  renderer_->setWindowOutput(dict({{"windowFrame", frameRequest(100, 200, 640, 480)}}));
  ASSERT_TRUE(link()->tick());
  // The run that moves the window; the move and resize pulses that follow queue further runs.
  size_t ignored = host().runUntilIdle() - 1;
  EXPECT_EQ(window().frame(), (Rect{{100, 200}, {640, 502}}));
  EXPECT_EQ(count("window.setFrame"), 1u);
  // Seven updates in all ignore even a different frame; the eighth applies it.
  const Rect next{{10, 20}, {300, 222}};
  renderer_->setWindowOutput(dict({{"windowFrame", frameRequest(10, 20, 300, 200)}}));
  while (ignored < 20) {
    ASSERT_TRUE(link()->tick());
    host().runUntilIdle();
    if (window().frame() == next) break;
    ++ignored;
  }
  EXPECT_EQ(ignored, 7u);
  EXPECT_EQ(window().frame(), next);
  EXPECT_EQ(count("window.setFrame"), 2u);
}

TEST_F(ApplyUpdatesTest, EqualFrameCallsNothingAndSetsNoLockout) {
  ready();
  const Rect f = window().frame();
  outputs(dict({{"windowFrame", frameRequest(int(f.origin.x), int(f.origin.y), int(f.size.width),
                                             int(f.size.height - SimHost::kTitleBarHeight))}}));
  EXPECT_EQ(count("window.setFrame"), 0u);
  EXPECT_EQ(controller().motionLockout(), 0u);
}

TEST_F(ApplyUpdatesTest, BorderlessWindowIgnoresTitleAndUsesTheFullHeight) {
  root_->setObject(yes(), "net.morvek.vl.borderless");
  ready();
  outputs(dict({{"windowTitle", str("Ignored")}, {"windowFrame", frameRequest(5, 6, 300, 200)}}));
  EXPECT_EQ(count("window.setTitle"), 0u);
  EXPECT_EQ(window().frame(), (Rect{{5, 6}, {300, 200}}));
}

TEST_F(ApplyUpdatesTest, PropertiesAreAppliedOnEveryUpdateAndBackgroundOnlyWhenGiven) {
  ready();
  auto colour = foundation::Color::withRGBA(1, 0, 0, 1);
  outputs(dict({{"windowTitle", str("Hello")},
                {"windowHasShadow", yes()},
                {"windowOpaque", yes()},
                {"windowIgnoresMouseEvents", yes()},
                {"windowBackgroundColor", colour}}));
  EXPECT_EQ(window().title(), "Hello");
  EXPECT_TRUE(window().hasShadow());
  EXPECT_TRUE(window().isOpaque());
  EXPECT_TRUE(window().ignoresMouseEvents());
  EXPECT_EQ(window().backgroundColor(), colour.get());
  // No window output at all: booleans read NO; title and colour stay.
  host().log().clear();
  outputs(nullptr);
  EXPECT_FALSE(window().hasShadow());
  EXPECT_FALSE(window().isOpaque());
  EXPECT_FALSE(window().ignoresMouseEvents());
  EXPECT_EQ(window().title(), "Hello");
  EXPECT_EQ(window().backgroundColor(), colour.get());
  EXPECT_EQ(count("window.setTitle"), 0u);
  EXPECT_EQ(count("window.setBackgroundColor"), 0u);
  // The title is set on every update, without comparing.
  outputs(dict({{"windowTitle", str("Hello")}}));
  outputs(dict({{"windowTitle", str("Hello")}}));
  EXPECT_EQ(count("window.setTitle"), 2u);
}

TEST_F(ApplyUpdatesTest, BackToBackRunsCountRunsNotFrames) {
  ready();
  outputs(dict({{"windowFrame", frameRequest(100, 200, 640, 480)}}));
  const uint32_t lockout = controller().motionLockout();
  ASSERT_GE(lockout, 3u);
  // Three frames rendered before the main thread gets to run: three runs on the same snapshots.
  ASSERT_TRUE(link()->tick());
  ASSERT_TRUE(link()->tick());
  ASSERT_TRUE(link()->tick());
  EXPECT_EQ(host().runUntilIdle(), 3u);
  EXPECT_EQ(controller().motionLockout(), lockout - 3);
}

}  // namespace
}  // namespace vp::runner::test
