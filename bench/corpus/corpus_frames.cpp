// Renders every composition of a corpus off screen, as vesperplay-shot does, for a fixed number of
// frames, and reports per file what a frame costs the engine itself (evaluation and our drawing
// code) apart from the GL driver, as median and 99th percentile.
//
//   vp_corpus_bench [--frames N] [--warmup N] [--size WxH] [--period-us N] [--timeout S]
//                   [--filter TEXT] [--csv FILE] [CORPUS_DIR]
//
// How the time is split (see docs/performance.md):
// - Each frame is timed on the render thread's own CPU clock, from the render call to the end of
//   glFinish. llvmpipe rasterises on threads of its own (LP_NUM_THREADS, one per core by default),
//   so fragment work is not in this figure; what the driver does on our thread (state checks,
//   vertex processing, binning, texture uploads, shader compiling) is.
// - Then as many frames again run under a sampler on the same thread (thread_sampler.h), which
//   tells the driver's share of that thread's time from ours. The sampler's interruptions cost
//   time of their own, so it runs apart from the timed frames.
// - Engine time per frame = the frame's thread CPU time × (1 − the file's driver share): the split
//   is the file's average, applied to every frame.
// - Wall time per frame (raster threads and waiting included) is printed for reference.
//
// Each file runs in a child process of its own, so that a crash, a hang or a leak in one file does
// not spoil the others. Network access stays off (VESPERPLAY_OFFLINE=1).
#include <epoxy/gl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/offscreen_context.h"
#include "thread_sampler.h"
#include "tools/shot/shot.h"

