// The frame loop: the display link, the protocol's input dictionaries, the arguments dictionary,
// dictLock and the output snapshot. One frame takes the inputs in (time, pointer, one queued event,
// the two input dictionaries) and hands one output snapshot out, swapped in under dictLock; the
// controller applies it on the main thread.
//
// Threads: the display-link thread renders through renderCallback; the main thread renders a pulse
// only after stopping the link (the link's stop guarantee: no frame of the link runs from then until
// the next start). dictLock guards the four window-geometry stores made while the link runs, the
// hand-over of the window input dictionary and the snapshot pair; the application input dictionary
// and pulse keys are written only while the link is stopped.
//
// Per frame: no allocation beyond the one counted (the mouse-location value), no string look-up,
// no lock but dictLock and the view's event-queue lock, never both at once.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "foundation/object.h"
#include "host/host.h"
#include "runner/controller/parameter_inputs.h"
#include "runner/controller/protocol_keys.h"
#include "runner/controller/spin_lock.h"

namespace vp::runner {

using foundation::Dictionary;
using foundation::MutableDictionary;
using foundation::Object;

class FrameLoop;
class FrameStatistics;
class RunnerView;

// The composition's two output dictionaries of one frame (either may be absent).
struct OutputSnapshot {
  Ref<Dictionary> window;
  Ref<Dictionary> application;
};

// What the hot paths call, bound once during set-up and then only read: typed objects called
// directly, never through a per-call look-up.
struct DirectCallTable {
  using RenderMethod = void (FrameLoop::*)(const host::TimeStamp* time);
  using MouseLocationFn = foundation::Point (*)() noexcept;
  using MainThreadWork = void (*)(void* context);

  host::GLContext* context = nullptr;      // flushed after every frame
  engine::QCRenderer* renderer = nullptr;  // null: frames render nothing but still flush
  host::Window* window = nullptr;          // its frame normalises the pointer
  RunnerView* view = nullptr;              // one queued event per frame
  MouseLocationFn mouseLocation = nullptr;
  host::Application* mainThread = nullptr;  // where the applyUpdates work is performed
  MainThreadWork applyUpdates = nullptr;
  void* applyUpdatesContext = nullptr;
  // renderAtTime when the composition speaks the protocol, else renderWithoutProtocolAtTime.
  RenderMethod boundRender = nullptr;
};

class FrameLoop {
 public:
  explicit FrameLoop(host::Host& host);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // ---- set-up, in order ----
  // The arguments dictionary.
  void createArguments();
  // Resets dictLock (before any other thread exists) and makes the two input dictionaries.
  void createInputs();
  // Binds what frames render with and chooses the render method.
  void bind(const DirectCallTable& calls, bool speaksProtocol);
  // The renderer, made after the render method is bound (null: frames render nothing).
  void setRenderer(engine::QCRenderer* renderer) noexcept { calls_.renderer = renderer; }
  // Frame statistics to record into (null: none, one untaken branch per frame). Set before the link starts.
  void setStatistics(FrameStatistics* statistics) noexcept { stats_ = statistics; }
  // Creates the link for the display, makes this loop its output and starts it.
  void startDisplayLink(host::DisplayID display);

  // ---- render path ----
  // The display link's output callback; the context is the loop.
  static int32_t renderCallback(host::DisplayLink* link, const host::TimeStamp* now,
                                const host::TimeStamp* outputTime, uint64_t flagsIn, uint64_t* flagsOut,
                                void* context);
  void renderAtTime(const host::TimeStamp* time);
  void renderWithoutProtocolAtTime(const host::TimeStamp* time);

  // ---- main thread ----
  // A pulse: `key` holds `value` in `dict` for one frame rendered synchronously with the link
  // stopped; the key is removed afterwards when asked, and the link restarted when asked.
  void pulse(MutableDictionary& dict, const Ref<String>& key, Object* value, bool removeKey,
             bool restartLink);
  // The window's position and content size into the window inputs; under dictLock once the link
  // may run.
  void storeWindowGeometry(const host::Window& window, bool underLock);
  // The context and the renderer follow a new view frame (the link is held stopped meanwhile).
  void updateViewport(const foundation::Rect& viewFrame);
  // Both output snapshots, taken together under dictLock.
  OutputSnapshot takeOutputSnapshot() const;

  // ---- state, read-only ----
  MutableDictionary* appDictInput() const noexcept { return appDictInput_.get(); }
  MutableDictionary* winDictInput() const noexcept { return winDictInput_.get(); }
  const Dictionary* args() const noexcept { return args_.get(); }
  host::DisplayLink* displayLink() const noexcept { return displayLink_.get(); }
  const DirectCallTable& directCalls() const noexcept { return calls_; }
  bool isDictLockFree() const noexcept { return !dictLock_.isLocked(); }
  double startTime() const noexcept { return startTime_; }
  // Values on their way from the panel to the renderer (main thread posts, the render path delivers).
  ParameterInputs& parameterInputs() noexcept { return parameterInputs_; }

 private:
  template <bool kProtocol>
  void renderFrame(const host::TimeStamp* time);
  void currentTime(host::TimeStamp* out) const noexcept;
  void renderSynchronousFrame(const host::TimeStamp& time);
  void traceFirstFrame() noexcept;

  host::Host* host_;
  const ProtocolKeys* keys_;
  DirectCallTable calls_;

  mutable SpinLock dictLock_;
  // Values from the parameter panel, handed over under dictLock_ and set before the next frame renders.
  ParameterInputs parameterInputs_{dictLock_};
  Ref<MutableDictionary> winDictInput_;
  Ref<MutableDictionary> appDictInput_;
  Dictionary* winDictOutput_ = nullptr;  // one reference held, guarded by dictLock_
  Dictionary* appDictOutput_ = nullptr;  // one reference held, guarded by dictLock_
  Ref<MutableDictionary> args_;

  Ref<host::DisplayLink> displayLink_;
  double startTime_ = -1.0;
  // VESPERPLAY_TRACE_FIRST_FRAME=1: report the first flushed frame once. Frames run one at a time
  // (the link stops before any other thread renders), so a plain flag is enough.
  bool traceFirstFrame_ = false;
  FrameStatistics* stats_ = nullptr;
};

}  // namespace vp::runner
