#include "engine/gl/framebuffer.h"

#include <epoxy/gl.h>

#include <cstring>

namespace vp::engine::gl {

bool Framebuffer::create(int width, int height, std::string* error) {
  destroy();
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (width < 1 || height < 1 || width > maxSize || height > maxSize) {
    if (error)
      *error = "size " + std::to_string(width) + "x" + std::to_string(height) + " is outside 1.." +
               std::to_string(maxSize);
    return false;
  }
  glGenFramebuffers(1, &framebuffer_);
  glGenRenderbuffers(1, &colour_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
    if (error)
      *error = "the driver refused a " + std::to_string(width) + "x" + std::to_string(height) +
               " framebuffer (status 0x" + std::to_string(status) + ")";
    destroy();
    return false;
  }
  width_ = width;
  height_ = height;
  bind();
  return true;
}

Framebuffer::~Framebuffer() { destroy(); }

void Framebuffer::destroy() {
  // Callers destroy a framebuffer while its context is current (the owner of both orders them so).
  if (framebuffer_) {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &colour_);
    glDeleteRenderbuffers(1, &depth_);
  }
  framebuffer_ = colour_ = depth_ = 0;
  width_ = height_ = 0;
}

void Framebuffer::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
}

bool Framebuffer::readPixels(RgbaImage* out) const {
  if (!framebuffer_ || !out) return false;
  out->width = width_;
  out->height = height_;
  const size_t rowBytes = static_cast<size_t>(width_) * 4;
  out->pixels.resize(rowBytes * height_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out->pixels.data());
  if (glGetError() != GL_NO_ERROR) return false;
  std::vector<uint8_t> row(rowBytes);
  for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = &out->pixels[top * rowBytes];
    uint8_t* b = &out->pixels[bottom * rowBytes];
    memcpy(row.data(), a, rowBytes);
    memcpy(a, b, rowBytes);
    memcpy(b, row.data(), rowBytes);
  }
  return true;
}

}  // namespace vp::engine::gl
