#include "runner/controller/RunnerController.h"

#include <mutex>

#include "runner/controller/frame_statistics.h"
#include "runner/controller/frame_watchdog.h"
#include "runner/controller/parameter_panel_placement.h"
#include "runner/controller/platform_services.h"
#include "runner/package/option_keys.h"

namespace vp::runner {

using foundation::MutableArray;
using foundation::Number;
using foundation::Size;
using foundation::Value;

namespace {

// Exit status of a runner that could not play at all (a shell or launcher must not read success).
constexpr int kFailureStatus = 1;

constexpr float kFadeInSeconds = 0.3f;
constexpr float kFadeBackSeconds = 0.5f;
constexpr float kFadeReservationSeconds = 15.0f;

void applyUpdatesEntry(void* controller) { static_cast<RunnerController*>(controller)->applyUpdates(); }

// ---- class runtime entries of "RunnerController" ----
RunnerController* self(rt::id c) { return static_cast<RunnerController*>(c); }
host::Notification* notification(rt::id n) { return static_cast<host::Notification*>(n); }

template <NotificationId kId>
void notificationEntry(rt::id c, rt::SEL, rt::id n) {
  host::Notification none("", nullptr);
  self(c)->notify(kId, n ? *notification(n) : none);
}

void registerNotificationMethods(rt::Class cls) {
  struct Row {
    NotificationId id;
    void (*imp)(rt::id, rt::SEL, rt::id);
  };
  const Row rows[] = {
#define VP_RUNNER_NOTIFICATION_ENTRY(name, dictionary, kind) \
  {NotificationId::name, &notificationEntry<NotificationId::name>},
      VP_RUNNER_NOTIFICATIONS(VP_RUNNER_NOTIFICATION_ENTRY)
#undef VP_RUNNER_NOTIFICATION_ENTRY
  };
  for (const Row& r : rows) {
    const std::string selector = std::string(notificationRow(r.id).name) + ":";
    rt::class_addMethod(cls, rt::sel_registerName(selector.c_str()), rt::IMP(r.imp), "v@:@");
  }
}

}  // namespace

void registerRunnerControllerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    rt::Class cls = rt::objc_getClass("RunnerController");
    if (!cls) cls = rt::objc_allocateClassPair(nullptr, "RunnerController");
    if (!cls) return;
    using Arg = void (*)(rt::id, rt::SEL, rt::id);
    auto add = [cls](const char* name, auto imp, const char* types) {
      rt::class_addMethod(cls, rt::sel_registerName(name), rt::IMP(imp), types);
    };
    rt::class_addClassMethod(cls, rt::sel_registerName("new"), rt::IMP(+[](rt::id, rt::SEL) -> rt::id {
                               return static_cast<void*>(new RunnerController());
                             }),
                             "@@:");
    add("awakeFromNib", Arg([](rt::id c, rt::SEL, rt::id) { self(c)->awakeFromNib(); }), "v@:");
    add("setParameterView:",
        Arg([](rt::id c, rt::SEL, rt::id v) { self(c)->setParameterView(static_cast<Object*>(v)); }), "v@:@");
    add("showHelp:", Arg([](rt::id c, rt::SEL, rt::id s) { self(c)->showHelp(static_cast<Object*>(s)); }),
        "v@:@");
    add("droppedFiles:",
        Arg([](rt::id c, rt::SEL, rt::id a) { self(c)->droppedFiles(static_cast<Array*>(a)); }), "v@:@");
    add("screenConfigurationChanged:",
        Arg([](rt::id c, rt::SEL, rt::id n) { self(c)->screenConfigurationChanged(notification(n)); }),
        "v@:@");
    add("updateRenderView:",
        Arg([](rt::id c, rt::SEL, rt::id n) { self(c)->updateRenderView(notification(n)); }), "v@:@");
    add("applyUpdates", Arg([](rt::id c, rt::SEL, rt::id) { self(c)->applyUpdates(); }), "v@:");
    add(
        "windowWillResize:toSize:",
        +[](rt::id c, rt::SEL, rt::id w, Size s) -> Size {
          return self(c)->windowWillResize(*static_cast<host::Window*>(w), s);
        },
        "{CGSize=ff}@:@{CGSize=ff}");
    registerNotificationMethods(cls);
  });
}

