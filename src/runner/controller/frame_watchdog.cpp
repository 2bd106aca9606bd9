#include "runner/controller/frame_watchdog.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>

#include "engine/frame_watch.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "host/quit_signals.h"

namespace vp::runner::frame_watchdog {

namespace {

std::atomic<int64_t> gQuitAtNs{0};
std::atomic<int64_t> gWaitSinceNs{0};
std::atomic<bool> gStarted{false};

int64_t nowNs() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void endStuckProcess() {
  foundation::log("Vesperplay: quitting although %s has not ended; preferences saved",
                  engine::frame_watch::describeCurrentFrame().c_str());
  foundation::UserDefaults::standardUserDefaults().synchronize();
  std::fflush(nullptr);
  ::_exit(0);
}

void watch() {
  uint64_t cancelledFrame = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t now = nowNs();
    if (host::quit_signals::received() != 0) quitRequested();  // even with the main thread stuck
    const int64_t quitAt = gQuitAtNs.load(std::memory_order_acquire);
    if (quitAt != 0 && now - quitAt > int64_t(kQuitGraceSeconds * 1e9)) endStuckProcess();
    // A slow frame nobody waits for is only slow; one that the main thread or a quit waits for is
    // cancelled once it is far past its deadline.
    if (quitAt == 0 && gWaitSinceNs.load(std::memory_order_acquire) == 0) continue;
    const engine::frame_watch::Snapshot frame = engine::frame_watch::current();
    if (frame.running && frame.runningSeconds > kCancelAfterSeconds && frame.frame != cancelledFrame) {
      cancelledFrame = frame.frame;
      foundation::log("Vesperplay: %s, far past its deadline: cancelling it",
                      engine::frame_watch::describeCurrentFrame().c_str());
      engine::frame_watch::cancelFrames();
    }
  }
}

}  // namespace

void start() {
  if (gStarted.exchange(true)) return;
  std::thread(&watch).detach();
}

void quitRequested() {
  if (!gStarted.load()) return;  // only the program's own process is watched
  int64_t expected = 0;
  gQuitAtNs.compare_exchange_strong(expected, nowNs(), std::memory_order_acq_rel);
}

MainThreadWait::MainThreadWait() { gWaitSinceNs.store(nowNs(), std::memory_order_release); }

MainThreadWait::~MainThreadWait() {
  gWaitSinceNs.store(0, std::memory_order_release);
  // A frame cancelled for this wait is over; later frames run in full again (unless quitting).
  if (gQuitAtNs.load(std::memory_order_acquire) == 0 && engine::frame_watch::cancelled())
    engine::frame_watch::resumeFrames();
}

}  // namespace vp::runner::frame_watchdog
