#include "host/display_link_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

namespace vp::host {

namespace {

constexpr int64_t kNs = 1'000'000'000;

int64_t periodFor(double hz) noexcept {
  if (!(hz > 1.0) || !std::isfinite(hz) || hz > 1000.0) hz = 60.0;
  return static_cast<int64_t>(std::llround(static_cast<double>(kNs) / hz));
}

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One line per process and mode: a runner has one link, but tests and pulses make and restart many.
void logScheduling(LinkScheduling mode, const std::string& whyNot) {
  static std::atomic<int> logged{0};  // bit per mode
  const int bit = 1 << static_cast<int>(mode);
  if (logged.fetch_or(bit) & bit) return;
  if (mode == LinkScheduling::Ordinary && !whyNot.empty())
    std::fprintf(stderr, "Vesperplay: display link runs with %s (%s)\n", describeScheduling(mode),
                 whyNot.c_str());
  else
    std::fprintf(stderr, "Vesperplay: display link runs with %s\n", describeScheduling(mode));
}

}  // namespace

int64_t monotonicNanoseconds() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

DisplayLinkThread::DisplayLinkThread(double refreshHz)
    : period_(periodFor(refreshHz)), epoch_(monotonicNanoseconds()) {}

DisplayLinkThread::~DisplayLinkThread() {
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
    wantRun_ = false;
    run_.store(0, std::memory_order_release);
  }
  wake();
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DisplayLinkThread::setCallback(Callback callback, void* context) {
  std::lock_guard lock(mutex_);
  callback_ = callback;
  callbackContext_ = context;
}

void DisplayLinkThread::setThreadHooks(ThreadHook attach, ThreadHook detach, void* context) {
  std::lock_guard lock(mutex_);
  attach_ = attach;
  detach_ = detach;
  hookContext_ = context;
}

void DisplayLinkThread::setRefreshRate(double refreshHz) {
  period_.store(periodFor(refreshHz), std::memory_order_relaxed);
}

void DisplayLinkThread::setSpinNanoseconds(int64_t ns) {
  spin_.store(ns < 0 ? 0 : ns, std::memory_order_relaxed);
}

void DisplayLinkThread::setOrdinarySpinNanoseconds(int64_t ns) {
  ordinarySpin_.store(ns < 0 ? 0 : ns, std::memory_order_relaxed);
}

void DisplayLinkThread::setRealtimePriority(bool enabled) {
  wantRealtime_.store(enabled, std::memory_order_relaxed);
}

void DisplayLinkThread::setRealtimeSources(bool kernel, bool realtimeKit) {
  askKernel_.store(kernel, std::memory_order_relaxed);
  askRealtimeKit_.store(realtimeKit, std::memory_order_relaxed);
}

void DisplayLinkThread::chooseScheduling() {
  if (schedulingChosen_) return;
  schedulingChosen_ = true;
  withdrawalsSeen_ = realtimeWithdrawals();
  RealtimeResult r;
  if (wantRealtime_.load(std::memory_order_relaxed)) {
    RealtimeRequest request;
    request.allowKernel = askKernel_.load(std::memory_order_relaxed);
    request.allowRealtimeKit = askRealtimeKit_.load(std::memory_order_relaxed);
    r = raiseCallingThreadToRealtime(request);
  } else {
    r.whyNot = "not asked for";
  }
  scheduling_.store(r.scheduling, std::memory_order_release);
  logScheduling(r.scheduling, r.whyNot);
}

void DisplayLinkThread::noteWithdrawnPriority() noexcept {
  // The SIGXCPU handler has already demoted the thread; from here on pace as an ordinary one.
  withdrawalsSeen_ = realtimeWithdrawals();
  if (scheduling_.load(std::memory_order_relaxed) == LinkScheduling::Ordinary) return;
  if (sched_getscheduler(0) != SCHED_OTHER) return;  // another link's withdrawal, not ours
  scheduling_.store(LinkScheduling::Ordinary, std::memory_order_release);
  std::fprintf(stderr,
               "Vesperplay: display link lost its real-time priority (a frame ran past RLIMIT_RTTIME); "
               "it runs on with ordinary priority\n");
}

bool DisplayLinkThread::onLinkThread() const noexcept {
  return threadId_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void DisplayLinkThread::start() {
  std::lock_guard lock(mutex_);
  if (exit_) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { threadMain(); });
  if (wantRun_) return;
  wantRun_ = true;
  ++generation_;
  run_.store(1, std::memory_order_release);
  changed_.notify_all();
}

void DisplayLinkThread::stop() {
  std::unique_lock lock(mutex_);
  wantRun_ = false;
  run_.store(0, std::memory_order_release);
  wake();
  // From inside the callback there is nothing to wait for: the caller is the callback in progress.
  if (onLinkThread()) return;
  // A start from yet another thread while we wait supersedes this stop; do not wait on a running link.
  const uint64_t generation = generation_;
  changed_.wait(lock, [&] { return !active_ || generation_ != generation || exit_; });
}

DisplayLinkTime DisplayLinkThread::currentTime() const noexcept {
  DisplayLinkTime t;
  const int64_t now = monotonicNanoseconds();
  t.videoTime = now;
  t.hostTime = static_cast<uint64_t>(now);
  t.tickTime = now;
  t.videoRefreshPeriod = period_.load(std::memory_order_relaxed);
  t.flags = kDisplayLinkVideoTimeValid | kDisplayLinkHostTimeValid | kDisplayLinkRefreshPeriodValid;
  return t;
}

void DisplayLinkThread::wake() noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&run_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool DisplayLinkThread::sleepUntil(int64_t deadlineNs, int64_t spin) noexcept {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, the same hrtimer sleep as
  // clock_nanosleep(TIMER_ABSTIME), but stop() can wake it by clearing run_.
  const int64_t sleepTo = deadlineNs - spin;
  while (run_.load(std::memory_order_acquire) != 0) {
    if (monotonicNanoseconds() >= sleepTo) break;
    timespec ts{static_cast<time_t>(sleepTo / kNs), static_cast<long>(sleepTo % kNs)};
    long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&run_), FUTEX_WAIT_BITSET_PRIVATE, 1u, &ts,
                     nullptr, FUTEX_BITSET_MATCH_ANY);
    if (r != 0 && errno == ETIMEDOUT) break;
    // EINTR, EAGAIN (stopped) or a spurious wake: re-check.
  }
  while (run_.load(std::memory_order_acquire) != 0 && monotonicNanoseconds() < deadlineNs) cpuRelax();
  return run_.load(std::memory_order_acquire) != 0;
}

