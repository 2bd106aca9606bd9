#include "host/sdl/sdl_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "foundation/log.h"
#include "host/quit_signals.h"
#include "host/sdl/sdl_display_link.h"
#include "host/sdl/sdl_gl.h"
#include "host/sdl/sdl_keys.h"
#include "host/sdl/sdl_text.h"
#include "host/sdl/sdl_window.h"

extern char** environ;

namespace vp::host::sdl {

namespace {

// Without a window manager there are no decorations at all; with one that does not say, a common
// title bar height is the best guess.
constexpr int kGuessedTitleBarHeight = 24;

double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Rect intersect(Rect a, Rect b) {
  const float x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  const float x1 = std::min(maxX(a), maxX(b)), y1 = std::min(maxY(a), maxY(b));
  if (x1 <= x0 || y1 <= y0) return Rect{};
  return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace

SdlHost& sdlHost(Host& h) { return static_cast<SdlHost&>(h); }

namespace {

std::string envOrNone(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string("'") + v + "'" : std::string("not set");
}

}  // namespace

bool SdlHost::openWindowingDisplay(std::string* error) {
  // Only drivers that put a window on a desktop will do: SDL would otherwise fall back on an
  // off-screen driver and the program would play where nobody can see it.
  static const char* const kWindowingDrivers[] = {"x11", "wayland"};
  const char* forced = std::getenv("SDL_VIDEODRIVER");
  std::vector<std::string> candidates;
  if (forced && *forced) {
    for (const char* d : kWindowingDrivers)
      if (std::strcmp(forced, d) == 0) candidates.emplace_back(d);
    if (candidates.empty()) {
      if (error)
        *error = std::string("SDL_VIDEODRIVER=") + forced +
                 " shows no window: vesperplay plays in a window on X11 or Wayland only (unset "
                 "SDL_VIDEODRIVER, or set it to x11 or wayland)";
      return false;
    }
  } else {
    // X11 first: the window-system extras (levels, input shapes, the global pointer) need it.
    if (const char* x = std::getenv("DISPLAY"); x && *x) candidates.emplace_back("x11");
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) candidates.emplace_back("wayland");
  }
  std::string tried;
  for (const std::string& driver : candidates) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      const char* current = SDL_GetCurrentVideoDriver();
      if (current && driver == current) return true;
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    const std::string why = SDL_GetError();
    tried += (tried.empty() ? "" : "; ") +
             (driver == "x11" ? "the X server at DISPLAY " + envOrNone("DISPLAY") + " does not answer"
                              : "the Wayland compositor at WAYLAND_DISPLAY " + envOrNone("WAYLAND_DISPLAY") +
                                    " does not answer") +
             (why.empty() ? std::string() : " (" + why + ")");
  }
  if (error)
    *error = "no usable display: " + (tried.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : tried) +
             ". vesperplay plays in a window on X11 or Wayland: start it from a desktop session, or set "
             "DISPLAY to a running X server";
  return false;
}

SdlHost::SdlHost() {
  for (size_t i = 0; i < kQueueSize; ++i) queue_[i].seq.store(i, std::memory_order_relaxed);
  overflow_.reserve(64);
}

SdlHost::~SdlHost() {
  if (icon_) SDL_FreeSurface(icon_);
  for (SDL_Window* w : fadeWindows_) SDL_DestroyWindow(w);
  // SDL's video stays up for the process: Mesa's EGL does not always come back from a terminate and
  // re-initialise in the same process (a later host, in tests, could then make no window surfaces).
  x11::closeDisplay(xdisplay_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool SdlHost::init(std::string* error) {
  mainThread_ = pthread_self();
  // The GL context is used from the display-link thread and Xlib from the main thread.
  x11::initThreads();
  // EGL makes a context current in about 1 µs where GLX needs 7 to 100 µs.
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_FORCE_EGL, "1", SDL_HINT_DEFAULT);
  // Closing the last window is the window's close request, not a quit event.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Quit signals are ours (SDL would take SIGINT and SIGTERM only, and leave SIGHUP to kill us).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!openWindowingDisplay(error)) return false;
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
    x11::installErrorHandler();
    xdisplay_ = x11::openDisplay();
    if (xdisplay_) {
      randrEventBase_ = x11::selectScreenChanges(xdisplay_);
      argbVisual_ = x11::argbVisualId(xdisplay_);
      compositor_ = x11::compositorRunning(xdisplay_);
    }
  }
  // On X11 the loop waits in poll() and an eventfd wakes it; elsewhere SDL waits and a pushed
  // event wakes it.
  if (xdisplay_) wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  quit_signals::install(wakeFd_);
  refreshScreens();
  return true;
}

// ---- screens -------------------------------------------------------------------------------------

void SdlHost::refreshScreens() {
  std::vector<DesktopRect> rects;
  std::vector<std::string> names;
  std::vector<DisplayID> ids;
  std::vector<DesktopRect> usable;
  std::vector<double> rates;
  if (xdisplay_ && randrEventBase_ >= 0) {
    for (const x11::Monitor& m : x11::monitors(xdisplay_)) {
      DesktopRect r{m.x, m.y, m.width, m.height};
      const size_t pos = m.primary ? 0 : rects.size();
      rects.insert(rects.begin() + static_cast<long>(pos), r);
      names.insert(names.begin() + static_cast<long>(pos), m.name);
      ids.insert(ids.begin() + static_cast<long>(pos), static_cast<DisplayID>(m.id));
      rates.insert(rates.begin() + static_cast<long>(pos), m.refreshRate);
    }
  }
  if (rects.empty()) {
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
      SDL_Rect b;
      if (SDL_GetDisplayBounds(i, &b) != 0) continue;
      rects.push_back(DesktopRect{b.x, b.y, b.w, b.h});
      const char* nm = SDL_GetDisplayName(i);
      names.emplace_back(nm ? nm : "");
      ids.push_back(static_cast<DisplayID>(i + 1));
      rates.push_back(0.0);
    }
  }
  // Usable area: SDL reads _NET_WORKAREA for its displays; match by position. SDL's refresh rate (whole
  // hertz) stands in where RandR gave none.
  usable = rects;
  for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
    SDL_Rect b, u;
    if (SDL_GetDisplayBounds(i, &b) != 0) continue;
    const bool haveUsable = SDL_GetDisplayUsableBounds(i, &u) == 0;
    SDL_DisplayMode mode;
    const double sdlRate =
        SDL_GetCurrentDisplayMode(i, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 0.0;
    for (size_t k = 0; k < rects.size(); ++k)
      if (rects[k].x == b.x && rects[k].y == b.y && rects[k].w == b.w && rects[k].h == b.h) {
        if (haveUsable) usable[k] = DesktopRect{u.x, u.y, u.w, u.h};
        if (rates[k] <= 0) rates[k] = sdlRate;
      }
  }
  if (!rects.empty()) coords_.setPrimary(rects.front());
  std::vector<Ref<Screen>> screens;
  for (size_t k = 0; k < rects.size(); ++k) {
    const Rect frame = coords_.toScreen(rects[k]);
    Rect visible = intersect(coords_.toScreen(usable[k]), frame);
    if (visible.size.width <= 0) visible = frame;
    screens.push_back(make<Screen>(ids[k], frame, visible, rates[k], names[k]));
  }
  screens_ = std::move(screens);
  screenRects_ = std::move(rects);
}

