// The GPU image model. An image on a port is an immutable recipe with an extent (engine::Image);
// the kinds here say where its pixels come from, and evaluate() turns a recipe into a texture of the
// current context at the moment a drawing patch (or a later filter) needs it:
//
//   PixelImage     CPU pixels (a decoded file, rasterised text, a downloaded picture). Uploaded once
//                  per context into the ImageCache and drawn from there until evicted.
//   RenderedImage  a render target that lives on the GPU (Render In Image draws into it; the camera
//                  input replaces its pixels with each new camera frame).
//   SampledImage   another image with texturing properties (wrap, filtering, mipmaps, a texture
//                  matrix): what QCImageMatrix outputs; evaluates to its source's texture.
//   DerivedImage   base of recipes computed on the GPU from other images (resizing now, the filter
//                  graph later): evaluated by rendering into a target the cache owns, once per
//                  recipe object, so an unchanged chain costs nothing on later frames.
//
// Pixels are premultiplied by alpha everywhere inside the pipeline; drawing patches blend them with
// premultiplied blend functions (see bindImage). Textures hold rows bottom-up (GL's order), so
// texture coordinate (0, 0) is the image's bottom-left corner on every texture unit.
//
// How a CPU producer makes an image (the text rasteriser, a decoder):
//
//   std::vector<uint8_t> rgba(width * height * 4);  // rows top-down, R G B A, premultiplied
//   ... rasterise into rgba (Cairo's ARGB32 must be swizzled; it is already premultiplied) ...
//   Ref<gl::PixelImage> image = gl::PixelImage::fromPremultiplied(width, height, std::move(rgba));
//   outputImage->setObject(image, PortType::Image);  // only when an input changed
//
// The producer keeps the Ref and sets the same object again (or leaves the port alone) while its
// inputs are unchanged; the cache then draws the texture it already has. Straight-alpha pixels go
// through PixelImage::fromStraight, which premultiplies them. Making a PixelImage needs no GL context
// and may happen on any thread; evaluation happens on the rendering thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/patch.h"

namespace vp::engine::gl {

class ImageCache;
class State;

enum class ImageWrap : uint8_t { Clamp, Repeat, MirroredRepeat };

// How a texture is sampled when it is drawn (QCImageMatrix sets these).
struct ImageSampling {
  ImageWrap wrap = ImageWrap::Clamp;
  bool nearest = false;  // nearest-texel instead of linear filtering
  bool mipmaps = false;  // trilinear minification from generated mipmaps
  // Texture-coordinate transform, column-major 2×3 (s' = m0·s + m2·t + m4, t' = m1·s + m3·t + m5).
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  bool hasMatrix() const noexcept {
    return matrix[0] != 1 || matrix[1] != 0 || matrix[2] != 0 || matrix[3] != 1 || matrix[4] != 0 ||
           matrix[5] != 0;
  }
};

// What evaluating an image gives: a 2D texture of the current context, and the texture coordinates
// of the image extent's bottom-left and top-right corners inside it.
struct ImageTexture {
  unsigned name = 0;
  int texelsWide = 0, texelsHigh = 0;
  float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
  // Mipmaps exist for the texture's current contents.
  bool mipmapped = false;
  // Where the texture's owner remembers the sampling parameters last set on it, so binding the same
  // texture the same way again sets nothing (null: always set).
  uint8_t* appliedSampling = nullptr;
};

// Base of every image the GL side makes.
class GLImage : public Image {
 public:
  explicit GLImage(const ImageExtent& extent) noexcept : Image(extent) {}
  // Evaluates the recipe in the current context. False (and `out` untouched) when it cannot be made:
  // a size the driver refuses, a source that failed. Rendering thread only.
  virtual bool evaluate(ImageCache& cache, ImageTexture* out) const = 0;
  // How drawing patches sample it (only SampledImage changes it).
  virtual const ImageSampling& sampling() const noexcept;
  // Changes whenever the pixels change although the object stays the same (a render target drawn
  // into again); constant for everything else. Derived recipes re-render when their source's changes.
  virtual uint64_t contentGeneration() const noexcept { return 0; }

  // The cache slot this image was last found in, so look-ups cost no search (the cache's own hint,
  // checked before use; atomic because one image may be drawn by renderers on several threads).
  mutable std::atomic<const ImageCache*> cachedBy{nullptr};
  mutable std::atomic<uint32_t> cacheSlot{0};
  // The same for a small picture's place in the cache's shared atlas.
  mutable std::atomic<const ImageCache*> atlasedBy{nullptr};
  mutable std::atomic<uint32_t> atlasSlot{0};
};

// CPU pixels: 4 bytes per pixel (R, G, B, A premultiplied), rows top-down.
class PixelImage final : public GLImage {
 public:
  // Null when the sizes do not match the buffer or are empty.
  static Ref<PixelImage> fromPremultiplied(int width, int height, std::vector<uint8_t> pixels);
  // Premultiplies straight-alpha pixels in place first.
  static Ref<PixelImage> fromStraight(int width, int height, std::vector<uint8_t> pixels);

