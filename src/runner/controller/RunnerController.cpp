#include "runner/controller/RunnerController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include "runner/controller/frame_watchdog.h"
#include "runner/controller/platform_services.h"
#include "runner/package/option_keys.h"
#include "runner/package/package_loader.h"
#include "runner/views/RunnerView.h"
#include "runner/views/VLParameterView.h"

namespace vp::runner {

using foundation::as;
using foundation::boolValue;
using foundation::Color;
using foundation::intValue;
using foundation::MutableArray;
using foundation::Number;
using foundation::Point;
using foundation::Size;
using foundation::Value;

// Every key the controller reads or writes, made once so that no per-frame path builds a string.
struct RunnerController::Keys {
  static Ref<String> s(std::string_view v) { return String::with(v); }
  // application inputs
  Ref<String> applicationPreferences = s("applicationPreferences");
  Ref<String> applicationScreenConfiguration = s("applicationScreenConfiguration");
  Ref<String> applicationDroppedFiles = s("applicationDroppedFiles");
  Ref<String> applicationWillTerminate = s("applicationWillTerminate");
  Ref<String> applicationWillHide = s("applicationWillHide");
  Ref<String> applicationDidHide = s("applicationDidHide");
  Ref<String> applicationWillUnhide = s("applicationWillUnhide");
  Ref<String> applicationDidUnhide = s("applicationDidUnhide");
  Ref<String> applicationWillBecomeActive = s("applicationWillBecomeActive");
  Ref<String> applicationDidBecomeActive = s("applicationDidBecomeActive");
  Ref<String> applicationWillResignActive = s("applicationWillResignActive");
  Ref<String> applicationDidResignActive = s("applicationDidResignActive");
  // window inputs
  Ref<String> windowXPosition = s("windowXPosition");
  Ref<String> windowYPosition = s("windowYPosition");
  Ref<String> windowWidth = s("windowWidth");
  Ref<String> windowHeight = s("windowHeight");
  Ref<String> windowWillClose = s("windowWillClose");
  Ref<String> windowWillMove = s("windowWillMove");
  Ref<String> windowDidMove = s("windowDidMove");
  Ref<String> windowWillResize = s("windowWillResize");
  Ref<String> windowDidResize = s("windowDidResize");
  Ref<String> windowDidChangeScreen = s("windowDidChangeScreen");
  Ref<String> windowWillMiniaturize = s("windowWillMiniaturize");
  Ref<String> windowDidMiniaturize = s("windowDidMiniaturize");
  Ref<String> windowDidExpose = s("windowDidExpose");
  Ref<String> windowDidBecomeKey = s("windowDidBecomeKey");
  Ref<String> windowDidResignKey = s("windowDidResignKey");
  Ref<String> windowDidBecomeMain = s("windowDidBecomeMain");
  Ref<String> windowDidResignMain = s("windowDidResignMain");
  // application outputs
  Ref<String> applicationShouldTerminate = s("applicationShouldTerminate");
  Ref<String> hideMouse = s("hideMouse");
  // window outputs
  Ref<String> windowLevel = s("windowLevel");
  Ref<String> windowFullscreen = s("windowFullscreen");
  Ref<String> windowFrame = s("windowFrame");
  Ref<String> x = s("x"), y = s("y"), w = s("w"), h = s("h"), animate = s("animate");
  Ref<String> windowTitle = s("windowTitle");
  Ref<String> windowHasShadow = s("windowHasShadow");
  Ref<String> windowOpaque = s("windowOpaque");
  Ref<String> windowBackgroundColor = s("windowBackgroundColor");
  Ref<String> windowIgnoresMouseEvents = s("windowIgnoresMouseEvents");
  // renderer arguments and options
  Ref<String> mouseLocation = s(engine::QCRuntimeMouseLocationKey);
  Ref<String> event = s(engine::QCRuntimeEventKey);
  Ref<String> options = s(engine::QCRendererOptionsKey);
  Ref<String> compositionURL = s("compositionURL");

