/*
 * Turns the render thread's per-frame timings into log-linear histogram counts and counters, and
 * reports them as differences between snapshots. recordDrawing leaves the render and flush
 * durations pending until recordCallback adds them along with the callback's own duration,
 * lateness and dropped refreshes. take copies every counter into a Snapshot, and difference and
 * summarize turn two snapshots into a Report of counts and percentiles. The reporter thread and
 * finish read under reportMutex_, which the render thread never takes.
 */
#include "runner/controller/frame_statistics.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "host/display_link.h"
#include "host/host.h"

namespace vp::runner {

// ---- histogram ----

int DurationHistogram::bucketFor(int64_t nanoseconds) noexcept {
  // Zero or negative durations count as 0 µs, bucket 0.
  const uint64_t us = nanoseconds > 0 ? uint64_t(nanoseconds) / 1000u : 0u;
  if (us < 32) return int(us);
  // e is the index of the highest set bit; keeping the six bits from it downward gives 32 steps
  // per power of two.
  const int e = 63 - std::countl_zero(us);  // 5 or more
  const int sub = int(us >> (e - 5)) - 32;  // 0..31
  // For 100 µs, e is 6 and sub is (100 >> 1) - 32 = 18, so the bucket is 32 + 32 + 18 = 82.
  const int bucket = 32 + (e - 5) * 32 + sub;
  return bucket < kBuckets ? bucket : kBuckets - 1;
}

// Inverts bucketFor: bucket 82 gives e 6, sub 18 and a width of 2 µs, so the middle is (50 × 2 +
// 1) µs = 101000 ns.
double DurationHistogram::bucketMiddle(int bucket) noexcept {
  if (bucket < 32) return (double(bucket) + 0.5) * 1000.0;
  const int e = (bucket - 32) / 32 + 5;
  const int sub = (bucket - 32) % 32;
  const double width = double(uint64_t(1) << (e - 5));
  return (double(32 + sub) * width + width / 2) * 1000.0;
}

void DurationHistogram::copyCounts(Counts& out) const noexcept {
  for (size_t i = 0; i < counts_.size(); ++i) out[i] = counts_[i].load(std::memory_order_relaxed);
}

DurationSummary summarize(const DurationHistogram::Counts& now, const DurationHistogram::Counts& before) {
  DurationSummary s;
  DurationHistogram::Counts counts;
  for (size_t i = 0; i < counts.size(); ++i) {
    // Only the samples added between the two moments count.
    counts[i] = now[i] - before[i];
    s.count += counts[i];
  }
  if (s.count == 0) return s;
  // The smallest value with at least p of the samples at or below it.
  auto percentile = [&](double p) {
    // With 200 samples, p 0.95 gives rank 190 and p 1.0 gives rank 200, the highest non-empty
    // bucket, so max is also a bucket middle; the floor of 1 keeps a tiny p from stopping on an
    // empty leading bucket.
    const uint64_t rank = std::max<uint64_t>(1, uint64_t(std::ceil(p * double(s.count))));
    uint64_t seen = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      seen += counts[i];
      // Nanoseconds × 1e-6 gives the milliseconds that DurationSummary holds.
      if (seen >= rank) return DurationHistogram::bucketMiddle(int(i)) * 1e-6;
    }
    return 0.0;
  };
  s.p50 = percentile(0.50);
  s.p95 = percentile(0.95);
  s.p99 = percentile(0.99);
  s.max = percentile(1.0);
  return s;
}

// ---- recording ----

FrameStatistics::FrameStatistics(const host::Host& clock) : clock_(clock) {
  // Both baselines start at construction, so the first interval report covers the same span as a
  // total report would.
  take(start_);
  lastInterval_ = start_;
}

FrameStatistics::~FrameStatistics() {
  {
    std::lock_guard lock(reportMutex_);
    stopReporter_ = true;
  }
  wake_.notify_all();
  if (reporter_.joinable()) reporter_.join();
}

int64_t FrameStatistics::clockNanoseconds() const noexcept { return std::llround(clock_.now() * 1e9); }

void FrameStatistics::recordCallback(const host::TimeStamp& now, const host::TimeStamp& output, int64_t began,
                                     int64_t ended) noexcept {
  // These are the durations recordDrawing left; they are zeroed below, so a callback that drew
  // nothing records zero render and flush time.
  render_.add(pendingRender_);
  flush_.add(pendingFlush_);
  callback_.add(ended - began);
  pendingRender_ = pendingFlush_ = 0;
  bump(frames_, 1);

  // Without a valid host time, only the durations and the frame count are recorded.
  if (!(now.flags & host::kTimeStampHostTimeValid)) return;
  const int64_t refresh = int64_t(now.hostTime);
  lateness_.add(began - refresh);
  if (int64_t(output.hostTime) < ended) bump(late_, 1);
  int64_t period = 0;
  if ((now.flags & host::kTimeStampVideoRefreshPeriodValid) && now.videoTimeScale > 0)
    period = int64_t(double(now.videoRefreshPeriod) * 1e9 / double(now.videoTimeScale));
  // The link skips the refreshes a long frame ran through: each showed no new frame.
  if (previousRefresh_ >= 0 && period > 0 && refresh > previousRefresh_) {
    // Refresh gaps are rounded to whole periods: a 50000000 ns gap at a period of 16666666 ns
    // gives (50000000 + 8333333) / 16666666 = 3 steps, so 2 refreshes showed no new frame.
    const int64_t steps = (refresh - previousRefresh_ + period / 2) / period;
    if (steps > 1) bump(dropped_, uint64_t(steps - 1));
  }
  previousRefresh_ = refresh;
}

