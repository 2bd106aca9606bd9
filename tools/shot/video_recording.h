// A video recorded from an OpenGL framebuffer: each frame is read back asynchronously (a ring of
// pixel buffer objects) and encoded on its own thread, so reading and encoding overlap rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/shot/frame_recorder.h"
#include "tools/shot/pixel_readback.h"
#include "tools/shot/video_encoder.h"

namespace vp::shot {

class VideoRecording {
 public:
  // Needs the context current on this thread for the recording's whole life. Null and *error when
  // the file cannot be written or the encoder cannot start.
  static std::unique_ptr<VideoRecording> start(const std::string& path, const VideoSettings& settings,
                                               std::string* error);
  // Without `finish`, the video is abandoned and nothing is left at its path.
  ~VideoRecording();

  // Takes the frame in the bound read framebuffer (settings.width × settings.height). False once
  // reading or encoding has failed; `finish` then says why.
  bool addFrame();
  // Encodes every frame taken and puts the file in place.
  bool finish(std::string* error);

  int64_t framesTaken() const { return taken_; }
  int64_t framesEncoded() const { return recorder_->framesEncoded(); }
  const VideoEncoder& encoder() const { return recorder_->encoder(); }

 private:
  VideoRecording() = default;
  bool handOldest();

  // Three reads in flight: the GPU finishes one while the next frame renders and a third waits.
  static constexpr int kReadsInFlight = 3;
  PixelReadback readback_;
  std::unique_ptr<FrameRecorder> recorder_;
  int64_t taken_ = 0;
  bool readFailed_ = false;
};

}  // namespace vp::shot