std::vector<Ref<Screen>> SdlHost::screens() { return screens_; }

DisplayID SdlHost::mainDisplayID() { return screens_.empty() ? 0 : screens_.front()->displayID(); }

void SdlHost::pollRandr() {
  if (!xdisplay_) return;
  if (x11::drainScreenChanges(xdisplay_, randrEventBase_)) {
    const auto before = screens_;
    refreshScreens();
    bool same = before.size() == screens_.size(), sameRates = same;
    for (size_t i = 0; same && i < before.size(); ++i) {
      same = before[i]->isEqual(*screens_[i]);
      sameRates = sameRates && before[i]->refreshRate() == screens_[i]->refreshRate();
    }
    if (!same) {
      application().backendScreensChanged();
      for (Window* w : application().windows()) w->backendScreensChanged();
    } else if (!sameRates) {
      displayLinksFollowScreens();  // a new mode of the same size: only the rate changed
    }
  }
}

x11::Extents SdlHost::frameExtents(uint32_t styleMask) {
  if (!(styleMask & kTitledWindowMask)) return x11::Extents{0, 0, 0, 0, true};
  if (auto it = measuredExtents_.find(styleMask); it != measuredExtents_.end()) return it->second;
  if (!probed_) {
    probed_ = true;
    if (!xdisplay_) {
      probedExtents_ = x11::Extents{0, 0, kGuessedTitleBarHeight, 0, false};
    } else if (x11::windowManagerRunning(xdisplay_)) {
      probedExtents_ = x11::requestFrameExtents(xdisplay_, true, 200);
      if (!probedExtents_.known) probedExtents_ = x11::Extents{0, 0, kGuessedTitleBarHeight, 0, false};
    } else {
      probedExtents_ = x11::Extents{0, 0, 0, 0, true};
    }
  }
  if (probedExtents_.known) return probedExtents_;
  // Another titled style measured on a real window is closer than a guess: the title bar is the same.
  for (const auto& [style, e] : measuredExtents_)
    if (style & kTitledWindowMask) return e;
  return probedExtents_;
}

