// A video file written through the FFmpeg libraries: H.264 in MP4, VP9 in WebM, or an animated GIF
// with a palette made from its pictures. One thread feeds it; it knows nothing of OpenGL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vp::shot {

enum class VideoFormat { Mp4, WebM, Gif };

struct VideoSettings {
  VideoFormat format = VideoFormat::Mp4;
  int width = 0;  // the pictures handed in; H.264 and VP9 drop an odd last column or row
  int height = 0;
  double fps = 60;
  int64_t expectedFrames = 0;  // lets a GIF choose between one palette and a palette per frame
};

// "H.264", "VP9", "GIF": for messages.
const char* videoFormatName(VideoFormat format);

class VideoEncoder {
 public:
  // Writes into a hidden file beside `path`; `finish` renames it into place, so a run that fails
  // never leaves a torn video under the requested name. Returns null and fills *error when the
  // path cannot be written or the codec is missing.
  static std::unique_ptr<VideoEncoder> open(const std::string& path, const VideoSettings& settings,
                                            std::string* error);
  // Without a successful `finish`, the hidden file is removed.
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // One picture: top-down rows of R, G, B, A bytes, `stride` bytes apart. The colour is taken as
  // premultiplied and the alpha dropped, which shows it over black.
  bool encode(const uint8_t* rgba, int stride, std::string* error);
  // Flushes the encoder, writes the trailer and puts the file in place. With no picture encoded it
  // writes nothing and fails.
  bool finish(std::string* error);

  int64_t framesEncoded() const { return frames_; }
  // The picture size in the file (even for H.264 and VP9).
  int encodedWidth() const;
  int encodedHeight() const;
  // The encoder's own name ("libx264", "libvpx-vp9", "gif").
  std::string codecName() const;

 private:
  struct State;
  explicit VideoEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  int64_t frames_ = 0;
};

}  // namespace vp::shot