RunnerController::RunnerController() : RunnerController(*host::currentHost()) {}

RunnerController::RunnerController(host::Host& host)
    : host_(&host),
      rendererFactory_([](void* ctx, void* pf, void* cs, engine::QCComposition* c) {
        return engine::QCRenderer::rendererWithContext(ctx, pf, cs, c);
      }),
      keys_(&ProtocolKeys::shared()),
      loop_(host),
      yes_(Number::withBool(true)) {}

RunnerController::~RunnerController() {
  // The program's controller lives for the process; this runs only in tests. The link must not
  // call into a destroyed controller, and no host object may keep a pointer to it.
  if (host::DisplayLink* link = loop_.displayLink()) link->stop();
  if (frameObserver_) host_->notificationCenter().removeObserver(frameObserver_);
  if (screenObserver_) host_->notificationCenter().removeObserver(screenObserver_);
  auto& app = host_->application();
  if (app.delegate() == this) app.setDelegate(nullptr);
  app.removeActionResponder(this);
  RunnerWindow* window = presentation_.appWindow.get();
  if (window && window->delegate() == this) window->setDelegate(nullptr);
  RunnerView* view = presentation_.runnerView.get();
  if (view && view->controller() == this) view->setController(nullptr);
}

// ================================================================================================
// Set-up: the one sequence, in order. Each room does its steps; this is the wiring.

void RunnerController::awakeFromNib() {
  loop_.setStatistics(services::frameStatistics());
  setUp();
}

void RunnerController::requestTermination(Object* sender, int status) {
  host_->application().terminate(sender, status);
}

bool RunnerController::failSetUp() {
  requestTermination(nullptr, kFailureStatus);
  return false;
}

