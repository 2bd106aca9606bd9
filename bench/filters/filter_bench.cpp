// The filter graph at 1280×720 (GPU work included: each iteration ends with glFinish):
//   - five point-wise colour filters in a chain against one textured copy of the image (fusion);
//   - a Gaussian blur of radius 20 against a separable blur written directly in GLSL;
//   - steady frames of a composition whose filter chain does not change: passes drawn and heap
//     allocations per frame (counted by replacing the global operator new).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>

#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/filter_library.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/image_cache.h"
#include "engine/gl/offscreen_context.h"
#include "engine/gl/shader.h"

namespace {
// Unlike the drawing benchmarks, counting stays on for the whole timed loop of the steady-frame
// benchmark, so binding and glFinish are counted as well.
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};
}  // namespace

// The same replacement as in the drawing benchmarks: malloc-backed, a one-byte allocation for a
// zero-byte request, and bad_alloc on failure.
void* operator new(std::size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is ignored in the same way, since free needs no size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace vp;
using namespace vp::engine::gl;
using foundation::Ref;

constexpr int kWidth = 1280, kHeight = 720;

// Owns one GL context, a target framebuffer, an image cache and a generated test picture. start
// must succeed before any member is used. The destructor drops the picture, frees the cache's GL
// resources and the framebuffer, and only then releases the context, so GL objects are deleted
// while it is still current.
struct Bench {
  std::unique_ptr<OffscreenContext> context;
  std::unique_ptr<Framebuffer> target;
  std::unique_ptr<ImageCache> cache;
  Ref<GLImage> picture;

  // On failure it has already marked the benchmark skipped, so the caller just returns.
  bool start(benchmark::State& state) {
    std::string error;
    context = OffscreenContext::create(&error);
    if (!context || !context->makeCurrent()) {
      state.SkipWithError(("no off-screen GL: " + error).c_str());
      return false;
    }
    target = std::make_unique<Framebuffer>();
    target->create(kWidth, kHeight, &error);
    cache = std::make_unique<ImageCache>();
    // RGBA, four bytes per pixel: red is x mod 256, green is y mod 256, and blue is the low byte
    // of x XOR y. Pixel (300, 10), for example, gets 44, 10 and 38, and alpha is always opaque.
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
      }
    picture = PixelImage::fromStraight(kWidth, kHeight, std::move(px));
    target->bind();
    // Sets the viewport to the full target, because the filter passes and the plain GLSL passes
    // draw over the whole frame.
    glViewport(0, 0, kWidth, kHeight);
    ImageTexture t;
    picture->evaluate(*cache, &t);  // uploaded once, outside the timing
    return true;
  }
  ~Bench() {
    picture = nullptr;
    if (cache) cache->releaseResources();
    target.reset();
    if (context) context->release();
  }
};

// Looks up the filter and fills every parameter with its default. It then puts the input image in
// slot 0, lets set override values by parameter position, and returns the built image recipe.
// Nothing is drawn until the recipe is rendered.
Ref<GLImage> apply(const char* identifier, Ref<GLImage> input,
                   std::function<void(std::vector<FilterValue>&)> set = {}) {
  const FilterDefinition* d = findFilter(identifier);
  std::vector<FilterValue> values;
  for (const FilterParam& p : d->params) values.push_back(defaultFilterValue(p));
  values[0].image = std::move(input);
  if (set) set(values);
  return d->build(values);
}

// Baseline: one textured draw of the picture per iteration, which the fused chain and the
// single-filter copies are compared against.
void BM_TexturedCopy(benchmark::State& state) {
  Bench b;
  if (!b.start(state)) return;
  ImageTexture t;
  b.picture->evaluate(*b.cache, &t);
  for (auto _ : state) {
    drawTextureOver(t);
    glFinish();
  }
}

void BM_FiveColourFiltersFused(benchmark::State& state) {
  Bench b;
  if (!b.start(state)) return;
  Ref<GLImage> chain = b.picture;
  // Each lambda writes the first component of a parameter by its position in the filter's list,
  // leaving the others at their defaults.
  chain = apply("CIColorControls", chain, [](auto& v) { v[1].v[0] = 0.8, v[3].v[0] = 1.1; });
  chain = apply("CIExposureAdjust", chain);
  chain = apply("CIGammaAdjust", chain);
  chain = apply("CIHueAdjust", chain, [](auto& v) { v[1].v[0] = 0.5; });
  chain = apply("CISepiaTone", chain, [](auto& v) { v[1].v[0] = 0.3; });
  const engine::ImageExtent region{0, 0, kWidth, kHeight};
  renderFilterRegion(*b.cache, *chain, region);  // compiles the program once
  for (auto _ : state) {
    renderFilterRegion(*b.cache, *chain, region);
    glFinish();
  }
}

