// The real host: SDL2 for windows, events, displays and drops; OpenGL through libepoxy (EGL on X11);
// Xlib for what SDL lacks on X11.
//
// Implements: screens from RandR monitors (primary first; SDL's display list elsewhere) with change
// notifications (RandR events, which SDL does not report); the main loop with an allocation-free
// main-thread queue woken through an eventfd; keys with characters and modifiers (modifier keys as
// flags-changed events), mouse buttons, motion and drags, scroll, file drops gathered into one
// list per drop; window and application notifications from SDL's window events; the pointer snapshot
// (XQueryPointer each loop turn, so it is right outside our windows too); cursor visibility; display
// fades as per-screen overlay windows; GL pixel formats, contexts and the display link; xdg-open.
//
// Cannot on Linux, and does instead:
// - hide/unhide the application: X has no application hiding; hide minimises every window.
// - tablet events: SDL2 reports pen input as mouse events; they arrive as mouse events.
// - cursor hiding: SDL hides the pointer over our own windows only (the runner's windows are where
//   it matters); X has no portable global hide.
// - display refresh rate: Xvfb and the dummy driver report none; the link then runs at 60 Hz.
// - fades without a compositor: overlay opacity does not show, so an overlay appears when the blend
//   passes one half and disappears below it.
// - Wayland: runs through SDL's Wayland driver where SDL allows it (no X11 extras: no levels below or
//   above, no input shapes, no global pointer outside our windows).
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/sdl/coordinates.h"
#include "host/sdl/x11_extras.h"

namespace vp::host::sdl {

class SdlWindowBackend;
class SdlGLContext;
class SdlDisplayLink;

class SdlHost final : public Host {
 public:
  SdlHost();
  ~SdlHost() override;
  // Opens the display; false (with the reason) when there is none.
  bool init(std::string* error);

  const char* name() const noexcept override { return "sdl"; }

  std::vector<Ref<Screen>> screens() override;
  DisplayID mainDisplayID() override;
  float titleBarHeight(uint32_t styleMask) override;
  void decorationExtents(uint32_t styleMask, float* left, float* right, float* top, float* bottom) override;
  // With the system font (see sdl_text.h); the default rule when no font loads.
  Size measureText(std::string_view text, float fontSize) override;
  void runMainLoop() override;
  void stopMainLoop() override;
  void postToMainThread(void (*fn)(void*), void* ctx) noexcept override;
  bool isMainThread() const noexcept override;
  void exitProcess(int status) override;
  Status hideApplication() override;
  Status unhideApplication() override;
  Status activateApplication() override;
  Status setCursorVisible(bool visible) override;
  Status fadeDisplays(float duration, float startBlend, float endBlend, float red, float green, float blue,
                      bool synchronous) override;
  Ref<PixelFormat> createPixelFormat(const PixelFormatSpec& spec) override;
  Ref<GLContext> createGLContext(PixelFormat& format, GLContext* share) override;
  Ref<DisplayLink> createDisplayLink(DisplayID display) override;
  void displayLinksFollowScreens() override;
  std::unique_ptr<WindowBackend> createWindowBackend(Window& window) override;
  bool openURL(const URL& url) override;
  void setApplicationIcon(const uint8_t* rgba, int width, int height) override;
  // The application icon as an SDL surface, or null when none was given.
  SDL_Surface* iconSurface() const noexcept { return icon_; }

  // Runs the loop for a while (tests and synchronous waits): handles events and queued calls.
  void pumpFor(double seconds);
  void pumpOnce(int timeoutMs);

