// Quit requests that arrive as signals. SIGTERM, SIGINT, SIGHUP (the session or terminal went
// away) and SIGQUIT all ask the application to quit the way its Quit command does, so that the
// preferences are saved; none of them ends the process on the spot.
#pragma once

namespace vp::host::quit_signals {

// Installs the handlers. The handler only records the signal and writes to `wakeFd` (an eventfd or
// pipe the main loop polls; -1 for none), which is all a signal handler may safely do.
void install(int wakeFd) noexcept;
// The signal received and not yet taken (0 when none); the main loop takes it and quits.
int take() noexcept;
// The first quit signal ever received (0 when none): stays set once taken, for the watchdog.
int received() noexcept;
// Name for messages ("SIGTERM").
const char* name(int signal) noexcept;

}  // namespace vp::host::quit_signals
