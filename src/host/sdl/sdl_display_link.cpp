/*
 * Adapts a paced DisplayLinkThread to the host's DisplayLink interface. The constructor hooks
 * tick, attach and detach into the thread and registers the link with the host; the destructor
 * stops the thread before unregistering. On the link thread, attach makes the GL context current,
 * and tick reads the callback pair from a seqlock and calls it with two timestamps built from the
 * same tick. detach then releases the context. The context can be replaced only while the thread
 * is stopped.
 */
#include "host/sdl/sdl_display_link.h"

#include <cstdio>

#include "host/sdl/sdl_host.h"

namespace vp::host::sdl {

TimeStamp toTimeStamp(const DisplayLinkTime& t, bool output) noexcept {
  TimeStamp s;
  s.videoTimeScale = t.videoTimeScale;
  // The "now" stamp uses the tick time for both videoTime and hostTime, while the output stamp
  // takes the thread's videoTime and hostTime.
  s.videoTime = output ? t.videoTime : t.tickTime;
  s.hostTime = output ? t.hostTime : static_cast<uint64_t>(t.tickTime);
  s.rateScalar = 1.0;
  s.videoRefreshPeriod = t.videoRefreshPeriod;
  // Every field above is filled in, so all four validity flags are set; the rate scalar is fixed
  // at 1.0.
  s.flags = kTimeStampVideoTimeValid | kTimeStampHostTimeValid | kTimeStampVideoRefreshPeriodValid |
            kTimeStampRateScalarValid;
  return s;
}

SdlDisplayLink::SdlDisplayLink(SdlHost& host, DisplayID display, double refreshHz)
    : host_(host), display_(display), thread_(refreshHz) {
  thread_.setCallback(&SdlDisplayLink::tick, this);
  thread_.setThreadHooks(&SdlDisplayLink::attach, &SdlDisplayLink::detach, this);
  host_.addDisplayLink(this);
}

SdlDisplayLink::~SdlDisplayLink() {
  // Stopped first, so no tick is still running with this link when the host drops it.
  thread_.stop();
  host_.removeDisplayLink(this);
}

Status SdlDisplayLink::setOutputCallback(DisplayLinkOutputCallback cb, void* context) {
  target_.store(Target{cb, context});
  return Status::Success;
}

Status SdlDisplayLink::setGLContext(GLContext* context) {
  if (thread_.isRunning()) return Status::Failure;  // the running thread may hold the old one
  context_ = Ref<GLContext>(context);
  // Re-paces the thread at the rate the host reports for the screen showing this context's window.
  followRefreshRate(host_.refreshRateForDisplayLink(display_, context));
  return Status::Success;
}

void SdlDisplayLink::followRefreshRate(double hz) {
  const int64_t before = thread_.periodNanoseconds();
  thread_.setRefreshRate(hz);
  // Logs only on an actual change. Example: a move from 60 to 75 Hz shortens the period from about
  // 16.7 to 13.3 ms and prints 75.000 Hz.
  if (thread_.periodNanoseconds() != before)
    std::fprintf(stderr, "Vesperplay: display link now paced at %.3f Hz\n",
                 1e9 / double(thread_.periodNanoseconds()));
}

Status SdlDisplayLink::start() {
  if (thread_.isRunning()) return Status::Success;
  // The link thread takes the context: the calling thread (a pulse on the main thread) lets go.
  if (context_) context_->clearCurrentContext();
  thread_.start();
  return Status::Success;
}

Status SdlDisplayLink::stop() {
  thread_.stop();
  return Status::Success;
}

Status SdlDisplayLink::getCurrentTime(TimeStamp* out) const noexcept {
  if (!out) return Status::IllegalArgument;
  *out = toTimeStamp(thread_.currentTime(), true);
  return Status::Success;
}

double SdlDisplayLink::nominalOutputVideoRefreshPeriod() const noexcept {
  return static_cast<double>(thread_.periodNanoseconds()) * 1e-9;
}

void SdlDisplayLink::tick(const DisplayLinkTime& t, void* self) {
  auto* link = static_cast<SdlDisplayLink*>(self);
  const Target target = link->target_.load();
  // Without a callback a tick does nothing.
  if (!target.cb) return;
  const TimeStamp now = toTimeStamp(t, false);
  const TimeStamp output = toTimeStamp(t, true);
  uint64_t flagsOut = 0;
  // The flags the callback returns are not used.
  target.cb(link, &now, &output, 0, &flagsOut, target.context);
}

void SdlDisplayLink::attach(void* self) {
  auto* link = static_cast<SdlDisplayLink*>(self);
  if (link->context_) link->context_->makeCurrentContext();
}

void SdlDisplayLink::detach(void* self) {
  auto* link = static_cast<SdlDisplayLink*>(self);
  if (link->context_) link->context_->clearCurrentContext();
}

}  // namespace vp::host::sdl
