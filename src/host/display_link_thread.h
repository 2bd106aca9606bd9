// The real display link: a thread that calls back once per refresh of the main display.
//
// X servers without a GPU (Xvfb, the dummy driver) have no vertical-retrace event to wait for, and SDL
// reports their refresh rate as 0, so the link keeps its own clock: a grid of absolute CLOCK_MONOTONIC
// deadlines one refresh period apart (60 Hz when the rate is unknown). Ticks missed because a callback
// overran are skipped, never bunched up, like a real display that simply drops frames. A new refresh
// rate (the window moved to another screen, the mode changed) takes effect from the next tick.
//
// Scheduling: the thread asks for real-time priority once, at its first start, from the kernel and
// then from RealtimeKit (realtime_scheduling.h), and keeps what it got across stops and starts (pulses
// stop and start the link many times a second; RealtimeKit limits how often it may be asked). The mode
// is logged once per process and per mode. With real-time priority the thread sleeps until a short
// spin before each deadline; without it, see setOrdinarySpinNanoseconds.
//
// Stop guarantee: once stop() returns on a thread other than the link's own, no callback is running and
// none begins until the next start(). The thread hooks (attach/detach) run on the link thread: attach
// before the first callback after a start, detach after the last callback and before stop() returns.
// The SDL backend uses them to make its GL context current on the link thread and release it again, so
// the main thread may take the context as soon as stop() has returned; nothing is made current per frame.
//
// Stop from inside the callback: the link cannot wait for the callback that is calling it, so stop()
// then only marks the link stopped and returns at once. No further callback begins; detach runs right
// after the calling callback returns. A later stop() from another thread waits for that detach, so the
// guarantee holds for every other thread. The callback must never wait on a thread that may be inside
// stop(): that would be a deadlock (the runner only queues work on the main thread without waiting).
//
// The link must not be destroyed from its own callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/realtime_scheduling.h"

namespace vp::host {

// One tick of the link. Times are CLOCK_MONOTONIC nanoseconds. The video time is the time at which the
// frame being rendered will be shown (one period after the tick), in units of 1/videoTimeScale seconds.
struct DisplayLinkTime {
  int64_t videoTime = 0;
  int32_t videoTimeScale = 1'000'000'000;
  int64_t videoRefreshPeriod = 0;  // in videoTimeScale units
  uint64_t hostTime = 0;           // same instant as videoTime, in nanoseconds
  int64_t tickTime = 0;            // the deadline this callback was scheduled for (for pacing measurements)
  uint64_t flags = 0;              // bit 0: video time and scale valid; bit 1: host time valid
};

inline constexpr uint64_t kDisplayLinkVideoTimeValid = 1u << 0;
inline constexpr uint64_t kDisplayLinkHostTimeValid = 1u << 1;
inline constexpr uint64_t kDisplayLinkRefreshPeriodValid = 1u << 3;

int64_t monotonicNanoseconds() noexcept;

class DisplayLinkThread {
 public:
  static constexpr int64_t kDefaultOrdinarySpinNs = 0;

  using Callback = void (*)(const DisplayLinkTime& time, void* context);
  using ThreadHook = void (*)(void* context);

  // refreshHz <= 0 means unknown: 60 Hz.
  explicit DisplayLinkThread(double refreshHz = 0);
  ~DisplayLinkThread();
  DisplayLinkThread(const DisplayLinkThread&) = delete;
  DisplayLinkThread& operator=(const DisplayLinkThread&) = delete;

  // Configuration; takes effect at the next start().
  void setCallback(Callback callback, void* context);
  void setThreadHooks(ThreadHook attach, ThreadHook detach, void* context);
  // Any thread, running or not: takes effect from the next tick.
  void setRefreshRate(double refreshHz);
  // Sleep until this long before each deadline, then spin to it: trades a little CPU (300 us per
  // frame by default, under 2 % of a core at 60 Hz) for precision. Wake-ups come up to a few hundred
  // microseconds late on a busy machine; the spin absorbs that (see bench/host).
  void setSpinNanoseconds(int64_t ns);
  // The same for a thread without real-time priority; none by default. Measured on a shared 2-core
  // machine (bench/host/run-pacing, five runs): a spin of 50 or 300 us lowers the median when idle but
  // did not lower the p99 reliably, and with the other core busy it raised the median to milliseconds in
  // some runs (the spinning thread spends its time slice and is preempted); a timerfd woke no earlier
  // than the futex sleep, and the kernel's default 50 us timer slack adds to every wake-up. So: the futex
  // sleep, 1 ns slack, no spin, and no CPU burnt for nothing.
  void setOrdinarySpinNanoseconds(int64_t ns);
  // Ask for real-time priority on the link thread (default on): SCHED_FIFO from the kernel, else from
  // RealtimeKit. Where neither grants it the link runs as an ordinary thread. Read at the first start.
  void setRealtimePriority(bool enabled);
  // Which sources to ask (both by default); for tests and benchmarks. Read at the first start.
  void setRealtimeSources(bool kernel, bool realtimeKit);

  int64_t periodNanoseconds() const noexcept { return period_.load(std::memory_order_relaxed); }

  // Starting a running link does nothing. Without a callback the link still ticks (and attaches).
  void start();
  void stop();
  bool isRunning() const noexcept { return run_.load(std::memory_order_acquire) != 0; }
  // The link's time now (valid whether or not it runs), in the same units as the callback's.
  DisplayLinkTime currentTime() const noexcept;
  bool onLinkThread() const noexcept;
  // What the thread runs with now (for diagnostics and benchmarks); Ordinary before the first start.
  LinkScheduling scheduling() const noexcept { return scheduling_.load(std::memory_order_acquire); }
  bool gotRealtimePriority() const noexcept { return scheduling() != LinkScheduling::Ordinary; }

 private:
  void threadMain();
  void chooseScheduling();
  void noteWithdrawnPriority() noexcept;
  void runTicks();
  // Sleeps until the absolute monotonic time, returning early (false) when the link is stopped.
  bool sleepUntil(int64_t deadlineNs, int64_t spinNs) noexcept;
  void wake() noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool wantRun_ = false;     // guarded by mutex_
  bool active_ = false;      // guarded by mutex_: the thread is between attach and detach
  bool exit_ = false;        // guarded by mutex_
  uint64_t generation_ = 0;  // guarded by mutex_: bumped by every start
  // Mirror of wantRun_ read on the per-frame path without the lock; also the futex word the thread
  // sleeps on, so that stop() wakes it at once instead of after up to one period.
  std::atomic<uint32_t> run_{0};

  Callback callback_ = nullptr;
  void* callbackContext_ = nullptr;
  ThreadHook attach_ = nullptr;
  ThreadHook detach_ = nullptr;
  void* hookContext_ = nullptr;
  std::atomic<int64_t> period_;
  std::atomic<int64_t> spin_{300'000};
  std::atomic<int64_t> ordinarySpin_{kDefaultOrdinarySpinNs};
  std::atomic<bool> wantRealtime_{true};
  std::atomic<bool> askKernel_{true};
  std::atomic<bool> askRealtimeKit_{true};
  std::atomic<LinkScheduling> scheduling_{LinkScheduling::Ordinary};
  bool schedulingChosen_ = false;  // link thread only
  uint32_t withdrawalsSeen_ = 0;   // link thread only
  const int64_t epoch_;            // the refresh grid's origin

  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace vp::host
