// Patch executions per second: 10,000 math and splitter patches per frame inside an iterator,
// against the same arithmetic as a plain C++ loop.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>

#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

constexpr int kIterations = 10;
constexpr int kChain = 1000;  // patches per iteration: Math(+1) and number splitters, alternating

Loaded makeIteratorChain() {
  std::vector<Obj> nodes;
  std::vector<Obj> conns;
  nodes.push_back(node({"QCIteratorVariables", "Vars", nullptr}));
  std::string prev = "Vars", prevPort = "outputIndex";
  for (int i = 0; i < kChain; ++i) {
    std::string key = (i % 2 ? "Split_" : "Math_") + std::to_string(i);
    if (i % 2) {
      nodes.push_back(node({"QCSplitter", key, dict({{"portClass", str("QCNumberPort")}})}));
      conns.push_back(connection(prev, prevPort, key, "input"));
      prev = key, prevPort = "output";
    } else {
      nodes.push_back(node(
          {"QCMath", key,
           dict({{"numberOfOperations", integer(1)},
                 {"customInputPortStates", ports({{"operation_1", integer(0)}, {"operand_1", num(1)}})}})}));
      conns.push_back(connection(prev, prevPort, key, "inputValue"));
      prev = key, prevPort = "outputValue";
    }
  }
  auto it = node({"QCIterator", "Iterator",
                  graphState(nodes, conns, {}, {{"result", prev, prevPort}},
                             {{"ivarInputPortStates", ports({{"inputCount", integer(kIterations)}})}})});
  return load(composition(graphState({it}, {}, {}, {{"result", "Iterator", "result"}})));
}

void BM_IteratorMathSplitterChain(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded l = makeIteratorChain();
  if (!l.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  double t = 0;
  for (auto _ : state) {
    l.renderer->renderAtTime(t, nullptr);
    t += 1.0 / 60;
  }
  // The last iteration starts at index 9 and adds 1 for each of the 500 math patches.
  if (outputNumber(l.renderer.get(), "result") != kIterations - 1 + kChain / 2)
    state.SkipWithError("wrong result");
  state.SetItemsProcessed(int64_t(state.iterations()) * kIterations * kChain);
}
BENCHMARK(BM_IteratorMathSplitterChain)->Unit(benchmark::kMicrosecond);

// The same work written directly: per iteration, 500 additions and 500 copies with the splitter's
// type check, through values the compiler cannot fold away.
void plainLoopFrame(std::vector<double>& values, double operand) {
  for (int it = 0; it < kIterations; ++it) {
    values[0] = it;
    for (int i = 0; i < kChain; ++i) values[i + 1] = (i % 2) ? values[i] : values[i] + operand;
    benchmark::DoNotOptimize(values.data());
  }
  benchmark::ClobberMemory();
}

void BM_PlainLoop(benchmark::State& state) {
  std::vector<double> values(kChain + 1);
  double operand = 1;
  benchmark::DoNotOptimize(operand);
  for (auto _ : state) plainLoopFrame(values, operand);
  state.SetItemsProcessed(int64_t(state.iterations()) * kIterations * kChain);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The two above measured in turns, in short batches of this thread's processor time, each side's
// fastest batch kept: on a shared machine another process's burst spoils a batch of one side, not the
// ratio. "ratio" is the engine's time over the plain loop's.
void BM_EngineOverPlainLoop(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded l = makeIteratorChain();
  if (!l.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  std::vector<double> values(kChain + 1);
  double operand = 1;
  benchmark::DoNotOptimize(operand);
  constexpr int kBatch = 20;  // frames per batch: about 1 ms of the engine's work
  double engineBest = 1e9, plainBest = 1e9, t = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    for (int i = 0; i < kBatch; ++i, t += 1.0 / 60) l.renderer->renderAtTime(t, nullptr);
    engineBest = std::min(engineBest, threadSeconds() - start);
    start = threadSeconds();
    for (int i = 0; i < kBatch; ++i) plainLoopFrame(values, operand);
    plainBest = std::min(plainBest, threadSeconds() - start);
  }
  if (outputNumber(l.renderer.get(), "result") != kIterations - 1 + kChain / 2)
    state.SkipWithError("wrong result");
  state.counters["engine_us_per_frame"] = engineBest / kBatch * 1e6;
  state.counters["plain_us_per_frame"] = plainBest / kBatch * 1e6;
  state.counters["ratio"] = engineBest / plainBest;
}
BENCHMARK(BM_EngineOverPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vp::engine

BENCHMARK_MAIN();
