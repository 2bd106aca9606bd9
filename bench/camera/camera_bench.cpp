// The frame path with the camera input running (GStreamer's test pattern, 640×480 at 30 frames a
// second, standing in for a camera) against the same frames without it. Frames that took a new camera
// picture (and uploaded it) and frames that found none are timed and counted apart: the second kind is
// what the camera costs every frame; the first adds the upload of one picture. Heap allocations are
// counted by replacing the global operator new. The frame path is timed in the rendering thread's
// processor time (the machine is shared, so wall time mostly measures other work); every frame then
// ends with glFinish outside the timing, so no GPU work is left over for the next.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "../support/count_allocations.h"
#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/image.h"
#include "engine/gl/offscreen_context.h"
#include "engine/live/video_capture.h"

namespace {

using vp::bench::gAllocations;
using vp::bench::gCounting;

using namespace vp;
using namespace vp::engine::gl::testing;
using foundation::Ref;

enum class Scene {
  NoCamera,        // a clear and an image size patch with nothing to measure
  CameraSize,      // the camera's image read by the image size patch: the patch's own cost
  CameraBillboard  // the camera's image drawn across the view
};

std::string scene(Scene s) {
  std::vector<Node> nodes{{"QCClear", "Clear_1", {{"inputColor", colour(0.1, 0.1, 0.1)}}},
                          {"QCImageDimensions", "ImageDimensions_1", {}}};
  std::vector<Connection> wires;
  if (s != Scene::NoCamera) {
    nodes.push_back({"QCVideoInput", "VideoInput_1", {}});
    wires.push_back({"VideoInput_1", "outputImage", "ImageDimensions_1", "inputImage"});
  }
  if (s == Scene::CameraBillboard) {
    nodes.push_back({"QCBillboard", "Billboard_1", {{"inputScale", real(2)}}});
    wires.push_back({"VideoInput_1", "outputImage", "Billboard_1", "inputImage"});
  }
  const std::string outputs =
      "<array>" +
      dict({{"key", text("Wide")}, {"node", text("ImageDimensions_1")}, {"port", text("outputPixelsWide")}}) +
      (s != Scene::NoCamera
           ? dict({{"key", text("Image")}, {"node", text("VideoInput_1")}, {"port", text("outputImage")}})
           : std::string()) +
      "</array>";
  return composition(nodes, wires, {{"publishedOutputPorts", outputs}});
}

void cameraFrames(benchmark::State& state, Scene s) {
  setenv(engine::live::kVideoSourceVariable, "test-pattern", 1);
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
    const std::string xml = scene(s);
    Ref<foundation::Data> data = foundation::Data::with(xml.data(), xml.size());
    Ref<engine::QCComposition> composition = engine::QCComposition::compositionWithData(data.get());
    Ref<engine::QCRenderer> renderer =
        engine::QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
    renderer->setViewportSize(640, 480);
    double time = 0;
    auto threadSeconds = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    // The processor time the frame path took.
    auto frame = [&] {
      target.bind();
      const double start = threadSeconds();
      renderer->renderAtTime(time, nullptr);
      const double seconds = threadSeconds() - start;
      time += 1.0 / 60;
      glFinish();
      return seconds;
    };
    frame();  // opens the camera
    engine::live::VideoCapture::waitForFirstFrames(10);
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      frame();
    }
    // Each new camera picture is a new image object on the output; it is compared, not held (holding
    // it would keep that frame and make the camera take a fresh texture for the next).
    auto cameraImage = [&]() -> const foundation::Object* {
      return s != Scene::NoCamera ? renderer->valueForOutputKey("Image").get() : nullptr;
    };
    if (s != Scene::NoCamera && !dynamic_cast<const engine::gl::GLImage*>(cameraImage())) {
      state.SkipWithError("the camera gave no image");
      return;
    }
    const foundation::Object* shown = cameraImage();
    double quietSeconds = 0, newSeconds = 0;
    uint64_t quietFrames = 0, newFrames = 0, quietAllocations = 0, newAllocations = 0;
    for (auto _ : state) {
      gAllocations = 0;
      gCounting = true;
      const double seconds = frame();
      gCounting = false;
      const foundation::Object* now = cameraImage();
      if (now != shown) {
        newSeconds += seconds;
        newAllocations += gAllocations.load();
        ++newFrames;
      } else {
        quietSeconds += seconds;
        quietAllocations += gAllocations.load();
        ++quietFrames;
      }
      shown = now;
      // Frames at 60 a second, as a display paces them, so the camera's 30 a second interleave.
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      state.ResumeTiming();
    }
    auto perFrame = [](double total, uint64_t n) { return n ? total / double(n) : 0.0; };
    state.counters["frames_no_new_picture"] = double(quietFrames);
    state.counters["us_no_new_picture"] = perFrame(quietSeconds, quietFrames) * 1e6;
    state.counters["allocs_no_new_picture"] = perFrame(double(quietAllocations), quietFrames);
    state.counters["frames_new_picture"] = double(newFrames);
    state.counters["us_new_picture"] = perFrame(newSeconds, newFrames) * 1e6;
    state.counters["allocs_new_picture"] = perFrame(double(newAllocations), newFrames);
    renderer = nullptr;
  }
  context->release();
}

void BM_FrameWithoutCamera(benchmark::State& state) { cameraFrames(state, Scene::NoCamera); }
void BM_FrameWithCameraRunning(benchmark::State& state) { cameraFrames(state, Scene::CameraSize); }
void BM_FrameDrawingTheCamera(benchmark::State& state) { cameraFrames(state, Scene::CameraBillboard); }

BENCHMARK(BM_FrameWithoutCamera)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_FrameWithCameraRunning)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_FrameDrawingTheCamera)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
