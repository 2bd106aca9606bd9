#include "tools/shot/pixel_readback.h"

#include <epoxy/gl.h>

namespace vp::shot {

bool PixelReadback::create(int width, int height, int depth, std::string* error) {
  width_ = width;
  height_ = height;
  buffers_.assign(static_cast<size_t>(depth < 1 ? 1 : depth), 0);
  fences_.assign(buffers_.size(), nullptr);
  glGenBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(width) * height * 4;
  for (unsigned buffer : buffers_) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (glGetError() != GL_NO_ERROR) {
    *error = "OpenGL cannot hold " + std::to_string(buffers_.size()) + " read-back buffers of " +
             std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  return true;
}

PixelReadback::~PixelReadback() {
  for (void* fence : fences_)
    if (fence) glDeleteSync(static_cast<GLsync>(fence));
  if (!buffers_.empty()) glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
}

bool PixelReadback::start() {
  const size_t slot = (oldest_ + inFlight_) % buffers_.size();
  // An error the composition's drawing left behind is not this read's.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[slot]);
  // The renderer may leave any packing state behind; rows are packed tight.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  fences_[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Submitted now, so the read runs while the next frame is built.
  glFlush();
  if (glGetError() != GL_NO_ERROR) return false;
  ++inFlight_;
  return true;
}

const uint8_t* PixelReadback::mapOldest() {
  if (inFlight_ == 0) return nullptr;
  if (GLsync fence = static_cast<GLsync>(fences_[oldest_])) {
    // A second at most per wait, repeated: a slow software renderer is waited for, not given up on.
    while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000) == GL_TIMEOUT_EXPIRED) {
    }
    glDeleteSync(fence);
    fences_[oldest_] = nullptr;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[oldest_]);
  void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(width_) * height_ * 4,
                                  GL_MAP_READ_BIT);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return static_cast<const uint8_t*>(pixels);
}

void PixelReadback::release() {
  if (inFlight_ == 0) return;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[oldest_]);
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  oldest_ = (oldest_ + 1) % buffers_.size();
  --inFlight_;
}

}  // namespace vp::shot