  static const Keys& shared() {
    static const Keys* k = new Keys;  // lives for the process, like the controller
    return *k;
  }
};

namespace {

constexpr std::string_view kLogFailedContext = "Vesperplay: Failed to create OpenGL Context...";
constexpr std::string_view kLogFailedRenderer = "Vesperplay: Failed to create QCRenderer...";
// Exit status of a runner that could not play at all (a shell or launcher must not read success).
constexpr int kFailureStatus = 1;

// Window style and geometry constants of set-up.
constexpr Size kWindowMinSize{80.0f, 45.0f};
constexpr float kFadeInSeconds = 0.3f;
constexpr float kFadeBackSeconds = 0.5f;
constexpr float kFadeReservationSeconds = 15.0f;

// The receiver the mouse-location entry is called on; the pointer has no class object on Linux.
const char kEventClassTag = 0;

// ---- direct-call entries: plain functions behind the table ----
void flushBufferEntry(host::GLContext* context, rt::SEL) { context->flushBuffer(); }
bool rendererFrameEntry(engine::QCRenderer* renderer, rt::SEL, double time, const Dictionary* args) {
  return renderer->renderAtTime(time, args);
}
Point mouseLocationEntry(const void*, rt::SEL) { return host::Event::mouseLocation(); }

void applyUpdatesEntry(void* controller) { static_cast<RunnerController*>(controller)->applyUpdates(); }
void terminateEntry(void* app) { static_cast<host::Application*>(app)->terminate(nullptr); }

// ---- class runtime entries of "RunnerController" ----
RunnerController* self(rt::id c) { return static_cast<RunnerController*>(c); }
host::Notification* notification(rt::id n) { return static_cast<host::Notification*>(n); }

template <void (RunnerController::*M)(host::Notification&)>
void notificationEntry(rt::id c, rt::SEL, rt::id n) {
  host::Notification none("", nullptr);
  (self(c)->*M)(n ? *notification(n) : none);
}

void registerNotificationMethods(rt::Class cls) {
  struct Row {
    const char* name;
    void (*imp)(rt::id, rt::SEL, rt::id);
  };
  using C = RunnerController;
  const Row rows[] = {
      {"applicationWillHide:", &notificationEntry<&C::applicationWillHide>},
      {"applicationDidHide:", &notificationEntry<&C::applicationDidHide>},
      {"applicationWillUnhide:", &notificationEntry<&C::applicationWillUnhide>},
      {"applicationDidUnhide:", &notificationEntry<&C::applicationDidUnhide>},
      {"applicationWillBecomeActive:", &notificationEntry<&C::applicationWillBecomeActive>},
      {"applicationDidBecomeActive:", &notificationEntry<&C::applicationDidBecomeActive>},
      {"applicationWillResignActive:", &notificationEntry<&C::applicationWillResignActive>},
      {"applicationDidResignActive:", &notificationEntry<&C::applicationDidResignActive>},
      {"applicationWillTerminate:", &notificationEntry<&C::applicationWillTerminate>},
      {"windowWillMove:", &notificationEntry<&C::windowWillMove>},
      {"windowDidMove:", &notificationEntry<&C::windowDidMove>},
      {"windowDidResize:", &notificationEntry<&C::windowDidResize>},
      {"windowDidChangeScreen:", &notificationEntry<&C::windowDidChangeScreen>},
      {"windowWillMiniaturize:", &notificationEntry<&C::windowWillMiniaturize>},
      {"windowDidMiniaturize:", &notificationEntry<&C::windowDidMiniaturize>},
      {"windowDidExpose:", &notificationEntry<&C::windowDidExpose>},
      {"windowDidBecomeKey:", &notificationEntry<&C::windowDidBecomeKey>},
      {"windowDidResignKey:", &notificationEntry<&C::windowDidResignKey>},
      {"windowDidBecomeMain:", &notificationEntry<&C::windowDidBecomeMain>},
      {"windowDidResignMain:", &notificationEntry<&C::windowDidResignMain>},
      {"windowWillClose:", &notificationEntry<&C::windowWillClose>},
  };
  for (const Row& r : rows) rt::class_addMethod(cls, rt::sel_registerName(r.name), rt::IMP(r.imp), "v@:@");
}

// "%@" replaced literally, every occurrence.
std::string replacePlaceholder(const std::string& title, const std::string& name) {
  std::string out;
  out.reserve(title.size() + name.size());
  for (size_t i = 0; i < title.size();) {
    if (title.compare(i, 2, "%@") == 0) {
      out += name;
      i += 2;
    } else {
      out += title[i++];
    }
  }
  return out;
}

bool arrayContainsString(const Array* a, std::string_view s) {
  if (!a) return false;
  for (const auto& item : *a)
    if (auto* str = as<String>(item.get()); str && str->view() == s) return true;
  return false;
}

// Takes a reference on an output value when it is a dictionary; anything else is no snapshot.
Dictionary* retainedDictionary(Ref<Object> v) {
  if (!as<Dictionary>(v.get())) return nullptr;
  return static_cast<Dictionary*>(v.leak());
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
    rt::class_addClassMethod(
        cls, rt::sel_registerName("new"),
        rt::IMP(+[](rt::id, rt::SEL) -> rt::id { return static_cast<void*>(new RunnerController()); }), "@@:");
    add("awakeFromNib", Arg([](rt::id c, rt::SEL, rt::id) { self(c)->awakeFromNib(); }), "v@:");
    add("setParameterView:",
        Arg([](rt::id c, rt::SEL, rt::id v) { self(c)->setParameterView(static_cast<Object*>(v)); }), "v@:@");
    add("showHelp:", Arg([](rt::id c, rt::SEL, rt::id s) { self(c)->showHelp(static_cast<Object*>(s)); }),
        "v@:@");
    add("droppedFiles:", Arg([](rt::id c, rt::SEL, rt::id a) { self(c)->droppedFiles(static_cast<Array*>(a)); }),
        "v@:@");
    add("screenConfigurationChanged:",
        Arg([](rt::id c, rt::SEL, rt::id n) { self(c)->screenConfigurationChanged(notification(n)); }), "v@:@");
    add("updateRenderView:", Arg([](rt::id c, rt::SEL, rt::id n) { self(c)->updateRenderView(notification(n)); }),
        "v@:@");
    add("applyUpdates", Arg([](rt::id c, rt::SEL, rt::id) { self(c)->applyUpdates(); }), "v@:");
    add("windowWillResize:toSize:",
        +[](rt::id c, rt::SEL, rt::id w, Size s) -> Size {
          return self(c)->windowWillResize(*static_cast<host::Window*>(w), s);
        },
        "{CGSize=ff}@:@{CGSize=ff}");
    add("renderAtTime:",
        DirectCallTable::RenderMethodFn(
            [](rt::id c, rt::SEL, const host::TimeStamp* t) { self(c)->renderAtTime(t); }),
        "v@:^v");
    add("renderWithoutProtocolAtTime:",
        DirectCallTable::RenderMethodFn(
            [](rt::id c, rt::SEL, const host::TimeStamp* t) { self(c)->renderWithoutProtocolAtTime(t); }),
        "v@:^v");
    registerNotificationMethods(cls);
  });
}

RunnerController::RunnerController() : RunnerController(*host::currentHost()) {}

RunnerController::RunnerController(host::Host& host)
    : host_(&host),
      rendererFactory_([](void* ctx, void* pf, void* cs, engine::QCComposition* c) {
        return engine::QCRenderer::rendererWithContext(ctx, pf, cs, c);
      }),
      keys_(&Keys::shared()),
      yes_(Number::withBool(true)) {}

