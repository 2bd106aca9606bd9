/*
 * Builds the table of named image filters and turns each one's parameter values into a graph of
 * FilterImage steps whose GLSL bodies are fused or split into passes by the filter graph. A
 * filter's lambda reads its values by position, in the order its parameters are listed, and
 * combines small builders: step wraps a body with the shared prelude; plain and barrier choose how
 * an input is read; composite, colorStep, generator, gaussian, box, affine and warp cover the
 * recurring shapes. colorStep also folds a colour step over another colour step into one body. The
 * table is built once on first use; findFilter, filterIdentifiers, filterPortNames and
 * defaultFilterValue let callers find a filter and describe its ports.
 */
#include "engine/gl/filter_library.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

namespace vp::engine::gl {

namespace {

using Values = std::vector<FilterValue>;
using K = FilterParamKind;
using Input = FilterImage::Input;

// Helpers every filter program may call (emitted once per program).
const char* const kPrelude = R"GLSL(
vec4 vp_mixp(vec4 a, vec4 b, float t) { return a + (b - a) * t; }
float vp_hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
float vp_lum(vec3 c) { return dot(c, vec3(0.3, 0.59, 0.11)); }
vec3 vp_clipColor(vec3 c) {
  float l = vp_lum(c), n = min(min(c.r, c.g), c.b), x = max(max(c.r, c.g), c.b);
  if (n < 0.0) c = l + (c - l) * l / max(l - n, 1e-6);
  if (x > 1.0) c = l + (c - l) * (1.0 - l) / max(x - l, 1e-6);
  return c;
}
vec3 vp_setLum(vec3 c, float l) { return vp_clipColor(c + (l - vp_lum(c))); }
float vp_sat(vec3 c) { return max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b); }
vec3 vp_setSat(vec3 c, float s) {
  float mx = max(max(c.r, c.g), c.b), mn = min(min(c.r, c.g), c.b);
  return mx > mn ? (c - mn) * s / (mx - mn) : vec3(0.0);
}
float vp_softLight(float b, float s) {
  if (s <= 0.5) return b - (1.0 - 2.0 * s) * b * (1.0 - b);
  float d = b <= 0.25 ? ((16.0 * b - 12.0) * b + 4.0) * b : sqrt(b);
  return b + (2.0 * s - 1.0) * (d - b);
}
float vp_dodge(float b, float s) { return b == 0.0 ? 0.0 : (s >= 1.0 ? 1.0 : min(1.0, b / (1.0 - s))); }
float vp_burn(float b, float s) { return b >= 1.0 ? 1.0 : (s <= 0.0 ? 0.0 : 1.0 - min(1.0, (1.0 - b) / s)); }
vec3 vp_blendMode(vec3 b, vec3 s, int mode) {
  if (mode == 0) return b * s;                                   // multiply
  if (mode == 1) return b + s - b * s;                           // screen
  if (mode == 2) return vec3(b.r <= 0.5 ? 2.0 * b.r * s.r : 1.0 - 2.0 * (1.0 - b.r) * (1.0 - s.r),
                             b.g <= 0.5 ? 2.0 * b.g * s.g : 1.0 - 2.0 * (1.0 - b.g) * (1.0 - s.g),
                             b.b <= 0.5 ? 2.0 * b.b * s.b : 1.0 - 2.0 * (1.0 - b.b) * (1.0 - s.b));  // overlay
  if (mode == 3) return min(b, s);                               // darken
  if (mode == 4) return max(b, s);                               // lighten
  if (mode == 5) return vec3(vp_dodge(b.r, s.r), vp_dodge(b.g, s.g), vp_dodge(b.b, s.b));
  if (mode == 6) return vec3(vp_burn(b.r, s.r), vp_burn(b.g, s.g), vp_burn(b.b, s.b));
  if (mode == 7) return vec3(vp_softLight(b.r, s.r), vp_softLight(b.g, s.g), vp_softLight(b.b, s.b));
  if (mode == 8) return vec3(s.r <= 0.5 ? 2.0 * b.r * s.r : 1.0 - 2.0 * (1.0 - b.r) * (1.0 - s.r),
                             s.g <= 0.5 ? 2.0 * b.g * s.g : 1.0 - 2.0 * (1.0 - b.g) * (1.0 - s.g),
                             s.b <= 0.5 ? 2.0 * b.b * s.b : 1.0 - 2.0 * (1.0 - b.b) * (1.0 - s.b));  // hard light
  if (mode == 9) return abs(b - s);                              // difference
  if (mode == 10) return b + s - 2.0 * b * s;                    // exclusion
  if (mode == 11) return vp_setLum(vp_setSat(s, vp_sat(b)), vp_lum(b));  // hue
  if (mode == 12) return vp_setLum(vp_setSat(b, vp_sat(s)), vp_lum(b));  // saturation
  if (mode == 13) return vp_setLum(s, vp_lum(b));                // color
  if (mode == 14) return vp_setLum(b, vp_lum(s));                // luminosity
  if (mode == 15) return max(b - s, 0.0);                        // subtract
  if (mode == 16) return vec3(s.r > 0.0 ? min(b.r / s.r, 1.0) : 1.0, s.g > 0.0 ? min(b.g / s.g, 1.0) : 1.0,
                              s.b > 0.0 ? min(b.b / s.b, 1.0) : 1.0);  // divide
  if (mode == 17) return max(b + s - 1.0, 0.0);                  // linear burn
  if (mode == 18) return min(b + s, 1.0);                        // linear dodge
  if (mode == 19) return vec3(s.r < 0.5 ? min(b.r, 2.0 * s.r) : max(b.r, 2.0 * s.r - 1.0),
                              s.g < 0.5 ? min(b.g, 2.0 * s.g) : max(b.g, 2.0 * s.g - 1.0),
                              s.b < 0.5 ? min(b.b, 2.0 * s.b) : max(b.b, 2.0 * s.b - 1.0));  // pin light
  return s;
}
// Source s over backdrop d (premultiplied) with blend function `mode` where both are present.
vec4 vp_blend(vec4 s, vec4 d, int mode) {
  vec3 cs = s.a > 0.0 ? s.rgb / s.a : vec3(0.0), cb = d.a > 0.0 ? d.rgb / d.a : vec3(0.0);
  vec3 mixed = clamp(vp_blendMode(cb, cs, mode), 0.0, 1.0);
  return vec4(s.rgb * (1.0 - d.a) + d.rgb * (1.0 - s.a) + s.a * d.a * mixed, s.a + d.a - s.a * d.a);
}
vec4 vp_gradient(vec4 c0, vec4 c1, float t) { return mix(c0, c1, clamp(t, 0.0, 1.0)); }
)GLSL";

// Single entry point for every step built here: it attaches kPrelude, so a body may call any vp_
// helper in that prelude. The prelude is emitted once per program however many fused steps carry
// it. `params` become P[0], P[1]… in the body, in vector order.
Ref<GLImage> step(std::string code, std::vector<Input> inputs, std::vector<float> params,
                  const ImageExtent& extent) {
  // An extent with no area yields no image rather than a step that would draw nothing. Callers
  // that intersect extents, such as CICrop, can therefore return null. This also covers a zero
  // scale in affine.
  if (extent.width <= 0 || extent.height <= 0) return nullptr;
  return foundation::make<FilterImage>(std::move(code), std::move(inputs), std::move(params), extent,
                                       kPrelude);
}

// Marks an input as read at points that cannot be bounded from the output region, so the whole
// input is rendered for it.
RegionOfInterest everything() {
  RegionOfInterest roi;
  roi.kind = RegionOfInterest::Kind::Everything;
  return roi;
}

// A plain input keeps the default Same region and no barrier. The consumer calls the input's
// function directly and the two fuse into one pass.
Input plain(const Ref<GLImage>& image) { return Input{image, false, {}}; }
// A barrier input is rendered into a texture over the output's region widened by `grow`. The
// reading step then samples that texture at offsets up to `grow` away without falling off it.
Input barrier(const Ref<GLImage>& image, double grow) {
  RegionOfInterest roi;
  roi.kind = RegionOfInterest::Kind::Grow;
  roi.grow = grow;
  return Input{image, true, roi};
}

// The FilterValue holds straight RGBA. Four floats are appended, so a colour takes four
// consecutive P slots. Example: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
void pushColor(std::vector<float>& p, const FilterValue& c) {
  // Colours reach the formulas premultiplied, as pixels are.
  const double a = c.v[3];
  p.insert(p.end(), {float(c.v[0] * a), float(c.v[1] * a), float(c.v[2] * a), float(a)});
}
// Narrows a double to the float type that parameter vectors hold.
float f(double v) { return static_cast<float>(v); }

// --- compositing ------------------------------------------------------------------------------

enum class ExtentRule { Union, Source, Backdrop, Intersection };

// v[0] is the source and v[1] the backdrop. The formula is written in terms of `s` and `d`, which
// the generated body binds to the inputs' colours at p.
Ref<GLImage> composite(const Values& v, const char* formula, ExtentRule rule) {
  const Ref<GLImage>& s = v[0].image;
  const Ref<GLImage>& d = v[1].image;
  // With neither image present there is nothing to draw.
  if (!s && !d) return nullptr;
  // A side may be missing only when the formula still has a region where it can be non-clear
  // without it. Intersection needs both sides; Source needs s; Backdrop needs d.
  if (!s || !d) {
    // One side missing: the formula with a clear image there.
    if (rule == ExtentRule::Intersection) return nullptr;
    if (rule == ExtentRule::Source && !s) return nullptr;
    if (rule == ExtentRule::Backdrop && !d) return nullptr;
  }
  ImageExtent e;
  // An absent side contributes a default extent, and its colour is taken as vec4(0.0) in the body.
  const ImageExtent es = s ? s->extent() : ImageExtent{}, ed = d ? d->extent() : ImageExtent{};
  // The rule names the region outside which the formula gives clear, and that region becomes the
  // output extent.
  switch (rule) {
    case ExtentRule::Union:
      e = unite(es, ed);
      break;
    case ExtentRule::Source:
      e = es;
      break;
    case ExtentRule::Backdrop:
      e = ed;
      break;
    case ExtentRule::Intersection:
      e = intersect(es, ed);
      break;
  }
  std::vector<Input> inputs;
  // Input indices follow the inputs that are actually pushed. With both present the body is "vec4
  // s = IN0(p); vec4 d = IN1(p); return <formula>;". With only d present, d is IN0.
  std::string code = std::string("vec4 s = ") + (s ? "IN0(p)" : "vec4(0.0)") +
                     ";\nvec4 d = " + (d ? (s ? "IN1(p)" : "IN0(p)") : "vec4(0.0)") + ";\nreturn " + formula +
                     ";";
  // The push order must match the IN indices chosen above: s first, then d.
  if (s) inputs.push_back(plain(s));
  if (d) inputs.push_back(plain(d));
  // No parameters: each formula here is fixed text.
  return step(code, std::move(inputs), {}, e);
}

// Mode selects a branch of vp_blendMode in the prelude. For example, Mode 7 gives the formula
// "vp_blend(s, d, 7)" (soft light).
template <int Mode>
Ref<GLImage> blendMode(const Values& v) {
  // The temporary string lives until composite returns, and composite copies the formula into its
  // code before then. vp_blend reduces to plain source over where either side is clear, so the
  // extent is the union.
  return composite(v, ("vp_blend(s, d, " + std::to_string(Mode) + ")").c_str(), ExtentRule::Union);
}

// --- colour adjustments ------------------------------------------------------------------------

// `body` works on `c`, the straight-alpha colour; the result is premultiplied again.
const std::string kColorHead = "vec4 c = vp_unpremultiply(IN0(p));\n";
// colorStep recognises a fusable inner step by this tail and by kColorHead as exact prefix and
// suffix. A change to either string must keep them matching, or colour chains silently stop
// fusing. The clamp keeps the straight colour in [0, 1] before it is premultiplied again.
const std::string kColorTail = "\nreturn vp_premultiply(clamp(c, 0.0, 1.0));";

