// A small RealtimeKit of our own for tests: owns org.freedesktop.RealtimeKit1 on the bus in
// DBUS_SYSTEM_BUS_ADDRESS and checks a request as the real daemon does before granting it: the thread
// belongs to the caller's process, the priority is within MaxRealtimePriority, and the process has a
// hard RLIMIT_RTTIME no greater than RTTimeUSecMax. It then makes the thread SCHED_RR with
// SCHED_RESET_ON_FORK (which needs CAP_SYS_NICE: run it as root).
//
//   fake-realtimekit LOG [grant|refuse]
//
// LOG gets "ready" once the name is owned, then one line per request:
// "MakeThreadRealtime <tid> <priority> <soft rttime> <hard rttime> granted|refused <why>".
#include <dbus/dbus.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr dbus_int32_t kMaxPriority = 20;
constexpr dbus_int64_t kMaxRuntimeUsec = 200'000;

FILE* gLog = nullptr;
bool gRefuse = false;

// "Max realtime timeout  <soft>  <hard>  us" from /proc/PID/limits; -1 for unlimited or unreadable.
void readRuntimeLimit(uint32_t pid, long long* soft, long long* hard) {
  *soft = *hard = -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max realtime timeout", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max realtime timeout")));
    std::string s, h;
    fields >> s >> h;
    if (s != "unlimited") *soft = std::atoll(s.c_str());
    if (h != "unlimited") *hard = std::atoll(h.c_str());
  }
}

uint32_t callerPid(DBusConnection* c, const char* sender) {
  DBusMessage* m = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID");
  dbus_message_append_args(m, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID);
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, 2000, &err);
  dbus_message_unref(m);
  dbus_uint32_t pid = 0;
  if (r) {
    dbus_message_get_args(r, &err, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    dbus_message_unref(r);
  }
  dbus_error_free(&err);
  return pid;
}

DBusMessage* property(DBusMessage* call) {
  const char* iface = nullptr;
  const char* name = nullptr;
  DBusError err;
  dbus_error_init(&err);
  if (!dbus_message_get_args(call, &err, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID)) {
    dbus_error_free(&err);
    return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "two strings expected");
  }
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(reply, &it);
  if (std::strcmp(name, "MaxRealtimePriority") == 0 || std::strcmp(name, "MinNiceLevel") == 0) {
    const dbus_int32_t v = std::strcmp(name, "MinNiceLevel") == 0 ? -15 : kMaxPriority;
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &v);
  } else if (std::strcmp(name, "RTTimeUSecMax") == 0) {
    const dbus_int64_t v = kMaxRuntimeUsec;
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &v);
  } else {
    dbus_message_unref(reply);
    return dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, name);
  }
  dbus_message_iter_close_container(&it, &variant);
  return reply;
}

DBusMessage* makeThreadRealtime(DBusConnection* c, DBusMessage* call) {
  dbus_uint64_t tid = 0;
  dbus_uint32_t priority = 0;
  DBusError err;
  dbus_error_init(&err);
  if (!dbus_message_get_args(call, &err, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32, &priority,
                             DBUS_TYPE_INVALID)) {
    dbus_error_free(&err);
    return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "(tu) expected");
  }
  const uint32_t pid = callerPid(c, dbus_message_get_sender(call));
  long long soft = -1, hard = -1;
  readRuntimeLimit(pid, &soft, &hard);
  const char* why = nullptr;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  if (gRefuse)
    why = "told to refuse";
  else if (pid == 0 || access(task.c_str(), F_OK) != 0)
    why = "thread-not-in-caller's-process";
  else if (priority < 1 || priority > static_cast<dbus_uint32_t>(kMaxPriority))
    why = "priority-out-of-range";
  else if (hard < 0 || hard > kMaxRuntimeUsec)
    why = "RLIMIT_RTTIME-not-set";
  sched_param p{};
  p.sched_priority = static_cast<int>(priority);
  if (!why && sched_setscheduler(static_cast<pid_t>(tid), SCHED_RR | SCHED_RESET_ON_FORK, &p) != 0)
    why = "sched_setscheduler-failed";
  std::fprintf(gLog, "MakeThreadRealtime %llu %u %lld %lld %s %s\n", static_cast<unsigned long long>(tid),
               priority, soft, hard, why ? "refused" : "granted", why ? why : "-");
  std::fflush(gLog);
  if (why) return dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, why);
  return dbus_message_new_method_return(call);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-realtimekit LOG [grant|refuse]\n");
    return 2;
  }
  gLog = std::fopen(argv[1], "w");
  if (!gLog) return 1;
  gRefuse = argc > 2 && std::strcmp(argv[2], "refuse") == 0;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
  if (!c) {
    std::fprintf(stderr, "fake-realtimekit: %s\n", err.message);
    return 1;
  }
  if (dbus_bus_request_name(c, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "fake-realtimekit: cannot own %s\n", kName);
    return 1;
  }
  std::fprintf(gLog, "ready\n");
  std::fflush(gLog);
  while (dbus_connection_read_write(c, -1)) {
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      DBusMessage* reply = nullptr;
      if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get") &&
          std::strcmp(dbus_message_get_path(m), kPath) == 0)
        reply = property(m);
      else if (dbus_message_is_method_call(m, kName, "MakeThreadRealtime") &&
               std::strcmp(dbus_message_get_path(m), kPath) == 0)
        reply = makeThreadRealtime(c, m);
      else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL)
        reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not offered");
      if (reply) {
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(m);
    }
  }
  return 0;
}