RunnerController::~RunnerController() {
  // The program's controller lives for the process; this runs only in tests. The link must not
  // call into a destroyed controller, and no host object may keep a pointer to it.
  if (displayLink_) displayLink_->stop();
  if (frameObserver_) host_->notificationCenter().removeObserver(frameObserver_);
  if (screenObserver_) host_->notificationCenter().removeObserver(screenObserver_);
  auto& app = host_->application();
  if (app.delegate() == this) app.setDelegate(nullptr);
  app.removeActionResponder(this);
  if (appWindow_ && appWindow_->delegate() == this) appWindow_->setDelegate(nullptr);
  if (runnerView_ && runnerView_->controller() == this) runnerView_->setController(nullptr);
  if (winDictOutput_) winDictOutput_->release();
  if (appDictOutput_) appDictOutput_->release();
}

// ================================================================================================
// Set-up

void RunnerController::awakeFromNib() { setUp(); }

bool RunnerController::terminating() const noexcept { return host_->application().isTerminating(); }

void RunnerController::requestTermination(Object* sender, int status) { host_->application().terminate(sender, status); }

namespace {

// Start-up failures name what went wrong and what to do, in the log, before the process ends.
constexpr const char* kNoOpenGLAdvice =
    "no usable OpenGL for this display: install the Mesa drivers (libgl1-mesa-dri, libegl1) or your graphics "
    "card's driver; LIBGL_ALWAYS_SOFTWARE=1 selects software rendering";

void logStartFailure(const std::string& message) { services::logLine("Vesperplay: " + message); }

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void reportMissingPackage() {
  const std::string bundle = services::mainBundlePath();
  if (isDirectory(bundle + "/Contents"))
    logStartFailure(bundle + " has no composition package (Contents/Resources/" +
                    std::string(kPackageFileName) +
                    " is missing): pack the application again with vesperplay-pack build");
  else
    logStartFailure(
        "no composition to play. Play a file with vesperplay FILE.qtz or a bundle with vesperplay Name.app "
        "(vesperplay --help lists the options), or pack a composition into an application with "
        "vesperplay-pack build");
}

void reportUnloadable(const std::string& path, bool direct, const LoadedPackage& package, const char* why) {
  const std::string what = direct ? path : "the composition package " + path;
  const std::string remedy =
      direct ? "choose a composition file (.qtz)" : "pack the application again with vesperplay-pack build";
  if (why)
    logStartFailure(what + " could not be loaded (" + why + "): " + remedy);
  else if (!package.composition || package.composition->length() == 0)
    logStartFailure(what + " is empty or cannot be read: " + remedy);
  else if (!package.rootDictionary)
    logStartFailure(what +
                    (direct ? " is not a composition (not a property list)"
                            : " is damaged (it does not descramble to a property list)") +
                    ": " + remedy);
  else
    logStartFailure(what + " holds no composition (its property list has no patch graph): " + remedy);
}

// The option keys given on the command line replace the composition's own.
Ref<Dictionary> withOptionOverrides(Ref<Dictionary> root, const Dictionary* overrides) {
  if (!overrides || overrides->count() == 0) return root;
  Ref<MutableDictionary> merged = root ? root->mutableCopy() : foundation::make<MutableDictionary>();
  merged->addEntriesFromDictionary(*overrides);
  return merged->copy();
}

}  // namespace

