// Script patches inside an iterator: 1,000 iterations of a ten-line numeric script per frame, against
// the same computation as a patch written in C++ in the same iterator, and as a plain C++ loop.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "engine/patch.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

constexpr int kIterations = 1000;

const char* kScript =
    "function (__number x, __number y) main (__number index, __number position)\n"
    "{\n"
    "  var angle = position * 6.283185307179586 + index * 0.001;\n"
    "  var r = 0.5 + 0.5 * Math.sin(angle);\n"
    "  var g = 0.5 + 0.5 * Math.cos(angle * 1.5);\n"
    "  var d = Math.sqrt(r * r + g * g);\n"
    "  var s = d > 0.5 ? d - 0.5 : 0.5 - d;\n"
    "  var step = Math.floor((index % 7) * 10 / 7) / 10;\n"
    "  var result = new Object();\n"
    "  result.x = r * s + step;\n"
    "  result.y = g * s - step;\n"
    "  return result;\n"
    "}\n";

struct Pair {
  double x, y;
};

// The script's body in C++.
inline Pair compute(double index, double position) {
  const double angle = position * 6.283185307179586 + index * 0.001;
  const double r = 0.5 + 0.5 * std::sin(angle);
  const double g = 0.5 + 0.5 * std::cos(angle * 1.5);
  const double d = std::sqrt(r * r + g * g);
  const double s = d > 0.5 ? d - 0.5 : 0.5 - d;
  const double step = std::floor(std::fmod(index, 7) * 10 / 7) / 10;
  return {r * s + step, g * s - step};
}

// The same computation as a patch with the script's ports.
class NumericPatch final : public Patch {
 public:
  explicit NumericPatch(const PatchDescription& d) : Patch(d) {
    index_ = addNumberInput("index", 0);
    position_ = addNumberInput("position", 0);
    x_ = addOutput("x", PortType::Number);
    y_ = addOutput("y", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    const Pair p = compute(index_->numberValue(), position_->numberValue());
    x_->setNumber(p.x);
    y_->setNumber(p.y);
    return true;
  }

 private:
  InputPort *index_, *position_;
  OutputPort *x_, *y_;
};

// An iterator of kIterations runs of Iterator Variables feeding the code patch; the last run's
// outputs are published.
Loaded iteratorAround(Obj codeNode) {
  Obj inner = graphState({node({"QCIteratorVariables", "Vars", nullptr}), codeNode},
                         {connection("Vars", "outputIndex", "Code", "index"),
                          connection("Vars", "outputPosition", "Code", "position")},
                         {}, {{"x", "Code", "x"}, {"y", "Code", "y"}},
                         {{"ivarInputPortStates", ports({{"inputCount", integer(kIterations)}})}});
  return load(composition(graphState({node({"QCIterator", "Iterator", inner})}, {}, {},
                                     {{"x", "Iterator", "x"}, {"y", "Iterator", "y"}})));
}

Loaded scriptIterator() {
  return iteratorAround(node({"QCJavaScript", "Code", dict({{"script", str(kScript)}})}));
}

Loaded nativeIterator() {
  static bool registered =
      (PatchRegistry::shared().registerClass("BenchNumeric", &makePatch<NumericPatch>), true);
  (void)registered;
  return iteratorAround(node({"BenchNumeric", "Code", nullptr}));
}

// Both must end on the values of the last index.
bool holdsLastRun(QCRenderer* r) {
  const Pair want = compute(kIterations - 1, double(kIterations - 1) / kIterations);
  return std::fabs(outputNumber(r, "x") - want.x) < 1e-12 && std::fabs(outputNumber(r, "y") - want.y) < 1e-12;
}

void plainLoopFrame() {
  for (int i = 0; i < kIterations; ++i) {
    double index = i;
    benchmark::DoNotOptimize(index);
    Pair p = compute(index, index / kIterations);
    benchmark::DoNotOptimize(p);
  }
}

void renderFrames(benchmark::State& state, Loaded l) {
  registerRuntimeClasses();
  if (!l.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  double t = 0;
  for (auto _ : state) {
    l.renderer->renderAtTime(t, nullptr);
    t += 1.0 / 60;
  }
  if (!holdsLastRun(l.renderer.get())) state.SkipWithError("wrong result");
  state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

void BM_ScriptInIterator(benchmark::State& state) {
  registerRuntimeClasses();
  renderFrames(state, scriptIterator());
}
BENCHMARK(BM_ScriptInIterator)->Unit(benchmark::kMicrosecond);

void BM_NativePatchInIterator(benchmark::State& state) {
  registerRuntimeClasses();
  renderFrames(state, nativeIterator());
}
BENCHMARK(BM_NativePatchInIterator)->Unit(benchmark::kMicrosecond);

void BM_PlainLoop(benchmark::State& state) {
  for (auto _ : state) plainLoopFrame();
  state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The three above measured in turns, a frame at a time in this thread's processor time, each side's
// fastest frame kept, so that another process's burst spoils one sample rather than the ratios:
// "ratio" is the script frame over the C++ patch frame, "ratio_plain" over the plain loop.
void BM_ScriptOverCpp(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded script = scriptIterator(), native = nativeIterator();
  if (!script.renderer || !native.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  double scriptBest = 1e9, nativeBest = 1e9, plainBest = 1e9, t = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    script.renderer->renderAtTime(t, nullptr);
    scriptBest = std::min(scriptBest, threadSeconds() - start);
    start = threadSeconds();
    native.renderer->renderAtTime(t, nullptr);
    nativeBest = std::min(nativeBest, threadSeconds() - start);
    start = threadSeconds();
    plainLoopFrame();
    plainBest = std::min(plainBest, threadSeconds() - start);
    t += 1.0 / 60;
  }
  if (!holdsLastRun(script.renderer.get()) || !holdsLastRun(native.renderer.get()))
    state.SkipWithError("wrong result");
  state.counters["script_us_per_frame"] = scriptBest * 1e6;
  state.counters["cpp_patch_us_per_frame"] = nativeBest * 1e6;
  state.counters["plain_us_per_frame"] = plainBest * 1e6;
  state.counters["ratio"] = scriptBest / nativeBest;
  state.counters["ratio_plain"] = scriptBest / plainBest;
}
BENCHMARK(BM_ScriptOverCpp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vp::engine

BENCHMARK_MAIN();