void SdlHost::noteFrameExtents(uint32_t styleMask, const x11::Extents& e) {
  // A full-screen or not yet decorated window reports no title bar: not what the style gets.
  if ((styleMask & kTitledWindowMask) && e.known && e.top > 0) measuredExtents_[styleMask] = e;
}

float SdlHost::titleBarHeight(uint32_t styleMask) { return static_cast<float>(frameExtents(styleMask).top); }

void SdlHost::decorationExtents(uint32_t styleMask, float* left, float* right, float* top, float* bottom) {
  const x11::Extents e = frameExtents(styleMask);
  if (left) *left = static_cast<float>(e.left);
  if (right) *right = static_cast<float>(e.right);
  if (top) *top = static_cast<float>(e.top);
  if (bottom) *bottom = static_cast<float>(e.bottom);
}

// ---- main loop -----------------------------------------------------------------------------------

bool SdlHost::isMainThread() const noexcept { return pthread_equal(pthread_self(), mainThread_) != 0; }

void SdlHost::postToMainThread(void (*fn)(void*), void* ctx) noexcept {
  if (!fn) return;
  // A bounded multi-producer queue (sequence-numbered slots): no allocation, no lock.
  uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = queue_[pos % kQueueSize];
    const uint64_t seq = s.seq.load(std::memory_order_acquire);
    const int64_t diff = static_cast<int64_t>(seq) - static_cast<int64_t>(pos);
    if (diff == 0) {
      if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        s.call = Call{fn, ctx};
        s.seq.store(pos + 1, std::memory_order_release);
        break;
      }
    } else if (diff < 0) {
      // Full: the main thread has stalled for thousands of calls. Keep the call rather than lose it.
      std::lock_guard lock(overflowMutex_);
      overflow_.push_back(Call{fn, ctx});
      hasOverflow_.store(true, std::memory_order_release);
      break;
    } else {
      pos = enqueuePos_.load(std::memory_order_relaxed);
    }
  }
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
  } else {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  }
}

void SdlHost::drainCalls() {
  for (;;) {
    Slot& s = queue_[dequeuePos_ % kQueueSize];
    if (s.seq.load(std::memory_order_acquire) != dequeuePos_ + 1) break;
    const Call c = s.call;
    s.seq.store(dequeuePos_ + kQueueSize, std::memory_order_release);
    ++dequeuePos_;
    c.fn(c.ctx);
  }
  if (hasOverflow_.load(std::memory_order_acquire)) {
    std::vector<Call> calls;
    {
      std::lock_guard lock(overflowMutex_);
      calls.swap(overflow_);
      hasOverflow_.store(false, std::memory_order_release);
    }
    for (const Call& c : calls) c.fn(c.ctx);
  }
}