bool RunnerController::setUp() {
  registerRunnerControllerClass();
  const Keys& k = *keys_;

  if (const char* trace = std::getenv("VESPERPLAY_TRACE_FIRST_FRAME"); trace && std::string_view(trace) == "1")
    traceFirstFrame_ = true;

  // 1. The first part of the direct-call table.
  calls_.poolClass = services::kPoolClass;
  calls_.eventClass = &kEventClassTag;
  calls_.poolAlloc = &services::poolAlloc;
  calls_.poolInit = &services::poolInit;
  calls_.poolDrain = &services::poolDrain;
  calls_.flushBuffer = &flushBufferEntry;
  calls_.rendererFrame = &rendererFrameEntry;
  calls_.mouseLocation = &mouseLocationEntry;
  calls_.mainThread = &host_->application();

  // 2. The arguments dictionary.
  args_ = foundation::make<MutableDictionary>();
  args_->reserve(2);

  // 3. Title-bar height: what a titled frame adds to its content.
  titleBarHeight_ =
      100.0f - host::Window::contentRectForFrameRect(Rect{{0, 0}, {100, 100}}, host::kTitledWindowMask).size.height;

  // 4. The window level table.
  levels_[kDesktopLevel] = host::windowLevelForKey(host::kDesktopWindowLevelKey);
  levels_[kNormalLevel] = host::windowLevelForKey(host::kNormalWindowLevelKey);
  levels_[kFloatingLevel] = host::windowLevelForKey(host::kFloatingWindowLevelKey);
  levels_[kScreenSaverLevel] = host::windowLevelForKey(host::kScreenSaverWindowLevelKey);
  levels_[kShieldingLevel] = host::shieldingWindowLevel();

  // 5. The lock, before any other thread can exist.
  dictLock_.reset();

  // 6. The protocol input dictionaries.
  appDictInput_ = foundation::make<MutableDictionary>();
  appDictInput_->reserve(16);
  winDictInput_ = foundation::make<MutableDictionary>();
  winDictInput_->reserve(16);

  // 7. The user defaults, as the composition first sees them and as write-back compares them.
  prefs_ = services::defaultsDictionaryRepresentation();
  appDictInput_->setObject(prefs_, k.applicationPreferences);

  // 8. Application delegate (and responder for the Help action).
  host_->application().setDelegate(this);
  host_->application().addActionResponder(this);

  // 9. The composition package.
  if (!loadCompositionPackage()) return false;

  // 10. Menu titles.
  retitleMenus();

  // 11. Screen, size and position.
  bool chosenScreen = false;
  const Rect contentRect = chooseContentRect(&chosenScreen);

  // 12. Style mask.
  const bool borderless = borderlessOption(compositionDict_.get());
  uint32_t styleMask = host::kBorderlessWindowMask;
  if (!borderless) {
    styleMask = host::kTitledWindowMask;
    if (closableOption(compositionDict_.get())) styleMask |= host::kClosableWindowMask;
    if (miniaturizableOption(compositionDict_.get())) styleMask |= host::kMiniaturizableWindowMask;
    if (resizableOption(compositionDict_.get())) styleMask |= host::kResizableWindowMask;
  }
  bordered_ = !borderless;

  // 13. Pixel format and context.
  if (!createContext()) {
    releaseFadeIn();
    return false;
  }

  // 14. Content view, and the next-event entry from its class.
  runnerView_ = RunnerView::create();
  runnerView_->setController(this);
  calls_.nextEvent = reinterpret_cast<DirectCallTable::NextEventFn>(rt::method_getImplementation(
      rt::class_getInstanceMethod(RunnerView::runtimeClass(), rt::sel_registerName("nextQueuedEvent"))));

  // 15. The window.
  appWindow_ = foundation::make<RunnerWindow>(*host_, contentRect, styleMask, host::BackingStoreType::Buffered, false);
  // Window managers, task bars and window switchers show the title: name the window after the
  // composition until the composition titles it itself.
  appWindow_->setTitle(compositionName_);
  if (chosenScreen) appWindow_->setLevel(levels_[kShieldingLevel]);
  else if (onTopOption(compositionDict_.get()))
    appWindow_->setLevel(levels_[kFloatingLevel]);

  // 16. Frame autosave: restore first, then save later changes under the name.
  const std::string autosave = autosaveNameOption(compositionDict_.get());
  if (!autosave.empty()) {
    appWindow_->setFrameUsingName(autosave);
    appWindow_->setFrameAutosaveName(autosave);
  }

  // 17. Window configuration.
  appWindow_->setMinSize(kWindowMinSize);
  appWindow_->setAcceptsMouseMovedEvents(true);
  appWindow_->setContentView(runnerView_);
  appWindow_->setDelegate(this);
  appWindow_->setReleasedWhenClosed(false);

  // 18. The render method, and transparency for a composition without the protocol.
  speaksProtocol_ = composition_ && arrayContainsString(composition_->protocols().get(), kApplicationProtocol);
  {
    rt::Class cls = rt::objc_getClass("RunnerController");
    rt::SEL sel = rt::sel_registerName(speaksProtocol_ ? "renderAtTime:" : "renderWithoutProtocolAtTime:");
    calls_.boundRender = reinterpret_cast<DirectCallTable::RenderMethodFn>(rt::class_getMethodImplementation(cls, sel));
  }
  if (!speaksProtocol_) {
    appWindow_->setBackgroundColor(Color::withRGBA(0, 0, 0, 0));
    appWindow_->setOpaque(false);
  }

  // 19. Attach the context to the content view and clear it once (no flush). The window is not
  // shown yet: without a usable OpenGL the application ends before anything appears.
  if (!attachAndClear()) {
    services::logLine(kLogFailedContext);
    logStartFailure(kNoOpenGLAdvice);
    releaseFadeIn();
    requestTermination(nullptr, kFailureStatus);
    return false;
  }

  // 20. The renderer and its composition URL.
  createRenderer();
  showParameterPanel();

  // 21. The screen configuration input.
  appDictInput_->setObject(screenConfiguration(), k.applicationScreenConfiguration);

  // 22. Observers: the content view's frame, then the screen parameters.
  frameObserver_ = host_->notificationCenter().addObserver(
      host::kViewFrameDidChangeNotification, runnerView_.get(),
      [this](host::Notification& n) { updateRenderView(&n); });
  screenObserver_ = host_->notificationCenter().addObserver(
      host::kApplicationDidChangeScreenParametersNotification, nullptr,
      [this](host::Notification& n) { screenConfigurationChanged(&n); });

  // 23. Show the window with the view as first responder.
  appWindow_->makeKeyAndOrderFront(nullptr);
  appWindow_->makeFirstResponder(runnerView_.get());

  // 24. First window inputs, after any restore and after showing.
  storeWindowGeometry(false);

  // 25. End of the fade-in, before any frame.
  if (fadeInReservation_ != host::kNoFadeReservation) {
    appWindow_->setLevel(levels_[kShieldingLevel]);
    host_->fader().fade(fadeInReservation_, kFadeBackSeconds, 1.0f, 0.0f, 0, 0, 0, true);
    host_->fader().releaseReservation(std::exchange(fadeInReservation_, host::kNoFadeReservation));
  }

  // 26. The display link, last.
  startDisplayLink();
  return true;
}

bool RunnerController::loadCompositionPackage() {
  // 1. Locate the package (or the composition file played directly).
  const std::string& direct = services::directCompositionPath();
  packagePath_ = direct.empty() ? services::packagePath() : direct;

  // 2. Capture the composition factory before any plug-in of the bundle can replace it.
  rt::Class compositionClass = rt::objc_getClass("QCComposition");
  rt::SEL withData = rt::sel_registerName("compositionWithData:");
  auto factory = reinterpret_cast<engine::CompositionWithDataIMP>(
      rt::method_getImplementation(rt::class_getClassMethod(compositionClass, withData)));

  // 3. The bundle's own plug-ins.
  rt::Class patchClass = rt::objc_getClass("QCPatch");
  rt::SEL loadFolder = rt::sel_registerName("loadPlugInsInFolder:");
  if (auto load = reinterpret_cast<engine::LoadPlugInsInFolderIMP>(
          rt::method_getImplementation(rt::class_getClassMethod(patchClass, loadFolder)))) {
    Ref<String> folder = String::with(services::builtInPlugInsPath());
    load(patchClass, loadFolder, folder.get());
  }

  // 4. No package: nothing to play. The process says so in its exit status and its log.
  if (packagePath_.empty()) {
    reportMissingPackage();
    requestTermination(nullptr, kFailureStatus);
    return false;
  }

  // 5. Load, guarded: any failure ends the application, with the reason in the log.
  LoadedPackage package;
  try {
    package = direct.empty() ? loadPackage(packagePath_) : loadPlainComposition(packagePath_);
    if (factory) composition_ = Ref<engine::QCComposition>::adopt(factory(compositionClass, withData, package.composition.get()));
    compositionDict_ = withOptionOverrides(package.rootDictionary, services::optionOverrides().get());
  } catch (const std::exception& e) {
    composition_ = nullptr;
    compositionDict_ = nullptr;
    reportUnloadable(packagePath_, !direct.empty(), package, e.what());
    requestTermination(nullptr, kFailureStatus);
    return false;
  } catch (...) {
    composition_ = nullptr;
    compositionDict_ = nullptr;
    reportUnloadable(packagePath_, !direct.empty(), package, "unknown error");
    requestTermination(nullptr, kFailureStatus);
    return false;
  }

  // Bytes that make no composition (a damaged or foreign package) would leave a window that plays
  // nothing while looking like a running application: end as for an unloadable package instead.
  if (!composition_) {
    reportUnloadable(packagePath_, !direct.empty(), package, nullptr);
    compositionDict_ = nullptr;
    requestTermination(nullptr, kFailureStatus);
    return false;
  }

  // 6. The composition name, for the menus. A file played directly is named after itself.
  std::string nameSource = services::executablePath();
  if (!direct.empty()) {
    nameSource = direct;
    if (nameSource.size() > 4 && nameSource.ends_with(".qtz")) nameSource.resize(nameSource.size() - 4);
  }
  compositionName_ = runner::compositionName(compositionDict_.get(), nameSource);
  return true;
}

