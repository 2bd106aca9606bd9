// Simulated GL: pixel formats and contexts that draw nothing.
//
// Implements every slot of PixelFormat and GLContext. A context records its parameters, clear
// colour, clears, viewports and flushes, and notes every use from a thread that does not hold it
// (violations()), so that tests catch the faults a real context would punish.
// Cannot: draw, or read pixels back (the engine evaluates graphs without drawing on it).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace vp::host::sim {

class SimHost;

// The attributes a pixel format was asked for, for the call log ("accelerated doubleBuffer depth=24").
std::string describePixelFormatSpec(const PixelFormatSpec& s);

class SimPixelFormat final : public PixelFormat {
 public:
  explicit SimPixelFormat(PixelFormatSpec s) : PixelFormat(s) {}
  int32_t valueForAttribute(PixelFormatAttribute a) const noexcept override;
};

class SimGLContext final : public GLContext {
 public:
  SimGLContext(SimHost& host, Ref<PixelFormat> pf);
  ~SimGLContext() override;

  Status setValues(const int32_t* values, ContextParameter p) override;
  Status getValues(int32_t* values, ContextParameter p) const override;
  Status setView(View* view) override;
  View* view() const noexcept override { return view_; }
  void update() override;
  void flushBuffer() noexcept override;
  bool makeCurrentContext() noexcept override;
  void clearCurrentContext() noexcept override;
  bool isCurrent() const noexcept override;
  void clearColor(float r, float g, float b, float a) noexcept override;
  void clear(uint32_t mask) noexcept override;
  void viewport(int32_t x, int32_t y, int32_t width, int32_t height) noexcept override;
  GLNativeHandle nativeHandle() const noexcept override;

  // What was recorded.
  struct Record {
    float clearColor[4] = {0, 0, 0, 0};
    uint32_t lastClearMask = 0;
    int32_t viewport[4] = {0, 0, 0, 0};
    uint64_t clears = 0, flushes = 0, updates = 0;
  };
  Record record() const;
  // Each use of the context from a thread while another thread held it, and each flush from a
  // thread that did not hold it: faults that would break a real context.
  std::vector<std::string> violations() const;

 private:
  void note(const std::string& line) const;
  void checkUse(const char* what, bool needCurrent) noexcept;

  SimHost& host_;
  mutable std::mutex m_;
  std::map<int32_t, std::vector<int32_t>> params_;
  View* view_ = nullptr;
  Record rec_;
  std::vector<std::string> violations_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace vp::host::sim
