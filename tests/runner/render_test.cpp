// The render path: composition time, pointer location, one event per frame, the protocol
// hand-over and the output snapshots, and the viewport.
#include "controller_fixture.h"

namespace vp::runner::test {
namespace {

class RenderTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    launch();
    renderer_->clearFrames();
    host().log().clear();
  }
  host::TimeStamp stamp(double seconds, bool valid = true) {
    host::TimeStamp t;
    t.videoTimeScale = 1000;
    t.videoTime = int64_t(seconds * 1000);
    t.flags = valid ? uint64_t(host::kTimeStampVideoTimeValid) : 0u;
    return t;
  }
  Point mouseArg(const ScriptedRenderer::Frame& f) {
    auto* v = foundation::as<Value>(f.args->objectForKey("QCRuntimeMouseLocationKey"));
    return v ? v->pointValue() : Point{-99, -99};
  }
};

TEST_F(RenderTest, FirstFrameDefinesTimeZeroAndLaterFramesFollowTheLink) {
  frame();
  frame();
  frame();
  const auto frames = renderer_->frames();
  ASSERT_EQ(frames.size(), 3u);
  const double period = double(link()->periodNanoseconds()) * 1e-9;
  EXPECT_EQ(frames[0].time, 0.0);
  EXPECT_NEAR(frames[1].time, period, 1e-9);
  EXPECT_NEAR(frames[2].time, 2 * period, 1e-9);
  // Rendered on the link's thread, not the main thread.
  EXPECT_NE(frames[0].thread, std::this_thread::get_id());
}

TEST_F(RenderTest, StampWithoutValidVideoTimeCountsAsZero) {
  // No frame yet since the link started: a first frame without video time sets the start to 0.
  ASSERT_EQ(controller().startTime(), -1.0);
  link()->stop();
  const host::TimeStamp invalid = stamp(123.0, false);
  const host::TimeStamp at5 = stamp(5.0);
  controller().renderAtTime(&invalid);
  EXPECT_EQ(controller().startTime(), 0.0);
  controller().renderAtTime(&at5);
  // Later frames then receive the raw video time.
  const host::TimeStamp before = stamp(-1.0);
  controller().renderAtTime(&before);
  const auto frames = renderer_->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].time, 0.0);
  EXPECT_EQ(frames[1].time, 5.0);
  EXPECT_EQ(frames[2].time, 0.0);  // before the start time: clamped at 0
  // A stamp that claims valid video time without a time scale is not divided by zero.
  host::TimeStamp noScale = stamp(1.0);
  noScale.videoTimeScale = 0;
  controller().renderAtTime(&noScale);
  EXPECT_EQ(renderer_->lastFrame().time, 0.0);
}

TEST_F(RenderTest, PointerIsNormalisedToTheWholeWindowFrameUnclamped) {
  const Rect f = window().frame();  // 464 258 512 406 (content 384 + title bar)
  struct Case {
    Point screen;
    Point expected;
  } cases[] = {
      {{f.origin.x, f.origin.y}, {0, 0}},
      {{f.origin.x + f.size.width, f.origin.y + f.size.height}, {1, 1}},
      {{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 4}, {0.5f, 0.25f}},
      {{f.origin.x - f.size.width, f.origin.y - f.size.height / 2}, {-1, -0.5f}},
  };
  for (const Case& c : cases) {
    host().movePointer(c.screen);
    frame();
    const Point p = mouseArg(renderer_->lastFrame());
    EXPECT_FLOAT_EQ(p.x, c.expected.x);
    EXPECT_FLOAT_EQ(p.y, c.expected.y);
  }
}

TEST_F(RenderTest, OneQueuedEventPerFrameInArrivalOrder) {
  host().pressKey(window(), "a", 0);  // key-down and key-up
  host::EventRecord click;
  click.type = host::kLeftMouseDown;
  click.locationInWindow = {10, 10};
  host().sendEvent(window(), click);
  frame();
  frame();
  frame();
  frame();
  const auto frames = renderer_->frames();
  ASSERT_EQ(frames.size(), 4u);
  const host::EventType expected[] = {host::kKeyDown, host::kKeyUp, host::kLeftMouseDown};
  for (size_t i = 0; i < 3; ++i) {
    auto* e = dynamic_cast<host::Event*>(frames[i].args->objectForKey("QCRuntimeEventKey"));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->type(), expected[i]);
  }
  // The frame after the last event has no event at all.
  EXPECT_FALSE(has(frames[3].args.get(), "QCRuntimeEventKey"));
  EXPECT_TRUE(has(frames[3].args.get(), "QCRuntimeMouseLocationKey"));
  EXPECT_EQ(controller().runnerView()->queuedEventCount(), 0u);
}

