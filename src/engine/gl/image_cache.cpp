/*
 * Keeps one GL texture per cached image, plus shared atlas pages for small pictures, and counts
 * their bytes against the budget. textureFor uploads CPU pixels and targetFor makes a
 * texture-plus-framebuffer for a derived recipe; both go through find, add and takeTexture. Every
 * entry and atlas place holds a Ref to its image and writes its index into the image's hint
 * fields. freeEntry and freeAtlasEntry remove by swapping the last element in, so they rewrite the
 * moved image's hint. beginFrame advances the frame counter that evictOverBudget compares lastUsed
 * against.
 */
#include "engine/gl/image_cache.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace vp::engine::gl {

namespace {
// Freed textures are kept as spares only up to these limits. Spares are not counted in bytes_, so
// at most 8 × 4 MiB lies outside the budget.
constexpr size_t kMaxSpares = 8;
constexpr size_t kMaxSpareBytes = size_t(4) << 20;

// 4 bytes per texel for RGBA8 and 8 for RGBA16F; a full mip chain adds about a third. For example,
// 256×256 8-bit gives 262144 bytes, or 349525 with mipmaps.
size_t textureBytes(int width, int height, bool mipmapped, bool halfFloat = false) {
  const size_t base = static_cast<size_t>(width) * height * (halfFloat ? 8 : 4);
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

// Entries go first because freeEntry may push their textures into spares_, which are deleted next.
// bytes_ is zeroed at the end because atlas pages are added to it but never subtracted.
void ImageCache::releaseResources() {
  if (companion_) companion_->releaseResources();
  while (!entries_.empty()) freeEntry(entries_.size() - 1);
  for (const Spare& s : spares_) glDeleteTextures(1, &s.texture);
  spares_.clear();
  while (!atlas_.empty()) freeAtlasEntry(atlas_.size() - 1);
  for (const AtlasPage& p : pages_) glDeleteTextures(1, &p.texture);
  pages_.clear();
  bytes_ = 0;
}

// Hints are cleared only where they still name this cache, so another renderer's hint on a shared
// image survives; no GL object is deleted.
void ImageCache::abandon() noexcept {
  if (companion_) companion_->abandon();
  for (const auto& e : entries_)
    if (e->image) {
      const ImageCache* self = this;
      e->image->cachedBy.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
    }
  entries_.clear();
  spares_.clear();
  for (const auto& a : atlas_) {
    const ImageCache* self = this;
    a->image->atlasedBy.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
  }
  atlas_.clear();
  pages_.clear();
  bytes_ = 0;
}

// Relies on find having just refreshed cacheSlot, even when it got there by searching.
void ImageCache::discard(const GLImage& image) {
  if (find(image)) freeEntry(image.cacheSlot);  // find() leaves the slot in the image
}

// The hint answers in constant time when it names this cache and the slot still holds this image.
// Otherwise, for example when another cache overwrote the hint, a linear search runs and rewrites
// the hint to this cache.
ImageCache::Entry* ImageCache::find(const GLImage& image) {
  const uint32_t slot = image.cacheSlot.load(std::memory_order_relaxed);
  if (image.cachedBy.load(std::memory_order_relaxed) == this && slot < entries_.size() &&
      entries_[slot]->image.get() == &image)
    return entries_[slot].get();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->image.get() == &image) {
      image.cachedBy.store(this, std::memory_order_relaxed);
      image.cacheSlot.store(static_cast<uint32_t>(i), std::memory_order_relaxed);
      return entries_[i].get();
    }
  return nullptr;
}

// A spare matches only on exact size and format, so reused = true means the storage already fits
// and the caller updates it with glTexSubImage2D. A new name has no storage yet.
unsigned ImageCache::takeTexture(int width, int height, bool halfFloat, bool* reused) {
  for (size_t i = 0; i < spares_.size(); ++i)
    if (spares_[i].width == width && spares_[i].height == height && spares_[i].halfFloat == halfFloat) {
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

// The Ref keeps the image alive while its entry exists. bytes starts as 8-bit without mipmaps, and
// targetFor corrects it afterwards for half float.
ImageCache::Entry& ImageCache::add(const GLImage& image, int width, int height) {
  auto e = std::make_unique<Entry>();
  e->image = Ref<GLImage>(const_cast<GLImage*>(&image));
  e->width = width;
  e->height = height;
  e->bytes = textureBytes(width, height, false);
  e->lastUsed = frame_;
  bytes_ += e->bytes;
  entries_.push_back(std::move(e));
  image.cachedBy.store(this, std::memory_order_relaxed);
  image.cacheSlot.store(static_cast<uint32_t>(entries_.size() - 1), std::memory_order_relaxed);
  return *entries_.back();
}

void ImageCache::freeEntry(size_t index) {
  Entry& e = *entries_[index];
  if (e.framebuffer) glDeleteFramebuffers(1, &e.framebuffer);
  // Mipmapped textures are never kept as spares.
  if (e.texture) {
    // Only modest textures are kept for reuse: spares are outside the budget.
    if (!e.mipmapped && spares_.size() < kMaxSpares && e.bytes <= kMaxSpareBytes) {
      spares_.push_back({e.texture, e.width, e.height, e.halfFloat});
    } else {
      glDeleteTextures(1, &e.texture);
    }
  }
  // Clamped so the unsigned total never wraps below zero.
  bytes_ -= std::min(bytes_, e.bytes);
  const ImageCache* self = this;
  if (e.image) e.image->cachedBy.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
  // Swap-remove: the last entry moves into the hole, and its image's slot hint must follow it.
  if (index != entries_.size() - 1) {
    entries_[index] = std::move(entries_.back());
    if (entries_[index]->image)
      entries_[index]->image->cacheSlot.store(static_cast<uint32_t>(index), std::memory_order_relaxed);
  }
  entries_.pop_back();
}

// Raising frame_ makes every entry not yet drawn this frame eligible for eviction. Both loops run
// backwards, so the element swapped into i by a free has already been checked.
void ImageCache::beginFrame() {
  ++frame_;
  // An image only the cache still refers to (from its own texture, its atlas place or both) can
  // never be drawn again.
  for (size_t i = atlas_.size(); i-- > 0;) {
    const GLImage& image = *atlas_[i]->image;
    // The cache holds one Ref from the atlas place, plus one if the image also has an entry. For a
    // picture in both, retainCount 2 means no one else holds it. Freeing the atlas place first
    // lets the second loop then see 1 + 0 and free the entry too.
    if (image.retainCount() == 1 + (find(image) ? 1 : 0)) freeAtlasEntry(i);
  }
  for (size_t i = entries_.size(); i-- > 0;) {
    const GLImage& image = *entries_[i]->image;
    if (image.retainCount() == 1 + (findInAtlas(image) ? 1 : 0)) freeEntry(i);
  }
  evictOverBudget();
}

// No fallback search: atlasTextureFor writes the hint whenever it places a picture.
ImageCache::AtlasEntry* ImageCache::findInAtlas(const GLImage& image) {
  const uint32_t slot = image.atlasSlot.load(std::memory_order_relaxed);
  if (image.atlasedBy.load(std::memory_order_relaxed) == this && slot < atlas_.size() &&
      atlas_[slot]->image.get() == &image)
    return atlas_[slot].get();
  return nullptr;  // atlas places are always recorded in the hint; no search needed
}

// The page texture stays allocated and counted in bytes_; only its shelf cursor resets.
void ImageCache::freeAtlasEntry(size_t index) {
  AtlasEntry& e = *atlas_[index];
  AtlasPage& page = pages_[e.page];
  // A page whose pictures are all gone starts over; space is not reused picture by picture.
  if (--page.live == 0) page.shelfX = page.shelfY = page.shelfHeight = 0;
  const ImageCache* self = this;
  e.image->atlasedBy.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
  if (index != atlas_.size() - 1) {
    atlas_[index] = std::move(atlas_.back());
    atlas_[index]->image->atlasSlot.store(static_cast<uint32_t>(index), std::memory_order_relaxed);
  }
  atlas_.pop_back();
}

// Shelf packing, pages tried in order. A 100×50 picture needs 102×52; at shelfX 950, 950 + 102 >
// 1024, so it opens a new shelf at shelfY + shelfHeight. A new page is made only when none fits,
// up to kAtlasMaxPages. Each page adds 1024×1024×4 bytes to bytes_.
bool ImageCache::placeInAtlas(int width, int height, int* pageIndex, int* x, int* y) {
  const int w = width + 2, h = height + 2;  // one texel of padding all round
  for (size_t i = 0; i <= pages_.size(); ++i) {
    if (i == pages_.size()) {
      if (pages_.size() >= kAtlasMaxPages) return false;
      AtlasPage page;
      glGenTextures(1, &page.texture);
      if (!page.texture) return false;
      glBindTexture(GL_TEXTURE_2D, page.texture);
      // Max level 0 keeps the page complete without mipmaps.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kAtlasSize, kAtlasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      pages_.push_back(page);
      bytes_ += textureBytes(kAtlasSize, kAtlasSize, false);
    }
    AtlasPage& p = pages_[i];
    if (p.shelfX + w > kAtlasSize) {  // next shelf
      p.shelfY += p.shelfHeight;
      p.shelfX = 0;
      p.shelfHeight = 0;
    }
    if (p.shelfY + h > kAtlasSize) continue;
    *pageIndex = static_cast<int>(i);
    *x = p.shelfX + 1;
    *y = p.shelfY + 1;
    p.shelfX += w;
    p.shelfHeight = std::max(p.shelfHeight, h);
    ++p.live;
    return true;
  }
  return false;
}

bool ImageCache::atlasTextureFor(const PixelImage& image, ImageTexture* out) {
  AtlasEntry* e = findInAtlas(image);
  if (!e) {
    const int w = image.width(), h = image.height();
    // Pictures over 128 texels on a side, or empty ones, fall back to textureFor.
    if (w > kAtlasMaxImage || h > kAtlasMaxImage || w < 1 || h < 1) return false;
    int page = 0, x = 0, y = 0;
    if (!placeInAtlas(w, h, &page, &x, &y)) return false;
    // Bottom-up rows with the edge texels repeated into the padding.
    const int pw = w + 2, ph = h + 2;
    staging_.resize(static_cast<size_t>(pw) * ph * 4);
    const std::vector<uint8_t>& pixels = image.pixels();
    for (int row = 0; row < ph; ++row) {
      // Both padding rows repeat the nearest edge row. For h = 3 (ph = 5), rows 0 to 4 read source
      // rows 2, 2, 1, 0, 0; source row 0 is the top one in the CPU buffer.
      const int source = h - 1 - std::clamp(row - 1, 0, h - 1);  // GL row 0 is the picture's bottom
      const uint8_t* from = &pixels[static_cast<size_t>(source) * w * 4];
      uint8_t* to = &staging_[static_cast<size_t>(row) * pw * 4];
      // The two 4-byte copies repeat the first and last texel into the side padding.
      memcpy(to + 4, from, static_cast<size_t>(w) * 4);
      memcpy(to, from, 4);
      memcpy(to + (pw - 1) * 4, from + (w - 1) * 4, 4);
    }
    glBindTexture(GL_TEXTURE_2D, pages_[page].texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Writes the padding too, from one texel below and left of the placed corner.
    glTexSubImage2D(GL_TEXTURE_2D, 0, x - 1, y - 1, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    ++uploads_;
    auto entry = std::make_unique<AtlasEntry>();
    entry->image = Ref<GLImage>(const_cast<PixelImage*>(&image));
    entry->page = page;
    entry->x = x;
    entry->y = y;
    entry->width = w;
    entry->height = h;
    atlas_.push_back(std::move(entry));
    image.atlasedBy.store(this, std::memory_order_relaxed);
    image.atlasSlot.store(static_cast<uint32_t>(atlas_.size() - 1), std::memory_order_relaxed);
    e = atlas_.back().get();
  }
  // Atlas places are freed only by the sweep in beginFrame, never by budget eviction, and have no
  // lastUsed.
  AtlasPage& page = pages_[e->page];
  const float size = kAtlasSize;
  *out = ImageTexture{page.texture,
                      kAtlasSize,
                      kAtlasSize,
                      e->x / size,
                      e->y / size,
                      (e->x + e->width) / size,
                      (e->y + e->height) / size,
                      false,
                      &page.sampling};
  return true;
}

void ImageCache::evictOverBudget() {
  // Each pass frees the least recently used entry not drawn in the current frame; atlas pages are
  // never evicted here. Stops over budget when every entry was used this frame.
  while (bytes_ > budget_) {
    size_t oldest = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i]->lastUsed < frame_ &&
          (oldest == entries_.size() || entries_[i]->lastUsed < entries_[oldest]->lastUsed))
        oldest = i;
    if (oldest == entries_.size()) return;  // everything was drawn this frame: let it be
    freeEntry(oldest);
  }
}

bool ImageCache::textureFor(const PixelImage& image, ImageTexture* out) {
  Entry* e = find(image);
  if (!e) {
    const int w = image.width(), h = image.height();
    // Too large for the driver: no entry is made, and the caller gets false.
    if (w > maxTextureSize() || h > maxTextureSize()) return false;
    bool reused = false;
    const unsigned name = takeTexture(w, h, false, &reused);
    if (!name) return false;
    // GL's first row is the bottom one: the rows go in reversed so t = 0 is the image's bottom.
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const std::vector<uint8_t>& pixels = image.pixels();
    staging_.resize(pixels.size());
    for (int y = 0; y < h; ++y)
      memcpy(&staging_[static_cast<size_t>(h - 1 - y) * rowBytes], &pixels[static_cast<size_t>(y) * rowBytes],
             rowBytes);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (reused) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    } else {
      // A large max level is set only on a fresh texture; a reused spare already carries it.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    }
    ++uploads_;
    e = &add(image, w, h);
    e->texture = name;
    // A large staging buffer is not worth keeping for the next upload.
    if (staging_.capacity() > (size_t(16) << 20)) std::vector<uint8_t>().swap(staging_);
  }
  // Marks the entry as used this frame, so evictOverBudget will not free it until the next one.
  e->lastUsed = frame_;
  *out = ImageTexture{e->texture, e->width, e->height, 0, 0, 1, 1, e->mipmapped, &e->sampling};
  return true;
}

bool ImageCache::targetFor(const DerivedImage& image, int width, int height, ImageTexture* out,
                           unsigned* framebuffer, bool* fresh) {
  Entry* e = find(image);
  *fresh = false;
  if (!e) {
    if (width > maxTextureSize() || height > maxTextureSize()) return false;
    // Recipes that later steps read again keep 16-bit float texels where the context renders to
    // them, so darkening before a blur and brightening after it does not band; 8-bit otherwise.
    bool halfFloat = image.keepsPrecision() && halfFloat_ != HalfFloat::No;
    if (halfFloat && halfFloat_ == HalfFloat::Unknown &&
        !(epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_texture_float")))
      halfFloat_ = HalfFloat::No, halfFloat = false;
    bool reused = false;
    unsigned name = takeTexture(width, height, halfFloat, &reused);
    if (!name) return false;
    auto allocate = [&](bool precise) {
      glBindTexture(GL_TEXTURE_2D, name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
      if (precise)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
      else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    };
    glBindTexture(GL_TEXTURE_2D, name);
    // A reused spare matched on halfFloat, so its storage is already the right format.
    if (!reused) allocate(halfFloat);
    unsigned fbo = 0;
    glGenFramebuffers(1, &fbo);
    GLint previous = 0;
    // Saves the caller's draw framebuffer and restores it after the completeness check.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The first half-float attempt decides Yes or No for every later recipe.
    if (halfFloat && halfFloat_ == HalfFloat::Unknown) halfFloat_ = complete ? HalfFloat::Yes : HalfFloat::No;
    if (halfFloat && !complete) {
      // The driver does not render to float textures: 8-bit from now on.
      halfFloat = false;
      allocate(false);
      complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    e = &add(image, width, height);
    e->texture = name;
    e->framebuffer = fbo;
    e->halfFloat = halfFloat;
    // add counted 8-bit bytes; this adds the difference for a half-float texture.
    bytes_ += textureBytes(width, height, false, halfFloat) - e->bytes;
    e->bytes = textureBytes(width, height, false, halfFloat);
    if (!complete) {
      // add has just set cacheSlot to this entry. Its texture may go back to spares.
      freeEntry(image.cacheSlot.load(std::memory_order_relaxed));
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
      bytes_ -= e->bytes - textureBytes(e->width, e->height, false, e->halfFloat);
      e->bytes = textureBytes(e->width, e->height, false, e->halfFloat);
    }
  }
  e->generation = image.contentGeneration();
  e->lastUsed = frame_;
  *framebuffer = e->framebuffer;
  *out = ImageTexture{e->texture, e->width, e->height, 0, 0, 1, 1, e->mipmapped, &e->sampling};
  return true;
}

// Works only for images with a cache entry. Otherwise `texture` is left as it is.
void ImageCache::ensureMipmaps(const GLImage& image, ImageTexture* texture) {
  Entry* e = find(image);
  if (!e || !e->texture) return;
  if (!e->mipmapped) {
    glBindTexture(GL_TEXTURE_2D, e->texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    e->mipmapped = true;
    // Zeroing the sampling byte makes the next bind set the filters again.
    e->sampling = 0;  // the minifying filter may now use the mipmaps
    bytes_ += textureBytes(e->width, e->height, true, e->halfFloat) - e->bytes;
    e->bytes = textureBytes(e->width, e->height, true, e->halfFloat);
  }
  texture->mipmapped = true;
  texture->appliedSampling = &e->sampling;
}

}  // namespace vp::engine::gl