void SdlHost::runMainLoop() {
  running_.store(true);
  while (running_.load()) pumpOnce(fade_.animating ? 8 : 10);
}

void SdlHost::stopMainLoop() {
  running_.store(false);
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
  } else {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  }
}

void SdlHost::pumpFor(double seconds) {
  const double until = monotonicSeconds() + seconds;
  do {
    pumpOnce(5);
  } while (monotonicSeconds() < until);
}

void SdlHost::pumpOnce(int timeoutMs) {
  if (int sig = quit_signals::take()) {
    foundation::logMessage(std::string("Vesperplay: ") + quit_signals::name(sig) + " received; quitting");
    application().backendQuitRequested();
  }
  drainCalls();
  SDL_Event e;
  while (SDL_PollEvent(&e)) handleEvent(e);
  drainCalls();
  // Software-drawn windows whose views asked to be painted again, once per loop turn.
  for (size_t i = 0; i < windows_.size(); ++i)
    if (windows_[i]->takeNeedsPaint()) drawTextFields(*this, *windows_[i]);
  updateActivation();
  pollRandr();
  refreshPointer();
  stepFades();
  if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
  if (wakeFd_ >= 0 && xdisplay_) {
    // SDL's connection was drained by SDL_PollEvent: wait on it, on our own (RandR) and on the wake fd.
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {x11::connectionFd(xdisplay_), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t n = 2;
    if (sdlDisplay_) {
      fds[2].fd = x11::connectionFd(sdlDisplay_);
      n = 3;
      if (x11::pending(sdlDisplay_)) return;
    }
    poll(fds, n, timeoutMs);
    uint64_t v;
    [[maybe_unused]] ssize_t r = read(wakeFd_, &v, sizeof v);
  } else {
    SDL_WaitEventTimeout(nullptr, timeoutMs);
  }
}

void SdlHost::exitProcess(int status) {
  std::fflush(nullptr);
  // No frame may be drawing while SDL takes the windows and the GL library down.
  pauseDisplayLinks();
  // Quit SDL first so the X server gets the windows back in order (and the screen saver state).
  SDL_Quit();
  std::_Exit(status);
}

// ---- application ---------------------------------------------------------------------------------

Status SdlHost::hideApplication() {
  for (SdlWindowBackend* w : windows_)
    if (auto* sw = static_cast<SDL_Window*>(w->nativeWindow())) SDL_MinimizeWindow(sw);
  return Status::Success;
}

Status SdlHost::unhideApplication() {
  for (SdlWindowBackend* w : windows_)
    if (auto* sw = static_cast<SDL_Window*>(w->nativeWindow()); sw && w->isShown()) SDL_RestoreWindow(sw);
  return Status::Success;
}

Status SdlHost::activateApplication() {
  for (Window* w : application().windows()) {
    if (!w->isVisible()) continue;
    if (auto* sw = static_cast<SDL_Window*>(w->backend()->nativeWindow())) {
      SDL_RaiseWindow(sw);
      return Status::Success;
    }
  }
  return Status::Failure;
}

void SdlHost::updateActivation() {
  bool anyFocused = false;
  for (SdlWindowBackend* w : windows_)
    if (auto* sw = static_cast<SDL_Window*>(w->nativeWindow()))
      anyFocused = anyFocused || (SDL_GetWindowFlags(sw) & SDL_WINDOW_INPUT_FOCUS);
  // Focus moving between two of our windows is not a resign and a re-activation.
  if (anyFocused != active_) {
    active_ = anyFocused;
    application().backendActivationChanged(anyFocused);
  }
}

Status SdlHost::setCursorVisible(bool visible) {
  cursorVisible_ = visible;
  return SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE) < 0 ? Status::Failure : Status::Success;
}

void SdlHost::setApplicationIcon(const uint8_t* rgba, int width, int height) {
  if (icon_) SDL_FreeSurface(std::exchange(icon_, nullptr));
  iconPixels_.clear();
  if (!rgba || width <= 0 || height <= 0) return;
  iconPixels_.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
  icon_ = SDL_CreateRGBSurfaceWithFormatFrom(iconPixels_.data(), width, height, 32, width * 4,
                                             SDL_PIXELFORMAT_RGBA32);  // bytes R, G, B, A in memory
}

