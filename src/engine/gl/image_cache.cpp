#include "engine/gl/image_cache.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace vp::engine::gl {

namespace {
constexpr size_t kMaxSpares = 8;

size_t textureBytes(int width, int height, bool mipmapped) {
  const size_t base = static_cast<size_t>(width) * height * 4;
  return mipmapped ? base + base / 3 : base;
}

int maxTextureSize() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}
}  // namespace

ImageCache::ImageCache(size_t budgetBytes) : budget_(budgetBytes) {
  entries_.reserve(64);
  spares_.reserve(kMaxSpares);
}

ImageCache::~ImageCache() { releaseResources(); }

void ImageCache::releaseResources() {
  if (companion_) companion_->releaseResources();
  while (!entries_.empty()) freeEntry(entries_.size() - 1);
  for (const Spare& s : spares_) glDeleteTextures(1, &s.texture);
  spares_.clear();
  bytes_ = 0;
}

void ImageCache::abandon() noexcept {
  if (companion_) companion_->abandon();
  for (const auto& e : entries_)
    if (e->image && e->image->cachedBy == this) e->image->cachedBy = nullptr;
  entries_.clear();
  spares_.clear();
  bytes_ = 0;
}

void ImageCache::discard(const GLImage& image) {
  if (find(image)) freeEntry(image.cacheSlot);  // find() leaves the slot in the image
}

ImageCache::Entry* ImageCache::find(const GLImage& image) {
  if (image.cachedBy == this && image.cacheSlot < entries_.size() && entries_[image.cacheSlot]->image.get() == &image)
    return entries_[image.cacheSlot].get();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->image.get() == &image) {
      image.cachedBy = this;
      image.cacheSlot = static_cast<uint32_t>(i);
      return entries_[i].get();
    }
  return nullptr;
}

unsigned ImageCache::takeTexture(int width, int height, bool* reused) {
  for (size_t i = 0; i < spares_.size(); ++i)
    if (spares_[i].width == width && spares_[i].height == height) {
      const unsigned name = spares_[i].texture;
      spares_[i] = spares_.back();
      spares_.pop_back();
      *reused = true;
      return name;
    }
  *reused = false;
  unsigned name = 0;
  glGenTextures(1, &name);
  return name;
}

ImageCache::Entry& ImageCache::add(const GLImage& image, int width, int height) {
  auto e = std::make_unique<Entry>();
  e->image = Ref<GLImage>(const_cast<GLImage*>(&image));
  e->width = width;
  e->height = height;
  e->bytes = textureBytes(width, height, false);
  e->lastUsed = frame_;
  bytes_ += e->bytes;
  entries_.push_back(std::move(e));
  image.cachedBy = this;
  image.cacheSlot = static_cast<uint32_t>(entries_.size() - 1);
  return *entries_.back();
}

void ImageCache::freeEntry(size_t index) {
  Entry& e = *entries_[index];
  if (e.framebuffer) glDeleteFramebuffers(1, &e.framebuffer);
  if (e.texture) {
    if (!e.mipmapped && spares_.size() < kMaxSpares) {
      spares_.push_back({e.texture, e.width, e.height});
    } else {
      glDeleteTextures(1, &e.texture);
    }
  }
  bytes_ -= std::min(bytes_, e.bytes);
  if (e.image && e.image->cachedBy == this) e.image->cachedBy = nullptr;
  if (index != entries_.size() - 1) {
    entries_[index] = std::move(entries_.back());
    if (entries_[index]->image) entries_[index]->image->cacheSlot = static_cast<uint32_t>(index);
  }
  entries_.pop_back();
}

void ImageCache::beginFrame() {
  ++frame_;
  // An image only the cache still refers to can never be drawn again.
  for (size_t i = entries_.size(); i-- > 0;)
    if (entries_[i]->image->retainCount() == 1) freeEntry(i);
  evictOverBudget();
}

void ImageCache::evictOverBudget() {
  while (bytes_ > budget_) {
    size_t oldest = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i]->lastUsed < frame_ && (oldest == entries_.size() || entries_[i]->lastUsed < entries_[oldest]->lastUsed))
        oldest = i;
    if (oldest == entries_.size()) return;  // everything was drawn this frame: let it be
    freeEntry(oldest);
  }
}

bool ImageCache::textureFor(const PixelImage& image, ImageTexture* out) {
  Entry* e = find(image);
  if (!e) {
    const int w = image.width(), h = image.height();
    if (w > maxTextureSize() || h > maxTextureSize()) return false;
    bool reused = false;
    const unsigned name = takeTexture(w, h, &reused);
    if (!name) return false;
    // GL's first row is the bottom one: the rows go in reversed so t = 0 is the image's bottom.
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const std::vector<uint8_t>& pixels = image.pixels();
    staging_.resize(pixels.size());
    for (int y = 0; y < h; ++y)
      memcpy(&staging_[static_cast<size_t>(h - 1 - y) * rowBytes], &pixels[static_cast<size_t>(y) * rowBytes], rowBytes);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (reused) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    } else {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    }
    ++uploads_;
    e = &add(image, w, h);
    e->texture = name;
    // A large staging buffer is not worth keeping for the next upload.
    if (staging_.capacity() > (size_t(16) << 20)) std::vector<uint8_t>().swap(staging_);
  }
  e->lastUsed = frame_;
  *out = ImageTexture{e->texture, e->width, e->height, 0, 0, 1, 1, e->mipmapped, &e->sampling};
  return true;
}

bool ImageCache::targetFor(const DerivedImage& image, int width, int height, ImageTexture* out, unsigned* framebuffer,
                           bool* fresh) {
  Entry* e = find(image);
  *fresh = false;
  if (!e) {
    if (width > maxTextureSize() || height > maxTextureSize()) return false;
    bool reused = false;
    const unsigned name = takeTexture(width, height, &reused);
    if (!name) return false;
    glBindTexture(GL_TEXTURE_2D, name);
    if (!reused) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    unsigned fbo = 0;
    glGenFramebuffers(1, &fbo);
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    e = &add(image, width, height);
    e->texture = name;
    e->framebuffer = fbo;
    if (!complete) {
      freeEntry(image.cacheSlot);
      return false;
    }
    ++uploads_;
    *fresh = true;
  } else if (e->generation != image.contentGeneration()) {
    *fresh = true;
    ++uploads_;
    if (e->mipmapped) {
      e->mipmapped = false;  // remade on demand for the new contents
      e->sampling = 0;
      bytes_ -= e->bytes - textureBytes(e->width, e->height, false);
      e->bytes = textureBytes(e->width, e->height, false);
    }
  }
  e->generation = image.contentGeneration();
  e->lastUsed = frame_;
  *framebuffer = e->framebuffer;
  *out = ImageTexture{e->texture, e->width, e->height, 0, 0, 1, 1, e->mipmapped, &e->sampling};
  return true;
}

void ImageCache::ensureMipmaps(const GLImage& image, ImageTexture* texture) {
  Entry* e = find(image);
  if (!e || !e->texture) return;
  if (!e->mipmapped) {
    glBindTexture(GL_TEXTURE_2D, e->texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    e->mipmapped = true;
    e->sampling = 0;  // the minifying filter may now use the mipmaps
    bytes_ += textureBytes(e->width, e->height, true) - e->bytes;
    e->bytes = textureBytes(e->width, e->height, true);
  }
  texture->mipmapped = true;
  texture->appliedSampling = &e->sampling;
}

}  // namespace vp::engine::gl