void BM_CopyThroughTheGraph(benchmark::State& state) {
  Bench b;
  if (!b.start(state)) return;
  const engine::ImageExtent region{0, 0, kWidth, kHeight};
  // Arg 0 crops and arg 1 inverts. The size check means a filter with only its image parameter is
  // left as it is, while for the crop the third and fourth components of its second parameter are
  // set to the full frame.
  Ref<GLImage> one = apply(state.range(0) ? "CIColorInvert" : "CICrop", b.picture, [](auto& v) {
    if (v.size() > 1) v[1].v[2] = kWidth, v[1].v[3] = kHeight;
  });
  renderFilterRegion(*b.cache, *one, region);
  for (auto _ : state) {
    renderFilterRegion(*b.cache, *one, region);
    glFinish();
  }
}

void BM_GaussianBlur20(benchmark::State& state) {
  Bench b;
  if (!b.start(state)) return;
  const engine::ImageExtent region{0, 0, kWidth, kHeight};
  // beginFrame is called after glFinish, so the next call starts a new frame of the cache once
  // this frame's GPU work has finished.
  auto frame = [&] {
    // A new recipe each time, as when the image changes every frame: both passes are drawn.
    Ref<GLImage> blurred = apply("CIGaussianBlur", b.picture, [](auto& v) { v[1].v[0] = 20; });
    renderFilterRegion(*b.cache, *blurred, region);
    glFinish();
    b.cache->beginFrame();
  };
  // One untimed frame first, so one-time set-up falls outside the measurement.
  frame();
  for (auto _ : state) frame();
}

// The reference: two passes of a plain separable Gaussian (σ = 20, 121 taps, weights in a uniform
// array), through an intermediate texture.
void BM_SeparableBlurInPlainGLSL(benchmark::State& state) {
  Bench b;
  if (!b.start(state)) return;
  const char* vertex =
      "#version 120\nvoid main() { gl_Position = gl_Vertex; gl_TexCoord[0] = gl_MultiTexCoord0; }\n";
  const char* fragment =
      "#version 120\nuniform sampler2D image;\nuniform vec2 step;\nuniform float weights[61];\n"
      "void main() {\n  vec2 t = gl_TexCoord[0].xy;\n  vec4 sum = texture2D(image, t) * weights[0];\n"
      "  for (int i = 1; i <= 60; ++i)\n"
      "    sum += (texture2D(image, t + step * float(i)) + texture2D(image, t - step * float(i))) * "
      "weights[i];\n"
      "  gl_FragColor = sum;\n}\n";
  ShaderProgram program;
  std::string log;
  if (!program.build(vertex, fragment, &log)) {
    state.SkipWithError(log.c_str());
    return;
  }
  float weights[61];
  double total = 0;
  // σ = 20 gives a variance of 400, so each tap weighs exp(-i²/800). The centre is counted once
  // and every other tap twice, once for each side, so the 121 weights sum to 1. Before this
  // normalisation, tap 20 weighs exp(-0.5), about 0.61.
  for (int i = 0; i <= 60; ++i) total += (i ? 2 : 1) * std::exp(-0.5 * i * i / 400.0);
  for (int i = 0; i <= 60; ++i) weights[i] = float(std::exp(-0.5 * i * i / 400.0) / total);
  // Holds the horizontal pass's result, which the vertical pass then samples.
  Ref<RenderedImage> across = RenderedImage::create(kWidth, kHeight, false);
  ImageTexture source;
  b.picture->evaluate(*b.cache, &source);
  program.use();
  // Uniforms are set once, outside the loop: the program stays in use throughout, and the sampler
  // reads texture unit 0.
  glUniform1fv(program.uniformLocation("weights"), 61, weights);
  glUniform1i(program.uniformLocation("image"), 0);
  // Binds the source and sets step to one texel along one axis. It then draws a full-screen quad
  // in clip coordinates, with texture coordinates spanning the whole texture.
  auto pass = [&](unsigned texture, float dx, float dy) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform2f(program.uniformLocation("step"), dx, dy);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glEnd();
  };
  for (auto _ : state) {
    // Horizontal pass into the intermediate texture, then a vertical pass from it into the target.
    glBindFramebuffer(GL_FRAMEBUFFER, across->framebuffer());
    pass(source.name, 1.0f / kWidth, 0);
    b.target->bind();
    pass(across->texture(), 0, 1.0f / kHeight);
    glFinish();
  }
  // Unbinds the program before Bench's destructor tears down the context.
  glUseProgram(0);
}

