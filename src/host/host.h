// The window system the runner talks to: one interface, chosen backends.
//
// A Host is one backend: a table of slots (the pure virtual functions below) plus the parts every
// backend shares (application, notification centre, cursor counting, fade reservations, window
// state), which live in vp_host and call the slots. The runner reaches everything through the
// current Host: windows and views are constructed directly (they attach to the current host),
// everything else comes from the Host's factories.
//
// Backends, registered by name like video drivers: "sdl" (the real one, vp_host_sdl) and "sim"
// (headless and deterministic, for tests; see host/sim/sim_host.h).
//
// A new backend supplies: screens, mainDisplayID, titleBarHeight, runMainLoop, stopMainLoop,
// postToMainThread, isMainThread, exitProcess, setCursorVisible, fadeDisplays, createPixelFormat,
// createGLContext, createDisplayLink, createWindowBackend (a WindowBackend per window), openURL;
// optionally hideApplication, unhideApplication, activateApplication, showAboutPanel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/application.h"
#include "host/display_link.h"
#include "host/event.h"
#include "host/gl.h"
#include "host/types.h"
#include "host/window.h"

namespace vp::host {

class Host;

// Cursor visibility, counted as the platform counts it: every hide adds one, every show takes one
// away (never below zero); the cursor is visible while the count is zero. The backend is told only
// when visibility changes.
class Cursor {
 public:
  explicit Cursor(Host& h) : host_(h) {}
  Status hide(DisplayID display);
  Status show(DisplayID display);
  bool isVisible() const noexcept { return count_ == 0; }
  int32_t hideCount() const noexcept { return count_; }

 private:
  Host& host_;
  int32_t count_ = 0;
};

// Display fades, guarded by a reservation. One reservation at a time, for at most 15 seconds;
// a reservation that runs out is released and the displays return to normal, so a program that
// stops half-way never leaves the screens black.
using FadeReservationToken = uint32_t;
inline constexpr FadeReservationToken kNoFadeReservation = 0;
inline constexpr float kMaxFadeReservationSeconds = 15.0f;

class DisplayFader {
 public:
  explicit DisplayFader(Host& h) : host_(h) {}
  // Failure when a reservation is held (or the backend refuses); IllegalArgument for an interval
  // outside (0, 15].
  Status acquireReservation(float seconds, FadeReservationToken* token);
  // Blends: 0 normal display, 1 solid colour. IllegalArgument for a token that is not the current
  // reservation, blends outside 0..1, a negative duration or colour components outside 0..1.
  Status fade(FadeReservationToken token, float duration, float startBlend, float endBlend, float red,
              float green, float blue, bool synchronous);
  Status releaseReservation(FadeReservationToken token);
  bool isReserved() noexcept;
  // Drops any reservation and returns the displays to normal (at termination).
  void releaseAll();
  float currentBlend() const noexcept { return blend_; }

 private:
  void expireIfDue();
  Host& host_;
  FadeReservationToken current_ = kNoFadeReservation;
  FadeReservationToken next_ = 1;
  double expiresAt_ = 0;
  float blend_ = 0;
  float r_ = 0, g_ = 0, b_ = 0;
};

class Host {
 public:
  Host();
  virtual ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  virtual const char* name() const noexcept = 0;

  // ---- shared parts ----
  Application& application() noexcept { return *app_; }
  NotificationCenter& notificationCenter() noexcept { return notifications_; }
  Cursor& cursor() noexcept { return cursor_; }
  DisplayFader& fader() noexcept { return fader_; }
  // The call log, or null when this host keeps none.
  CallLog* callLog() const noexcept { return log_; }
  // Where window frames are autosaved; an in-memory store until the application sets one.
  void setDefaultsStore(DefaultsStore* s) noexcept;
  DefaultsStore& defaultsStore() noexcept { return *defaults_; }

  // The screen that holds the key window, else the primary screen; null only with no screens.
  Ref<Screen> mainScreen();
  Ref<Screen> screenWithDisplayID(DisplayID id);
  // Parses the attribute list and creates a pixel format; null (with a log line on stderr naming
  // the fault) for a malformed list or a format the system cannot give.
  Ref<PixelFormat> pixelFormatWithAttributes(const uint32_t* attrs);
  // A display link for the main display, the one "active displays" link.
  Ref<DisplayLink> createDisplayLinkWithActiveDisplays();
  // The rate a display link's frames are seen at: the refresh rate of the screen that holds most of the
  // window its GL context draws into, else that of the link's own display; 0 when the window system
  // does not say. Main thread.
  double refreshRateForDisplayLink(DisplayID display, const GLContext* context);
  // A window changed screens, or the screens or their modes changed: each display link takes up the
  // rate its frames are now seen at. Main thread. Backends with links override it.
  virtual void displayLinksFollowScreens() {}