  const std::vector<uint8_t>& pixels() const noexcept { return pixels_; }
  bool evaluate(ImageCache& cache, ImageTexture* out) const override;

  PixelImage(int width, int height, std::vector<uint8_t> pixels);

 private:
  std::vector<uint8_t> pixels_;
};

// A GPU render target (Render In Image): a texture with a depth buffer, drawn into as a framebuffer,
// reused frame after frame while the size stays. Its contents change each time it is drawn into;
// `generation` counts those so mipmaps are remade only when needed.
class RenderedImage final : public GLImage {
 public:
  // Null when the driver refuses the size. Context current. `halfFloat` asks for 16-bit float texels
  // (images that gather many faint contributions); 8-bit where the driver cannot render to them.
  static Ref<RenderedImage> create(int width, int height, bool depthBuffer = true, bool halfFloat = false);
  ~RenderedImage() override;

  unsigned texture() const noexcept { return texture_; }
  unsigned framebuffer() const noexcept { return framebuffer_; }
  void contentsChanged() noexcept { ++generation_; }
  // Replaces every pixel with `rows` (bottom-up, R G B A premultiplied, width × 4 bytes each) in one
  // texture update, and counts as a change of contents. Context current.
  void replacePixels(const uint8_t* rows) noexcept;
  // Generates mipmaps for the current contents once.
  void makeMipmaps(ImageTexture* texture) const;
  uint64_t contentGeneration() const noexcept override { return generation_; }
  bool evaluate(ImageCache& cache, ImageTexture* out) const override;

  RenderedImage(int width, int height) : GLImage({0, 0, double(width), double(height)}) {}

 private:
  unsigned texture_ = 0, depth_ = 0, framebuffer_ = 0;
  uint64_t generation_ = 0;
  mutable uint64_t mipmappedGeneration_ = UINT64_MAX;
  mutable uint8_t appliedSampling_ = 0;
};

// Another image with texturing properties of its own.
class SampledImage final : public GLImage {
 public:
  SampledImage(Ref<GLImage> source, const ImageSampling& sampling)
      : GLImage(source->extent()), source_(std::move(source)), sampling_(sampling) {}
  const GLImage* source() const noexcept { return source_.get(); }
  const ImageSampling& sampling() const noexcept override { return sampling_; }
  uint64_t contentGeneration() const noexcept override { return source_->contentGeneration(); }
  bool evaluate(ImageCache& cache, ImageTexture* out) const override;

 private:
  Ref<GLImage> source_;
  ImageSampling sampling_;
};

// A recipe computed on the GPU into a target of the cache (sized by the extent, at most the
// texture limit). render() draws the result into the bound framebuffer, whose viewport covers the
// extent; it runs once per object and context unless the cache evicted the result or the sources'
// content generation moved on (a render target upstream was drawn into again).
class DerivedImage : public GLImage {
 public:
  using GLImage::GLImage;
  bool evaluate(ImageCache& cache, ImageTexture* out) const final;
  // True for results that further steps read again (a blur's input, its first pass): the cache
  // keeps them at 16-bit float where it can, since 8 bits band once later steps stretch them.
  virtual bool keepsPrecision() const noexcept { return false; }

 protected:
  virtual bool render(ImageCache& cache, int width, int height) const = 0;
};

// Scaled to a new pixel size (QCImageResize).
class ResizedImage final : public DerivedImage {
 public:
  ResizedImage(Ref<GLImage> source, int width, int height)
      : DerivedImage({0, 0, double(width), double(height)}), source_(std::move(source)) {}
  uint64_t contentGeneration() const noexcept override { return source_->contentGeneration(); }

 protected:
  bool render(ImageCache& cache, int width, int height) const override;

 private:
  Ref<GLImage> source_;
};

// Draws `texture` over the whole of the bound framebuffer's viewport, replacing what is there
// (matrices and the state it touches are restored). Helper of derived recipes.
void drawTextureOver(const ImageTexture& texture);

// Binds an image for fixed-function drawing on texture unit 0: the texture, its sampling, and a
// texture matrix mapping the shapes' 0…1 coordinates onto the image's extent. The colour set with
// setPremultipliedColour then tints it. Returns false (texturing off) when there is no image or it
// cannot be evaluated.
bool bindImage(State& gl, const Image* image);
void unbindImage(State& gl);
// Binds an image's texture on a unit for a shader sampler (sampling applied, no matrix); 0 → none.
bool bindImageToUnit(State& gl, const Image* image, int unit);

}  // namespace vp::engine::gl
