// Presentation set-up: the composition, the window and its content view, the GL context and the
// renderer, built once on the main thread by the controller's set-up sequence and described by the
// plain struct Presentation. Each step here is one step of that sequence; the controller decides
// the order and what a failure ends (each step that fails has already logged why).
//
// Nothing here runs on the frame path, and nothing here holds a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "foundation/object.h"
#include "host/host.h"

namespace vp::runner {

using foundation::Dictionary;
using foundation::Rect;
using foundation::Ref;

class RunnerView;
class RunnerWindow;
struct ProtocolKeys;

// Indices of the window level table.
enum WindowLevelIndex : int {
  kDesktopLevel = 0,
  kNormalLevel = 1,
  kFloatingLevel = 2,
  kScreenSaverLevel = 3,
  kShieldingLevel = 4
};

// The window level table and the title-bar height, measured once; only applying outputs reads them.
struct WindowLevels {
  int32_t level[5] = {};
  float titleBarHeight = 0;
};

// Renderer creation, replaceable so that tests can give the controller a scriptable renderer.
using RendererFactory = std::function<Ref<engine::QCRenderer>(
    void* glContext, void* pixelFormat, void* colorSpace, engine::QCComposition* composition)>;

// What presentation set-up built. Owned by the controller for the life of the process; after set-up
// only the window's own state changes (through applying outputs and the window system).
struct Presentation {
  // the composition
  Ref<engine::QCComposition> composition;
  Ref<Dictionary> compositionDict;  // root dictionary with the command line's option overrides
  std::string packagePath;          // the package, or the composition file played directly
  std::string compositionName;
  bool speaksProtocol = false;
  // the window
  WindowLevels levels;
  bool bordered = true;
  Ref<RunnerView> runnerView;
  Ref<RunnerWindow> appWindow;
  // Fade reservation held from the fade-in until the window is shown.
  host::FadeReservationToken fadeInReservation = host::kNoFadeReservation;
  // drawing
  Ref<host::PixelFormat> pixelFormat;
  Ref<host::GLContext> glContext;
  Ref<engine::QCRenderer> renderer;
  // The panel window beside the presentation window; null while none is shown.
  Ref<host::Window> parameterPanel;
};

namespace presentation {

WindowLevels measureWindowLevels();

// Locates and loads the composition (package or direct file), captures the composition factory
// before the bundle's plug-ins load, and names the composition. False, with the reason logged, when
// there is nothing to play.
bool loadComposition(Presentation& p);

// "%@" in every submenu item title becomes the composition's name.
void retitleMenus(host::Host& host, const std::string& compositionName);

// The content rectangle: a whole screen when the options choose one (starting the fade-in when asked
// for), otherwise a window of the stored size centred on the main screen.
Rect chooseContentRect(host::Host& host, Presentation& p, bool* chosenScreen);

// The window style from the option keys; sets p.bordered.
uint32_t chooseStyleMask(Presentation& p);

// Pixel format and context with a swap interval of 1 and a transparent surface. False, logged,
// without a context.
bool createContext(host::Host& host, Presentation& p);

// The content view and the window, named after the composition, at its level, its frame restored
// under the autosave name. The delegates are the controller's to set.
void createWindow(host::Host& host, Presentation& p, const Rect& contentRect, uint32_t styleMask,
                  bool chosenScreen);

// Whether the composition declares the application protocol; one without it plays in a
// transparent window.
void chooseProtocol(Presentation& p);

// Attaches the context to the content view and clears it once (no flush). False when the context
// cannot draw into the window.
bool attachAndClear(Presentation& p);

// Gives back a fade-in reservation whose window will never be shown.
void releaseFadeIn(host::Host& host, Presentation& p);

// The renderer, with the composition's URL in its options and the drawable's size. A missing
// renderer is logged and leaves p.renderer null.
void createRenderer(const RendererFactory& factory, Presentation& p, const ProtocolKeys& keys);

// The render view's size in pixels of its drawable and the pixels per point (1, or more on HiDPI).
void drawableSize(host::GLContext* context, const Rect& viewFrame, int32_t* width, int32_t* height,
                  double* scale);

// Start-up failures name what went wrong and what to do, in the log.
void logStartFailure(const std::string& message);
void logNoOpenGL();

}  // namespace presentation
}  // namespace vp::runner
