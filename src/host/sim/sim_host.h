// The simulated host: a complete, deterministic window system without a display, for tests.
//
// Implements every slot of Host. What it does in place of a real window system:
// - screens are scripted (setScreens), and changing them posts the screen-parameters notification;
// - windows keep their state with the same coordinate rules and a fixed 22-point title bar; the
//   "user" moves, resizes, closes, miniaturises and focuses them through the user* calls;
// - the clock is manual: display links call back on their own thread, but only when a test calls
//   tick() or advance(); the stop guarantee holds as on the real link;
// - events and drops are injected and routed like real ones (menu key equivalents first);
// - GL contexts draw nothing: they record parameters, clear colour, clears, viewports and flushes,
//   and note every use from a thread that does not hold the context (violations());
// - fades, reservations, pixel formats, contexts, display links and full screen can be told to fail;
// - terminate runs the will-terminate handling, then records the exit status and stops the loop
//   instead of ending the process;
// - every window, cursor, fade, GL and display-link call is written to an ordered call log.
// Not simulated: animation (frames change at once), multiple applications, real drawing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "host/host.h"
#include "host/sim/sim_display_link.h"
#include "host/sim/sim_gl.h"
#include "host/sim/sim_window.h"

namespace vp::host::sim {

// Not final: a test may replace a slot to imitate a particular window system.
class SimHost : public Host {
 public:
  static constexpr float kTitleBarHeight = 22.0f;
  // One 1440 × 900 screen at the origin (display 1) unless screens are given. Becomes the current
  // host. The constructing thread is the main thread.
  SimHost();
  explicit SimHost(std::vector<Rect> screenFrames);
  ~SimHost() override;
  static SimHost* current() noexcept { return dynamic_cast<SimHost*>(currentHost()); }

  const char* name() const noexcept override { return "sim"; }

  // ---- slots ----
  std::vector<Ref<Screen>> screens() override;
  DisplayID mainDisplayID() override;
  float titleBarHeight(uint32_t styleMask) override;
  void runMainLoop() override;
  void stopMainLoop() override;
  void postToMainThread(void (*fn)(void*), void* ctx) noexcept override;
  bool isMainThread() const noexcept override { return std::this_thread::get_id() == mainThread_; }
  void exitProcess(int status) override;
  Status hideApplication() override;
  Status unhideApplication() override;
  Status activateApplication() override;
  Status showAboutPanel(const std::string& name) override;
  Status setCursorVisible(bool visible) override;
  bool canReserveDisplayFade() override { return !refuseFade_; }
  Status fadeDisplays(float duration, float startBlend, float endBlend, float r, float g, float b,
                      bool synchronous) override;
  Ref<PixelFormat> createPixelFormat(const PixelFormatSpec& spec) override;
  Ref<GLContext> createGLContext(PixelFormat& format, GLContext* share) override;
  Ref<DisplayLink> createDisplayLink(DisplayID display) override;
  void displayLinksFollowScreens() override;
  std::unique_ptr<WindowBackend> createWindowBackend(Window& window) override;
  bool openURL(const URL& url) override;
  Size measureText(std::string_view text, float fontSize) override;
  double now() const noexcept override { return double(clockNs_.load(std::memory_order_acquire)) * 1e-9; }

  // ---- scripting ----
  // Replaces the screens (display ids 1, 2, … in order; visible frames leave a 22-point top
  // panel; 60 Hz); with notify, posts the screen-parameters notification and tells the windows.
  void setScreens(std::vector<Rect> frames, bool notify = true);
  // The display's mode changes to another refresh rate (0: the system does not say); notifies as a
  // screen change does. Answers false for an unknown display.
  bool setScreenRefreshRate(DisplayID display, double hz, bool notify = true);
  void setMainThreadToCurrent() noexcept { mainThread_ = std::this_thread::get_id(); }

  // Manual clock, in nanoseconds (starts at 1 s).
  int64_t clockNanoseconds() const noexcept { return clockNs_.load(std::memory_order_acquire); }
  void setClockNanoseconds(int64_t ns) noexcept { clockNs_.store(ns, std::memory_order_release); }
  void advanceClock(double seconds) noexcept;

