// Live camera capture for the camera input patch: a GStreamer pipeline (a V4L2 camera, a video file
// or GStreamer's test pattern) running on GStreamer's own threads and on one control thread of ours,
// which opens the device, watches the pipeline's bus and closes it again, so that a frame never waits
// for a camera to open, stall or go away.
//
// Frames reach the rendering thread through a triple buffer: the streaming thread copies each new
// frame, rows already bottom-up as GL wants them, into the slot it owns and publishes it with one
// atomic exchange; the rendering thread takes the newest published slot with one more, and only when
// there is one. The buffers are sized once per picture size, so a steady stream allocates nothing on
// either side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vp::engine::live {

// Where camera pictures come from.
struct VideoSource {
  enum class Kind : uint8_t {
    DefaultCamera,  // the first video capture device of the machine
    Device,         // a V4L2 device path (/dev/video2)
    File,           // a video file, played in a loop at its own pace
    TestPattern,    // GStreamer's generated test pattern; `location` names the pattern
    None,           // no camera at all
  };
  Kind kind = Kind::DefaultCamera;
  std::string location;

  // Reads what a user writes in VESPERPLAY_VIDEO_SOURCE: "test-pattern", "test-pattern:NAME",
  // "none", a /dev/videoN device or a path to a video file. Nothing, with the reason, for an empty
  // text or an unknown pattern name.
  static std::optional<VideoSource> parse(std::string_view text, std::string* error);
  // How log lines name it ("the test pattern 'smpte'", "/dev/video0", …).
  std::string describe() const;
};

// The source a camera patch plays: VESPERPLAY_VIDEO_SOURCE when it is set (an unusable value gives
// no camera and says why in *note), else the stored device when it names a device of this machine,
// else the default camera. *note gets one line for the log when the choice needs explaining.
VideoSource chooseVideoSource(const char* environmentValue, std::string_view storedDevice, std::string* note);

// The environment variable that replaces the camera.
inline constexpr const char* kVideoSourceVariable = "VESPERPLAY_VIDEO_SOURCE";

struct VideoCaptureSettings {
  VideoSource source;
  int width = 0, height = 0;  // 0: the size the source delivers (the test pattern: 640×480)
  bool mirror = false;        // flipped left to right, as a mirror shows a face
  // Test hooks: the source ends after this many frames, or fails the way a camera that is unplugged
  // does. 0: never.
  int endAfterFrames = 0;
  int failAfterFrames = 0;
  // Test hook: the colour (0xAARRGGBB) of the "solid-color" test pattern, for sources with alpha.
  uint32_t testPatternColour = 0xffffffff;
};

// One camera frame: R G B A bytes, premultiplied, rows bottom-up.
struct VideoFrame {
  std::vector<uint8_t> rows;
  int width = 0, height = 0;
  uint64_t number = 0;  // counts the frames the capture delivered, from 1
};

class VideoCapture {
 public:
  enum class Status : uint8_t {
    Stopped,   // not asked to run
    Starting,  // asked to run; no frame yet
    Running,   // frames arrive
    Failed,    // no camera, or it went away or ended: said once in the log
  };

  explicit VideoCapture(VideoCaptureSettings settings);
  ~VideoCapture();  // closes the source and joins the control thread
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // Starts or stops capturing; returns at once (the control thread opens or closes the source).
  // Asking to run again after a failure tries the source again.
  void setRunning(bool running) noexcept;
  Status status() const noexcept { return status_.load(std::memory_order_acquire); }

  // The newest frame when one came since the last call, else null. Never waits and never allocates;
  // the frame stays untouched until the next call. One consumer thread only.
  const VideoFrame* takeNewFrame() noexcept {
    if (!(shared_.load(std::memory_order_relaxed) & kFresh)) return nullptr;
    front_ = shared_.exchange(front_, std::memory_order_acq_rel) & kSlotMask;
    return &slots_[front_];
  }

  // Waits until every capture that was asked to run has delivered its first frame or failed, at
  // most `seconds`. For off-screen renders, which take single pictures and cannot wait frame by
  // frame for a camera to warm up; false when the time ran out.
  static bool waitForFirstFrames(double seconds);
  // How many captures are asked to run now.
  static int runningCount() noexcept;

  const VideoCaptureSettings& settings() const noexcept { return settings_; }

 private:
  struct Pipeline;
  static constexpr uint32_t kSlotMask = 3, kFresh = 4;

  void controlLoop();
  bool open();                 // control thread: builds and starts the pipeline
  void close();                // control thread
  void fail(std::string why);  // control thread: logs once, closes, reports Failed
  void setStatus(Status s) noexcept;
  // Streaming thread: copies one frame into the producer's slot and publishes it.
  void deliver(const uint8_t* data, int width, int height, int stride) noexcept;
  friend struct CaptureCallbacks;

  VideoCaptureSettings settings_;
  VideoFrame slots_[3];
  std::atomic<uint32_t> shared_{1};  // the published slot, with kFresh while it is unread
  uint32_t front_ = 0;               // the consumer's slot
  uint32_t back_ = 2;                // the producer's slot
  uint64_t delivered_ = 0;

  std::atomic<Status> status_{Status::Stopped};
  std::atomic<bool> wanted_{false}, quit_{false};
  std::atomic<uint64_t> requests_{0};  // counts requests to run, so a new one retries a failed source
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::unique_ptr<Pipeline> pipeline_;  // control thread only
  std::string lastFailure_;             // control thread: the reason last logged
  bool retrying_ = false;               // control thread: looking again for a lost camera
  std::thread control_;
};

}  // namespace vp::engine::live