TEST_F(RenderTest, ProtocolInputsAreHandedOverAndOutputsPublishedAsAPair) {
  auto win = dict({{"windowTitle", str("A")}});
  auto app = dict({{"hideMouse", num(0)}});
  renderer_->setWindowOutput(win);
  renderer_->setApplicationOutput(app);
  frame();
  const auto f = renderer_->lastFrame();
  EXPECT_EQ(f.inputSets, 2);
  ASSERT_TRUE(f.appInput && f.winInput);
  EXPECT_TRUE(has(f.appInput.get(), "applicationScreenConfiguration"));
  EXPECT_TRUE(has(f.winInput.get(), "windowWidth"));
  Ref<Dictionary> w, a;
  controller().takeOutputSnapshots(&w, &a);
  // The renderer's values themselves, retained, never copied.
  EXPECT_EQ(w.get(), win.get());
  EXPECT_EQ(a.get(), app.get());
  // A value that is not a dictionary publishes no snapshot.
  renderer_->setWindowOutput(num(3));
  frame();
  controller().takeOutputSnapshots(&w, &a);
  EXPECT_FALSE(w);
  EXPECT_EQ(a.get(), app.get());
  EXPECT_TRUE(controller().isDictLockFree());
}

TEST_F(RenderTest, WithoutTheProtocolNoInputIsSetNoOutputReadAndNothingApplied) {
  root_ = composition(false);
  launch();
  renderer_->setWindowOutput(dict({{"windowTitle", str("ignored")}}));
  renderer_->setApplicationOutput(dict({{"applicationShouldTerminate", yes()}}));
  host().log().clear();
  frame();
  frame();
  EXPECT_EQ(renderer_->outputReads(), 0);
  for (const auto& f : renderer_->frames()) EXPECT_EQ(f.inputSets, 0);
  EXPECT_EQ(host().pendingTasks(), 0u);
  EXPECT_EQ(count("window.setHasShadow"), 0u);
  EXPECT_FALSE(host().exitStatus().has_value());
}

TEST_F(RenderTest, ViewportFollowsTheContentViewTruncatedAndKeepsTheLinkState) {
  controller().runnerView()->setFrame(Rect{{0, 0}, {640.9f, 480.2f}});
  auto lines = log();
  const long stop = find(lines, "link.stop");
  const long update = find(lines, "gl.update");
  const long viewport = find(lines, "gl.viewport 0 0 640 480");
  const long start = find(lines, "link.start");
  ASSERT_GE(stop, 0);
  EXPECT_LT(stop, update);
  EXPECT_LT(update, viewport);
  EXPECT_LT(viewport, start);
  EXPECT_EQ(renderer_->viewportSize(), std::make_pair(640, 480));
  EXPECT_TRUE(link()->isRunning());

  // A change while the link is stopped leaves it stopped.
  link()->stop();
  host().log().clear();
  controller().runnerView()->setFrame(Rect{{0, 0}, {300, 200}});
  lines = log();
  EXPECT_GE(find(lines, "gl.viewport 0 0 300 200"), 0);
  EXPECT_EQ(find(lines, "link.start"), -1);
  EXPECT_FALSE(link()->isRunning());
}

// On a HiDPI screen the drawable has more pixels than the view has points: the viewport and the
// renderer take the drawable's pixels, and the renderer learns the density.
TEST_F(RenderTest, ViewportFollowsTheDrawablesPixelsOnAHiDpiScreen) {
  const int32_t backing[2] = {1280, 960};
  ASSERT_EQ(controller().glContext()->setValues(backing, host::kCPSurfaceBackingSize), host::Status::Success);
  host().log().clear();
  controller().runnerView()->setFrame(Rect{{0, 0}, {640, 480}});
  EXPECT_GE(find(log(), "gl.viewport 0 0 1280 960"), 0);
  EXPECT_EQ(renderer_->viewportSize(), std::make_pair(1280, 960));
  EXPECT_DOUBLE_EQ(renderer_->pixelScale(), 2.0);
}

}  // namespace
}  // namespace vp::runner::test