bool SdlHost::openURL(const URL& url) {
  // xdg-open with the URL as its one argument, by posix_spawn: never through a shell.
  return openURLWithDesktopHandler(url);
}

// ---- pointer -------------------------------------------------------------------------------------

void SdlHost::refreshPointer() {
  int x = 0, y = 0;
  if (xdisplay_ && x11::queryPointer(xdisplay_, &x, &y)) {
    Event::publishMouseLocation(coords_.pointToScreen(static_cast<float>(x), static_cast<float>(y)));
  } else {
    SDL_GetGlobalMouseState(&x, &y);
    Event::publishMouseLocation(coords_.pointToScreen(static_cast<float>(x), static_cast<float>(y)));
  }
}

// ---- events --------------------------------------------------------------------------------------

void SdlHost::addDisplayLink(SdlDisplayLink* l) {
  std::lock_guard lock(linksMutex_);
  links_.push_back(l);
}

void SdlHost::removeDisplayLink(SdlDisplayLink* l) {
  std::lock_guard lock(linksMutex_);
  links_.erase(std::remove(links_.begin(), links_.end(), l), links_.end());
}

std::vector<SdlDisplayLink*> SdlHost::pauseDisplayLinks() {
  std::vector<SdlDisplayLink*> running;
  std::lock_guard lock(linksMutex_);
  for (SdlDisplayLink* l : links_) {
    if (!l->isRunning()) continue;
    l->stop();
    running.push_back(l);
  }
  return running;
}

void SdlHost::displayLinksFollowScreens() {
  std::lock_guard lock(linksMutex_);
  for (SdlDisplayLink* l : links_)
    l->followRefreshRate(refreshRateForDisplayLink(l->displayID(), l->glContext()));
}

void SdlHost::resumeDisplayLinks(const std::vector<SdlDisplayLink*>& links) {
  std::lock_guard lock(linksMutex_);
  for (SdlDisplayLink* l : links)
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->start();
}

void SdlHost::addWindow(SdlWindowBackend* w) { windows_.push_back(w); }

void SdlHost::removeWindow(SdlWindowBackend* w) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
}

SdlWindowBackend* SdlHost::windowForID(uint32_t id) const noexcept {
  for (SdlWindowBackend* w : windows_)
    if (w->sdlWindowID() == id) return w;
  return nullptr;
}

void SdlHost::handleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      application().backendQuitRequested();
      break;
    case SDL_WINDOWEVENT:
      handleWindowEvent(e.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      handleKey(e.key);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      handleMouseButton(e.button);
      break;
    case SDL_MOUSEMOTION:
      handleMotion(e.motion);
      break;
    case SDL_MOUSEWHEEL:
      handleWheel(e.wheel);
      break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
      handleDrop(e.drop);
      break;
    case SDL_DISPLAYEVENT: {
      refreshScreens();
      application().backendScreensChanged();
      for (Window* w : application().windows()) w->backendScreensChanged();
      break;
    }
    default:
      break;
  }
}

