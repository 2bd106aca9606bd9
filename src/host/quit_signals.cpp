/*
 * Records quit signals for the main loop to collect, using a handler that touches only atomics and
 * one write. install stores the wake descriptor and routes SIGTERM, SIGINT, SIGHUP and SIGQUIT to
 * onSignal. Each signal overwrites the pending value, while the received value keeps only the
 * first one. take clears the pending value; nothing ever resets the received one.
 */
#include "host/quit_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vp::host::quit_signals {

namespace {
std::atomic<int> gPending{0};
std::atomic<int> gReceived{0};
std::atomic<int> gWakeFd{-1};

void onSignal(int sig) {
  const int savedErrno = errno;
  gPending.store(sig, std::memory_order_relaxed);
  int expected = 0;
  // The exchange succeeds only while the value is still 0, so later signals leave the first one in
  // place.
  gReceived.compare_exchange_strong(expected, sig, std::memory_order_relaxed);
  if (int fd = gWakeFd.load(std::memory_order_relaxed); fd >= 0) {
    // Eight bytes, which an eventfd requires of every write; a pipe simply receives the eight
    // bytes.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
  }
  // write may change errno, and the interrupted code may be about to read it.
  errno = savedErrno;
}
}  // namespace

void install(int wakeFd) noexcept {
  gWakeFd.store(wakeFd, std::memory_order_relaxed);
  struct sigaction sa {};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
  // EINTR.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
}

int take() noexcept { return gPending.exchange(0, std::memory_order_relaxed); }
int received() noexcept { return gReceived.load(std::memory_order_relaxed); }

const char* name(int signal) noexcept {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

}  // namespace vp::host::quit_signals
