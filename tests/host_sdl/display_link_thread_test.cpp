// The display link's contract: ticks on its own thread at the refresh period with valid video time,
// the stop guarantee (also from inside the callback), and the attach/detach hooks around each run.
#include "host/display_link_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vp::host {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};        // callbacks in progress
  std::atomic<bool> overlap{false};  // two callbacks ran at once
  std::atomic<bool> wrongThread{false};
  std::atomic<bool> notAttached{false};
  std::atomic<int> attached{0};  // attach minus detach
  std::atomic<int> attaches{0};
  std::atomic<int> detaches{0};
  std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<std::thread::id> attachThread{};
  std::vector<DisplayLinkTime> stamps;  // written only by the link thread, read after stop
  int64_t sleepInCallbackNs = 0;
  DisplayLinkThread* link = nullptr;
  int stopFromCallbackAt = -1;
};

void record(const DisplayLinkTime& t, void* ctx) {
  auto* r = static_cast<Recorder*>(ctx);
  if (r->inside.fetch_add(1) != 0) r->overlap = true;
  if (std::this_thread::get_id() == r->mainThread) r->wrongThread = true;
  if (r->attached.load() != 1 || r->attachThread.load() != std::this_thread::get_id()) r->notAttached = true;
  if (r->stamps.size() < 4096) r->stamps.push_back(t);
  if (r->sleepInCallbackNs) std::this_thread::sleep_for(std::chrono::nanoseconds(r->sleepInCallbackNs));
  const int n = r->calls.fetch_add(1) + 1;
  if (n == r->stopFromCallbackAt) r->link->stop();
  r->inside.fetch_sub(1);
}

void onAttach(void* ctx) {
  auto* r = static_cast<Recorder*>(ctx);
  r->attachThread = std::this_thread::get_id();
  r->attached.fetch_add(1);
  r->attaches.fetch_add(1);
}

void onDetach(void* ctx) {
  auto* r = static_cast<Recorder*>(ctx);
  if (r->attachThread.load() != std::this_thread::get_id()) r->wrongThread = true;
  r->attached.fetch_sub(1);
  r->detaches.fetch_add(1);
}

class DisplayLinkThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.stamps.reserve(4096);
    r.link = &link;
    link.setRealtimePriority(false);
    link.setCallback(record, &r);
    link.setThreadHooks(onAttach, onDetach, &r);
  }
  void waitForCalls(int n) {
    for (int i = 0; i < 2000 && r.calls.load() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(r.calls.load(), n) << "link did not tick";
  }
  DisplayLinkThread link{200.0};  // 5 ms period keeps the tests short
  Recorder r;
};

