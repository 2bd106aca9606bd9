// The camera input patch, with GStreamer's test pattern standing in for the camera: the SMPTE 75%
// bars (published colours) at known pixels of its image drawn off screen, the stored size and mirror,
// a new image per camera frame with kept frames left untouched, and no camera.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/gl/image.h"
#include "engine/live/video_capture.h"
#include "render_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::Object;
using foundation::Ref;
using live::VideoCapture;

// SMPTE colour bars at 75%: grey, yellow, cyan, green, magenta, red, blue, left to right over the
// top two thirds; 75% of full scale is 191.
constexpr Rgba8 kBars[7] = {{191, 191, 191, 255}, {191, 191, 0, 255}, {0, 191, 191, 255}, {0, 191, 0, 255},
                            {191, 0, 191, 255},   {191, 0, 0, 255},   {0, 0, 191, 255}};
// Limited-range YUV to RGB and back rounds by a step or two.
constexpr int kTolerance = 4;

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The patch

class CameraPatch : public CompositionRenderTest {
 protected:
  void TearDown() override { unsetenv(live::kVideoSourceVariable); }

  // The camera's image on a billboard as wide as the view, over blue; its size published.
  RgbaImage renderCamera(const char* source, const Entries& settings = {}, int frames = 3,
                         double* pixelsWide = nullptr) {
    setenv(live::kVideoSourceVariable, source, 1);
    Node camera{"QCVideoInput", "VideoInput_1", {}, settings};
    Node board{"QCBillboard", "Billboard_1", {{"inputScale", real(2)}}};
    Node size{"QCImageDimensions", "ImageDimensions_1", {}};
    const std::string xml = composition(
        {clearNode(0, 0, 1), camera, board, size},
        {{"VideoInput_1", "outputImage", "Billboard_1", "inputImage"},
         {"VideoInput_1", "outputImage", "ImageDimensions_1", "inputImage"}},
        {{"publishedOutputPorts",
          portList({std::array<std::string, 3>{"Wide", "ImageDimensions_1", "outputPixelsWide"}})}});
    RenderOptions options;
    options.frames = frames;
    // The camera opens on the first frame; the next ones wait until it has delivered.
    options.beforeFrame = [](QCRenderer&, int i) {
      if (i == 1) VideoCapture::waitForFirstFrames(10);
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    options.after = [&](QCRenderer& r) {
      if (pixelsWide) *pixelsWide = foundation::doubleValue(r.valueForOutputKey("Wide").get());
    };
    return render(xml, 140, 105, options);
  }
};

TEST_F(CameraPatch, TestPatternBarsAtKnownPixels) {
  double wide = 0;
  const RgbaImage image = renderCamera("test-pattern:smpte75", {}, 3, &wide);
  EXPECT_EQ(wide, 640);
  // 140 pixels across seven bars: each 20 wide; the bars fill the top two thirds.
  for (int bar = 0; bar < 7; ++bar)
    EXPECT_TRUE(colourNear(pixel(image, 10 + 20 * bar, 30), kBars[bar], kTolerance)) << "bar " << bar;
}

TEST_F(CameraPatch, StoredSizeAndMirrorAreHonoured) {
  double wide = 0;
  const RgbaImage image =
      renderCamera("test-pattern:smpte75",
                   {{"width", integer(320)}, {"height", integer(240)}, {"mirror", boolean(true)}}, 3, &wide);
  EXPECT_EQ(wide, 320);
  for (int bar = 0; bar < 7; ++bar)
    EXPECT_TRUE(colourNear(pixel(image, 139 - (10 + 20 * bar), 30), kBars[bar], kTolerance)) << "bar " << bar;
}

TEST_F(CameraPatch, EachFrameIsANewImageAndAKeptFrameKeepsItsPixels) {
  setenv(live::kVideoSourceVariable, "test-pattern:smpte75", 1);
  const std::string xml =
      composition({Node{"QCVideoInput", "VideoInput_1", {}}}, {},
                  {{"publishedOutputPorts",
                    portList({std::array<std::string, 3>{"Image", "VideoInput_1", "outputImage"}})}});
  std::vector<const Object*> seen;  // not held: holding them would keep every frame
  Ref<Object> kept;
  uint64_t keptGeneration = 0;
  RenderOptions options;
  options.frames = 12;
  options.beforeFrame = [&](QCRenderer& r, int i) {
    if (i == 1) VideoCapture::waitForFirstFrames(10);
    if (i == 0) return;
    Ref<Object> image = r.valueForOutputKey("Image");
    if (image && (seen.empty() || seen.back() != image.get())) seen.push_back(image.get());
    if (i == 2) {
      kept = image;  // as a Sample & Hold would keep it
      if (kept) keptGeneration = dynamic_cast<const GLImage&>(*kept).contentGeneration();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(45));  // longer than a camera frame
  };
  render(xml, 16, 16, options);
  ASSERT_TRUE(kept) << "no camera image by the third frame";
  EXPECT_GE(seen.size(), 4u) << "a new image for each new camera frame";
  EXPECT_EQ(dynamic_cast<const GLImage&>(*kept).contentGeneration(), keptGeneration)
      << "a kept frame is never written again";
  // With nothing keeping them, the textures go round: few distinct objects for many frames.
  std::vector<const Object*> distinct;
  for (const Object* image : seen)
    if (image != kept.get() && std::find(distinct.begin(), distinct.end(), image) == distinct.end())
      distinct.push_back(image);
  EXPECT_LE(distinct.size(), 3u);
}

TEST_F(CameraPatch, NoCameraMeansNoImageAndTheCompositionPlaysOn) {
  for (const char* source : {"/dev/video97", "none", "test-pattern:purple"}) {
    SCOPED_TRACE(source);
    ::testing::internal::CaptureStderr();
    double wide = -1;
    const RgbaImage image = renderCamera(source, {}, 4, &wide);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(wide, 0) << "no image";
    EXPECT_FALSE(colourNear(pixel(image, 10, 30), kBars[0], kTolerance)) << "no picture drawn";
    EXPECT_GE(countOf(log, "camera input:"), 1u) << log;
    EXPECT_LE(countOf(log, "camera input:"), 2u) << "said once, not per frame: " << log;
  }
}

}  // namespace
}  // namespace vp::engine::gl::testing
