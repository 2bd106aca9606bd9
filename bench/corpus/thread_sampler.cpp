#include "thread_sampler.h"

#include <fcntl.h>
#include <link.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vp::bench {

namespace {

enum class Side : uint8_t { Ours, Driver, Caller };

struct Range {
  uintptr_t begin, end;
  Side side;
};

// Room for every executable segment of a GL process (a few hundred libraries at most).
constexpr int kMaxRanges = 1024;
Range gRanges[kMaxRanges];
int gRangeCount = 0;
bool gSawDriver = false;

// The libraries that make up the GL driver on Mesa: the dispatch layers (libepoxy, libGLX/libEGL,
// libglapi), the gallium driver and the DRI loaders, and LLVM, which llvmpipe compiles shaders with.
bool isDriverFile(const char* name) {
  static const char* const kDriverNames[] = {"libGL",      "libEGL",  "libOpenGL", "libglapi",
                                             "libgallium", "_dri.so", "/dri/",     "libLLVM",
                                             "libepoxy",   "libdrm",  "libgbm"};
  for (const char* part : kDriverNames)
    if (std::strstr(name, part)) return true;
  return false;
}

int addFile(dl_phdr_info* info, size_t, void* data) {
  bool* first = static_cast<bool*>(data);
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  // The first object is the executable itself, which holds the engine and the runner's code.
  Side side = *first ? Side::Ours : isDriverFile(name) ? Side::Driver : Side::Caller;
  *first = false;
  if (side == Side::Driver) gSawDriver = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X) || gRangeCount == kMaxRanges) continue;
    const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    gRanges[gRangeCount++] = {begin, begin + segment.p_memsz, side};
  }
  return 0;
}

// Returns false for an address in no loaded file. The ranges are sorted by mapLoadedFiles.
bool sideOf(uintptr_t address, Side* side) {
  int low = 0, high = gRangeCount;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (gRanges[middle].end <= address)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == gRangeCount || address < gRanges[low].begin) return false;
  *side = gRanges[low].side;
  return true;
}

int gEvent = -1;
uintptr_t gStackTop = 0;
std::atomic<uint64_t> gOurs{0}, gDriver{0}, gHandlerNs{0};

uint64_t nanoseconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Which side the interrupted code works for. The unwinder is not safe here (it may take a lock the
// interrupted code holds while the driver registers compiled code), so the live stack is scanned
// upwards for the first word that points into our code or the driver's: in code without frame
// pointers that is the nearest return address that says who called the library we are in.
Side classify(const ucontext_t* context) {
  Side side;
  const uintptr_t pc = context->uc_mcontext.gregs[REG_RIP];
  if (!sideOf(pc, &side)) return Side::Driver;  // compiled shader code
  if (side != Side::Caller) return side;
  const uintptr_t* word = reinterpret_cast<const uintptr_t*>(context->uc_mcontext.gregs[REG_RSP]);
  const uintptr_t* top = reinterpret_cast<const uintptr_t*>(gStackTop);
  for (int i = 0; i < 16384 && word < top; ++i, ++word)
    if (sideOf(*word, &side) && side != Side::Caller) return side;
  return Side::Ours;
}

void onSample(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const uint64_t began = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  (classify(static_cast<const ucontext_t*>(context)) == Side::Driver ? gDriver : gOurs)
      .fetch_add(1, std::memory_order_relaxed);
  gHandlerNs.fetch_add(nanoseconds(CLOCK_THREAD_CPUTIME_ID) - began, std::memory_order_relaxed);
  errno = savedErrno;
}

}  // namespace

bool ThreadSampler::mapLoadedFiles(const char** error) {
  gRangeCount = 0;
  gSawDriver = false;
  bool first = true;
  dl_iterate_phdr(addFile, &first);
  std::sort(gRanges, gRanges + gRangeCount, [](const Range& a, const Range& b) { return a.begin < b.begin; });
  if (!gSawDriver) *error = "no GL driver library is loaded";
  return gSawDriver;
}

bool ThreadSampler::start(uint64_t periodNanoseconds) {
  pthread_attr_t attributes;
  void* stackLow = nullptr;
  size_t stackSize = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  pthread_attr_getstack(&attributes, &stackLow, &stackSize);
  pthread_attr_destroy(&attributes);
  gStackTop = reinterpret_cast<uintptr_t>(stackLow) + stackSize;

  struct sigaction action = {};
  action.sa_sigaction = onSample;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPROF, &action, nullptr) != 0) return false;

  // The kernel's timers on a thread's CPU clock fire only at scheduler ticks (milliseconds), too
  // coarse for frames of a fraction of a millisecond; the task clock of a perf event is driven by
  // a high-resolution timer and counts only while this thread runs.
  perf_event_attr event = {};
  event.size = sizeof event;
  event.type = PERF_TYPE_SOFTWARE;
  event.config = PERF_COUNT_SW_TASK_CLOCK;
  event.sample_period = periodNanoseconds;
  event.wakeup_events = 1;
  event.exclude_kernel = 1;
  event.exclude_hv = 1;
  event.disabled = 1;
  gEvent = static_cast<int>(syscall(SYS_perf_event_open, &event, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (gEvent < 0) return false;
  // Each overflow signals this thread.
  f_owner_ex owner = {F_OWNER_TID, static_cast<pid_t>(syscall(SYS_gettid))};
  if (fcntl(gEvent, F_SETOWN_EX, &owner) != 0 || fcntl(gEvent, F_SETSIG, SIGPROF) != 0 ||
      fcntl(gEvent, F_SETFL, fcntl(gEvent, F_GETFL) | O_ASYNC) != 0 ||
      ioctl(gEvent, PERF_EVENT_IOC_ENABLE, 0) != 0) {
    close(gEvent);
    gEvent = -1;
    return false;
  }
  return true;
}

void ThreadSampler::stop() {
  if (gEvent < 0) return;
  ioctl(gEvent, PERF_EVENT_IOC_DISABLE, 0);
  close(gEvent);
  gEvent = -1;
}

SampleCounts ThreadSampler::take() {
  SampleCounts counts;
  counts.ours = gOurs.exchange(0, std::memory_order_relaxed);
  counts.driver = gDriver.exchange(0, std::memory_order_relaxed);
  counts.handlerNanoseconds = gHandlerNs.exchange(0, std::memory_order_relaxed);
  return counts;
}

uint64_t threadCpuNanoseconds() { return nanoseconds(CLOCK_THREAD_CPUTIME_ID); }
uint64_t wallNanoseconds() { return nanoseconds(CLOCK_MONOTONIC); }

}  // namespace vp::bench