bool RunnerController::setUp() {
  registerRunnerControllerClass();
  const ProtocolKeys& k = *keys_;
  Presentation& p = presentation_;

  // 1.-2. The arguments dictionary (the direct-call table is bound at step 18, once its parts exist).
  loop_.createArguments();
  // 3.-4. The window level table and the title-bar height.
  p.levels = presentation::measureWindowLevels();
  // 5.-6. The lock, before any other thread can exist, and the protocol input dictionaries.
  loop_.createInputs();
  // 7. The user defaults, as the composition first sees them and as write-back compares them.
  applied_.prefs = services::defaultsDictionaryRepresentation();
  loop_.appDictInput()->setObject(applied_.prefs, k.applicationPreferences);

  // 8. Application delegate (and responder for the Help action).
  host_->application().setDelegate(this);
  host_->application().addActionResponder(this);

  // 9. The composition package.
  if (!presentation::loadComposition(p)) return failSetUp();
  // 10. Menu titles.
  presentation::retitleMenus(*host_, p.compositionName);
  // 11. Screen, size and position.
  bool chosenScreen = false;
  const Rect contentRect = presentation::chooseContentRect(*host_, p, &chosenScreen);
  // 12. Style mask.
  const uint32_t styleMask = presentation::chooseStyleMask(p);

  // 13. Pixel format and context.
  if (!presentation::createContext(*host_, p)) {
    requestTermination(nullptr, kFailureStatus);
    presentation::releaseFadeIn(*host_, p);
    return false;
  }

  // 14.-17. Content view and window; the controller is the view's drop receiver and the window's
  // delegate.
  presentation::createWindow(*host_, p, contentRect, styleMask, chosenScreen);
  p.runnerView->setController(this);
  p.appWindow->setDelegate(this);
  p.appWindow->setReleasedWhenClosed(false);

  // 18. The render method, and transparency for a composition without the protocol.
  presentation::chooseProtocol(p);
  DirectCallTable calls;
  calls.context = p.glContext.get();
  calls.window = p.appWindow.get();
  calls.view = p.runnerView.get();
  calls.mouseLocation = &host::Event::mouseLocation;
  calls.mainThread = &host_->application();
  calls.applyUpdates = &applyUpdatesEntry;
  calls.applyUpdatesContext = this;
  loop_.bind(calls, p.speaksProtocol);

  // 19. Attach the context to the content view and clear it once (no flush). The window is not
  // shown yet: without a usable OpenGL the application ends before anything appears.
  if (!presentation::attachAndClear(p)) {
    presentation::logNoOpenGL();
    presentation::releaseFadeIn(*host_, p);
    return failSetUp();
  }

  // 20. The renderer and its composition URL; the parameter panel beside the window.
  presentation::createRenderer(rendererFactory_, p, k);
  loop_.setRenderer(p.renderer.get());
  showParameterPanel(*host_, p, parameterView_.get(), loop_.parameterInputs());

  // 21. The screen configuration input.
  loop_.appDictInput()->setObject(screenConfiguration(), k.applicationScreenConfiguration);

  // 22. Observers: the content view's frame, then the screen parameters.
  frameObserver_ =
      host_->notificationCenter().addObserver(host::kViewFrameDidChangeNotification, p.runnerView.get(),
                                              [this](host::Notification& n) { updateRenderView(&n); });
  screenObserver_ = host_->notificationCenter().addObserver(
      host::kApplicationDidChangeScreenParametersNotification, nullptr,
      [this](host::Notification& n) { screenConfigurationChanged(&n); });

  // 23. Show the window with the view as first responder.
  p.appWindow->makeKeyAndOrderFront(nullptr);
  p.appWindow->makeFirstResponder(p.runnerView.get());

  // 24. First window inputs, after any restore and after showing.
  loop_.storeWindowGeometry(*p.appWindow, false);

  // 25. End of the fade-in, before any frame.
  if (p.fadeInReservation != host::kNoFadeReservation) {
    p.appWindow->setLevel(p.levels.level[kShieldingLevel]);
    host_->fader().fade(p.fadeInReservation, kFadeBackSeconds, 1.0f, 0.0f, 0, 0, 0, true);
    host_->fader().releaseReservation(std::exchange(p.fadeInReservation, host::kNoFadeReservation));
  }

  // 26. The display link, last.
  loop_.startDisplayLink(host_->mainDisplayID());
  return true;
}

Ref<MutableArray> RunnerController::screenConfiguration() const {
  auto screens = foundation::make<MutableArray>();
  screens->reserve(8);
  for (const auto& screen : host_->screens()) screens->addObject(Value::withRect(screen->frame()));
  return screens;
}

// ================================================================================================
// Render view and outputs

void RunnerController::updateRenderView(host::Notification*) {
  if (!presentation_.glContext || !presentation_.runnerView) return;
  loop_.updateViewport(presentation_.runnerView->frame());
}

void RunnerController::takeOutputSnapshots(Ref<Dictionary>* window, Ref<Dictionary>* application) const {
  OutputSnapshot s = loop_.takeOutputSnapshot();
  *window = std::move(s.window);
  *application = std::move(s.application);
}

void RunnerController::applyUpdates() {
  // 1. Both snapshots, taken together.
  applyOutputs(loop_.takeOutputSnapshot(), *host_, presentation_, applied_);
}

// ================================================================================================
// Notifications

void RunnerController::pulseKey(InputDictionary dictionary, const Ref<String>& key) {
  MutableDictionary* dict =
      dictionary == InputDictionary::Application ? loop_.appDictInput() : loop_.winDictInput();
  loop_.pulse(*dict, key, yes_.get(), true, true);
}

