// The SDL host's display link: the paced thread of display_link_thread.h behind the host's
// DisplayLink interface, with the view's GL context made current on the link thread while it runs.
//
// Implements: output callback (changeable while running), start, stop (with the stop guarantee),
// running state, current time, nominal refresh period.
// Cannot on Linux, and does instead: no vertical-retrace source exists under Xvfb or the dummy
// driver, so ticks follow a clock at the rate of the screen showing the context's window, as RandR
// reports it (60 Hz when it reports none); it follows moves to another screen and mode changes.
#pragma once

#include "host/display_link_thread.h"
#include "host/host.h"
#include "host/seqlock.h"

namespace vp::host::sdl {

class SdlHost;

class SdlDisplayLink final : public DisplayLink {
 public:
  SdlDisplayLink(SdlHost& host, DisplayID display, double refreshHz);
  ~SdlDisplayLink() override;

  Status setOutputCallback(DisplayLinkOutputCallback cb, void* context) override;
  Status start() override;
  Status stop() override;
  bool isRunning() const noexcept override { return thread_.isRunning(); }
  Status getCurrentTime(TimeStamp* out) const noexcept override;
  double nominalOutputVideoRefreshPeriod() const noexcept override;
  DisplayID displayID() const noexcept override { return display_; }
  Status setGLContext(GLContext* context) override;

  DisplayLinkThread& thread() noexcept { return thread_; }
  GLContext* glContext() const noexcept { return context_.get(); }
  // The rate of the screen its frames are seen on (0: unknown, 60 Hz); from the next tick. Main thread.
  void followRefreshRate(double hz);

 private:
  static void tick(const DisplayLinkTime& t, void* self);
  static void attach(void* self);
  static void detach(void* self);

  SdlHost& host_;
  DisplayID display_;
  DisplayLinkThread thread_;
  // Callback and context as one pair so the link thread never sees a torn update.
  struct Target {
    DisplayLinkOutputCallback cb = nullptr;
    void* context = nullptr;
  };
  SeqLock<Target> target_;
  Ref<GLContext> context_;  // held by the link thread while it runs
};

TimeStamp toTimeStamp(const DisplayLinkTime& t, bool output) noexcept;

}  // namespace vp::host::sdl
