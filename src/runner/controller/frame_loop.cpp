#include "runner/controller/frame_loop.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/autorelease.h"
#include "runner/controller/frame_statistics.h"
#include "runner/controller/frame_watchdog.h"
#include "runner/controller/presentation.h"
#include "runner/views/RunnerView.h"

namespace vp::runner {

using foundation::as;
using foundation::Point;
using foundation::Rect;
using foundation::Value;

namespace {

// Takes a reference on an output value when it is a dictionary; anything else is no snapshot.
Dictionary* retainedDictionary(Ref<Object> v) {
  if (!as<Dictionary>(v.get())) return nullptr;
  return static_cast<Dictionary*>(v.leak());
}

}  // namespace

FrameLoop::FrameLoop(host::Host& host) : host_(&host), keys_(&ProtocolKeys::shared()) {
  if (const char* trace = std::getenv("VESPERPLAY_TRACE_FIRST_FRAME");
      trace && std::string_view(trace) == "1")
    traceFirstFrame_ = true;
}

FrameLoop::~FrameLoop() {
  // The link must not call into a destroyed loop.
  if (displayLink_) displayLink_->stop();
  if (winDictOutput_) winDictOutput_->release();
  if (appDictOutput_) appDictOutput_->release();
}

// ================================================================================================
// Set-up

void FrameLoop::createArguments() {
  args_ = foundation::make<MutableDictionary>();
  args_->reserve(2);
}

void FrameLoop::createInputs() {
  dictLock_.reset();
  appDictInput_ = foundation::make<MutableDictionary>();
  appDictInput_->reserve(16);
  winDictInput_ = foundation::make<MutableDictionary>();
  winDictInput_->reserve(16);
}

void FrameLoop::bind(const DirectCallTable& calls, bool speaksProtocol) {
  calls_ = calls;
  calls_.boundRender = speaksProtocol ? &FrameLoop::renderAtTime : &FrameLoop::renderWithoutProtocolAtTime;
}

void FrameLoop::startDisplayLink(host::DisplayID display) {
  displayLink_ = host_->createDisplayLink(display);
  if (displayLink_) {
    displayLink_->setOutputCallback(&FrameLoop::renderCallback, this);
    // The link thread holds the context while it runs; pulses take it only while it is stopped.
    displayLink_->setGLContext(calls_.context);
  }
  startTime_ = -1.0;
  if (displayLink_) displayLink_->start();
}

// ================================================================================================
// Render path

int32_t FrameLoop::renderCallback(host::DisplayLink*, const host::TimeStamp* now,
                                  const host::TimeStamp* outputTime, uint64_t, uint64_t*, void* context) {
  auto* loop = static_cast<FrameLoop*>(context);
  FrameStatistics* stats = loop->stats_;
  const int64_t began = stats ? stats->clockNanoseconds() : 0;
  {
    foundation::AutoreleasePool pool;
    (loop->*loop->calls_.boundRender)(outputTime);
  }
  if (stats) stats->recordCallback(*now, *outputTime, began, stats->clockNanoseconds());
  return 0;
}

void FrameLoop::renderAtTime(const host::TimeStamp* time) { renderFrame<true>(time); }
void FrameLoop::renderWithoutProtocolAtTime(const host::TimeStamp* time) { renderFrame<false>(time); }

template <bool kProtocol>
void FrameLoop::renderFrame(const host::TimeStamp* time) {
  const ProtocolKeys& k = *keys_;
  // 1. Frame time. A stamp that claims valid video time with no time scale would divide by zero:
  // it counts as invalid.
  double t = 0.0;
  if ((time->flags & host::kTimeStampVideoTimeValid) && time->videoTimeScale != 0)
    t = double(time->videoTime) / double(time->videoTimeScale);
  // 2. The first frame defines time zero.
  if (startTime_ < 0) startTime_ = t;
  // 3.-5. The pointer relative to the whole window frame, not clamped.
  const Rect frame = calls_.window->frame();
  const Point mouse = calls_.mouseLocation();
  Point location;
  if (frame.size.width != 0) location.x = (mouse.x - frame.origin.x) / frame.size.width;
  if (frame.size.height != 0) location.y = (mouse.y - frame.origin.y) / frame.size.height;
  // 6. At most one queued event.
  Ref<host::Event> event = calls_.view ? calls_.view->nextQueuedEvent() : nullptr;
  // 7. Composition time, never negative.
  double compositionTime = t - startTime_;
  if (compositionTime < 0) compositionTime = 0.0;
  // 8.-9. The arguments.
  args_->setObject(Value::withPoint(location), k.mouseLocation);
  if (event)
    args_->setObject(std::move(event), k.event);
  else
    args_->removeObjectForKey(k.event->view());

  engine::QCRenderer* renderer = calls_.renderer;
  if constexpr (kProtocol) {
    if (renderer) {
      // 10. The application inputs are written only while the link is stopped: no lock.
      renderer->setValueForInputKey(appDictInput_.get(), kProtocolInputApplication);
      // 11. The window inputs may be changed by a geometry store meanwhile.
      dictLock_.lock();
      renderer->setValueForInputKey(winDictInput_.get(), kProtocolInputWindow);
      dictLock_.unlock();
    }
  }
  // Values set in the parameter panel since the last frame.
  if (renderer) parameterInputs_.deliver(*renderer);
  // 12.-13. Render and flush; the render result is not examined.
  const int64_t renderStart = stats_ ? stats_->clockNanoseconds() : 0;
  if (renderer) renderer->renderAtTime(compositionTime, args_.get());
  const int64_t flushStart = stats_ ? stats_->clockNanoseconds() : 0;
  calls_.context->flushBuffer();
  if (stats_) stats_->recordDrawing(renderStart, flushStart, stats_->clockNanoseconds());
  if (traceFirstFrame_) [[unlikely]]
    traceFirstFrame();

  if constexpr (kProtocol) {
    // 14. This method is the only writer of the snapshot references.
    Dictionary* oldWindow = winDictOutput_;
    Dictionary* oldApplication = appDictOutput_;
    // 15. New snapshots, one reference each.
    Dictionary* newWindow =
        renderer ? retainedDictionary(renderer->valueForOutputKey(kProtocolOutputWindow)) : nullptr;
    Dictionary* newApplication =
        renderer ? retainedDictionary(renderer->valueForOutputKey(kProtocolOutputApplication)) : nullptr;
    // 16. Published as a pair.
    dictLock_.lock();
    winDictOutput_ = newWindow;
    appDictOutput_ = newApplication;
    dictLock_.unlock();
    // 17. Applied on the main thread; the render thread never waits for it.
    calls_.mainThread->performOnMainThread(calls_.applyUpdates, calls_.applyUpdatesContext, false);
    // 18. Release the pair replaced.
    if (oldWindow) oldWindow->release();
    if (oldApplication) oldApplication->release();
  }
}

template void FrameLoop::renderFrame<true>(const host::TimeStamp*);
template void FrameLoop::renderFrame<false>(const host::TimeStamp*);

void FrameLoop::traceFirstFrame() noexcept {
  // Start-up measurement: one line when the first frame has been flushed, from whichever thread.
  traceFirstFrame_ = false;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "vesperplay: first frame %.6f\n", double(now.tv_sec) + double(now.tv_nsec) * 1e-9);
}