  // Runs queued main-thread work on the calling (main) thread until none is left; answers how
  // many tasks ran.
  size_t runUntilIdle();
  size_t pendingTasks() const;

  // The pointer, in screen coordinates (published for Event::mouseLocation()).
  void movePointer(Point screenPoint);
  // Input, routed as the real backend routes it. The event's window and time are filled in; for
  // mouse events the pointer moves to the event's location.
  void sendEvent(Window& w, EventRecord r);
  // A key-down and key-up pair.
  void pressKey(Window& w, std::string characters, uint16_t keyCode, uint32_t modifierFlags = 0);
  // A drag entering the window: the content view's answer.
  uint32_t dragEnter(Window& w, std::vector<std::string> files, uint32_t sourceMask = kDragOperationEvery);
  // A complete drag and drop: enter, then drop. Answers whether the drop was accepted.
  bool drop(Window& w, std::vector<std::string> files, uint32_t sourceMask = kDragOperationEvery);

  // The user acting through the window manager.
  void userMove(Window& w, Point newOrigin);
  // Only for a resizable window; the delegate may change the size. Keeps the top edge.
  Size userResize(Window& w, Size newFrameSize);
  void userClose(Window& w);
  void userMiniaturize(Window& w, bool miniaturized);
  void expose(Window& w);
  void focus(Window* w);  // key and main to w (nullptr: none)
  void setActive(bool active);
  void setHidden(bool hidden);
  void requestQuit();

  // Replaces the text measuring rule (null restores the default).
  void setTextMeasurer(std::function<Size(std::string_view, float)> fn) { measurer_ = std::move(fn); }

  // Failures on demand.
  void setFadeReservationRefused(bool v) noexcept { refuseFade_ = v; }
  void setPixelFormatFails(bool v) noexcept { failPixelFormat_ = v; }
  void setContextFails(bool v) noexcept { failContext_ = v; }
  void setDisplayLinkFails(bool v) noexcept { failLink_ = v; }
  void setFullScreenRefused(bool v) noexcept { refuseFullScreen_ = v; }
  void setOpenURLSucceeds(bool v) noexcept { openURLOK_ = v; }

  // Observations.
  CallLog& log() noexcept { return log_; }
  // Turns the call log off (for benchmarks of the per-frame path) or on again.
  void setLogging(bool on) noexcept { setCallLog(on ? &log_ : nullptr); }
  bool cursorVisibleOnScreen() const noexcept { return cursorVisible_; }
  float displayBlend() const noexcept { return blend_; }
  const std::vector<std::string>& openedURLs() const noexcept { return opened_; }
  std::optional<int> exitStatus() const noexcept { return exitStatus_; }
  bool applicationHidden() const noexcept { return appHidden_; }
  // Links and contexts made so far, oldest first (kept alive by the host).
  const std::vector<Ref<SimDisplayLink>>& displayLinks() const noexcept { return links_; }
  const std::vector<Ref<SimGLContext>>& glContexts() const noexcept { return contexts_; }
  SimDisplayLink* lastDisplayLink() const noexcept { return links_.empty() ? nullptr : links_.back().get(); }
  SimGLContext* lastGLContext() const noexcept {
    return contexts_.empty() ? nullptr : contexts_.back().get();
  }

  bool refusesFullScreen() const noexcept { return refuseFullScreen_; }

 private:
  CallLog log_;
  mutable std::mutex screensMutex_;
  std::vector<Ref<Screen>> screens_;
  std::thread::id mainThread_;
  std::atomic<int64_t> clockNs_{1'000'000'000};

  mutable std::mutex tasksMutex_;
  std::condition_variable tasksCv_;
  std::vector<std::pair<void (*)(void*), void*>> tasks_, running_;
  bool stop_ = false;

  bool refuseFade_ = false, failPixelFormat_ = false, failContext_ = false, failLink_ = false;
  bool refuseFullScreen_ = false, openURLOK_ = true;
  bool cursorVisible_ = true;
  float blend_ = 0.0f;
  bool appHidden_ = false;
  std::vector<std::string> opened_;
  std::optional<int> exitStatus_;
  std::vector<Ref<SimDisplayLink>> links_;
  std::vector<Ref<SimGLContext>> contexts_;
  std::function<Size(std::string_view, float)> measurer_;
};

}  // namespace vp::host::sim