void RunnerController::retitleMenus() {
  host::Menu* mainMenu = host_->application().mainMenu();
  if (!mainMenu) return;
  for (const auto& item : mainMenu->itemArray()) {
    host::Menu* submenu = item->submenu();
    if (!submenu) continue;
    for (const auto& sub : submenu->itemArray()) {
      if (sub->title().empty()) continue;
      sub->setTitle(replacePlaceholder(sub->title(), compositionName_));
    }
  }
}

Rect RunnerController::chooseContentRect(bool* chosenScreen) {
  const Dictionary* root = compositionDict_.get();
  const int32_t n = screenOption(root);
  if (n > 0) {
    std::vector<Ref<host::Screen>> screens = host_->screens();
    if (!screens.empty()) {
      const size_t index = size_t(n) < screens.size() ? size_t(n) : screens.size() - 1;
      *chosenScreen = true;
      if (fadeInOutOption(root)) {
        host::FadeReservationToken token = host::kNoFadeReservation;
        if (host_->fader().acquireReservation(kFadeReservationSeconds, &token) == host::Status::Success) {
          fadeInReservation_ = token;
          host_->fader().fade(token, kFadeInSeconds, 0.0f, 1.0f, 0, 0, 0, true);
        }
      }
      return screens[index]->frame();
    }
    // No screen list at all: fall back on the centred window.
  }
  const float w = widthOption(root);
  const float h = heightOption(root);
  Ref<host::Screen> main = host_->mainScreen();
  const Rect s = main ? main->frame() : Rect{};
  const float x = (s.origin.x + s.size.width * 0.5f) + w * -0.5f;
  const float y = (s.origin.y + s.size.height * 0.5f) + h * -0.5f;
  return Rect{{x, y}, {w, h}};
}

bool RunnerController::createContext() {
  const uint32_t attrs[] = {host::kPFAAccelerated, host::kPFANoRecovery, host::kPFADoubleBuffer,
                            host::kPFADepthSize, 24, 0};
  pixelFormat_ = host_->pixelFormatWithAttributes(attrs);
  if (pixelFormat_) glContext_ = host_->createGLContext(*pixelFormat_, nullptr);
  if (!glContext_) {
    services::logLine(kLogFailedContext);
    logStartFailure(kNoOpenGLAdvice);
    requestTermination(nullptr, kFailureStatus);
    return false;
  }
  const int32_t swapInterval = 1;
  const int32_t surfaceOpacity = 0;
  glContext_->setValues(&swapInterval, host::kCPSwapInterval);
  glContext_->setValues(&surfaceOpacity, host::kCPSurfaceOpacity);
  return true;
}

void RunnerController::releaseFadeIn() {
  // Give back a fade-in reservation: the window that would end it will never be shown.
  if (fadeInReservation_ != host::kNoFadeReservation) {
    host_->fader().fade(fadeInReservation_, 0.0f, 1.0f, 0.0f, 0, 0, 0, true);
    host_->fader().releaseReservation(std::exchange(fadeInReservation_, host::kNoFadeReservation));
  }
}

bool RunnerController::attachAndClear() {
  if (glContext_->setView(appWindow_->contentView()) != host::Status::Success) return false;
  glContext_->clearColor(0, 0, 0, 0);
  glContext_->clear(host::kColorBufferBit | host::kDepthBufferBit);
  return true;
}

void RunnerController::createRenderer() {
  // No colour management on this platform: the renderer uses its own default colour space.
  void* colorSpace = nullptr;
  // The engine draws only into a real GL context; with a simulated one it evaluates the graph only.
  void* contextHandle = glContext_->nativeHandle().api == host::GLNativeHandle::Api::Sim
                            ? nullptr
                            : static_cast<void*>(glContext_.get());
  renderer_ = rendererFactory_ ? rendererFactory_(contextHandle, pixelFormat_.get(), colorSpace, composition_.get())
                               : nullptr;
  if (!renderer_) {
    services::logLine(kLogFailedRenderer);
    return;
  }
  engine::QCPatch* patch = renderer_->patch();
  if (MutableDictionary* userInfo = patch ? patch->userInfo() : nullptr) {
    const Dictionary* old = as<Dictionary>(userInfo->objectForKey(*keys_->options));
    Ref<MutableDictionary> options = old ? old->mutableCopy() : foundation::make<MutableDictionary>();
    options->setObject(foundation::URL::fileURLWithPath(packagePath_), keys_->compositionURL);
    userInfo->setObject(options, keys_->options);
  }
  int32_t width = 0, height = 0;
  double scale = 1.0;
  drawableSize(runnerView_->frame(), &width, &height, &scale);
  renderer_->setViewportSize(width, height);
  renderer_->setPixelScale(scale);
}