OutputSnapshot FrameLoop::takeOutputSnapshot() const {
  dictLock_.lock();
  Dictionary* w = winDictOutput_;
  Dictionary* a = appDictOutput_;
  if (w) w->retain();
  if (a) a->retain();
  dictLock_.unlock();
  return OutputSnapshot{Ref<Dictionary>::adopt(w), Ref<Dictionary>::adopt(a)};
}

// ================================================================================================
// Main thread

void FrameLoop::currentTime(host::TimeStamp* out) const noexcept {
  *out = host::TimeStamp{};
  if (displayLink_) {
    displayLink_->getCurrentTime(out);
    return;
  }
  // No link (set-up still running, or the link could not be made): the frame is timed on the
  // clock the link would use, so that the composition's time still moves between such frames.
  constexpr int32_t kScale = 1'000'000'000;
  out->videoTimeScale = kScale;
  out->videoTime = int64_t(host_->now() * kScale);
  out->hostTime = uint64_t(out->videoTime);
  out->flags = host::kTimeStampVideoTimeValid | host::kTimeStampHostTimeValid;
}

void FrameLoop::renderSynchronousFrame(const host::TimeStamp& time) {
  // Before set-up has bound the render method (or after it failed) there is nothing to render.
  if (!calls_.boundRender) return;
  calls_.context->makeCurrentContext();
  {
    foundation::AutoreleasePool pool;
    (this->*calls_.boundRender)(&time);
  }
  calls_.context->clearCurrentContext();
}

void FrameLoop::pulse(MutableDictionary& dict, const Ref<String>& key, Object* value, bool removeKey,
                      bool restartLink) {
  host::TimeStamp time;
  currentTime(&time);  // asked before the stop
  {
    // The event loop waits for the link's frame to end, then for its own frame.
    frame_watchdog::MainThreadWait wait;
    if (displayLink_) displayLink_->stop();
    dict.setObject(Ref<Object>(value), key);
    renderSynchronousFrame(time);
  }
  if (removeKey) dict.removeObjectForKey(key->view());
  if (restartLink && displayLink_) displayLink_->start();
}

void FrameLoop::storeWindowGeometry(const host::Window& window, bool underLock) {
  const ProtocolKeys& k = *keys_;
  const Rect frame = window.frame();
  const host::View* content = window.contentView();
  const foundation::Size size = content ? content->frame().size : frame.size;
  Ref<Object> x = foundation::Number::withFloat(frame.origin.x);
  Ref<Object> y = foundation::Number::withFloat(frame.origin.y);
  Ref<Object> w = foundation::Number::withFloat(size.width);
  Ref<Object> h = foundation::Number::withFloat(size.height);
  // Resolved before the lock, so that the section holds the four stores and nothing else.
  void (MutableDictionary::*store)(Ref<Object>, Ref<String>) = &MutableDictionary::setObject;
  MutableDictionary& d = *winDictInput_;
  if (underLock) dictLock_.lock();
  (d.*store)(std::move(x), k.windowXPosition);
  (d.*store)(std::move(y), k.windowYPosition);
  (d.*store)(std::move(w), k.windowWidth);
  (d.*store)(std::move(h), k.windowHeight);
  if (underLock) dictLock_.unlock();
}

void FrameLoop::updateViewport(const Rect& viewFrame) {
  const bool wasRunning = displayLink_ && displayLink_->isRunning();
  if (wasRunning) {
    frame_watchdog::MainThreadWait wait;
    displayLink_->stop();
  }
  calls_.context->update();
  int32_t width = 0, height = 0;
  double scale = 1.0;
  presentation::drawableSize(calls_.context, viewFrame, &width, &height, &scale);
  calls_.context->viewport(0, 0, width, height);
  // The engine's drawing patches need the size as well (link stopped: the renderer is free).
  if (calls_.renderer) {
    calls_.renderer->setViewportSize(width, height);
    calls_.renderer->setPixelScale(scale);
  }
  if (wasRunning) displayLink_->start();
}

}  // namespace vp::runner
