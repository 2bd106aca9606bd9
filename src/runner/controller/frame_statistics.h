// Frame statistics, on request: frames rendered, refreshes that passed without a new frame, how
// long rendering, flushing and the whole render callback took, and how late the display link
// called. Asked for with --stats[=SECONDS] or VESPERPLAY_STATS; off by default, and then the
// controller holds no statistics object and the frame pays one untaken branch.
//
// The render thread is the only writer: it stores into preallocated histograms with plain relaxed
// stores (no read-modify-write, no lock, no allocation). A reporter thread reads them every few
// seconds and once at quit and prints to standard error, so the frame path never formats or writes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vp::host {
class Host;
struct TimeStamp;
}  // namespace vp::host

namespace vp::runner {

// Durations in a log-linear histogram: 1 µs steps below 32 µs, then 32 steps per power of two
// (within about 3 %), up to about 8 s; longer ones land in the last bucket.
class DurationHistogram {
 public:
  static constexpr int kBuckets = 32 + 18 * 32;
  using Counts = std::array<uint32_t, kBuckets>;

  static int bucketFor(int64_t nanoseconds) noexcept;
  // The middle of a bucket, in nanoseconds: what a percentile falling in it reports.
  static double bucketMiddle(int bucket) noexcept;

  // Render thread only.
  void add(int64_t nanoseconds) noexcept {
    std::atomic<uint32_t>& c = counts_[size_t(bucketFor(nanoseconds))];
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // Any thread: the counts so far.
  void copyCounts(Counts& out) const noexcept;

 private:
  std::array<std::atomic<uint32_t>, kBuckets> counts_{};
};

struct DurationSummary {
  uint64_t count = 0;
  double p50 = 0, p95 = 0, p99 = 0, max = 0;  // milliseconds
};
// Percentiles of `now` minus `before` (counts of one histogram at two moments).
DurationSummary summarize(const DurationHistogram::Counts& now, const DurationHistogram::Counts& before);

class FrameStatistics {
 public:
  // The clock is the host's (the simulated host's manual clock in tests).
  explicit FrameStatistics(const host::Host& clock);
  ~FrameStatistics();
  FrameStatistics(const FrameStatistics&) = delete;
  FrameStatistics& operator=(const FrameStatistics&) = delete;

  int64_t clockNanoseconds() const noexcept;

  // ---- render thread (or the main thread while the link is stopped) ----
  // Rendering ran from renderStart to flushStart, the flush from flushStart to flushEnd.
  void recordDrawing(int64_t renderStart, int64_t flushStart, int64_t flushEnd) noexcept {
    pendingRender_ = flushStart - renderStart;
    pendingFlush_ = flushEnd - flushStart;
  }
  // One render callback for the refresh stamped `now`, to be shown at `output`, ran from began to ended.
  void recordCallback(const host::TimeStamp& now, const host::TimeStamp& output, int64_t began,
                      int64_t ended) noexcept;

  // ---- any thread ----
  struct Report {
    double seconds = 0;    // the span it covers
    uint64_t frames = 0;   // render callbacks
    uint64_t dropped = 0;  // refreshes that passed without a new frame
    uint64_t late = 0;     // frames finished after the refresh they were for
    DurationSummary render, flush, callback, lateness;
  };
  // Since the previous interval report (or the start), and since the start.
  Report intervalReport();
  Report totalReport();
  static std::string format(const Report& report, std::string_view label);

  // Prints an interval report every `seconds` on its own thread until finish().
  void startReporting(double seconds);
  // Stops the reporter and prints the whole run's report, once; later calls do nothing.
  void finish();

 private:
  struct Snapshot {
    int64_t at = 0;
    uint64_t frames = 0, dropped = 0, late = 0;
    DurationHistogram::Counts render{}, flush{}, callback{}, lateness{};
  };
  void take(Snapshot& out) const noexcept;
  static Report difference(const Snapshot& now, const Snapshot& before);
  static void bump(std::atomic<uint64_t>& counter, uint64_t by) noexcept {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }
  void reporterMain(double seconds);

  const host::Host& clock_;
  DurationHistogram render_, flush_, callback_, lateness_;
  std::atomic<uint64_t> frames_{0}, dropped_{0}, late_{0};
  int64_t pendingRender_ = 0, pendingFlush_ = 0;
  int64_t previousRefresh_ = -1;  // the last callback's refresh, to count the ones skipped since

  Snapshot start_, lastInterval_;
  std::mutex reportMutex_;  // reporter and finish only, never the render thread
  std::condition_variable wake_;
  bool stopReporter_ = false;
  bool finished_ = false;
  std::thread reporter_;
};

}  // namespace vp::runner
