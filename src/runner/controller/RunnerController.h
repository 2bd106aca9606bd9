// RunnerController: the runner's one controller. It sets everything up in awakeFromNib (window,
// screen placement, GL context, renderer, display link), renders the composition once per refresh,
// runs the application protocol with a composition that asks for it, applies the composition's
// outputs to its window and turns application and window notifications into one-frame pulses.
//
// Threads: the main thread runs set-up, the notification handlers, pulses, applyUpdates and
// updateRenderView; the display-link thread runs the render callback. What both touch is guarded by
// dictLock (the window geometry stores, the hand-over of the window input dictionary and the pair of
// output snapshots); everything else is written only while the link is stopped.
//
// Class runtime: registerRunnerControllerClass() registers the class "RunnerController" with
//   +new                        rt::id (*)(rt::id cls, rt::SEL)  (the controller lives for the process)
//   -awakeFromNib, -setParameterView:, -showHelp:, -droppedFiles: (foundation::Array*), the
//   application and window notification handlers, -screenConfigurationChanged:, -updateRenderView:,
//   -applyUpdates                 void (*)(rt::id self, rt::SEL, rt::id arg)
//   -windowWillResize:toSize:   foundation::Size (*)(rt::id self, rt::SEL, rt::id window, foundation::Size)
//   -renderAtTime:, -renderWithoutProtocolAtTime:
//                               void (*)(rt::id self, rt::SEL, const host::TimeStamp* time)
// A controller's rt::id is static_cast<void*>(RunnerController*).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "foundation/class_runtime.h"
#include "foundation/object.h"
#include "host/host.h"
#include "runner/controller/parameter_inputs.h"
#include "runner/controller/spin_lock.h"

namespace vp::runner {

namespace rt = vp::foundation::rt;
using foundation::Array;
using foundation::Dictionary;
using foundation::MutableDictionary;
using foundation::Object;
using foundation::Rect;
using foundation::Ref;
using foundation::String;

class RunnerView;
class RunnerWindow;
class RunnerController;

// The protocol identifier and the renderer's four protocol ports.
inline constexpr std::string_view kApplicationProtocol = "net.morvek.VesperloomApplication";
inline constexpr std::string_view kProtocolInputApplication = "_protocolInput_NSApplication";
inline constexpr std::string_view kProtocolInputWindow = "_protocolInput_NSWindow";
inline constexpr std::string_view kProtocolOutputWindow = "_protocolOutput_NSWindow";
inline constexpr std::string_view kProtocolOutputApplication = "_protocolOutput_NSApplication";

// Indices of the window level table.
enum WindowLevelIndex : int { kDesktopLevel = 0, kNormalLevel = 1, kFloatingLevel = 2, kScreenSaverLevel = 3,
                              kShieldingLevel = 4 };

// Registers the class "RunnerController" in the class runtime. Idempotent.
void registerRunnerControllerClass();

// Renderer creation, replaceable so that tests can give the controller a scriptable renderer.
using RendererFactory = std::function<Ref<engine::QCRenderer>(void* glContext, void* pixelFormat, void* colorSpace,
                                                              engine::QCComposition* composition)>;

// Plain function pointers looked up once at set-up and called directly on the hot paths, never
// through a per-call look-up. Receivers are passed first, then a selector that is never read.
struct DirectCallTable {
  using PoolAllocFn = void* (*)(const void* poolClass, rt::SEL);
  using PoolInitFn = void* (*)(void* pool, rt::SEL);
  using PoolDrainFn = void (*)(void* pool, rt::SEL);
  using FlushBufferFn = void (*)(host::GLContext* context, rt::SEL);
  using RendererFrameFn = bool (*)(engine::QCRenderer* renderer, rt::SEL, double time, const Dictionary* args);
  using MouseLocationFn = foundation::Point (*)(const void* eventClass, rt::SEL);
  using NextEventFn = host::Event* (*)(rt::id view, rt::SEL);
  using RenderMethodFn = void (*)(rt::id controller, rt::SEL, const host::TimeStamp* time);