namespace {

using namespace vp;
using foundation::Ref;

struct Options {
  std::string corpus = VP_DEFAULT_CORPUS_DIR;
  int frames = 100;
  int warmup = 5;
  int width = 640, height = 480;
  uint64_t periodNs = 100000;
  int timeoutSeconds = 600;
  std::string filter;
  std::string csv;
};

// What one file's child reports back through its pipe.
struct FileResult {
  std::string path;
  std::string status = "ok";  // ok, incomplete, or why it failed
  int frames = 0;
  double engineMedian = 0, engineP99 = 0;
  double driverMedian = 0;
  double threadMedian = 0, threadP99 = 0;
  double wallMedian = 0;
  double firstFrame = 0;   // thread CPU of the first frame, shaders and uploads included
  double driverShare = 0;  // of the render thread's CPU time over the measured frames
  double samplerCost = 0;  // share of the thread's time spent in the sampler
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least p of the values at or below it.
  const size_t rank = static_cast<size_t>(std::ceil(p * double(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

constexpr double kMs = 1e-6;  // nanoseconds to milliseconds

// In the child: renders one file and fills the figures. Returns false with result.status saying why.
bool measure(const Options& options, FileResult& result) {
  shot::Source source;
  std::string error;
  if (!shot::readSource(result.path, &source, &error)) return result.status = "unreadable: " + error, false;
  engine::registerRuntimeClasses();
  Ref<engine::QCComposition> composition =
      engine::QCComposition::compositionWithData(source.composition.get());
  if (!composition) return result.status = "not a composition", false;

  auto context = engine::gl::OffscreenContext::create(&error);
  if (!context || !context->makeCurrent()) return result.status = "no off-screen GL: " + error, false;
  const char* mapError = "";
  if (!bench::ThreadSampler::mapLoadedFiles(&mapError)) return result.status = mapError, false;

  auto target = std::make_unique<engine::gl::Framebuffer>();
  if (!target->create(options.width, options.height, &error)) return result.status = error, false;
  Ref<engine::QCRenderer> renderer =
      engine::QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
  if (!renderer) return result.status = "the patch graph cannot be built", false;
  renderer->setViewportSize(options.width, options.height);
  // Relative paths (image files) are read from beside the composition, as the runner arranges.
  if (foundation::MutableDictionary* userInfo = renderer->patch()->userInfo()) {
    auto rendererOptions = foundation::make<foundation::MutableDictionary>();
    rendererOptions->setObject(
        foundation::URL::fileURLWithPath(std::filesystem::absolute(result.path).string()), "compositionURL");
    userInfo->setObject(rendererOptions, engine::QCRendererOptionsKey);
  }
  const Ref<foundation::Dictionary> arguments = foundation::make<foundation::MutableDictionary>();

  bool complete = true;
  int frame = 0;
  auto render = [&] {
    target->bind();
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();  // the clear is the harness's, not the composition's
    bench::ThreadSampler::take();
    const uint64_t cpu0 = bench::threadCpuNanoseconds(), wall0 = bench::wallNanoseconds();
    complete &= renderer->renderAtTime(frame / 60.0, arguments.get());
    glFinish();
    const uint64_t cpu = bench::threadCpuNanoseconds() - cpu0, wall = bench::wallNanoseconds() - wall0;
    ++frame;
    return std::make_pair(std::make_pair(cpu, wall), bench::ThreadSampler::take());
  };

  // First the frames as they are, on the thread's CPU clock alone; then as many again under the
  // sampler, whose interruptions cost the thread time of their own, for the driver's share.
  std::vector<double> threadMs, wallMs;
  for (int i = 0; i < options.warmup + options.frames; ++i) {
    const auto [times, samples] = render();
    if (i == 0) result.firstFrame = double(times.first) * kMs;
    if (i < options.warmup) continue;
    threadMs.push_back(double(times.first) * kMs);
    wallMs.push_back(double(times.second) * kMs);
  }
  // Without perf events (kernel.perf_event_paranoid above 2) the frames are still timed; the engine
  // columns then hold the driver's in-thread time too, and the status says so.
  const bool sampling = bench::ThreadSampler::start(options.periodNs);
  uint64_t ours = 0, driver = 0, handlerNs = 0, cpuNs = 0;
  for (int i = 0; sampling && i < options.frames; ++i) {
    const auto [times, samples] = render();
    ours += samples.ours, driver += samples.driver, handlerNs += samples.handlerNanoseconds,
        cpuNs += times.first;
  }
  bench::ThreadSampler::stop();
  renderer = nullptr;  // its GL objects go while the context is current
  target = nullptr;
  context->release();

  result.frames = options.frames;
  result.driverShare = ours + driver ? double(driver) / double(ours + driver) : 0;
  result.samplerCost = cpuNs ? double(handlerNs) / double(cpuNs) : 0;
  std::vector<double> engineMs;
  for (double t : threadMs) engineMs.push_back(t * (1 - result.driverShare));
  result.engineMedian = percentile(engineMs, 0.5);
  result.engineP99 = percentile(engineMs, 0.99);
  result.driverMedian = percentile(threadMs, 0.5) * result.driverShare;
  result.threadMedian = percentile(threadMs, 0.5);
  result.threadP99 = percentile(threadMs, 0.99);
  result.wallMedian = percentile(wallMs, 0.5);
  if (!complete) result.status = "incomplete";
  if (!sampling) result.status += ", driver not told apart: the system refuses perf events";
  return true;
}

std::string serialise(const FileResult& r) {
  std::ostringstream out;
  out.precision(9);
  out << r.frames << ' ' << r.engineMedian << ' ' << r.engineP99 << ' ' << r.driverMedian << ' '
      << r.threadMedian << ' ' << r.threadP99 << ' ' << r.wallMedian << ' ' << r.firstFrame << ' '
      << r.driverShare << ' ' << r.samplerCost << ' ' << r.status;
  return out.str();
}

void deserialise(const std::string& text, FileResult& r) {
  std::istringstream in(text);
  in >> r.frames >> r.engineMedian >> r.engineP99 >> r.driverMedian >> r.threadMedian >> r.threadP99 >>
      r.wallMedian >> r.firstFrame >> r.driverShare >> r.samplerCost;
  std::getline(in >> std::ws, r.status);
  if (!in && r.status.empty()) r.status = "no figures from the child";
}

// Runs one file in a child process; the parent only waits, with a deadline.
FileResult runFile(const Options& options, const std::string& path) {
  FileResult result;
  result.path = path;
  int fds[2];
  if (pipe(fds) != 0) return result.status = std::string("pipe: ") + std::strerror(errno), result;
  std::cout.flush(), std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) return result.status = std::string("fork: ") + std::strerror(errno), result;
  if (child == 0) {
    close(fds[0]);
    FileResult mine;
    mine.path = path;
    if (!measure(options, mine)) mine.frames = 0;
    const std::string text = serialise(mine);
    ssize_t ignored = write(fds[1], text.data(), text.size());
    (void)ignored;
    _exit(0);  // no static destructors of a half-torn-down GL process
  }
  close(fds[1]);
  std::string text;
  const uint64_t deadline = bench::wallNanoseconds() + uint64_t(options.timeoutSeconds) * 1000000000u;
  bool timedOut = false;
  for (;;) {
    const uint64_t now = bench::wallNanoseconds();
    if (now >= deadline) {
      timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, int(std::min<uint64_t>((deadline - now) / 1000000u + 1, 1000))) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (timedOut)
    result.status = "timed out after " + std::to_string(options.timeoutSeconds) + " s";
  else if (WIFSIGNALED(status))
    result.status = std::string("crashed: ") + strsignal(WTERMSIG(status));
  else if (text.empty())
    result.status = "exited without figures (status " + std::to_string(WEXITSTATUS(status)) + ")";
  else
    deserialise(text, result);
  return result;
}

bool parseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "vp_corpus_bench: " << name << " needs a value\n";
        return nullptr;
      }
      return argv[++i];
    };
    auto number = [&](const char* name, long low, long high, long* out) {
      const char* text = value(name);
      if (!text) return false;
      char* end = nullptr;
      const long v = std::strtol(text, &end, 10);
      if (*text == '\0' || *end != '\0' || v < low || v > high) {
        std::cerr << "vp_corpus_bench: " << name << " takes a whole number from " << low << " to " << high
                  << "\n";
        return false;
      }
      return *out = v, true;
    };
    long n = 0;
    if (a == "--frames") {
      if (!number("--frames", 1, 100000, &n)) return false;
      o.frames = int(n);
    } else if (a == "--warmup") {
      if (!number("--warmup", 1, 100000, &n)) return false;
      o.warmup = int(n);
    } else if (a == "--period-us") {
      if (!number("--period-us", 10, 1000000, &n)) return false;
      o.periodNs = uint64_t(n) * 1000u;
    } else if (a == "--timeout") {
      if (!number("--timeout", 1, 86400, &n)) return false;
      o.timeoutSeconds = int(n);
    } else if (a == "--size") {
      const char* text = value("--size");
      if (!text) return false;
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384) {
        std::cerr << "vp_corpus_bench: --size takes WIDTHxHEIGHT, each 1 to 16384\n";
        return false;
      }
      o.width = w, o.height = h;
    } else if (a == "--filter") {
      const char* text = value("--filter");
      if (!text) return false;
      o.filter = text;
    } else if (a == "--csv") {
      const char* text = value("--csv");
      if (!text) return false;
      o.csv = text;
    } else if (a == "--help" || a == "-h") {
      std::cout
          << "usage: vp_corpus_bench [--frames N] [--warmup N] [--size WxH] [--period-us N] [--timeout S]\n"
             "                       [--filter TEXT] [--csv FILE] [CORPUS_DIR]\n";
      std::exit(0);
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "vp_corpus_bench: unknown option " << a << " (--help lists them)\n";
      return false;
    } else {
      o.corpus = a;
    }
  }
  return true;
}

