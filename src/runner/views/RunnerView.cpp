#include "runner/views/RunnerView.h"

#include <array>

namespace vp::runner {

using foundation::Array;
using foundation::MutableArray;
using foundation::Object;
using foundation::Ref;

namespace {

// The twelve messages answered by queuing the event as it is, in the order they are added.
constexpr std::array<const char*, 12> kQueuedHandlerNames = {
    "keyDown:",      "keyUp:",          "flagsChanged:", "mouseDown:",   "mouseUp:",     "rightMouseDown:",
    "rightMouseUp:", "otherMouseDown:", "otherMouseUp:", "scrollWheel:", "tabletPoint:", "tabletProximity:"};
enum QueuedHandler {
  kKeyDownHandler,
  kKeyUpHandler,
  kFlagsChangedHandler,
  kMouseDownHandler,
  kMouseUpHandler,
  kRightMouseDownHandler,
  kRightMouseUpHandler,
  kOtherMouseDownHandler,
  kOtherMouseUpHandler,
  kScrollWheelHandler,
  kTabletPointHandler,
  kTabletProximityHandler,
};

// Resolved at view initialisation (main thread) and read on the main thread by event delivery.
std::array<RunnerView::EnqueueEventFn, 12> gQueuedHandlers{};
std::array<rt::SEL, 12> gQueuedHandlerSels{};

// The queue's append, taken once at view initialisation and then called directly for every event.
using AppendFn = void (*)(MutableArray* array, rt::SEL, Object* object);
void appendToArray(MutableArray* array, rt::SEL, Object* object) { array->addObject(Ref<Object>(object)); }
std::atomic<AppendFn> gCachedAppend{nullptr};

}  // namespace

rt::Class RunnerView::runtimeClass() {
  static rt::Class cls = [] {
    rt::Class c = rt::objc_allocateClassPair(nullptr, "RunnerView");
    if (!c) return rt::objc_getClass("RunnerView");
    rt::class_addMethod(c, rt::sel_registerName("enqueueEvent:"), reinterpret_cast<rt::IMP>(&enqueueEventImp),
                        "v@:@");
    rt::class_addMethod(c, rt::sel_registerName("nextQueuedEvent"),
                        reinterpret_cast<rt::IMP>(&nextQueuedEventImp), "@@:");
    return c;
  }();
  return cls;
}

RunnerView::RunnerView(foundation::Rect frame) : host::View(frame) {
  eventQueue_ = foundation::make<MutableArray>();
  eventQueue_->reserve(16);
  rt::Class cls = runtimeClass();
  rt::IMP enqueue =
      rt::method_getImplementation(rt::class_getInstanceMethod(cls, rt::sel_registerName("enqueueEvent:")));
  gCachedAppend.store(&appendToArray, std::memory_order_release);
  registerForDraggedTypes({std::string(host::kFilenamesPboardType)});
  eventQueueLock_.store(0, std::memory_order_release);
  // Added once per process: later views find the handlers already there and leave them unchanged.
  for (size_t i = 0; i < kQueuedHandlerNames.size(); ++i) {
    rt::SEL sel = rt::sel_registerName(kQueuedHandlerNames[i]);
    rt::class_addMethod(cls, sel, enqueue, "v@:@");
    gQueuedHandlerSels[i] = sel;
    gQueuedHandlers[i] = reinterpret_cast<EnqueueEventFn>(rt::class_getMethodImplementation(cls, sel));
  }
}

// Events still queued are released with the queue; the controller is not released.
RunnerView::~RunnerView() = default;

void RunnerView::lockQueue() const noexcept {
  for (;;) {
    if (eventQueueLock_.exchange(1, std::memory_order_acquire) == 0) return;
    while (eventQueueLock_.load(std::memory_order_relaxed) != 0) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

void RunnerView::unlockQueue() const noexcept { eventQueueLock_.store(0, std::memory_order_release); }

void RunnerView::enqueueEvent(host::Event& event) {
  AppendFn append = gCachedAppend.load(std::memory_order_relaxed);
  lockQueue();
  append(eventQueue_.get(), nullptr, &event);
  unlockQueue();
}

void RunnerView::enqueueEventImp(rt::id view, rt::SEL, host::Event* event) {
  if (view && event) static_cast<RunnerView*>(view)->enqueueEvent(*event);
}

Ref<host::Event> RunnerView::nextQueuedEvent() noexcept {
  Ref<Object> first;
  lockQueue();
  if (eventQueue_->count() > 0) {
    first = eventQueue_->items().front();
    eventQueue_->removeObjectAtIndex(0);
  }
  unlockQueue();
  return Ref<host::Event>(static_cast<host::Event*>(first.get()));
}

host::Event* RunnerView::nextQueuedEventImp(rt::id view, rt::SEL) {
  return view ? static_cast<RunnerView*>(view)->nextQueuedEvent().leak() : nullptr;
}

size_t RunnerView::queuedEventCount() const noexcept {
  lockQueue();
  size_t n = eventQueue_->count();
  unlockQueue();
  return n;
}

void RunnerView::enqueueMotion(host::Event& e, host::EventType kind) {
  AppendFn append = gCachedAppend.load(std::memory_order_relaxed);
  lockQueue();
  const Object* last = eventQueue_->count() ? eventQueue_->items().back().get() : nullptr;
  // Only the first event of a run of one kind is kept: a newer one carries no news for a frame
  // that has not yet taken the first.
  if (!last || static_cast<const host::Event*>(last)->type() != kind) append(eventQueue_.get(), nullptr, &e);
  unlockQueue();
}

void RunnerView::sendQueued(int handler, host::Event& e) {
  gQueuedHandlers[size_t(handler)](runtimeId(), gQueuedHandlerSels[size_t(handler)], &e);
}

void RunnerView::keyDown(host::Event& e) { sendQueued(kKeyDownHandler, e); }
void RunnerView::keyUp(host::Event& e) { sendQueued(kKeyUpHandler, e); }
void RunnerView::flagsChanged(host::Event& e) { sendQueued(kFlagsChangedHandler, e); }
void RunnerView::mouseDown(host::Event& e) { sendQueued(kMouseDownHandler, e); }
void RunnerView::mouseUp(host::Event& e) { sendQueued(kMouseUpHandler, e); }
void RunnerView::rightMouseDown(host::Event& e) { sendQueued(kRightMouseDownHandler, e); }
void RunnerView::rightMouseUp(host::Event& e) { sendQueued(kRightMouseUpHandler, e); }
void RunnerView::otherMouseDown(host::Event& e) { sendQueued(kOtherMouseDownHandler, e); }
void RunnerView::otherMouseUp(host::Event& e) { sendQueued(kOtherMouseUpHandler, e); }
void RunnerView::scrollWheel(host::Event& e) { sendQueued(kScrollWheelHandler, e); }
void RunnerView::tabletPoint(host::Event& e) { sendQueued(kTabletPointHandler, e); }
void RunnerView::tabletProximity(host::Event& e) { sendQueued(kTabletProximityHandler, e); }

void RunnerView::mouseMoved(host::Event& e) { enqueueMotion(e, host::kMouseMoved); }
void RunnerView::mouseDragged(host::Event& e) { enqueueMotion(e, host::kLeftMouseDragged); }
void RunnerView::rightMouseDragged(host::Event& e) { enqueueMotion(e, host::kRightMouseDragged); }
void RunnerView::otherMouseDragged(host::Event& e) { enqueueMotion(e, host::kOtherMouseDragged); }

uint32_t RunnerView::draggingEntered(host::DraggingInfo& info) {
  return (info.draggingSourceOperationMask() & host::kDragOperationGeneric) ? host::kDragOperationCopy
                                                                            : host::kDragOperationNone;
}

bool RunnerView::prepareForDragOperation(host::DraggingInfo&) { return true; }

bool RunnerView::performDragOperation(host::DraggingInfo& info) {
  Ref<Object> plist = info.propertyListForType(host::kFilenamesPboardType);
  const Array* files = foundation::as<Array>(plist.get());
  if (!files || files->count() == 0 || !controller_) return true;
  controller_->droppedFiles(const_cast<Array*>(files));
  return true;
}

}  // namespace vp::runner
