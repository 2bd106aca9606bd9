/*
 * Carries out the presentation set-up steps the controller calls in turn: loading the composition,
 * retitling menus, choosing the content rectangle and style, creating the context, window and
 * renderer, and giving back a fade reservation. Every step reads or fills the one Presentation
 * passed in, so later steps depend on fields that earlier ones set. The window needs
 * compositionName and compositionDict, attachAndClear needs glContext and appWindow, and
 * createRenderer needs glContext, composition and runnerView. A failing step logs its reason and
 * remedy through logStartFailure before returning false.
 */
#include "runner/controller/presentation.h"

#include <sys/stat.h>

#include <exception>

#include "runner/controller/platform_services.h"
#include "runner/controller/protocol_keys.h"
#include "runner/package/option_keys.h"
#include "runner/package/package_loader.h"
#include "runner/views/RunnerView.h"

namespace vp::runner::presentation {

namespace rt = vp::foundation::rt;
using foundation::Array;
using foundation::as;
using foundation::Color;
using foundation::MutableDictionary;
using foundation::Size;

namespace {

constexpr std::string_view kLogFailedContext = "Vesperplay: Failed to create OpenGL Context...";
constexpr std::string_view kLogFailedRenderer = "Vesperplay: Failed to create QCRenderer...";
constexpr const char* kNoOpenGLAdvice =
    "no usable OpenGL for this display: install the Mesa drivers (libgl1-mesa-dri, libegl1) or your graphics "
    "card's driver; LIBGL_ALWAYS_SOFTWARE=1 selects software rendering";

// Smallest content size the window may be resized to, applied in createWindow.
constexpr Size kWindowMinSize{80.0f, 45.0f};
constexpr float kFadeInSeconds = 0.3f;
// Seconds asked for when reserving the fader; the fade itself takes kFadeInSeconds.
constexpr float kFadeReservationSeconds = 15.0f;

// False for an empty path, a path stat cannot read, or anything that is not a directory.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void reportMissingPackage() {
  const std::string bundle = services::mainBundlePath();
  // A bundle with a Contents folder is a packed application that lacks its package; anything else
  // means nothing was given to play.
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

// Chooses the message from the most specific cause: a caught exception's text first, then
// unreadable bytes, then bytes that are no property list, then a property list with no patch
// graph. The wording differs for a direct file and for a bundle's package.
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
  // With no overrides the root is returned as it is, even when null.
  if (!overrides || overrides->count() == 0) return root;
  // A null root still receives the overrides, on an empty dictionary.
  Ref<MutableDictionary> merged = root ? root->mutableCopy() : foundation::make<MutableDictionary>();
  // Entries from the overrides replace the root's entries with equal keys.
  merged->addEntriesFromDictionary(*overrides);
  return merged->copy();
}

// "%@" replaced literally, every occurrence.
std::string replacePlaceholder(const std::string& title, const std::string& name) {
  std::string out;
  out.reserve(title.size() + name.size());
  for (size_t i = 0; i < title.size();) {
    // With the title "About %@" and the name "Clock" the result is "About Clock"; a trailing lone
    // "%" compares only one character, never matches, and is copied as is.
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
  // A null array gives false; items that are not strings are skipped.
  if (!a) return false;
  for (const auto& item : *a)
    if (auto* str = as<String>(item.get()); str && str->view() == s) return true;
  return false;
}

}  // namespace

void logStartFailure(const std::string& message) { services::logLine("Vesperplay: " + message); }

void logNoOpenGL() {
  services::logLine(kLogFailedContext);
  logStartFailure(kNoOpenGLAdvice);
}

WindowLevels measureWindowLevels() {
  WindowLevels t;
  // What a titled frame adds to its content.
  t.titleBarHeight =
      100.0f -
      host::Window::contentRectForFrameRect(Rect{{0, 0}, {100, 100}}, host::kTitledWindowMask).size.height;
  // Each level goes into the slot named by its WindowLevelIndex, which createWindow reads back.
  t.level[kDesktopLevel] = host::windowLevelForKey(host::kDesktopWindowLevelKey);
  t.level[kNormalLevel] = host::windowLevelForKey(host::kNormalWindowLevelKey);
  t.level[kFloatingLevel] = host::windowLevelForKey(host::kFloatingWindowLevelKey);
  t.level[kScreenSaverLevel] = host::windowLevelForKey(host::kScreenSaverWindowLevelKey);
  t.level[kShieldingLevel] = host::shieldingWindowLevel();
  return t;
}

bool loadComposition(Presentation& p) {
  // 1. Locate the package (or the composition file played directly).
  const std::string& direct = services::directCompositionPath();
  p.packagePath = direct.empty() ? services::packagePath() : direct;

  // 2. Capture the composition factory before any plug-in of the bundle can replace it.
  rt::Class compositionClass = rt::objc_getClass("QCComposition");
  rt::SEL withData = rt::sel_registerName("compositionWithData:");
  // A null factory is allowed: loading still runs, p.composition stays null, and the check after
  // the try reports it.
  auto factory = reinterpret_cast<engine::CompositionWithDataIMP>(
      rt::method_getImplementation(rt::class_getClassMethod(compositionClass, withData)));

  // 3. The bundle's own plug-ins.
  rt::Class patchClass = rt::objc_getClass("QCPatch");
  rt::SEL loadFolder = rt::sel_registerName("loadPlugInsInFolder:");
  // The load call is skipped when QCPatch has no such class method; plug-ins load even when no
  // package exists.
  if (auto load = reinterpret_cast<engine::LoadPlugInsInFolderIMP>(
          rt::method_getImplementation(rt::class_getClassMethod(patchClass, loadFolder)))) {
    Ref<String> folder = String::with(services::builtInPlugInsPath());
    load(patchClass, loadFolder, folder.get());
  }

  // 4. No package: nothing to play.
  if (p.packagePath.empty()) {
    reportMissingPackage();
    return false;
  }

  // 5. Load, guarded: any failure ends the application, with the reason in the log.
  LoadedPackage package;
  const char* failure = nullptr;
  // failure may point into what, so what is declared outside the try and lives until the report
  // below.
  std::string what;
  try {
    package = direct.empty() ? loadPackage(p.packagePath) : loadPlainComposition(p.packagePath);
    if (factory)
      p.composition =
          Ref<engine::QCComposition>::adopt(factory(compositionClass, withData, package.composition.get()));
    // The overrides are merged even when the factory returned no composition.
    p.compositionDict = withOptionOverrides(package.rootDictionary, services::optionOverrides().get());
  } catch (const std::exception& e) {
    what = e.what();
    failure = what.c_str();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure) {
    // Anything the try had already set is dropped, so p holds nothing half-loaded.
    p.composition = nullptr;
    p.compositionDict = nullptr;
    // With a failure text, the message uses only that text and ignores the package.
    reportUnloadable(p.packagePath, !direct.empty(), package, failure);
    return false;
  }

  // Bytes that make no composition (a damaged or foreign package) would leave a window that plays
  // nothing while looking like a running application: end as for an unloadable package instead.
  if (!p.composition) {
    reportUnloadable(p.packagePath, !direct.empty(), package, nullptr);
    p.compositionDict = nullptr;
    return false;
  }

  // 6. The composition name, for the menus. A file played directly is named after itself.
  std::string nameSource = services::executablePath();
  // A direct path "/tmp/Clock.qtz" becomes "/tmp/Clock" before naming; a path of exactly ".qtz" is
  // kept whole.
  if (!direct.empty()) {
    nameSource = direct;
    if (nameSource.size() > 4 && nameSource.ends_with(".qtz")) nameSource.resize(nameSource.size() - 4);
  }
  p.compositionName = runner::compositionName(p.compositionDict.get(), nameSource);
  return true;
}

void retitleMenus(host::Host& host, const std::string& compositionName) {
  host::Menu* mainMenu = host.application().mainMenu();
  // Without a main menu nothing is retitled.
  if (!mainMenu) return;
  // Only items one submenu deep are retitled; the top-level titles are left alone.
  for (const auto& item : mainMenu->itemArray()) {
    host::Menu* submenu = item->submenu();
    if (!submenu) continue;
    for (const auto& sub : submenu->itemArray()) {
      if (sub->title().empty()) continue;
      sub->setTitle(replacePlaceholder(sub->title(), compositionName));
    }
  }
}

Rect chooseContentRect(host::Host& host, Presentation& p, bool* chosenScreen) {
  const Dictionary* root = p.compositionDict.get();
  // A screen option above 0 fills a whole screen; 0 or less keeps a centred window.
  const int32_t n = screenOption(root);
  if (n > 0) {
    std::vector<Ref<host::Screen>> screens = host.screens();
    if (!screens.empty()) {
      // An index past the end clamps to the last screen: n = 5 with two screens picks index 1. n =
      // 1 picks index 1, not index 0.
      const size_t index = size_t(n) < screens.size() ? size_t(n) : screens.size() - 1;
      *chosenScreen = true;
      // The fade-in starts only when the reservation is granted; its token stays in p until the
      // window is shown or releaseFadeIn gives it back.
      if (fadeInOutOption(root)) {
        host::FadeReservationToken token = host::kNoFadeReservation;
        if (host.fader().acquireReservation(kFadeReservationSeconds, &token) == host::Status::Success) {
          p.fadeInReservation = token;
          host.fader().fade(token, kFadeInSeconds, 0.0f, 1.0f, 0, 0, 0, true);
        }
      }
      return screens[index]->frame();
    }
    // No screen list at all: fall back on the centred window.
  }
  const float w = widthOption(root);
  const float h = heightOption(root);
  Ref<host::Screen> main = host.mainScreen();
  const Rect s = main ? main->frame() : Rect{};
  // A 1920×1080 main screen at the origin and a 640×480 window give x = 960 − 320 = 640 and y =
  // 540 − 240 = 300; with no main screen the window centres on the origin.
  const float x = (s.origin.x + s.size.width * 0.5f) + w * -0.5f;
  const float y = (s.origin.y + s.size.height * 0.5f) + h * -0.5f;
  return Rect{{x, y}, {w, h}};
}

uint32_t chooseStyleMask(Presentation& p) {
  const Dictionary* root = p.compositionDict.get();
  const bool borderless = borderlessOption(root);
  // A borderless window ignores the closable, miniaturizable and resizable options.
  uint32_t styleMask = host::kBorderlessWindowMask;
  if (!borderless) {
    styleMask = host::kTitledWindowMask;
    if (closableOption(root)) styleMask |= host::kClosableWindowMask;
    if (miniaturizableOption(root)) styleMask |= host::kMiniaturizableWindowMask;
    if (resizableOption(root)) styleMask |= host::kResizableWindowMask;
  }
  p.bordered = !borderless;
  return styleMask;
}

bool createContext(host::Host& host, Presentation& p) {
  // The list ends with 0, and kPFADepthSize is followed by its value, 24.
  const uint32_t attrs[] = {
      host::kPFAAccelerated, host::kPFANoRecovery, host::kPFADoubleBuffer, host::kPFADepthSize, 24, 0};
  p.pixelFormat = host.pixelFormatWithAttributes(attrs);
  // No pixel format leaves glContext null and takes the same failure path.
  if (p.pixelFormat) p.glContext = host.createGLContext(*p.pixelFormat, nullptr);
  if (!p.glContext) {
    logNoOpenGL();
    return false;
  }
  // A swap interval of 1 ties buffer swaps to the display refresh; surface opacity 0 makes the
  // surface non-opaque, as a transparent window needs.
  const int32_t swapInterval = 1;
  const int32_t surfaceOpacity = 0;
  p.glContext->setValues(&swapInterval, host::kCPSwapInterval);
  p.glContext->setValues(&surfaceOpacity, host::kCPSurfaceOpacity);
  return true;
}

void createWindow(host::Host& host, Presentation& p, const Rect& contentRect, uint32_t styleMask,
                  bool chosenScreen) {
  p.runnerView = RunnerView::create();
  p.appWindow =
      foundation::make<RunnerWindow>(host, contentRect, styleMask, host::BackingStoreType::Buffered, false);
  // Window managers, task bars and window switchers show the title: name the window after the
  // composition until the composition titles it itself.
  p.appWindow->setTitle(p.compositionName);
  // A window covering a chosen screen gets the shielding level, which takes precedence over the
  // on-top option; otherwise the default level stays.
  if (chosenScreen)
    p.appWindow->setLevel(p.levels.level[kShieldingLevel]);
  else if (onTopOption(p.compositionDict.get()))
    p.appWindow->setLevel(p.levels.level[kFloatingLevel]);

  // Frame autosave: restore first, then save later changes under the name.
  const std::string autosave = autosaveNameOption(p.compositionDict.get());
  if (!autosave.empty()) {
    p.appWindow->setFrameUsingName(autosave);
    p.appWindow->setFrameAutosaveName(autosave);
  }

  p.appWindow->setMinSize(kWindowMinSize);
  p.appWindow->setAcceptsMouseMovedEvents(true);
  // The runner view becomes the content view that attachAndClear later binds the context to.
  p.appWindow->setContentView(p.runnerView);
}

void chooseProtocol(Presentation& p) {
  // A null composition counts as not speaking the protocol.
  p.speaksProtocol =
      p.composition && arrayContainsString(p.composition->protocols().get(), kApplicationProtocol);
  if (p.speaksProtocol) return;
  // A clear, non-opaque window lets the areas the composition leaves transparent show what lies
  // behind it.
  p.appWindow->setBackgroundColor(Color::withRGBA(0, 0, 0, 0));
  p.appWindow->setOpaque(false);
}

bool attachAndClear(Presentation& p) {
  // When setView fails, the buffers are left untouched.
  if (p.glContext->setView(p.appWindow->contentView()) != host::Status::Success) return false;
  p.glContext->clearColor(0, 0, 0, 0);
  p.glContext->clear(host::kColorBufferBit | host::kDepthBufferBit);
  return true;
}

void releaseFadeIn(host::Host& host, Presentation& p) {
  if (p.fadeInReservation != host::kNoFadeReservation) {
    // A zero-second fade runs before the release; exchange resets the token, so a second call does
    // nothing.
    host.fader().fade(p.fadeInReservation, 0.0f, 1.0f, 0.0f, 0, 0, 0, true);
    host.fader().releaseReservation(std::exchange(p.fadeInReservation, host::kNoFadeReservation));
  }
}

void createRenderer(const RendererFactory& factory, Presentation& p, const ProtocolKeys& keys) {
  // No colour management on this platform: the renderer uses its own default colour space.
  void* colorSpace = nullptr;
  // The engine draws only into a real GL context; with a simulated one it evaluates the graph only.
  void* contextHandle = p.glContext->nativeHandle().api == host::GLNativeHandle::Api::Sim
                            ? nullptr
                            : static_cast<void*>(p.glContext.get());
  // A missing factory is treated like a renderer that failed to be made.
  p.renderer =
      factory ? factory(contextHandle, p.pixelFormat.get(), colorSpace, p.composition.get()) : nullptr;
  if (!p.renderer) {
    services::logLine(kLogFailedRenderer);
    return;
  }
  engine::QCPatch* patch = p.renderer->patch();
  // Without a patch or its userInfo the options are left alone, but the viewport is still sized.
  if (MutableDictionary* userInfo = patch ? patch->userInfo() : nullptr) {
    const Dictionary* old = as<Dictionary>(userInfo->objectForKey(*keys.options));
    // The existing options are copied and extended, so keys the patch already had survive next to
    // compositionURL.
    Ref<MutableDictionary> options = old ? old->mutableCopy() : foundation::make<MutableDictionary>();
    options->setObject(foundation::URL::fileURLWithPath(p.packagePath), keys.compositionURL);
    userInfo->setObject(options, keys.options);
  }
  int32_t width = 0, height = 0;
  double scale = 1.0;
  // The viewport is given in drawable pixels, not view points.
  drawableSize(p.glContext.get(), p.runnerView->frame(), &width, &height, &scale);
  p.renderer->setViewportSize(width, height);
  p.renderer->setPixelScale(scale);
}

void drawableSize(host::GLContext* context, const Rect& viewFrame, int32_t* width, int32_t* height,
                  double* scale) {
  *width = int32_t(viewFrame.size.width);  // truncation toward zero
  *height = int32_t(viewFrame.size.height);
  *scale = 1.0;
  // On a HiDPI screen the drawable has more pixels than the view has points: render at its density.
  int32_t backing[2] = {0, 0};
  // For an 800×600-point view with a 1600×1200 backing, the scale is 2.0 and the size 1600×1200.
  // With no context, a zero width, a failed query or a backing no wider than the view, the
  // truncated point size and scale 1 stay.
  if (context && *width > 0 &&
      context->getValues(backing, host::kCPSurfaceBackingSize) == host::Status::Success &&
      backing[0] > *width && backing[1] > 0) {
    *scale = double(backing[0]) / *width;
    *width = backing[0];
    *height = backing[1];
  }
}

}  // namespace vp::runner::presentation
