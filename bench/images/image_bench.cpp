// Frames that draw 100 unchanged loaded images, against the same frames drawing 100 plain-colour
// sprites: time per frame (GPU work included: each frame ends with glFinish) and heap allocations
// per frame in the steady state (counted by replacing the global operator new).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <png.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../support/count_allocations.h"
#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/offscreen_context.h"

namespace {

using vp::bench::gAllocations;
using vp::bench::gCounting;

using namespace vp;
using namespace vp::engine::gl::testing;
using foundation::Ref;

constexpr int kCount = 100;
constexpr int kPicture = 64;  // pixels square

// A 64×64 PNG with a gradient and partial alpha, different for each loader so none share data.
std::string pictureData(int seed) {
  std::vector<uint8_t> rgba(kPicture * kPicture * 4);
  for (int y = 0; y < kPicture; ++y)
    for (int x = 0; x < kPicture; ++x) {
      uint8_t* p = &rgba[(y * kPicture + x) * 4];
      p[0] = uint8_t(x * 4 + seed), p[1] = uint8_t(y * 4), p[2] = uint8_t(seed * 7), p[3] = uint8_t(128 + x);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kPicture;
  image.height = kPicture;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<uint8_t> png(size);
  png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr);
  png.resize(size);
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "<data>";
  for (size_t i = 0; i < png.size(); i += 3) {
    const uint32_t n = (uint32_t(png[i]) << 16) | (i + 1 < png.size() ? uint32_t(png[i + 1]) << 8 : 0) |
                       (i + 2 < png.size() ? uint32_t(png[i + 2]) : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < png.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < png.size() ? kDigits[n & 63] : '=';
  }
  return out + "</data>";
}

enum class Fill { OwnImages, SharedImage, PlainColour };

// 100 quads on a 10×10 grid: billboards fed by their own image loaders (or all by one), or plain
// sprites.
std::string grid(Fill fill) {
  const bool images = fill != Fill::PlainColour;
  std::vector<Node> nodes{{"QCClear", "Clear_1", {{"inputColor", colour(0.1, 0.1, 0.1)}}}};
  std::vector<Connection> wires;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i + 1);
    const double x = -0.9 + 0.2 * (i % 10), y = -0.65 + 0.15 * (i / 10);
    if (images) {
      if (fill == Fill::OwnImages || i == 0)
        nodes.push_back({"QCImageLoader", "ImageLoader_" + n, {}, {{"imageData", pictureData(i)}}});
      nodes.push_back({"QCBillboard",
                       "Billboard_" + n,
                       {{"inputX", real(x)}, {"inputY", real(y)}, {"inputScale", real(0.15)}}});
      wires.push_back({fill == Fill::OwnImages ? "ImageLoader_" + n : "ImageLoader_1", "outputImage",
                       "Billboard_" + n, "inputImage"});
    } else {
      nodes.push_back({"QCSprite",
                       "Sprite_" + n,
                       {{"inputX", real(x)},
                        {"inputY", real(y)},
                        {"inputWidth", real(0.15)},
                        {"inputHeight", real(0.15)},
                        {"inputColor", colour(0.5, 0.2 + i * 0.005, 0.3, 0.75)}}});
    }
  }
  return composition(nodes, wires);
}

void drawFrames(benchmark::State& state, Fill fill) {
  std::string error;
  auto context = engine::gl::OffscreenContext::create(&error);
  if (!context || !context->makeCurrent()) {
    state.SkipWithError(("no off-screen GL: " + error).c_str());
    return;
  }
  engine::registerRuntimeClasses();
  {
    engine::gl::Framebuffer target;
    target.create(640, 480, &error);
    const std::string xml = grid(fill);
    Ref<foundation::Data> data = foundation::Data::with(xml.data(), xml.size());
    Ref<engine::QCComposition> composition = engine::QCComposition::compositionWithData(data.get());
    Ref<engine::QCRenderer> renderer =
        engine::QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
    renderer->setViewportSize(640, 480);
    double time = 0;
    auto frame = [&] {
      target.bind();
      renderer->renderAtTime(time, nullptr);
      time += 1.0 / 60;
      glFinish();
    };
    for (int i = 0; i < 5; ++i) frame();  // decoding and uploads happen here, once
    uint64_t frames = 0;
    gAllocations = 0;
    gCounting = true;
    for (auto _ : state) {
      frame();
      ++frames;
    }
    gCounting = false;
    state.counters["allocs_per_frame"] = double(gAllocations.load()) / double(frames ? frames : 1);
    renderer = nullptr;
  }
  context->release();
}

void BM_HundredLoadedImages(benchmark::State& state) { drawFrames(state, Fill::OwnImages); }
void BM_HundredBillboardsOneImage(benchmark::State& state) { drawFrames(state, Fill::SharedImage); }
void BM_HundredPlainSprites(benchmark::State& state) { drawFrames(state, Fill::PlainColour); }

BENCHMARK(BM_HundredLoadedImages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HundredBillboardsOneImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HundredPlainSprites)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
