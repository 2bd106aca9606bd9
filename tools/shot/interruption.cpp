#include "tools/shot/interruption.h"

#include <csignal>

namespace vp::shot {

namespace {

volatile std::sig_atomic_t requested = 0;

void onSignal(int signal) { requested = signal; }

}  // namespace

void watchForInterruption() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // One shot: the handler is reset as it runs, so a second signal ends the program.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal likewise: the recording so far is kept, not left as a hidden partial file.
  sigaction(SIGHUP, &action, nullptr);
}

int interruptionSignal() { return requested; }

}  // namespace vp::shot