// Parameter references of a body moved up by `by` places (P[3] → P[3 + by]).
std::string shiftParams(const std::string& body, size_t by) {
  // Copies `body` piece by piece. At each "P[" it reads the following digits, adds `by`, and
  // writes the new index; the closing bracket is copied with the next piece. Example: "c.rgb *=
  // P[0] + P[1];" with by = 2 becomes "c.rgb *= P[2] + P[3];".
  std::string out;
  size_t at = 0;
  // Each search starts at `at`, which is just past the last rewritten index, so a reference is
  // never shifted twice.
  for (size_t found = body.find("P[", at); found != std::string::npos; found = body.find("P[", at)) {
    size_t end = found + 2;
    while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) ++end;
    // The text between the previous reference and this one is copied unchanged, then "P[" and the
    // shifted number.
    out += body.substr(at, found - at) + "P[" +
           std::to_string(std::stoul(body.substr(found + 2, end - found - 2)) + by);
    at = end;
  }
  // The text after the last reference, including its closing bracket, is appended as is.
  return out + body.substr(at);
}

// Wraps `body` between kColorHead and kColorTail. The body edits `c`, a straight-alpha vec4, and
// may also use `p` and P[i].
Ref<GLImage> colorStep(const Ref<GLImage>& image, const std::string& body, std::vector<float> params) {
  if (!image) return nullptr;
  // A colour step over another one becomes a single step: one unpremultiply and one premultiply
  // around both formulas instead of a pair each.
  const auto* inner = dynamic_cast<const FilterImage*>(image.get());
  // Fusion applies only when the image is itself a colour step. It must have exactly one input,
  // read plainly, with the same extent as that input, which is what the fallback below always
  // produces. A barrier input or a changed extent means some other kind of step.
  if (inner && inner->inputs().size() == 1 && !inner->inputs()[0].barrier &&
      inner->extent() == inner->inputs()[0].image->extent()) {
    const std::string& code = inner->code();
    // The size check keeps the substr below from underflowing when the code is shorter than head
    // plus tail.
    if (code.rfind(kColorHead, 0) == 0 && code.size() >= kColorHead.size() + kColorTail.size() &&
        code.compare(code.size() - kColorTail.size(), kColorTail.size(), kColorTail) == 0) {
      const std::string innerBody =
          code.substr(kColorHead.size(), code.size() - kColorHead.size() - kColorTail.size());
      // Inner parameters come first and the outer ones follow. The outer body's P indices are
      // shifted by the inner count. Example: exposure (P[0] = gain) under gamma gives params
      // [gain, power], with gamma's P[0] rewritten to P[1].
      std::vector<float> all = inner->params();
      const size_t shift = all.size();
      all.insert(all.end(), params.begin(), params.end());
      // The fused body clamps between the two formulas, as the inner tail would have done, and
      // drops one premultiply/unpremultiply pair. It reads the inner step's own input, so the
      // inner step is no longer referenced. The result again has the head and tail, so a third
      // colour step fuses in the same way.
      return step(
          kColorHead + innerBody + "\nc = clamp(c, 0.0, 1.0);\n" + shiftParams(body, shift) + kColorTail,
          {plain(inner->inputs()[0].image)}, std::move(all), image->extent());
    }
  }
  // The fallback: a one-input colour step whose extent equals its input's.
  return step(kColorHead + body + kColorTail, {plain(image)}, std::move(params), image->extent());
}

// --- generators --------------------------------------------------------------------------------

Ref<GLImage> generator(const std::string& body, std::vector<float> params) {
  // A generator has no inputs and covers the whole plane. Its extent is never empty, so step never
  // returns null here.
  return step(body, {}, std::move(params), infiniteExtent());
}

// --- blurs -------------------------------------------------------------------------------------

// One direction of a separable Gaussian: taps paired so each bilinear fetch reads two texels.
const char* const kGaussianPass = R"GLSL(
float sigma = P[0];
vec2 dir = vec2(P[1], P[2]);
float reach = P[3];
vec4 sum = IN0(p);
float total = 1.0;
float k = -0.5 / (sigma * sigma);
for (int i = 1; i < 1024; i += 2) {
  float fi = float(i);
  if (fi > reach) break;
  float wa = exp(k * fi * fi), wb = fi + 1.0 <= reach ? exp(k * (fi + 1.0) * (fi + 1.0)) : 0.0;
  float w = wa + wb;
  float o = (fi * wa + (fi + 1.0) * wb) / w;
  sum += w * (IN0(p + dir * o) + IN0(p - dir * o));
  total += 2.0 * w;
}
return sum / total;
)GLSL";

// Two passes of kGaussianPass, horizontal then vertical. Each pass pairs taps i and i+1 into one
// fetch at their weighted centre, which a bilinear texture read turns back into both taps.
// Example, sigma 2: reach 6 and taps pair as 1–2, 3–4, 5–6, so seven fetches replace thirteen. The
// 1–2 pair has weights 0.8825 + 0.6065 = 1.489 and is read at offset 1.407.
Ref<GLImage> gaussian(const Ref<GLImage>& image, double sigma) {
  if (!image) return nullptr;
  // Written as a negated comparison so NaN also returns the input unchanged. Radii up to 0.01 are
  // treated as no blur.
  if (!(sigma > 0.01)) return image;
  // A cap of 300 keeps reach at or below 900, within the shader's loop bound of 1024. Above that
  // bound taps would be dropped.
  sigma = std::min(sigma, 300.0);
  // Three standard deviations. Beyond that, weights fall below exp(-4.5) ≈ 0.011 of the centre
  // tap.
  const double reach = std::ceil(3 * sigma);
  // The horizontal pass (dir 1, 0) reads the image through a barrier grown by reach. Its extent
  // grows by reach because the blur spreads colour outwards.
  Ref<GLImage> across = step(kGaussianPass, {barrier(image, reach)}, {f(sigma), 1, 0, f(reach)},
                             inset(image->extent(), -reach));
  // The vertical pass also reads through a barrier, built by hand with the same reach. Fusing the
  // two passes would multiply the fetches per pixel instead of adding them.
  RegionOfInterest roi;
  roi.kind = RegionOfInterest::Kind::Grow;
  roi.grow = reach;
  return step(kGaussianPass, {Input{across, true, roi}}, {f(sigma), 0, 1, f(reach)},
              inset(image->extent(), -reach));
}

// An unweighted average of the 2r + 1 taps from −r to r along dir. For r = 2 each of 5 taps weighs
// 1/5. The loop runs over ±512 and skips taps outside ±r; box clamps r to 512 so no tap is lost.
const char* const kBoxPass = R"GLSL(
vec2 dir = vec2(P[0], P[1]);
float r = P[2];
vec4 sum = vec4(0.0);
float n = 0.0;
for (int i = -512; i <= 512; ++i) {
  if (float(i) < -r) continue;
  if (float(i) > r) break;
  sum += IN0(p + dir * float(i));
  n += 1.0;
}
return sum / max(n, 1.0);
)GLSL";

Ref<GLImage> box(const Ref<GLImage>& image, double radius) {
  if (!image) return nullptr;
  // Rounded to whole taps and clamped to the shader's loop range.
  const double r = std::clamp(std::round(radius), 0.0, 512.0);
  // A radius below 0.5 rounds to 0 taps and returns the input unchanged.
  if (r < 1) return image;
  // Horizontal then vertical pass. Each barrier widens the needed region by r, and each pass grows
  // the extent by r from the original image.
  Ref<GLImage> across = step(kBoxPass, {barrier(image, r)}, {1, 0, f(r)}, inset(image->extent(), -r));
  return step(kBoxPass, {barrier(across, r)}, {0, 1, f(r)}, inset(image->extent(), -r));
}

// --- geometry ----------------------------------------------------------------------------------

