#include "host/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/log.h"
#include "host/host.h"

namespace vp::host {

namespace {

std::atomic<int32_t> gNextWindowNumber{1};

Host& requireCurrentHost() {
  Host* h = currentHost();
  // Creating a window before a backend is chosen is a programming error in set-up.
  if (!h) throw std::logic_error("vp::host: no current host (call chooseBackend first)");
  return *h;
}

bool finiteRect(const Rect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

const char* flag(bool b) { return b ? "1" : "0"; }

// Longest side of a saved frame worth restoring; anything longer was never a real window.
constexpr float kLongestSavedSide = 16384;
// X11 keeps window positions in 16 bits.
constexpr float kCoordinateLimit = 32767;
// Room for decorations around a content area as large as the screens (a titled window covering a
// screen has its title bar beyond the screen's edge).
constexpr float kDecorationAllowance = 256;

// A frame the window system can show, whoever asked for it (the composition, a saved frame, the
// options): no side longer than all screens together span (plus room for decorations), and the whole frame
// within the window system's coordinates. A window of 10^8 points would otherwise be handed to the X server
// and the GL driver as it is.
Rect clampedToWindowSystem(Host& host, Rect f) {
  float left = 0, bottom = 0, right = 0, top = 0;
  bool any = false;
  for (const auto& screen : host.screens()) {
    const Rect r = screen->frame();
    if (!any) {
      left = r.origin.x, bottom = r.origin.y, right = r.origin.x + r.size.width,
      top = r.origin.y + r.size.height;
      any = true;
      continue;
    }
    left = std::min(left, r.origin.x), bottom = std::min(bottom, r.origin.y);
    right = std::max(right, r.origin.x + r.size.width), top = std::max(top, r.origin.y + r.size.height);
  }
  const float maxWidth = any && right > left ? right - left + kDecorationAllowance : kLongestSavedSide;
  const float maxHeight = any && top > bottom ? top - bottom + kDecorationAllowance : kLongestSavedSide;
  f.size.width = std::clamp(f.size.width, 0.0f, maxWidth);
  f.size.height = std::clamp(f.size.height, 0.0f, maxHeight);
  f.origin.x = std::clamp(f.origin.x, -kCoordinateLimit, kCoordinateLimit - f.size.width);
  f.origin.y = std::clamp(f.origin.y, -kCoordinateLimit, kCoordinateLimit - f.size.height);
  return f;
}

}  // namespace

// ---- DraggingInfo --------------------------------------------------------------------------------

Ref<Object> DraggingInfo::propertyListForType(std::string_view type) const {
  if (type != kFilenamesPboardType) return nullptr;
  auto list = make<foundation::MutableArray>();
  list->reserve(files_.size());
  for (const auto& f : files_) list->addObject(String::with(f));
  return list;
}

// ---- View --------------------------------------------------------------------------------------

View::View() = default;
View::View(Rect frame) : frame_(frame) {}
View::~View() {
  for (auto& v : subviews_) v->superview_ = nullptr;
}

void View::setFrame(Rect r) {
  if (!finiteRect(r)) return;
  r.size.width = std::max(0.0f, r.size.width);
  r.size.height = std::max(0.0f, r.size.height);
  const Rect old = frame_.load();
  if (r == old) return;
  frame_.store(r);
  if (autoresizesSubviews_ && r.size != old.size) {
    const auto subviews = subviews_;
    for (auto& v : subviews) v->resizeWithOldSuperviewSize(old.size);
  }
  Host* h = window_ ? &window_->host() : currentHost();
  if (!h) return;
  if (auto* log = h->callLog()) log->add("view.setFrame " + formatRect(r));
  if (postsFrameChanged_) h->notificationCenter().post(kViewFrameDidChangeNotification, this);
}

void View::setFrameSize(Size s) { setFrame(Rect{frame().origin, s}); }

namespace {
// Shares a change of the superview's extent between the flexible parts along one axis (the margin
// before, the view's own length, the margin after), in proportion to their current lengths, or
// equally when those are all zero.
void autoresizeAxis(float delta, bool minFlexible, bool sizeFlexible, bool maxFlexible, float oldSuper,
                    float* pos, float* len) {
  const float before = *pos, size = *len, after = oldSuper - (*pos + *len);
  const int flexible = int(minFlexible) + int(sizeFlexible) + int(maxFlexible);
  if (flexible == 0 || delta == 0) return;
  float total = (minFlexible ? std::max(0.0f, before) : 0) + (sizeFlexible ? std::max(0.0f, size) : 0) +
                (maxFlexible ? std::max(0.0f, after) : 0);
  auto share = [&](bool on, float part) {
    if (!on) return 0.0f;
    return total > 0 ? delta * std::max(0.0f, part) / total : delta / float(flexible);
  };
  *pos += share(minFlexible, before);
  *len = std::max(0.0f, size + share(sizeFlexible, size));
}
}  // namespace

void View::resizeWithOldSuperviewSize(Size oldSuper) {
  if (!superview_ || autoresizingMask_ == kViewNotSizable) return;
  const Size now = superview_->frame().size;
  Rect f = frame();
  autoresizeAxis(now.width - oldSuper.width, autoresizingMask_ & kViewMinXMargin,
                 autoresizingMask_ & kViewWidthSizable, autoresizingMask_ & kViewMaxXMargin, oldSuper.width,
                 &f.origin.x, &f.size.width);
  autoresizeAxis(now.height - oldSuper.height, autoresizingMask_ & kViewMinYMargin,
                 autoresizingMask_ & kViewHeightSizable, autoresizingMask_ & kViewMaxYMargin, oldSuper.height,
                 &f.origin.y, &f.size.height);
  setFrame(f);
}

void View::addSubview(Ref<View> v) {
  if (!v || v.get() == this) return;
  v->removeFromSuperview();
  v->superview_ = this;
  v->setWindow(window_);
  subviews_.push_back(std::move(v));
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  Ref<View> keep(this);  // the parent may hold the last reference
  superview_ = nullptr;
  setWindow(nullptr);
  std::erase_if(parent->subviews_, [this](const Ref<View>& v) { return v.get() == this; });
}

void View::setNeedsDisplay() {
  if (window_) window_->setNeedsDisplay();
}

namespace {
void drawViewAt(View& view, Point originInRoot, float rootHeight, const PixelCanvas& canvas) {
  const Rect f = view.frame();
  const Point at{originInRoot.x + f.origin.x, originInRoot.y + f.origin.y};
  if (view.drawsInCanvas()) {
    const float s = canvas.scale;
    view.drawInCanvas(canvas, Rect{{at.x * s, (rootHeight - at.y - f.size.height) * s},
                                   {f.size.width * s, f.size.height * s}});
  }
  for (const auto& sub : view.subviews()) drawViewAt(*sub, at, rootHeight, canvas);
}
}  // namespace

void drawViewTree(View& root, const PixelCanvas& canvas) {
  if (!canvas.pixels) return;
  // The root fills the canvas: its own origin does not move it.
  const Rect f = root.frame();
  drawViewAt(root, Point{-f.origin.x, -f.origin.y}, f.size.height, canvas);
}

void View::setWindow(Window* w) {
  window_ = w;
  for (auto& v : subviews_) v->setWindow(w);
}

void View::dispatchEvent(Event& e) {
  switch (e.type()) {
    case kLeftMouseDown:
      mouseDown(e);
      break;
    case kLeftMouseUp:
      mouseUp(e);
      break;
    case kRightMouseDown:
      rightMouseDown(e);
      break;
    case kRightMouseUp:
      rightMouseUp(e);
      break;
    case kMouseMoved:
      mouseMoved(e);
      break;
    case kLeftMouseDragged:
      mouseDragged(e);
      break;
    case kRightMouseDragged:
      rightMouseDragged(e);
      break;
    case kMouseEntered:
      mouseEntered(e);
      break;
    case kMouseExited:
      mouseExited(e);
      break;
    case kKeyDown:
      keyDown(e);
      break;
    case kKeyUp:
      keyUp(e);
      break;
    case kFlagsChanged:
      flagsChanged(e);
      break;
    case kScrollWheel:
      scrollWheel(e);
      break;
    case kTabletPoint:
      tabletPoint(e);
      break;
    case kTabletProximity:
      tabletProximity(e);
      break;
    case kOtherMouseDown:
      otherMouseDown(e);
      break;
    case kOtherMouseUp:
      otherMouseUp(e);
      break;
    case kOtherMouseDragged:
      otherMouseDragged(e);
      break;
  }
}

bool View::enterFullScreenMode(Screen* screen, const Dictionary* /*options*/) {
  if (!window_ || window_->contentView() != this || window_->state_.viewFullScreen || window_->isClosed())
    return false;
  Ref<Screen> target(screen);
  if (!target) target = window_->screen();
  if (!target) target = window_->host().mainScreen();
  if (!target) return false;
  window_->viewEnterFullScreen(*target);
  return window_->state_.viewFullScreen;
}

void View::exitFullScreenMode(const Dictionary* /*options*/) {
  if (window_ && window_->contentView() == this && window_->state_.viewFullScreen)
    window_->viewExitFullScreen();
}

bool View::isInFullScreenMode() const noexcept {
  return window_ && window_->contentView() == this && window_->state_.viewFullScreen;
}

void View::registerForDraggedTypes(const std::vector<std::string>& types) {
  for (const auto& t : types)
    if (std::find(draggedTypes_.begin(), draggedTypes_.end(), t) == draggedTypes_.end())
      draggedTypes_.push_back(t);
  if (window_) window_->updateAcceptsDrops();
}

void View::unregisterDraggedTypes() {
  draggedTypes_.clear();
  if (window_) window_->updateAcceptsDrops();
}

uint32_t View::draggingUpdated(DraggingInfo&) { return lastDragAnswer_; }

// ---- Window ------------------------------------------------------------------------------------

Window::Window(Rect contentRect, uint32_t styleMask, BackingStoreType, bool)
    : host_(&requireCurrentHost()), number_(gNextWindowNumber++) {
  init(contentRect, styleMask);
}

Window::Window(Host& host, Rect contentRect, uint32_t styleMask, BackingStoreType, bool)
    : host_(&host), number_(gNextWindowNumber++) {
  init(contentRect, styleMask);
}

void Window::init(Rect contentRect, uint32_t styleMask) {
  if (!finiteRect(contentRect)) contentRect = Rect{};
  contentRect.size.width = std::max(0.0f, contentRect.size.width);
  contentRect.size.height = std::max(0.0f, contentRect.size.height);
  state_.styleMask = styleMask & (kTitledWindowMask | kClosableWindowMask | kMiniaturizableWindowMask |
                                  kResizableWindowMask);
  state_.frame = clampedToWindowSystem(*host_, frameRectForContentRect(contentRect));
  publishFrame(state_.frame);
  log("init " + formatRect(contentRect) + " style " + std::to_string(state_.styleMask));
  host_->application().addWindow(this);
  backend_ = host_->createWindowBackend(*this);
  if (auto s = screen()) {
    screenID_ = s->displayID();
    hadScreen_ = true;
  }
}

Window::~Window() {
  if (contentView_) contentView_->setWindow(nullptr);
  if (!state_.closed && backend_) backend_->close();
  host_->application().removeWindow(this);
}

void Window::log(std::string line) const {
  if (auto* l = host_->callLog()) l->add("window." + line);
}

namespace {
struct Extents {
  float left = 0, right = 0, top = 0, bottom = 0;
};
Extents extentsFor(Host& h, uint32_t style) {
  Extents e;
  h.decorationExtents(style, &e.left, &e.right, &e.top, &e.bottom);
  return e;
}
Rect inset(Rect frame, const Extents& e) {
  frame.origin.x += e.left;
  frame.origin.y += e.bottom;
  frame.size.width = std::max(0.0f, frame.size.width - e.left - e.right);
  frame.size.height = std::max(0.0f, frame.size.height - e.top - e.bottom);
  return frame;
}
Rect outset(Rect content, const Extents& e) {
  content.origin.x -= e.left;
  content.origin.y -= e.bottom;
  content.size.width += e.left + e.right;
  content.size.height += e.top + e.bottom;
  return content;
}
}  // namespace

float Window::titleBarHeight(uint32_t styleMask) { return extentsFor(requireCurrentHost(), styleMask).top; }

Rect Window::contentRectForFrameRect(Rect frame, uint32_t styleMask) {
  return inset(frame, extentsFor(requireCurrentHost(), styleMask));
}

Rect Window::frameRectForContentRect(Rect content, uint32_t styleMask) {
  return outset(content, extentsFor(requireCurrentHost(), styleMask));
}

Rect Window::contentRectForFrameRect(Rect frame) const {
  if (state_.viewFullScreen) return frame;
  return inset(frame, extentsFor(*host_, state_.styleMask));
}

Rect Window::frameRectForContentRect(Rect content) const {
  if (state_.viewFullScreen) return content;
  return outset(content, extentsFor(*host_, state_.styleMask));
}

void Window::publishFrame(Rect f) { frameSnapshot_.store(f); }

void Window::layoutContentView() {
  if (contentView_)
    contentView_->setFrame(
        Rect{{0, 0}, contentRectForFrameRect(state_.frame).size});  // content area's own coordinates
}

void Window::post(void (WindowDelegate::*m)(Notification&), const char* name) {
  if (!delegate_) return;
  auto n = make<Notification>(name, this);
  (delegate_->*m)(*n);
}

void Window::setFrame(Rect frame, bool display, bool animate) {
  log("setFrame " + formatRect(frame) + " " + flag(display) + " " + flag(animate));
  if (!finiteRect(frame) || state_.closed) return;
  frame = clampedToWindowSystem(*host_, frame);
  const Rect old = state_.frame;
  if (frame == old) return;
  state_.frame = frame;
  publishFrame(frame);
  // The backend may report the frame the window system actually gave while we are in here; that
  // only corrects the state, and the change is announced once below.
  applyingFrame_ = true;
  backend_->applyFrame(frame, animate);
  applyingFrame_ = false;
  frameChanged(old);
}

void Window::frameChanged(Rect old) {
  layoutContentView();
  if (state_.frame.size != old.size) post(&WindowDelegate::windowDidResize, "NSWindowDidResizeNotification");
  if (state_.frame.origin != old.origin) post(&WindowDelegate::windowDidMove, "NSWindowDidMoveNotification");
  updateScreen();
  autosave();
}

void Window::setFrameOrigin(Point p) { setFrame(Rect{p, state_.frame.size}, true, false); }

void Window::setContentSize(Size s) {
  Rect content = contentRectForFrameRect(state_.frame);
  // Keep the top edge where it is, as a window does when it grows.
  const float top = maxY(state_.frame);
  Rect f = frameRectForContentRect(Rect{content.origin, s});
  f.origin.y = top - f.size.height;
  setFrame(f, true, false);
}

void Window::center() {
  Ref<Screen> s = host_->mainScreen();
  if (!s) return;
  const Rect v = s->visibleFrame();
  Rect f = state_.frame;
  f.origin.x = v.origin.x + (v.size.width - f.size.width) * 0.5f;
  f.origin.y = v.origin.y + (v.size.height - f.size.height) * 0.5f;
  setFrame(f, true, false);
}

Ref<Screen> Window::screen() const {
  Ref<Screen> best;
  float bestArea = 0;
  for (auto& s : host_->screens()) {
    const float a = intersectionArea(state_.frame, s->frame());
    if (a > bestArea) {
      bestArea = a;
      best = s;
    }
  }
  return best;
}

void Window::setLevel(int32_t level) {
  log("setLevel " + std::to_string(level));
  state_.level = level;
  backend_->applyLevel(level);
}

void Window::setTitle(std::string_view title) {
  log("setTitle " + std::string(title));
  state_.title = std::string(title);
  backend_->applyTitle(state_.title);
}

void Window::setHasShadow(bool on) {
  log(std::string("setHasShadow ") + flag(on));
  state_.hasShadow = on;
  backend_->applyHasShadow(on);
}

void Window::setAlphaValue(float a) {
  if (!std::isfinite(a)) return;
  a = std::clamp(a, 0.0f, 1.0f);
  log("setAlphaValue " + formatNumber(a));
  state_.alphaValue = a;
  backend_->applyAlphaValue(a);
}

void Window::setOpaque(bool on) {
  log(std::string("setOpaque ") + flag(on));
  state_.opaque = on;
  backend_->applyOpaque(on);
}

void Window::setBackgroundColor(Ref<Color> c) {
  log("setBackgroundColor " +
      (c ? formatNumber(c->r) + " " + formatNumber(c->g) + " " + formatNumber(c->b) + " " + formatNumber(c->a)
         : std::string("default")));
  state_.backgroundColor = std::move(c);
  backend_->applyBackgroundColor(state_.backgroundColor.get());
}

void Window::setIgnoresMouseEvents(bool on) {
  log(std::string("setIgnoresMouseEvents ") + flag(on));
  state_.ignoresMouseEvents = on;
  backend_->applyIgnoresMouseEvents(on);
}

void Window::setAcceptsMouseMovedEvents(bool on) {
  log(std::string("setAcceptsMouseMovedEvents ") + flag(on));
  state_.acceptsMouseMovedEvents = on;
}

void Window::setMinSize(Size s) {
  log("setMinSize " + formatNumber(s.width) + " " + formatNumber(s.height));
  s.width = std::max(0.0f, s.width);
  s.height = std::max(0.0f, s.height);
  state_.minSize = s;
  state_.contentMinSize = contentRectForFrameRect(Rect{{0, 0}, s}).size;
  backend_->applyMinSize(state_.minSize);
}

void Window::setContentMinSize(Size s) {
  log("setContentMinSize " + formatNumber(s.width) + " " + formatNumber(s.height));
  s.width = std::max(0.0f, s.width);
  s.height = std::max(0.0f, s.height);
  state_.contentMinSize = s;
  state_.minSize = frameRectForContentRect(Rect{{0, 0}, s}).size;
  backend_->applyMinSize(state_.minSize);
}

bool Window::canBecomeKeyWindow() const {
  return (state_.styleMask & (kTitledWindowMask | kResizableWindowMask)) != 0;
}
bool Window::canBecomeMainWindow() const { return canBecomeKeyWindow(); }

void Window::makeKeyAndOrderFront(Object*) {
  log("makeKeyAndOrderFront");
  if (state_.closed) return;
  state_.visible = true;
  const bool canKey = canBecomeKeyWindow();
  backend_->orderFront(canKey);
  if (state_.miniaturized) backendMiniaturizeChanged(false);
  if (canKey) backendKeyChanged(true);
  if (canBecomeMainWindow()) backendMainChanged(true);
}

void Window::orderFront(Object*) {
  log("orderFront");
  if (state_.closed) return;
  state_.visible = true;
  backend_->orderFront(false);
}

void Window::orderOut(Object*) {
  log("orderOut");
  if (!state_.visible) return;
  state_.visible = false;
  backend_->orderOut();
  backendKeyChanged(false);
  backendMainChanged(false);
}

void Window::makeKeyWindow() {
  log("makeKeyWindow");
  if (state_.closed || !canBecomeKeyWindow()) return;
  backend_->orderFront(true);
  backendKeyChanged(true);
}

void Window::miniaturize(Object*) {
  log("miniaturize");
  if (state_.closed || state_.miniaturized) return;
  post(&WindowDelegate::windowWillMiniaturize, "NSWindowWillMiniaturizeNotification");
  miniaturizeRequested_ = true;
  if (backend_->miniaturize() != Status::Success) miniaturizeRequested_ = false;
}

void Window::performMiniaturize(Object* sender) {
  log("performMiniaturize");
  if (state_.styleMask & kMiniaturizableWindowMask) miniaturize(sender);
}

void Window::deminiaturize(Object*) {
  log("deminiaturize");
  if (state_.closed || !state_.miniaturized) return;
  backend_->deminiaturize();
}

void Window::performClose(Object*) {
  log("performClose");
  if (state_.closed || !(state_.styleMask & kClosableWindowMask)) return;
  if (delegate_ && !delegate_->windowShouldClose(*this)) return;
  close();
}

void Window::close() {
  log("close");
  if (state_.closed || closing_) return;
  closing_ = true;
  post(&WindowDelegate::windowWillClose, "NSWindowWillCloseNotification");
  if (state_.visible) {
    state_.visible = false;
    backend_->orderOut();
    backendKeyChanged(false);
    backendMainChanged(false);
  }
  state_.closed = true;
  backend_->close();
}

// ---- autosave --------------------------------------------------------------------------------

// Restoring asks twice at start (the frame, then the autosave name): one message is enough.
static bool reportIgnoredFrameOnce(const std::string& text) {
  static std::string last;
  if (text == last) return false;
  last = text;
  return true;
}

static std::string autosaveKey(std::string_view name) { return "NSWindow Frame " + std::string(name); }

bool Window::setFrameUsingName(std::string_view name) {
  log("setFrameUsingName " + std::string(name));
  if (name.empty()) return false;
  const std::string text = host_->defaultsStore().stringForKey(autosaveKey(name));
  float v[8];
  int n = std::sscanf(text.c_str(), "%f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                      &v[6], &v[7]);
  if (n < 4) return false;
  Rect f{{v[0], v[1]}, {v[2], v[3]}};
  if (!finiteRect(f) || f.size.width <= 0 || f.size.height <= 0 || f.size.width > kLongestSavedSide ||
      f.size.height > kLongestSavedSide) {
    if (reportIgnoredFrameOnce(text))
      foundation::log(
          "Vesperplay: the saved window frame \"%s\" (autosave name \"%s\") is not a usable size; "
          "it is ignored",
          text.c_str(), std::string(name).c_str());
    return false;
  }
  // A frame saved on a screen that is gone would open the window where nobody can see it.
  bool onScreen = false;
  for (auto& s : host_->screens())
    if (intersectionArea(f, s->frame()) > 0) onScreen = true;
  if (!onScreen) {
    if (reportIgnoredFrameOnce(text))
      foundation::log(
          "Vesperplay: the saved window frame \"%s\" (autosave name \"%s\") lies off every screen; "
          "it is ignored",
          text.c_str(), std::string(name).c_str());
    return false;
  }
  f.size.width = std::max(f.size.width, state_.minSize.width);
  f.size.height = std::max(f.size.height, state_.minSize.height);
  setFrame(f, true, false);
  return true;
}

bool Window::setFrameAutosaveName(std::string_view name) {
  log("setFrameAutosaveName " + std::string(name));
  autosaveName_.clear();
  if (name.empty()) return false;
  const bool restored = setFrameUsingName(name);
  autosaveName_ = std::string(name);
  if (!restored) saveFrameUsingName(name);
  return restored;
}

void Window::saveFrameUsingName(std::string_view name) {
  if (name.empty() || state_.viewFullScreen) return;
  Rect sf{};
  if (auto s = screen()) sf = s->frame();
  host_->defaultsStore().setStringForKey(autosaveKey(name), formatRect(state_.frame) + " " + formatRect(sf));
}

void Window::autosave() {
  if (!autosaveName_.empty()) saveFrameUsingName(autosaveName_);
}

// ---- views and responders ------------------------------------------------------------------------

void Window::setContentView(Ref<View> view) {
  log("setContentView");
  if (view == contentView_) return;
  if (contentView_) {
    if (firstResponder_ == contentView_.get()) firstResponder_ = nullptr;
    contentView_->setWindow(nullptr);
  }
  if (view) view->removeFromSuperview();
  contentView_ = std::move(view);
  if (contentView_) {
    contentView_->setWindow(this);
    layoutContentView();
  }
  updateAcceptsDrops();
}

bool Window::makeFirstResponder(View* view) {
  log("makeFirstResponder");
  if (view == firstResponder_) return true;
  if (view && view->window() != this) return false;
  if (firstResponder_ && !firstResponder_->resignFirstResponder()) return false;
  if (view && (!view->acceptsFirstResponder() || !view->becomeFirstResponder())) {
    firstResponder_ = nullptr;
    return false;
  }
  firstResponder_ = view;
  return true;
}

void Window::setNeedsDisplay() {
  if (!state_.closed) backend_->applyNeedsDisplay();
}

void Window::sendEvent(Event& e) {
  if (state_.closed) return;
  switch (e.type()) {
    case kKeyDown:
    case kKeyUp:
    case kFlagsChanged:
      if (firstResponder_) firstResponder_->dispatchEvent(e);
      return;
    case kMouseMoved:
      if (!state_.acceptsMouseMovedEvents) return;
      break;
    case kLeftMouseDown:
    case kRightMouseDown:
    case kOtherMouseDown:
      // A click that activates the window reaches the view only if the view wants it.
      if (!state_.key && canBecomeKeyWindow()) {
        makeKeyWindow();
        if (contentView_ && !contentView_->acceptsFirstMouse(&e)) return;
      }
      break;
    default:
      break;
  }
  if (state_.ignoresMouseEvents) return;
  if (contentView_) contentView_->dispatchEvent(e);
}

// ---- full screen -------------------------------------------------------------------------------

void Window::viewEnterFullScreen(Screen& s) {
  log("enterFullScreenMode " + std::to_string(s.displayID()));
  const Rect before = state_.frame;
  state_.viewFullScreen = true;
  if (backend_->enterViewFullScreen(s) != Status::Success) {
    state_.viewFullScreen = false;
    return;
  }
  state_.frameBeforeFullScreen = before;
  backendFrameDidChange(s.frame());
}

void Window::viewExitFullScreen() {
  log("exitFullScreenMode");
  state_.viewFullScreen = false;
  backend_->exitViewFullScreen(state_.frameBeforeFullScreen);
  backendFrameDidChange(state_.frameBeforeFullScreen);
}

void Window::updateAcceptsDrops() {
  bool accepts = false;
  if (contentView_) {
    const auto& t = contentView_->registeredDraggedTypes();
    accepts = std::find(t.begin(), t.end(), std::string(kFilenamesPboardType)) != t.end();
  }
  backend_->applyAcceptsDrops(accepts);
}

// ---- backend entry points ------------------------------------------------------------------------

void Window::backendWillMove() { post(&WindowDelegate::windowWillMove, "NSWindowWillMoveNotification"); }

Size Window::backendWillResize(Size proposed) {
  proposed.width = std::max(proposed.width, state_.minSize.width);
  proposed.height = std::max(proposed.height, state_.minSize.height);
  if (!delegate_) return proposed;
  Size answer = delegate_->windowWillResize(*this, proposed);
  if (!std::isfinite(answer.width) || !std::isfinite(answer.height)) return proposed;
  return answer;
}

void Window::backendFrameDidChange(Rect frame) {
  if (!finiteRect(frame) || state_.closed) return;
  const Rect old = state_.frame;
  if (frame == old) return;
  state_.frame = frame;
  publishFrame(frame);
  if (!applyingFrame_) frameChanged(old);
}

void Window::backendDidExpose() { post(&WindowDelegate::windowDidExpose, "NSWindowDidExposeNotification"); }

void Window::backendKeyChanged(bool isKey) {
  if (isKey == state_.key) return;
  if (isKey) {
    // One key window per application.
    for (Window* w : host_->application().windows())
      if (w != this && w->state_.key) w->backendKeyChanged(false);
  }
  state_.key = isKey;
  if (isKey)
    post(&WindowDelegate::windowDidBecomeKey, "NSWindowDidBecomeKeyNotification");
  else
    post(&WindowDelegate::windowDidResignKey, "NSWindowDidResignKeyNotification");
}

void Window::backendMainChanged(bool isMain) {
  if (isMain == state_.main) return;
  if (isMain) {
    for (Window* w : host_->application().windows())
      if (w != this && w->state_.main) w->backendMainChanged(false);
  }
  state_.main = isMain;
  if (isMain)
    post(&WindowDelegate::windowDidBecomeMain, "NSWindowDidBecomeMainNotification");
  else
    post(&WindowDelegate::windowDidResignMain, "NSWindowDidResignMainNotification");
}

void Window::backendMiniaturizeChanged(bool miniaturized) {
  if (miniaturized == state_.miniaturized) return;
  if (miniaturized) {
    if (!miniaturizeRequested_)
      post(&WindowDelegate::windowWillMiniaturize, "NSWindowWillMiniaturizeNotification");
    miniaturizeRequested_ = false;
    state_.miniaturized = true;
    post(&WindowDelegate::windowDidMiniaturize, "NSWindowDidMiniaturizeNotification");
  } else {
    state_.miniaturized = false;
    post(&WindowDelegate::windowDidDeminiaturize, "NSWindowDidDeminiaturizeNotification");
  }
}

void Window::backendCloseRequested() {
  // The window manager's close button always works on Linux, whatever the style says; the
  // delegate may still refuse.
  if (state_.closed) return;
  if (delegate_ && !delegate_->windowShouldClose(*this)) return;
  close();
}

void Window::backendScreensChanged() { updateScreen(); }

void Window::updateScreen() {
  Ref<Screen> s = screen();
  const bool has = bool(s);
  const DisplayID id = has ? s->displayID() : 0;
  if (has == hadScreen_ && id == screenID_) return;
  const bool changed = hadScreen_ || has;
  hadScreen_ = has;
  screenID_ = id;
  host_->displayLinksFollowScreens();
  if (changed && has) post(&WindowDelegate::windowDidChangeScreen, "NSWindowDidChangeScreenNotification");
}

uint32_t Window::backendDragEntered(DraggingInfo& info) {
  dragEntered_ = true;
  dragAnswer_ = kDragOperationNone;
  if (!contentView_) return dragAnswer_;
  const auto& t = contentView_->registeredDraggedTypes();
  if (std::find(t.begin(), t.end(), std::string(kFilenamesPboardType)) == t.end()) return dragAnswer_;
  dragAnswer_ = contentView_->draggingEntered(info);
  contentView_->lastDragAnswer_ = dragAnswer_;
  return dragAnswer_;
}

uint32_t Window::backendDragUpdated(DraggingInfo& info) {
  if (!dragEntered_) return backendDragEntered(info);
  if (!contentView_ || dragAnswer_ == kDragOperationNone) return kDragOperationNone;
  dragAnswer_ = contentView_->draggingUpdated(info);
  contentView_->lastDragAnswer_ = dragAnswer_;
  return dragAnswer_;
}

void Window::backendDragExited(DraggingInfo* info) {
  if (!dragEntered_) return;
  dragEntered_ = false;
  if (contentView_ && dragAnswer_ != kDragOperationNone) contentView_->draggingExited(info);
}

bool Window::backendDrop(DraggingInfo& info) {
  if (!dragEntered_) backendDragEntered(info);
  dragEntered_ = false;
  if (!contentView_ || dragAnswer_ == kDragOperationNone) return false;
  Ref<View> view = contentView_;  // the handlers may replace the content view
  if (!view->prepareForDragOperation(info)) return false;
  if (!view->performDragOperation(info)) return false;
  view->concludeDragOperation(&info);
  return true;
}

}  // namespace vp::host
