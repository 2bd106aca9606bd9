// Keeps a frame that runs far past its deadline from holding the application hostage. The main
// thread waits for the display link's frame to finish before each synchronous frame and at quit; when
// that frame does not finish, the watchdog cancels it (iterators stop, scripts are interrupted).
// Once quitting, a frame that still does not end (stuck in native code) cannot keep the process
// alive: after a grace period the watchdog saves the preferences, says which frame was stuck and
// ends the process with status 0.
#pragma once

namespace vp::runner::frame_watchdog {

// Starts the watchdog thread (once; later calls do nothing).
void start();
// The user or the session asked to quit (menu, window close, a quit signal): frames in progress
// end early from now on, and the grace period starts.
void quitRequested();

// Marks a wait of the main thread for the display link's frame, for its lifetime.
class MainThreadWait {
 public:
  MainThreadWait();
  ~MainThreadWait();
  MainThreadWait(const MainThreadWait&) = delete;
  MainThreadWait& operator=(const MainThreadWait&) = delete;
};

// How long a waited-for frame may run before it is cancelled, and how long a quit may take.
inline constexpr double kCancelAfterSeconds = 0.5;
inline constexpr double kQuitGraceSeconds = 1.5;

}  // namespace vp::runner::frame_watchdog
