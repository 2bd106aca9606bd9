// RunnerController: the runner's one controller, and the wiring between its rooms. awakeFromNib runs
// the set-up sequence (presentation.h builds the composition, window, context and renderer; the
// parameter panel is placed by parameter_panel_placement.h; frame_loop.h owns the display link, the
// protocol dictionaries and dictLock); applyUpdates applies the latest output snapshot
// (apply_outputs.h); the notifications of protocol_keys.h's table become one-frame pulses.
//
// Threads: the main thread runs set-up, the notification handlers, pulses, applyUpdates and
// updateRenderView; the display-link thread runs the frame loop's render callback. What both touch
// is the frame loop's, guarded there by dictLock.
//
// Class runtime: registerRunnerControllerClass() registers the class "RunnerController", for the
// interface file and its menu actions, with
//   +new                        rt::id (*)(rt::id cls, rt::SEL)  (the controller lives for the process)
//   -awakeFromNib, -setParameterView:, -showHelp:, -droppedFiles: (foundation::Array*), the
//   notification handlers of the table (name + ":"), -screenConfigurationChanged:,
//   -updateRenderView:, -applyUpdates
//                               void (*)(rt::id self, rt::SEL, rt::id arg)
//   -windowWillResize:toSize:   foundation::Size (*)(rt::id self, rt::SEL, rt::id window, foundation::Size)
// A controller's rt::id is static_cast<void*>(RunnerController*).
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "foundation/class_runtime.h"
#include "foundation/object.h"
#include "host/host.h"
#include "runner/controller/apply_outputs.h"
#include "runner/controller/frame_loop.h"
#include "runner/controller/presentation.h"
#include "runner/controller/protocol_keys.h"
#include "runner/views/RunnerView.h"

