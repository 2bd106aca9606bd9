#include "engine/gl/image.h"

#include <epoxy/gl.h>

#include "engine/gl/image_cache.h"
#include "engine/gl/state.h"

namespace vp::engine::gl {

namespace {
const ImageSampling kDefaultSampling;

GLint glWrap(ImageWrap wrap) {
  switch (wrap) {
    case ImageWrap::Repeat:
      return GL_REPEAT;
    case ImageWrap::MirroredRepeat:
      return GL_MIRRORED_REPEAT;
    case ImageWrap::Clamp:
      break;
  }
  return GL_CLAMP_TO_EDGE;
}

// Applies an image's sampling to the texture bound on the active unit (textures are shared by every
// image that evaluates to them, so the parameters are set at each bind).
void applySampling(const ImageSampling& s, const ImageTexture& t) {
  const bool mip = s.mipmaps && t.mipmapped;
  const uint8_t key =
      static_cast<uint8_t>(0x80 | static_cast<int>(s.wrap) | (s.nearest ? 4 : 0) | (mip ? 8 : 0));
  if (t.appliedSampling) {
    if (*t.appliedSampling == key) return;
    *t.appliedSampling = key;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  s.nearest ? (mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                            : (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.nearest ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glWrap(s.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glWrap(s.wrap));
}

bool evaluateForDrawing(State& gl, const Image* image, const GLImage** glImage, ImageTexture* texture) {
  const auto* g = dynamic_cast<const GLImage*>(image);
  if (!g || !g->evaluate(gl.images(), texture) || !texture->name) return false;
  if (g->sampling().mipmaps && !texture->mipmapped) {
    if (const auto* rendered = dynamic_cast<const RenderedImage*>(g))
      rendered->makeMipmaps(texture);
    else
      gl.images().ensureMipmaps(*g, texture);
  }
  *glImage = g;
  return true;
}
}  // namespace

const ImageSampling& GLImage::sampling() const noexcept { return kDefaultSampling; }

// ---------------------------------------------------------------------------------------------

PixelImage::PixelImage(int width, int height, std::vector<uint8_t> pixels)
    : GLImage({0, 0, double(width), double(height)}), pixels_(std::move(pixels)) {}

Ref<PixelImage> PixelImage::fromPremultiplied(int width, int height, std::vector<uint8_t> pixels) {
  if (width < 1 || height < 1 || pixels.size() != static_cast<size_t>(width) * height * 4) return nullptr;
  return foundation::make<PixelImage>(width, height, std::move(pixels));
}

Ref<PixelImage> PixelImage::fromStraight(int width, int height, std::vector<uint8_t> pixels) {
  if (width < 1 || height < 1 || pixels.size() != static_cast<size_t>(width) * height * 4) return nullptr;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 255) continue;
    // Rounded division by 255: (x·a + 127) / 255 done exactly with the usual shift trick.
    for (int c = 0; c < 3; ++c) {
      const unsigned v = pixels[i + c] * a + 128;
      pixels[i + c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
    }
  }
  return foundation::make<PixelImage>(width, height, std::move(pixels));
}

bool PixelImage::evaluate(ImageCache& cache, ImageTexture* out) const { return cache.textureFor(*this, out); }

// ---------------------------------------------------------------------------------------------

Ref<RenderedImage> RenderedImage::create(int width, int height, bool depthBuffer, bool halfFloat) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (width < 1 || height < 1 || width > maxSize || height > maxSize) return nullptr;
  Ref<RenderedImage> image = foundation::make<RenderedImage>(width, height);
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glGenTextures(1, &image->texture_);
  glBindTexture(GL_TEXTURE_2D, image->texture_);
  if (halfFloat)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (depthBuffer) {
    glGenRenderbuffers(1, &image->depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, image->depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  glGenFramebuffers(1, &image->framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, image->framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image->texture_, 0);
  if (image->depth_)
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, image->depth_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!complete && halfFloat) return create(width, height, depthBuffer, false);
  return complete ? image : nullptr;
}

RenderedImage::~RenderedImage() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
  if (texture_) glDeleteTextures(1, &texture_);
}

void RenderedImage::replacePixels(const uint8_t* rows) noexcept {
  if (!texture_) return;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width(), height(), GL_RGBA, GL_UNSIGNED_BYTE, rows);
  contentsChanged();
}

bool RenderedImage::evaluate(ImageCache&, ImageTexture* out) const {
  if (!texture_) return false;
  *out = ImageTexture{texture_,         width(), height(), 0, 0, 1, 1, mipmappedGeneration_ == generation_,
                      &appliedSampling_};
  return true;
}

// ---------------------------------------------------------------------------------------------

void RenderedImage::makeMipmaps(ImageTexture* texture) const {
  if (mipmappedGeneration_ != generation_) {
    glBindTexture(GL_TEXTURE_2D, texture_);
    glGenerateMipmap(GL_TEXTURE_2D);
    mipmappedGeneration_ = generation_;
    appliedSampling_ = 0;
  }
  texture->mipmapped = true;
}

bool SampledImage::evaluate(ImageCache& cache, ImageTexture* out) const {
  if (!source_->evaluate(cache, out)) return false;
  if (sampling_.mipmaps && !out->mipmapped) {
    if (const auto* rendered = dynamic_cast<const RenderedImage*>(source_.get())) {
      rendered->makeMipmaps(out);  // render targets keep their own mipmap state
    } else {
      cache.ensureMipmaps(*source_, out);
    }
  }
  return true;
}

bool DerivedImage::evaluate(ImageCache& cache, ImageTexture* out) const {
  const int w = width(), h = height();
  if (w < 1 || h < 1) return false;
  unsigned framebuffer = 0;
  bool fresh = false;
  if (!cache.targetFor(*this, w, h, out, &framebuffer, &fresh)) return false;
  if (!fresh) return true;
  GLint previousFramebuffer = 0, previousViewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
  glGetIntegerv(GL_VIEWPORT, previousViewport);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, w, h);
  const bool ok = render(cache, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
  // A failed recipe must not leave its unwritten target behind for later frames to draw.
  if (!ok) cache.discard(*this);
  return ok;
}

bool ResizedImage::render(ImageCache& cache, int, int) const {
  ImageTexture source;
  if (!source_->evaluate(cache, &source)) return false;
  // Shrinking by more than half samples from mipmaps so the result does not alias.
  const bool shrinking = source.texelsWide > 2 * width() || source.texelsHigh > 2 * height();
  if (shrinking && !source.mipmapped) cache.ensureMipmaps(*source_, &source);
  glBindTexture(GL_TEXTURE_2D, source.name);
  ImageSampling sampling;
  sampling.mipmaps = shrinking;
  applySampling(sampling, source);
  drawTextureOver(source);
  return true;
}

void drawTextureOver(const ImageTexture& t) {
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT);
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glUseProgram(0);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.name);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(t.s0, t.t0), glVertex2f(-1, -1);
  glTexCoord2f(t.s1, t.t0), glVertex2f(1, -1);
  glTexCoord2f(t.s0, t.t1), glVertex2f(-1, 1);
  glTexCoord2f(t.s1, t.t1), glVertex2f(1, 1);
  glEnd();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glUseProgram(static_cast<GLuint>(program));
  glPopAttrib();
}

