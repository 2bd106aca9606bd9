// Runaway scripts under their limits: how long a script that never ends or never stops allocating
// takes to be stopped, and the process's peak resident size while four such scripts run every
// frame (goal: under 300 MB; each script's heap is capped at 64 MiB and released when stopped).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

const char* kEndlessLoop = "function (__number out) main (__number x) { while (true) {} }";
const char* kEndlessAllocation =
    "function (__number out) main (__number x)\n"
    "{ var keep = []; while (true) keep.push(new ArrayBuffer(8 << 20)); }";

// `count` script patches, each feeding a published output so that every one runs each frame.
Loaded runaways(const char* script, int count) {
  std::vector<Obj> nodes;
  std::vector<Published> outputs;
  for (int i = 0; i < count; ++i) {
    const std::string key = "Runaway_" + std::to_string(i);
    nodes.push_back(node({"QCJavaScript", key, dict({{"script", str(script)}})}));
    outputs.push_back({"out" + std::to_string(i), key, "out"});
  }
  return load(composition(graphState(nodes, {}, {}, outputs)));
}

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void run(benchmark::State& state, const char* script) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Loaded l = runaways(script, count);
    state.ResumeTiming();
    // The first frame stops every script; the following ones cost nothing more.
    for (int frame = 0; frame < 3; ++frame)
      benchmark::DoNotOptimize(l.renderer->renderAtTime(frame / 60.0, nullptr));
  }
  state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

void BM_RunawayLoopStopped(benchmark::State& state) { run(state, kEndlessLoop); }
void BM_RunawayAllocationCapped(benchmark::State& state) { run(state, kEndlessAllocation); }

BENCHMARK(BM_RunawayLoopStopped)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RunawayAllocationCapped)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vp::engine

BENCHMARK_MAIN();
