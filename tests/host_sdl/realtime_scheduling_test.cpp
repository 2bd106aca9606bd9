// Real-time priority from RealtimeKit, against a RealtimeKit of our own on a private bus: the link asks
// within the service's limits and gets SCHED_RR with SCHED_RESET_ON_FORK; a refusal, a missing service or
// a missing bus leave an ordinary link that still ticks; a frame that runs past RLIMIT_RTTIME costs the
// link its priority, not the process its life.
#include "host/realtime_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/display_link_thread.h"

// Declared so that posix_spawnp hands each child the test's environment as it stands at spawn
// time; the service started after SetUp therefore inherits DBUS_SYSTEM_BUS_ADDRESS.
extern char** environ;

namespace vp::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs args[0], looked up on PATH, with args as its argv, and returns the child's pid, or -1 when
// posix_spawnp reports a failure. The const_cast only fits the argv type; the strings stay owned
// by args for the whole call.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Terminates and reaps a child from spawn, then sets pid to -1, so calling it again does nothing.
// This lets a test end the service itself and still leave TearDown's end(service) harmless.
void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A file that cannot be opened reads as an empty string, so polling the service's log before the
// service has written it simply sees no "ready" yet.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Checks pred first, then every 10 ms. Returns false once limit has passed without pred holding,
// with no final check after the deadline.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Splits PATH on ':' and reports whether any directory holds an executable file of that name. An
// unset PATH gives false.
bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// A private bus standing in for the system bus, and optionally the fake service on it.
class RealtimeKitTest : public ::testing::Test {
 protected:
  fs::path dir;
  pid_t bus = -1, service = -1;

  // The daemon runs with the session configuration on a socket inside a fresh temporary directory.
  // SetUp waits up to 10 s for the socket file, then points the system-bus address at it, so the
  // link's request for real-time priority goes to this bus.
  void SetUp() override {
    if (!onPath("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
    char tmpl[] = "/tmp/vp-rtkit-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    const std::string address = "unix:path=" + (dir / "bus").string();
    bus = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_GT(bus, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "bus"); })) << "the private bus did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }

  // The service is ended before the bus it is connected to. The directory is removed only when
  // SetUp got as far as creating it, which it does not when dbus-daemon is missing.
  void TearDown() override {
    end(service);
    end(bus);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!dir.empty()) fs::remove_all(dir);
  }

  // The service is given the log path and a mode. rfind("ready", 0) only matches at position 0, so
  // this waits until the log begins with "ready".
  void startService(const char* mode) {
    service = spawn({VP_FAKE_REALTIMEKIT, (dir / "log").string(), mode});
    ASSERT_GT(service, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(dir / "log").rfind("ready", 0) == 0; }))
        << "the fake RealtimeKit did not come up";
  }

  std::string serviceLog() { return readFile(dir / "log"); }
};

struct Ticks {
  std::atomic<int> count{0};
  std::atomic<int> policy{-1};
  std::atomic<pid_t> tid{0};
  std::atomic<bool> runaway{false};  // first tick keeps the CPU until the priority is withdrawn
  std::atomic<bool> withdrawn{false};
  DisplayLinkThread* link = nullptr;
  std::atomic<int> schedulingAfter{-1};
};

// Tick 0 records the policy and kernel thread id of the link thread. With runaway set, it then
// spins for up to 3 s until realtimeWithdrawals() changes, and stores whether it did. Tick 2
// records what the link reports about its scheduling, while the link is still running.
void onTick(const DisplayLinkTime&, void* ctx) {
  auto* t = static_cast<Ticks*>(ctx);
  const int n = t->count.fetch_add(1);
  if (n == 0) {
    t->policy = sched_getscheduler(0);
    t->tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (t->runaway) {
      const uint32_t before = realtimeWithdrawals();
      const auto until = std::chrono::steady_clock::now() + 3s;
      while (realtimeWithdrawals() == before && std::chrono::steady_clock::now() < until) {
      }
      t->withdrawn = realtimeWithdrawals() != before;
    }
  } else if (n == 2) {
    t->schedulingAfter = static_cast<int>(t->link->scheduling());
  }
}

