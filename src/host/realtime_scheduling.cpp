/*
 * Raises the calling thread to real-time scheduling, first through the kernel with SCHED_FIFO and
 * SCHED_RESET_ON_FORK, then through RealtimeKit over a private system-bus connection.
 * askRealtimeKit reads the service's limits, installs the SIGXCPU handler once, lowers
 * RLIMIT_RTTIME to fit, and only then asks for the thread. Threads that end up real-time are
 * recorded in a fixed table of atomic slots. The SIGXCPU handler empties that table, demotes each
 * recorded thread and bumps a counter, which link threads read through realtimeWithdrawals.
 * dropCallingThreadToOrdinary takes the thread out of the table before demoting it.
 */
#include "host/realtime_scheduling.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vp::host {

namespace {

constexpr const char* kRealtimeKitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";
// Used when DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
// What RealtimeKit accepts when it does not publish its limits (versions before properties).
constexpr int64_t kDefaultRealtimeKitRuntimeUsec = 200'000;

// Link threads holding real-time priority, for the SIGXCPU handler (async-signal-safe: atomics only).
constexpr int kMaxLinkThreads = 8;
// 0 marks a free slot; thread ids are never 0.
std::atomic<pid_t> gRealtimeThreads[kMaxLinkThreads];
// Bumped once per handler run that demoted at least one thread, not once per thread.
std::atomic<uint32_t> gWithdrawals{0};
std::once_flag gHandlerOnce;
// Set inside call_once; capRealtimeRuntime reads it to decide whether the soft limit goes below
// the hard one.
bool gHandlerInstalled = false;

// The kernel thread id, which the scheduling syscalls and RealtimeKit's MakeThreadRealtime expect.
pid_t currentTid() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Claims the first free slot by compare-and-swap, so two threads registering at once never share a
// slot. When all eight slots are taken, the tid goes unrecorded and the handler will not demote
// it.
void registerThread(pid_t tid) noexcept {
  for (auto& slot : gRealtimeThreads) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, tid)) return;
  }
}

// Clears every slot that holds tid, so a thread registered twice is removed completely.
void unregisterThread(pid_t tid) noexcept {
  for (auto& slot : gRealtimeThreads) {
    pid_t mine = tid;
    slot.compare_exchange_strong(mine, 0);
  }
}

// exchange(0) empties each slot as it reads it, so each registration is demoted at most once and
// the table is empty afterwards.
void onCpuTimeLimit(int sig) {
  const int savedErrno = errno;
  bool demoted = false;
  for (auto& slot : gRealtimeThreads) {
    const pid_t tid = slot.exchange(0);
    if (tid == 0) continue;
    sched_param p{};
    // The raw syscall takes a thread id, so each registered thread is demoted whichever thread the
    // signal was delivered to.
    syscall(SYS_sched_setscheduler, tid, SCHED_OTHER, &p);
    demoted = true;
  }
  if (demoted) {
    gWithdrawals.fetch_add(1, std::memory_order_release);
  } else {
    // Not ours (RLIMIT_CPU, or a thread of someone else's): what the process would have done without us.
    signal(sig, SIG_DFL);
    // With the default disposition restored, raising the signal again lets its default action end
    // the process.
    raise(sig);
  }
  errno = savedErrno;
}

void installCpuTimeLimitHandler() {
  std::call_once(gHandlerOnce, [] {
    struct sigaction old {};
    // If the current disposition cannot be read, no handler is installed and gHandlerInstalled
    // stays false.
    if (sigaction(SIGXCPU, nullptr, &old) != 0) return;
    // The process has a disposition of its own: leave it (the soft limit then equals the hard one).
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction sa {};
    sa.sa_handler = onCpuTimeLimit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    gHandlerInstalled = sigaction(SIGXCPU, &sa, nullptr) == 0;
  });
}

