/*
 * Implements the host's pixel format and GL context on SDL. A context is created lazily on the
 * first drawable it meets: the view's window once setView attaches one, otherwise a hidden 1×1
 * helper window made on the main thread. Its native EGL or GLX handles are recorded at that
 * moment. Calls that need the context current, such as clear, viewport or swap, go through Scoped,
 * which switches to the context for that one call and then restores whatever was current. window_
 * is atomic because the display-link thread reads it while the main thread sets or clears it.
 * windowWillClose pauses the links around clearing it.
 */
#include "host/sdl/sdl_gl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>

#include "foundation/log.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/sdl_window.h"
#include "host/sdl/x11_extras.h"

namespace vp::host::sdl {

int32_t SdlPixelFormat::valueForAttribute(PixelFormatAttribute a) const noexcept {
  switch (a) {
    case kPFADoubleBuffer:
      return 1;  // windows are always double-buffered here
    case kPFADepthSize:
      // 24 when the spec asks for no depth buffer.
      return spec_.depthSize > 0 ? spec_.depthSize : 24;
    case kPFAStencilSize:
      return spec_.stencilSize;
    case kPFAAlphaSize:
      // Any nonzero alpha request is reported as 8 bits.
      return spec_.alphaSize > 0 ? 8 : 0;
    case kPFAColorSize:
      return 24;
    case kPFASampleBuffers:
      return spec_.sampleBuffers;
    case kPFASamples:
      return spec_.samples;
    case kPFAAccelerated:
      return spec_.accelerated ? 1 : 0;
    case kPFANoRecovery:
      return spec_.noRecovery ? 1 : 0;
    default:
      return 0;
  }
}

// Makes the context current on this thread for one call when it is not, and puts back what was
// current before.
class SdlGLContext::Scoped {
 public:
  explicit Scoped(SdlGLContext& c) noexcept {
    // Already current: nothing switches, ok_ stays true and the destructor does nothing.
    if (c.isCurrent()) return;
    prevWindow_ = SDL_GL_GetCurrentWindow();
    prevContext_ = SDL_GL_GetCurrentContext();
    // False when there is no drawable or the context cannot be created; callers then skip their GL
    // call.
    ok_ = c.makeCurrentContext();
    switched_ = true;
  }
  ~Scoped() {
    if (!switched_) return;
    // Restores the previous pair, or releases this thread's context when nothing was current
    // before.
    if (prevContext_)
      SDL_GL_MakeCurrent(prevWindow_, prevContext_);
    else
      SDL_GL_MakeCurrent(nullptr, nullptr);
  }
  bool ok() const noexcept { return ok_; }

 private:
  SDL_Window* prevWindow_ = nullptr;
  SDL_GLContext prevContext_ = nullptr;
  bool switched_ = false;
  bool ok_ = true;
};

SdlGLContext::SdlGLContext(SdlHost& host, Ref<PixelFormat> pf) : GLContext(std::move(pf)), host_(host) {}

SdlGLContext::~SdlGLContext() {
  host_.forgetContext(this);
  if (isCurrent()) SDL_GL_MakeCurrent(nullptr, nullptr);
  if (ctx_) SDL_GL_DeleteContext(ctx_);
  if (helper_) SDL_DestroyWindow(helper_);
}

SDL_Window* SdlGLContext::helperWindow() {
  // SDL windows belong to the main thread.
  if (!helper_ && host_.isMainThread())
    helper_ = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  return helper_;
}

SDL_Window* SdlGLContext::drawable() noexcept {
  SDL_Window* w = window_.load(std::memory_order_acquire);
  // The attached window wins; the helper serves only until a view is set.
  return w ? w : helperWindow();
}

bool SdlGLContext::createOn(SDL_Window* w) {
  // Saved because SDL_GL_CreateContext makes the new context current; restoring it at the end
  // leaves this thread as it was.
  SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext prevContext = SDL_GL_GetCurrentContext();
  SDL_GLContext c = SDL_GL_CreateContext(w);  // current on this thread now
  if (!c) {
    foundation::logMessage(std::string("Vesperplay: SDL could not create an OpenGL context: ") +
                           SDL_GetError());
    return false;
  }
  // The old context is deleted only after the new one exists, so a failed creation keeps it.
  if (ctx_) SDL_GL_DeleteContext(ctx_);
  ctx_ = c;
  SDL_GL_SetSwapInterval(swapInterval_);  // refused or ignored without a vertical retrace
  handle_ = GLNativeHandle{};
  // An EGL context current right after creation means SDL is on EGL; otherwise the GLX handles are
  // read through the X11 helper.
  if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
    handle_.api = GLNativeHandle::Api::EGL;
    handle_.display = eglGetCurrentDisplay();
    handle_.context = eglGetCurrentContext();
    handle_.surface = eglGetCurrentSurface(EGL_DRAW);
  } else {
    handle_.api = GLNativeHandle::Api::GLX;
    x11::currentGlx(&handle_.display, &handle_.context, &handle_.surface);
  }
  if (prevContext)
    SDL_GL_MakeCurrent(prevWindow, prevContext);
  else
    SDL_GL_MakeCurrent(nullptr, nullptr);
  return true;
}