struct Affine {
  // Stored in the same six-number order as RegionOfInterest's Affine fields and as the step
  // parameters P[0]…P[5].
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;  // x' = a·x + c·y + tx, y' = b·x + d·y + ty
  // A determinant near zero returns the all-zero map, so a step built from it reads the input at
  // the origin for every point.
  Affine inverse() const {
    const double det = a * d - b * c;
    if (std::abs(det) < 1e-12) return {0, 0, 0, 0, 0, 0};
    // The adjugate divided by the determinant. The inverse's translation is then −(inverse linear
    // part · t). Example: x' = 2x + 10 inverts to a = 0.5, tx = −5.
    Affine r{d / det, -b / det, -c / det, a / det, 0, 0};
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
  }
  // Returns the bounding box of the four transformed corners. Infinite extents are returned
  // untouched so that isInfinite still recognises them.
  ImageExtent apply(const ImageExtent& e) const {
    if (isInfinite(e)) return e;
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (int i = 0; i < 4; ++i) {
      // Bit 0 of i picks the right edge and bit 1 the top edge, so i = 0…3 visits all four
      // corners.
      const double x = e.x + (i & 1 ? e.width : 0), y = e.y + (i & 2 ? e.height : 0);
      const double u = a * x + c * y + tx, v = b * x + d * y + ty;
      x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
    // Example: rotating (0, 0, 100, 50) by 90° (a = 0, b = 1, c = −1, d = 0) maps the corners to
    // (0, 0), (0, 100), (−50, 0) and (−50, 100), giving (−50, 0, 50, 100).
    return {x0, y0, x1 - x0, y1 - y0};
  }
};

// The transform the split ports describe: scale and rotate about the origin point, then translate.
Affine transformOf(const FilterValue& t) {
  // The Transform value holds seven numbers in the order filterPortNames lists its ports. The
  // angle arrives in degrees and is converted to radians.
  const double tx = t.v[0], ty = t.v[1], sx = t.v[2], sy = t.v[3], angle = t.v[4] * M_PI / 180, ox = t.v[5],
               oy = t.v[6];
  const double cs = std::cos(angle), sn = std::sin(angle);
  // The columns of the rotation are scaled by sx and sy, so scaling happens before rotation.
  Affine m{cs * sx, sn * sx, -sn * sy, cs * sy, 0, 0};
  // Chosen so the origin point maps to itself before the translation is added. Example: origin
  // (100, 100) with scale 2 gives m.tx = 100 − 200 = −100, so x = 100 still maps to 100.
  m.tx = ox - (m.a * ox + m.c * oy) + tx;
  m.ty = oy - (m.b * ox + m.d * oy) + ty;
  return m;
}

// The body reads the input at the inverse-mapped point, with the inverse passed as P[0]…P[5]. The
// same inverse goes into the Affine region of interest, so only the input area the output needs is
// rendered. The extent is the forward image of the input's box.
Ref<GLImage> affine(const Ref<GLImage>& image, const Affine& m) {
  if (!image) return nullptr;
  // For a zero scale, such as CILanczosScaleTransform with scale 0, every corner lands on one
  // point. The extent then has no area and step returns null.
  const Affine inv = m.inverse();
  RegionOfInterest roi;
  roi.kind = RegionOfInterest::Kind::Affine;
  roi.a = inv.a, roi.b = inv.b, roi.c = inv.c, roi.d = inv.d, roi.tx = inv.tx, roi.ty = inv.ty;
  // Geometry reads its input at other points: a barrier, so the input is sampled with bilinear filtering.
  return step("return IN0(vec2(P[0] * p.x + P[2] * p.y + P[4], P[1] * p.x + P[3] * p.y + P[5]));",
              {Input{image, true, roi}}, {f(inv.a), f(inv.b), f(inv.c), f(inv.d), f(inv.tx), f(inv.ty)},
              m.apply(image->extent()));
}

// A distortion reading its input at displaced points (the formula computes q from p).
Ref<GLImage> warp(const Ref<GLImage>& image, const std::string& body, std::vector<float> params,
                  bool infinite = false) {
  // Distortions can read anywhere, so the whole input is rendered once as a texture. The output
  // keeps the input's extent, or covers the plane when `infinite` is set (tiles and clamps).
  if (!image) return nullptr;
  RegionOfInterest roi;
  roi.kind = RegionOfInterest::Kind::Everything;
  return step(body, {Input{image, true, roi}}, std::move(params),
              infinite ? infiniteExtent() : image->extent());
}

// --- registry ----------------------------------------------------------------------------------

std::vector<FilterDefinition> makeDefinitions() {
  // Shared parameter descriptors. Each lambda below indexes `v` in the order its parameter list
  // gives, for example v[0] for inputImage.
  const FilterParam image{"inputImage", K::Image};
  const FilterParam background{"inputBackgroundImage", K::Image};
  const FilterParam center{"inputCenter", K::Point, {150, 150}};
  const std::vector<FilterParam> compositing{image, background};
  std::vector<FilterDefinition> d;

  // Porter-Duff operators and arithmetic compositing.
  d.push_back({"CISourceOverCompositing", compositing,
               [](const Values& v) { return composite(v, "s + d * (1.0 - s.a)", ExtentRule::Union); }});
  // s·d.a is clear wherever either side is clear, so the extent is the intersection and a missing
  // side gives no image.
  d.push_back({"CISourceInCompositing", compositing,
               [](const Values& v) { return composite(v, "s * d.a", ExtentRule::Intersection); }});
  // s·(1 − d.a) is clear outside the source, so the source's extent bounds it.
  d.push_back({"CISourceOutCompositing", compositing,
               [](const Values& v) { return composite(v, "s * (1.0 - d.a)", ExtentRule::Source); }});
  // Both terms carry d or d.a, so the result is clear outside the backdrop.
  d.push_back({"CISourceAtopCompositing", compositing, [](const Values& v) {
                 return composite(v, "s * d.a + d * (1.0 - s.a)", ExtentRule::Backdrop);
               }});
  // The premultiplied sums are clamped per component to 1.
  d.push_back({"CIAdditionCompositing", compositing,
               [](const Values& v) { return composite(v, "min(s + d, 1.0)", ExtentRule::Union); }});
  // The product term applies where both overlap; the other two terms pass each side through where
  // the other is clear.
  d.push_back({"CIMultiplyCompositing", compositing, [](const Values& v) {
                 return composite(v, "s * d + s * (1.0 - d.a) + d * (1.0 - s.a)", ExtentRule::Union);
               }});
  // Minimum and maximum act on premultiplied components, alpha included.
  d.push_back({"CIMinimumCompositing", compositing,
               [](const Values& v) { return composite(v, "min(s, d)", ExtentRule::Union); }});
  d.push_back({"CIMaximumCompositing", compositing,
               [](const Values& v) { return composite(v, "max(s, d)", ExtentRule::Union); }});
  // Blend modes: the blend function where both are present, plain source over elsewhere.
  d.push_back({"CIMultiplyBlendMode", compositing, &blendMode<0>});
  d.push_back({"CIScreenBlendMode", compositing, &blendMode<1>});
  d.push_back({"CIOverlayBlendMode", compositing, &blendMode<2>});
  d.push_back({"CIDarkenBlendMode", compositing, &blendMode<3>});
  d.push_back({"CILightenBlendMode", compositing, &blendMode<4>});
  d.push_back({"CIColorDodgeBlendMode", compositing, &blendMode<5>});
  d.push_back({"CIColorBurnBlendMode", compositing, &blendMode<6>});
  d.push_back({"CISoftLightBlendMode", compositing, &blendMode<7>});
  d.push_back({"CIHardLightBlendMode", compositing, &blendMode<8>});
  d.push_back({"CIDifferenceBlendMode", compositing, &blendMode<9>});
  d.push_back({"CIExclusionBlendMode", compositing, &blendMode<10>});
  d.push_back({"CIHueBlendMode", compositing, &blendMode<11>});
  d.push_back({"CISaturationBlendMode", compositing, &blendMode<12>});
  d.push_back({"CIColorBlendMode", compositing, &blendMode<13>});
  d.push_back({"CILuminosityBlendMode", compositing, &blendMode<14>});
  d.push_back({"CISubtractBlendMode", compositing, &blendMode<15>});
  d.push_back({"CIDivideBlendMode", compositing, &blendMode<16>});
  d.push_back({"CILinearBurnBlendMode", compositing, &blendMode<17>});
  d.push_back({"CILinearDodgeBlendMode", compositing, &blendMode<18>});
  d.push_back({"CIPinLightBlendMode", compositing, &blendMode<19>});
  // The mask's luminance times its alpha picks the foreground at 1 and the background at 0. The
  // mask is always IN0; the foreground and background take the next indices that are present.
  d.push_back(
      {"CIBlendWithMask",
       {image, background, {"inputMaskImage", K::Image}},
       [](const Values& v) -> Ref<GLImage> {
         const Ref<GLImage>& fg = v[0].image;
         const Ref<GLImage>& bg = v[1].image;
         const Ref<GLImage>& mask = v[2].image;
         if (!fg && !bg) return nullptr;
         // Without a mask the background is returned unchanged, and null when it is missing too.
         if (!mask) return bg ? bg : nullptr;
         std::vector<Input> in{plain(mask)};
         std::string s = fg ? "IN1(p)" : "vec4(0.0)";
         if (fg) in.push_back(plain(fg));
         std::string b = bg ? (fg ? "IN2(p)" : "IN1(p)") : "vec4(0.0)";
         if (bg) in.push_back(plain(bg));
         // The extent covers the foreground and background only; the mask does not widen it.
         const ImageExtent e = unite(fg ? fg->extent() : ImageExtent{}, bg ? bg->extent() : ImageExtent{});
         // The mask is unpremultiplied first, so its luminance is not reduced twice by alpha
         // before the multiply by m.a.
         return step("vec4 m = vp_unpremultiply(IN0(p));\nfloat t = vp_luma(m.rgb) * m.a;\nreturn mix(" + b +
                         ", " + s + ", t);",
                     std::move(in), {}, e);
       }});
  d.push_back({"CIBlendWithAlphaMask",
               {image, background, {"inputMaskImage", K::Image}},
               [](const Values& v) -> Ref<GLImage> {
                 // Without all three images the background is returned as is, which may be null.
                 if (!v[0].image || !v[1].image || !v[2].image) return v[1].image;
                 // The mask's alpha alone decides: alpha 1 shows the foreground (IN0), alpha 0 the
                 // background (IN1).
                 return step("return mix(IN1(p), IN0(p), IN2(p).a);",
                             {plain(v[0].image), plain(v[1].image), plain(v[2].image)}, {},
                             unite(v[0].image->extent(), v[1].image->extent()));
               }});

  // Colour adjustments.
  d.push_back({"CIColorControls",
               {image,
                {"inputSaturation", K::Number, {1}},
                {"inputBrightness", K::Number, {0}},
                {"inputContrast", K::Number, {1}}},
               [](const Values& v) {
                 // Saturation mixes from grey at luma l (0 gives grey, 1 leaves it unchanged).
                 // Brightness is then added, and contrast scales around 0.5, in that order.
                 return colorStep(
                     v[0].image,
                     "float l = vp_luma(c.rgb);\nc.rgb = mix(vec3(l), c.rgb, P[0]);\nc.rgb += P[1];\n"
                     "c.rgb = (c.rgb - 0.5) * P[2] + 0.5;",
                     {f(v[1].v[0]), f(v[2].v[0]), f(v[3].v[0])});
               }});
  // Example: EV 0.5 gives gain 2^0.5 ≈ 1.414, and EV −1 halves the colour.
  d.push_back({"CIExposureAdjust", {image, {"inputEV", K::Number, {0.5}}}, [](const Values& v) {
                 // The gain is worked out once here, not per pixel.
                 return colorStep(v[0].image, "c.rgb *= P[0];", {f(std::exp2(v[1].v[0]))});
               }});
  d.push_back({"CIGammaAdjust", {image, {"inputPower", K::Number, {0.75}}}, [](const Values& v) {
                 // Negative components are lifted to 0 first, because GLSL pow is undefined for a
                 // negative base.
                 return colorStep(v[0].image, "c.rgb = pow(max(c.rgb, 0.0), vec3(P[0]));", {f(v[1].v[0])});
               }});
  d.push_back({"CIHueAdjust", {image, {"inputAngle", K::Angle, {0}}}, [](const Values& v) {
                 // Rotation about the grey axis in YIQ.
                 return colorStep(
                     v[0].image,
                     "mat3 toYIQ = mat3(0.299, 0.596, 0.211, 0.587, -0.274, -0.523, 0.114, -0.322, 0.312);\n"
                     "mat3 toRGB = mat3(1.0, 1.0, 1.0, 0.956, -0.272, -1.106, 0.621, -0.647, 1.703);\n"
                     "vec3 yiq = toYIQ * c.rgb;\n"
                     "yiq.yz = vec2(P[0] * yiq.y - P[1] * yiq.z, P[1] * yiq.y + P[0] * yiq.z);\n"
                     "c.rgb = toRGB * yiq;",
                     {f(std::cos(v[1].v[0])), f(std::sin(v[1].v[0]))});
               }});
  // The colour's straight components multiply each channel; alpha is not applied to them here.
  d.push_back({"CIWhitePointAdjust", {image, {"inputColor", K::Color, {1, 1, 1, 1}}}, [](const Values& v) {
                 return colorStep(v[0].image, "c.rgb *= vec3(P[0], P[1], P[2]);",
                                  {f(v[1].v[0]), f(v[1].v[1]), f(v[1].v[2])});
               }});
  // The boost grows as a pixel's spread between max and min channel shrinks. Example: amount 1 and
  // a spread of 0.1 give mix factor 1.9, pushing the colour further from its luma.
  d.push_back({"CIVibrance", {image, {"inputAmount", K::Number, {0}}}, [](const Values& v) {
                 return colorStep(v[0].image,
                                  "float mx = max(max(c.r, c.g), c.b), mn = min(min(c.r, c.g), c.b);\n"
                                  "float boost = P[0] * (1.0 - (mx - mn));\nfloat l = vp_luma(c.rgb);\n"
                                  "c.rgb = mix(vec3(l), c.rgb, 1.0 + boost);",
                                  {f(v[1].v[0])});
               }});
  // The twenty parameters are laid out as R P[0–3], G P[4–7], B P[8–11], A P[12–15] and bias
  // P[16–19]. Each output channel is the dot product of its vector with the straight colour, plus
  // its bias.
  d.push_back({"CIColorMatrix",
               {image,
                {"inputRVector", K::Vector4, {1, 0, 0, 0}},
                {"inputGVector", K::Vector4, {0, 1, 0, 0}},
                {"inputBVector", K::Vector4, {0, 0, 1, 0}},
                {"inputAVector", K::Vector4, {0, 0, 0, 1}},
                {"inputBiasVector", K::Vector4, {0, 0, 0, 0}}},
               [](const Values& v) {
                 std::vector<float> p;
                 for (int i = 1; i <= 5; ++i)
                   for (int j = 0; j < 4; ++j) p.push_back(f(v[i].v[j]));
                 return colorStep(
                     v[0].image,
                     "c = vec4(dot(c, vec4(P[0], P[1], P[2], P[3])), dot(c, vec4(P[4], P[5], P[6], P[7])),\n"
                     "  dot(c, vec4(P[8], P[9], P[10], P[11])), dot(c, vec4(P[12], P[13], P[14], P[15]))) +\n"
                     "  vec4(P[16], P[17], P[18], P[19]);",
                     p);
               }});
  // Per-channel bounds on the straight colour, alpha included. The tail clamps to [0, 1] after
  // that.
  d.push_back({"CIColorClamp",
               {image,
                {"inputMinComponents", K::Vector4, {0, 0, 0, 0}},
                {"inputMaxComponents", K::Vector4, {1, 1, 1, 1}}},
               [](const Values& v) {
                 return colorStep(v[0].image,
                                  "c = clamp(c, vec4(P[0], P[1], P[2], P[3]), vec4(P[4], P[5], P[6], P[7]));",
                                  {f(v[1].v[0]), f(v[1].v[1]), f(v[1].v[2]), f(v[1].v[3]), f(v[2].v[0]),
                                   f(v[2].v[1]), f(v[2].v[2]), f(v[2].v[3])});
               }});
  // Parameter 4·i + j is coefficient j (constant, linear, square, cube) of channel i. The body
  // therefore gathers P[0], P[4], P[8] and P[12] as the constant terms. The default (0, 1, 0, 0)
  // is the identity.
  d.push_back({"CIColorPolynomial",
               {image,
                {"inputRedCoefficients", K::Vector4, {0, 1, 0, 0}},
                {"inputGreenCoefficients", K::Vector4, {0, 1, 0, 0}},
                {"inputBlueCoefficients", K::Vector4, {0, 1, 0, 0}},
                {"inputAlphaCoefficients", K::Vector4, {0, 1, 0, 0}}},
               [](const Values& v) {
                 std::vector<float> p;
                 for (int i = 1; i <= 4; ++i)
                   for (int j = 0; j < 4; ++j) p.push_back(f(v[i].v[j]));
                 return colorStep(
                     v[0].image,
                     "vec4 c2 = c * c, c3 = c2 * c;\n"
                     "c = vec4(P[0], P[4], P[8], P[12]) + vec4(P[1], P[5], P[9], P[13]) * c +\n"
                     "    vec4(P[2], P[6], P[10], P[14]) * c2 + vec4(P[3], P[7], P[11], P[15]) * c3;",
                     p);
               }});
  // Inverts straight colour and keeps alpha, so coverage is unchanged.
  d.push_back({"CIColorInvert", {image}, [](const Values& v) {
                 return colorStep(v[0].image, "c.rgb = 1.0 - c.rgb;", {});
               }});
  // Luma times the colour gives the tint, and the intensity (P[3]) mixes from the original towards
  // it.
  d.push_back({"CIColorMonochrome",
               {image, {"inputColor", K::Color, {0.6, 0.45, 0.3, 1}}, {"inputIntensity", K::Number, {1}}},
               [](const Values& v) {
                 return colorStep(
                     v[0].image,
                     "float l = vp_luma(c.rgb);\nc.rgb = mix(c.rgb, l * vec3(P[0], P[1], P[2]), P[3]);",
                     {f(v[1].v[0]), f(v[1].v[1]), f(v[1].v[2]), f(v[2].v[0])});
               }});
  // Luma 0 maps to colour0 and luma 1 to colour1; alpha is kept from the input.
  d.push_back(
      {"CIFalseColor",
       {image, {"inputColor0", K::Color, {0.3, 0, 0, 1}}, {"inputColor1", K::Color, {1, 0.9, 0.8, 1}}},
       [](const Values& v) {
         return colorStep(
             v[0].image, "c.rgb = mix(vec3(P[0], P[1], P[2]), vec3(P[3], P[4], P[5]), vp_luma(c.rgb));",
             {f(v[1].v[0]), f(v[1].v[1]), f(v[1].v[2]), f(v[2].v[0]), f(v[2].v[1]), f(v[2].v[2])});
       }});
  // Each output channel is a weighted sum of the inputs. The intensity mixes from the original (0)
  // to the full tone (1).
  d.push_back(
      {"CISepiaTone", {image, {"inputIntensity", K::Number, {1}}}, [](const Values& v) {
         return colorStep(
             v[0].image,
             "vec3 s = vec3(dot(c.rgb, vec3(0.393, 0.769, 0.189)), dot(c.rgb, vec3(0.349, 0.686, 0.168)),\n"
             "  dot(c.rgb, vec3(0.272, 0.534, 0.131)));\nc.rgb = mix(c.rgb, s, P[0]);",
             {f(v[1].v[0])});
       }});
  // n is at least 1. Example with 4 levels: 0.6 becomes floor(2.4) / 4 = 0.5, and 1.0 stays 1.0.
  d.push_back({"CIColorPosterize", {image, {"inputLevels", K::Number, {6}}}, [](const Values& v) {
                 return colorStep(v[0].image, "float n = max(P[0], 1.0);\nc.rgb = floor(c.rgb * n) / n;",
                                  {f(v[1].v[0])});
               }});
  // The output is white at alpha l, written directly as premultiplied vec4(l). It bypasses
  // colorStep because it does not end in the colour tail.
  d.push_back({"CIMaskToAlpha", {image}, [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 return step(
                     "vec4 c = vp_unpremultiply(IN0(p));\nfloat l = vp_luma(c.rgb) * c.a;\nreturn vec4(l);",
                     {plain(v[0].image)}, {}, v[0].image->extent());
               }});
  d.push_back({"CIMaximumComponent", {image}, [](const Values& v) {
                 return colorStep(v[0].image, "c.rgb = vec3(max(max(c.r, c.g), c.b));", {});
               }});
  d.push_back({"CIMinimumComponent", {image}, [](const Values& v) {
                 return colorStep(v[0].image, "c.rgb = vec3(min(min(c.r, c.g), c.b));", {});
               }});
  // step(edge, x) is 1 where x ≥ edge, selecting the power segment above 0.0031308 and the linear
  // segment below.
  d.push_back({"CILinearToSRGBToneCurve", {image}, [](const Values& v) {
                 return colorStep(
                     v[0].image,
                     "c.rgb = mix(c.rgb * 12.92, 1.055 * pow(max(c.rgb, 0.0), vec3(1.0 / 2.4)) - 0.055,\n"
                     "  step(vec3(0.0031308), c.rgb));",
                     {});
               }});
  // The inverse curve, with its break at 0.04045 in encoded values.
  d.push_back({"CISRGBToneCurveToLinear", {image}, [](const Values& v) {
                 return colorStep(
                     v[0].image,
                     "c.rgb = mix(c.rgb / 12.92, pow((max(c.rgb, 0.0) + 0.055) / 1.055, vec3(2.4)),\n"
                     "  step(vec3(0.04045), c.rgb));",
                     {});
               }});

  // Generators.
  d.push_back({"CIConstantColorGenerator", {{"inputColor", K::Color, {1, 0, 0, 1}}}, [](const Values& v) {
                 // pushColor premultiplies, so P[0…3] is already in pixel form.
                 std::vector<float> p;
                 pushColor(p, v[0]);
                 return generator("return vec4(P[0], P[1], P[2], P[3]);", p);
               }});
  d.push_back(
      {"CICheckerboardGenerator",
       {center,
        {"inputColor0", K::Color, {1, 1, 1, 1}},
        {"inputColor1", K::Color, {0, 0, 0, 1}},
        {"inputWidth", K::Number, {80}},
        {"inputSharpness", K::Number, {1}}},
       [](const Values& v) {
         // The parameters are laid out as centre P[0–1], width P[2] (at least 1e-3 so the
         // divisions stay finite), sharpness P[3], colour0 P[4–7] and colour1 P[8–11].
         std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(std::max(v[3].v[0], 1e-3)), f(v[4].v[0])};
         pushColor(p, v[1]);
         pushColor(p, v[2]);
         // Distance to the nearest square edge decides how far towards the neighbour's colour a pixel goes.
         return generator(
             "vec2 q = (p - vec2(P[0], P[1])) / P[2];\nvec2 cell = floor(q);\n"
             "float odd = mod(cell.x + cell.y, 2.0);\nvec2 edge = min(fract(q), 1.0 - fract(q)) * P[2];\n"
             "float soft = max((1.0 - P[3]) * P[2] * 0.5, 0.5);\nfloat t = clamp(min(edge.x, edge.y) / soft, "
             "0.0, 1.0);\n"
             "float w = mix(0.5, odd, t);\nreturn mix(vec4(P[4], P[5], P[6], P[7]), vec4(P[8], P[9], P[10], "
             "P[11]), w);",
             p);
       }});
  d.push_back({"CIStripesGenerator",
               {center,
                {"inputColor0", K::Color, {1, 1, 1, 1}},
                {"inputColor1", K::Color, {0, 0, 0, 1}},
                {"inputWidth", K::Number, {80}},
                {"inputSharpness", K::Number, {1}}},
               [](const Values& v) {
                 // The same layout and edge softening as the checkerboard, but only x decides the
                 // stripe.
                 std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(std::max(v[3].v[0], 1e-3)), f(v[4].v[0])};
                 pushColor(p, v[1]);
                 pushColor(p, v[2]);
                 return generator(
                     "float q = (p.x - P[0]) / P[2];\nfloat odd = mod(floor(q), 2.0);\n"
                     "float edge = min(fract(q), 1.0 - fract(q)) * P[2];\nfloat soft = max((1.0 - P[3]) * "
                     "P[2] * 0.5, 0.5);\n"
                     "float w = mix(0.5, odd, clamp(edge / soft, 0.0, 1.0));\n"
                     "return mix(vec4(P[4], P[5], P[6], P[7]), vec4(P[8], P[9], P[10], P[11]), w);",
                     p);
               }});
  d.push_back(
      {"CILinearGradient",
       {{"inputPoint0", K::Point, {0, 0}},
        {"inputPoint1", K::Point, {200, 200}},
        {"inputColor0", K::Color, {1, 1, 1, 1}},
        {"inputColor1", K::Color, {0, 0, 0, 1}}},
       [](const Values& v) {
         // The parameters are point0 P[0–1], point1 P[2–3], then the two premultiplied colours.
         std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(v[1].v[0]), f(v[1].v[1])};
         pushColor(p, v[2]);
         pushColor(p, v[3]);
         // t is p's projection onto the segment from point0 to point1, divided by its squared
         // length. Example: points (0, 0) and (200, 200) give p = (100, 100) → t = 0.5. The floor
         // of 1e-9 keeps coincident points from dividing by zero.
         return generator(
             "vec2 a = vec2(P[0], P[1]), ab = vec2(P[2], P[3]) - a;\nfloat len2 = max(dot(ab, ab), 1e-9);\n"
             "return vp_gradient(vec4(P[4], P[5], P[6], P[7]), vec4(P[8], P[9], P[10], P[11]), dot(p - a, "
             "ab) / len2);",
             p);
       }});
  d.push_back({"CIRadialGradient",
               {center,
                {"inputRadius0", K::Number, {5}},
                {"inputRadius1", K::Number, {100}},
                {"inputColor0", K::Color, {1, 1, 1, 1}},
                {"inputColor1", K::Color, {0, 0, 0, 1}}},
               [](const Values& v) {
                 // The parameters are centre P[0–1], radius0 P[2], radius1 P[3], then the two
                 // colours.
                 std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(v[1].v[0]), f(v[2].v[0])};
                 pushColor(p, v[3]);
                 pushColor(p, v[4]);
                 // t runs from 0 at radius0 to 1 at radius1, and radius1 < radius0 reverses the
                 // direction. Equal radii give a hard edge through step().
                 return generator(
                     "float r = length(p - vec2(P[0], P[1]));\nfloat span = P[3] - P[2];\n"
                     "float t = abs(span) < 1e-6 ? step(P[2], r) : (r - P[2]) / span;\n"
                     "return vp_gradient(vec4(P[4], P[5], P[6], P[7]), vec4(P[8], P[9], P[10], P[11]), t);",
                     p);
               }});
  d.push_back({"CIGaussianGradient",
               {center,
                {"inputColor0", K::Color, {1, 1, 1, 1}},
                {"inputColor1", K::Color, {0, 0, 0, 0}},
                {"inputRadius", K::Number, {300}}},
               [](const Values& v) {
                 // The layout is centre P[0–1], radius P[2], colour0 P[3–6] and colour1 P[7–10].
                 // The mix below reads colour1 first, so weight 1 at the centre gives colour0.
                 std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(std::max(v[3].v[0], 1e-3))};
                 pushColor(p, v[1]);
                 pushColor(p, v[2]);
                 // The radius spans three standard deviations.
                 return generator(
                     "float r = length(p - vec2(P[0], P[1])) / P[2];\nfloat w = exp(-4.5 * r * r);\n"
                     "return mix(vec4(P[7], P[8], P[9], P[10]), vec4(P[3], P[4], P[5], P[6]), w);",
                     p);
               }});
  d.push_back(
      {"CICircleGenerator",
       {center,
        {"inputColor", K::Color, {1, 1, 1, 1}},
        {"inputRadius", K::Number, {100}},
        {"inputEdgeBlur", K::Number, {1}}},
       [](const Values& v) {
         // The edge blur is at least half a pixel, which keeps the division finite and the rim
         // antialiased.
         std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 0.5))};
         pushColor(p, v[1]);
         // w is 0.5 exactly on the radius and ramps over the blur width. Example: radius 100 and
         // blur 4 give r = 98 → 1 and r = 102 → 0.
         return generator(
             "float r = length(p - vec2(P[0], P[1]));\nfloat w = clamp((P[2] - r) / P[3] + 0.5, 0.0, 1.0);\n"
             "return vec4(P[4], P[5], P[6], P[7]) * w;",
             p);
       }});
  d.push_back({"CIRandomGenerator", {}, [](const Values&) {
                 // Noise is constant over each unit square because the hash reads floor(p). The
                 // fixed offsets give each channel its own value for the same square.
                 return generator(
                     "return vec4(vp_hash(floor(p)), vp_hash(floor(p) + 17.0), vp_hash(floor(p) + 43.0),\n"
                     "  vp_hash(floor(p) + 71.0));",
                     {});
               }});
  d.push_back({"CIStarShineGenerator",
               {center,
                {"inputColor", K::Color, {1, 0.8, 0.6, 1}},
                {"inputRadius", K::Number, {50}},
                {"inputCrossScale", K::Number, {15}},
                {"inputCrossAngle", K::Angle, {0.6}},
                {"inputCrossOpacity", K::Number, {-2}},
                {"inputCrossWidth", K::Number, {2.5}},
                {"inputEpsilon", K::Number, {-2}}},
               [](const Values& v) {
                 // The layout is centre P[0–1], radius P[2], cross scale P[3], cross angle P[4],
                 // cross opacity P[5], cross width P[6], epsilon P[7] and colour P[8–11].
                 std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(std::max(v[2].v[0], 1e-3)), f(v[3].v[0]),
                                      f(v[4].v[0]), f(v[5].v[0]), f(std::max(v[6].v[0], 1e-3)), f(v[7].v[0])};
                 pushColor(p, v[1]);
                 // A bright core falling off with the square of the distance, and a cross of two thin rays
                 // whose strength is 10^opacity and whose length grows with the scale.
                 return generator(
                     "vec2 d = p - vec2(P[0], P[1]);\nfloat r = length(d) / P[2];\nfloat core = 1.0 / (1.0 + "
                     "r * r * 4.0);\n"
                     "float cs = cos(P[4]), sn = sin(P[4]);\nvec2 q = vec2(cs * d.x + sn * d.y, -sn * d.x + "
                     "cs * d.y);\n"
                     "float len = P[2] * max(P[3], 0.0) + P[2];\nfloat ray = 0.0;\n"
                     "ray += exp(-abs(q.y) / P[6]) * max(0.0, 1.0 - abs(q.x) / len);\n"
                     "ray += exp(-abs(q.x) / P[6]) * max(0.0, 1.0 - abs(q.y) / len);\n"
                     "float w = clamp(core + ray * pow(10.0, P[5] + 2.0) * 0.5, 0.0, 1.0);\n"
                     "return vec4(P[8], P[9], P[10], P[11]) * w;",
                     p);
               }});
  d.push_back(
      {"CISunbeamsGenerator",
       {center,
        {"inputColor", K::Color, {1, 0.5, 0, 1}},
        {"inputSunRadius", K::Number, {40}},
        {"inputMaxStriationRadius", K::Number, {2.58}},
        {"inputStriationStrength", K::Number, {0.5}},
        {"inputStriationContrast", K::Number, {1.375}},
        {"inputTime", K::Number, {0}}},
       [](const Values& v) {
         // The layout is centre P[0–1], sun radius P[2], striation radius P[3], strength P[4],
         // contrast P[5], time P[6] and colour P[7–10]. r below is measured in sun radii.
         std::vector<float> p{f(v[0].v[0]), f(v[0].v[1]), f(std::max(v[2].v[0], 1e-3)),
                              f(v[3].v[0]), f(v[4].v[0]), f(v[5].v[0]),
                              f(v[6].v[0])};
         pushColor(p, v[1]);
         // A solid sun disc and striations: rays whose brightness varies with the angle (a sum of
         // sines that drifts with time) and fades out at the striation radius.
         return generator(
             "vec2 d = p - vec2(P[0], P[1]);\nfloat r = length(d) / P[2];\nfloat a = atan(d.y, d.x);\n"
             "float s = 0.5 + 0.25 * sin(a * 13.0 + P[6] * 6.2832) + 0.25 * sin(a * 29.0 - P[6] * 12.566);\n"
             "s = pow(clamp(s, 0.0, 1.0), max(P[5], 0.01));\nfloat reach = max(P[3], 1.0);\n"
             "float fade = clamp(1.0 - (r - 1.0) / reach, 0.0, 1.0);\n"
             "float w = r <= 1.0 ? 1.0 : fade * fade * (0.35 + P[4] * s);\n"
             "return vec4(P[7], P[8], P[9], P[10]) * clamp(w, 0.0, 1.0);",
             p);
       }});

  // Blurs.
  d.push_back({"CIGaussianBlur", {image, {"inputRadius", K::Number, {10}}}, [](const Values& v) {
                 // The radius value is used as the standard deviation.
                 return gaussian(v[0].image, v[1].v[0]);
               }});
  d.push_back({"CIBoxBlur", {image, {"inputRadius", K::Number, {10}}}, [](const Values& v) {
                 return box(v[0].image, v[1].v[0]);
               }});
  d.push_back(
      {"CIDiscBlur", {image, {"inputRadius", K::Number, {8}}}, [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // Radii are clamped to 0–100; below half a pixel the input is returned unchanged.
         const double r = std::clamp(v[1].v[0], 0.0, 100.0);
         if (r < 0.5) return v[0].image;
         // A disc sampled on a golden-angle spiral of 64 points.
         return step(
             "vec4 sum = vec4(0.0);\nfor (int i = 0; i < 64; ++i) {\n"
             "  float fi = float(i) + 0.5;\n  float rr = sqrt(fi / 64.0) * P[0];\n  float a = fi * 2.39996;\n"
             "  sum += IN0(p + rr * vec2(cos(a), sin(a)));\n}\nreturn sum / 64.0;",
             {barrier(v[0].image, r)}, {f(r)}, inset(v[0].image->extent(), -r));
       }});
  d.push_back(
      {"CIMotionBlur",
       {image, {"inputRadius", K::Number, {20}}, {"inputAngle", K::Angle, {0}}},
       [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // The clamp to 300 matches the shader's ±300 loop.
         const double r = std::clamp(v[1].v[0], 0.0, 300.0);
         if (r < 0.5) return v[0].image;
         // Taps span −r…r along the direction, Gaussian-weighted so the tap at t = ±r weighs
         // exp(−4.5) ≈ 0.011 of the centre. Dividing by the summed weights keeps brightness.
         return step(
             "vec2 dir = vec2(cos(P[1]), sin(P[1]));\nvec4 sum = vec4(0.0);\nfloat n = 0.0;\n"
             "for (int i = -300; i <= 300; ++i) {\n  float t = float(i);\n  if (t < -P[0]) continue;\n"
             "  if (t > P[0]) break;\n  float w = exp(-4.5 * t * t / (P[0] * P[0]));\n"
             "  sum += w * IN0(p + dir * t);\n  n += w;\n}\nreturn sum / n;",
             {barrier(v[0].image, r)}, {f(r), f(v[2].v[0])}, inset(v[0].image->extent(), -r));
       }});
  d.push_back(
      {"CIZoomBlur", {image, center, {"inputAmount", K::Number, {20}}}, [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // Samples run from p towards the centre over `amount` pixels. The whole input is rendered
         // rather than a bounded margin.
         RegionOfInterest roi;
         roi.kind = RegionOfInterest::Kind::Everything;
         // At the centre d is zero; the 1e-3 floor on len keeps the division finite and every
         // sample falls on p.
         return step(
             "vec2 c = vec2(P[0], P[1]);\nvec2 d = p - c;\nfloat len = max(length(d), 1e-3);\n"
             "vec4 sum = vec4(0.0);\nfor (int i = 0; i < 32; ++i) {\n"
             "  float t = float(i) / 31.0 * P[2];\n  sum += IN0(p - d / len * t);\n}\nreturn sum / 32.0;",
             {Input{v[0].image, true, roi}}, {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0])},
             v[0].image->extent());
       }});
  // Nine samples at offsets (i mod 3 − 1, i / 3 − 1) sorted by nine bubble passes. Each channel is
  // sorted on its own through componentwise min and max, and a[4] holds the middle value.
  d.push_back({"CIMedianFilter", {image}, [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Median of the 3×3 neighbourhood per channel, by repeated min/max exchanges.
                 return step(
                     "vec4 a[9];\nfor (int i = 0; i < 9; ++i) a[i] = IN0(p + vec2(float(i - 3 * (i / 3) - "
                     "1), float(i / 3 - 1)));\n"
                     "for (int i = 0; i < 9; ++i)\n  for (int j = 0; j < 8; ++j) {\n"
                     "    vec4 lo = min(a[j], a[j + 1]), hi = max(a[j], a[j + 1]);\n    a[j] = lo;\n    a[j "
                     "+ 1] = hi;\n  }\n"
                     "return a[4];",
                     {barrier(v[0].image, 1)}, {}, v[0].image->extent());
               }});
  // A neighbour's weight falls linearly with its distance from the centre colour and reaches 0 at
  // four times the noise level. Example: level 0.02 sets the cutoff at 0.08, and a neighbour 0.04
  // away weighs 0.5.
  d.push_back({"CINoiseReduction",
               {image, {"inputNoiseLevel", K::Number, {0.02}}, {"inputSharpness", K::Number, {0.4}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Neighbours that differ from the centre by less than the noise level are averaged in.
                 return step(
                     "vec4 c = IN0(p);\nvec4 sum = c;\nfloat n = 1.0;\n"
                     "for (int y = -1; y <= 1; ++y)\n  for (int x = -1; x <= 1; ++x) {\n"
                     "    if (x == 0 && y == 0) continue;\n    vec4 o = IN0(p + vec2(float(x), float(y)));\n"
                     "    float w = max(0.0, 1.0 - length(o - c) / max(P[0] * 4.0, 1e-4));\n    sum += w * "
                     "o;\n    n += w;\n  }\n"
                     "vec4 smoothed = sum / n;\nreturn clamp(smoothed + P[1] * (c - smoothed), 0.0, 1.0);",
                     {barrier(v[0].image, 1)}, {f(v[1].v[0]), f(v[2].v[0])}, v[0].image->extent());
               }});

  // Geometry.
  d.push_back({"CIAffineTransform", {image, {"inputTransform", K::Transform}}, [](const Values& v) {
                 // The seven transform ports are turned into a matrix and applied with bilinear
                 // sampling through affine's barrier.
                 return affine(v[0].image, transformOf(v[1]));
               }});
  d.push_back({"CICrop",
               {image, {"inputRectangle", K::Rectangle, {0, 0, 300, 300}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The rectangle's four values are x, y, width and height.
                 const ImageExtent rect{v[1].v[0], v[1].v[1], v[1].v[2], v[1].v[3]};
                 // A pass-through body whose extent is the overlap. The body fuses into its
                 // consumer, and only the extent changes.
                 return step("return IN0(p);", {plain(v[0].image)}, {},
                             intersect(rect, v[0].image->extent()));
               }});
  d.push_back({"CILanczosScaleTransform",
               {image, {"inputScale", K::Number, {1}}, {"inputAspectRatio", K::Number, {1}}},
               [](const Values& v) {
                 const double s = v[1].v[0];
                 // The x scale is scale × aspect ratio. Example: scale 0.5 and aspect 2 keep x and
                 // halve y. Scale 0 gives an empty extent and hence null.
                 return affine(v[0].image, Affine{s * v[2].v[0], 0, 0, s, 0, 0});
               }});
  d.push_back(
      {"CIStraightenFilter", {image, {"inputAngle", K::Angle, {0}}}, [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         const ImageExtent e = v[0].image->extent();
         const double a = v[1].v[0], cs = std::cos(a), sn = std::sin(a);
         // Rotated about the centre and scaled up so no corner goes empty; the extent stays.
         const double grow = std::abs(cs) + std::abs(sn) * std::max(e.width / e.height, e.height / e.width);
         const double cx = e.x + e.width / 2, cy = e.y + e.height / 2;
         Affine m{cs * grow, sn * grow, -sn * grow, cs * grow, 0, 0};
         // The translation keeps the box's centre fixed, so the rotation and scale pivot on it.
         m.tx = cx - (m.a * cx + m.c * cy);
         m.ty = cy - (m.b * cx + m.d * cy);
         Ref<GLImage> turned = affine(v[0].image, m);
         if (!turned) return nullptr;
         // A pass-through cropped back to the original extent, since the rotated image's box is
         // larger.
         return step("return IN0(p);", {plain(turned)}, {}, e);
       }});
  d.push_back(
      {"CIAffineClamp", {image, {"inputTransform", K::Transform}}, [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // The transform is applied first. The second step then reads the placed image with its
         // point clamped to half a pixel inside EXT0. Edge pixels therefore extend without end,
         // and the output covers the plane.
         Ref<GLImage> placed = affine(v[0].image, transformOf(v[1]));
         if (!placed) return nullptr;
         return warp(placed, "vec4 e = EXT0;\nreturn IN0(clamp(p, e.xy + 0.5, e.xy + e.zw - 0.5));", {},
                     true);
       }});
  d.push_back(
      {"CIPerspectiveTransform",
       {image,
        {"inputTopLeft", K::Point, {118, 484}},
        {"inputTopRight", K::Point, {646, 507}},
        {"inputBottomRight", K::Point, {548, 140}},
        {"inputBottomLeft", K::Point, {155, 153}}},
       [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // The inverse bilinear map of the quadrilateral back onto the unit square, then onto the extent.
         std::vector<float> p;
         // The corners are pushed in the order a = BL, b = BR, c = TR, d = TL. The body's bilinear
         // patch is p = a + u·(b − a) + v·(d − a) + u·v·(a − b + c − d).
         for (int i : {4, 3, 2, 1}) p.insert(p.end(), {f(v[i].v[0]), f(v[i].v[1])});  // BL, BR, TR, TL
         ImageExtent e{};
         for (int i = 1; i <= 4; ++i) e = unite(e, ImageExtent{v[i].v[0], v[i].v[1], 1e-3, 1e-3});
         // The patch is solved for v as the quadratic k2·v² + k1·v + k0 = 0, which is linear when
         // k2 ≈ 0, preferring the root in [0, 1]. u is then taken from whichever axis has the
         // larger denominator. Points off the quadrilateral or without a real root are clear;
         // others read the input at its extent's origin plus (u, v) times its size.
         return warp(
             v[0].image,
             "vec2 a = vec2(P[0], P[1]), b = vec2(P[2], P[3]), c = vec2(P[4], P[5]), d = vec2(P[6], P[7]);\n"
             "vec2 e1 = b - a, e2 = d - a, e3 = a - b + c - d, h = p - a;\n"
             "float k2 = e3.x * e2.y - e3.y * e2.x;\n"
             "float k1 = e1.x * e2.y - e1.y * e2.x + h.x * e3.y - h.y * e3.x;\n"
             "float k0 = h.x * e1.y - h.y * e1.x;\nfloat vv;\n"
             "if (abs(k2) < 1e-6) vv = -k0 / k1;\nelse {\n  float disc = k1 * k1 - 4.0 * k0 * k2;\n"
             "  if (disc < 0.0) return vec4(0.0);\n  vv = (-k1 - sqrt(disc)) / (2.0 * k2);\n"
             "  if (vv < 0.0 || vv > 1.0) vv = (-k1 + sqrt(disc)) / (2.0 * k2);\n}\n"
             "vec2 den = e1 + e3 * vv;\nfloat uu = abs(den.x) > abs(den.y) ? (h.x - e2.x * vv) / den.x : "
             "(h.y - e2.y * vv) / den.y;\n"
             "if (uu < 0.0 || uu > 1.0 || vv < 0.0 || vv > 1.0) return vec4(0.0);\n"
             "vec4 x = EXT0;\nreturn IN0(x.xy + vec2(uu, vv) * x.zw);",
             p);
       }});

  // Tiles and distortions.
  d.push_back(
      {"CIAffineTile", {image, {"inputTransform", K::Transform}}, [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // The inverse maps each output point back to the input plane. mod then wraps it into the
         // input's extent. Example: extent (0, 0, 100, 100) and q = (250, −30) read (50, 70).
         const Affine inv = transformOf(v[1]).inverse();
         return step(std::string("vec4 e = EXT0;\nvec2 q = vec2(P[0] * p.x + P[2] * p.y + P[4], P[1] * p.x + "
                                 "P[3] * p.y + P[5]);\n") +
                         "return IN0(e.xy + mod(q - e.xy, e.zw));",
                     {Input{v[0].image, true, everything()}},
                     {f(inv.a), f(inv.b), f(inv.c), f(inv.d), f(inv.tx), f(inv.ty)}, infiniteExtent());
       }});
  // Builds a body that moves p into a frame centred at P[0–1], rotated by −P[2] and measured in
  // units of width P[3]. It applies `fold` there, then undoes scale and rotation before reading.
  // The fold must leave q in the same units.
  auto reflectedTile = [](const char* fold) {
    return std::string(
               "vec2 c = vec2(P[0], P[1]);\nfloat cs = cos(P[2]), sn = sin(P[2]);\nvec2 d = p - c;\n"
               "vec2 q = vec2(cs * d.x + sn * d.y, -sn * d.x + cs * d.y) / P[3];\n") +
           fold + "\nq *= P[3];\nreturn IN0(c + vec2(cs * q.x - sn * q.y, sn * q.x + cs * q.y));";
  };
  // The triangle wave abs(mod(q + 1, 2) − 1) folds each axis into [0, 1]. Swapping so x ≥ y then
  // mirrors across the diagonal, giving eight mirrored copies per cell. Built once as a static.
  static const std::string eightfold =
      reflectedTile("q = abs(mod(q + 1.0, 2.0) - 1.0);\nif (q.y > q.x) q = q.yx;\nq -= 0.5;");
  static const std::string triangle = reflectedTile(
      "q.y *= 1.1547;\nq = abs(mod(q + 1.0, 2.0) - 1.0);\nif (q.x + q.y * 0.5 > 1.0) q = vec2(1.0 - q.y * "
      "0.5, q.x) * vec2(1.0, 1.0);\n"
      "q.y /= 1.1547;\nq -= 0.5;");
  // P[4] (scale) sets the cell count. q becomes the offset from the nearest cell centre and is
  // negated in alternate cells of a checkerboard.
  static const std::string op = reflectedTile(
      "q = q * P[4];\nvec2 cell = floor(q + 0.5);\nq = (q - cell) / P[4];\nq *= mix(1.0, -1.0, mod(cell.x + "
      "cell.y, 2.0));");
  d.push_back({"CIEightfoldReflectedTile",
               {image, center, {"inputAngle", K::Angle, {0}}, {"inputWidth", K::Number, {100}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The width is at least 1 pixel so the fold's division stays finite.
                 return warp(v[0].image, eightfold,
                             {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 1.0))}, true);
               }});
  d.push_back({"CITriangleTile",
               {image, center, {"inputAngle", K::Angle, {0}}, {"inputWidth", K::Number, {100}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 return warp(v[0].image, triangle,
                             {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 1.0))}, true);
               }});
  d.push_back({"CIOpTile",
               {image,
                center,
                {"inputAngle", K::Angle, {0}},
                {"inputWidth", K::Number, {65}},
                {"inputScale", K::Number, {2.8}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The scale is floored at 0.01 because the fold divides by it.
                 return warp(v[0].image, op,
                             {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 1.0)),
                              f(std::max(v[4].v[0], 0.01))},
                             true);
               }});
  d.push_back(
      {"CIKaleidoscope",
       {image, {"inputCount", K::Number, {6}}, center, {"inputAngle", K::Angle, {0}}},
       [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // Angles folded into one wedge of 2π/count, mirrored in every other wedge.
         return warp(
             v[0].image,
             "vec2 c = vec2(P[1], P[2]);\nvec2 d = p - c;\nfloat wedge = 6.2831853 / max(P[0], 1.0);\n"
             "float a = atan(d.y, d.x) - P[3];\nfloat m = mod(a, 2.0 * wedge);\nif (m > wedge) m = 2.0 * "
             "wedge - m;\n"
             "a = m + P[3];\nreturn IN0(c + length(d) * vec2(cos(a), sin(a)));",
             {f(std::round(v[1].v[0])), f(v[2].v[0]), f(v[2].v[1]), f(v[3].v[0])}, true);
       }});
  d.push_back({"CITorusLensDistortion",
               {image,
                center,
                {"inputRadius", K::Number, {160}},
                {"inputWidth", K::Number, {80}},
                {"inputRefraction", K::Number, {1.7}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Inside the ring the lens is a half torus: rays bend by the slope of its surface.
                 return warp(
                     v[0].image,
                     "vec2 c = vec2(P[0], P[1]);\nvec2 d = p - c;\nfloat r = length(d);\nfloat halfWidth = "
                     "P[3] * 0.5;\n"
                     "float off = r - P[2];\nif (abs(off) >= halfWidth || r < 1e-4) return IN0(p);\n"
                     "float t = off / halfWidth;\nfloat slope = t / sqrt(max(1.0 - t * t, 1e-4));\n"
                     "float shift = slope * halfWidth * (1.0 - 1.0 / max(P[4], 1e-3));\n"
                     "return IN0(c + d / r * (r + shift));",
                     {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 1e-3)), f(v[4].v[0])});
               }});
  d.push_back({"CIBumpDistortion",
               {image, center, {"inputRadius", K::Number, {300}}, {"inputScale", K::Number, {0.5}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The read point is pulled towards the centre by 1 − scale·(1 − r²)². At the
                 // centre it reads at (1 − scale) of the distance (half for 0.5, which magnifies);
                 // at r = 1 it meets the unchanged outside.
                 return warp(v[0].image,
                             "vec2 c = vec2(P[0], P[1]);\nvec2 d = p - c;\nfloat r = length(d) / P[2];\nif "
                             "(r >= 1.0) return IN0(p);\n"
                             "float s = 1.0 - P[3] * (1.0 - r * r) * (1.0 - r * r);\nreturn IN0(c + d * s);",
                             {f(v[1].v[0]), f(v[1].v[1]), f(std::max(v[2].v[0], 1e-3)), f(v[3].v[0])});
               }});
  d.push_back({"CIPinchDistortion",
               {image, center, {"inputRadius", K::Number, {300}}, {"inputScale", K::Number, {0.5}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Reads at radius r^scale of the lens instead of r. Example: scale 0.5 makes a
                 // point a quarter of the radius out show what lies halfway out.
                 return warp(v[0].image,
                             "vec2 c = vec2(P[0], P[1]);\nvec2 d = p - c;\nfloat r = length(d) / P[2];\nif "
                             "(r >= 1.0) return IN0(p);\n"
                             "float s = r > 0.0 ? pow(r, P[3]) / r : 0.0;\nreturn IN0(c + d * s);",
                             {f(v[1].v[0]), f(v[1].v[1]), f(std::max(v[2].v[0], 1e-3)), f(v[3].v[0])});
               }});
  d.push_back({"CITwirlDistortion",
               {image, center, {"inputRadius", K::Number, {300}}, {"inputAngle", K::Angle, {3.14}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The rotation is angle × (1 − r)², the full angle at the centre and none at the
                 // edge, so the twirl meets the unchanged outside smoothly.
                 return warp(v[0].image,
                             "vec2 c = vec2(P[0], P[1]);\nvec2 d = p - c;\nfloat r = length(d) / P[2];\nif "
                             "(r >= 1.0) return IN0(p);\n"
                             "float t = 1.0 - r;\nfloat a = P[3] * t * t;\nfloat cs = cos(a), sn = sin(a);\n"
                             "return IN0(c + vec2(cs * d.x - sn * d.y, sn * d.x + cs * d.y));",
                             {f(v[1].v[0]), f(v[1].v[1]), f(std::max(v[2].v[0], 1e-3)), f(v[3].v[0])});
               }});
  d.push_back({"CIHoleDistortion",
               {image, center, {"inputRadius", K::Number, {150}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Inside the radius the output is clear. Outside, a point at distance r reads at
                 // sqrt(r² − R²), so the hole's rim shows the centre. Example: R = 150 and r = 250
                 // read at 200.
                 return warp(v[0].image,
                             "vec2 c = vec2(P[0], P[1]);\nvec2 d = p - c;\nfloat r = length(d);\nif (r <= "
                             "P[2]) return vec4(0.0);\n"
                             "return IN0(c + d / r * sqrt(r * r - P[2] * P[2]));",
                             {f(v[1].v[0]), f(v[1].v[1]), f(std::max(v[2].v[0], 0.0))});
               }});

  // Stylising.
  d.push_back(
      {"CIBloom",
       {image, {"inputRadius", K::Number, {10}}, {"inputIntensity", K::Number, {1}}},
       [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // The blur's extent is larger, but the output keeps the input's. A radius of 0.01 or less
         // makes `blurred` the input itself.
         Ref<GLImage> blurred = gaussian(v[0].image, v[1].v[0]);
         // A screen of the source with the intensity-scaled blur: s + g − s·g, clamped.
         return step(
             "vec4 s = IN0(p), b = IN1(p);\nvec4 g = b * P[0];\nreturn clamp(s + g - s * g, 0.0, 1.0);",
             {plain(v[0].image), plain(blurred)}, {f(v[2].v[0])}, v[0].image->extent());
       }});
  d.push_back({"CIGloom",
               {image, {"inputRadius", K::Number, {10}}, {"inputIntensity", K::Number, {1}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 Ref<GLImage> blurred = gaussian(v[0].image, v[1].v[0]);
                 // The intensity, clamped to [0, 1], mixes towards the darker of the source and
                 // its blur in each component.
                 return step("vec4 s = IN0(p), b = IN1(p);\nreturn mix(s, min(s, b), clamp(P[0], 0.0, 1.0));",
                             {plain(v[0].image), plain(blurred)}, {f(v[2].v[0])}, v[0].image->extent());
               }});
  d.push_back({"CIUnsharpMask",
               {image, {"inputRadius", K::Number, {2.5}}, {"inputIntensity", K::Number, {0.5}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 Ref<GLImage> blurred = gaussian(v[0].image, v[1].v[0]);
                 // Adds back the difference from the blur times the intensity.
                 return step("vec4 s = IN0(p);\nreturn clamp(s + (s - IN1(p)) * P[0], 0.0, 1.0);",
                             {plain(v[0].image), plain(blurred)}, {f(v[2].v[0])}, v[0].image->extent());
               }});
  d.push_back({"CISharpenLuminance",
               {image, {"inputSharpness", K::Number, {0.4}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The luma of the difference from the four-neighbour average, times 2 ×
                 // sharpness, is added to each channel in premultiplied form (times alpha).
                 // Clamping rgb to [0, a] keeps the result a valid premultiplied colour.
                 return step(
                     "vec4 s = IN0(p);\nvec4 n = (IN0(p + vec2(1.0, 0.0)) + IN0(p - vec2(1.0, 0.0)) + IN0(p "
                     "+ vec2(0.0, 1.0)) +\n"
                     "  IN0(p - vec2(0.0, 1.0))) * 0.25;\nfloat dl = vp_luma(s.rgb - n.rgb) * P[0] * 2.0;\n"
                     "return vec4(clamp(s.rgb + dl * s.a, 0.0, s.a), s.a);",
                     {barrier(v[0].image, 1)}, {f(v[1].v[0])}, v[0].image->extent());
               }});
  // The 3×3 Sobel weights with 2 on the centre row or column: sx gathers [−1 0 1; −2 0 2; −1 0 1]
  // and sy its transpose. It is shared text, so each user appends its own return.
  static const std::string sobel =
      "float gx = 0.0, gy = 0.0;\nvec4 sx = vec4(0.0), sy = vec4(0.0);\n"
      "for (int y = -1; y <= 1; ++y)\n  for (int x = -1; x <= 1; ++x) {\n"
      "    vec4 c = IN0(p + vec2(float(x), float(y)));\n    float wx = float(x) * (y == 0 ? 2.0 : 1.0);\n"
      "    float wy = float(y) * (x == 0 ? 2.0 : 1.0);\n    sx += wx * c;\n    sy += wy * c;\n  }\n";
  d.push_back({"CIEdges", {image, {"inputIntensity", K::Number, {1}}}, [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The gradient magnitude per channel, scaled by the intensity. The output is
                 // opaque wherever the input extent reaches.
                 return step(sobel +
                                 "vec3 g = sqrt(sx.rgb * sx.rgb + sy.rgb * sy.rgb) * P[0];\nreturn "
                                 "vec4(clamp(g, 0.0, 1.0), 1.0);",
                             {barrier(v[0].image, 1)}, {f(v[1].v[0])}, v[0].image->extent());
               }});
  d.push_back({"CIEdgeWork", {image, {"inputRadius", K::Number, {3}}}, [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Black where the image is darker than its blurred surroundings: woodcut-like strokes.
                 Ref<GLImage> blurred = gaussian(v[0].image, std::max(v[1].v[0], 0.5));
                 // k goes from 0 to 1 as the source's luma rises from 0.02 below its blur's to
                 // 0.02 above. The output is black with alpha 1 − k, so darker-than-surroundings
                 // pixels become ink.
                 return step(
                     "float s = vp_luma(IN0(p).rgb), b = vp_luma(IN1(p).rgb);\n"
                     "float k = smoothstep(-0.02, 0.02, s - b);\nreturn vec4(0.0, 0.0, 0.0, 1.0 - k);",
                     {plain(v[0].image), plain(blurred)}, {}, v[0].image->extent());
               }});
  d.push_back(
      {"CIPixellate", {image, center, {"inputScale", K::Number, {8}}}, [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image) return nullptr;
         // Cells of P[2] pixels aligned to the centre; each pixel reads its cell's middle.
         // Example: scale 8 and centre (150, 150) make p = (157, 149) read (154, 146).
         return warp(v[0].image,
                     "vec2 c = vec2(P[0], P[1]);\nvec2 q = floor((p - c) / P[2]) * P[2] + P[2] * "
                     "0.5;\nreturn IN0(c + q);",
                     {f(v[1].v[0]), f(v[1].v[1]), f(std::max(v[2].v[0], 1.0))});
       }});
  d.push_back({"CICrystallize",
               {image, {"inputRadius", K::Number, {20}}, center},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // Voronoi cells around one jittered point per grid square; each cell takes its point's
                 // colour.
                 return warp(
                     v[0].image,
                     "float r = P[0];\nvec2 q = (p - vec2(P[1], P[2])) / r;\nvec2 cell = floor(q);\n"
                     "float best = 1e9;\nvec2 site = vec2(0.0);\n"
                     "for (int y = -1; y <= 1; ++y)\n  for (int x = -1; x <= 1; ++x) {\n"
                     "    vec2 c = cell + vec2(float(x), float(y));\n    vec2 s = c + vec2(vp_hash(c), "
                     "vp_hash(c + 31.0));\n"
                     "    float dd = dot(q - s, q - s);\n    if (dd < best) { best = dd; site = s; }\n  }\n"
                     "return IN0(site * r + vec2(P[1], P[2]));",
                     {f(std::max(v[1].v[0], 1.0)), f(v[2].v[0]), f(v[2].v[1])});
               }});
  d.push_back(
      {"CIHatchedScreen",
       {image,
        center,
        {"inputAngle", K::Angle, {0}},
        {"inputWidth", K::Number, {6}},
        {"inputSharpness", K::Number, {0.7}}},
       [](const Values& v) {
         // Goes through colorStep, so it fuses with colour steps before it. Pixels are inked where
         // their distance from a line is below their darkness, and pixels under 0.5 luma also get
         // a crossing set. Sharpness 1 gives hard lines and 0 mixes half towards plain darkness.
         return colorStep(
             v[0].image,
             "vec2 d = p - vec2(P[0], P[1]);\nfloat cs = cos(P[2]), sn = sin(P[2]);\n"
             "float u = (cs * d.x + sn * d.y) / P[3];\nfloat w = -sn * d.x + cs * d.y;\n"
             "float l = vp_luma(c.rgb);\nfloat line = abs(fract(u) - 0.5) * 2.0;\n"
             "float cross = abs(fract(w / P[3]) - 0.5) * 2.0;\nfloat dark = 1.0 - l;\n"
             "float ink = max(step(line, dark), l < 0.5 ? step(cross, dark - 0.5) : 0.0);\n"
             "float soft = mix(0.5, 0.0, P[4]);\nink = mix(ink, dark, soft);\nc.rgb = vec3(1.0 - ink);",
             {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 1.0)), f(v[4].v[0])});
       }});
  d.push_back({"CIDotScreen",
               {image,
                center,
                {"inputAngle", K::Angle, {0}},
                {"inputWidth", K::Number, {6}},
                {"inputSharpness", K::Number, {0.7}}},
               [](const Values& v) {
                 // The distance to a dot centre is scaled by 1.4142, so a cell corner is about 1.
                 // Pixels lighter than 1 − distance turn white, with a smoothstep over `soft`.
                 return colorStep(
                     v[0].image,
                     "vec2 d = p - vec2(P[0], P[1]);\nfloat cs = cos(P[2]), sn = sin(P[2]);\n"
                     "vec2 q = vec2(cs * d.x + sn * d.y, -sn * d.x + cs * d.y) / P[3];\n"
                     "float dist = length(fract(q) - 0.5) * 1.4142;\nfloat l = vp_luma(c.rgb);\n"
                     "float soft = max(1.0 - P[4], 0.02) * 0.5;\nc.rgb = vec3(smoothstep(-soft, soft, l - "
                     "(1.0 - dist)));",
                     {f(v[1].v[0]), f(v[1].v[1]), f(v[2].v[0]), f(std::max(v[3].v[0], 1.0)), f(v[4].v[0])});
               }});
  d.push_back(
      {"CICMYKHalftone",
       {image,
        center,
        {"inputWidth", K::Number, {6}},
        {"inputAngle", K::Angle, {0}},
        {"inputSharpness", K::Number, {0.7}},
        {"inputGCR", K::Number, {1}},
        {"inputUCR", K::Number, {0.5}}},
       [](const Values& v) {
         // Four screens (cyan, magenta, yellow, black) at 15°, 75°, 0° and 45° from the angle.
         return colorStep(
             v[0].image,
             "vec3 cmy = 1.0 - c.rgb;\nfloat k = min(min(cmy.r, cmy.g), cmy.b) * P[5];\n"
             "cmy = clamp(cmy - k * P[6], 0.0, 1.0);\nvec4 ink4 = vec4(cmy, k);\nvec4 dots;\n"
             "vec4 angles = vec4(0.2618, 1.309, 0.0, 0.7854) + P[3];\nfloat soft = max(1.0 - P[4], 0.02) * "
             "0.5;\n"
             "for (int i = 0; i < 4; ++i) {\n  float a = angles[i];\n  vec2 d = p - vec2(P[0], P[1]);\n"
             "  vec2 q = vec2(cos(a) * d.x + sin(a) * d.y, -sin(a) * d.x + cos(a) * d.y) / P[2];\n"
             "  float dist = length(fract(q) - 0.5) * 1.4142;\n  dots[i] = smoothstep(-soft, soft, ink4[i] - "
             "dist);\n}\n"
             "c.rgb = (1.0 - dots.rgb) * (1.0 - dots.a);",
             {f(v[1].v[0]), f(v[1].v[1]), f(std::max(v[2].v[0], 1.0)), f(v[3].v[0]), f(v[4].v[0]),
              f(v[5].v[0]), f(v[6].v[0])});
       }});
  d.push_back({"CIHeightFieldFromMask",
               {image, {"inputRadius", K::Number, {10}}},
               [](const Values& v) -> Ref<GLImage> {
                 if (!v[0].image) return nullptr;
                 // The mask's luminance rounded off at its edges: a blur, reshaped to a dome profile.
                 Ref<GLImage> mask = step(
                     "vec4 c = vp_unpremultiply(IN0(p));\nfloat m = vp_luma(c.rgb) * c.a;\nreturn vec4(m, m, "
                     "m, 1.0);",
                     {plain(v[0].image)}, {}, v[0].image->extent());
                 // The deviation is half the radius. The blur returns its input unchanged for a
                 // radius of 0.02 or less.
                 Ref<GLImage> blurred = gaussian(mask, std::max(v[1].v[0], 0.0) / 2);
                 if (!blurred) return nullptr;
                 // Reshapes the blurred height along a quarter circle so edges rise steeply and
                 // flatten on top. Example: 0.5 becomes sqrt(0.75) ≈ 0.866.
                 return step(
                     "float h = clamp(IN0(p).r, 0.0, 1.0);\nh = sqrt(1.0 - (1.0 - h) * (1.0 - h));\nreturn "
                     "vec4(h, h, h, 1.0);",
                     {plain(blurred)}, {}, v[0].image->extent());
               }});
  d.push_back({"CIShadedMaterial",
               {image, {"inputShadingImage", K::Image}, {"inputScale", K::Number, {10}}},
               [](const Values& v) -> Ref<GLImage> {
                 // Both the height field and the shading image are needed.
                 if (!v[0].image || !v[1].image) return nullptr;
                 // The height field's normal picks the shading image's pixel: the shading image is a picture
                 // of a sphere of the material, its centre facing the viewer.
                 return step(
                     "float hx = IN0(p + vec2(1.0, 0.0)).r - IN0(p - vec2(1.0, 0.0)).r;\n"
                     "float hy = IN0(p + vec2(0.0, 1.0)).r - IN0(p - vec2(0.0, 1.0)).r;\n"
                     "vec3 n = normalize(vec3(-hx * P[0] * 0.5, -hy * P[0] * 0.5, 1.0));\nvec4 e = EXT1;\n"
                     "vec2 q = e.xy + e.zw * (0.5 + 0.5 * n.xy * 0.98);\nreturn IN1(q);",
                     {barrier(v[0].image, 1), Input{v[1].image, true, everything()}}, {f(v[2].v[0])},
                     v[0].image->extent());
               }});
  d.push_back(
      {"CISpotLight",
       {image,
        {"inputLightPosition", K::Point3, {400, 600, 150}},
        {"inputLightPointsAt", K::Point3, {200, 200, 0}},
        {"inputBrightness", K::Number, {3}},
        {"inputConcentration", K::Number, {0.1}},
        {"inputColor", K::Color, {1, 1, 1, 1}}},
       [](const Values& v) {
         // A spot light over the image plane: Lambert falloff times the cone's cosine to the concentration.
         return colorStep(
             v[0].image,
             "vec3 lp = vec3(P[0], P[1], P[2]);\nvec3 dir = normalize(vec3(P[3], P[4], P[5]) - lp);\n"
             "vec3 toP = vec3(p, 0.0) - lp;\nfloat dist = length(toP);\nvec3 l = toP / dist;\n"
             "float cone = pow(max(dot(l, dir), 0.0), P[7] * 100.0);\nfloat lambert = max(-l.z, 0.0);\n"
             "c.rgb *= vec3(P[8], P[9], P[10]) * P[6] * cone * lambert;",
             {f(v[1].v[0]), f(v[1].v[1]), f(v[1].v[2]), f(v[2].v[0]), f(v[2].v[1]), f(v[2].v[2]),
              f(v[3].v[0]), f(v[4].v[0]), f(v[5].v[0]), f(v[5].v[1]), f(v[5].v[2])});
       }});

  // Transitions.
  const FilterParam target{"inputTargetImage", K::Image};
  // Shared by the three transitions.
  const FilterParam time{"inputTime", K::Number, {0}};
  d.push_back({"CIDissolveTransition", {image, target, time}, [](const Values& v) -> Ref<GLImage> {
                 // With one image missing the other is returned unchanged, or null if both are.
                 if (!v[0].image || !v[1].image) return v[0].image ? v[0].image : v[1].image;
                 // Time is clamped so values outside [0, 1] hold the source or the target.
                 return step("return mix(IN0(p), IN1(p), clamp(P[0], 0.0, 1.0));",
                             {plain(v[0].image), plain(v[1].image)}, {f(v[2].v[0])},
                             unite(v[0].image->extent(), v[1].image->extent()));
               }});
  d.push_back(
      {"CISwipeTransition",
       {image,
        target,
        {"inputExtent", K::Rectangle, {0, 0, 300, 300}},
        {"inputColor", K::Color, {1, 1, 1, 1}},
        time,
        {"inputAngle", K::Angle, {0}},
        {"inputWidth", K::Number, {300}},
        {"inputOpacity", K::Number, {0}}},
       [](const Values& v) -> Ref<GLImage> {
         if (!v[0].image || !v[1].image) return v[0].image ? v[0].image : v[1].image;
         const ImageExtent e{v[2].v[0], v[2].v[1], v[2].v[2], v[2].v[3]};
         // The layout is extent P[0–3], time P[4], angle P[5], band width P[6] (at least 1),
         // opacity P[7] and colour P[8–11].
         std::vector<float> p{f(e.x),
                              f(e.y),
                              f(e.width),
                              f(e.height),
                              f(v[4].v[0]),
                              f(v[5].v[0]),
                              f(std::max(v[6].v[0], 1.0)),
                              f(v[7].v[0])};
         pushColor(p, v[3]);
         // A soft-edged band moving across the extent: behind it the target, ahead of it the source.
         return step(
             "vec2 dir = vec2(cos(P[5]), sin(P[5]));\nvec2 c = vec2(P[0], P[1]) + vec2(P[2], P[3]) * 0.5;\n"
             "float span = abs(dir.x) * P[2] + abs(dir.y) * P[3] + P[6];\n"
             "float pos = dot(p - c, dir) + span * 0.5;\nfloat front = P[4] * span;\n"
             "float t = clamp((front - pos) / P[6], 0.0, 1.0);\n"
             "vec4 band = vec4(P[8], P[9], P[10], P[11]) * P[7] * (1.0 - abs(2.0 * t - 1.0));\n"
             "return mix(IN0(p), IN1(p), t) * (1.0 - band.a) + band;",
             {plain(v[0].image), plain(v[1].image)}, p, unite(v[0].image->extent(), v[1].image->extent()));
       }});
  d.push_back(
      {"CIPageCurlTransition",
       {image,
        target,
        {"inputBacksideImage", K::Image},
        {"inputShadingImage", K::Image},
        {"inputExtent", K::Rectangle, {0, 0, 300, 300}},
        time,
        {"inputAngle", K::Angle, {0}},
        {"inputRadius", K::Number, {100}}},
       [](const Values& v) -> Ref<GLImage> {
         // As in the dissolve, a single image is passed through.
         if (!v[0].image || !v[1].image) return v[0].image ? v[0].image : v[1].image;
         const ImageExtent e{v[4].v[0], v[4].v[1], v[4].v[2], v[4].v[3]};
         // The page rolls up along a line crossing the extent: past the line the target shows; on the
         // cylinder of the given radius the page's back (the source mirrored, darkened).
         return step(
             "vec2 dir = vec2(cos(P[5]), sin(P[5]));\nvec2 c = vec2(P[0], P[1]) + vec2(P[2], P[3]) * 0.5;\n"
             "float span = abs(dir.x) * P[2] + abs(dir.y) * P[3] + 2.0 * P[6];\n"
             "float line = span * (P[4] - 0.5);\nfloat d = dot(p - c, dir) - line;\n"
             "if (d > 0.0) return IN1(p);\nif (d > -P[6] * 3.14159 * 0.5) {\n"
             "  float a = -d / P[6];\n  float back = P[6] * sin(a);\n  vec2 q = p + dir * (-d - back) * "
             "2.0;\n"
             "  vec4 b = IN0(q);\n  return mix(IN0(p), b * 0.75 + vec4(0.0, 0.0, 0.0, 0.25 * b.a), b.a);\n}\n"
             "return IN0(p);",
             {plain(v[0].image), plain(v[1].image)},
             {f(e.x), f(e.y), f(e.width), f(e.height), f(v[5].v[0]), f(v[6].v[0]),
              f(std::max(v[7].v[0], 1.0))},
             unite(v[0].image->extent(), v[1].image->extent()));
       }});
  return d;
}

const std::vector<FilterDefinition>& definitions() {
  // Built on the first call and kept for the program's life. findFilter stores pointers and views
  // into this vector, so it must not change after construction.
  static const std::vector<FilterDefinition> all = makeDefinitions();
  return all;
}

}  // namespace

// The six numbers are a, b, c, d, tx, ty with x' = a·x + c·y + tx and y' = b·x + d·y + ty.
Ref<GLImage> affineImage(const Ref<GLImage>& image, const double m[6]) {
  return affine(image, Affine{m[0], m[1], m[2], m[3], m[4], m[5]});
}

const FilterDefinition* findFilter(std::string_view identifier) {
  // Keys view the identifiers inside the static definitions, which outlive the map. emplace keeps
  // the first definition if an identifier repeats.
  static const std::unordered_map<std::string_view, const FilterDefinition*> index = [] {
    std::unordered_map<std::string_view, const FilterDefinition*> m;
    for (const FilterDefinition& d : definitions()) m.emplace(d.identifier, &d);
    return m;
  }();
  const auto found = index.find(identifier);
  // Unknown identifiers give null.
  return found == index.end() ? nullptr : found->second;
}

std::vector<std::string> filterIdentifiers() {
  std::vector<std::string> names;
  // The names come in registration order.
  for (const FilterDefinition& d : definitions()) names.emplace_back(d.identifier);
  return names;
}

// Compound parameters become one port per number, in the order the lambdas index v. A Rectangle's
// X, Y, Z, W are x, y, width and height. A Transform's seven ports match transformOf's v[0]…v[6].
std::vector<std::string> filterPortNames(const FilterParam& param) {
  const std::string n = param.name;
  switch (param.kind) {
    case K::Point:
      return {n + "_X", n + "_Y"};
    case K::Point3:
      return {n + "_X", n + "_Y", n + "_Z"};
    case K::Vector4:
    case K::Rectangle:
      return {n + "_X", n + "_Y", n + "_Z", n + "_W"};
    case K::Transform:
      return {n + "_TranslateX", n + "_TranslateY", n + "_ScaleX", n + "_ScaleY",
              n + "_Rotate",     n + "_OriginX",    n + "_OriginY"};
    default:
      // Scalars, colours, angles and images keep a single port under the parameter's own name.
      return {n};
  }
}

FilterValue defaultFilterValue(const FilterParam& param) {
  FilterValue v;
  // The first four defaults are copied, which covers points, colours, vectors and rectangles.
  for (int i = 0; i < 4; ++i) v.v[i] = param.def[i];
  // A Transform defaults to the identity: no translation, scale 1, no rotation and the origin at
  // 0. With the scale at 1, an unset transform leaves the image unchanged.
  if (param.kind == K::Transform)
    v.v[0] = 0, v.v[1] = 0, v.v[2] = 1, v.v[3] = 1, v.v[4] = 0, v.v[5] = 0, v.v[6] = 0;
  return v;
}

}  // namespace vp::engine::gl
