// The simulated display link: a link with its own callback thread on a manual clock.
//
// Implements every slot of DisplayLink. Callbacks run on the link's own thread, but only when a test
// calls tick() or advance(); the stop guarantee holds as on the real link (once stop returns, no
// callback is in progress and none begins until the next start).
// Cannot: pace itself (there is no clock running on its own) or miss a refresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace vp::host::sim {

class SimHost;

class SimDisplayLink final : public DisplayLink {
 public:
  SimDisplayLink(SimHost& host, DisplayID display);
  ~SimDisplayLink() override;

  Status setOutputCallback(DisplayLinkOutputCallback cb, void* context) override;
  Status start() override;
  Status stop() override;
  bool isRunning() const noexcept override;
  Status getCurrentTime(TimeStamp* out) const noexcept override;
  double nominalOutputVideoRefreshPeriod() const noexcept override {
    return double(periodNanoseconds()) * 1e-9;
  }
  DisplayID displayID() const noexcept override { return display_; }
  Status setGLContext(GLContext* context) override;

  // Moves the host clock to the next refresh and, if the link runs, runs one callback on the
  // link's thread and waits for it. Answers whether a callback ran. One test thread ticks.
  bool tick();
  // Moves the host clock by seconds, running one callback (as tick) at every refresh crossed.
  // Answers how many callbacks ran.
  size_t advance(double seconds);
  // 0 or less: unknown, 60 Hz. The host sets it from the screens (displayLinksFollowScreens).
  void setRefreshRate(double hz);
  int64_t periodNanoseconds() const noexcept { return periodNs_.load(std::memory_order_relaxed); }
  GLContext* glContext() const;
  uint64_t callbackCount() const noexcept { return callbacks_.load(std::memory_order_acquire); }
  bool onLinkThread() const noexcept { return std::this_thread::get_id() == threadId_; }

 private:
  struct Job {
    TimeStamp now, out;
    bool done = false;
    bool ran = false;
  };
  void threadMain();
  TimeStamp stampAt(int64_t ns) const noexcept;
  void log(const char* what) const;

  SimHost& host_;
  const DisplayID display_;
  std::atomic<int64_t> periodNs_{16'666'667};

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;         // guarded by m_
  bool wantRun_ = false;           // guarded by m_
  bool inCallback_ = false;        // guarded by m_
  GLContext* attached_ = nullptr;  // guarded by m_: the context the link thread holds
  bool exit_ = false;              // guarded by m_
  DisplayLinkOutputCallback cb_ = nullptr;
  void* ctx_ = nullptr;
  GLContext* gl_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> callbacks_{0};
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace vp::host::sim