void RunnerController::drawableSize(const Rect& frame, int32_t* width, int32_t* height, double* scale) const {
  *width = int32_t(frame.size.width);  // truncation toward zero
  *height = int32_t(frame.size.height);
  *scale = 1.0;
  // On a HiDPI screen the drawable has more pixels than the view has points: render at its density.
  int32_t backing[2] = {0, 0};
  if (glContext_ && *width > 0 && glContext_->getValues(backing, host::kCPSurfaceBackingSize) == host::Status::Success &&
      backing[0] > *width && backing[1] > 0) {
    *scale = double(backing[0]) / *width;
    *width = backing[0];
    *height = backing[1];
  }
}

Ref<MutableArray> RunnerController::screenConfiguration() const {
  auto screens = foundation::make<MutableArray>();
  screens->reserve(8);
  for (const auto& screen : host_->screens()) screens->addObject(Value::withRect(screen->frame()));
  return screens;
}

void RunnerController::storeWindowGeometry(bool underLock) {
  const Keys& k = *keys_;
  const Rect frame = appWindow_->frame();
  const host::View* content = appWindow_->contentView();
  const Size size = content ? content->frame().size : frame.size;
  Ref<Object> x = Number::withFloat(frame.origin.x);
  Ref<Object> y = Number::withFloat(frame.origin.y);
  Ref<Object> w = Number::withFloat(size.width);
  Ref<Object> h = Number::withFloat(size.height);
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

void RunnerController::traceFirstFrame() noexcept {
  // Start-up measurement: one line when the first frame has been flushed, from whichever thread.
  traceFirstFrame_ = false;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "vesperplay: first frame %.6f\n", double(now.tv_sec) + double(now.tv_nsec) * 1e-9);
}

void RunnerController::startDisplayLink() {
  displayLink_ = host_->createDisplayLink(host_->mainDisplayID());
  if (displayLink_) {
    displayLink_->setOutputCallback(&RunnerController::renderCallback, this);
    // The link thread holds the context while it runs; pulses take it only while it is stopped.
    displayLink_->setGLContext(glContext_.get());
  }
  startTime_ = -1.0;
  if (displayLink_) displayLink_->start();
}

// ================================================================================================
// Render path

int32_t RunnerController::renderCallback(host::DisplayLink*, const host::TimeStamp*, const host::TimeStamp* outputTime,
                                         uint64_t, uint64_t*, void* context) {
  auto* c = static_cast<RunnerController*>(context);
  const DirectCallTable& t = c->calls_;
  void* pool = t.poolInit(t.poolAlloc(t.poolClass, nullptr), nullptr);
  t.boundRender(c, nullptr, outputTime);
  t.poolDrain(pool, nullptr);
  return 0;
}

void RunnerController::renderAtTime(const host::TimeStamp* time) { renderFrame<true>(time); }
void RunnerController::renderWithoutProtocolAtTime(const host::TimeStamp* time) { renderFrame<false>(time); }

template <bool kProtocol>
void RunnerController::renderFrame(const host::TimeStamp* time) {
  const Keys& k = *keys_;
  // 1. Frame time. A stamp that claims valid video time with no time scale would divide by zero:
  // it counts as invalid.
  double t = 0.0;
  if ((time->flags & host::kTimeStampVideoTimeValid) && time->videoTimeScale != 0)
    t = double(time->videoTime) / double(time->videoTimeScale);
  // 2. The first frame defines time zero.
  if (startTime_ < 0) startTime_ = t;
  // 3.-5. The pointer relative to the whole window frame, not clamped.
  const Rect frame = appWindow_->frame();
  const Point mouse = calls_.mouseLocation(calls_.eventClass, nullptr);
  Point location;
  if (frame.size.width != 0) location.x = (mouse.x - frame.origin.x) / frame.size.width;
  if (frame.size.height != 0) location.y = (mouse.y - frame.origin.y) / frame.size.height;
  // 6. At most one queued event.
  Ref<host::Event> event =
      Ref<host::Event>::adopt(calls_.nextEvent ? calls_.nextEvent(runnerView_->runtimeId(), nullptr) : nullptr);
  // 7. Composition time, never negative.
  double compositionTime = t - startTime_;
  if (compositionTime < 0) compositionTime = 0.0;
  // 8.-9. The arguments.
  args_->setObject(Value::withPoint(location), k.mouseLocation);
  if (event)
    args_->setObject(std::move(event), k.event);
  else
    args_->removeObjectForKey(k.event->view());

  engine::QCRenderer* renderer = renderer_.get();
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
  if (renderer) calls_.rendererFrame(renderer, nullptr, compositionTime, args_.get());
  calls_.flushBuffer(glContext_.get(), nullptr);
  if (traceFirstFrame_) [[unlikely]]
    traceFirstFrame();

  if constexpr (kProtocol) {
    // 14. This method is the only writer of the snapshot references.
    Dictionary* oldWindow = winDictOutput_;
    Dictionary* oldApplication = appDictOutput_;
    // 15. New snapshots, one reference each.
    Dictionary* newWindow = renderer ? retainedDictionary(renderer->valueForOutputKey(kProtocolOutputWindow)) : nullptr;
    Dictionary* newApplication =
        renderer ? retainedDictionary(renderer->valueForOutputKey(kProtocolOutputApplication)) : nullptr;
    // 16. Published as a pair.
    dictLock_.lock();
    winDictOutput_ = newWindow;
    appDictOutput_ = newApplication;
    dictLock_.unlock();
    // 17. Applied on the main thread; the render thread never waits for it.
    calls_.mainThread->performOnMainThread(&applyUpdatesEntry, this, false);
    // 18. Release the pair replaced.
    if (oldWindow) oldWindow->release();
    if (oldApplication) oldApplication->release();
  }
}

