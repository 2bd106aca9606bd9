// The per-frame path of the controller on the simulated host, with a renderer that draws nothing:
// time per frame and heap allocations per frame (counted by replacing the global operator new).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "../support/count_allocations.h"
#include "engine/engine.h"
#include "foundation/plist.h"
#include "host/sim/sim_host.h"
#include "runner/controller/RunnerController.h"
#include "runner/controller/frame_statistics.h"
#include "runner/controller/platform_services.h"
#include "runner/package/descrambler.h"

namespace {

using vp::bench::gAllocations;
using vp::bench::gCounting;

using namespace vp;
using foundation::Ref;

// Evaluates nothing, draws nothing, publishes nothing: only the controller's own work remains.
class NullRenderer final : public engine::QCRenderer {
 public:
  NullRenderer() : QCRenderer(nullptr, nullptr, nullptr, nullptr) {}
  bool renderAtTime(double, const foundation::Dictionary*) override { return true; }
  bool setValueForInputKey(foundation::Object*, std::string_view) override { return true; }
  Ref<foundation::Object> valueForOutputKey(std::string_view) override { return nullptr; }
};

struct Bench {
  std::string dir;
  std::unique_ptr<host::sim::SimHost> host;
  std::unique_ptr<runner::RunnerController> controller;
  std::unique_ptr<runner::FrameStatistics> statistics;

  Bench(bool protocol, bool withStatistics) {
    engine::registerRuntimeClasses();
    char tmpl[] = "/tmp/vp-runner-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    const std::string bundle = dir + "/Bench.app";
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    auto root = foundation::make<foundation::MutableDictionary>();
    auto patch = foundation::make<foundation::MutableDictionary>();
    patch->setObject(foundation::String::with("QCPatch"), "class");
    patch->setObject(foundation::make<foundation::MutableDictionary>(), "state");
    root->setObject(patch, "rootPatch");
    if (protocol) {
      auto list = foundation::make<foundation::MutableArray>();
      list->addObject(foundation::String::with(runner::kApplicationProtocol));
      root->setObject(list, "protocols");
    }
    std::vector<uint8_t> bytes = foundation::xmlData(*root);
    runner::scramble(bytes);
    std::ofstream(bundle + "/Contents/Resources/.stub.qtz", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    runner::services::setMainBundlePath(bundle);
    runner::services::resetDefaults();

    host = std::make_unique<host::sim::SimHost>();
    if (withStatistics) statistics = std::make_unique<runner::FrameStatistics>(*host);
    runner::services::setFrameStatistics(statistics.get());
    controller = std::make_unique<runner::RunnerController>(*host);
    controller->setRendererFactory(
        [](void*, void*, void*, engine::QCComposition*) -> Ref<engine::QCRenderer> {
          return foundation::make<NullRenderer>();
        });
    controller->awakeFromNib();
    host->lastDisplayLink()->stop();  // frames are driven by the benchmark, on its own thread
    controller->glContext()->makeCurrentContext();
    host->setLogging(false);
    host->runUntilIdle();
  }
  ~Bench() {
    controller.reset();
    runner::services::setFrameStatistics(nullptr);
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void perFrame(benchmark::State& state, bool protocol, bool statistics = false) {
  Bench b(protocol, statistics);
  host::TimeStamp ts;
  ts.videoTimeScale = 1'000'000'000;
  ts.flags = host::kTimeStampVideoTimeValid;
  uint64_t frames = 0, allocations = 0;
  for (auto _ : state) {
    ts.videoTime += 16'666'667;
    gAllocations.store(0, std::memory_order_relaxed);
    gCounting.store(true, std::memory_order_relaxed);
    runner::FrameLoop::renderCallback(nullptr, &ts, &ts, 0, nullptr, &b.controller->frameLoop());
    gCounting.store(false, std::memory_order_relaxed);
    allocations += gAllocations.load(std::memory_order_relaxed);
    ++frames;
    if (protocol && (frames & 1023) == 0) {
      // applyUpdates runs on the main thread, not on the frame path: drain it untimed.
      state.PauseTiming();
      b.host->runUntilIdle();
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_frame"] = double(allocations) / double(frames ? frames : 1);
}

void BM_FrameWithoutProtocol(benchmark::State& state) { perFrame(state, false); }
void BM_FrameWithProtocol(benchmark::State& state) { perFrame(state, true); }
// The same frame with frame statistics recording (--stats): what asking for them costs.
void BM_FrameWithProtocolAndStatistics(benchmark::State& state) { perFrame(state, true, true); }

}  // namespace

BENCHMARK(BM_FrameWithoutProtocol);
BENCHMARK(BM_FrameWithProtocol);
BENCHMARK(BM_FrameWithProtocolAndStatistics);
BENCHMARK_MAIN();
