// The simulated display link: callbacks on the link's own thread, a manual clock, and the stop
// guarantee (once stop() has returned no callback runs, and none begins until the next start()).
// Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "host/sim/sim_host.h"

namespace vp::host {
namespace {

using sim::SimDisplayLink;
using sim::SimHost;

struct Probe {
  std::atomic<int> calls{0};
  std::atomic<bool> wrongThread{false};
  std::thread::id mainThread = std::this_thread::get_id();
  TimeStamp lastNow, lastOut;
  void* lastContext = nullptr;
  std::function<void()> during;  // runs inside the callback
};

int32_t probeCallback(DisplayLink*, const TimeStamp* now, const TimeStamp* out, uint64_t, uint64_t*,
                      void* ctx) {
  auto* p = static_cast<Probe*>(ctx);
  if (std::this_thread::get_id() == p->mainThread) p->wrongThread = true;
  p->lastNow = *now;
  p->lastOut = *out;
  p->lastContext = ctx;
  if (p->during) p->during();
  p->calls.fetch_add(1);
  return 0;
}

class DisplayLinkTest : public ::testing::Test {
 protected:
  SimHost host;
  Probe probe;
  SimDisplayLink* link = nullptr;
  Ref<DisplayLink> ref;
  void SetUp() override {
    ref = host.createDisplayLink(host.mainDisplayID());
    ASSERT_TRUE(ref);
    link = host.lastDisplayLink();
    link->setOutputCallback(&probeCallback, &probe);
  }
};

TEST_F(DisplayLinkTest, CallsBackOnItsOwnThreadWithValidVideoTime) {
  EXPECT_FALSE(link->tick());  // not started: time passes, nothing is called
  EXPECT_EQ(probe.calls.load(), 0);
  link->start();
  EXPECT_TRUE(link->isRunning());
  ASSERT_TRUE(link->tick());
  EXPECT_EQ(probe.calls.load(), 1);
  EXPECT_FALSE(probe.wrongThread.load());
  EXPECT_EQ(probe.lastContext, &probe);
  EXPECT_TRUE(probe.lastOut.flags & kTimeStampVideoTimeValid);
  EXPECT_EQ(probe.lastOut.videoTimeScale, 1'000'000'000);
  EXPECT_EQ(probe.lastOut.videoTime - probe.lastNow.videoTime, link->periodNanoseconds());
  EXPECT_EQ(probe.lastNow.videoTime, host.clockNanoseconds());

  TimeStamp t;
  ASSERT_EQ(link->getCurrentTime(&t), Status::Success);
  EXPECT_EQ(t.videoTime, host.clockNanoseconds());
  EXPECT_TRUE(t.flags & kTimeStampVideoTimeValid);
}

TEST_F(DisplayLinkTest, AdvanceRunsOneCallbackPerRefreshCrossed) {
  link->start();
  const int64_t start = host.clockNanoseconds();
  EXPECT_EQ(link->advance(0.1), 6u);  // 60 Hz
  EXPECT_EQ(host.clockNanoseconds(), start + 100'000'000);
  link->setRefreshRate(0);  // unknown rate: 60 Hz
  EXPECT_EQ(link->periodNanoseconds(), 16'666'667);
  EXPECT_DOUBLE_EQ(link->nominalOutputVideoRefreshPeriod(), 0.016666667);
}

TEST_F(DisplayLinkTest, StopReturnsOnlyAfterTheCallbackInProgress) {
  std::atomic<bool> entered{false}, release{false}, finished{false};
  probe.during = [&] {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  };
  link->start();
  std::thread ticker([&] { link->tick(); });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> stopReturned{false};
  bool finishedWhenStopReturned = false;
  std::thread stopper([&] {
    link->stop();
    finishedWhenStopReturned = finished.load();
    stopReturned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give stop() the chance to return early
  EXPECT_FALSE(stopReturned.load());
  release = true;
  stopper.join();
  ticker.join();
  EXPECT_TRUE(finishedWhenStopReturned);
  EXPECT_FALSE(link->isRunning());
}

TEST_F(DisplayLinkTest, NoCallbackBetweenStopAndStart) {
  link->start();
  link->tick();
  link->stop();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(link->tick());
  EXPECT_EQ(link->advance(1.0), 0u);
  EXPECT_EQ(probe.calls.load(), 1);
  link->stop();  // stopping a stopped link is harmless
  link->start();
  link->start();  // so is starting a running one
  EXPECT_TRUE(link->tick());
  EXPECT_EQ(probe.calls.load(), 2);
}

TEST_F(DisplayLinkTest, StartAndStopThousandsOfTimesWhileTicking) {
  std::atomic<bool> stopped{true}, violated{false}, done{false};
  probe.during = [&] {
    if (stopped.load()) violated = true;
  };
  host.setLogging(false);  // tens of thousands of lines otherwise
  std::thread ticker([&] {
    while (!done)
      if (!link->tick()) std::this_thread::yield();
  });
  for (int i = 0; i < 3000; ++i) {
    stopped = false;
    link->start();
    if (i % 3 == 0) std::this_thread::yield();
    link->stop();
    stopped = true;
  }
  done = true;
  ticker.join();
  EXPECT_FALSE(violated.load());
  EXPECT_FALSE(link->isRunning());
}

TEST_F(DisplayLinkTest, StopFromInsideTheCallbackDoesNotWaitForItself) {
  probe.during = [&] { link->stop(); };
  link->start();
  EXPECT_TRUE(link->tick());
  EXPECT_FALSE(link->isRunning());
  EXPECT_FALSE(link->tick());
  EXPECT_EQ(probe.calls.load(), 1);
}

TEST_F(DisplayLinkTest, HoldsTheGLContextWhileRunningAndGivesItBackOnStop) {
  const uint32_t attrs[] = {kPFADoubleBuffer, 0};
  auto pf = host.pixelFormatWithAttributes(attrs);
  auto ctx = host.createGLContext(*pf, nullptr);
  ASSERT_EQ(link->setGLContext(ctx.get()), Status::Success);
  std::atomic<bool> currentInCallback{false};
  probe.during = [&] {
    currentInCallback = ctx->isCurrent();
    ctx->flushBuffer();
  };
  // The main thread renders a frame of its own before the link runs (a pulse).
  ctx->makeCurrentContext();
  ctx->flushBuffer();
  link->start();  // takes the context away from the starting thread
  EXPECT_FALSE(ctx->isCurrent());
  EXPECT_EQ(link->setGLContext(nullptr), Status::IllegalArgument);  // not while running
  link->tick();
  EXPECT_TRUE(currentInCallback.load());
  link->stop();
  // Straight after stop the main thread may take it.
  ctx->makeCurrentContext();
  ctx->viewport(0, 0, 10, 10);
  ctx->flushBuffer();
  ctx->clearCurrentContext();
  link->start();
  link->tick();
  link->stop();
  EXPECT_TRUE(host.lastGLContext()->violations().empty());
  EXPECT_EQ(host.lastGLContext()->record().flushes, 4u);
}

TEST_F(DisplayLinkTest, DestroyingARunningLinkJoinsItsThread) {
  link->start();
  link->tick();
  ref = nullptr;  // the host still holds one reference
  SimHost other;
  auto temp = other.createDisplayLink(other.mainDisplayID());
  temp->setOutputCallback(&probeCallback, &probe);
  temp->start();
  other.lastDisplayLink()->tick();
  // other goes out of scope with its link running: no hang, no callback afterwards.
}

// The link is a clock: it must tick at the rate of the screen showing its context's window, through
// mode changes and moves to another screen.
TEST(DisplayLinkRefreshRate, FollowsTheScreenOfItsWindowThroughModeChangesAndMoves) {
  SimHost host({Rect{{0, 0}, {1440, 900}}, Rect{{1440, 0}, {1920, 1080}}});
  ASSERT_TRUE(host.setScreenRefreshRate(2, 59.94));
  auto window = make<Window>(Rect{{100, 100}, {640, 480}}, kTitledWindowMask);
  auto view = make<View>();
  window->setContentView(view);
  const uint32_t attrs[] = {kPFADoubleBuffer, 0};
  auto pf = host.pixelFormatWithAttributes(attrs);
  auto ctx = host.createGLContext(*pf, nullptr);
  ctx->setView(view.get());
  auto ref = host.createDisplayLink(host.mainDisplayID());
  SimDisplayLink* link = host.lastDisplayLink();
  Probe probe;
  link->setOutputCallback(&probeCallback, &probe);
  ASSERT_EQ(link->setGLContext(ctx.get()), Status::Success);
  EXPECT_EQ(link->periodNanoseconds(), 16'666'667);
  link->start();

  struct Step {
    const char* what;
    std::function<void()> act;
    int64_t periodNs;
    size_t ticksInTenthOfASecond;
  };
  const Step steps[] = {
      {"the window's screen switches to 144 Hz", [&] { host.setScreenRefreshRate(1, 144.0); }, 6'944'444, 14},
      {"the window moves to the 59.94 Hz screen",
       [&] {
         host.userMove(*window, Point{1600, 200});
       },
       16'683'350, 6},
      {"the other screen's mode changes: no effect", [&] { host.setScreenRefreshRate(1, 120.0); }, 16'683'350,
       6},
      {"back to the first screen, now at 120 Hz",
       [&] {
         host.userMove(*window, Point{100, 100});
       },
       8'333'333, 12},
      {"a screen that reports no rate: 60 Hz", [&] { host.setScreenRefreshRate(1, 0.0); }, 16'666'667, 6},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(link->periodNanoseconds(), step.periodNs) << step.what;
    EXPECT_EQ(link->advance(0.1), step.ticksInTenthOfASecond) << step.what;
    EXPECT_EQ(probe.lastOut.videoRefreshPeriod, step.periodNs) << step.what;
    EXPECT_EQ(probe.lastOut.videoTime - probe.lastNow.videoTime, step.periodNs) << step.what;
    EXPECT_DOUBLE_EQ(link->nominalOutputVideoRefreshPeriod(), double(step.periodNs) * 1e-9) << step.what;
  }
  link->stop();
  EXPECT_FALSE(host.setScreenRefreshRate(7, 60.0));  // no such display
}

TEST(DisplayLinkCreation, FailsForUnknownDisplaysOrWhenToldTo) {
  SimHost host;
  EXPECT_FALSE(host.createDisplayLink(42));
  host.setDisplayLinkFails(true);
  EXPECT_FALSE(host.createDisplayLinkWithActiveDisplays());
  EXPECT_EQ(host.log().linesWithPrefix("link."),
            (std::vector<std::string>{"link.create 42", "link.create 1"}));
}

TEST(DisplayLinkLog, PulseSequenceIsRecordedInOrder) {
  SimHost host;
  auto link = host.createDisplayLinkWithActiveDisplays();
  link->start();
  host.log().clear();
  TimeStamp t;
  link->getCurrentTime(&t);
  link->stop();
  link->start();
  EXPECT_EQ(host.log().lines(), (std::vector<std::string>{"link.getCurrentTime", "link.stop", "link.start"}));
}

}  // namespace
}  // namespace vp::host
