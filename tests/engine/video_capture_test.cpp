// Camera capture on its own threads: GStreamer's test pattern (whose SMPTE 75% bars have published
// colours) checked on the frames handed over, a video file that loops, sources that end or fail
// mid-run, missing devices, and the text of the source variable. Also run under ThreadSanitizer.
#include "engine/live/video_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vp::engine::live {
namespace {

struct Rgba8 {
  int r, g, b, a;
};

::testing::AssertionResult colourNear(const Rgba8& got, const Rgba8& want, int tolerance) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), want (" << want.r
         << ", " << want.g << ", " << want.b << ", " << want.a << ") ±" << tolerance;
}

// SMPTE colour bars at 75%: grey, yellow, cyan, green, magenta, red, blue, left to right over the
// top two thirds; 75% of full scale is 191.
constexpr Rgba8 kBars[7] = {{191, 191, 191, 255}, {191, 191, 0, 255}, {0, 191, 191, 255}, {0, 191, 0, 255},
                            {191, 0, 191, 255},   {191, 0, 0, 255},   {0, 0, 191, 255}};
// Limited-range YUV to RGB and back rounds by a step or two.
constexpr int kTolerance = 4;

VideoCaptureSettings testPattern(const char* name, int width = 0, int height = 0) {
  VideoCaptureSettings s;
  s.source = {VideoSource::Kind::TestPattern, name};
  s.width = width;
  s.height = height;
  return s;
}

bool waitFor(const std::function<bool()>& done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits for a frame and copies it (the capture may reuse its buffer after the next take).
std::optional<VideoFrame> nextFrame(VideoCapture& capture, double seconds = 10) {
  std::optional<VideoFrame> got;
  waitFor(
      [&] {
        if (const VideoFrame* f = capture.takeNewFrame()) got = *f;
        return got.has_value() || capture.status() == VideoCapture::Status::Failed;
      },
      seconds);
  return got;
}

Rgba8 framePixel(const VideoFrame& f, int x, int yFromTop) {
  const uint8_t* p = &f.rows[(size_t(f.height - 1 - yFromTop) * f.width + x) * 4];  // rows are bottom-up
  return {p[0], p[1], p[2], p[3]};
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The source variable

TEST(VideoSourceText, ReadsEveryForm) {
  struct Case {
    const char* text;
    bool ok;
    VideoSource::Kind kind;
    const char* location;
  } cases[] = {
      {"test-pattern", true, VideoSource::Kind::TestPattern, "smpte"},
      {"test-pattern:ball", true, VideoSource::Kind::TestPattern, "ball"},
      {"test-pattern:no-such-pattern", false, {}, ""},
      {"none", true, VideoSource::Kind::None, ""},
      {"/dev/video3", true, VideoSource::Kind::Device, "/dev/video3"},
      {"clips/street.mkv", true, VideoSource::Kind::File, "clips/street.mkv"},
      {"test-patterns.avi", true, VideoSource::Kind::File, "test-patterns.avi"},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<VideoSource> s = VideoSource::parse(c.text, &error);
    ASSERT_EQ(s.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->location, c.location);
  }
  std::string error;
  VideoSource::parse("test-pattern:nope", &error);
  EXPECT_NE(error.find("smpte75"), std::string::npos) << "names the patterns there are: " << error;
}

TEST(VideoSourceText, StoredDevicesOfAnotherMachineFallBackToTheDefaultCamera) {
  std::string note;
  EXPECT_EQ(live::chooseVideoSource(nullptr, " 0xa27000408d1df-video", &note).kind,
            VideoSource::Kind::DefaultCamera);
  EXPECT_NE(note.find("not a device of this machine"), std::string::npos) << note;
  EXPECT_EQ(live::chooseVideoSource(nullptr, "", &note).kind, VideoSource::Kind::DefaultCamera);
  EXPECT_TRUE(note.empty());
  // The variable wins over what is stored; an unusable value means no camera, said once.
  EXPECT_EQ(live::chooseVideoSource("test-pattern:red", "/dev/video0", &note).kind,
            VideoSource::Kind::TestPattern);
  EXPECT_EQ(live::chooseVideoSource("test-pattern:purple", "", &note).kind, VideoSource::Kind::None);
  EXPECT_NE(note.find("VESPERPLAY_VIDEO_SOURCE"), std::string::npos) << note;
}

// ---------------------------------------------------------------------------------------------
// Capture

TEST(VideoCapture, FramesComeBottomUpAtTheAskedSizeAndMirrored) {
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as captured");
    VideoCaptureSettings settings = testPattern("smpte75", 140, 60);
    settings.mirror = mirror;
    VideoCapture capture(settings);
    capture.setRunning(true);
    const std::optional<VideoFrame> frame = nextFrame(capture);
    ASSERT_TRUE(frame) << "no frame from the test pattern";
    EXPECT_EQ(frame->width, 140);
    EXPECT_EQ(frame->height, 60);
    EXPECT_GE(frame->number, 1u);
    for (int bar = 0; bar < 7; ++bar) {
      const int x = 10 + 20 * bar;
      EXPECT_TRUE(colourNear(framePixel(*frame, mirror ? 139 - x : x, 10), kBars[bar], kTolerance))
          << "bar " << bar;
    }
  }
}

TEST(VideoCapture, PicturesWithAlphaArePremultiplied) {
  VideoCaptureSettings settings = testPattern("solid-color", 16, 12);
  settings.testPatternColour = 0x80ff0000;  // red at ½ opacity
  VideoCapture capture(settings);
  capture.setRunning(true);
  const std::optional<VideoFrame> frame = nextFrame(capture);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(colourNear(framePixel(*frame, 8, 6), {128, 0, 0, 128}, kTolerance));
}

TEST(VideoCapture, SourcesThatEndOrFailMidRunAreSaidOnceAndGiveNoMoreFrames) {
  struct Case {
    const char* name;
    int endAfter, failAfter;
    const char* logged;
  } cases[] = {{"ends", 5, 0, "ended"},
               {"fails as an unplugged camera does", 0, 5, "stopped delivering pictures"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCaptureSettings settings = testPattern("red", 32, 24);
    settings.endAfterFrames = c.endAfter;
    settings.failAfterFrames = c.failAfter;
    ::testing::internal::CaptureStderr();
    VideoCapture capture(settings);
    capture.setRunning(true);
    ASSERT_TRUE(waitFor([&] { return capture.status() == VideoCapture::Status::Failed; }));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(log, "camera input:"), 1u) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("plays on"), std::string::npos) << log;
    capture.takeNewFrame();  // whatever was left
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(capture.takeNewFrame(), nullptr) << "no frame after the source is gone";
  }
}

