#include "host/sdl/sdl_window.h"

#include <cmath>
#include <cstdio>

#include "foundation/log.h"
#include "host/sdl/sdl_gl.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/x11_extras.h"

namespace vp::host::sdl {

namespace {

double nowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool sameRect(const DesktopRect& a, const DesktopRect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// How long the window manager may take to carry out a move or resize we asked for.
constexpr double kSettleSeconds = 0.5;

}  // namespace

SdlWindowBackend::SdlWindowBackend(SdlHost& host, vp::host::Window& window) : host_(host), window_(window) {
  const WindowState& st = window.state();
  const bool titled = st.styleMask & kTitledWindowMask;
  const PixelFormatSpec& pf = host.windowPixelFormat();

  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, pf.depthSize > 0 ? pf.depthSize : 24);
  if (pf.stencilSize > 0) SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, pf.stencilSize);
  if (pf.sampleBuffers > 0 && pf.samples > 0) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, pf.samples);
  }
  // The engine draws with the fixed-function pipeline and matrix stacks.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  // A surface that shows what lies behind needs an alpha channel and a 32-bit visual chosen by hand:
  // SDL's own choice is a 24-bit visual whatever the alpha size.
  argb_ = host.transparentSurfaces() && host.argbVisualId() != 0;
  if (argb_ || pf.alphaSize > 0) SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  if (argb_) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", host.argbVisualId());
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
    SDL_SetHint(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "1");
  } else {
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
    SDL_SetHint(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "0");
  }

  const Rect content = window.contentRectForFrameRect(st.frame);
  const DesktopRect r = host.coordinates().toDesktop(content);
  // HiDPI: the drawable gets the screen's pixels where the video driver scales windows.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!titled) flags |= SDL_WINDOW_BORDERLESS;
  if (st.styleMask & kResizableWindowMask) flags |= SDL_WINDOW_RESIZABLE;
  w_ = SDL_CreateWindow(st.title.c_str(), r.x, r.y, r.w, r.h, flags);
  SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!w_) {
    foundation::logMessage(std::string("Vesperplay: SDL could not create a window: ") + SDL_GetError());
    return;
  }
  id_ = SDL_GetWindowID(w_);
  wanted_ = r;
  if (x11::windowHandles(w_, &xd_, &xwin_)) {
    host.noteSdlDisplay(xd_);
    if (!st.title.empty()) x11::setUtf8Title(xd_, xwin_, st.title);
    wmRunning_ = x11::windowManagerRunning(xd_);
    // Which buttons the window manager offers follows the style (the close button always closes
    // on Linux desktops, but a window without one should not show it).
    x11::setMotifHints(xd_, xwin_, titled, st.styleMask & kResizableWindowMask,
                       (st.styleMask & kClosableWindowMask) || !titled,
                       (st.styleMask & kMiniaturizableWindowMask) || !titled);
  }
  // After the hints: set earlier, the icon made window managers place a screen-covering window inside
  // its frame instead of over the screen.
  if (SDL_Surface* icon = host.iconSurface()) SDL_SetWindowIcon(w_, icon);
  host.addWindow(this);
}

SdlWindowBackend::~SdlWindowBackend() {
  if (w_) close();
}

x11::Extents SdlWindowBackend::extents() const {
  if (fullScreen_) return x11::Extents{0, 0, 0, 0, true};
  return host_.frameExtents(window_.state().styleMask);
}

// The frame is the content plus the window manager's decorations on all four sides (y up: the
// title bar adds to the top, the bottom border moves the origin down).
Rect SdlWindowBackend::contentForFrame(Rect frame) const {
  const x11::Extents e = extents();
  frame.origin.x += static_cast<float>(e.left);
  frame.origin.y += static_cast<float>(e.bottom);
  frame.size.width = std::max(1.0f, frame.size.width - static_cast<float>(e.left + e.right));
  frame.size.height = std::max(1.0f, frame.size.height - static_cast<float>(e.top + e.bottom));
  return frame;
}

Rect SdlWindowBackend::frameForContent(Rect content) const {
  const x11::Extents e = extents();
  content.origin.x -= static_cast<float>(e.left);
  content.origin.y -= static_cast<float>(e.bottom);
  content.size.width += static_cast<float>(e.left + e.right);
  content.size.height += static_cast<float>(e.top + e.bottom);
  return content;
}

DesktopRect SdlWindowBackend::clientRect() const noexcept {
  DesktopRect r;
  if (!w_) return r;
  // SDL's cached position lags behind the window manager's moves; the server knows.
  if (!xd_ || !x11::clientPosition(xd_, xwin_, &r.x, &r.y)) SDL_GetWindowPosition(w_, &r.x, &r.y);
  SDL_GetWindowSize(w_, &r.w, &r.h);
  return r;
}

