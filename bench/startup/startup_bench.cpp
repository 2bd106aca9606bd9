// Start-up time: from the moment the bundle's executable is spawned to the moment its first frame is
// on screen, as a user sees it. The bundle plays a composition that clears to a colour no other
// window shows; the root window's pixel at the centre of the (centred) content is polled until it
// turns that colour. Run on an X server: bench/startup/run (Xvfb + openbox).
//
// Each repetition is one launch; Google Benchmark reports the mean, median and spread of 20. The
// counter first_flush_ms is the runner's own account (VESPERPLAY_TRACE_FIRST_FRAME=1): when its first
// frame was flushed, on the same monotonic clock; the difference to the time is the X server's share.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// colour.qtz clears to (0.2, 0.8, 0.4).
constexpr int kRed = 51, kGreen = 204, kBlue = 102, kTolerance = 4;
constexpr auto kLaunchTimeout = std::chrono::seconds(20);

struct Fixture {
  fs::path dir;
  std::string executable;
  Display* display = nullptr;
  int probeX = 0, probeY = 0;
  std::string log;

  Fixture() {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X server: run under tests/support/with-x --wm");
    // The window is 512 x 384, centred: its content's centre is the screen's centre.
    probeX = DisplayWidth(display, DefaultScreen(display)) / 2;
    probeY = DisplayHeight(display, DefaultScreen(display)) / 2;
    char pattern[] = "/tmp/vp-startup-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    const fs::path bundle = dir / "Startup.app";
    const std::string cmd = std::string("'") + VP_PACK + "' build '" + VP_COMPOSITION + "' -o '" +
                            bundle.string() + "' --runner '" + VP_RUNNER + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("vesperplay-pack failed: " + cmd);
    executable = (bundle / "Contents" / "MacOS" / "Startup").string();
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("VESPERPLAY_TRACE_FIRST_FRAME", "1", 1);
    log = (dir / "stderr.log").string();
  }
  ~Fixture() {
    if (display) XCloseDisplay(display);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  bool showsColour() {
    XImage* image = XGetImage(display, DefaultRootWindow(display), probeX, probeY, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
    return std::abs(r - kRed) <= kTolerance && std::abs(g - kGreen) <= kTolerance &&
           std::abs(b - kBlue) <= kTolerance;
  }
};

double monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The runner's "vesperplay: first frame <seconds>" line, or a negative number when there is none.
double tracedFirstFrame(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  const std::string tag = "vesperplay: first frame ";
  while (std::getline(in, line)) {
    const size_t at = line.find(tag);
    if (at != std::string::npos) return std::strtod(line.c_str() + at + tag.size(), nullptr);
  }
  return -1;
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // A leftover picture from the previous launch must be gone, or it would be taken for the new one.
    for (int i = 0; i < 2000 && f.showsColour(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<char*> argv{const_cast<char*>(f.executable.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, f.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double startSeconds = monotonicSeconds();
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, f.executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("cannot start the bundle");
      break;
    }
    bool shown = false;
    while (Clock::now() - start < kLaunchTimeout) {
      if (f.showsColour()) {
        shown = true;
        break;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto end = Clock::now();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!shown) {
      state.SkipWithError("no first frame on screen");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (const double traced = tracedFirstFrame(f.log); traced > 0)
      state.counters["first_flush_ms"] = (traced - startSeconds) * 1000.0;
  }
}
BENCHMARK(BM_StartupToFirstFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
