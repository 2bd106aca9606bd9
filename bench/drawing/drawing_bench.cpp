// Frames of the particle system, the mesh renderer and quadrics inside an iterator, rendered off
// screen (Mesa's software rasteriser): time per frame, with glFinish so the drawing is counted, and
// heap allocations per frame once the first frame has set things up (counted by replacing the
// global operator new). The count includes the driver's: llvmpipe compiles code through LLVM, a C++
// library, and its occasional recompilations while drawing show up here too.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/offscreen_context.h"

namespace {

// Counting is switched on only around the measured renderAtTime call, so set-up, the untimed first
// frame and the benchmark library's own bookkeeping stay out of the tally.
std::atomic<bool> gCounting{false};
// Reset to zero before each measured frame and added into renderFrames' running total right after
// it. It is atomic because operator new may be entered from any thread of the process.
std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Every heap allocation in the process passes through here, the GL driver's included. A zero-byte
// request is turned into a one-byte malloc so that a distinct non-null pointer still comes back,
// and a failed malloc throws as the standard operator new must.
void* operator new(std::size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form, which the compiler may call when it knows the object's size, ignores the size
// because free needs none.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace vp;
using namespace vp::engine::gl::testing;
using foundation::Ref;

// Used both for the framebuffer and for the renderer's viewport, so the frame fills the target
// exactly.
constexpr int kWidth = 640, kHeight = 480;

// Parses the composition, runs setUp after the viewport is sized but before any frame, renders one
// untimed frame, then times one frame per benchmark iteration. Any failure while setting up skips
// the benchmark with an error and returns before the loop.
void renderFrames(benchmark::State& state, const std::string& xml,
                  const std::function<void(engine::QCRenderer&)>& setUp = {}) {
  std::string error;
  auto context = engine::gl::OffscreenContext::create(&error);
  if (!context || !context->makeCurrent()) {
    state.SkipWithError(("no off-screen GL context: " + error).c_str());
    return;
  }
  {
    // The enclosing block ends before context->release(), so the framebuffer, the composition and
    // the renderer are destroyed while the context is still current.
    engine::gl::Framebuffer target;
    if (!target.create(kWidth, kHeight, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    engine::registerRuntimeClasses();
    Ref<foundation::Data> data = foundation::Data::with(xml.data(), xml.size());
    Ref<engine::QCComposition> composition = engine::QCComposition::compositionWithData(data.get());
    Ref<engine::QCRenderer> renderer =
        engine::QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
    if (!renderer) {
      state.SkipWithError("no renderer");
      return;
    }
    renderer->setViewportSize(kWidth, kHeight);
    if (setUp) setUp(*renderer);
    // Bound once before the first frame, so every frame draws into the off-screen target.
    target.bind();
    double time = 0;
    renderer->renderAtTime(time, nullptr);  // first frame: shapes uploaded, buffers sized
    uint64_t frames = 0, allocations = 0;
    // Each iteration moves time on by 1/60 s, so animated nodes such as the particles advance as
    // they would at 60 frames per second.
    for (auto _ : state) {
      time += 1.0 / 60;
      gAllocations.store(0, std::memory_order_relaxed);
      gCounting.store(true, std::memory_order_relaxed);
      renderer->renderAtTime(time, nullptr);
      gCounting.store(false, std::memory_order_relaxed);
      allocations += gAllocations.load(std::memory_order_relaxed);
      // glFinish sits inside the timed loop but after counting is switched off: the GPU work of
      // the frame is timed, while anything allocated during the flush is not counted.
      glFinish();
      ++frames;
    }
    // For example, 1,200 counted allocations over 600 frames give 2.0. The frames count is zero
    // only if the loop never ran, and the divisor of 1 then avoids a division by zero.
    state.counters["allocs_per_frame"] = double(allocations) / double(frames ? frames : 1);
    renderer = nullptr;  // its GL objects go while the context is current
  }
  context->release();
}

Node clear() { return {"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0)}}}; }

// state.range(0) becomes inputCount, so the two registrations below measure 1,000 and 10,000
// particles.
void BM_ParticleSystem(benchmark::State& state) {
  Node particles{"QCParticleSystem",
                 "Particles_1",
                 {{"inputCount", integer(state.range(0))},
                  {"inputVelocityMinX", real(-0.3)},
                  {"inputVelocityMaxX", real(0.3)},
                  {"inputVelocityMinY", real(0.2)},
                  {"inputVelocityMaxY", real(0.8)},
                  {"inputGravity", real(0.4)},
                  {"inputBlending", integer(2)},
                  {"inputColor", colour(1, 0.5, 0.2, 0.5)}},
                 {{"startUpDelay", real(2)}}};
  renderFrames(state, composition({clear(), particles}));
}
BENCHMARK(BM_ParticleSystem)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A grid of N×N quads built once from structures, drawn every frame lit.
void BM_MeshRenderer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto vertices = foundation::make<foundation::MutableArray>();
  auto indices = foundation::make<foundation::MutableArray>();
  // Builds (n+1)² vertices, with x running from -0.8 to 0.8 and y from -0.6 to 0.6. z alternates
  // between 0 and 0.05 in a checkerboard; n = 100 gives 10,201 vertices.
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      auto v = foundation::make<foundation::MutableArray>();
      v->addObject(foundation::Number::withDouble(-0.8 + 1.6 * x / n));
      v->addObject(foundation::Number::withDouble(-0.6 + 1.2 * y / n));
      v->addObject(foundation::Number::withDouble(0.05 * ((x + y) % 2)));
      vertices->addObject(v);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Corners of one quad in row-major order: a and b lie on row y, and d and c are the same two
      // columns one row up. For n = 100 at x = y = 0 this gives a = 0, b = 1, c = 102 and d = 101,
      // and the quad is split into triangles abc and acd.
      const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
      for (int i : {a, b, c, a, c, d}) indices->addObject(foundation::Number::withInteger(i));
    }
  Node creator{"QCMeshCreator", "MeshCreator_1", {}, {{"mode", integer(0)}}};
  Node renderer{
      "QCMeshRenderer", "MeshRenderer_1", {{"inputColor", colour(0.8, 0.7, 0.3)}, {"inputRX", real(-30)}}};
  // The lighting node holds the creator and the renderer as children and wires the created mesh
  // into the renderer.
  Node lighting{"QCLighting",
                "Lighting_1",
                {},
                {{"lightCount", integer(1)}},
                {creator, renderer},
                {{"MeshCreator_1", "outputMesh", "MeshRenderer_1", "inputMesh"}}};
  // The root publishes Vertices and Indices from Lighting_1, and Lighting_1 in turn publishes them
  // from the creator's inputs. Values set on the renderer therefore pass through two levels to
  // reach MeshCreator_1.
  const Entries published = {
      {"publishedInputPorts",
       "<array>" +
           dict({{"key", text("Vertices")}, {"node", text("Lighting_1")}, {"port", text("Vertices")}}) +
           dict({{"key", text("Indices")}, {"node", text("Lighting_1")}, {"port", text("Indices")}}) +
           "</array>"}};
  lighting.settings.push_back(
      {"publishedInputPorts",
       "<array>" +
           dict({{"key", text("Vertices")},
                 {"node", text("MeshCreator_1")},
                 {"port", text("inputVertices")}}) +
           dict({{"key", text("Indices")}, {"node", text("MeshCreator_1")}, {"port", text("inputIndices")}}) +
           "</array>"});
  // The arrays are set once, before the untimed first frame, and are never changed during the
  // timed frames.
  renderFrames(state, composition({clear(), lighting}, {}, published), [&](engine::QCRenderer& r) {
    r.setValueForInputKey(vertices.get(), "Vertices");
    r.setValueForInputKey(indices.get(), "Indices");
  });
  // Two triangles per quad, so n = 300 reports 180,000.
  state.counters["triangles"] = 2.0 * n * n;
}
BENCHMARK(BM_MeshRenderer)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// 100 cylinders in an iterator, each with its own height, so the shape is rewritten per copy.
void BM_QuadricsInIterator(benchmark::State& state) {
  Node variables{"QCIteratorVariables", "Variables_1", {}};
  Node quadric{"QCQuadric",
               "Quadric_1",
               {{"inputBase", real(0.02)}, {"inputTop", real(0.01)}},
               {{"slices", integer(24)}}};
  // Each of the 100 copies feeds its position into both the height and the x offset of the
  // cylinder, so every copy differs in shape.
  Node iterator{"QCIterator",
                "Iterator_1",
                {{"inputCount", integer(100)}},
                {},
                {variables, quadric},
                {{"Variables_1", "outputPosition", "Quadric_1", "inputHeight"},
                 {"Variables_1", "outputPosition", "Quadric_1", "inputX"}}};
  std::string xml = composition({clear(), iterator});
  const std::string marker = "<key>class</key><string>QCQuadric</string>";
  // Node has no field for an identifier, so it is spliced into the text right after the quadric's
  // class key. Only the first match is edited, and the composition holds a single QCQuadric.
  xml.replace(xml.find(marker), marker.size(), marker + "<key>identifier</key><string>cylinder</string>");
  renderFrames(state, xml);
}
BENCHMARK(BM_QuadricsInIterator)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
