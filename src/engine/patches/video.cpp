// Live video: the camera input (QCVideoInput). Capture runs on threads of its own
// (engine/live/video_capture.h); the patch only takes the newest frame when one came and uploads it
// into a texture image, so a frame without a new camera picture costs an atomic load.
//
// Each camera frame is a new image on the output, as the image model wants of a producer whose input
// changed: whatever holds an earlier frame (a Sample & Hold, a queue) keeps that frame's pixels. The
// textures come from a small ring and one is written again only once nothing but the ring holds it,
// so a steady stream allocates nothing; only frames that something keeps cost a new texture.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/gl/image.h"
#include "engine/internal.h"
#include "engine/live/video_capture.h"
#include "engine/patch.h"

namespace vp::engine {
namespace {

class VideoInput final : public Patch {
 public:
  explicit VideoInput(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    capture_ = addBooleanInput("inputCapture", true);
    output_ = addOutput("outputImage", PortType::Image);
    // Stored settings: a size to capture at (0: the camera's own), a mirrored picture, the device.
    // Colour correction, YUV transfer, deinterlacing and clean aperture are the platform capture's
    // own knobs; GStreamer hands over converted progressive RGB frames, so they have nothing to set.
    settings_.width = int(std::clamp<int64_t>(stateInteger(state(), "width", 0), 0, 8192));
    settings_.height = int(std::clamp<int64_t>(stateInteger(state(), "height", 0), 0, 8192));
    if (settings_.width == 0 || settings_.height == 0) settings_.width = settings_.height = 0;
    settings_.mirror = stateBool(state(), "mirror", false) || stateBool(state(), "mirrored", false);
    storedDevice_ = stateString(state(), "deviceUniqueID");
  }

  ~VideoInput() override = default;

  bool execute(RenderContext& ctx, double) override {
    const bool wanted = capture_->booleanValue();
    if (!camera_ && wanted) openCamera();
    if (camera_ && wanted != running_) {
      camera_->setRunning(wanted);
      running_ = wanted;
    }
    if (!camera_) return true;
    if (camera_->status() == live::VideoCapture::Status::Failed) {
      // No camera, or it went away: no picture rather than a stale one (the reason is in the log).
      if (image_) {
        image_ = nullptr;
        output_->setObject(nullptr, PortType::Image);
      }
      return true;
    }
    if (!ctx.hasGL) return true;
    const live::VideoFrame* frame = camera_->takeNewFrame();
    if (!frame) return true;
    gl::RenderedImage* target = writableImage(frame->width, frame->height);
    if (!target) {
      logEngine("camera input %s: cannot make a %d×%d image", key().c_str(), frame->width, frame->height);
      image_ = nullptr;
      output_->setObject(nullptr, PortType::Image);
      return true;
    }
    target->replacePixels(frame->rows.data());
    image_ = target;
    output_->setObject(Ref<Object>(target), PortType::Image);
    return true;
  }

 private:
  // The camera opens on the first frame that asks for pictures, never on loading alone, so that
  // tools which only read a composition do not switch a camera on.
  void openCamera() {
    std::string note;
    settings_.source = live::chooseVideoSource(std::getenv(live::kVideoSourceVariable), storedDevice_, &note);
    if (!note.empty()) logEngine("camera input: %s", note.c_str());
    camera_ = std::make_unique<live::VideoCapture>(settings_);
  }

  // A texture of the ring that nothing else holds (not the frame on the output, nor one kept
  // downstream), or a new one in the place of one that is.
  gl::RenderedImage* writableImage(int width, int height) {
    Ref<gl::RenderedImage>* place = nullptr;
    for (Ref<gl::RenderedImage>& r : ring_) {
      if (r && r.get() != image_ && r->retainCount() == 1 && r->width() == width && r->height() == height)
        return r.get();
      if (!place && (!r || r.get() != image_)) place = &r;
    }
    *place = gl::RenderedImage::create(width, height, false);
    return place->get();
  }

  InputPort* capture_;
  OutputPort* output_;
  live::VideoCaptureSettings settings_;
  std::string storedDevice_;
  std::unique_ptr<live::VideoCapture> camera_;
  bool running_ = false;
  Ref<gl::RenderedImage> ring_[3];
  gl::RenderedImage* image_ = nullptr;  // the frame on the output
};

}  // namespace

void registerVideoPatches(PatchRegistry& r) { r.registerClass("QCVideoInput", &makePatch<VideoInput>); }

}  // namespace vp::engine
