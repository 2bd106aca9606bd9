#include "host/sim/sim_host.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace vp::host::sim {

namespace {

std::string describeSpec(const PixelFormatSpec& s) {
  std::string out;
  auto add = [&](const char* name) { out += out.empty() ? name : std::string(" ") + name; };
  auto addv = [&](const char* name, int32_t v) {
    if (v) add((std::string(name) + "=" + std::to_string(v)).c_str());
  };
  if (s.accelerated) add("accelerated");
  if (s.noRecovery) add("noRecovery");
  if (s.doubleBuffer) add("doubleBuffer");
  if (s.stereo) add("stereo");
  if (s.fullScreen) add("fullScreen");
  if (s.offScreen) add("offScreen");
  addv("color", s.colorSize);
  addv("alpha", s.alphaSize);
  addv("depth", s.depthSize);
  addv("stencil", s.stencilSize);
  addv("samples", s.samples);
  if (s.screenMask) addv("screenMask", int32_t(s.screenMask));
  return out;
}

thread_local SimGLContext* tCurrentContext = nullptr;

const char* threadTag(const SimHost& h) { return h.isMainThread() ? "main" : "other"; }

}  // namespace

// ---- display link --------------------------------------------------------------------------------

SimDisplayLink::SimDisplayLink(SimHost& host, DisplayID display) : host_(host), display_(display) {
  thread_ = std::thread([this] { threadMain(); });
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return threadId_ != std::thread::id(); });
}

