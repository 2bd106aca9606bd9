/*
 * Fuses a graph of filter images into one fragment program per pass. FilterProgramBuilder walks
 * from the requested image through its inputs. It inlines filters as GLSL functions, and turns
 * standalone filters, barrier inputs and plain images into texture leaves that the ImageCache
 * renders first. renderFilterRegion compiles the assembled source, caching it per context by its
 * full text. It then binds leaves and per-step uniforms and draws one quad, where window pixel q
 * shows image point vp_origin + q.
 */
#include "engine/gl/filter_graph.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <regex>
#include <unordered_map>

#include "engine/gl/image_cache.h"
#include "engine/gl/shader.h"

namespace vp::engine::gl {

// An empty intersection is normalised to all zeros; for example, (0,0,10,10) and (5,5,10,10) give
// (5,5,5,5).
ImageExtent intersect(const ImageExtent& a, const ImageExtent& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// An empty side is ignored instead of stretching the union toward its origin.
ImageExtent unite(const ImageExtent& a, const ImageExtent& b) {
  if (a.width <= 0 || a.height <= 0) return b;
  if (b.width <= 0 || b.height <= 0) return a;
  const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// A negative `by` grows the extent, which RegionOfInterest::Grow relies on. Shrinking by half the
// width or height or more empties it.
ImageExtent inset(const ImageExtent& e, double by) {
  if (isInfinite(e)) return e;
  if (e.width - 2 * by <= 0 || e.height - 2 * by <= 0) return {0, 0, 0, 0};
  return {e.x + by, e.y + by, e.width - 2 * by, e.height - 2 * by};
}

// Rounds outward to whole pixels: x 0.3, width 2.4 gives x 0, width 3. Because of the tolerance, x
// 1.9999999, width 1 gives x 2, width 1 rather than x 1, width 2.
ImageExtent integral(const ImageExtent& e) {
  if (isInfinite(e) || e.width <= 0 || e.height <= 0) return e;
  // A hair of tolerance so that values computed in floating point land on the pixel they mean.
  const double x0 = std::floor(e.x + 1e-6), y0 = std::floor(e.y + 1e-6);
  const double x1 = std::ceil(e.x + e.width - 1e-6), y1 = std::ceil(e.y + e.height - 1e-6);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Maps the region a step must produce to the region it reads from an input. Everything asks for
// the whole input, and Fixed asks for a constant region whatever the output.
ImageExtent RegionOfInterest::map(const ImageExtent& out) const {
  switch (kind) {
    case Kind::Same:
      return out;
    case Kind::Grow:
      return inset(out, -grow);
    case Kind::Everything:
      return infiniteExtent();
    case Kind::Fixed:
      return fixed;
    case Kind::Affine: {
      if (isInfinite(out)) return out;
      // Maps each corner through (a·x + c·y + tx, b·x + d·y + ty) and takes the bounding box. For
      // example, a scale by 2 of (0,0,10,10) gives (0,0,20,20), then (−1,−1,22,22) with the
      // margin.
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (int i = 0; i < 4; ++i) {
        const double x = out.x + (i & 1 ? out.width : 0), y = out.y + (i & 2 ? out.height : 0);
        const double u = a * x + c * y + tx, v = b * x + d * y + ty;
        x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
      }
      // One pixel more for bilinear sampling at the border.
      return {x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2};
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Counts the draws made by renderFilterRegion across all contexts; filterPassCount reads it.
std::atomic<uint64_t> gPasses{0};

// Compiled programs of one context, by source.
struct FilterPrograms final : ImageCache::Companion {
  struct Compiled {
    std::unique_ptr<ShaderProgram> program;
    std::string log;
  };
  // Keyed by the whole fragment source, so the same fused graph in later frames reuses its
  // program. Failed builds stay cached with a null program and their log, so they are not retried.
  std::unordered_map<std::string, Compiled> programs;
  void releaseResources() override { programs.clear(); }
  void abandon() noexcept override {
    // The context is gone and its programs with it: forget the names without deleting them.
    for (auto& [source, compiled] : programs)
      if (compiled.program) (void)compiled.program.release();
    programs.clear();
  }
};

// The companion is created on first use. Whenever set, it must be a FilterPrograms, because the
// cast is static.
FilterPrograms& programsOf(ImageCache& cache) {
  if (!cache.companion()) cache.setCompanion(std::make_unique<FilterPrograms>());
  return static_cast<FilterPrograms&>(*cache.companion());
}

// A part of another image rendered into a texture of the cache: a barrier input's region of interest.
class RegionImage final : public DerivedImage {
 public:
  RegionImage(Ref<GLImage> source, const ImageExtent& region)
      : DerivedImage(region), source_(std::move(source)) {}
  uint64_t contentGeneration() const noexcept override { return source_->contentGeneration(); }
  bool keepsPrecision() const noexcept override { return true; }

 protected:
  // Renders the source's graph restricted to this image's extent, in a pass of its own.
  bool render(ImageCache& cache, int, int) const override {
    return renderFilterRegion(cache, *source_, extent());
  }

 private:
  Ref<GLImage> source_;
};

constexpr const char* kVertexShader =
    "#version 120\n"
    "void main() { gl_Position = gl_Vertex; }\n";

// Helpers every fused program may call. vp_clear stands in for any empty or failed input and
// returns transparent black.
constexpr const char* kCommonPrelude =
    "vec4 vp_clear(vec2 p) { return vec4(0.0); }\n"
    "vec4 vp_premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }\n"
    "vec4 vp_unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }\n"
    "float vp_luma(vec3 c) { return dot(c, vec3(0.2125, 0.7154, 0.0721)); }\n";

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The compiler's first error as "line N: message" (drivers write "0:N(column): error: …").
std::string firstError(const std::string& log) {
  size_t start = 0;
  std::string first;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.find("error") == std::string::npos) continue;
    first = line;
    break;
  }
  // When no line contains "error", the log's first line is used, or a generic message if the log
  // is empty.
  if (first.empty()) return log.empty() ? "the program does not compile" : log.substr(0, log.find('\n'));
  // Drivers write "0:N(column): error: …", some after a stage name.
  static const std::regex kLocated(R"((\d+):(\d+)\(\d+\): (.*))");
  std::smatch m;
  if (std::regex_search(first, m, kLocated)) return "line " + m[2].str() + ": " + m[3].str();
  return first;
}

}  // namespace

// Built fresh for each pass. counter_ and the sizes of leaves_ give the indices that name the
// uniforms uN, xN, tK, eK and cK, so uniforms must be set from the same builder that produced the
// source.
class FilterProgramBuilder {
 public:
  explicit FilterProgramBuilder(ImageCache& cache) : cache_(cache) {}

  struct Leaf {
    ImageTexture texture;
    bool aligned = false;  // read only at pixel centres inside it: nearest texels, no bounds test
    ImageExtent extent;
    Ref<GLImage> keep;
  };
  struct Step {
    const FilterImage* image;
    int index;
    // The full extents of the step's inputs, uploaded as the xN uniforms that EXTi stands for.
    std::vector<ImageExtent> inputExtents;
  };

  // The name of a GLSL function giving `image`'s colour over `region`.
  // `pointWise`: every step between the pass's root and here reads its inputs only at the point it
  // computes (no barrier on the way), so pixel centres of the pass land on pixel centres here.
  std::string emit(const GLImage& image, const ImageExtent& region, bool root, bool asTexture,
                   bool pointWise = true) {
    if (!ok_) return "vp_clear";
    if (region.width <= 0 || region.height <= 0) return "vp_clear";
    const auto* filter = dynamic_cast<const FilterImage*>(&image);
    // A filter is inlined when it is the pass's root, or when it is not standalone and is not
    // wanted as a texture. Otherwise it becomes a texture leaf rendered in its own pass.
    if (filter && !asTexture && (root || !filter->standalone_)) return emitStep(*filter, region, pointWise);
    return emitTexture(image, region, pointWise && !asTexture);
  }

  // gl_FragCoord is shifted by vp_origin, so window pixel (0.5,0.5) reads image point
  // (region.x+0.5, region.y+0.5).
  std::string source(const std::string& root) const {
    std::string s = "#version 120\nuniform vec2 vp_origin;\n";
    s += kCommonPrelude;
    for (const std::string* prelude : preludes_) s += *prelude + "\n";
    s += declarations_;
    s += functions_;
    s += "void main() { gl_FragColor = " + root + "(vp_origin + gl_FragCoord.xy); }\n";
    return s;
  }

  bool ok() const { return ok_; }
  const std::vector<Leaf>& leaves() const { return leaves_; }
  const std::vector<Step>& steps() const { return steps_; }
  const FilterImage* failedStep() const { return failedStep_; }

 private:
  // Inputs are emitted first, depth-first, so the functions they name are defined above this
  // step's function and get lower indices.
  std::string emitStep(const FilterImage& f, const ImageExtent& region, bool pointWise) {
    std::vector<std::string> names;
    Step step{&f, 0, {}};
    for (const FilterImage::Input& in : f.inputs_) {
      // Each input is asked only for what this step's region of interest needs, clipped to the
      // input's own extent.
      const ImageExtent wanted = intersect(in.roi.map(region), in.image->extent());
      // A barrier input, or any input of a standalone step, is read as a texture, and point-wise
      // reading stops at a barrier.
      names.push_back(emit(*in.image, wanted, false, in.barrier || f.standalone_, pointWise && !in.barrier));
      step.inputExtents.push_back(in.image->extent());
    }
    const int n = counter_++;
    step.index = n;
    const std::string id = std::to_string(n);
    declarations_ +=
        "uniform float u" + id + "[" + std::to_string(std::max<size_t>(1, f.params_.size())) + "];\n";
    if (!f.inputs_.empty())
      declarations_ += "uniform vec4 x" + id + "[" + std::to_string(f.inputs_.size()) + "];\n";
    std::string body = f.code_, support = f.support_;
    replaceAll(body, "P[", "u" + id + "[");
    // Replaced from the highest index down, so that EXT1 is not matched inside EXT10.
    for (size_t i = f.inputs_.size(); i-- > 0;) {
      for (std::string* s : {&body, &support}) {
        replaceAll(*s, "IN" + std::to_string(i) + "(", names[i] + "(");
        replaceAll(*s, "EXT" + std::to_string(i), "x" + id + "[" + std::to_string(i) + "]");
      }
    }
    if (f.standalone_) {
      // A standalone step is the only one of its pass: its helpers follow the functions it reads.
      functions_ += support + f.prelude_;
    } else if (!f.prelude_.empty() && std::none_of(preludes_.begin(), preludes_.end(),
                                                   [&](const std::string* p) { return *p == f.prelude_; })) {
      preludes_.push_back(&f.prelude_);
    }
    functions_ += "vec4 f" + id + "(vec2 p) {\n" + body + "\n}\n";
    steps_.push_back(std::move(step));
    return "f" + id;
  }

  // Turns an image into a sampled texture. A filter result larger than the wanted region is first
  // cut to a RegionImage, so only those pixels are rendered.
  std::string emitTexture(const GLImage& image, const ImageExtent& region, bool pointWise) {
    Leaf leaf;
    const GLImage* drawn = &image;
    const ImageExtent whole = integral(image.extent());
    const ImageExtent wanted = integral(intersect(region, image.extent()));
    // A cut region wider or taller than 16384 pixels, or under one pixel, reads as clear instead
    // of being allocated.
    if (dynamic_cast<const FilterImage*>(&image) && !(wanted == whole)) {
      // Only the region of interest of a filter result is rendered.
      if (wanted.width > 16384 || wanted.height > 16384 || wanted.width < 1 || wanted.height < 1)
        return "vp_clear";
      leaf.keep = foundation::make<RegionImage>(Ref<GLImage>(const_cast<GLImage*>(&image)), wanted);
      drawn = leaf.keep.get();
    }
    if (const auto* f = dynamic_cast<const FilterImage*>(drawn)) f->markReadAgain();
    // A filter that recorded a failure fails the whole pass and is kept in failedStep_. Other
    // evaluation failures only read as clear.
    if (!drawn->evaluate(cache_, &leaf.texture) || !leaf.texture.name) {
      if (const auto* f = dynamic_cast<const FilterImage*>(drawn); f && !f->failure().empty()) {
        ok_ = false;
        failedStep_ = f;
      }
      return "vp_clear";
    }
    leaf.extent = drawn->extent();
    const ImageExtent inside = intersect(region, leaf.extent);
    // Aligned requires point-wise reads, an extent on whole pixels, a region inside it and a
    // region origin on whole pixels, so each sample hits a texel centre. For example, region x 3.5
    // takes the bounds-tested path.
    leaf.aligned = pointWise && integral(leaf.extent) == leaf.extent && inside == region &&
                   region.x == std::floor(region.x) && region.y == std::floor(region.y);
    const std::string k = std::to_string(leaves_.size());
    const bool aligned = leaf.aligned;
    leaves_.push_back(std::move(leaf));
    declarations_ += "uniform sampler2D t" + k + ";\nuniform vec4 e" + k + ", c" + k + ";\n";
    if (aligned) {
      // The common case of a fused chain: one multiply-add from the point to the texel.
      functions_ +=
          "vec4 l" + k + "(vec2 p) { return texture2D(t" + k + ", p * c" + k + ".xy + c" + k + ".zw); }\n";
      return "l" + k;
    }
    // Maps p into 0…1 across the extent, returns transparent outside it, and interpolates between
    // the texture corners s0,t0 and s1,t1.
    functions_ += "vec4 l" + k + "(vec2 p) {\n  vec2 q = (p - e" + k + ".xy) / e" + k +
                  ".zw;\n  if (q.x < 0.0 || q.y < 0.0 || q.x > 1.0 || q.y > 1.0) return vec4(0.0);\n  return "
                  "texture2D(t" +
                  k + ", mix(c" + k + ".xy, c" + k + ".zw, q));\n}\n";
    return "l" + k;
  }

  ImageCache& cache_;
  std::string declarations_, functions_;
  std::vector<const std::string*> preludes_;
  std::vector<Leaf> leaves_;
  std::vector<Step> steps_;
  int counter_ = 0;
  bool ok_ = true;
  const FilterImage* failedStep_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

FilterImage::FilterImage(std::string code, std::vector<Input> inputs, std::vector<float> params,
                         const ImageExtent& extent, std::string prelude, bool standalone)
    : DerivedImage(integral(extent)),
      code_(std::move(code)),
      prelude_(std::move(prelude)),
      inputs_(std::move(inputs)),
      params_(std::move(params)),
      standalone_(standalone) {}

// For example, inputs at generations 3 and 5 give 8, and drawing into the first again, to 4, gives
// 9.
uint64_t FilterImage::contentGeneration() const noexcept {
  // Render targets upstream that are drawn into again make the result stale.
  uint64_t sum = 0;
  for (const Input& in : inputs_) sum += in.image->contentGeneration();
  return sum;
}

bool FilterImage::render(ImageCache& cache, int, int) const {
  if (!failure_.empty()) return false;  // reported once; stays empty
  return renderFilterRegion(cache, *this, extent());
}

// Draws `image` over `region` into the current framebuffer in one fused pass, each viewport pixel
// showing one point from the region's origin. Returns false when a step failed or the program did
// not compile.
bool renderFilterRegion(ImageCache& cache, const GLImage& image, const ImageExtent& region) {
  FilterProgramBuilder builder(cache);
  // Leaves are evaluated while emitting, before this pass sets any state, because rendering them
  // may draw passes of their own.
  const std::string root = builder.emit(image, region, true, false);
  if (!builder.ok()) return false;
  const std::string fragment = builder.source(root);
  FilterPrograms& programs = programsOf(cache);
  auto found = programs.programs.find(fragment);
  if (found == programs.programs.end()) {
    FilterPrograms::Compiled compiled;
    compiled.program = std::make_unique<ShaderProgram>();
    if (!compiled.program->build(kVertexShader, fragment, &compiled.log)) compiled.program.reset();
    found = programs.programs.emplace(fragment, std::move(compiled)).first;
  }
  const FilterPrograms::Compiled& compiled = found->second;
  if (!compiled.program) {
    const auto* f = dynamic_cast<const FilterImage*>(&image);
    // Only the first failure is recorded and printed; render() then returns false early for this
    // image.
    if (f && f->failure_.empty()) {
      f->failure_ = firstError(compiled.log);
      std::fprintf(stderr, "vesperplay engine: %s: %s\n",
                   f->owner_.empty() ? "image filter" : f->owner_.c_str(), f->failure_.c_str());
    }
    return false;
  }

  GLint previousProgram = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
  // The fixed-function state is pushed and the program saved, so the caller's drawing state is
  // restored after the pass.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const ShaderProgram& program = *compiled.program;
  program.use();
  const GLuint name = program.name();
  glUniform2f(glGetUniformLocation(name, "vp_origin"), float(region.x), float(region.y));
  const auto& leaves = builder.leaves();
  for (size_t k = 0; k < leaves.size(); ++k) {
    const FilterProgramBuilder::Leaf& leaf = leaves[k];
    const std::string id = std::to_string(k);
    // Leaf k uses texture unit k, matching the sampler uniform tK set below.
    glActiveTexture(GL_TEXTURE0 + GLenum(k));
    glBindTexture(GL_TEXTURE_2D, leaf.texture.name);
    const GLint filter = leaf.aligned ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glUniform1i(glGetUniformLocation(name, ("t" + id).c_str()), GLint(k));
    glUniform4f(glGetUniformLocation(name, ("e" + id).c_str()), float(leaf.extent.x), float(leaf.extent.y),
                float(leaf.extent.width), float(leaf.extent.height));
    if (leaf.aligned) {
      // texture coordinate = p · scale + offset, mapping the extent onto s0…s1, t0…t1
      const double sx = (leaf.texture.s1 - leaf.texture.s0) / leaf.extent.width;
      const double sy = (leaf.texture.t1 - leaf.texture.t0) / leaf.extent.height;
      glUniform4f(glGetUniformLocation(name, ("c" + id).c_str()), float(sx), float(sy),
                  float(leaf.texture.s0 - leaf.extent.x * sx), float(leaf.texture.t0 - leaf.extent.y * sy));
    } else {
      glUniform4f(glGetUniformLocation(name, ("c" + id).c_str()), leaf.texture.s0, leaf.texture.t0,
                  leaf.texture.s1, leaf.texture.t1);
    }
  }
  glActiveTexture(GL_TEXTURE0);
  for (const auto& step : builder.steps()) {
    const std::string id = std::to_string(step.index);
    const auto& params = step.image->params();
    if (!params.empty())
      glUniform1fv(glGetUniformLocation(name, ("u" + id).c_str()), GLsizei(params.size()), params.data());
    std::vector<float> extents;
    for (const ImageExtent& e : step.inputExtents)
      extents.insert(extents.end(), {float(e.x), float(e.y), float(e.width), float(e.height)});
    if (!extents.empty())
      glUniform4fv(glGetUniformLocation(name, ("x" + id).c_str()), GLsizei(step.inputExtents.size()),
                   extents.data());
  }
  // Two triangles covering clip space, so every viewport pixel runs the fragment program once.
  glBegin(GL_TRIANGLE_STRIP);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(-1, 1);
  glVertex2f(1, 1);
  glEnd();
  gPasses.fetch_add(1, std::memory_order_relaxed);
  for (size_t k = 0; k < leaves.size(); ++k) {
    glActiveTexture(GL_TEXTURE0 + GLenum(k));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glPopAttrib();
  // Restored separately, because glPushAttrib does not save the current program.
  glUseProgram(GLuint(previousProgram));
  return true;
}

// Creates the program cache for the context if it has none.
size_t filterProgramCount(ImageCache& cache) { return programsOf(cache).programs.size(); }
uint64_t filterPassCount() { return gPasses.load(std::memory_order_relaxed); }

}  // namespace vp::engine::gl
