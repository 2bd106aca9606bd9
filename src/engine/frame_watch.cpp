// Where the frame in progress is, kept in atomics that any thread may read.
#include "engine/frame_watch.h"

#include <cstdio>
#include <ctime>

#include "engine/patch.h"

namespace vp::engine::frame_watch {

namespace detail {
std::atomic<bool> gCancelled{false};
std::atomic<const Patch*> gPatch{nullptr};
}  // namespace detail
using detail::gPatch;

namespace {
std::atomic<uint64_t> gFrame{0};
std::atomic<double> gTime{0};
std::atomic<int64_t> gStartedNs{0};  // 0 while no frame is in progress

// A monotonic clock, so the running time that current() reports is unaffected by changes to the
// wall clock.
int64_t nowNs() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

void frameBegan(uint64_t frame, double compositionTime) noexcept {
  gFrame.store(frame, std::memory_order_relaxed);
  gTime.store(compositionTime, std::memory_order_relaxed);
  // Cleared so that describeCurrentFrame never names a patch left over from the previous frame.
  gPatch.store(nullptr, std::memory_order_relaxed);
  // Stored last, with release: a reader that acquires a non-zero start also sees the frame number
  // and time stored just before it.
  gStartedNs.store(nowNs(), std::memory_order_release);
}

void frameEnded() noexcept { gStartedNs.store(0, std::memory_order_release); }

// frameBegan never clears the flag, so it stays set across frames until resumeFrames.
void cancelFrames() noexcept { detail::gCancelled.store(true, std::memory_order_relaxed); }
void resumeFrames() noexcept { detail::gCancelled.store(false, std::memory_order_relaxed); }

Snapshot current() noexcept {
  Snapshot s;
  const int64_t started = gStartedNs.load(std::memory_order_acquire);
  s.running = started != 0;
  s.frame = gFrame.load(std::memory_order_relaxed);
  s.compositionTime = gTime.load(std::memory_order_relaxed);
  // Seconds since frameBegan; for example, 2,100,000,000 ns gives 2.1.
  if (s.running) s.runningSeconds = double(nowNs() - started) / 1e9;
  return s;
}

std::string describeCurrentFrame() {
  const Snapshot s = current();
  char buf[160];
  std::snprintf(buf, sizeof buf, "frame %llu (composition time %.2f s)", (unsigned long long)s.frame,
                s.compositionTime);
  std::string text = buf;
  // Once frameEnded has run, the last frame's patch is not named.
  if (!s.running) return text + ", finished";
  std::snprintf(buf, sizeof buf, ", running for %.1f s", s.runningSeconds);
  text += buf;
  if (const Patch* p = gPatch.load(std::memory_order_relaxed))
    text += ", last patch started: '" + p->key() + "' (" + p->className() + ")";
  return text;
}

}  // namespace vp::engine::frame_watch