  // ---- backend slots ----
  // Screens in the window system's order, primary first, in screen coordinates.
  virtual std::vector<Ref<Screen>> screens() = 0;
  virtual DisplayID mainDisplayID() = 0;
  // Height the decorations of a style add above the content (0 for borderless).
  virtual float titleBarHeight(uint32_t styleMask) = 0;
  // What the decorations add on each side of the content; by default the title bar only.
  virtual void decorationExtents(uint32_t styleMask, float* left, float* right, float* top, float* bottom);

  // One line of text in the system font at a size: width and height in points. The default is a
  // fixed rule (0.5 × size per code point wide, 17/12 × size high) that the sim host keeps and a
  // backend with real fonts replaces.
  virtual Size measureText(std::string_view text, float fontSize);
  virtual float systemFontSize() { return 13.0f; }

  // Main loop on the main thread; returns after stopMainLoop.
  virtual void runMainLoop() = 0;
  virtual void stopMainLoop() = 0;
  // Queues fn(ctx) for the main loop. Any thread; no allocation, no blocking.
  virtual void postToMainThread(void (*fn)(void*), void* ctx) noexcept = 0;
  virtual bool isMainThread() const noexcept = 0;
  // Ends the process with the status, after the will-terminate handling has run. The sim host
  // records the status and stops the loop instead.
  virtual void exitProcess(int status) = 0;

  virtual Status hideApplication() { return Status::NotImplemented; }
  virtual Status unhideApplication() { return Status::NotImplemented; }
  virtual Status activateApplication() { return Status::NotImplemented; }
  virtual Status showAboutPanel(const std::string& /*applicationName*/) { return Status::NotImplemented; }

  virtual Status setCursorVisible(bool visible) = 0;
  // Whether a fade reservation can be had now (the sim host can be told to refuse).
  virtual bool canReserveDisplayFade() { return true; }
  // Blends all displays from startBlend to endBlend (0 normal, 1 solid colour) over duration
  // seconds; synchronous waits until done.
  virtual Status fadeDisplays(float duration, float startBlend, float endBlend, float red, float green,
                              float blue, bool synchronous) = 0;

  virtual Ref<PixelFormat> createPixelFormat(const PixelFormatSpec& spec) = 0;
  virtual Ref<GLContext> createGLContext(PixelFormat& format, GLContext* share) = 0;
  // Null when there is no such display or no clock can be made.
  virtual Ref<DisplayLink> createDisplayLink(DisplayID display) = 0;
  virtual std::unique_ptr<WindowBackend> createWindowBackend(Window& window) = 0;
  // Opens the URL with the desktop's handler (xdg-open). True when the handler was started.
  virtual bool openURL(const URL& url) = 0;
  // The picture task bars and window switchers show for the application's windows: straight RGBA,
  // row by row from the top. Windows made afterwards carry it; backends without icons ignore it.
  virtual void setApplicationIcon(const uint8_t* rgba, int width, int height) {
    (void)rgba, (void)width, (void)height;
  }

  // Seconds on CLOCK_MONOTONIC (the sim host answers its manual clock).
  virtual double now() const noexcept;

 protected:
  void setCallLog(CallLog* log) noexcept { log_ = log; }

 private:
  std::unique_ptr<Application> app_;
  NotificationCenter notifications_;
  Cursor cursor_{*this};
  DisplayFader fader_{*this};
  CallLog* log_ = nullptr;
  std::unique_ptr<DefaultsStore> ownDefaults_;
  DefaultsStore* defaults_ = nullptr;
};

// Opens a URL with the desktop's handler: xdg-open with the URL as its single argument, started
// with posix_spawn (never through a shell) and reaped in the background. False when the URL is not
// absolute (no scheme), starts with '-', or xdg-open could not be started. Backends use it.
bool openURLWithDesktopHandler(const URL& url);

// ---- backend table ----

using BackendAvailableFn = bool (*)();
// A backend that cannot start says why in *error (never null).
using BackendCreateFn = std::unique_ptr<Host> (*)(std::string* error);

// Registering a name again replaces its entry. "sim" is always registered.
void registerBackend(std::string_view name, BackendAvailableFn available, BackendCreateFn create);
std::vector<std::string> registeredBackends();

// Creates the backend to run on and makes it the current host:
// - `requested` when not empty, else the environment variable VESPERPLAY_HOST when set;
// - otherwise "sdl" when it is registered and a display is available.
// "sim" is used only when asked for. Returns null, with the reason in *error, when the backend
// asked for is unknown or unavailable, or when no display is available.
std::unique_ptr<Host> chooseBackend(std::string_view requested = {}, std::string* error = nullptr);

// The host windows and Event::mouseLocation() use. Set by chooseBackend; tests set it themselves.
Host* currentHost() noexcept;
void setCurrentHost(Host* h) noexcept;

}  // namespace vp::host