std::string fixed(double v, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArguments(argc, argv, options)) return 2;
  // Files that fetch from the network must not reach it from a benchmark.
  setenv("VESPERPLAY_OFFLINE", "1", 1);

  std::vector<std::string> files;
  std::error_code failure;
  for (auto it = std::filesystem::recursive_directory_iterator(options.corpus, failure);
       !failure && it != std::filesystem::recursive_directory_iterator(); it.increment(failure)) {
    const std::string path = it->path().string();
    if (it->is_regular_file() && it->path().extension() == ".qtz" &&
        (options.filter.empty() || path.find(options.filter) != std::string::npos))
      files.push_back(path);
  }
  if (failure) {
    std::cerr << "vp_corpus_bench: " << options.corpus << ": " << failure.message() << "\n";
    return 1;
  }
  if (files.empty()) {
    std::cerr << "vp_corpus_bench: no .qtz files in " << options.corpus
              << (options.filter.empty() ? "" : " matching '" + options.filter + "'") << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  const char* threads = std::getenv("LP_NUM_THREADS");
  std::cout << "# " << files.size() << " files, " << options.width << "x" << options.height << ", "
            << options.warmup << " warm-up + " << options.frames
            << " measured frames at 60 Hz steps, sampling every " << options.periodNs / 1000
            << " us of render-thread CPU, LP_NUM_THREADS=" << (threads ? threads : "(driver default)")
            << "\n\n";
  std::cout
      << "| file | engine median ms | engine p99 ms | driver in thread median ms | thread CPU median ms | "
         "thread CPU p99 ms | wall median ms | first frame CPU ms | status |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";

  std::vector<FileResult> results;
  const std::string prefix = options.corpus + (options.corpus.back() == '/' ? "" : "/");
  for (size_t i = 0; i < files.size(); ++i) {
    const uint64_t began = bench::wallNanoseconds();
    FileResult r = runFile(options, files[i]);
    const std::string name = r.path.rfind(prefix, 0) == 0 ? r.path.substr(prefix.size()) : r.path;
    std::cerr << "[" << i + 1 << "/" << files.size() << "] " << name << ": "
              << fixed(double(bench::wallNanoseconds() - began) * 1e-9, 1) << " s, " << r.status << "\n";
    if (r.frames)
      std::cout << "| " << name << " | " << fixed(r.engineMedian) << " | " << fixed(r.engineP99) << " | "
                << fixed(r.driverMedian) << " | " << fixed(r.threadMedian) << " | " << fixed(r.threadP99)
                << " | " << fixed(r.wallMedian) << " | " << fixed(r.firstFrame, 1) << " | " << r.status
                << " |\n";
    else
      std::cout << "| " << name << " | – | – | – | – | – | – | – | " << r.status << " |\n";
    std::cout.flush();
    r.path = name;
    results.push_back(r);
  }

  std::vector<FileResult> measured;
  for (const FileResult& r : results)
    if (r.frames) measured.push_back(r);
  std::vector<double> medians, shares, costs;
  for (const FileResult& r : measured) {
    medians.push_back(r.engineMedian);
    shares.push_back(r.driverShare);
    costs.push_back(r.samplerCost);
  }
  std::sort(measured.begin(), measured.end(),
            [](const FileResult& a, const FileResult& b) { return a.engineMedian > b.engineMedian; });
  std::cout << "\n"
            << measured.size() << " of " << results.size()
            << " files measured. Engine time per frame: median of medians " << fixed(percentile(medians, 0.5))
            << " ms; driver share of the render thread's CPU time, median over files "
            << fixed(100 * percentile(shares, 0.5), 0) << "%; sampler cost, median over files "
            << fixed(100 * percentile(costs, 0.5), 1) << "%.\nSlowest (engine median / p99 ms):";
  for (size_t i = 0; i < std::min<size_t>(10, measured.size()); ++i)
    std::cout << (i ? "; " : " ") << measured[i].path << " " << fixed(measured[i].engineMedian) << " / "
              << fixed(measured[i].engineP99);
  std::cout << "\n";
  for (const FileResult& r : results)
    if (!r.frames) std::cout << "Not measured: " << r.path << ": " << r.status << "\n";

  if (!options.csv.empty()) {
    std::ofstream csv(options.csv);
    csv << "file,engine_median_ms,engine_p99_ms,driver_median_ms,thread_median_ms,thread_p99_ms,wall_median_"
           "ms,"
           "first_frame_ms,driver_share,sampler_cost,status\n";
    for (const FileResult& r : results)
      csv << '"' << r.path << "\"," << r.engineMedian << ',' << r.engineP99 << ',' << r.driverMedian << ','
          << r.threadMedian << ',' << r.threadP99 << ',' << r.wallMedian << ',' << r.firstFrame << ','
          << r.driverShare << ',' << r.samplerCost << ",\"" << r.status << "\"\n";
    if (!csv) {
      std::cerr << "vp_corpus_bench: cannot write " << options.csv << "\n";
      return 1;
    }
  }
  return 0;
}