template void RunnerController::renderFrame<true>(const host::TimeStamp*);
template void RunnerController::renderFrame<false>(const host::TimeStamp*);

void RunnerController::updateRenderView(host::Notification*) {
  if (!glContext_ || !runnerView_) return;
  const bool wasRunning = displayLink_ && displayLink_->isRunning();
  const Rect frame = runnerView_->frame();
  if (wasRunning) {
    frame_watchdog::MainThreadWait wait;
    displayLink_->stop();
  }
  glContext_->update();
  int32_t width = 0, height = 0;
  double scale = 1.0;
  drawableSize(frame, &width, &height, &scale);
  glContext_->viewport(0, 0, width, height);
  // The engine's drawing patches need the size as well (link stopped: the renderer is free).
  if (renderer_) {
    renderer_->setViewportSize(width, height);
    renderer_->setPixelScale(scale);
  }
  if (wasRunning) displayLink_->start();
}

void RunnerController::takeOutputSnapshots(Ref<Dictionary>* window, Ref<Dictionary>* application) const {
  dictLock_.lock();
  Dictionary* w = winDictOutput_;
  Dictionary* a = appDictOutput_;
  if (w) w->retain();
  if (a) a->retain();
  dictLock_.unlock();
  *window = Ref<Dictionary>::adopt(w);
  *application = Ref<Dictionary>::adopt(a);
}

// ================================================================================================
// Composition outputs

void RunnerController::applyUpdates() {
  const Keys& k = *keys_;
  // 1. Both snapshots, taken together.
  Ref<Dictionary> win, app;
  takeOutputSnapshots(&win, &app);

  // 2. Preference write-back of changed entries; _prefs refreshed once if anything was written.
  if (app) {
    if (const Dictionary* p = as<Dictionary>(app->objectForKey(*k.applicationPreferences)); p && p->count() > 0) {
      bool wrote = false;
      for (const auto& entry : *p) {
        const Object* current = prefs_ ? prefs_->objectForKey(*entry.key) : nullptr;
        if (!current || !foundation::isEqual(current, entry.value.get())) {
          services::defaultsSetObject(entry.value.get(), *entry.key);
          wrote = true;
        }
      }
      if (wrote) prefs_ = services::defaultsDictionaryRepresentation();
    }
  }

  // 3. Termination, carried out at once (this is the main thread).
  if (app && boolValue(app->objectForKey(*k.applicationShouldTerminate)))
    calls_.mainThread->performOnMainThread(&terminateEntry, calls_.mainThread, true);

  // 4. Cursor.
  host::Cursor& cursor = host_->cursor();
  const bool cursorVisible = cursor.isVisible();
  const bool hideMouse = app && boolValue(app->objectForKey(*k.hideMouse));
  app = nullptr;
  if (hideMouse && cursorVisible)
    cursor.hide(host_->mainDisplayID());
  else if (!hideMouse && !cursorVisible)
    cursor.show(host_->mainDisplayID());

  RunnerWindow* window = appWindow_.get();
  if (!window) return;
  auto get = [&](const Ref<String>& key) -> Object* { return win ? win->objectForKey(*key) : nullptr; };

  // 5. Level through the table. The table has five entries: values above 4 act as 4 and negative
  // values as 0, so no value reads outside it.
  if (Object* level = get(k.windowLevel)) {
    int32_t index = intValue(level);
    if (index > kShieldingLevel) index = kShieldingLevel;
    if (index < kDesktopLevel) index = kDesktopLevel;
    const int32_t wanted = levels_[index];
    if (window->level() != wanted) window->setLevel(wanted);
  }

  // 6. Full screen or windowed frame.
  const bool fullScreen = boolValue(get(k.windowFullscreen));
  const Dictionary* frameRequest = as<Dictionary>(get(k.windowFrame));
  if (fullScreen && !isFullScreen_) {
    Ref<host::Screen> screen = window->screen();
    if (!screen) screen = host_->mainScreen();
    if (window->level() == levels_[kShieldingLevel]) {
      runnerView_->enterFullScreenMode(screen.get(), nullptr);
    } else {
      windowedSize_ = window->frame();
      if (screen) window->setFrame(screen->frame(), true, false);
    }
    isFullScreen_ = true;
  } else if (!fullScreen && isFullScreen_) {
    if (runnerView_->isInFullScreenMode()) {
      runnerView_->exitFullScreenMode(nullptr);
    } else {
      const bool animate = frameRequest && boolValue(frameRequest->objectForKey(*k.animate));
      window->setFrame(windowedSize_, true, animate);
    }
    isFullScreen_ = false;
  } else if (!fullScreen && !isFullScreen_) {
    if (motionLockout_ > 0) {
      --motionLockout_;
    } else if (frameRequest) {
      const auto sub = [&](const Ref<String>& key) { return frameRequest->objectForKey(*key); };
      const float x = float(intValue(sub(k.x)));
      const float y = float(intValue(sub(k.y)));
      const float w = float(intValue(sub(k.w)));
      const float h = float(intValue(sub(k.h)));
      // "w" and "h" are the content size, as the window inputs report it. A bordered window adds
      // its decorations: the title bar, and on X11 also the side and bottom borders the window
      // manager draws, known only once the window is managed (so asked now, not at set-up).
      Rect target{{x, y}, {w, h}};
      if (bordered_) target.size = window->frameRectForContentRect(Rect{{0, 0}, {w, h}}).size;
      if (!(window->frame() == target)) {
        window->setFrame(target, true, boolValue(sub(k.animate)));
        motionLockout_ = 7;
      }
    }
  }

  // 7. Title, for a bordered window only.
  if (bordered_) {
    if (Object* title = get(k.windowTitle)) window->setTitle(foundation::stringValue(title));
  }
  // 8., 9. Shadow and opacity on every update.
  window->setHasShadow(boolValue(get(k.windowHasShadow)));
  window->setOpaque(boolValue(get(k.windowOpaque)));
  // 10. Background colour only when a colour is given.
  if (Color* color = as<Color>(get(k.windowBackgroundColor))) window->setBackgroundColor(color);
  // 11. Mouse transparency on every update.
  window->setIgnoresMouseEvents(boolValue(get(k.windowIgnoresMouseEvents)));
  // 12. The window snapshot is released with `win`.
}