// The callback and its context are set before start. stop() runs whether or not atLeast ticks
// arrived, so the checks that follow always see a stopped link.
void runLink(DisplayLinkThread& link, Ticks& ticks, int atLeast) {
  ticks.link = &link;
  link.setRealtimeSources(false, true);  // root would get SCHED_FIFO from the kernel first
  link.setCallback(onTick, &ticks);
  link.start();
  EXPECT_TRUE(waitFor([&] { return ticks.count.load() >= atLeast; })) << ticks.count.load() << " ticks";
  link.stop();
}

TEST_F(RealtimeKitTest, GrantsRoundRobinWithResetOnForkWithinTheServiceLimits) {
  if (geteuid() != 0) GTEST_SKIP() << "the fake service needs root to change another process's thread";
  startService("grant");
  DisplayLinkThread link(120.0);
  Ticks ticks;
  runLink(link, ticks, 3);
  EXPECT_EQ(link.scheduling(), LinkScheduling::RealtimeKit) << serviceLog();
  // The policy is read on the link thread itself, so it carries the SCHED_RESET_ON_FORK flag ORed
  // into SCHED_RR.
  EXPECT_EQ(ticks.policy.load(), SCHED_RR | SCHED_RESET_ON_FORK);
  // Asked for the link thread, at the link's priority, with RLIMIT_RTTIME within the service's limit.
  const std::string expected = "MakeThreadRealtime " + std::to_string(ticks.tid.load()) + " 2 ";
  EXPECT_NE(serviceLog().find(expected), std::string::npos) << serviceLog();
  EXPECT_NE(serviceLog().find(" granted -"), std::string::npos) << serviceLog();
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &rl), 0);
  // RLIMIT_RTTIME is counted in microseconds of CPU time under a real-time policy. The soft limit
  // must lie below the hard one, so the handled SIGXCPU arrives before the kill.
  EXPECT_LE(rl.rlim_max, 200'000u);
  EXPECT_LT(rl.rlim_cur, rl.rlim_max);  // SIGXCPU, handled, comes before SIGKILL
}

TEST_F(RealtimeKitTest, WithoutRealtimeKitTheLinkRunsAsAnOrdinaryThread) {
  struct Case {
    const char* what;
    const char* service;  // nullptr: none on the bus
    bool bus;
  };
  const Case cases[] = {
      {"the service refuses", "refuse", true},
      {"no service on the bus", nullptr, true},
      {"no bus at all", nullptr, false},
  };
  // The cases share one bus and run in order. Each one ends its service, so the next starts with
  // none. The last case points the address at a socket path that does not exist, and TearDown
  // unsets the address afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.service) startService(c.service);
    if (!c.bus) setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
    DisplayLinkThread link(120.0);
    Ticks ticks;
    runLink(link, ticks, 3);
    EXPECT_EQ(link.scheduling(), LinkScheduling::Ordinary);
    EXPECT_EQ(ticks.policy.load(), SCHED_OTHER);
    end(service);
  }
  // The log file outlives the refusing service, so its record of the refusal can still be read
  // after the loop.
  EXPECT_NE(serviceLog().find("refused told to refuse"), std::string::npos) << serviceLog();
}

// At 60 Hz, with the first tick spinning until the limit is hit. The test only passes if the
// process survives to reach the checks.
TEST_F(RealtimeKitTest, AFrameRunningPastTheRuntimeLimitCostsThePriorityNotTheProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "the fake service needs root to change another process's thread";
  startService("grant");
  DisplayLinkThread link(60.0);
  Ticks ticks;
  ticks.runaway = true;
  runLink(link, ticks, 3);
  ASSERT_EQ(ticks.policy.load(), SCHED_RR | SCHED_RESET_ON_FORK) << serviceLog();
  EXPECT_TRUE(ticks.withdrawn.load()) << "no SIGXCPU within 3 s of spinning";
  // Read on tick 2, after the withdrawal, so the link already reports Ordinary while it is still
  // running, not just after stop.
  EXPECT_EQ(ticks.schedulingAfter.load(), static_cast<int>(LinkScheduling::Ordinary));
  EXPECT_EQ(link.scheduling(), LinkScheduling::Ordinary);
}

}  // namespace
}  // namespace vp::host
