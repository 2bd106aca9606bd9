/*
 * Supplies the window backend the simulated host gives each window: every call succeeds at once
 * except entering full screen, which fails while the host refuses it. Miniaturise and
 * deminiaturise report the change straight back to the owning window within the call. Drop
 * acceptance and display requests are only recorded in public fields for tests to read.
 */
#include "host/sim/sim_window.h"

#include "host/sim/sim_host.h"

namespace vp::host::sim {

namespace {

// The simulated window system keeps no state of its own beyond what the window already holds,
// except whether it accepts drops; everything it is asked to do succeeds at once.
class SimWindowBackend final : public WindowBackend {
 public:
  SimWindowBackend(SimHost& host, Window& w) : host_(host), window_(w) {}
  // Each of these apply calls ignores its argument and succeeds without changing the backend.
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
    // The host's flag is read at each call, so a test may refuse full screen after the window
    // exists.
    return host_.refusesFullScreen() ? Status::Failure : Status::Success;
  }
  Status exitViewFullScreen(Rect) override { return Status::Success; }
  Status applyAcceptsDrops(bool on) override {
    acceptsDrops = on;
    return Status::Success;
  }
  // Counts requests instead of drawing: two requests before any draw leave the count at 2.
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

// The caller owns the backend, which keeps references to host and window, so both must outlive it.
std::unique_ptr<WindowBackend> makeSimWindowBackend(SimHost& host, Window& window) {
  return std::make_unique<SimWindowBackend>(host, window);
}

}  // namespace vp::host::sim
