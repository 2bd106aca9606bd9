// What the frame being evaluated is doing, readable from any thread, and the one switch that makes
// it end early. A frame that runs far past its deadline (an iterator counting to a billion, a script
// that never returns) must never keep the user from quitting: the runner's watchdog reads where the
// frame is and cancels it, which stops iterators between two runs of their subgraph and interrupts
// scripts at their next check.
//
// Per frame this costs relaxed atomic stores and loads only: no allocation, no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vp::engine {

class Patch;

namespace frame_watch {

// The renderer marks the start and the end of every frame.
void frameBegan(uint64_t frame, double compositionTime) noexcept;
void frameEnded() noexcept;
// The evaluator marks each patch it starts executing.
inline void patchStarted(const Patch* p) noexcept;

// Frames in progress, and later ones, end early until resumeFrames(). Any thread.
void cancelFrames() noexcept;
void resumeFrames() noexcept;
inline bool cancelled() noexcept;

struct Snapshot {
  bool running = false;
  uint64_t frame = 0;
  double compositionTime = 0;
  double runningSeconds = 0;
};
Snapshot current() noexcept;
// "frame 12 (composition time 3.25 s), running for 2.1 s, last patch started: 'JavaScript_1'
// (QCJavaScript)". Only for messages: names the patch while the frame is still in progress.
std::string describeCurrentFrame();

namespace detail {
extern std::atomic<bool> gCancelled;
extern std::atomic<const Patch*> gPatch;
}  // namespace detail
inline bool cancelled() noexcept { return detail::gCancelled.load(std::memory_order_relaxed); }
// Inline: it runs once per patch, the cheapest thing the evaluator does.
inline void patchStarted(const Patch* p) noexcept { detail::gPatch.store(p, std::memory_order_relaxed); }

}  // namespace frame_watch
}  // namespace vp::engine
