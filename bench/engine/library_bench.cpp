// Recursors and replicators against the iterator doing the same work, and the frame cost of a
// download that waits on a slow server.
//   recursors: 1,000 macros, each a recursor feeding its value back through a Math (+1), against an
//              iterator of 1,000 iterations of Iterator Variables and the same Math;
//   replicator: 1,000 copies of Iterator Variables, Math and a splitter, against an iterator of 1,000;
//   download: a frame of a small graph with an XML downloader whose server has not answered yet,
//             against the same frame with no download in flight.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "local_http_server.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

constexpr int kCount = 1000;

Obj addOne() {
  return dict({{"numberOfOperations", integer(1)},
               {"customInputPortStates", ports({{"operation_1", integer(0)}, {"operand_1", num(1)}})}});
}

Loaded recursorValues() {
  std::vector<Obj> macros;
  std::vector<Published> outputs;
  for (int i = 0; i < kCount; ++i) {
    const std::string key = "Value_" + std::to_string(i);
    Obj inner =
        graphState({node({"QCRecursor", "R",
                          dict({{"savedPorts", arr({arr({str("QCNumberPort"), str("Value")})})},
                                {"customInputPortStates", ports({{"Initial_Value", num(i)}})}})}),
                    node({"QCMath", "Add", addOne()})},
                   {connection("R", "Value", "Add", "inputValue")}, {}, {{"Value", "Add", "outputValue"}});
    macros.push_back(node({"QCPatch", key, inner}));
    outputs.push_back({key, key, "Value"});
  }
  return load(composition(graphState(macros, {}, {}, outputs)));
}

// An iterator (or replicator) of kCount runs of Iterator Variables → Math (+1) → splitter, with a
// clear so that it counts as drawing.
Loaded repeated(const char* cls) {
  Obj inner = graphState(
      {node({"QCIteratorVariables", "Vars", nullptr}), node({"QCMath", "Add", addOne()}),
       node({"QCSplitter", "Out", dict({{"portClass", str("QCNumberPort")}})}),
       node({"QCClear", "Draw", nullptr})},
      {connection("Vars", "outputIndex", "Add", "inputValue"),
       connection("Add", "outputValue", "Out", "input")},
      {}, {{"result", "Out", "output"}},
      {{"ivarInputPortStates", ports({{"inputCount", integer(kCount)}, {"inputCopies", integer(kCount)}})}});
  return load(
      composition(graphState({node({cls, "Repeat", inner})}, {}, {}, {{"result", "Repeat", "result"}})));
}

void renderFrames(benchmark::State& state, Loaded& l, const char* check, double expected) {
  if (!l.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  double t = 0;
  for (auto _ : state) {
    l.renderer->renderAtTime(t, nullptr);
    t += 1.0 / 60;
  }
  if (check && outputNumber(l.renderer.get(), check) != expected) state.SkipWithError("wrong result");
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_RecursorValues(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded l = recursorValues();
  renderFrames(state, l, nullptr, 0);
  // Value_0 started at 0 and gained 1 per frame.
  if (l.renderer && outputNumber(l.renderer.get(), "Value_0") != double(state.iterations()))
    state.SkipWithError("the recursor did not feed back");
}
BENCHMARK(BM_RecursorValues)->Unit(benchmark::kMicrosecond);

void BM_IteratorSameWork(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded l = repeated("QCIterator");
  renderFrames(state, l, "result", kCount);  // the last index plus one
}
BENCHMARK(BM_IteratorSameWork)->Unit(benchmark::kMicrosecond);

void BM_ReplicatorCopies(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded l = repeated("QCReplicator");
  renderFrames(state, l, "result", kCount);
}
BENCHMARK(BM_ReplicatorCopies)->Unit(benchmark::kMicrosecond);

// A frame with a downloader: arg 0 has no URL (nothing in flight), arg 1 waits on a server that
// answers only after the benchmark ends.
void BM_FrameWithDownloader(benchmark::State& state) {
  registerRuntimeClasses();
  LocalHttpServer server({{"/slow.xml", {200, "<a/>", std::chrono::hours(1)}}});
  Loaded l = load(composition(graphState(
      {node({"QCXMLDownloader", "Get", nullptr}), node({"QCMath", "Add", addOne()})}, {},
      {{"url", "Get", "inputURL"}}, {{"progress", "Get", "outputProgress"}, {"sum", "Add", "outputValue"}})));
  if (!l.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  if (state.range(0)) l.renderer->setValueForInputKey(String::with(server.url("/slow.xml")).get(), "url");
  double t = 0;
  l.renderer->renderAtTime(t, nullptr);  // starts the download
  // Measured only once the request is with the server, which then keeps it waiting.
  for (int i = 0; state.range(0) && server.requests() < 1 && i < 500; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto _ : state) {
    t += 1.0 / 60;
    l.renderer->renderAtTime(t, nullptr);
  }
  if (state.range(0) && server.requests() != 1) state.SkipWithError("the download did not reach the server");
  state.SetLabel(state.range(0) ? "download waiting" : "no download");
}
BENCHMARK(BM_FrameWithDownloader)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace vp::engine

BENCHMARK_MAIN();