Status SdlGLContext::setValues(const int32_t* values, ContextParameter p) {
  if (!values) return Status::IllegalArgument;
  switch (p) {
    case kCPSwapInterval: {
      swapInterval_ = values[0];
      // The stored value is applied by createOn.
      if (!ctx_) return Status::Success;  // applied when the context is made
      Scoped s(*this);
      return SDL_GL_SetSwapInterval(values[0]) == 0 ? Status::Success : Status::NotImplemented;
    }
    case kCPSurfaceOpacity: {
      surfaceOpacity_ = values[0];
      // Opacity 0 asks the host for alpha visuals, so windows made afterwards can be transparent.
      host_.setTransparentSurfaces(values[0] == 0);
      SDL_Window* w = sdlWindow();
      if (!w) return Status::Success;  // windows made from now on get the visual
      // An existing window cannot change its visual. Example: opacity 0 on a window without an
      // alpha visual gives NotImplemented.
      return windowArgb_ == (values[0] == 0) ? Status::Success : Status::NotImplemented;
    }
    case kCPSurfaceOrder:
      surfaceOrder_ = values[0];
      // Only 0 and above are accepted; negative orders report NotImplemented.
      return values[0] >= 0 ? Status::Success : Status::NotImplemented;
    case kCPSurfaceBackingSize:
      backingSize_[0] = values[0];
      backingSize_[1] = values[1];
      // Stored but never applied; getValues reports the real drawable size whenever a window
      // exists.
      return Status::NotImplemented;
    case kCPHasDrawable:
      return Status::IllegalArgument;  // read only
  }
  return Status::IllegalArgument;
}

Status SdlGLContext::getValues(int32_t* values, ContextParameter p) const {
  if (!values) return Status::IllegalArgument;
  switch (p) {
    case kCPSwapInterval:
      values[0] = swapInterval_;
      return Status::Success;
    case kCPSurfaceOpacity:
      values[0] = surfaceOpacity_;
      return Status::Success;
    case kCPSurfaceOrder:
      values[0] = surfaceOrder_;
      return Status::Success;
    case kCPSurfaceBackingSize: {
      int w = backingSize_[0], h = backingSize_[1];
      // A window's real drawable size replaces the stored values.
      if (SDL_Window* win = sdlWindow()) SDL_GL_GetDrawableSize(win, &w, &h);
      values[0] = w;
      values[1] = h;
      return Status::Success;
    }
    case kCPHasDrawable:
      values[0] = sdlWindow() ? 1 : 0;
      return Status::Success;
  }
  return Status::IllegalArgument;
}