Rect SdlWindowBackend::currentContentRect() const noexcept {
  return w_ ? host_.coordinates().toScreen(clientRect()) : Rect{};
}

Point SdlWindowBackend::locationInWindow(float x, float y) const noexcept {
  int w = 0, h = 0;
  if (w_) SDL_GetWindowSize(w_, &w, &h);
  const x11::Extents e = extents();
  return Point{x + static_cast<float>(e.left), static_cast<float>(h) - y + static_cast<float>(e.bottom)};
}

void SdlWindowBackend::placeContent(DesktopRect r) {
  wanted_ = r;
  wantedUntil_ = nowSeconds() + kSettleSeconds;
  int w = 0, h = 0;
  SDL_GetWindowSize(w_, &w, &h);
  if (w != r.w || h != r.h) SDL_SetWindowSize(w_, r.w, r.h);
  SDL_SetWindowPosition(w_, r.x, r.y);
}

void SdlWindowBackend::waitUntilMapped() {
  if (!xd_) return;
  // The window manager reparents and places the window asynchronously; give it a moment so that the
  // placement can be checked (bounded: a window manager that never answers costs 300 ms once).
  const double until = nowSeconds() + 0.3;
  while (nowSeconds() < until) {
    SDL_PumpEvents();
    if (x11::isViewable(xd_, xwin_)) {
      if (!wmRunning_ || x11::frameExtents(xd_, xwin_).known) break;
    }
    SDL_Delay(2);
  }
  if (wmRunning_) adoptFrameExtents(x11::frameExtents(xd_, xwin_));
  SDL_PumpEvents();
}

void SdlWindowBackend::awaitFrameExtents() {
  const uint32_t style = window_.state().styleMask;
  if (!xd_ || !wmRunning_ || fullScreen_ || !(style & kTitledWindowMask)) return;
  if (host_.frameExtents(style).known) return;
  // Still a guess (the WM did not answer the probe in time): ask for this window before it is
  // mapped, so that the first frame shown and reported is measured, not guessed. Bounded: a WM that
  // never answers costs this once, and the mapped window's own extents are taken up afterwards.
  x11::askFrameExtents(xd_, xwin_);
  const double until = nowSeconds() + 0.2;
  x11::Extents e;
  while (nowSeconds() < until) {
    SDL_PumpEvents();
    e = x11::frameExtents(xd_, xwin_);
    if (e.known) break;
    SDL_Delay(2);
  }
  adoptFrameExtents(e);
}

void SdlWindowBackend::adoptFrameExtents(const x11::Extents& e) {
  const uint32_t style = window_.state().styleMask;
  if (!e.known || fullScreen_ || !(style & kTitledWindowMask)) return;
  const x11::Extents before = extents();
  host_.noteFrameExtents(style, e);
  const x11::Extents now = extents();
  if (now.left == before.left && now.right == before.right && now.top == before.top &&
      now.bottom == before.bottom && now.known == before.known)
    return;
  // Frames set so far were converted with other extents. The content stays where it was asked to be;
  // the frame around it is what changes, and is reported so that readers of the frame see its true
  // origin and size (and a frame they write back lands the content where it is).
  window_.backendFrameDidChange(frameForContent(host_.coordinates().toScreen(wanted_)));
}

void SdlWindowBackend::correctPlacement() {
  // A window manager may put the frame, not the client, where the client was asked to go at creation
  // (openbox does). SDL compensates for borders it knows about, so first ask again; if the client is
  // still off, move by the difference. The server says where the client really is.
  if (!xd_ || fullScreen_) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    x11::sync(xd_);
    int x = 0, y = 0;
    if (!x11::clientPosition(xd_, xwin_, &x, &y)) return;
    if (x == wanted_.x && y == wanted_.y) break;
    if (attempt == 0)
      SDL_SetWindowPosition(w_, wanted_.x, wanted_.y);
    else
      SDL_SetWindowPosition(w_, wanted_.x - (x - wanted_.x), wanted_.y - (y - wanted_.y));
    wantedUntil_ = nowSeconds() + kSettleSeconds;
    const double until = nowSeconds() + 0.25;
    while (nowSeconds() < until) {
      x11::sync(xd_);
      SDL_PumpEvents();
      if (x11::clientPosition(xd_, xwin_, &x, &y) && x == wanted_.x && y == wanted_.y) break;
      SDL_Delay(2);
    }
  }
  SDL_PumpEvents();
}