  // ---- for the window, GL and link parts of this backend ----
  x11::XDisplay* x11Display() const noexcept { return xdisplay_; }  // our own connection; null off X11
  bool isX11() const noexcept { return xdisplay_ != nullptr; }
  const Coordinates& coordinates() const noexcept { return coords_; }
  // Decorations the WM adds around a window of this style (none for borderless). known is false
  // while they are a guess: no window of the style has been measured and the WM did not answer.
  x11::Extents frameExtents(uint32_t styleMask);
  // What the WM really put around a window of this style; later windows and queries use it.
  void noteFrameExtents(uint32_t styleMask, const x11::Extents& e);
  // The pixel format and surface opacity new windows are made for.
  const PixelFormatSpec& windowPixelFormat() const noexcept { return pixelSpec_; }
  void setTransparentSurfaces(bool on) noexcept { transparentSurfaces_ = on; }
  bool transparentSurfaces() const noexcept { return transparentSurfaces_; }
  unsigned long argbVisualId() const noexcept { return argbVisual_; }
  // The context the display link makes current on its thread (the last one given a view).
  void setRenderingContext(SdlGLContext* c) noexcept {
    renderingContext_.store(c, std::memory_order_release);
  }
  SdlGLContext* renderingContext() const noexcept {
    return renderingContext_.load(std::memory_order_acquire);
  }
  void forgetContext(SdlGLContext* c) noexcept;
  // Links to stop while a window they draw into goes away.
  void addDisplayLink(SdlDisplayLink* l);
  void removeDisplayLink(SdlDisplayLink* l);
  std::vector<SdlDisplayLink*> pauseDisplayLinks();
  void resumeDisplayLinks(const std::vector<SdlDisplayLink*>& links);
  void addWindow(SdlWindowBackend* w);
  void removeWindow(SdlWindowBackend* w);
  SdlWindowBackend* windowForID(uint32_t sdlWindowID) const noexcept;
  // SDL's own X connection (known once a window exists), waited on by the main loop.
  void noteSdlDisplay(x11::XDisplay* d) noexcept { sdlDisplay_ = d; }

 private:
  struct Call {
    void (*fn)(void*);
    void* ctx;
  };
  struct Slot {
    std::atomic<uint64_t> seq;
    Call call;
  };
  static constexpr size_t kQueueSize = 4096;

  // Starts SDL's video on X11 or Wayland, never on a driver that shows no window.
  bool openWindowingDisplay(std::string* error);
  void drainCalls();
  void handleEvent(const SDL_Event& e);
  void handleWindowEvent(const SDL_WindowEvent& e);
  void handleKey(const SDL_KeyboardEvent& e);
  void handleMouseButton(const SDL_MouseButtonEvent& e);
  void handleMotion(const SDL_MouseMotionEvent& e);
  void handleWheel(const SDL_MouseWheelEvent& e);
  void handleDrop(const SDL_DropEvent& e);
  void deliver(EventRecord r, SdlWindowBackend* w);
  void refreshPointer();
  void refreshScreens();
  void pollRandr();
  void updateActivation();
  void stepFades();
  void showFadeOverlays(float blend, float r, float g, float b);

  std::vector<uint8_t> iconPixels_;
  SDL_Surface* icon_ = nullptr;  // over iconPixels_
  x11::XDisplay* xdisplay_ = nullptr;
  x11::XDisplay* sdlDisplay_ = nullptr;
  int randrEventBase_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> running_{false};
  pthread_t mainThread_{};
  Coordinates coords_;
  std::vector<Ref<Screen>> screens_;
  std::vector<DesktopRect> screenRects_;              // the same, in SDL coordinates
  std::map<uint32_t, x11::Extents> measuredExtents_;  // by style, from real windows
  x11::Extents probedExtents_;                        // from a probe window, asked once
  bool probed_ = false;
  PixelFormatSpec pixelSpec_;
  bool transparentSurfaces_ = false;
  unsigned long argbVisual_ = 0;
  std::atomic<SdlGLContext*> renderingContext_{nullptr};
  std::vector<SdlWindowBackend*> windows_;
  std::mutex linksMutex_;
  std::vector<SdlDisplayLink*> links_;
  bool active_ = false;
  bool cursorVisible_ = true;
  uint32_t buttons_ = 0;  // SDL button mask of the buttons we saw go down
  // Files of the drop in progress, by SDL window id.
  std::map<uint32_t, std::vector<std::string>> drops_;
  // Fades
  struct Fade {
    bool animating = false;
    double start = 0, duration = 0;
    float from = 0, to = 0, r = 0, g = 0, b = 0;
  } fade_;
  std::vector<SDL_Window*> fadeWindows_;
  float fadeShown_ = -1;
  bool compositor_ = false;

  Slot queue_[kQueueSize];
  std::atomic<uint64_t> enqueuePos_{0};
  uint64_t dequeuePos_ = 0;
  std::mutex overflowMutex_;  // only when the queue is full (the main thread is stalled)
  std::vector<Call> overflow_;
  std::atomic<bool> hasOverflow_{false};
};

SdlHost& sdlHost(Host& h);

}  // namespace vp::host::sdl
