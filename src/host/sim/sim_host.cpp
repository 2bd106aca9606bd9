#include "host/sim/sim_host.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace vp::host::sim {

// ---- host --------------------------------------------------------------------------------------

SimHost::SimHost() : SimHost(std::vector<Rect>{Rect{{0, 0}, {1440, 900}}}) {}

SimHost::SimHost(std::vector<Rect> frames) : mainThread_(std::this_thread::get_id()) {
  setCallLog(&log_);
  tasks_.reserve(4096);
  running_.reserve(4096);
  setScreens(std::move(frames), false);
  setCurrentHost(this);
}

SimHost::~SimHost() {
  // Links first: their threads may still call into the contexts and the log. A link someone else
  // still holds is stopped, so no callback can reach this host once it is gone.
  for (auto& l : links_) l->stop();
  links_.clear();
  contexts_.clear();
}

std::vector<Ref<Screen>> SimHost::screens() {
  std::lock_guard lock(screensMutex_);
  return screens_;
}

DisplayID SimHost::mainDisplayID() {
  std::lock_guard lock(screensMutex_);
  return screens_.empty() ? 0 : screens_.front()->displayID();
}

float SimHost::titleBarHeight(uint32_t styleMask) {
  return (styleMask & kTitledWindowMask) ? kTitleBarHeight : 0.0f;
}

void SimHost::setScreens(std::vector<Rect> frames, bool notify) {
  {
    std::lock_guard lock(screensMutex_);
    screens_.clear();
    DisplayID id = 1;
    for (const Rect& f : frames) {
      Rect visible = f;
      visible.size.height = std::max(0.0f, f.size.height - kTitleBarHeight);
      screens_.push_back(make<Screen>(id, f, visible, 60.0, "sim-" + std::to_string(id)));
      ++id;
    }
  }
  log_.add("screens.set " + std::to_string(frames.size()));
  if (notify) application().backendScreensChanged();
}

bool SimHost::setScreenRefreshRate(DisplayID display, double hz, bool notify) {
  {
    std::lock_guard lock(screensMutex_);
    auto it = std::find_if(screens_.begin(), screens_.end(),
                           [&](const Ref<Screen>& s) { return s->displayID() == display; });
    if (it == screens_.end()) return false;
    const Screen& old = **it;
    *it = make<Screen>(display, old.frame(), old.visibleFrame(), hz, old.name());
  }
  std::ostringstream line;
  line << "screens.mode " << display << " " << hz;
  log_.add(line.str());
  if (notify) application().backendScreensChanged();
  return true;
}

void SimHost::runMainLoop() {
  std::unique_lock lock(tasksMutex_);
  stop_ = false;
  while (!stop_) {
    tasksCv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    running_.swap(tasks_);
    lock.unlock();
    for (auto& [fn, ctx] : running_) fn(ctx);
    running_.clear();
    lock.lock();
  }
}

void SimHost::stopMainLoop() {
  std::lock_guard lock(tasksMutex_);
  stop_ = true;
  tasksCv_.notify_all();
}

void SimHost::postToMainThread(void (*fn)(void*), void* ctx) noexcept {
  try {
    std::lock_guard lock(tasksMutex_);
    tasks_.emplace_back(fn, ctx);
  } catch (...) {
    return;  // out of memory: the task is lost, as a full event queue would lose it
  }
  tasksCv_.notify_all();
}

size_t SimHost::runUntilIdle() {
  // Swapping between two reserved vectors keeps the queue free of allocation in steady state.
  size_t n = 0;
  std::vector<std::pair<void (*)(void*), void*>> batch;
  batch.reserve(4096);
  for (;;) {
    {
      std::lock_guard lock(tasksMutex_);
      if (tasks_.empty()) return n;
      batch.swap(tasks_);
    }
    for (auto& [fn, ctx] : batch) fn(ctx);
    n += batch.size();
    batch.clear();
  }
}

size_t SimHost::pendingTasks() const {
  std::lock_guard lock(tasksMutex_);
  return tasks_.size();
}

void SimHost::exitProcess(int status) {
  log_.add("app.exit " + std::to_string(status));
  exitStatus_ = status;
  stopMainLoop();
}

Status SimHost::hideApplication() {
  appHidden_ = true;
  return Status::Success;
}

Status SimHost::unhideApplication() {
  appHidden_ = false;
  return Status::Success;
}

Status SimHost::activateApplication() {
  application().backendActivationChanged(true);
  return Status::Success;
}

Status SimHost::showAboutPanel(const std::string&) { return Status::Success; }

Status SimHost::setCursorVisible(bool visible) {
  cursorVisible_ = visible;
  return Status::Success;
}

Status SimHost::fadeDisplays(float, float, float endBlend, float, float, float, bool) {
  blend_ = endBlend;
  return Status::Success;
}

Ref<PixelFormat> SimHost::createPixelFormat(const PixelFormatSpec& spec) {
  log_.add("gl.pixelFormat " + describePixelFormatSpec(spec));
  // What a Mesa software renderer cannot give.
  if (failPixelFormat_ || spec.stereo || spec.depthSize > 32 || spec.stencilSize > 8 || spec.colorSize > 32)
    return nullptr;
  return make<SimPixelFormat>(spec);
}