TEST(VideoCapture, MissingDevicesFailWithTheReason) {
  struct Case {
    VideoSource source;
    const char* logged;
  } cases[] = {
      {{VideoSource::Kind::Device, "/dev/video97"}, "/dev/video97 does not exist"},
      // Only a video device is opened: a file may name any device.
      {{VideoSource::Kind::Device, "/dev/null"}, "/dev/null cannot be used: not a video device"},
      {{VideoSource::Kind::File, "/nonexistent/clip.mkv"}, "/nonexistent/clip.mkv cannot be read"},
      {{VideoSource::Kind::None, ""}, "no camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    VideoCaptureSettings settings;
    settings.source = c.source;
    ::testing::internal::CaptureStderr();
    {
      VideoCapture capture(settings);
      capture.setRunning(true);
      EXPECT_TRUE(waitFor([&] { return capture.status() == VideoCapture::Status::Failed; }));
      EXPECT_TRUE(VideoCapture::waitForFirstFrames(1)) << "a failed capture is not waited for";
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(log, "camera input:"), 1u) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST(VideoCapture, ALostCameraIsLookedForAgainQuietly) {
  VideoCaptureSettings settings;
  settings.source = {VideoSource::Kind::Device, "/dev/video97"};
  ::testing::internal::CaptureStderr();
  {
    VideoCapture capture(settings);
    capture.setRunning(true);
    ASSERT_TRUE(waitFor([&] { return capture.status() == VideoCapture::Status::Failed; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // two more looks
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(log, "camera input:"), 1u) << log;
  EXPECT_NE(log.find("looking again"), std::string::npos) << log;
}

TEST(VideoCapture, AVideoFileStandsInForTheCameraAndLoops) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vesperplay-camera-test.avi";
  const std::string make =
      "gst-launch-1.0 -q videotestsrc pattern=green num-buffers=4 ! "
      "video/x-raw,format=I420,width=48,height=32,framerate=30/1 ! avimux ! filesink location=" +
      file.string() + " > /dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "gst-launch-1.0 cannot write a test clip";
  VideoCaptureSettings settings;
  settings.source = {VideoSource::Kind::File, file.string()};
  VideoCapture capture(settings);
  capture.setRunning(true);
  std::optional<VideoFrame> frame = nextFrame(capture);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 48);
  // Stored as 4:2:0 YUV, which loses a little more than the pattern's own conversion.
  EXPECT_TRUE(colourNear(framePixel(*frame, 24, 16), {0, 255, 0, 255}, 2 * kTolerance));
  // Four frames last 133 ms; playing on well past that means it went round again.
  ASSERT_TRUE(waitFor([&] {
    if (const VideoFrame* f = capture.takeNewFrame()) frame = *f;
    return frame->number > 8;
  }));
  EXPECT_EQ(capture.status(), VideoCapture::Status::Running);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vp::engine::live