Status SdlGLContext::setView(View* view) {
  if (!view) {
    // Released before the window is dropped, so the context is not left current on a window it no
    // longer has.
    if (isCurrent()) SDL_GL_MakeCurrent(nullptr, nullptr);
    window_.store(nullptr, std::memory_order_release);
    view_ = nullptr;
    return Status::Success;
  }
  vp::host::Window* win = view->window();
  auto* w = win && win->backend() ? static_cast<SDL_Window*>(win->backend()->nativeWindow()) : nullptr;
  if (!w) return Status::IllegalArgument;
  if (!ctx_) {
    if (!createOn(w)) return Status::Failure;
  } else {
    // A context made on the helper window may not fit the window's config: make it anew then.
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prevContext = SDL_GL_GetCurrentContext();
    // Trial make-current on the new window; failure means the config does not fit and the context
    // is recreated.
    const bool fits = SDL_GL_MakeCurrent(w, ctx_) == 0;
    if (prevContext)
      SDL_GL_MakeCurrent(prevWindow, prevContext);
    else
      SDL_GL_MakeCurrent(nullptr, nullptr);
    if (!fits && !createOn(w)) return Status::Failure;
  }
  window_.store(w, std::memory_order_release);
  // Read after the context is bound, so the kCPSurfaceOpacity check compares against this window's
  // visual.
  windowArgb_ = static_cast<SdlWindowBackend*>(win->backend())->hasAlphaVisual();
  view_ = view;
  host_.setRenderingContext(this);
  // The EGL draw surface belongs to the window, so it is re-read with the context current on that
  // window.
  if (handle_.api == GLNativeHandle::Api::EGL) {
    Scoped s(*this);
    handle_.surface = eglGetCurrentSurface(EGL_DRAW);
  }
  return Status::Success;
}

void SdlGLContext::update() {
  // The drawable is the window itself and follows its size; nothing to recompute.
}

void SdlGLContext::flushBuffer() noexcept {
  SDL_Window* w = window_.load(std::memory_order_acquire);
  if (!w || !ctx_) return;
  // Already current on this window: swap without switching.
  if (SDL_GL_GetCurrentContext() == ctx_ && SDL_GL_GetCurrentWindow() == w) {
    SDL_GL_SwapWindow(w);
    return;
  }
  Scoped s(*this);
  if (s.ok()) SDL_GL_SwapWindow(w);
}

bool SdlGLContext::makeCurrentContext() noexcept {
  SDL_Window* w = drawable();
  if (!w) return false;
  if (!ctx_ && !createOn(w)) return false;
  // Skips a redundant make-current when this context is already current on this drawable.
  if (SDL_GL_GetCurrentContext() == ctx_ && SDL_GL_GetCurrentWindow() == w) return true;
  return SDL_GL_MakeCurrent(w, ctx_) == 0;
}

void SdlGLContext::clearCurrentContext() noexcept {
  // Releases only when this context is the current one, leaving another context untouched.
  if (ctx_ && SDL_GL_GetCurrentContext() == ctx_) SDL_GL_MakeCurrent(nullptr, nullptr);
}

bool SdlGLContext::isCurrent() const noexcept { return ctx_ && SDL_GL_GetCurrentContext() == ctx_; }

void SdlGLContext::clearColor(float r, float g, float b, float a) noexcept {
  Scoped s(*this);
  if (s.ok()) glClearColor(r, g, b, a);
}

void SdlGLContext::clear(uint32_t mask) noexcept {
  Scoped s(*this);
  if (s.ok()) glClear(mask);
}

void SdlGLContext::viewport(int32_t x, int32_t y, int32_t width, int32_t height) noexcept {
  Scoped s(*this);
  if (s.ok()) glViewport(x, y, width, height);
}

void SdlGLContext::windowWillClose(SDL_Window* w) {
  if (sdlWindow() != w) return;
  // The link may be drawing into the window right now.
  const auto paused = host_.pauseDisplayLinks();
  if (isCurrent()) SDL_GL_MakeCurrent(nullptr, nullptr);
  window_.store(nullptr, std::memory_order_release);
  view_ = nullptr;
  // The surface belonged to the closing window; setView reads it again for the next one.
  handle_.surface = nullptr;
  host_.resumeDisplayLinks(paused);
}

}  // namespace vp::host::sdl