// A composition: a loaded image through five colour filters and a blur, drawn by a billboard. Its
// inputs never change, so after the first frame the filters draw nothing and nothing is allocated.
void BM_SteadyFrameOfAnUnchangedChain(benchmark::State& state) {
  using namespace vp::engine::gl::testing;
  Bench b;
  if (!b.start(state)) return;
  engine::registerRuntimeClasses();
  // Node has no field for an identifier, so the identifier key is inserted into the node's text
  // just before its class key.
  auto filterNode = [](const std::string& key, const std::string& identifier, Entries inputs = {}) {
    std::string xml = Node{"QCImageFilter", key, inputs}.xml();
    xml.insert(xml.find("<key>class</key>"), "<key>identifier</key>" + text(identifier));
    return xml;
  };
  // The graph is a clear, a checkerboard cropped to the frame (the Z and W parts of the rectangle
  // set to width and height), five colour filters, a Gaussian blur, and a billboard at scale 2.
  std::string nodes = "<array>" + Node{"QCClear", "Clear", {{"inputColor", colour(0, 0, 0)}}}.xml() +
                      filterNode("Gen", "CICheckerboardGenerator") +
                      filterNode("Crop", "CICrop",
                                 {{"inputRectangle_Z", real(kWidth)}, {"inputRectangle_W", real(kHeight)}}) +
                      filterNode("F1", "CIColorControls", {{"inputSaturation", real(0.5)}}) +
                      filterNode("F2", "CIExposureAdjust") + filterNode("F3", "CIGammaAdjust") +
                      filterNode("F4", "CISepiaTone") + filterNode("F5", "CIGaussianBlur") +
                      Node{"QCBillboard", "Show", {{"inputScale", real(2)}}}.xml() + "</array>";
  Entries wires;
  const char* chain[] = {"Gen", "Crop", "F1", "F2", "F3", "F4", "F5", "Show"};
  // Seven connections, c0 to c6, each taking one node's outputImage into the next node's
  // inputImage, from Gen through to Show.
  for (int i = 0; i + 1 < 8; ++i)
    wires.push_back({"c" + std::to_string(i), dict({{"destinationNode", text(chain[i + 1])},
                                                    {"destinationPort", text("inputImage")},
                                                    {"sourceNode", text(chain[i])},
                                                    {"sourcePort", text("outputImage")}})});
  const std::string root =
      dict({{"class", text("QCPatch")}, {"state", dict({{"nodes", nodes}, {"connections", dict(wires)}})}});
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
                          dict({{"rootPatch", root}}) + "</plist>\n";
  Ref<foundation::Data> data = foundation::Data::with(xml.data(), xml.size());
  Ref<engine::QCComposition> composition = engine::QCComposition::compositionWithData(data.get());
  Ref<engine::QCRenderer> renderer =
      engine::QCRenderer::rendererWithContext(b.context->nativeHandle(), nullptr, nullptr, composition.get());
  renderer->setViewportSize(kWidth, kHeight);
  double time = 0;
  auto frame = [&] {
    // The target is bound before each frame, not once, so every frame draws into it whatever the
    // previous frame left bound.
    b.target->bind();
    renderer->renderAtTime(time, nullptr);
    time += 1.0 / 60;
    glFinish();
  };
  // Five untimed frames let the chain reach its steady state. The pass counter is read only
  // afterwards, so set-up passes are not attributed to the timed frames.
  for (int i = 0; i < 5; ++i) frame();
  const uint64_t passes = filterPassCount();
  uint64_t frames = 0;
  gAllocations = 0;
  gCounting = true;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  gCounting = false;
  state.counters["allocs_per_frame"] = double(gAllocations.load()) / double(frames ? frames : 1);
  // The pass counter's increase over the timed frames, divided by the frame count, with the same
  // guard against zero frames.
  state.counters["filter_passes_per_frame"] =
      double(filterPassCount() - passes) / double(frames ? frames : 1);
  // Released here because b was declared first and is destroyed last, so the renderer goes while
  // b's context is still current.
  renderer = nullptr;
}

BENCHMARK(BM_TexturedCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FiveColourFiltersFused)->Unit(benchmark::kMicrosecond);
// Arg 0 copies through the crop and arg 1 through the colour invert.
BENCHMARK(BM_CopyThroughTheGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussianBlur20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeparableBlurInPlainGLSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyFrameOfAnUnchangedChain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