// RealtimeKit refuses processes whose hard RLIMIT_RTTIME exceeds its maximum. The soft limit sits below
// so that SIGXCPU (handled: the thread is demoted) comes before SIGKILL.
bool capRealtimeRuntime(int64_t maxUsec, std::string* error) {
  rlimit rl{};
  if (getrlimit(RLIMIT_RTTIME, &rl) != 0) {
    if (error) *error = std::string("cannot read RLIMIT_RTTIME: ") + std::strerror(errno);
    return false;
  }
  // The only caller passes a positive value, so the cast never wraps.
  const rlim_t cap = static_cast<rlim_t>(maxUsec);
  rlimit want = rl;
  if (want.rlim_max == RLIM_INFINITY || want.rlim_max > cap) want.rlim_max = cap;
  // Worked example: with a 200,000 µs cap and the handler installed, hard becomes 200,000 and soft
  // 100,000. Without the handler, soft equals hard.
  const rlim_t soft = gHandlerInstalled ? want.rlim_max / 2 : want.rlim_max;
  // Only lowers the soft limit; a current soft limit of 50,000 µs stays as it is.
  if (want.rlim_cur == RLIM_INFINITY || want.rlim_cur > soft) want.rlim_cur = soft;
  // When nothing changes, setrlimit is skipped.
  if (want.rlim_cur == rl.rlim_cur && want.rlim_max == rl.rlim_max) return true;
  if (setrlimit(RLIMIT_RTTIME, &want) != 0) {
    if (error) *error = std::string("cannot lower RLIMIT_RTTIME: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Frees the DBusError on every return path.
struct BusError {
  DBusError e;
  BusError() { dbus_error_init(&e); }
  ~BusError() { dbus_error_free(&e); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
};

// Takes ownership of one reference, which may be null, and drops it on scope exit.
struct Message {
  DBusMessage* m = nullptr;
  explicit Message(DBusMessage* msg) : m(msg) {}
  ~Message() {
    if (m) dbus_message_unref(m);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

// A connection of our own, closed when done: the link asks once per thread and keeps nothing open.
struct Connection {
  DBusConnection* c = nullptr;
  ~Connection() {
    if (c) {
      // libdbus requires a private connection to be closed before its last reference is released.
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
};

// Calls org.freedesktop.DBus.Properties.Get(interface, name) and unwraps the variant in the reply.
// Only int32 or int64 values are accepted. With no reply or any other type it returns false and
// leaves *out untouched, so the caller's default stands.
bool readIntegerProperty(DBusConnection* c, const char* name, int timeoutMs, int64_t* out) {
  Message call(dbus_message_new_method_call(kRealtimeKitService, kRealtimeKitPath,
                                            "org.freedesktop.DBus.Properties", "Get"));
  if (!call.m) return false;
  const char* iface = kRealtimeKitService;
  if (!dbus_message_append_args(call.m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
    return false;
  BusError err;
  Message reply(dbus_connection_send_with_reply_and_block(c, call.m, timeoutMs, &err.e));
  if (!reply.m) return false;
  DBusMessageIter it, value;
  if (!dbus_message_iter_init(reply.m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
    return false;
  dbus_message_iter_recurse(&it, &value);
  switch (dbus_message_iter_get_arg_type(&value)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&value, &v);
      *out = v;
      return true;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t v = 0;
      dbus_message_iter_get_basic(&value, &v);
      *out = v;
      return true;
    }
    default:
      return false;
  }
}

bool isRealtimePolicy(int policy) noexcept {
  // Threads set with reset-on-fork report the flag ORed into their policy, so it is stripped
  // before comparing.
  policy &= ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace

const char* describeScheduling(LinkScheduling s) noexcept {
  switch (s) {
    case LinkScheduling::Realtime:
      return "real-time priority (SCHED_FIFO)";
    case LinkScheduling::RealtimeKit:
      return "real-time priority from RealtimeKit";
    case LinkScheduling::Ordinary:
      break;
  }
  return "ordinary priority";
}

uint32_t realtimeWithdrawals() noexcept { return gWithdrawals.load(std::memory_order_acquire); }

bool askRealtimeKit(pid_t tid, int priority, int timeoutMs, std::string* error) {
  // One budget for the whole exchange (three round trips, a daemon that may first be started by the bus).
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Time left of timeoutMs since start. Example: 1000 ms budget with 350 ms spent gives 650. The
  // result never drops below 1, so a spent budget still gives the next call a short positive
  // timeout.
  auto remainingMs = [&] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    return static_cast<int>(std::max(1LL, timeoutMs - spent));
  };
  // libdbus reports through its error structure; never let it end the process on a lost bus.
  BusError err;
  Connection bus;
  // The address is read on every call: libdbus's own lookup reads the environment only once per process.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !*address) address = kSystemBusAddress;
  bus.c = dbus_connection_open_private(address, &err.e);
  if (bus.c) {
    dbus_connection_set_exit_on_disconnect(bus.c, false);
    // A private connection must send its Hello before it can call services. On failure it is torn
    // down here, so the null check below reports err's message.
    if (!dbus_bus_register(bus.c, &err.e)) {
      dbus_connection_close(bus.c);
      dbus_connection_unref(bus.c);
      bus.c = nullptr;
    }
  }
  if (!bus.c) {
    if (error) *error = std::string("no system bus (") + (err.e.message ? err.e.message : "unknown") + ")";
    return false;
  }

  // Defaults used when the service does not publish its limits: the requested priority itself, and
  // kDefaultRealtimeKitRuntimeUsec.
  int64_t maxPriority = priority, maxRuntime = kDefaultRealtimeKitRuntimeUsec;
  // Results are ignored on purpose: a failed read leaves the default in place.
  readIntegerProperty(bus.c, "MaxRealtimePriority", remainingMs(), &maxPriority);
  readIntegerProperty(bus.c, "RTTimeUSecMax", remainingMs(), &maxRuntime);
  // A published maximum of 0 or less means the service will grant nothing.
  if (maxPriority < 1) {
    if (error) *error = "RealtimeKit grants no real-time priority";
    return false;
  }
  // Example: asking for 5 when the maximum is 3 requests 3.
  if (priority > maxPriority) priority = static_cast<int>(maxPriority);
  // Installed before the limit is capped, so capRealtimeRuntime can put the soft limit at half the
  // hard one.
  installCpuTimeLimitHandler();
  // A published runtime of 0 or less skips capping.
  if (maxRuntime > 0 && !capRealtimeRuntime(maxRuntime, error)) return false;

  Message call(dbus_message_new_method_call(kRealtimeKitService, kRealtimeKitPath, kRealtimeKitService,
                                            "MakeThreadRealtime"));
  if (!call.m) {
    if (error) *error = "out of memory";
    return false;
  }
  // MakeThreadRealtime takes a UINT64 thread id and a UINT32 priority.
  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  const dbus_uint32_t prio = static_cast<dbus_uint32_t>(priority);
  if (!dbus_message_append_args(call.m, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &prio,
                                DBUS_TYPE_INVALID)) {
    if (error) *error = "out of memory";
    return false;
  }
  // The reply's content is not read; raiseCallingThreadToRealtime checks the actual policy
  // afterwards.
  Message reply(dbus_connection_send_with_reply_and_block(bus.c, call.m, remainingMs(), &err.e));
  if (!reply.m) {
    if (error)
      *error = std::string("RealtimeKit refused (") + (err.e.message ? err.e.message : "no answer") + ")";
    return false;
  }
  return true;
}

RealtimeResult raiseCallingThreadToRealtime(const RealtimeRequest& request) {
  RealtimeResult result;
  // The same tid serves the table registration and the RealtimeKit request.
  const pid_t tid = currentTid();
  if (request.allowKernel) {
    sched_param p{};
    p.sched_priority = request.priority;
    // 0 targets the calling thread; SCHED_RESET_ON_FORK keeps children from inheriting the
    // priority.
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0) {
      registerThread(tid);
      result.scheduling = LinkScheduling::Realtime;
      return result;
    }
    // Kept so it can be reported if RealtimeKit also fails; it is cleared on RealtimeKit success.
    result.whyNot = std::string("the kernel refused SCHED_FIFO: ") + std::strerror(errno);
  }
  if (!request.allowRealtimeKit) return result;
  std::string error;
  if (!askRealtimeKit(tid, request.priority, request.realtimeKitTimeoutMs, &error)) {
    // Joins the kernel's reason and RealtimeKit's with "; ", or takes RealtimeKit's alone.
    result.whyNot += result.whyNot.empty() ? error : "; " + error;
    return result;
  }
  // Believe the kernel, not the answer.
  if (!isRealtimePolicy(sched_getscheduler(0))) {
    result.whyNot += "; RealtimeKit answered but the thread is not real-time";
    return result;
  }
  registerThread(tid);
  result.scheduling = LinkScheduling::RealtimeKit;
  // The kernel's earlier refusal no longer matters once RealtimeKit has granted priority.
  result.whyNot.clear();
  return result;
}

void dropCallingThreadToOrdinary() noexcept {
  unregisterThread(currentTid());
  sched_param p{};
  // Zeroed parameters, since SCHED_OTHER takes priority 0; the result is not checked.
  sched_setscheduler(0, SCHED_OTHER, &p);
}

}  // namespace vp::host
