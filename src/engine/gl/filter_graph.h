// The filter graph: image recipes computed by GLSL on the GPU (image filters and kernels).
//
// Every step is a FilterImage: a GLSL function `vec4 f(vec2 p)` giving the premultiplied colour at a
// point of the working space, written over its inputs' functions. When one step feeds another, the
// later step calls the earlier one's function directly, so a chain of point-wise and geometric steps
// is fused into one pass and no intermediate is drawn. Steps that read their input at many points
// (blurs, convolutions, kernels) mark that input as a barrier: it is rendered into a texture first,
// over just its region of interest (the region the output needs, widened by the step's reach), and
// the step samples that texture.
//
// Extents propagate forwards (a generator's is infinite; a crop makes it finite) and regions of
// interest backwards (roi()). A recipe is evaluated where it is drawn, once per object: the result
// lives in the image cache like every derived image, intermediates come from and go back to the
// cache's pool of textures, and programs are compiled once per distinct source and context. A chain
// whose inputs do not change keeps its objects, and a steady frame costs nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/gl/image.h"

namespace vp::engine::gl {

// A size beyond any texture: generators' extents.
constexpr double kInfiniteSize = 1e12;
inline ImageExtent infiniteExtent() {
  return {-kInfiniteSize / 2, -kInfiniteSize / 2, kInfiniteSize, kInfiniteSize};
}
inline bool isInfinite(const ImageExtent& e) {
  return e.width >= kInfiniteSize / 4 || e.height >= kInfiniteSize / 4;
}
ImageExtent intersect(const ImageExtent& a, const ImageExtent& b);
ImageExtent unite(const ImageExtent& a, const ImageExtent& b);
ImageExtent inset(const ImageExtent& e, double by);  // negative grows
// Whole pixels covering e (for finite extents).
ImageExtent integral(const ImageExtent& e);

// How a step maps its output region to the region of each input it reads.
struct RegionOfInterest {
  enum class Kind : uint8_t { Same, Grow, Everything, Affine, Fixed };
  Kind kind = Kind::Same;
  double grow = 0;
  // For Affine: the inverse map from output to input points (x' = a·x + c·y + tx, y' = b·x + d·y + ty).
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  ImageExtent fixed;  // for Fixed: this region whatever the output's
  ImageExtent map(const ImageExtent& out) const;
};

class FilterImage final : public DerivedImage {
 public:
  struct Input {
    Ref<GLImage> image;
    bool barrier = false;  // read at many points: rendered into a texture first
    RegionOfInterest roi;
  };
  // `code` is the body of `vec4 f(vec2 p)`. Inside it IN0(q), IN1(q)… are the inputs' colours at q,
  // P[i] the parameters, EXT0 … the inputs' extents as vec4 (x, y, width, height). `prelude` holds
  // helper functions (emitted once per program however often the step appears). A standalone step
  // (a kernel) is never fused into another: it is always drawn in a pass of its own.
  FilterImage(std::string code, std::vector<Input> inputs, std::vector<float> params,
              const ImageExtent& extent, std::string prelude = {}, bool standalone = false);

  const std::string& code() const noexcept { return code_; }
  const std::vector<Input>& inputs() const noexcept { return inputs_; }
  const std::vector<float>& params() const noexcept { return params_; }
  uint64_t contentGeneration() const noexcept override;
  // Set when the program did not compile: logs once; the image stays empty.
  const std::string& failure() const noexcept { return failure_; }
  // Who to name in the log line of a failed program.
  void setOwnerName(std::string name) { owner_ = std::move(name); }
  bool keepsPrecision() const noexcept override { return readAgain_.load(std::memory_order_relaxed); }
  // Called when another step's pass reads this result as a texture.
  void markReadAgain() const noexcept { readAgain_.store(true, std::memory_order_relaxed); }
  // Functions a standalone step defines per pass before its prelude (IN…/EXT… replaced as in `code`).
  void setSupport(std::string support) { support_ = std::move(support); }

 protected:
  bool render(ImageCache& cache, int width, int height) const override;

 private:
  friend class FilterProgramBuilder;
  friend bool renderFilterRegion(ImageCache&, const GLImage&, const ImageExtent&);
  std::string code_, prelude_, support_;
  std::vector<Input> inputs_;
  std::vector<float> params_;
  bool standalone_;
  std::string owner_;
  mutable std::atomic<bool> readAgain_{false};
  mutable std::string failure_;
};

// Renders `image` over `region` (a part of the working space) into the bound framebuffer, whose
// viewport covers exactly that region. False when a program does not compile or an input fails.
bool renderFilterRegion(ImageCache& cache, const GLImage& image, const ImageExtent& region);

// Programs compiled so far in this context, and passes drawn by this process (tests and benchmarks
// check that steady frames draw none).
size_t filterProgramCount(ImageCache& cache);
uint64_t filterPassCount();

}  // namespace vp::engine::gl
