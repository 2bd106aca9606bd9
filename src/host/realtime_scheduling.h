// Real-time scheduling for the display-link thread, for root and for an ordinary desktop user.
//
// The kernel gives SCHED_FIFO only to privileged processes. Desktops hand real-time priority to ordinary
// ones through RealtimeKit (org.freedesktop.RealtimeKit1 on the D-Bus system bus), on two conditions:
// the process caps how long a real-time thread may run without blocking (RLIMIT_RTTIME), and the thread
// is scheduled with SCHED_RESET_ON_FORK so that children never inherit the priority. We ask the kernel
// first, then RealtimeKit; without either the thread stays an ordinary one.
//
// Past the soft RLIMIT_RTTIME the kernel sends SIGXCPU, whose default action ends the process; the hard
// limit kills it. A runaway frame must cost the priority, not the application: a handler (installed
// only where the process has none) drops the registered link threads to ordinary scheduling.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vp::host {

enum class LinkScheduling {
  Ordinary,     // SCHED_OTHER
  Realtime,     // SCHED_FIFO granted by the kernel
  RealtimeKit,  // real-time priority granted by RealtimeKit
};

const char* describeScheduling(LinkScheduling s) noexcept;

struct RealtimeRequest {
  int priority = 2;                 // low: ahead of every ordinary thread, behind audio
  bool allowKernel = true;          // try SCHED_FIFO directly first
  bool allowRealtimeKit = true;     // then RealtimeKit
  int realtimeKitTimeoutMs = 1000;  // a bus that does not answer must not hold up the first frame long
};

struct RealtimeResult {
  LinkScheduling scheduling = LinkScheduling::Ordinary;
  std::string whyNot;  // for the log when neither the kernel nor RealtimeKit granted it
};

// Raises the calling thread. Not for a per-frame path: it may talk to the system bus.
RealtimeResult raiseCallingThreadToRealtime(const RealtimeRequest& request);
// Back to SCHED_OTHER (also unregisters the thread from the SIGXCPU handler).
void dropCallingThreadToOrdinary() noexcept;

// How many times the SIGXCPU handler has dropped a link thread since the process started. The link
// thread compares it with the value it saw to learn that its priority was withdrawn.
uint32_t realtimeWithdrawals() noexcept;

// The RealtimeKit call alone, for tests against a service of their own: asks for real-time priority
// for thread tid of this process, after lowering RLIMIT_RTTIME to what the service accepts.
bool askRealtimeKit(pid_t tid, int priority, int timeoutMs, std::string* error);

}  // namespace vp::host