void RunnerController::notify(NotificationId id, host::Notification& n) {
  const NotificationRow& row = notificationRow(id);
  switch (row.kind) {
    case NotificationKind::Pulse:
      pulseKey(row.dictionary, keys_->of(id));
      return;
    case NotificationKind::GeometryPulse:
      if (!loop_.winDictInput()) return;
      if (presentation_.appWindow) loop_.storeWindowGeometry(*presentation_.appWindow, true);
      pulseKey(row.dictionary, keys_->of(id));
      return;
    case NotificationKind::Terminate:
      applicationWillTerminateSequence();
      return;
    case NotificationKind::Close:
      windowWillCloseSequence(n);
      return;
  }
}

void RunnerController::applicationWillTerminateSequence() {
  // The fade-out closes the window, whose will-close asks to terminate again: run once only.
  if (terminationHandled_) return;
  terminationHandled_ = true;
  frame_watchdog::quitRequested();
  if (FrameStatistics* stats = services::frameStatistics()) stats->finish();

  // 1.-3. The last pulse; the link stays stopped.
  if (MutableDictionary* app = loop_.appDictInput())
    loop_.pulse(*app, keys_->of(NotificationId::applicationWillTerminate), yes_.get(), true, false);
  // 4. Preferences written back reach the disk.
  services::defaultsSynchronize();
  // 5.-10. The optional fade around the window's removal.
  if (!fadeInOutOption(presentation_.compositionDict.get())) return;
  host::DisplayFader& fader = host_->fader();
  host::FadeReservationToken token = host::kNoFadeReservation;
  if (fader.acquireReservation(kFadeReservationSeconds, &token) != host::Status::Success) return;
  fader.fade(token, kFadeInSeconds, 0.0f, 1.0f, 0, 0, 0, true);
  if (RunnerWindow* window = presentation_.appWindow.get()) {
    window->orderOut(nullptr);
    window->close();
  }
  fader.fade(token, kFadeBackSeconds, 1.0f, 0.0f, 0, 0, 0, true);
  fader.releaseReservation(token);
}

void RunnerController::windowWillCloseSequence(host::Notification& n) {
  frame_watchdog::quitRequested();
  MutableDictionary* win = loop_.winDictInput();
  if (!win) return;
  loop_.pulse(*win, keys_->of(NotificationId::windowWillClose), yes_.get(), true, false);
  // Closing the window always ends the application (a second request while terminating is void).
  requestTermination(&n, 0);
}

Size RunnerController::windowWillResize(host::Window&, Size proposedFrameSize) {
  pulseKey(InputDictionary::Window, keys_->windowWillResize);
  return proposedFrameSize;
}

void RunnerController::screenConfigurationChanged(host::Notification*) {
  MutableDictionary* app = loop_.appDictInput();
  if (!app) return;
  Ref<MutableArray> screens = screenConfiguration();  // built before the link is stopped
  // A standing value: stored, not removed after the frame.
  loop_.pulse(*app, keys_->applicationScreenConfiguration, screens.get(), false, true);
}

void RunnerController::droppedFiles(Array* files) {
  MutableDictionary* app = loop_.appDictInput();
  if (!app || !files) return;
  // The received array itself, not a copy.
  loop_.pulse(*app, keys_->applicationDroppedFiles, files, true, true);
}

void RunnerController::showHelp(Object*) {
  Ref<Object> value = services::infoDictionaryValue("helpURL");
  // Only a string can name an address; anything else is treated as absent.
  const String* text = foundation::as<String>(value.get());
  if (!text || text->length() < 8) return;
  Ref<foundation::URL> url = foundation::URL::withString(text->view());
  if (!url) return;
  host_->openURL(*url);
}

bool RunnerController::respondsToAction(std::string_view action) const { return action == "showHelp:"; }

void RunnerController::performAction(std::string_view action, Object* sender) {
  if (action == "showHelp:") showHelp(sender);
}

}  // namespace vp::runner
