// The presentation window and its content view.
//
// RunnerView keeps the user's keyboard, mouse, scroll-wheel and tablet events, unchanged, in a
// first-in first-out queue; the render path takes one event out per frame (nextQueuedEvent). Runs
// of pointer motion of one kind are coalesced as they arrive. The view also accepts dropped files
// and hands their paths to the controller (droppedFiles:). It draws nothing: the GL context does.
//
// Threads: events are queued on the main thread; nextQueuedEvent may be called from any thread
// (the display-link thread every frame, the main thread for synchronous frames). The queue is
// guarded by eventQueueLock, a spin lock held for a few array operations only.
//
// Class runtime: the class "RunnerView" is registered with
//   -enqueueEvent:     void (*)(rt::id view, rt::SEL, host::Event* event)
//   -nextQueuedEvent   host::Event* (*)(rt::id view, rt::SEL)   returns ONE retained reference:
//                      take it with Ref<host::Event>::adopt
// and, from the first view's initialisation on, the twelve queued handlers (keyDown: keyUp:
// flagsChanged: mouseDown: mouseUp: rightMouseDown: rightMouseUp: otherMouseDown: otherMouseUp:
// scrollWheel: tabletPoint: tabletProximity:) share enqueueEvent:'s implementation. A view's
// rt::id is static_cast<void*>(RunnerView*).
//
// Drops: the view hands a non-empty list of dropped paths (a foundation::Array of strings, borrowed)
// to its controller's droppedFiles, a plain call through FileDropReceiver.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/class_runtime.h"
#include "foundation/object.h"
#include "host/host.h"

namespace vp::runner {

namespace rt = vp::foundation::rt;

// What the view's controller answers for a drop.
class FileDropReceiver {
 public:
  virtual void droppedFiles(foundation::Array* files) = 0;

 protected:
  ~FileDropReceiver() = default;
};

// A window that can become key and main whatever its style, so that a window without a title bar
// still receives the keyboard.
class RunnerWindow final : public host::Window {
 public:
  using host::Window::Window;
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return true; }
};

class RunnerView final : public host::View {
 public:
  using EnqueueEventFn = void (*)(rt::id view, rt::SEL, host::Event* event);
  using NextQueuedEventFn = host::Event* (*)(rt::id view, rt::SEL);

  // The controller creates its view with new(): an empty frame; the window sizes it.
  static foundation::Ref<RunnerView> create() { return foundation::make<RunnerView>(foundation::Rect{}); }
  explicit RunnerView(foundation::Rect frame);
  ~RunnerView() override;

  // The class "RunnerView" in the class runtime (registered on first use).
  static rt::Class runtimeClass();
  rt::id runtimeId() noexcept { return static_cast<void*>(this); }

  // Not owned: the controller outlives its view. Storing it neither retains the new one nor
  // releases the old one.
  FileDropReceiver* controller() const noexcept { return controller_; }
  void setController(FileDropReceiver* controller) noexcept { controller_ = controller; }

  // Appends the event under the lock, without coalescing.
  void enqueueEvent(host::Event& event);
  // Removes and returns the oldest queued event (the caller owns the reference), or null.
  foundation::Ref<host::Event> nextQueuedEvent() noexcept;

  // Events waiting, read under the lock (for diagnostics and tests).
  size_t queuedEventCount() const noexcept;
  // 0 when eventQueueLock is free.
  int32_t eventQueueLockWord() const noexcept { return eventQueueLock_.load(std::memory_order_relaxed); }

  // ---- responder ----
  bool acceptsFirstResponder() override { return true; }
  bool becomeFirstResponder() override { return true; }
  bool resignFirstResponder() override { return true; }
  // The click that activates the window is queued like any other.
  bool acceptsFirstMouse(host::Event*) override { return true; }
  void keyDown(host::Event& e) override;
  void keyUp(host::Event& e) override;
  void flagsChanged(host::Event& e) override;
  void mouseDown(host::Event& e) override;
  void mouseUp(host::Event& e) override;
  void rightMouseDown(host::Event& e) override;
  void rightMouseUp(host::Event& e) override;
  void otherMouseDown(host::Event& e) override;
  void otherMouseUp(host::Event& e) override;
  void scrollWheel(host::Event& e) override;
  void tabletPoint(host::Event& e) override;
  void tabletProximity(host::Event& e) override;
  // Motion: appended unless the queue's last event is of the same kind.
  void mouseMoved(host::Event& e) override;
  void mouseDragged(host::Event& e) override;
  void rightMouseDragged(host::Event& e) override;
  void otherMouseDragged(host::Event& e) override;

  // ---- drop destination ----
  // Copy when the source offers the generic operation, otherwise none.
  uint32_t draggingEntered(host::DraggingInfo& info) override;
  bool prepareForDragOperation(host::DraggingInfo& info) override;
  // Sends a non-empty file-name list to the controller; YES in every case.
  bool performDragOperation(host::DraggingInfo& info) override;

 private:
  void lockQueue() const noexcept;
  void unlockQueue() const noexcept;
  void enqueueMotion(host::Event& e, host::EventType kind);
  void sendQueued(int handler, host::Event& e);
  static void enqueueEventImp(rt::id view, rt::SEL, host::Event* event);
  static host::Event* nextQueuedEventImp(rt::id view, rt::SEL);

  FileDropReceiver* controller_ = nullptr;  // not owned
  mutable std::atomic<int32_t> eventQueueLock_{0};
  foundation::Ref<foundation::MutableArray> eventQueue_;
};

}  // namespace vp::runner