void SdlWindowBackend::windowSystemMovedOrResized() {
  if (!w_ || window_.isClosed()) return;
  // A window manager that answered none of our waits sets the extents when it gets round to the
  // window, which it also moves then: take them up (one round trip, only while they are a guess).
  const uint32_t style = window_.state().styleMask;
  if (xd_ && wmRunning_ && !fullScreen_ && (style & kTitledWindowMask) && !host_.frameExtents(style).known)
    adoptFrameExtents(x11::frameExtents(xd_, xwin_));
  const DesktopRect r = clientRect();
  if (nowSeconds() < wantedUntil_) {
    // Our own request on its way: intermediate reports would bounce the frame back and forth.
    if (!sameRect(r, wanted_)) return;
    wantedUntil_ = 0;
  }
  Rect content = host_.coordinates().toScreen(r);
  Rect frame = frameForContent(content);
  const Rect old = window_.state().frame;
  if (frame.size != old.size && !fullScreen_) {
    // Not our own request (those were filtered above): the user resized, and the delegate may
    // change the size. SDL may report it with the move event before the resize event.
    const Size answer = window_.backendWillResize(frame.size);
    if (answer != frame.size) {
      const Rect top{{frame.origin.x, maxY(frame) - answer.height}, answer};
      frame = top;
      const DesktopRect want = host_.coordinates().toDesktop(contentForFrame(frame));
      SDL_SetWindowSize(w_, want.w, want.h);
      wanted_ = want;
      wantedUntil_ = nowSeconds() + kSettleSeconds;
    }
  }
  if (frame.origin != old.origin) window_.backendWillMove();
  window_.backendFrameDidChange(frame);
}

Status SdlWindowBackend::applyFrame(Rect frame, bool /*animate*/) {
  if (!w_) return Status::Failure;
  if (fullScreen_) return Status::Success;  // taken up again when full screen ends
  placeContent(host_.coordinates().toDesktop(contentForFrame(frame)));
  if (shown_) correctPlacement();
  if (level_ >= kScreenSaverWindowLevel) applyStackingStates();
  return Status::Success;
}

void SdlWindowBackend::applyStackingStates() {
  if (!xd_ || !shown_) return;
  const bool below = level_ < kNormalWindowLevel;
  const bool above = level_ > kNormalWindowLevel;
  x11::setNetWmState(xd_, xwin_, below, "_NET_WM_STATE_BELOW");
  x11::setNetWmState(xd_, xwin_, above, "_NET_WM_STATE_ABOVE");
  if (level_ >= kScreenSaverWindowLevel && !fullScreen_) {
    // Above panels too, but only when the window covers a whole screen: the state would resize it.
    bool covers = false;
    const Rect f = window_.state().frame;
    for (const auto& s : host_.screens()) covers = covers || s->frame() == f;
    x11::setNetWmState(xd_, xwin_, covers, "_NET_WM_STATE_FULLSCREEN");
  }
}

Status SdlWindowBackend::applyLevel(int32_t level) {
  if (!w_) return Status::Failure;
  level_ = level;
  if (!xd_) {
    // Other SDL drivers: only "above" can be said.
    SDL_SetWindowAlwaysOnTop(w_, level > kNormalWindowLevel ? SDL_TRUE : SDL_FALSE);
    return level < kNormalWindowLevel ? Status::NotImplemented : Status::Success;
  }
  if (!wmRunning_) {
    // Without a window manager stacking is ours alone: raise, or push to the bottom.
    if (level < kNormalWindowLevel)
      x11::lower(xd_, xwin_);
    else if (level > kNormalWindowLevel)
      x11::raise(xd_, xwin_);
    return Status::Success;
  }
  applyStackingStates();  // applied again when shown: unmapped windows are not the WM's yet
  return Status::Success;
}

Status SdlWindowBackend::applyTitle(const std::string& title) {
  if (!w_) return Status::Failure;
  SDL_SetWindowTitle(w_, title.c_str());
  if (xd_) x11::setUtf8Title(xd_, xwin_, title);
  return Status::Success;
}

Status SdlWindowBackend::applyAlphaValue(float alpha) {
  if (!w_) return Status::Failure;
  return SDL_SetWindowOpacity(w_, alpha) == 0 ? Status::Success : Status::NotImplemented;
}

Status SdlWindowBackend::applyOpaque(bool opaque) {
  if (!w_) return Status::Failure;
  if (opaque) return Status::Success;  // an alpha visual with opaque pixels is opaque
  return argb_ ? Status::Success : Status::NotImplemented;
}

Status SdlWindowBackend::applyBackgroundColor(const Color* c) {
  if (!xd_) return Status::NotImplemented;
  if (c)
    x11::setBackgroundColor(xd_, xwin_, c->r, c->g, c->b, c->a);
  else
    x11::setBackgroundColor(xd_, xwin_, 0.93f, 0.93f, 0.93f, 1.0f);  // a light window grey
  return Status::Success;
}

Status SdlWindowBackend::applyIgnoresMouseEvents(bool on) {
  if (!xd_) return Status::NotImplemented;
  return x11::setInputTransparent(xd_, xwin_, on) ? Status::Success : Status::NotImplemented;
}

