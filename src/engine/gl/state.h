// The drawing side's per-renderer GL state (RenderContext::gl): the shared shape buffers the drawing
// patches draw with, the image texture cache, and the per-frame set-up of projection and default
// state. One per renderer, used only on the thread that renders, only while its context is current.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "engine/gl/image_cache.h"
#include "engine/gl/mesh.h"

namespace vp::engine::gl {

// Something drawn over the finished frame, after every layer (the frame-rate readout), so that a
// later layer's clear does not hide it.
class Overlay {
 public:
  virtual void drawOverlay(int width, int height) = 0;

 protected:
  ~Overlay() = default;
};

class State {
 public:
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // At the start of each frame, with the context current: viewport and projection for width×height
  // pixels (the composition coordinate system), default draw state, the modelview at the eye.
  void beginFrame(int width, int height);

  // Overlays asked for during this frame (at most kMaxOverlays; more are not drawn). They are drawn by
  // endFrame, once the layers have run, and forgotten.
  static constexpr int kMaxOverlays = 8;
  void addOverlay(Overlay* overlay) {
    if (overlayCount_ < kMaxOverlays) overlays_[overlayCount_++] = overlay;
  }
  void endFrame();

  // The size pixel-sized patches measure against; render-in-image environments swap in their own.
  void setViewportSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  int viewportWidth() const { return width_; }
  int viewportHeight() const { return height_; }

  // Shapes, uploaded on first use (set-up cost on the first frame only).
  const Mesh& quad();
  const Mesh& cube();
  const Mesh& sphere(int stacks, int slices);
  const Mesh& teapot();
  StreamBuffer& lines() { return lines_; }

  // Textures of the images drawn in this context.
  ImageCache& images() { return images_; }
  // Set while a shader program draws children: images then keep textures of their own, since the
  // program reads texture coordinates as it likes (the atlas's placement matrix would mislead it).
  bool shaderActive() const { return shaderDepth_ > 0; }
  void enterShader() { ++shaderDepth_; }
  void leaveShader() { --shaderDepth_; }
  // Whether an image left a texture matrix loaded that unbinding must reset.
  bool textureMatrixLoaded() const { return textureMatrixLoaded_; }
  void setTextureMatrixLoaded(bool loaded) { textureMatrixLoaded_ = loaded; }

  // Frees the GL objects now, while the context is current. The destructor does the same for a state
  // still holding objects, so the owner must destroy it with the context current or call this first.
  void releaseResources();

 private:
  int width_ = 0, height_ = 0;
  std::unique_ptr<Mesh> quad_, cube_, teapot_;
  std::map<std::pair<int, int>, std::unique_ptr<Mesh>> spheres_;
  StreamBuffer lines_{64};
  ImageCache images_;
  bool textureMatrixLoaded_ = false;
  Overlay* overlays_[kMaxOverlays] = {};
  int overlayCount_ = 0;
  int shaderDepth_ = 0;
};

}  // namespace vp::engine::gl