SimDisplayLink::~SimDisplayLink() {
  {
    std::lock_guard lock(m_);
    exit_ = true;
    wantRun_ = false;
    running_.store(false, std::memory_order_release);
    for (Job* j : queue_) j->done = true;
    queue_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SimDisplayLink::log(const char* what) const {
  if (auto* l = host_.callLog()) l->add(std::string("link.") + what);
}

TimeStamp SimDisplayLink::stampAt(int64_t ns) const noexcept {
  TimeStamp t;
  t.videoTimeScale = 1'000'000'000;
  t.videoTime = ns;
  t.hostTime = uint64_t(ns);
  t.rateScalar = 1.0;
  t.videoRefreshPeriod = periodNanoseconds();
  t.flags = kTimeStampVideoTimeValid | kTimeStampHostTimeValid | kTimeStampVideoRefreshPeriodValid |
            kTimeStampRateScalarValid;
  return t;
}

Status SimDisplayLink::setOutputCallback(DisplayLinkOutputCallback cb, void* context) {
  log("setOutputCallback");
  std::lock_guard lock(m_);
  cb_ = cb;
  ctx_ = context;
  return Status::Success;
}

Status SimDisplayLink::setGLContext(GLContext* context) {
  log("setGLContext");
  {
    std::lock_guard lock(m_);
    if (wantRun_) return Status::IllegalArgument;  // only while stopped
    gl_ = context;
  }
  // From now on the link runs at the rate of the screen showing the context's window.
  setRefreshRate(host_.refreshRateForDisplayLink(display_, context));
  return Status::Success;
}

GLContext* SimDisplayLink::glContext() const {
  std::lock_guard lock(m_);
  return gl_;
}

Status SimDisplayLink::start() {
  log("start");
  // The link thread takes the context; the starting thread must not keep holding it.
  if (gl_ && gl_->isCurrent()) gl_->clearCurrentContext();
  {
    std::lock_guard lock(m_);
    if (wantRun_) return Status::Success;
    wantRun_ = true;
    running_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  return Status::Success;
}

Status SimDisplayLink::stop() {
  log("stop");
  std::unique_lock lock(m_);
  if (wantRun_) {
    wantRun_ = false;
    running_.store(false, std::memory_order_release);
    // Refreshes asked for but not begun are dropped: none may begin after stop.
    for (Job* j : queue_) j->done = true;
    queue_.clear();
    cv_.notify_all();
  }
  // From inside the callback we cannot wait for ourselves; the thread releases the context right
  // after the callback returns.
  if (onLinkThread()) return Status::Success;
  cv_.wait(lock, [&] { return (!inCallback_ && attached_ == nullptr) || wantRun_; });
  return Status::Success;
}

bool SimDisplayLink::isRunning() const noexcept {
  if (auto* l = host_.callLog()) {
    try {
      l->add("link.isRunning");
    } catch (...) {
    }
  }
  return running_.load(std::memory_order_acquire);
}

Status SimDisplayLink::getCurrentTime(TimeStamp* out) const noexcept {
  if (auto* l = host_.callLog()) {
    try {
      l->add("link.getCurrentTime");
    } catch (...) {
    }
  }
  if (!out) return Status::IllegalArgument;
  *out = stampAt(host_.clockNanoseconds());
  return Status::Success;
}

void SimDisplayLink::setRefreshRate(double hz) {
  periodNs_.store((hz > 0 && std::isfinite(hz)) ? int64_t(std::llround(1e9 / hz)) : 16'666'667,
                  std::memory_order_relaxed);
}

bool SimDisplayLink::tick() {
  const int64_t period = periodNanoseconds();
  const int64_t now = host_.clockNanoseconds();
  const int64_t next = (now / period + 1) * period;
  host_.setClockNanoseconds(next);
  Job job;
  job.now = stampAt(next);
  job.out = stampAt(next + period);
  std::unique_lock lock(m_);
  if (!wantRun_) return false;
  queue_.push_back(&job);
  cv_.notify_all();
  cv_.wait(lock, [&] { return job.done; });
  return job.ran;
}

size_t SimDisplayLink::advance(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
  const int64_t target = host_.clockNanoseconds() + int64_t(std::llround(seconds * 1e9));
  size_t ran = 0;
  for (;;) {
    const int64_t period = periodNanoseconds();
    if ((host_.clockNanoseconds() / period + 1) * period > target) break;
    ran += tick() ? 1 : 0;
  }
  host_.setClockNanoseconds(target);
  return ran;
}

void SimDisplayLink::threadMain() {
  std::unique_lock lock(m_);
  threadId_ = std::this_thread::get_id();
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [&] { return exit_ || (!wantRun_ && attached_) || (wantRun_ && !queue_.empty()); });
    if (!wantRun_ && attached_) {
      // Stopped: give the context back before stop() may return.
      GLContext* ctx = attached_;
      lock.unlock();
      ctx->clearCurrentContext();
      lock.lock();
      attached_ = nullptr;
      cv_.notify_all();
      continue;
    }
    if (exit_) break;
    Job* job = queue_.front();
    queue_.pop_front();
    inCallback_ = true;
    const auto cb = cb_;
    void* const ctx = ctx_;
    GLContext* const attach = attached_ ? nullptr : gl_;
    lock.unlock();
    if (attach) attach->makeCurrentContext();
    if (cb) {
      log("callback");
      uint64_t flagsOut = 0;
      cb(this, &job->now, &job->out, 0, &flagsOut, ctx);
    }
    callbacks_.fetch_add(1, std::memory_order_acq_rel);
    lock.lock();
    if (attach) attached_ = attach;
    inCallback_ = false;
    job->ran = true;
    job->done = true;
    cv_.notify_all();
  }
}

// ---- GL ----------------------------------------------------------------------------------------

int32_t SimPixelFormat::valueForAttribute(PixelFormatAttribute a) const noexcept {
  switch (a) {
    case kPFADoubleBuffer:
      return spec_.doubleBuffer;
    case kPFAAccelerated:
      return spec_.accelerated;
    case kPFANoRecovery:
      return spec_.noRecovery;
    case kPFAColorSize:
      return spec_.colorSize ? spec_.colorSize : 24;
    case kPFAAlphaSize:
      return spec_.alphaSize;
    case kPFADepthSize:
      return spec_.depthSize;
    case kPFAStencilSize:
      return spec_.stencilSize;
    case kPFASamples:
      return spec_.samples;
    case kPFASampleBuffers:
      return spec_.sampleBuffers;
    case kPFAScreenMask:
      return int32_t(spec_.screenMask);
    default:
      return 0;
  }
}

SimGLContext::SimGLContext(SimHost& host, Ref<PixelFormat> pf) : GLContext(std::move(pf)), host_(host) {
  params_[kCPSwapInterval] = {0};
  params_[kCPSurfaceOrder] = {1};
  params_[kCPSurfaceOpacity] = {1};
}

SimGLContext::~SimGLContext() {
  if (tCurrentContext == this) tCurrentContext = nullptr;
}

void SimGLContext::note(const std::string& line) const {
  if (auto* l = host_.callLog()) l->add("gl." + line);
}

void SimGLContext::checkUse(const char* what, bool needCurrent) noexcept {
  const auto me = std::this_thread::get_id();
  const auto owner = owner_.load(std::memory_order_acquire);
  std::string fault;
  if (owner != std::thread::id() && owner != me)
    fault = std::string(what) + " while another thread holds the context";
  else if (needCurrent && owner != me)
    fault = std::string(what) + " without the context current";
  if (fault.empty()) return;
  try {
    std::lock_guard lock(m_);
    violations_.push_back(fault + " (" + threadTag(host_) + " thread)");
  } catch (...) {
  }
}

Status SimGLContext::setValues(const int32_t* values, ContextParameter p) {
  if (!values) return Status::IllegalArgument;
  size_t n = 0;
  switch (p) {
    case kCPSwapInterval:
    case kCPSurfaceOrder:
    case kCPSurfaceOpacity:
      n = 1;
      break;
    case kCPSurfaceBackingSize:
      n = 2;
      break;
    default:
      note("setValues " + std::to_string(int32_t(p)) + " refused");
      return Status::IllegalArgument;
  }
  std::string line = "setValues " + std::to_string(int32_t(p));
  for (size_t i = 0; i < n; ++i) line += " " + std::to_string(values[i]);
  note(line);
  std::lock_guard lock(m_);
  params_[p].assign(values, values + n);
  return Status::Success;
}

Status SimGLContext::getValues(int32_t* values, ContextParameter p) const {
  if (!values) return Status::IllegalArgument;
  std::lock_guard lock(m_);
  if (p == kCPHasDrawable) {
    values[0] = view_ && view_->window() ? 1 : 0;
    return Status::Success;
  }
  auto it = params_.find(p);
  if (it == params_.end()) return Status::IllegalArgument;
  std::copy(it->second.begin(), it->second.end(), values);
  return Status::Success;
}

Status SimGLContext::setView(View* view) {
  note(view ? "setView" : "setView none");
  std::lock_guard lock(m_);
  view_ = view;
  return Status::Success;
}

void SimGLContext::update() {
  note("update");
  checkUse("update", false);
  std::lock_guard lock(m_);
  ++rec_.updates;
}

void SimGLContext::flushBuffer() noexcept {
  try {
    note("flushBuffer");
  } catch (...) {
  }
  checkUse("flushBuffer", true);
  std::lock_guard lock(m_);
  ++rec_.flushes;
}

bool SimGLContext::makeCurrentContext() noexcept {
  try {
    note("makeCurrent");
  } catch (...) {
  }
  const auto me = std::this_thread::get_id();
  auto owner = owner_.load(std::memory_order_acquire);
  if (owner != std::thread::id() && owner != me) {
    try {
      std::lock_guard lock(m_);
      violations_.push_back(std::string("makeCurrent while another thread holds the context (") +
                            threadTag(host_) + " thread)");
    } catch (...) {
    }
  }
  if (tCurrentContext && tCurrentContext != this)
    tCurrentContext->owner_.store({}, std::memory_order_release);
  owner_.store(me, std::memory_order_release);
  tCurrentContext = this;
  return true;
}

void SimGLContext::clearCurrentContext() noexcept {
  try {
    note("clearCurrent");
  } catch (...) {
  }
  if (owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    owner_.store({}, std::memory_order_release);
    tCurrentContext = nullptr;
  }
}

bool SimGLContext::isCurrent() const noexcept { return owner_.load() == std::this_thread::get_id(); }

void SimGLContext::clearColor(float r, float g, float b, float a) noexcept {
  try {
    note("clearColor " + formatNumber(r) + " " + formatNumber(g) + " " + formatNumber(b) + " " +
         formatNumber(a));
  } catch (...) {
  }
  checkUse("clearColor", false);
  std::lock_guard lock(m_);
  rec_.clearColor[0] = r, rec_.clearColor[1] = g, rec_.clearColor[2] = b, rec_.clearColor[3] = a;
}

void SimGLContext::clear(uint32_t mask) noexcept {
  try {
    note("clear " + std::to_string(mask));
  } catch (...) {
  }
  checkUse("clear", false);
  std::lock_guard lock(m_);
  rec_.lastClearMask = mask;
  ++rec_.clears;
}

void SimGLContext::viewport(int32_t x, int32_t y, int32_t w, int32_t h) noexcept {
  try {
    note("viewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
         std::to_string(h));
  } catch (...) {
  }
  checkUse("viewport", false);
  std::lock_guard lock(m_);
  rec_.viewport[0] = x, rec_.viewport[1] = y, rec_.viewport[2] = w, rec_.viewport[3] = h;
}

GLNativeHandle SimGLContext::nativeHandle() const noexcept {
  GLNativeHandle h;
  h.api = GLNativeHandle::Api::Sim;
  h.context = const_cast<SimGLContext*>(this);
  return h;
}

SimGLContext::Record SimGLContext::record() const {
  std::lock_guard lock(m_);
  return rec_;
}

std::vector<std::string> SimGLContext::violations() const {
  std::lock_guard lock(m_);
  return violations_;
}

// ---- windows -----------------------------------------------------------------------------------

namespace {

// The simulated window system keeps no state of its own beyond what the window already holds,
// except whether it accepts drops; everything it is asked to do succeeds at once.
class SimWindowBackend final : public WindowBackend {
 public:
  SimWindowBackend(SimHost& host, Window& w) : host_(host), window_(w) {}
  Status applyFrame(Rect, bool) override { return Status::Success; }
  Status applyLevel(int32_t) override { return Status::Success; }
  Status applyTitle(const std::string&) override { return Status::Success; }
  Status applyHasShadow(bool) override { return Status::Success; }
  Status applyAlphaValue(float) override { return Status::Success; }
  Status applyOpaque(bool) override { return Status::Success; }
  Status applyBackgroundColor(const Color*) override { return Status::Success; }
  Status applyIgnoresMouseEvents(bool) override { return Status::Success; }
  Status applyMinSize(Size) override { return Status::Success; }
  Status orderFront(bool) override { return Status::Success; }
  Status orderOut() override { return Status::Success; }
  Status miniaturize() override {
    window_.backendMiniaturizeChanged(true);
    return Status::Success;
  }
  Status deminiaturize() override {
    window_.backendMiniaturizeChanged(false);
    return Status::Success;
  }
  Status enterViewFullScreen(const Screen&) override {
    return host_.refusesFullScreen() ? Status::Failure : Status::Success;
  }
  Status exitViewFullScreen(Rect) override { return Status::Success; }
  Status applyAcceptsDrops(bool on) override {
    acceptsDrops = on;
    return Status::Success;
  }
  Status applyNeedsDisplay() override {
    ++displayRequests;
    return Status::Success;
  }
  void close() override {}
  bool acceptsDrops = false;
  int displayRequests = 0;

 private:
  SimHost& host_;
  Window& window_;
};

}  // namespace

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
  log_.add("gl.pixelFormat " + describeSpec(spec));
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
  return std::make_unique<SimWindowBackend>(*this, window);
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
