// The per-context store of image textures: CPU images uploaded once, the results of derived recipes
// rendered once, both kept while their image lives and while they fit the memory budget. One per
// renderer (gl::State owns it); rendering thread only, context current.
//
// Entries hold a reference to their image. At the start of each frame the cache frees the textures
// of images nobody else holds any more (the producer moved on), and when the total goes over the
// budget it evicts the least recently drawn ones that the current frame has not used; an evicted
// image is simply uploaded or rendered again if it is drawn later. Freed textures of one size are
// kept for reuse, so a producer that makes a new image of the same size every frame (a counter's
// text) costs a sub-image upload and no GL allocation. Pictures up to 128 pixels square drawn by the
// drawing patches also get a place in shared atlas pages (a page starts over once all its pictures
// are gone). A steady frame allocates nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/gl/image.h"

namespace vp::engine::gl {

class ImageCache {
 public:
  static constexpr size_t kDefaultBudget = size_t(256) << 20;  // bytes of texture memory

  explicit ImageCache(size_t budgetBytes = kDefaultBudget);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Sweeps images only the cache still holds and keeps the total within the budget.
  void beginFrame();
  // Frees every texture now (context current).
  void releaseResources();
  // Lets go of the images without touching GL (the context may be gone; its objects go with it).
  void abandon() noexcept;

  // The texture of a CPU image, uploaded on first use.
  bool textureFor(const PixelImage& image, ImageTexture* out);
  // A small CPU image's place in a shared atlas texture, for the drawing patches: many small pictures
  // drawn one after another then share one bound texture instead of switching textures per shape,
  // which software rasterisers pay dearly for. Edges are padded so linear sampling clamps as a
  // texture of its own would. False when the image does not qualify (too large, atlas full): the
  // caller takes textureFor.
  bool atlasTextureFor(const PixelImage& image, ImageTexture* out);
  static constexpr int kAtlasSize = 1024;     // texels square per atlas page
  static constexpr int kAtlasMaxImage = 128;  // larger pictures get textures of their own
  static constexpr int kAtlasMaxPages = 4;

  // The render target of a derived recipe; *fresh says it has to be rendered (first use, or evicted).
  // The framebuffer's colour attachment is the texture.
  bool targetFor(const DerivedImage& image, int width, int height, ImageTexture* out, unsigned* framebuffer,
                 bool* fresh);
  // Drops the entry of an image whose rendering failed, so a later look-up does not find stale texels.
  void discard(const GLImage& image);
  // Generates mipmaps for a cached entry's texture once.
  void ensureMipmaps(const GLImage& image, ImageTexture* texture);

  // Per-context objects another part of the image pipeline keeps beside the textures (the filter
  // graph's compiled programs), released and abandoned with the cache.
  struct Companion {
    virtual ~Companion() = default;
    virtual void releaseResources() = 0;
    virtual void abandon() noexcept = 0;
  };
  Companion* companion() const noexcept { return companion_.get(); }
  void setCompanion(std::unique_ptr<Companion> companion) noexcept { companion_ = std::move(companion); }

  size_t budget() const noexcept { return budget_; }
  void setBudget(size_t bytes) noexcept { budget_ = bytes; }
  size_t bytesInUse() const noexcept { return bytes_; }
  size_t entryCount() const noexcept { return entries_.size(); }
  // Uploads and renders done so far (tests and benchmarks check that steady frames do none).
  uint64_t uploads() const noexcept { return uploads_; }

 private:
  struct Entry {
    Ref<GLImage> image;
    unsigned texture = 0, framebuffer = 0;
    int width = 0, height = 0;
    size_t bytes = 0;
    uint64_t lastUsed = 0;
    uint64_t generation = 0;  // the image's content generation the texture holds
    bool mipmapped = false;
    bool halfFloat = false;  // 16-bit float texels (a recipe read again by later steps)
    uint8_t sampling = 0;    // the sampling parameters last set on the texture (0: unknown)
  };
  struct Spare {
    unsigned texture = 0;
    int width = 0, height = 0;
    bool halfFloat = false;
  };
  struct AtlasPage {
    unsigned texture = 0;
    int shelfX = 0, shelfY = 0, shelfHeight = 0;  // the shelf being filled, left to right
    int live = 0;                                 // pictures placed and not freed
    uint8_t sampling = 0;
  };
  struct AtlasEntry {
    Ref<GLImage> image;
    int page = 0, x = 0, y = 0, width = 0, height = 0;  // the picture's texels, inside its padding
  };
  AtlasEntry* findInAtlas(const GLImage& image);
  void freeAtlasEntry(size_t index);
  bool placeInAtlas(int width, int height, int* page, int* x, int* y);
  Entry* find(const GLImage& image);
  Entry& add(const GLImage& image, int width, int height);
  void freeEntry(size_t index);
  void evictOverBudget();
  unsigned takeTexture(int width, int height, bool halfFloat, bool* reused);
  // Whether this context renders into 16-bit float textures (found out at the first try).
  enum class HalfFloat : uint8_t { Unknown, Yes, No };
  HalfFloat halfFloat_ = HalfFloat::Unknown;

  size_t budget_;
  size_t bytes_ = 0;
  uint64_t frame_ = 1;
  uint64_t uploads_ = 0;
  std::vector<std::unique_ptr<Entry>> entries_;  // stable addresses: textures point at their entry
  std::vector<Spare> spares_;
  std::vector<AtlasPage> pages_;
  std::vector<std::unique_ptr<AtlasEntry>> atlas_;
  std::vector<uint8_t> staging_;  // bottom-up rows for an upload; kept for the next one
  std::unique_ptr<Companion> companion_;
};

}  // namespace vp::engine::gl
