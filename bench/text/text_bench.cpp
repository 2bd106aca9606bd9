// Text images whose string changes every frame (a 40-character counter at 24 points): laid out and
// rasterised alone, through the patch, and drawn by a billboard in an off-screen GL context (upload
// included). And the steady frame: unchanged text costs no layout and no heap allocation (counted by
// replacing the global operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "../support/count_allocations.h"
#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/offscreen_context.h"
#include "engine/text/text_renderer.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using vp::bench::gAllocations;
using vp::bench::gCounting;

using namespace foundation;
using namespace test;

constexpr int kStrings = 1024;

// "Frame counter 0000001 of the text bench." and so on: 40 characters, a new one every frame.
std::vector<Ref<String>> counterStrings() {
  std::vector<Ref<String>> strings;
  for (int i = 0; i < kStrings; ++i) {
    char text[64];
    snprintf(text, sizeof text, "Frame counter %07d of the text bench.", i);
    strings.push_back(String::with(text));
  }
  return strings;
}

void BM_RasteriseCounter(benchmark::State& state) {
  text::TextRenderer renderer;
  text::TextStyle style;
  style.fontName = "LucidaGrande";
  style.size = 24;
  text::RenderedText out;
  const std::vector<Ref<String>> strings = counterStrings();
  size_t frame = 0;
  for (auto _ : state) {
    renderer.render(strings[frame++ % kStrings]->view(), style, &out);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.counters["pixels"] = double(out.pixelsWide) * out.pixelsHigh;
}
BENCHMARK(BM_RasteriseCounter)->Unit(benchmark::kMicrosecond);

// A manual-layout text image (24 points) on a billboard at its real size, its string published.
Ref<Data> textOnBillboard() {
  Obj text = node({"QCTextImage", "Text",
                   dict({{"manualLayout", boolean(true)},
                         {"fontName", str("LucidaGrande")},
                         {"fontSize", num(24)},
                         {"horizontalAlignment", str("Centered")},
                         {"verticalAlignment", str("Centered")}})});
  Obj billboard = node({"QCBillboard", "Billboard", dict({{"sizeMode", str("real")}})});
  Obj clear = node({"QCClear", "Clear", nullptr});
  return composition(graphState({clear, text, billboard},
                                {connection("Text", "outputImage", "Billboard", "inputImage")},
                                {{"string", "Text", "inputString"}}));
}

void runFrames(benchmark::State& state, QCRenderer* renderer, bool changing, const gl::Framebuffer* target) {
  const std::vector<Ref<String>> strings = counterStrings();
  renderer->setValueForInputKey(strings[0].get(), "string");
  double t = 0;
  size_t frame = 0;
  // First frames: fonts loaded, shapes uploaded, the driver's shader variants compiled.
  for (int i = 0; i < 3; ++i) {
    if (target) target->bind();
    renderer->renderAtTime(t += 1.0 / 60, nullptr);
  }
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    if (changing) renderer->setValueForInputKey(strings[++frame % kStrings].get(), "string");
    if (target) target->bind();
    gAllocations.store(0, std::memory_order_relaxed);
    gCounting.store(true, std::memory_order_relaxed);
    renderer->renderAtTime(t += 1.0 / 60, nullptr);
    gCounting.store(false, std::memory_order_relaxed);
    allocations += gAllocations.load(std::memory_order_relaxed);
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(allocations) / double(frames ? frames : 1);
}

void BM_TextImageFrame(benchmark::State& state) {
  registerRuntimeClasses();
  Loaded l = load(textOnBillboard());
  if (!l.renderer) return state.SkipWithError("composition did not load");
  l.renderer->setViewportSize(640, 480);
  runFrames(state, l.renderer.get(), state.range(0) != 0, nullptr);
}
BENCHMARK(BM_TextImageFrame)->ArgName("changing")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_TextImageDrawnFrame(benchmark::State& state) {
  registerRuntimeClasses();
  std::string error;
  std::unique_ptr<gl::OffscreenContext> context = gl::OffscreenContext::create(&error);
  if (!context || !context->makeCurrent())
    return state.SkipWithError(("no off-screen GL context: " + error).c_str());
  {
    gl::Framebuffer target;
    if (!target.create(640, 480, &error)) return state.SkipWithError(error.c_str());
    Ref<Data> data = textOnBillboard();
    Ref<QCComposition> composition = QCComposition::compositionWithData(data.get());
    Ref<QCRenderer> renderer =
        QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
    if (!renderer) return state.SkipWithError("no renderer");
    renderer->setViewportSize(640, 480);
    target.bind();
    runFrames(state, renderer.get(), state.range(0) != 0, &target);
    renderer = nullptr;
  }
  context->release();
}
BENCHMARK(BM_TextImageDrawnFrame)->ArgName("changing")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vp::engine

BENCHMARK_MAIN();
