// Hands rendered pictures to a video encoder running on its own thread, through a few reusable
// picture slots: rendering goes on while earlier frames are encoded, and waits only when every
// slot is still queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/shot/video_encoder.h"

namespace vp::shot {

class FrameRecorder {
 public:
  FrameRecorder(std::unique_ptr<VideoEncoder> encoder, int width, int height, int slots = 3);
  // Stops the encoding thread; without `finish` the video is abandoned (its hidden file removed).
  ~FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Copies a picture whose rows run bottom-up (OpenGL's order), `width` × 4 bytes each, into a free
  // slot turned top-down, and queues it. Waits while every slot is queued. False once encoding has
  // failed (`finish` then says why).
  bool submit(const uint8_t* bottomUpRgba);
  // Encodes what is queued, then finishes the file. Fills *error when anything failed.
  bool finish(std::string* error);

  // Frames the encoder has taken so far (read from any thread).
  int64_t framesEncoded() const { return encoded_.load(std::memory_order_relaxed); }
  const VideoEncoder& encoder() const { return *encoder_; }

 private:
  void encodeLoop();

  std::unique_ptr<VideoEncoder> encoder_;
  const int width_, height_;
  std::vector<std::vector<uint8_t>> slots_;
  // A ring of slot indexes: [first_, first_ + queued_) wait for the encoder, the rest are free.
  size_t first_ = 0, queued_ = 0;
  bool closing_ = false, failed_ = false;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable slotFreed_, frameQueued_;
  std::atomic<int64_t> encoded_{0};
  std::thread thread_;
};

}  // namespace vp::shot