void DisplayLinkThread::threadMain() {
  threadId_.store(std::this_thread::get_id(), std::memory_order_release);
  pthread_setname_np(pthread_self(), "vp-displaylink");
  // The kernel's default 50 µs slack would be added to every wake-up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return wantRun_ || exit_; });
    if (exit_) break;
    active_ = true;
    lock.unlock();
    runTicks();
    lock.lock();
    active_ = false;
    changed_.notify_all();
  }
  // The SIGXCPU handler must not demote whatever thread reuses this id.
  if (scheduling_.load(std::memory_order_relaxed) != LinkScheduling::Ordinary) dropCallingThreadToOrdinary();
}

void DisplayLinkThread::runTicks() {
  Callback callback;
  void* callbackContext;
  ThreadHook attach, detach;
  void* hookContext;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
    callbackContext = callbackContext_;
    attach = attach_;
    detach = detach_;
    hookContext = hookContext_;
  }
  chooseScheduling();

  if (attach) attach(hookContext);

  int64_t period = period_.load(std::memory_order_relaxed);
  // The next grid point after now: the first tick comes at the next "refresh", as on real hardware.
  int64_t deadline = epoch_ + ((monotonicNanoseconds() - epoch_) / period + 1) * period;
  DisplayLinkTime t;
  t.flags = kDisplayLinkVideoTimeValid | kDisplayLinkHostTimeValid | kDisplayLinkRefreshPeriodValid;

  for (;;) {
    if (realtimeWithdrawals() != withdrawalsSeen_) noteWithdrawnPriority();
    const bool rt = scheduling_.load(std::memory_order_relaxed) != LinkScheduling::Ordinary;
    const int64_t spin = (rt ? spin_ : ordinarySpin_).load(std::memory_order_relaxed);
    if (!sleepUntil(deadline, spin)) break;
    t.tickTime = deadline;
    t.videoRefreshPeriod = period;
    t.videoTime = deadline + period;
    t.hostTime = static_cast<uint64_t>(deadline + period);
    if (callback) callback(t, callbackContext);
    // A new rate starts from this tick: the grid keeps its phase here and takes the new step.
    period = period_.load(std::memory_order_relaxed);
    deadline += period;
    const int64_t now = monotonicNanoseconds();
    if (now >= deadline) deadline += ((now - deadline) / period + 1) * period;  // skip missed ticks
  }

  if (detach) detach(hookContext);
}

}  // namespace vp::host