TEST_F(DisplayLinkThreadTest, TicksOnItsOwnThreadWithValidVideoTimeOnePeriodApart) {
  EXPECT_FALSE(link.isRunning());
  link.start();
  EXPECT_TRUE(link.isRunning());
  waitForCalls(6);
  link.stop();
  EXPECT_FALSE(link.isRunning());

  EXPECT_FALSE(r.wrongThread);
  EXPECT_FALSE(r.overlap);
  EXPECT_FALSE(r.notAttached);
  EXPECT_EQ(link.periodNanoseconds(), 5'000'000);
  ASSERT_GE(r.stamps.size(), 6u);
  for (size_t i = 0; i < r.stamps.size(); ++i) {
    const auto& t = r.stamps[i];
    EXPECT_TRUE(t.flags & kDisplayLinkVideoTimeValid);
    EXPECT_EQ(t.videoTimeScale, 1'000'000'000);
    EXPECT_EQ(t.videoRefreshPeriod, 5'000'000);
    if (i > 0) {
      // Ticks sit on the refresh grid: strictly increasing, whole periods apart (missed ones skipped).
      const int64_t step = t.videoTime - r.stamps[i - 1].videoTime;
      EXPECT_GT(step, 0);
      EXPECT_EQ(step % 5'000'000, 0);
    }
  }
}

// The window moved to a screen of another rate while the link runs: the next tick already takes the new
// step, and the stamps say so.
TEST_F(DisplayLinkThreadTest, ANewRefreshRateWhileRunningTakesEffectFromTheNextTick) {
  link.start();
  waitForCalls(4);
  link.setRefreshRate(125.0);  // 8 ms
  const int before = r.calls.load();
  waitForCalls(before + 6);
  link.stop();
  ASSERT_GE(r.stamps.size(), 10u);
  size_t firstNew = 0;
  for (size_t i = 1; i < r.stamps.size(); ++i) {
    const auto& t = r.stamps[i];
    const int64_t step = t.tickTime - r.stamps[i - 1].tickTime;
    if (t.videoRefreshPeriod == 8'000'000 && !firstNew) firstNew = i;
    EXPECT_EQ(t.videoTime - t.tickTime, t.videoRefreshPeriod);
    // Whole periods of the rate in force when the step was taken (missed ticks skipped).
    EXPECT_EQ(step % (firstNew && i >= firstNew ? 8'000'000 : 5'000'000), 0) << i;
  }
  ASSERT_GT(firstNew, 0u);
  EXPECT_LE(firstNew, static_cast<size_t>(before) + 1) << "the new rate waited for more than one tick";
  for (size_t i = firstNew; i < r.stamps.size(); ++i) EXPECT_EQ(r.stamps[i].videoRefreshPeriod, 8'000'000);
}

TEST_F(DisplayLinkThreadTest, UnknownOrAbsurdRefreshRatesFallBackToSixtyHertz) {
  for (double hz : {0.0, -5.0, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
    DisplayLinkThread l(hz);
    EXPECT_EQ(l.periodNanoseconds(), 16'666'667) << hz;
  }
}

TEST_F(DisplayLinkThreadTest, CurrentTimeIsValidAndAdvancesWhetherOrNotRunning) {
  const auto a = link.currentTime();
  std::this_thread::sleep_for(2ms);
  const auto b = link.currentTime();
  EXPECT_TRUE(a.flags & kDisplayLinkVideoTimeValid);
  EXPECT_GT(b.videoTime, a.videoTime);
  EXPECT_GT(static_cast<double>(b.videoTime) / b.videoTimeScale, 0.0);
}

// Once stop() returns no callback is in progress and none begins until the next start, even when
// callbacks are long and stops land at arbitrary moments. Also the shape of a pulse: stop, work on
// this thread, start again.
TEST_F(DisplayLinkThreadTest, NoCallbackRunsBetweenStopAndStart) {
  r.sleepInCallbackNs = 3'000'000;  // most stops land inside a callback
  for (int round = 0; round < 40; ++round) {
    link.start();
    std::this_thread::sleep_for(std::chrono::microseconds(500 + round * 250));
    link.stop();
    const int before = r.calls.load();
    EXPECT_EQ(r.inside.load(), 0) << "callback still running after stop, round " << round;
    EXPECT_EQ(r.attached.load(), 0) << "not detached before stop returned, round " << round;
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(r.calls.load(), before) << "callback began after stop, round " << round;
  }
  EXPECT_FALSE(r.overlap);
  EXPECT_FALSE(r.notAttached);
  EXPECT_EQ(r.attaches.load(), r.detaches.load());
  EXPECT_GT(r.calls.load(), 0);
}

TEST_F(DisplayLinkThreadTest, StopFromInsideTheCallbackDoesNotDeadlockAndEndsTheRun) {
  r.stopFromCallbackAt = 3;
  link.start();
  waitForCalls(3);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(link.isRunning());
  EXPECT_EQ(r.calls.load(), 3);
  // A stop from here waits for the detach that follows the callback's own stop.
  link.stop();
  EXPECT_EQ(r.attached.load(), 0);
  // And the link starts again normally.
  r.stopFromCallbackAt = -1;
  link.start();
  waitForCalls(6);
  link.stop();
  EXPECT_EQ(r.attaches.load(), 2);
  EXPECT_EQ(r.detaches.load(), 2);
}

TEST_F(DisplayLinkThreadTest, RepeatedStartAndStopAreHarmless) {
  link.stop();  // never started
  link.start();
  link.start();
  waitForCalls(2);
  link.stop();
  link.stop();
  EXPECT_EQ(r.attaches.load(), 1);
  EXPECT_EQ(r.detaches.load(), 1);
}

TEST_F(DisplayLinkThreadTest, StartStopFromTwoThreadsNeverLeavesACallbackRunningAfterAStop) {
  // Two controllers racing is not how the runner uses the link, but it must not hang or overlap.
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      link.start();
      link.stop();
    }
  });
  for (int i = 0; i < 200; ++i) {
    link.start();
    std::this_thread::sleep_for(100us);
    link.stop();
  }
  done = true;
  other.join();
  link.stop();
  EXPECT_EQ(r.inside.load(), 0);
  EXPECT_EQ(r.attached.load(), 0);
  EXPECT_FALSE(r.overlap);
}

TEST_F(DisplayLinkThreadTest, DestroyingARunningLinkStopsAndDetaches) {
  Recorder local;
  {
    DisplayLinkThread l(200.0);
    l.setRealtimePriority(false);
    l.setCallback(record, &local);
    l.setThreadHooks(onAttach, onDetach, &local);
    l.start();
    for (int i = 0; i < 2000 && local.calls.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(local.calls.load(), 2);
  EXPECT_EQ(local.attached.load(), 0);
}

}  // namespace
}  // namespace vp::host
