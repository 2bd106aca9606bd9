// Applying outputs on its own: a snapshot applied to a window on the simulated host, with no
// controller, display link or second thread.
#include "runner/controller/apply_outputs.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"
#include "runner/views/RunnerView.h"

namespace vp::runner {
namespace {

using foundation::make;
using foundation::MutableDictionary;
using foundation::Number;
using host::sim::SimHost;

Ref<Dictionary> dict(std::initializer_list<std::pair<std::string_view, Ref<Object>>> entries) {
  auto d = make<MutableDictionary>();
  for (const auto& [k, v] : entries) d->setObject(v, k);
  return d;
}
Ref<Object> num(double v) { return Number::withDouble(v); }
Ref<Object> yes() { return Number::withBool(true); }

class ApplyOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.levels = presentation::measureWindowLevels();
    p_.runnerView = RunnerView::create();
    p_.appWindow = make<RunnerWindow>(host_, Rect{{100, 100}, {400, 300}}, host::kTitledWindowMask,
                                      host::BackingStoreType::Buffered, false);
    p_.appWindow->setContentView(p_.runnerView);
  }
  void apply(Ref<Dictionary> window, Ref<Dictionary> application = nullptr) {
    applyOutputs(OutputSnapshot{std::move(window), std::move(application)}, host_, p_, state_);
  }
  RunnerWindow& window() { return *p_.appWindow; }

  SimHost host_{std::vector<Rect>{Rect{{0, 0}, {1440, 900}}}};
  Presentation p_;
  AppliedOutputState state_;
};

TEST_F(ApplyOutputsTest, LevelIndicesOutsideTheTableActAsItsEnds) {
  const struct {
    double index;
    int level;
  } cases[] = {{-3, kDesktopLevel},    {0, kDesktopLevel},   {1.9, kNormalLevel}, {2, kFloatingLevel},
               {3, kScreenSaverLevel}, {4, kShieldingLevel}, {9, kShieldingLevel}};
  for (const auto& c : cases) {
    apply(dict({{"windowLevel", num(c.index)}}));
    EXPECT_EQ(window().level(), p_.levels.level[c.level]) << c.index;
  }
}

TEST_F(ApplyOutputsTest, AFrameRequestMovesTheWindowThenLocksOutSevenUpdates) {
  auto request = [](int x) {
    return dict({{"windowFrame", dict({{"x", num(x)}, {"y", num(50)}, {"w", num(320)}, {"h", num(200)}})}});
  };
  apply(request(10));
  // The content size asked for, plus the title bar of a bordered window.
  EXPECT_EQ(window().frame(), (Rect{{10, 50}, {320, 200 + SimHost::kTitleBarHeight}}));
  EXPECT_EQ(state_.motionLockout, 7u);
  for (int i = 0; i < 7; ++i) apply(request(20 + i));
  EXPECT_EQ(window().frame().origin.x, 10);
  apply(request(40));
  EXPECT_EQ(window().frame().origin.x, 40);
}

TEST_F(ApplyOutputsTest, FullScreenCoversTheScreenAndGivesTheWindowedFrameBack) {
  const Rect windowed = window().frame();
  apply(dict({{"windowFullscreen", yes()}}));
  EXPECT_TRUE(state_.isFullScreen);
  EXPECT_EQ(window().frame(), (Rect{{0, 0}, {1440, 900}}));
  EXPECT_EQ(state_.windowedSize, windowed);
  apply(dict({}));
  EXPECT_FALSE(state_.isFullScreen);
  EXPECT_EQ(window().frame(), windowed);
}

TEST_F(ApplyOutputsTest, AnEmptySnapshotResetsThePerUpdateProperties) {
  apply(dict({{"windowHasShadow", yes()}, {"windowOpaque", yes()}, {"windowIgnoresMouseEvents", yes()}}),
        dict({{"hideMouse", yes()}}));
  EXPECT_TRUE(window().hasShadow());
  EXPECT_TRUE(window().isOpaque());
  EXPECT_TRUE(window().ignoresMouseEvents());
  EXPECT_FALSE(host_.cursor().isVisible());
  apply(nullptr, nullptr);
  EXPECT_FALSE(window().hasShadow());
  EXPECT_FALSE(window().isOpaque());
  EXPECT_FALSE(window().ignoresMouseEvents());
  EXPECT_TRUE(host_.cursor().isVisible());
}

}  // namespace
}  // namespace vp::runner