// ---- reporting ----

void FrameStatistics::take(Snapshot& out) const noexcept {
  // Each counter is read separately with a relaxed load, so a snapshot taken mid-frame may be off
  // by that frame.
  out.at = clockNanoseconds();
  out.frames = frames_.load(std::memory_order_relaxed);
  out.dropped = dropped_.load(std::memory_order_relaxed);
  out.late = late_.load(std::memory_order_relaxed);
  render_.copyCounts(out.render);
  flush_.copyCounts(out.flush);
  callback_.copyCounts(out.callback);
  lateness_.copyCounts(out.lateness);
}

FrameStatistics::Report FrameStatistics::difference(const Snapshot& now, const Snapshot& before) {
  Report r;
  r.seconds = double(now.at - before.at) * 1e-9;
  r.frames = now.frames - before.frames;
  r.dropped = now.dropped - before.dropped;
  r.late = now.late - before.late;
  r.render = summarize(now.render, before.render);
  r.flush = summarize(now.flush, before.flush);
  r.callback = summarize(now.callback, before.callback);
  r.lateness = summarize(now.lateness, before.lateness);
  return r;
}

FrameStatistics::Report FrameStatistics::intervalReport() {
  // lastInterval_ is read and replaced under one lock, so two interval reports never cover
  // overlapping spans.
  std::lock_guard lock(reportMutex_);
  Snapshot now;
  take(now);
  Report r = difference(now, lastInterval_);
  lastInterval_ = now;
  return r;
}

FrameStatistics::Report FrameStatistics::totalReport() {
  std::lock_guard lock(reportMutex_);
  Snapshot now;
  take(now);
  return difference(now, start_);
}

std::string FrameStatistics::format(const Report& r, std::string_view label) {
  char line[640];
  auto part = [](const DurationSummary& s) {
    char b[96];
    std::snprintf(b, sizeof b, "p50 %.2f p95 %.2f p99 %.2f max %.2f", s.p50, s.p95, s.p99, s.max);
    return std::string(b);
  };
  // A zero-length span reports a rate of 0 instead of dividing by zero.
  const double rate = r.seconds > 0 ? double(r.frames) / r.seconds : 0.0;
  // The label is printed through %.*s with its length, so a string_view that is not
  // null-terminated prints correctly.
  std::snprintf(line, sizeof line,
                "vesperplay: frames %.*s (%.1f s): %llu rendered (%.1f per second), %llu dropped, %llu late; "
                "ms render %s; flush %s; callback %s; link lateness %s\n",
                int(label.size()), label.data(), r.seconds, static_cast<unsigned long long>(r.frames), rate,
                static_cast<unsigned long long>(r.dropped), static_cast<unsigned long long>(r.late),
                part(r.render).c_str(), part(r.flush).c_str(), part(r.callback).c_str(),
                part(r.lateness).c_str());
  return line;
}

void FrameStatistics::startReporting(double seconds) {
  // A second call while the reporter runs, or a period that is not positive (NaN included), does
  // nothing.
  if (reporter_.joinable() || !(seconds > 0)) return;
  reporter_ = std::thread([this, seconds] { reporterMain(seconds); });
}

void FrameStatistics::reporterMain(double seconds) {
  const auto step = std::chrono::duration<double>(seconds);
  std::unique_lock lock(reportMutex_);
  for (;;) {
    // Returns true only once stopReporter_ is set; a timeout returns false and a report is
    // printed.
    if (wake_.wait_for(lock, step, [this] { return stopReporter_; })) return;
    // intervalReport takes reportMutex_ itself, and std::mutex is not recursive, so the lock is
    // released around it.
    lock.unlock();
    const std::string line = format(intervalReport(), "last interval");
    std::fputs(line.c_str(), stderr);
    lock.lock();
  }
}

void FrameStatistics::finish() {
  {
    std::lock_guard lock(reportMutex_);
    // finished_ makes any later call return here, so the total report prints once.
    if (finished_) return;
    finished_ = true;
    stopReporter_ = true;
  }
  wake_.notify_all();
  // The reporter is joined first so that its last interval line cannot interleave with the total
  // report.
  if (reporter_.joinable()) reporter_.join();
  const std::string line = format(totalReport(), "in all");
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace vp::runner