void SdlHost::handleWindowEvent(const SDL_WindowEvent& e) {
  SdlWindowBackend* w = windowForID(e.windowID);
  if (!w) return;
  Window& win = w->window();
  // Windows of text fields have no GL context to redraw them: paint them here.
  if (e.event == SDL_WINDOWEVENT_EXPOSED || e.event == SDL_WINDOWEVENT_SHOWN ||
      e.event == SDL_WINDOWEVENT_SIZE_CHANGED)
    drawTextFields(*this, *w);
  switch (e.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      w->windowSystemMovedOrResized();
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      win.backendDidExpose();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      win.backendKeyChanged(true);
      if (win.canBecomeMainWindow()) win.backendMainChanged(true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      win.backendKeyChanged(false);
      win.backendMainChanged(false);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      win.backendCloseRequested();
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      win.backendMiniaturizeChanged(true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      win.backendMiniaturizeChanged(false);
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      win.backendScreensChanged();
      break;
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_LEAVE: {
      EventRecord r;
      r.type = e.event == SDL_WINDOWEVENT_ENTER ? kMouseEntered : kMouseExited;
      r.modifierFlags = modifierFlagsFor(SDL_GetModState());
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      r.locationInWindow = w->locationInWindow(static_cast<float>(x), static_cast<float>(y));
      deliver(std::move(r), w);
      break;
    }
    default:
      break;
  }
}

void SdlHost::deliver(EventRecord r, SdlWindowBackend* w) {
  r.timestamp = monotonicSeconds();
  r.windowNumber = w ? w->window().windowNumber() : 0;
  Ref<Event> ev = Event::with(std::move(r));
  application().sendEvent(*ev, w ? &w->window() : nullptr);
}

void SdlHost::handleKey(const SDL_KeyboardEvent& e) {
  SdlWindowBackend* w = windowForID(e.windowID);
  EventRecord r;
  const uint16_t mod = e.keysym.mod;
  r.modifierFlags = modifierFlagsFor(mod);
  r.keyCode = platformKeyCode(e.keysym.scancode);
  if (isModifierKey(e.keysym.scancode)) {
    r.type = kFlagsChanged;
  } else {
    r.type = e.type == SDL_KEYDOWN ? kKeyDown : kKeyUp;
    r.isARepeat = e.repeat != 0;
    std::string text;
    // SDL queues the text of a key press right behind its key-down: take it along.
    if (e.type == SDL_KEYDOWN) {
      SDL_Event next;
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
          next.type == SDL_TEXTINPUT && next.text.windowID == e.windowID) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        text = next.text.text;
      }
    }
    uint32_t shifted = 0;
    if (text.empty() && (mod & KMOD_SHIFT) && xdisplay_ && e.keysym.sym > 0 && e.keysym.sym < 0x100)
      shifted = x11::shiftedCharacter(xdisplay_, static_cast<uint32_t>(e.keysym.sym));
    KeyCharacters c = charactersFor(e.keysym.sym, mod, text, shifted);
    r.characters = std::move(c.characters);
    r.charactersIgnoringModifiers = std::move(c.charactersIgnoringModifiers);
  }
  if (r.keyCode == 0xFFFF) r.keyCode = 0;
  if (!w) {
    if (Window* k = application().keyWindow()) w = static_cast<SdlWindowBackend*>(k->backend());
  }
  deliver(std::move(r), w);
}

void SdlHost::handleMouseButton(const SDL_MouseButtonEvent& e) {
  if (e.which == SDL_TOUCH_MOUSEID) return;  // touch arrives twice otherwise
  SdlWindowBackend* w = windowForID(e.windowID);
  EventRecord r;
  const bool down = e.type == SDL_MOUSEBUTTONDOWN;
  const uint32_t bit = SDL_BUTTON(e.button);
  if (down)
    buttons_ |= bit;
  else
    buttons_ &= ~bit;
  switch (e.button) {
    case SDL_BUTTON_LEFT:
      r.type = down ? kLeftMouseDown : kLeftMouseUp;
      r.buttonNumber = 0;
      break;
    case SDL_BUTTON_RIGHT:
      r.type = down ? kRightMouseDown : kRightMouseUp;
      r.buttonNumber = 1;
      break;
    case SDL_BUTTON_MIDDLE:
      r.type = down ? kOtherMouseDown : kOtherMouseUp;
      r.buttonNumber = 2;
      break;
    default:
      r.type = down ? kOtherMouseDown : kOtherMouseUp;
      r.buttonNumber = e.button - 1;  // X1, X2 -> 3, 4
      break;
  }
  r.clickCount = e.clicks;
  r.pressure = down ? 1.0f : 0.0f;
  r.modifierFlags = modifierFlagsFor(SDL_GetModState());
  if (w) r.locationInWindow = w->locationInWindow(static_cast<float>(e.x), static_cast<float>(e.y));
  deliver(std::move(r), w);
}

