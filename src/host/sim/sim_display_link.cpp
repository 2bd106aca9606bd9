#include "host/sim/sim_display_link.h"

#include <algorithm>
#include <cmath>

#include "host/sim/sim_host.h"

namespace vp::host::sim {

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

}  // namespace vp::host::sim