namespace vp::runner {

namespace rt = vp::foundation::rt;
using foundation::Array;
using foundation::Dictionary;
using foundation::MutableDictionary;
using foundation::Object;
using foundation::Rect;
using foundation::Ref;
using foundation::String;

// Registers the class "RunnerController" in the class runtime. Idempotent.
void registerRunnerControllerClass();

class RunnerController final : public host::ApplicationDelegate,
                               public host::WindowDelegate,
                               public host::ActionTarget,
                               public FileDropReceiver {
 public:
  // Works with the current host (host::currentHost()).
  RunnerController();
  explicit RunnerController(host::Host& host);
  ~RunnerController() override;
  RunnerController(const RunnerController&) = delete;
  RunnerController& operator=(const RunnerController&) = delete;

  rt::id runtimeId() noexcept { return static_cast<void*>(this); }

  // ---- set-up ----
  void awakeFromNib();
  void setRendererFactory(RendererFactory f) { rendererFactory_ = std::move(f); }
  // The parameter panel outlet. When connected, set-up gives the view the renderer and shows it in a
  // panel window of its own beside the presentation window.
  void setParameterView(Object* view) { parameterView_ = view; }
  Object* parameterView() const noexcept { return parameterView_.get(); }
  // The panel window holding the parameter view; null while none is shown.
  host::Window* parameterPanel() const noexcept { return presentation_.parameterPanel.get(); }
  // Values on their way from the panel to the renderer (main thread posts, the render path delivers).
  ParameterInputs& parameterInputs() noexcept { return loop_.parameterInputs(); }

  // ---- render path (the frame loop's) ----
  void renderAtTime(const host::TimeStamp* time) { loop_.renderAtTime(time); }
  void renderWithoutProtocolAtTime(const host::TimeStamp* time) { loop_.renderWithoutProtocolAtTime(time); }
  void updateRenderView(host::Notification* notification);

  // ---- composition outputs (main thread) ----
  void applyUpdates();

  // ---- notifications (main thread): one handler per row of the table ----
#define VP_RUNNER_NOTIFICATION_HANDLER(name, dictionary, kind) \
  void name(host::Notification& n) override { notify(NotificationId::name, n); }
  VP_RUNNER_NOTIFICATIONS(VP_RUNNER_NOTIFICATION_HANDLER)
#undef VP_RUNNER_NOTIFICATION_HANDLER
  // Dispatches a notification of the table: a pulse, or the termination and close sequences.
  void notify(NotificationId id, host::Notification& n);
  foundation::Size windowWillResize(host::Window&, foundation::Size proposedFrameSize) override;
  void screenConfigurationChanged(host::Notification* notification);
  void droppedFiles(Array* files) override;

  // The Help menu action: opens the information dictionary's "helpURL".
  void showHelp(Object* sender);

  // Menu actions the controller answers ("showHelp:").
  bool respondsToAction(std::string_view action) const override;
  void performAction(std::string_view action, Object* sender) override;

  // ---- state, read-only (diagnostics and tests) ----
  host::Host& host() const noexcept { return *host_; }
  const Presentation& presentation() const noexcept { return presentation_; }
  const FrameLoop& frameLoop() const noexcept { return loop_; }
  // The display link's callback context (benchmarks drive frames through it).
  FrameLoop& frameLoop() noexcept { return loop_; }
  RunnerWindow* appWindow() const noexcept { return presentation_.appWindow.get(); }
  RunnerView* runnerView() const noexcept { return presentation_.runnerView.get(); }
  host::GLContext* glContext() const noexcept { return presentation_.glContext.get(); }
  host::PixelFormat* pixelFormat() const noexcept { return presentation_.pixelFormat.get(); }
  engine::QCRenderer* renderer() const noexcept { return presentation_.renderer.get(); }
  engine::QCComposition* composition() const noexcept { return presentation_.composition.get(); }
  const Dictionary* compositionDict() const noexcept { return presentation_.compositionDict.get(); }
  host::DisplayLink* displayLink() const noexcept { return loop_.displayLink(); }
  const DirectCallTable& directCalls() const noexcept { return loop_.directCalls(); }
  bool speaksApplicationProtocol() const noexcept { return presentation_.speaksProtocol; }
  const Dictionary* args() const noexcept { return loop_.args(); }
  MutableDictionary* appDictInput() const noexcept { return loop_.appDictInput(); }
  MutableDictionary* winDictInput() const noexcept { return loop_.winDictInput(); }
  const Dictionary* prefs() const noexcept { return applied_.prefs.get(); }
  // Both output snapshots, taken together under dictLock.
  void takeOutputSnapshots(Ref<Dictionary>* window, Ref<Dictionary>* application) const;
  bool isDictLockFree() const noexcept { return loop_.isDictLockFree(); }
  int32_t windowLevelAt(int index) const noexcept { return presentation_.levels.level[index]; }
  float titleBarHeight() const noexcept { return presentation_.levels.titleBarHeight; }
  bool isBordered() const noexcept { return presentation_.bordered; }
  bool isFullScreen() const noexcept { return applied_.isFullScreen; }
  Rect windowedSize() const noexcept { return applied_.windowedSize; }
  uint32_t motionLockout() const noexcept { return applied_.motionLockout; }
  double startTime() const noexcept { return loop_.startTime(); }
  const std::string& compositionName() const noexcept { return presentation_.compositionName; }

 private:
  bool setUp();  // false when set-up ended in termination
  bool failSetUp();
  Ref<foundation::MutableArray> screenConfiguration() const;
  void pulseKey(InputDictionary dictionary, const Ref<String>& key);
  void applicationWillTerminateSequence();
  void windowWillCloseSequence(host::Notification& n);
  void requestTermination(Object* sender, int status);

  host::Host* host_;
  RendererFactory rendererFactory_;
  const ProtocolKeys* keys_;
  Presentation presentation_;
  FrameLoop loop_;
  AppliedOutputState applied_;  // applyUpdates state (main thread only)
  Ref<Object> parameterView_;
  bool terminationHandled_ = false;
  Ref<Object> yes_;
  uint64_t frameObserver_ = 0, screenObserver_ = 0;
};

}  // namespace vp::runner