// ================================================================================================
// Notifications

void RunnerController::currentTime(host::TimeStamp* out) const noexcept {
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

void RunnerController::renderSynchronousFrame(const host::TimeStamp& time) {
  // Before set-up has bound the render method (or after it failed) there is nothing to render.
  if (!calls_.boundRender) return;
  glContext_->makeCurrentContext();
  void* pool = calls_.poolInit(calls_.poolAlloc(calls_.poolClass, nullptr), nullptr);
  calls_.boundRender(this, nullptr, &time);
  calls_.poolDrain(pool, nullptr);
  glContext_->clearCurrentContext();
}

void RunnerController::pulse(MutableDictionary& dict, const Ref<String>& key, Object* value, bool removeKey,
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

void RunnerController::applicationWillHide(host::Notification&) { pulseApplication(keys_->applicationWillHide); }
void RunnerController::applicationDidHide(host::Notification&) { pulseApplication(keys_->applicationDidHide); }
void RunnerController::applicationWillUnhide(host::Notification&) { pulseApplication(keys_->applicationWillUnhide); }
void RunnerController::applicationDidUnhide(host::Notification&) { pulseApplication(keys_->applicationDidUnhide); }
void RunnerController::applicationWillBecomeActive(host::Notification&) {
  pulseApplication(keys_->applicationWillBecomeActive);
}
void RunnerController::applicationDidBecomeActive(host::Notification&) {
  pulseApplication(keys_->applicationDidBecomeActive);
}
void RunnerController::applicationWillResignActive(host::Notification&) {
  pulseApplication(keys_->applicationWillResignActive);
}
void RunnerController::applicationDidResignActive(host::Notification&) {
  pulseApplication(keys_->applicationDidResignActive);
}

void RunnerController::applicationWillTerminate(host::Notification&) {
  // The fade-out closes the window, whose will-close asks to terminate again: run once only.
  if (terminationHandled_) return;
  terminationHandled_ = true;
  frame_watchdog::quitRequested();

  // 1.-3. The last pulse; the link stays stopped.
  if (appDictInput_) pulse(*appDictInput_, keys_->applicationWillTerminate, yes_.get(), true, false);
  // 4. Preferences written back reach the disk.
  services::defaultsSynchronize();
  // 5.-10. The optional fade around the window's removal.
  if (!fadeInOutOption(compositionDict_.get())) return;
  host::DisplayFader& fader = host_->fader();
  host::FadeReservationToken token = host::kNoFadeReservation;
  if (fader.acquireReservation(kFadeReservationSeconds, &token) != host::Status::Success) return;
  fader.fade(token, kFadeInSeconds, 0.0f, 1.0f, 0, 0, 0, true);
  if (appWindow_) {
    appWindow_->orderOut(nullptr);
    appWindow_->close();
  }
  fader.fade(token, kFadeBackSeconds, 1.0f, 0.0f, 0, 0, 0, true);
  fader.releaseReservation(token);
}

void RunnerController::screenConfigurationChanged(host::Notification*) {
  if (!appDictInput_) return;
  Ref<MutableArray> screens = screenConfiguration();  // built before the link is stopped
  // A standing value: stored, not removed after the frame.
  pulse(*appDictInput_, keys_->applicationScreenConfiguration, screens.get(), false, true);
}

void RunnerController::droppedFiles(Array* files) {
  if (!appDictInput_ || !files) return;
  // The received array itself, not a copy.
  pulse(*appDictInput_, keys_->applicationDroppedFiles, files, true, true);
}

void RunnerController::windowWillMove(host::Notification&) { pulseWindow(keys_->windowWillMove); }
void RunnerController::windowDidMove(host::Notification&) { geometryPulse(keys_->windowDidMove); }
Size RunnerController::windowWillResize(host::Window&, Size proposedFrameSize) {
  pulseWindow(keys_->windowWillResize);
  return proposedFrameSize;
}
void RunnerController::windowDidResize(host::Notification&) { geometryPulse(keys_->windowDidResize); }
void RunnerController::windowDidChangeScreen(host::Notification&) { pulseWindow(keys_->windowDidChangeScreen); }
void RunnerController::windowWillMiniaturize(host::Notification&) { pulseWindow(keys_->windowWillMiniaturize); }
void RunnerController::windowDidMiniaturize(host::Notification&) { pulseWindow(keys_->windowDidMiniaturize); }
void RunnerController::windowDidExpose(host::Notification&) { pulseWindow(keys_->windowDidExpose); }
void RunnerController::windowDidBecomeKey(host::Notification&) { pulseWindow(keys_->windowDidBecomeKey); }
void RunnerController::windowDidResignKey(host::Notification&) { pulseWindow(keys_->windowDidResignKey); }
void RunnerController::windowDidBecomeMain(host::Notification&) { pulseWindow(keys_->windowDidBecomeMain); }
void RunnerController::windowDidResignMain(host::Notification&) { pulseWindow(keys_->windowDidResignMain); }

void RunnerController::geometryPulse(const Ref<String>& key) {
  if (!winDictInput_) return;
  if (appWindow_) storeWindowGeometry(true);
  pulseWindow(key);
}

void RunnerController::windowWillClose(host::Notification& n) {
  frame_watchdog::quitRequested();
  if (!winDictInput_) return;
  pulse(*winDictInput_, keys_->windowWillClose, yes_.get(), true, false);
  // Closing the window always ends the application (a second request while terminating is void).
  requestTermination(&n, 0);
}

void RunnerController::showHelp(Object*) {
  Ref<Object> value = services::infoDictionaryValue("helpURL");
  // Only a string can name an address; anything else is treated as absent.
  const String* text = as<String>(value.get());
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