void SdlHost::handleMotion(const SDL_MouseMotionEvent& e) {
  if (e.which == SDL_TOUCH_MOUSEID) return;
  SdlWindowBackend* w = windowForID(e.windowID);
  if (w && !xdisplay_) {
    // Without X the loop cannot ask the server: keep the snapshot from our own windows' motion.
    // (On X11 every loop turn reads the true pointer, see refreshPointer.)
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(static_cast<SDL_Window*>(w->nativeWindow()), &wx, &wy);
    Event::publishMouseLocation(
        coords_.pointToScreen(static_cast<float>(wx + e.x), static_cast<float>(wy + e.y)));
  }
  EventRecord r;
  const uint32_t held = e.state;
  if (held & SDL_BUTTON_LMASK) {
    r.type = kLeftMouseDragged;
    r.buttonNumber = 0;
    r.pressure = 1.0f;
  } else if (held & SDL_BUTTON_RMASK) {
    r.type = kRightMouseDragged;
    r.buttonNumber = 1;
    r.pressure = 1.0f;
  } else if (held) {
    r.type = kOtherMouseDragged;
    r.buttonNumber = (held & SDL_BUTTON_MMASK) ? 2 : (held & SDL_BUTTON_X1MASK) ? 3 : 4;
    r.pressure = 1.0f;
  } else {
    r.type = kMouseMoved;
  }
  r.deltaX = static_cast<float>(e.xrel);
  r.deltaY = static_cast<float>(e.yrel);  // y down, as the platform gives mouse deltas
  r.modifierFlags = modifierFlagsFor(SDL_GetModState());
  if (w) r.locationInWindow = w->locationInWindow(static_cast<float>(e.x), static_cast<float>(e.y));
  deliver(std::move(r), w);
}

void SdlHost::handleWheel(const SDL_MouseWheelEvent& e) {
  if (e.which == SDL_TOUCH_MOUSEID) return;
  SdlWindowBackend* w = windowForID(e.windowID);
  EventRecord r;
  r.type = kScrollWheel;
  float dx = e.preciseX, dy = e.preciseY;
  if (e.direction == SDL_MOUSEWHEEL_FLIPPED) {
    dx = -dx;
    dy = -dy;
  }
  // Lines; y up is a scroll away from the user. A wheel tilted left scrolls towards positive x.
  r.deltaY = dy;
  r.deltaX = -dx;
  r.modifierFlags = modifierFlagsFor(SDL_GetModState());
  if (w) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    r.locationInWindow = w->locationInWindow(static_cast<float>(x), static_cast<float>(y));
  }
  deliver(std::move(r), w);
}

void SdlHost::handleDrop(const SDL_DropEvent& e) {
  uint32_t id = e.windowID;
  if (!windowForID(id)) {
    // A drop SDL could not tie to a window goes to the key window.
    Window* k = application().keyWindow();
    id = k ? static_cast<SdlWindowBackend*>(k->backend())->sdlWindowID() : 0;
  }
  switch (e.type) {
    case SDL_DROPBEGIN:
      drops_[id].clear();
      break;
    case SDL_DROPFILE:
      if (e.file) drops_[id].emplace_back(e.file);
      break;
    case SDL_DROPTEXT:
      break;  // only file names are offered
    case SDL_DROPCOMPLETE: {
      std::vector<std::string> files = std::move(drops_[id]);
      drops_.erase(id);
      SdlWindowBackend* w = windowForID(id);
      if (!w || !w->acceptsDrops() || files.empty()) break;
      Point p = Event::mouseLocation();
      const Rect f = w->window().frame();
      DraggingInfo info(kDragOperationCopy | kDragOperationLink | kDragOperationGeneric,
                        Point{p.x - f.origin.x, p.y - f.origin.y}, std::move(files));
      const uint32_t op = w->window().backendDragEntered(info);
      if (op == kDragOperationNone)
        w->window().backendDragExited(&info);
      else
        w->window().backendDrop(info);
      break;
    }
    default:
      break;
  }
  if (e.file) SDL_free(e.file);
}

// ---- fades ---------------------------------------------------------------------------------------

