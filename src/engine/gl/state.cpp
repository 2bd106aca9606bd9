#include "engine/gl/state.h"

#include <epoxy/gl.h>

#include "engine/gl/draw_state.h"
#include "engine/gl/projection.h"

namespace vp::engine::gl {

State::State() = default;
State::~State() = default;

void State::beginFrame(int width, int height) {
  overlayCount_ = 0;
  width_ = width > 0 ? width : 1;
  height_ = height > 0 ? height : 1;
  glViewport(0, 0, width_, height_);
  resetDrawState();
  setStandardProjection(width_, height_);
  glColor4f(1, 1, 1, 1);
  images_.beginFrame();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  textureMatrixLoaded_ = false;
  shaderDepth_ = 0;  // a frame that failed inside a shader environment must not leave it counted
}

void State::endFrame() {
  for (int i = 0; i < overlayCount_; ++i) overlays_[i]->drawOverlay(width_, height_);
  overlayCount_ = 0;
}

const Mesh& State::quad() {
  if (!quad_) {
    quad_ = std::make_unique<Mesh>();
    quad_->upload(unitQuad());
  }
  return *quad_;
}

const Mesh& State::cube() {
  if (!cube_) {
    cube_ = std::make_unique<Mesh>();
    cube_->upload(unitCube());
  }
  return *cube_;
}

const Mesh& State::sphere(int stacks, int slices) {
  auto& slot = spheres_[{stacks, slices}];
  if (!slot) {
    slot = std::make_unique<Mesh>();
    slot->upload(unitSphere(stacks, slices));
  }
  return *slot;
}

const Mesh& State::teapot() {
  if (!teapot_) {
    teapot_ = std::make_unique<Mesh>();
    teapot_->upload(unitTeapot());
  }
  return *teapot_;
}

void State::releaseResources() {
  quad_.reset();
  teapot_.reset();
  cube_.reset();
  spheres_.clear();
  lines_.release();
  images_.releaseResources();
}

}  // namespace vp::engine::gl