// ---------------------------------------------------------------------------------------------

bool bindImage(State& gl, const Image* image) {
  const GLImage* g = nullptr;
  ImageTexture t;
  // Small pictures come from the shared atlas (their sampling is always the default), except under
  // a shader program.
  const auto* pixels = dynamic_cast<const PixelImage*>(image);
  if (pixels && !gl.shaderActive() && gl.images().atlasTextureFor(*pixels, &t)) {
    g = pixels;
  } else if (!image || !evaluateForDrawing(gl, image, &g, &t)) {
    glDisable(GL_TEXTURE_2D);
    return false;
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.name);
  applySampling(g->sampling(), t);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  // The shapes' coordinates run 0…1 over the image; the matrix maps them onto its texels, after the
  // image's own texture transform.
  const ImageSampling& s = g->sampling();
  const bool placed = t.s0 != 0 || t.t0 != 0 || t.s1 != 1 || t.t1 != 1;
  if (placed || s.hasMatrix()) {
    const GLfloat placement[16] = {t.s1 - t.s0, 0, 0, 0, 0, t.t1 - t.t0, 0, 0, 0, 0, 1, 0, t.s0, t.t0, 0, 1};
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(placement);
    if (s.hasMatrix()) {
      const GLfloat m[16] = {s.matrix[0], s.matrix[1], 0, 0, s.matrix[2], s.matrix[3], 0, 0,
                             0,           0,           1, 0, s.matrix[4], s.matrix[5], 0, 1};
      glMultMatrixf(m);
    }
    glMatrixMode(GL_MODELVIEW);
    gl.setTextureMatrixLoaded(true);
  }
  return true;
}

void unbindImage(State& gl) {
  if (gl.textureMatrixLoaded()) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    gl.setTextureMatrixLoaded(false);
  }
  glDisable(GL_TEXTURE_2D);
}

bool bindImageToUnit(State& gl, const Image* image, int unit) {
  const GLImage* g = nullptr;
  ImageTexture t;
  glActiveTexture(GL_TEXTURE0 + unit);
  const bool ok = image && evaluateForDrawing(gl, image, &g, &t);
  glBindTexture(GL_TEXTURE_2D, ok ? t.name : 0);
  if (ok) applySampling(g->sampling(), t);
  glActiveTexture(GL_TEXTURE0);
  return ok;
}

}  // namespace vp::engine::gl