Ref<GLContext> SimHost::createGLContext(PixelFormat& format, GLContext*) {
  log_.add("gl.context");
  if (failContext_) return nullptr;
  auto ctx = make<SimGLContext>(*this, Ref<PixelFormat>(&format));
  contexts_.push_back(ctx);
  return ctx;
}

Ref<DisplayLink> SimHost::createDisplayLink(DisplayID display) {
  log_.add("link.create " + std::to_string(display));
  if (failLink_ || !screenWithDisplayID(display)) return nullptr;
  auto link = make<SimDisplayLink>(*this, display);
  link->setRefreshRate(refreshRateForDisplayLink(display, nullptr));
  links_.push_back(link);
  return link;
}

void SimHost::displayLinksFollowScreens() {
  for (auto& link : links_) {
    link->setRefreshRate(refreshRateForDisplayLink(link->displayID(), link->glContext()));
  }
}

std::unique_ptr<WindowBackend> SimHost::createWindowBackend(Window& window) {
  return makeSimWindowBackend(*this, window);
}

bool SimHost::openURL(const URL& url) {
  log_.add("workspace.openURL " + url.absoluteString());
  if (!openURLOK_) return false;
  opened_.push_back(url.absoluteString());
  return true;
}

Size SimHost::measureText(std::string_view text, float fontSize) {
  return measurer_ ? measurer_(text, fontSize) : Host::measureText(text, fontSize);
}

void SimHost::advanceClock(double seconds) noexcept {
  if (std::isfinite(seconds) && seconds > 0) clockNs_.fetch_add(int64_t(std::llround(seconds * 1e9)));
}

void SimHost::movePointer(Point p) { Event::publishMouseLocation(p); }

void SimHost::sendEvent(Window& w, EventRecord r) {
  r.windowNumber = w.windowNumber();
  if (r.timestamp == 0.0) r.timestamp = now();
  switch (r.type) {
    case kKeyDown:
    case kKeyUp:
    case kFlagsChanged:
      break;
    default: {
      const Rect f = w.frame();
      movePointer(Point{f.origin.x + r.locationInWindow.x, f.origin.y + r.locationInWindow.y});
    }
  }
  auto e = Event::with(std::move(r));
  application().sendEvent(*e, &w);
}

void SimHost::pressKey(Window& w, std::string characters, uint16_t keyCode, uint32_t modifierFlags) {
  EventRecord r;
  r.type = kKeyDown;
  r.keyCode = keyCode;
  r.modifierFlags = modifierFlags;
  r.characters = (modifierFlags & (kControlKeyMask | kCommandKeyMask)) ? std::string() : characters;
  r.charactersIgnoringModifiers = characters;
  sendEvent(w, r);
  r.type = kKeyUp;
  sendEvent(w, r);
}

uint32_t SimHost::dragEnter(Window& w, std::vector<std::string> files, uint32_t mask) {
  const Rect c = w.contentRectForFrameRect(Rect{{0, 0}, w.frame().size});
  DraggingInfo info(mask, Point{c.size.width / 2, c.size.height / 2}, std::move(files));
  return w.backendDragEntered(info);
}

bool SimHost::drop(Window& w, std::vector<std::string> files, uint32_t mask) {
  const Rect c = w.contentRectForFrameRect(Rect{{0, 0}, w.frame().size});
  DraggingInfo info(mask, Point{c.size.width / 2, c.size.height / 2}, std::move(files));
  w.backendDragEntered(info);
  return w.backendDrop(info);
}

void SimHost::userMove(Window& w, Point origin) {
  if (w.isClosed()) return;
  w.backendWillMove();
  Rect f = w.frame();
  f.origin = origin;
  w.backendFrameDidChange(f);
}

Size SimHost::userResize(Window& w, Size size) {
  const Rect old = w.frame();
  if (w.isClosed() || !(w.styleMask() & kResizableWindowMask)) return old.size;
  const Size answer = w.backendWillResize(size);
  Rect f{{old.origin.x, maxY(old) - answer.height}, answer};
  w.backendFrameDidChange(f);
  return answer;
}

void SimHost::userClose(Window& w) { w.backendCloseRequested(); }

void SimHost::userMiniaturize(Window& w, bool m) { w.backendMiniaturizeChanged(m); }

void SimHost::expose(Window& w) { w.backendDidExpose(); }

void SimHost::focus(Window* target) {
  for (Window* w : application().windows())
    if (w != target) {
      w->backendKeyChanged(false);
      w->backendMainChanged(false);
    }
  if (target) {
    if (target->canBecomeKeyWindow()) target->backendKeyChanged(true);
    if (target->canBecomeMainWindow()) target->backendMainChanged(true);
  }
}

void SimHost::setActive(bool active) { application().backendActivationChanged(active); }

void SimHost::setHidden(bool hidden) {
  appHidden_ = hidden;
  application().backendHiddenChanged(hidden);
}

void SimHost::requestQuit() { application().backendQuitRequested(); }

}  // namespace vp::host::sim
