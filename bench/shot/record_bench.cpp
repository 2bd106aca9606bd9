// Recording a video against rendering the same frames without one: 1280×720 at 60 frames per
// second, two seconds of an example composition per iteration (demo.qtz: light
// animated shapes; shapes.qtz: a lit teapot, quadrics and a particle fountain), off screen on Mesa's software
// renderer. Rendering alone ends each frame with glFinish, so its drawing is counted; recording reads each
// frame back through pixel buffer objects and encodes on its own thread, and its time includes
// starting the encoder and finishing the file.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/offscreen_context.h"
#include "foundation/file_io.h"
#include "tools/shot/video_recording.h"

namespace {

using namespace vp;
using foundation::Ref;

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kFps = 60;
constexpr int kFrames = 120;

struct Scene {
  std::unique_ptr<engine::gl::OffscreenContext> context;
  std::unique_ptr<engine::gl::Framebuffer> target;
  Ref<engine::QCRenderer> renderer;
  Ref<foundation::Dictionary> arguments = foundation::make<foundation::MutableDictionary>();

  bool open(const char* example, std::string* error) {
    context = engine::gl::OffscreenContext::create(error);
    if (!context || !context->makeCurrent()) return false;
    auto bytes = foundation::readFile(std::string(VP_EXAMPLES_DIR "/") + example);
    if (!bytes) return *error = std::string("cannot read examples/") + example, false;
    engine::registerRuntimeClasses();
    auto composition = engine::QCComposition::compositionWithData(
        foundation::make<foundation::Data>(std::move(*bytes)).get());
    target = std::make_unique<engine::gl::Framebuffer>();
    if (!composition || !target->create(kWidth, kHeight, error)) return false;
    renderer =
        engine::QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
    if (!renderer) return *error = "no renderer", false;
    renderer->setViewportSize(kWidth, kHeight);
    return true;
  }
  void draw(int frame) {
    target->bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer->renderAtTime(frame / kFps, arguments.get());
  }
  ~Scene() {
    renderer = nullptr;
    target.reset();
  }
};

void BM_RenderOnly(benchmark::State& state, const char* example) {
  Scene scene;
  std::string error;
  if (!scene.open(example, &error)) return state.SkipWithError(error.c_str());
  scene.draw(0);  // the first frame compiles shaders; neither side counts it
  glFinish();
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      scene.draw(i);
      glFinish();
    }
  }
  state.counters["s/frame"] = benchmark::Counter(
      kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Record(benchmark::State& state, const char* example, shot::VideoFormat format, const char* name) {
  Scene scene;
  std::string error;
  if (!scene.open(example, &error)) return state.SkipWithError(error.c_str());
  scene.draw(0);
  glFinish();
  const std::string path = "/tmp/vp-record-bench-" + std::to_string(getpid()) + name;
  for (auto _ : state) {
    shot::VideoSettings settings;
    settings.format = format;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.fps = kFps;
    settings.expectedFrames = kFrames;
    auto recording = shot::VideoRecording::start(path, settings, &error);
    if (!recording) return state.SkipWithError(error.c_str());
    for (int i = 0; i < kFrames; ++i) {
      scene.draw(i);
      if (!recording->addFrame()) break;
    }
    if (!recording->finish(&error)) return state.SkipWithError(error.c_str());
  }
  ::unlink(path.c_str());
  state.counters["s/frame"] = benchmark::Counter(
      kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The encoder alone on the calling thread (colour conversion included), fed one rendered-looking
// frame over and over: what the recording thread must keep up with.
void BM_EncodeOnly(benchmark::State& state, shot::VideoFormat format, const char* name) {
  // A smooth gradient with a square moving across it, as rendered pictures tend to be.
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
  auto paint = [&](int frame) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 4];
        const bool square = x >= frame * 8 && x < frame * 8 + 160 && y >= 280 && y < 440;
        p[0] = square ? 240 : static_cast<uint8_t>(x * 255 / kWidth);
        p[1] = square ? 40 : static_cast<uint8_t>(y * 255 / kHeight);
        p[2] = square ? 40 : 128;
        p[3] = 255;
      }
  };
  const std::string path = "/tmp/vp-encode-bench-" + std::to_string(getpid()) + name;
  std::string error;
  for (auto _ : state) {
    shot::VideoSettings settings;
    settings.format = format;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.fps = kFps;
    settings.expectedFrames = kFrames;
    auto encoder = shot::VideoEncoder::open(path, settings, &error);
    if (!encoder) return state.SkipWithError(error.c_str());
    for (int i = 0; i < kFrames; ++i) {
      state.PauseTiming();
      paint(i);
      state.ResumeTiming();
      if (!encoder->encode(picture.data(), kWidth * 4, &error)) return state.SkipWithError(error.c_str());
    }
    if (!encoder->finish(&error)) return state.SkipWithError(error.c_str());
  }
  ::unlink(path.c_str());
  state.counters["s/frame"] = benchmark::Counter(
      kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_EncodeOnly, mp4, shot::VideoFormat::Mp4, ".mp4")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncodeOnly, webm, shot::VideoFormat::WebM, ".webm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

#define VP_RECORD_BENCH(example, label)                                                 \
  BENCHMARK_CAPTURE(BM_RenderOnly, label, example)                                      \
      ->Unit(benchmark::kMillisecond)                                                   \
      ->UseRealTime()                                                                   \
      ->Iterations(3);                                                                  \
  BENCHMARK_CAPTURE(BM_Record, label##_mp4, example, shot::VideoFormat::Mp4, ".mp4")    \
      ->Unit(benchmark::kMillisecond)                                                   \
      ->UseRealTime()                                                                   \
      ->Iterations(3);                                                                  \
  BENCHMARK_CAPTURE(BM_Record, label##_webm, example, shot::VideoFormat::WebM, ".webm") \
      ->Unit(benchmark::kMillisecond)                                                   \
      ->UseRealTime()                                                                   \
      ->Iterations(3)

VP_RECORD_BENCH("demo.qtz", demo);
VP_RECORD_BENCH("shapes.qtz", shapes);

}  // namespace

BENCHMARK_MAIN();