void SdlHost::showFadeOverlays(float blend, float r, float g, float b) {
  if (blend == fadeShown_) return;
  fadeShown_ = blend;
  // Without a compositor, window opacity does not show: an overlay is either there or not.
  const bool visible = compositor_ ? blend > 0.001f : blend >= 0.5f;
  if (!visible) {
    for (SDL_Window* w : fadeWindows_) SDL_DestroyWindow(w);
    fadeWindows_.clear();
    return;
  }
  if (fadeWindows_.empty()) {
    for (const DesktopRect& d : screenRects_) {
      SDL_Window* w = SDL_CreateWindow("", d.x, d.y, d.w, d.h,
                                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP |
                                           SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN | SDL_WINDOW_UTILITY);
      if (!w) continue;
      x11::XDisplay* xd = nullptr;
      x11::XWindow xw = 0;
      if (x11::windowHandles(w, &xd, &xw)) {
        x11::setInputTransparent(xd, xw, true);
        x11::setBackgroundColor(xd, xw, r, g, b, 1.0f);
      }
      SDL_ShowWindow(w);
      SDL_SetWindowPosition(w, d.x, d.y);
      fadeWindows_.push_back(w);
    }
  }
  for (SDL_Window* w : fadeWindows_) {
    SDL_SetWindowOpacity(w, compositor_ ? blend : 1.0f);
    SDL_RaiseWindow(w);
  }
}

void SdlHost::stepFades() {
  if (!fade_.animating) return;
  const double t = fade_.duration > 0 ? (monotonicSeconds() - fade_.start) / fade_.duration : 1.0;
  const float k = static_cast<float>(std::clamp(t, 0.0, 1.0));
  showFadeOverlays(fade_.from + (fade_.to - fade_.from) * k, fade_.r, fade_.g, fade_.b);
  if (t >= 1.0) fade_.animating = false;
}

Status SdlHost::fadeDisplays(float duration, float startBlend, float endBlend, float red, float green,
                             float blue, bool synchronous) {
  fade_ = Fade{true, monotonicSeconds(), std::max(0.0f, duration), startBlend, endBlend, red, green, blue};
  fadeShown_ = -1;
  if (!fadeWindows_.empty()) {  // a new colour: rebuild the overlays
    for (SDL_Window* w : fadeWindows_) SDL_DestroyWindow(w);
    fadeWindows_.clear();
  }
  stepFades();
  if (synchronous) {
    while (fade_.animating) {
      SDL_PumpEvents();
      SDL_Delay(8);
      stepFades();
    }
    SDL_PumpEvents();
  }
  return Status::Success;
}

// ---- GL, link, windows -----------------------------------------------------------------------------

Ref<PixelFormat> SdlHost::createPixelFormat(const PixelFormatSpec& spec) {
  if (spec.stereo || spec.colorFloat || spec.offScreen) return nullptr;  // not offered by SDL windows
  if (SDL_GL_LoadLibrary(nullptr) != 0) {
    // No EGL for this display: GLX still works, with slower make-current.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "0");
    if (SDL_GL_LoadLibrary(nullptr) != 0) return nullptr;
  }
  pixelSpec_ = spec;
  return make<SdlPixelFormat>(spec);
}

Ref<GLContext> SdlHost::createGLContext(PixelFormat& format, GLContext* share) {
  if (share) return nullptr;  // one context per process is all the runner uses
  return make<SdlGLContext>(*this, Ref<PixelFormat>(&format));
}

void SdlHost::forgetContext(SdlGLContext* c) noexcept {
  SdlGLContext* expected = c;
  renderingContext_.compare_exchange_strong(expected, nullptr);
}

Ref<DisplayLink> SdlHost::createDisplayLink(DisplayID display) {
  if (!screenWithDisplayID(display)) return nullptr;
  return make<SdlDisplayLink>(*this, display, refreshRateForDisplayLink(display, nullptr));
}

std::unique_ptr<WindowBackend> SdlHost::createWindowBackend(Window& window) {
  return std::make_unique<SdlWindowBackend>(*this, window);
}

}  // namespace vp::host::sdl
