// One window of the SDL host: an SDL window made for OpenGL, plus X11 extras.
//
// Implements: frame (content plus the window manager's decorations on all four sides, from
// _NET_FRAME_EXTENTS, in screen coordinates; placement checked against the server), levels
// (below normal: _NET_WM_STATE_BELOW; above normal: _NET_WM_STATE_ABOVE; screen saver and above,
// when the window covers its screen: also _NET_WM_STATE_FULLSCREEN so that it lies above panels),
// title, opacity (_NET_WM_WINDOW_OPACITY through SDL), background colour (the X window background,
// seen before the first frame and while resizing), mouse transparency (an empty X input shape),
// minimum size, show/hide/raise/focus, minimise, full screen on a chosen screen and back, drop
// acceptance, and the 32-bit ARGB visual when the GL surface is to be transparent.
//
// Cannot on Linux, and does instead:
// - shadows are drawn by the compositor, which has no per-window switch: setHasShadow answers
//   NotImplemented and is recorded.
// - opaque/transparent can only be chosen when the window is created (the X visual); later changes
//   answer NotImplemented unless the window already has the visual asked for.
// - without a window manager there are no decorations, stacking hints or full-screen state: full
//   screen is then done by hand (borderless, screen-sized, raised).
#pragma once

#include <SDL2/SDL.h>

#include <utility>

#include "host/host.h"
#include "host/sdl/coordinates.h"
#include "host/sdl/x11_extras.h"

namespace vp::host::sdl {

class SdlHost;

class SdlWindowBackend final : public WindowBackend {
 public:
  SdlWindowBackend(SdlHost& host, vp::host::Window& window);
  ~SdlWindowBackend() override;

  vp::host::Window& window() const noexcept { return window_; }
  uint32_t sdlWindowID() const noexcept { return id_; }
  bool isShown() const noexcept { return shown_; }
  bool acceptsDrops() const noexcept { return acceptsDrops_; }
  bool hasAlphaVisual() const noexcept { return argb_; }
  x11::XWindow x11Window() const noexcept { return xwin_; }
  x11::XDisplay* x11Display() const noexcept { return xd_; }
  // SDL client coordinates to the platform's window coordinates (lower-left of the frame, y up).
  Point locationInWindow(float x, float y) const noexcept;
  // SDL reported a move or resize.
  void windowSystemMovedOrResized();
  // The window's content area in screen coordinates, as the window system has it now.
  Rect currentContentRect() const noexcept;
  DesktopRect clientRect() const noexcept;

  Status applyFrame(Rect frame, bool animate) override;
  Status applyLevel(int32_t level) override;
  Status applyTitle(const std::string& title) override;
  Status applyHasShadow(bool) override { return Status::NotImplemented; }
  Status applyAlphaValue(float alpha) override;
  Status applyOpaque(bool opaque) override;
  Status applyBackgroundColor(const Color* c) override;
  Status applyIgnoresMouseEvents(bool on) override;
  Status applyMinSize(Size frameMinSize) override;
  Status orderFront(bool makeKey) override;
  Status orderOut() override;
  Status miniaturize() override;
  Status deminiaturize() override;
  Status enterViewFullScreen(const Screen& screen) override;
  Status exitViewFullScreen(Rect restoreFrame) override;
  Status applyAcceptsDrops(bool on) override;
  Status applyNeedsDisplay() override;
  // A repaint was asked for since the last paint; taking it clears the request.
  bool takeNeedsPaint() noexcept { return std::exchange(needsPaint_, false); }
  void close() override;
  void* nativeWindow() const noexcept override { return w_; }

 private:
  bool needsPaint_ = false;
  x11::Extents extents() const;
  Rect contentForFrame(Rect frame) const;
  Rect frameForContent(Rect content) const;
  void placeContent(DesktopRect r);
  void awaitFrameExtents();
  void adoptFrameExtents(const x11::Extents& e);
  void waitUntilMapped();
  void correctPlacement();
  void applyStackingStates();

  SdlHost& host_;
  vp::host::Window& window_;
  SDL_Window* w_ = nullptr;
  uint32_t id_ = 0;
  x11::XDisplay* xd_ = nullptr;
  x11::XWindow xwin_ = 0;
  bool argb_ = false;
  bool shown_ = false;
  bool acceptsDrops_ = false;
  bool fullScreen_ = false;
  bool manualFullScreen_ = false;
  bool wmRunning_ = false;
  int32_t level_ = kNormalWindowLevel;
  DesktopRect wanted_;      // where we asked the content to be
  double wantedUntil_ = 0;  // reports that differ from wanted_ before this are in transit
};

}  // namespace vp::host::sdl