  const void* poolClass = nullptr;
  const void* eventClass = nullptr;
  PoolAllocFn poolAlloc = nullptr;
  PoolInitFn poolInit = nullptr;
  PoolDrainFn poolDrain = nullptr;
  FlushBufferFn flushBuffer = nullptr;
  RendererFrameFn rendererFrame = nullptr;
  MouseLocationFn mouseLocation = nullptr;
  host::Application* mainThread = nullptr;  // where applyUpdates is performed
  NextEventFn nextEvent = nullptr;
  RenderMethodFn boundRender = nullptr;
};

class RunnerController final : public host::ApplicationDelegate,
                               public host::WindowDelegate,
                               public host::ActionTarget {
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
  host::Window* parameterPanel() const noexcept { return parameterPanel_.get(); }
  // Values on their way from the panel to the renderer (main thread posts, the render path delivers).
  ParameterInputs& parameterInputs() noexcept { return parameterInputs_; }

  // ---- render path ----
  // The display link's output callback; the context is the controller.
  static int32_t renderCallback(host::DisplayLink* link, const host::TimeStamp* now,
                                const host::TimeStamp* outputTime, uint64_t flagsIn, uint64_t* flagsOut,
                                void* context);
  void renderAtTime(const host::TimeStamp* time);
  void renderWithoutProtocolAtTime(const host::TimeStamp* time);
  void updateRenderView(host::Notification* notification);
  // The render view's size in pixels of its drawable and the pixels per point (1, or 2 on HiDPI).
  void drawableSize(const Rect& frame, int32_t* width, int32_t* height, double* scale) const;

  // ---- composition outputs (main thread) ----
  void applyUpdates();

  // ---- notifications (main thread) ----
  void applicationWillHide(host::Notification&) override;
  void applicationDidHide(host::Notification&) override;
  void applicationWillUnhide(host::Notification&) override;
  void applicationDidUnhide(host::Notification&) override;
  void applicationWillBecomeActive(host::Notification&) override;
  void applicationDidBecomeActive(host::Notification&) override;
  void applicationWillResignActive(host::Notification&) override;
  void applicationDidResignActive(host::Notification&) override;
  void applicationWillTerminate(host::Notification&) override;
  void screenConfigurationChanged(host::Notification* notification);
  void droppedFiles(Array* files);

  void windowWillMove(host::Notification&) override;
  void windowDidMove(host::Notification&) override;
  foundation::Size windowWillResize(host::Window&, foundation::Size proposedFrameSize) override;
  void windowDidResize(host::Notification&) override;
  void windowDidChangeScreen(host::Notification&) override;
  void windowWillMiniaturize(host::Notification&) override;
  void windowDidMiniaturize(host::Notification&) override;
  void windowDidExpose(host::Notification&) override;
  void windowDidBecomeKey(host::Notification&) override;
  void windowDidResignKey(host::Notification&) override;
  void windowDidBecomeMain(host::Notification&) override;
  void windowDidResignMain(host::Notification&) override;
  void windowWillClose(host::Notification&) override;

  // The Help menu action: opens the information dictionary's "helpURL".
  void showHelp(Object* sender);

  // Menu actions the controller answers ("showHelp:").
  bool respondsToAction(std::string_view action) const override;
  void performAction(std::string_view action, Object* sender) override;

  // ---- state, read-only (diagnostics and tests) ----
  host::Host& host() const noexcept { return *host_; }
  RunnerWindow* appWindow() const noexcept { return appWindow_.get(); }
  RunnerView* runnerView() const noexcept { return runnerView_.get(); }
  host::GLContext* glContext() const noexcept { return glContext_.get(); }
  host::PixelFormat* pixelFormat() const noexcept { return pixelFormat_.get(); }
  engine::QCRenderer* renderer() const noexcept { return renderer_.get(); }
  engine::QCComposition* composition() const noexcept { return composition_.get(); }
  const Dictionary* compositionDict() const noexcept { return compositionDict_.get(); }
  host::DisplayLink* displayLink() const noexcept { return displayLink_.get(); }
  const DirectCallTable& directCalls() const noexcept { return calls_; }
  bool speaksApplicationProtocol() const noexcept { return speaksProtocol_; }
  const Dictionary* args() const noexcept { return args_.get(); }
  MutableDictionary* appDictInput() const noexcept { return appDictInput_.get(); }
  MutableDictionary* winDictInput() const noexcept { return winDictInput_.get(); }
  const Dictionary* prefs() const noexcept { return prefs_.get(); }
  // Both output snapshots, taken together under dictLock.
  void takeOutputSnapshots(Ref<Dictionary>* window, Ref<Dictionary>* application) const;
  bool isDictLockFree() const noexcept { return !dictLock_.isLocked(); }
  int32_t windowLevelAt(int index) const noexcept { return levels_[index]; }
  float titleBarHeight() const noexcept { return titleBarHeight_; }
  bool isBordered() const noexcept { return bordered_; }
  bool isFullScreen() const noexcept { return isFullScreen_; }
  Rect windowedSize() const noexcept { return windowedSize_; }
  uint32_t motionLockout() const noexcept { return motionLockout_; }
  double startTime() const noexcept { return startTime_; }
  const std::string& compositionName() const noexcept { return compositionName_; }

 private:
  struct Keys;  // the dictionary keys, made once

  bool setUp();  // false when set-up ended in termination
  bool loadCompositionPackage();
  void retitleMenus();
  Rect chooseContentRect(bool* chosenScreen);
  bool createContext();
  bool attachAndClear();  // false when the context cannot draw into the window
  void releaseFadeIn();
  void createRenderer();
  // The parameter panel beside the presentation window, and the saved parameter defaults (handed to
  // the renderer through the panel when there is one, directly otherwise). In parameter_panel_setup.cpp.
  void showParameterPanel();
  Ref<foundation::MutableArray> screenConfiguration() const;
  void storeWindowGeometry(bool underLock);
  void startDisplayLink();

  template <bool kProtocol>
  void renderFrame(const host::TimeStamp* time);
  // A pulse: one synchronous frame with `key` present in `dict` (see the handlers).
  void pulse(MutableDictionary& dict, const Ref<String>& key, Object* value, bool removeKey, bool restartLink);
  void pulseApplication(const Ref<String>& key) { pulse(*appDictInput_, key, yes_.get(), true, true); }
  void pulseWindow(const Ref<String>& key) { pulse(*winDictInput_, key, yes_.get(), true, true); }
  void currentTime(host::TimeStamp* out) const noexcept;
  void renderSynchronousFrame(const host::TimeStamp& time);
  void geometryPulse(const Ref<String>& key);
  void requestTermination(Object* sender, int status);
  void traceFirstFrame() noexcept;
  bool terminating() const noexcept;

  host::Host* host_;
  RendererFactory rendererFactory_;
  const Keys* keys_;

  // Direct-call table and window level table: written during set-up only.
  DirectCallTable calls_;
  int32_t levels_[5] = {};
  float titleBarHeight_ = 0;

  // Protocol state.
  mutable SpinLock dictLock_;
  Ref<MutableDictionary> winDictInput_;
  Ref<MutableDictionary> appDictInput_;
  Dictionary* winDictOutput_ = nullptr;  // one reference held, guarded by dictLock_
  Dictionary* appDictOutput_ = nullptr;  // one reference held, guarded by dictLock_
  Ref<Dictionary> prefs_;

  Ref<MutableDictionary> args_;
  Ref<engine::QCComposition> composition_;
  Ref<Dictionary> compositionDict_;
  std::string packagePath_;
  std::string compositionName_;
  bool bordered_ = true;
  bool speaksProtocol_ = false;

  Ref<RunnerView> runnerView_;
  Ref<RunnerWindow> appWindow_;
  Ref<host::PixelFormat> pixelFormat_;
  Ref<host::GLContext> glContext_;
  Ref<engine::QCRenderer> renderer_;
  Ref<host::DisplayLink> displayLink_;
  double startTime_ = -1.0;
  Ref<Object> parameterView_;
  Ref<host::Window> parameterPanel_;
  ParameterInputs parameterInputs_{dictLock_};

  // applyUpdates state (main thread only).
  Rect windowedSize_;
  bool isFullScreen_ = false;
  uint32_t motionLockout_ = 0;

  // Fade reservation held from the fade-in until the window is shown.
  host::FadeReservationToken fadeInReservation_ = host::kNoFadeReservation;
  bool terminationHandled_ = false;
  // VESPERPLAY_TRACE_FIRST_FRAME=1: report the first flushed frame once. Frames run one at a time
  // (the link stops before any other thread renders), so a plain flag is enough.
  bool traceFirstFrame_ = false;
  Ref<Object> yes_;
  uint64_t frameObserver_ = 0, screenObserver_ = 0;
};

}  // namespace vp::runner
