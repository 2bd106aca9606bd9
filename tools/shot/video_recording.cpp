/*
 * Records frames by reading them back through a ring of PixelReadback slots and passing the oldest
 * slot's pixels to a FrameRecorder built around the VideoEncoder. addFrame passes a read on only
 * when the ring is full, and finish drains what remains. A failed map or read start sets
 * readFailed_, which refuses later frames.
 */
#include "tools/shot/video_recording.h"

namespace vp::shot {

std::unique_ptr<VideoRecording> VideoRecording::start(const std::string& path, const VideoSettings& settings,
                                                      std::string* error) {
  std::unique_ptr<VideoRecording> recording(new VideoRecording());
  // The readback is created before the encoder opens, so a readback failure leaves no hidden file
  // behind.
  if (!recording->readback_.create(settings.width, settings.height, kReadsInFlight, error)) return nullptr;
  std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(path, settings, error);
  if (!encoder) return nullptr;
  recording->recorder_ = std::make_unique<FrameRecorder>(std::move(encoder), settings.width, settings.height);
  return recording;
}

VideoRecording::~VideoRecording() {
  while (!readback_.empty()) readback_.release();
}

bool VideoRecording::handOldest() {
  const uint8_t* pixels = readback_.mapOldest();
  if (!pixels) readFailed_ = true;
  const bool ok = pixels && recorder_->submit(pixels);
  // The slot is released even when mapping or submitting failed, so the ring never stays full.
  readback_.release();
  return ok;
}

bool VideoRecording::addFrame() {
  if (readFailed_) return false;
  if (readback_.full() && !handOldest()) return false;
  if (!readback_.start()) {
    readFailed_ = true;
    return false;
  }
  ++taken_;
  return true;
}

bool VideoRecording::finish(std::string* error) {
  // Stops at the first failure; the destructor releases any slots still pending.
  while (!readback_.empty() && !readFailed_)
    if (!handOldest()) break;
  if (readFailed_) {
    *error = "cannot read the frames back from OpenGL";
    return false;
  }
  return recorder_->finish(error);
}

}  // namespace vp::shot
