// Display-link pacing: how late each callback starts against its ideal deadline, at 60 Hz over 10 s,
// with the machine otherwise idle and with a busy thread competing for the CPUs. Reported as the median,
// 99th percentile and worst lateness in microseconds (goals: p99 <= 250 us idle, <= 500 us busy).
//
//   bench_display_link [--benchmark_filter=...]        (VP_BENCH_LINK_SECONDS overrides the 10 s)
//
// BM_DisplayLinkPacing is the link itself. Its "sched" argument says what it may ask for: 0 nothing
// (an ordinary thread), 1 the kernel then RealtimeKit (what the runner does), 2 RealtimeKit only. The
// "realtime" counter says what it got: 0 ordinary, 1 SCHED_FIFO from the kernel, 2 RealtimeKit.
// BM_OrdinaryWaiter measures other ways an ordinary thread could wait for a deadline, beside the link's
// futex sleep, so the link's choice rests on numbers: clock_nanosleep with the kernel's default 50 us
// timer slack, and a timerfd. bench/host/run-pacing runs both as root and as an ordinary user.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/display_link_thread.h"

namespace {

using vp::host::DisplayLinkThread;
using vp::host::DisplayLinkTime;
using vp::host::LinkScheduling;

constexpr int64_t kPeriodNs = 16'666'667;

struct Lateness {
  std::vector<int64_t> ns;
};

void onTick(const DisplayLinkTime& t, void* ctx) {
  const int64_t now = vp::host::monotonicNanoseconds();
  auto* l = static_cast<Lateness*>(ctx);
  if (l->ns.size() < l->ns.capacity()) l->ns.push_back(now - t.tickTime);
}

double percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

double seconds() {
  const char* s = std::getenv("VP_BENCH_LINK_SECONDS");
  const double v = s ? std::atof(s) : 10.0;
  return v > 0 ? v : 10.0;
}

// Threads that keep the other core (and this one) busy at ordinary priority.
class Burners {
 public:
  explicit Burners(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Burners() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void report(benchmark::State& state, Lateness& lateness, double runFor) {
  state.SetIterationTime(runFor);
  state.counters["ticks"] = static_cast<double>(lateness.ns.size());
  state.counters["median_us"] = percentile(lateness.ns, 0.5);
  state.counters["p99_us"] = percentile(lateness.ns, 0.99);
  state.counters["max_us"] = percentile(lateness.ns, 1.0);
}

// Args: busy threads, spin before the deadline (us), what to ask for (see above).
void BM_DisplayLinkPacing(benchmark::State& state) {
  const int busy = static_cast<int>(state.range(0));
  const int64_t spinUs = state.range(1);
  const int sched = static_cast<int>(state.range(2));
  const double runFor = seconds();
  for (auto _ : state) {
    Lateness lateness;
    lateness.ns.reserve(static_cast<size_t>(runFor * 60 * 2) + 16);
    Burners burners(busy);
    DisplayLinkThread link(60.0);
    link.setSpinNanoseconds(spinUs * 1000);
    link.setOrdinarySpinNanoseconds(spinUs * 1000);
    link.setRealtimePriority(sched != 0);
    link.setRealtimeSources(sched == 1, true);
    link.setCallback(onTick, &lateness);
    link.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(runFor));
    link.stop();
    report(state, lateness, runFor);
    state.counters["realtime"] = static_cast<double>(link.scheduling());
  }
}

// What the runner does (kernel, then RealtimeKit) and RealtimeKit alone, with the link's default spin.
BENCHMARK(BM_DisplayLinkPacing)
    ->ArgNames({"busy", "spin_us", "sched"})
    ->Args({0, 300, 1})
    ->Args({1, 300, 1})
    ->Args({0, 300, 2})
    ->Args({1, 300, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Without any real-time priority: the link's own pacing (futex sleep, 1 ns timer slack) with no spin
// and with short spins, as it runs for an ordinary user that RealtimeKit does not serve.
BENCHMARK(BM_DisplayLinkPacing)
    ->ArgNames({"busy", "spin_us", "sched"})
    ->Args({0, 0, 0})
    ->Args({0, 50, 0})
    ->Args({0, 300, 0})
    ->Args({1, 0, 0})
    ->Args({1, 50, 0})
    ->Args({1, 300, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

enum Waiter { kNanosleepDefaultSlack = 0, kTimerfd = 1 };

// Args: busy threads, waiter. An ordinary thread waking at 60 Hz deadlines, as the link does.
void BM_OrdinaryWaiter(benchmark::State& state) {
  const int busy = static_cast<int>(state.range(0));
  const int waiter = static_cast<int>(state.range(1));
  const double runFor = seconds();
  for (auto _ : state) {
    Lateness lateness;
    lateness.ns.reserve(static_cast<size_t>(runFor * 60 * 2) + 16);
    Burners burners(busy);
    std::thread t([&] {
      if (waiter == kTimerfd) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
      const int fd = waiter == kTimerfd ? timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC) : -1;
      const int64_t end = vp::host::monotonicNanoseconds() + static_cast<int64_t>(runFor * 1e9);
      int64_t deadline = (vp::host::monotonicNanoseconds() / kPeriodNs + 1) * kPeriodNs;
      while (deadline < end) {
        const timespec ts{static_cast<time_t>(deadline / 1'000'000'000),
                          static_cast<long>(deadline % 1'000'000'000)};
        if (fd >= 0) {
          itimerspec its{};
          its.it_value = ts;
          timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, nullptr);
          uint64_t expirations;
          if (read(fd, &expirations, sizeof expirations) < 0) break;
        } else {
          while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
          }
        }
        const int64_t now = vp::host::monotonicNanoseconds();
        if (lateness.ns.size() < lateness.ns.capacity()) lateness.ns.push_back(now - deadline);
        deadline += kPeriodNs;
        if (now >= deadline) deadline += ((now - deadline) / kPeriodNs + 1) * kPeriodNs;
      }
      if (fd >= 0) close(fd);
    });
    t.join();
    report(state, lateness, runFor);
  }
}

BENCHMARK(BM_OrdinaryWaiter)
    ->ArgNames({"busy", "waiter"})
    ->Args({0, kNanosleepDefaultSlack})
    ->Args({0, kTimerfd})
    ->Args({1, kNanosleepDefaultSlack})
    ->Args({1, kTimerfd})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