Status SdlWindowBackend::applyMinSize(Size frameMinSize) {
  if (!w_) return Status::Failure;
  const x11::Extents e = extents();
  const int w = std::max(1, static_cast<int>(std::ceil(frameMinSize.width)) - e.left - e.right);
  const int h = std::max(1, static_cast<int>(std::ceil(frameMinSize.height)) - e.top - e.bottom);
  SDL_SetWindowMinimumSize(w_, w, h);
  return Status::Success;
}

Status SdlWindowBackend::orderFront(bool makeKey) {
  if (!w_) return Status::Failure;
  const bool first = !shown_;
  if (first) awaitFrameExtents();
  SDL_ShowWindow(w_);
  shown_ = true;
  if (first) {
    waitUntilMapped();
    correctPlacement();
    applyStackingStates();
  }
  if (makeKey) {
    SDL_RaiseWindow(w_);  // raises and asks the window manager for the focus (_NET_ACTIVE_WINDOW)
    if (xd_ && !wmRunning_) x11::focus(xd_, xwin_);  // nobody else will give it
  } else if (xd_)
    x11::raise(xd_, xwin_);
  return Status::Success;
}

Status SdlWindowBackend::orderOut() {
  if (!w_) return Status::Failure;
  SDL_HideWindow(w_);
  shown_ = false;
  return Status::Success;
}

Status SdlWindowBackend::miniaturize() {
  if (!w_) return Status::Failure;
  SDL_MinimizeWindow(w_);
  return Status::Success;
}

Status SdlWindowBackend::deminiaturize() {
  if (!w_) return Status::Failure;
  SDL_RestoreWindow(w_);
  return Status::Success;
}

Status SdlWindowBackend::enterViewFullScreen(const Screen& screen) {
  if (!w_) return Status::Failure;
  const DesktopRect target = host_.coordinates().toDesktop(screen.frame());
  if (wmRunning_) {
    // The window manager makes a window full screen on the monitor that holds it: move it there first.
    SDL_SetWindowPosition(w_, target.x + 1, target.y + 1);
    if (xd_) x11::sync(xd_);
    SDL_PumpEvents();
    if (SDL_SetWindowFullscreen(w_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return Status::Failure;
    manualFullScreen_ = false;
  } else {
    SDL_SetWindowBordered(w_, SDL_FALSE);
    SDL_SetWindowPosition(w_, target.x, target.y);
    SDL_SetWindowSize(w_, target.w, target.h);
    SDL_RaiseWindow(w_);
    manualFullScreen_ = true;
  }
  fullScreen_ = true;
  wanted_ = target;
  wantedUntil_ = nowSeconds() + kSettleSeconds;
  return Status::Success;
}

Status SdlWindowBackend::exitViewFullScreen(Rect restoreFrame) {
  if (!w_) return Status::Failure;
  if (!fullScreen_) return Status::Success;
  if (manualFullScreen_) {
    if (window_.state().styleMask & kTitledWindowMask) SDL_SetWindowBordered(w_, SDL_TRUE);
  } else {
    SDL_SetWindowFullscreen(w_, 0);
    // Let the window manager put its decorations back before placing the window: a move made in
    // between is measured against the full-screen (undecorated) frame.
    const bool titled = window_.state().styleMask & kTitledWindowMask;
    const double until = nowSeconds() + 0.5;
    while (xd_ && nowSeconds() < until) {
      x11::sync(xd_);
      SDL_PumpEvents();
      const x11::Extents e = x11::frameExtents(xd_, xwin_);
      if (!x11::hasNetWmState(xd_, xwin_, "_NET_WM_STATE_FULLSCREEN") && (!titled || (e.known && e.top > 0)))
        break;
      SDL_Delay(2);
    }
  }
  fullScreen_ = false;
  manualFullScreen_ = false;
  placeContent(host_.coordinates().toDesktop(contentForFrame(restoreFrame)));
  if (shown_) correctPlacement();
  return Status::Success;
}

Status SdlWindowBackend::applyNeedsDisplay() {
  needsPaint_ = true;
  return Status::Success;
}

Status SdlWindowBackend::applyAcceptsDrops(bool on) {
  acceptsDrops_ = on;
  // SDL marks every window as a drop target; drops on a window that did not ask are dropped here.
  if (on) SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  return Status::Success;
}

void SdlWindowBackend::close() {
  if (!w_) return;
  // A context drawing into this window must let go of it first (stopping a running link).
  if (SdlGLContext* c = host_.renderingContext()) c->windowWillClose(w_);
  host_.removeWindow(this);
  SDL_DestroyWindow(w_);
  w_ = nullptr;
  xwin_ = 0;
  shown_ = false;
}

}  // namespace vp::host::sdl
