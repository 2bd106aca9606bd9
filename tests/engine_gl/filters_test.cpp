// The filter graph, the filter library and the kernel language rendered off screen and probed at
// known pixels against values worked out here from the published formulas.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/filter_library.h"
#include "engine/gl/image_cache.h"
#include "engine/gl/kernel_language.h"
#include "gl_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::Data;
using foundation::Ref;

struct Colour {
  double r, g, b, a;
};

Rgba8 toBytes(const Colour& c) {
  auto q = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

// A solid image of a straight-alpha colour.
Ref<GLImage> solid(int w, int h, Colour c) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  const Rgba8 b = toBytes(c);
  for (size_t i = 0; i < px.size(); i += 4)
    px[i] = uint8_t(b.r), px[i + 1] = uint8_t(b.g), px[i + 2] = uint8_t(b.b), px[i + 3] = uint8_t(b.a);
  return PixelImage::fromStraight(w, h, std::move(px));
}

FilterValue vec(double a, double b = 0, double c = 0, double d = 0) {
  FilterValue v;
  v.v[0] = a, v.v[1] = b, v.v[2] = c, v.v[3] = d;
  return v;
}

class Filters : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    cache_ = std::make_unique<ImageCache>();
  }
  void TearDown() override {
    if (cache_) cache_->releaseResources();
    cache_.reset();
    GLTest::TearDown();
  }

  // Renders `image` over `region` and reads it back (rows top-down).
  RgbaImage draw(const GLImage& image, const ImageExtent& region) {
    makeTarget(int(region.width), int(region.height));
    target_->bind();
    glViewport(0, 0, int(region.width), int(region.height));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(renderFilterRegion(*cache_, image, region));
    region_ = region;
    return readBack();
  }
  // The pixel whose centre is (x + ½, y + ½) in the working space.
  Rgba8 at(const RgbaImage& picture, double x, double y) const {
    return pixel(picture, int(x - region_.x), int(region_.y + region_.height - 1 - y));
  }

  Ref<GLImage> filter(const char* identifier, std::function<void(std::vector<FilterValue>&)> set) {
    const FilterDefinition* d = findFilter(identifier);
    EXPECT_NE(d, nullptr) << identifier;
    if (!d) return nullptr;
    std::vector<FilterValue> values;
    for (const FilterParam& p : d->params) values.push_back(defaultFilterValue(p));
    if (set) set(values);
    return d->build(values);
  }

  std::unique_ptr<ImageCache> cache_;
  ImageExtent region_;
};

// Every filter of the library, with its defaults and test images on its image inputs, compiles and
// draws; a mistake in one formula would otherwise only show in the compositions that use it.
TEST_F(Filters, EveryFilterCompilesAndDrawsWithItsDefaults) {
  Ref<GLImage> picture = solid(64, 48, {0.8, 0.5, 0.2, 1});
  for (const std::string& identifier : filterIdentifiers()) {
    Ref<GLImage> out = filter(identifier.c_str(), [&](std::vector<FilterValue>& v) {
      for (FilterValue& one : v) one.image = picture;
    });
    ASSERT_TRUE(out) << identifier;
    const ImageExtent region = isInfinite(out->extent())
                                   ? ImageExtent{0, 0, 32, 32}
                                   : integral(intersect(out->extent(), {-16, -16, 96, 96}));
    makeTarget(int(region.width), int(region.height));
    target_->bind();
    EXPECT_TRUE(renderFilterRegion(*cache_, *out, region)) << identifier;
  }
}

// --- compositing and blend modes ----------------------------------------------------------------

// Separable blend functions B(backdrop, source) as the compositing standard defines them.
double blendChannel(const std::string& mode, double b, double s) {
  if (mode == "Multiply") return b * s;
  if (mode == "Screen") return b + s - b * s;
  if (mode == "Overlay") return b <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
  if (mode == "HardLight") return s <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
  if (mode == "Darken") return std::min(b, s);
  if (mode == "Lighten") return std::max(b, s);
  if (mode == "Difference") return std::abs(b - s);
  if (mode == "Exclusion") return b + s - 2 * b * s;
  if (mode == "ColorDodge") return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
  if (mode == "ColorBurn") return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
  if (mode == "SoftLight") {
    if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
  }
  if (mode == "Subtract") return std::max(0.0, b - s);
  if (mode == "Divide") return s > 0 ? std::min(1.0, b / s) : 1;
  if (mode == "LinearBurn") return std::max(0.0, b + s - 1);
  if (mode == "LinearDodge") return std::min(1.0, b + s);
  return s;
}

TEST_F(Filters, CompositingOperatorsAndBlendModesOnKnownColours) {
  // A half-covering source over a three-quarter backdrop: every term of each formula counts.
  const Colour s{0.8, 0.4, 0.2, 0.5}, d{0.2, 0.6, 1.0, 0.75};
  Ref<GLImage> source = solid(4, 4, s), backdrop = solid(4, 4, d);
  auto both = [&](std::vector<FilterValue>& v) {
    v[0].image = source;
    v[1].image = backdrop;
  };
  // Premultiplied channels, as the operators are defined on them.
  const double sa = s.a, da = d.a;
  const double sp[3] = {s.r * sa, s.g * sa, s.b * sa}, dp[3] = {d.r * da, d.g * da, d.b * da};
  struct Case {
    const char* identifier;
    std::function<double(int)> channel;  // premultiplied channel 0..2
    double alpha;
  };
  const std::vector<Case> operators = {
      {"CISourceOverCompositing", [&](int i) { return sp[i] + dp[i] * (1 - sa); }, sa + da * (1 - sa)},
      {"CISourceInCompositing", [&](int i) { return sp[i] * da; }, sa * da},
      {"CISourceOutCompositing", [&](int i) { return sp[i] * (1 - da); }, sa * (1 - da)},
      {"CISourceAtopCompositing", [&](int i) { return sp[i] * da + dp[i] * (1 - sa); }, da},
      {"CIAdditionCompositing", [&](int i) { return std::min(1.0, sp[i] + dp[i]); }, std::min(1.0, sa + da)},
      {"CIMultiplyCompositing", [&](int i) { return sp[i] * dp[i] + sp[i] * (1 - da) + dp[i] * (1 - sa); },
       sa * da + sa * (1 - da) + da * (1 - sa)},
      {"CIMinimumCompositing", [&](int i) { return std::min(sp[i], dp[i]); }, std::min(sa, da)},
      {"CIMaximumCompositing", [&](int i) { return std::max(sp[i], dp[i]); }, std::max(sa, da)},
  };
  for (const Case& c : operators) {
    Ref<GLImage> out = filter(c.identifier, both);
    ASSERT_TRUE(out) << c.identifier;
    RgbaImage picture = draw(*out, {0, 0, 4, 4});
    // Read back premultiplied: compare premultiplied bytes.
    const Rgba8 want{int(std::lround(c.channel(0) * 255)), int(std::lround(c.channel(1) * 255)),
                     int(std::lround(c.channel(2) * 255)), int(std::lround(c.alpha * 255))};
    EXPECT_TRUE(colourNear(at(picture, 1, 1), want, 3)) << c.identifier;
  }

  const double cs[3] = {s.r, s.g, s.b}, cb[3] = {d.r, d.g, d.b};
  for (const char* mode :
       {"Multiply", "Screen", "Overlay", "HardLight", "SoftLight", "Darken", "Lighten", "Difference",
        "Exclusion", "ColorDodge", "ColorBurn", "Subtract", "Divide", "LinearBurn", "LinearDodge"}) {
    const std::string identifier = std::string("CI") + mode + "BlendMode";
    Ref<GLImage> out = filter(identifier.c_str(), both);
    ASSERT_TRUE(out) << identifier;
    RgbaImage picture = draw(*out, {0, 0, 4, 4});
    // result = (1 − αb)·Cs·αs + (1 − αs)·Cb·αb + αs·αb·B(Cb, Cs), premultiplied.
    int want[4];
    for (int i = 0; i < 3; ++i)
      want[i] = int(std::lround(
          (sp[i] * (1 - da) + dp[i] * (1 - sa) + sa * da * blendChannel(mode, cb[i], cs[i])) * 255));
    want[3] = int(std::lround((sa + da - sa * da) * 255));
    EXPECT_TRUE(colourNear(at(picture, 2, 2), {want[0], want[1], want[2], want[3]}, 3)) << identifier;
  }

  // Non-separable modes on opaque colours: luminosity keeps the backdrop's hue and saturation and takes
  // the source's luminance (Lum = 0.3 R + 0.59 G + 0.11 B), here without clipping.
  Ref<GLImage> grey = solid(2, 2, {0.5, 0.5, 0.5, 1}), red = solid(2, 2, {0.6, 0.2, 0.2, 1});
  Ref<GLImage> lum = filter("CILuminosityBlendMode", [&](auto& v) { v[0].image = grey, v[1].image = red; });
  const double shift = 0.5 - (0.3 * 0.6 + 0.59 * 0.2 + 0.11 * 0.2);
  EXPECT_TRUE(
      colourNear(at(draw(*lum, {0, 0, 2, 2}), 0, 0), toBytes({0.6 + shift, 0.2 + shift, 0.2 + shift, 1}), 3));

  // Extents: source over covers the union; source in only the overlap.
  Ref<GLImage> small = solid(2, 2, {1, 0, 0, 1});
  EXPECT_EQ(filter("CISourceOverCompositing", [&](auto& v) { v[0].image = small, v[1].image = backdrop; })
                ->extent(),
            (ImageExtent{0, 0, 4, 4}));
  EXPECT_EQ(
      filter("CISourceInCompositing", [&](auto& v) { v[0].image = small, v[1].image = backdrop; })->extent(),
      (ImageExtent{0, 0, 2, 2}));
  EXPECT_FALSE(filter("CISourceOverCompositing", {})) << "no inputs, no image";
}

// --- colour adjustments --------------------------------------------------------------------------

TEST_F(Filters, ColourAdjustmentsOnAKnownColour) {
  const Colour c{0.6, 0.3, 0.1, 1};
  Ref<GLImage> input = solid(2, 2, c);
  const double luma = 0.2125 * c.r + 0.7154 * c.g + 0.0721 * c.b;
  struct Case {
    const char* identifier;
    std::function<void(std::vector<FilterValue>&)> set;
    Colour want;
  };
  const std::vector<Case> cases = {
      {"CIColorControls", [](auto& v) { v[1].v[0] = 0; }, {luma, luma, luma, 1}},
      {"CIColorControls", [](auto& v) { v[2].v[0] = 0.1; }, {0.7, 0.4, 0.2, 1}},
      {"CIColorControls", [](auto& v) { v[3].v[0] = 2; }, {0.7, 0.1, 0, 1}},
      {"CIExposureAdjust",
       [](auto& v) { v[1].v[0] = 0.5; },
       {c.r * std::sqrt(2.0), c.g * std::sqrt(2.0), c.b * std::sqrt(2.0), 1}},
      {"CIGammaAdjust", [](auto& v) { v[1].v[0] = 2; }, {c.r * c.r, c.g * c.g, c.b * c.b, 1}},
      {"CIColorInvert", {}, {1 - c.r, 1 - c.g, 1 - c.b, 1}},
      {"CIColorMatrix",
       [](auto& v) {
         v[1] = vec(0, 1, 0, 0);  // red from green
         v[5] = vec(0.1, 0, 0, 0);
       },
       {c.g + 0.1, c.g, c.b, 1}},
      {"CIColorClamp", [](auto& v) { v[2] = vec(0.5, 0.5, 0.5, 1); }, {0.5, 0.3, 0.1, 1}},
      {"CIColorPosterize", [](auto& v) { v[1].v[0] = 4; }, {0.5, 0.25, 0, 1}},
      {"CIMaximumComponent", {}, {0.6, 0.6, 0.6, 1}},
      {"CIMinimumComponent", {}, {0.1, 0.1, 0.1, 1}},
      {"CIMaskToAlpha", {}, {1, 1, 1, luma}},
      {"CIColorMonochrome", {}, {luma * 0.6, luma * 0.45, luma * 0.3, 1}},
      {"CIFalseColor", {}, {0.3 + 0.7 * luma, 0.9 * luma, 0.8 * luma, 1}},
      {"CISepiaTone",
       {},
       {0.393 * c.r + 0.769 * c.g + 0.189 * c.b, 0.349 * c.r + 0.686 * c.g + 0.168 * c.b,
        0.272 * c.r + 0.534 * c.g + 0.131 * c.b, 1}},
      {"CIWhitePointAdjust", [](auto& v) { v[1] = vec(0.5, 1, 1, 1); }, {0.3, 0.3, 0.1, 1}},
  };
  for (const Case& k : cases) {
    Ref<GLImage> out = filter(k.identifier, [&](auto& v) {
      v[0].image = input;
      if (k.set) k.set(v);
    });
    ASSERT_TRUE(out) << k.identifier;
    Colour w = k.want;
    // Read back premultiplied.
    w = {w.r * w.a, w.g * w.a, w.b * w.a, w.a};
    EXPECT_TRUE(colourNear(at(draw(*out, {0, 0, 2, 2}), 0, 0), toBytes(w), 3)) << k.identifier;
  }
  // A hue turn of 180° keeps the luma (Y of YIQ) of the colour.
  Ref<GLImage> turned = filter("CIHueAdjust", [&](auto& v) { v[0].image = input, v[1].v[0] = M_PI; });
  const Rgba8 t = at(draw(*turned, {0, 0, 2, 2}), 0, 0);
  EXPECT_NEAR(0.299 * t.r + 0.587 * t.g + 0.114 * t.b, (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) * 255, 3);
  EXPECT_GT(t.b, t.r) << "orange turns towards blue";
}

// --- blurs ---------------------------------------------------------------------------------------

TEST_F(Filters, GaussianBlurProfileAcrossAHardEdge) {
  // White on the left half, black on the right, both opaque: across the edge the blur follows
  // ½·erfc(d / (σ√2)), d the distance past the edge.
  const int w = 200, h = 8;
  std::vector<uint8_t> px(size_t(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x)
      px[(size_t(y) * w + x) * 4] = px[(size_t(y) * w + x) * 4 + 1] = px[(size_t(y) * w + x) * 4 + 2] = 0;
  Ref<GLImage> edge = PixelImage::fromStraight(w, h, std::move(px));
  const double sigma = 6;
  Ref<GLImage> blurred = filter("CIGaussianBlur", [&](auto& v) { v[0].image = edge, v[1].v[0] = sigma; });
  ASSERT_TRUE(blurred);
  // The extent grows by three standard deviations on each side.
  EXPECT_EQ(blurred->extent(), (ImageExtent{-18, -18, w + 2 * 18, h + 2 * 18}));
  const RgbaImage picture = draw(*blurred, {0, 0, double(w), double(h)});
  for (int x = 80; x < 120; x += 3) {
    const double d = (x + 0.5) - w / 2.0;
    const double want = 0.5 * std::erfc(d / (sigma * std::sqrt(2.0)));
    // Middle row: vertically the image is uniform only far from its top and bottom; compare red to the
    // alpha there so the fade at those borders cancels out.
    const Rgba8 got = at(picture, x, h / 2);
    EXPECT_NEAR(double(got.r) / std::max(got.a, 1), want, 0.02) << "x = " << x;
  }
  // Zero radius gives the same image back.
  EXPECT_EQ(filter("CIGaussianBlur", [&](auto& v) { v[0].image = edge, v[1].v[0] = 0; }).get(), edge.get());
}

// Darkened eightfold before a blur and brightened after it, a ramp of 256 grey levels keeps them
// all: the blur's input and its first pass are kept at 16-bit float. Through 8-bit intermediates
// only 32 levels would survive, in steps of 8.
TEST_F(Filters, IntermediatesOfADarkenBlurBrightenChainDoNotBand) {
  const int w = 256, h = 48;
  std::vector<uint8_t> px(size_t(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) px[(size_t(y) * w + x) * 4 + size_t(k)] = uint8_t(x);
  Ref<GLImage> chain = PixelImage::fromStraight(w, h, std::move(px));
  chain = filter("CIExposureAdjust", [&](auto& v) { v[0].image = chain, v[1].v[0] = -3; });
  chain = filter("CIGaussianBlur", [&](auto& v) { v[0].image = chain, v[1].v[0] = 2; });
  chain = filter("CIExposureAdjust", [&](auto& v) { v[0].image = chain, v[1].v[0] = 3; });
  const RgbaImage picture = draw(*chain, {0, 0, double(w), double(h)});
  std::vector<bool> seen(256, false);
  int levels = 0, worst = 0;
  for (int x = 16; x < w - 16; ++x) {
    // A blurred linear ramp is the same ramp away from its ends.
    const Rgba8 got = at(picture, x, h / 2);
    worst = std::max(worst, std::abs(int(got.r) - x));
    if (!seen[got.r]) seen[got.r] = true, ++levels;
  }
  EXPECT_LE(worst, 2);
  EXPECT_GE(levels, 200) << "of " << w - 32 << " pixels, each one level apart";
}

// --- geometry ------------------------------------------------------------------------------------

TEST_F(Filters, CropAndAffineTransformPlaceAKnownImage) {
  // 4×2, rows top-down: red red green green / blue blue white white.
  std::vector<uint8_t> px;
  const Rgba8 top[2] = {{255, 0, 0, 255}, {0, 255, 0, 255}},
              bottom[2] = {{0, 0, 255, 255}, {255, 255, 255, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const Rgba8 c = y == 0 ? top[x / 2] : bottom[x / 2];
      px.insert(px.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)});
    }
  Ref<GLImage> image = PixelImage::fromStraight(4, 2, px);

  // Translation by (10, 5): the extent moves and the pixels with it.
  Ref<GLImage> moved = filter("CIAffineTransform", [&](auto& v) {
    v[0].image = image;
    v[1].v[0] = 10, v[1].v[1] = 5;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->extent(), (ImageExtent{10, 5, 4, 2}));
  RgbaImage picture = draw(*moved, moved->extent());
  EXPECT_TRUE(colourNear(at(picture, 10, 6), top[0]));
  EXPECT_TRUE(colourNear(at(picture, 13, 6), top[1]));
  EXPECT_TRUE(colourNear(at(picture, 10, 5), bottom[0]));
  EXPECT_TRUE(colourNear(at(picture, 13, 5), bottom[1]));

  // A quarter turn (90° counter-clockwise) about the origin, scaled by 2: (x, y) → (−2y, 2x).
  Ref<GLImage> turned = filter("CIAffineTransform", [&](auto& v) {
    v[0].image = image;
    v[1].v[2] = 2, v[1].v[3] = 2, v[1].v[4] = 90;
  });
  EXPECT_EQ(turned->extent(), (ImageExtent{-4, 0, 4, 8}));
  picture = draw(*turned, turned->extent());
  // The pixel centred on (−3.5, 1.5) reads image point (0.75, 1.75), top-left (red); the one on (−0.5, 6.5)
  // reads (3.25, 0.25), bottom-right (white).
  EXPECT_TRUE(colourNear(at(picture, -4, 1), top[0], 4));
  EXPECT_TRUE(colourNear(at(picture, -1, 6), bottom[1], 4));

  // Crop: the rectangle's pixels, the extent clipped to the image.
  Ref<GLImage> cropped = filter("CICrop", [&](auto& v) {
    v[0].image = image;
    v[1] = vec(2, 1, 10, 10);
  });
  EXPECT_EQ(cropped->extent(), (ImageExtent{2, 1, 2, 1}));
  picture = draw(*cropped, cropped->extent());
  EXPECT_TRUE(colourNear(at(picture, 2, 1), top[1]));
  EXPECT_FALSE(filter("CICrop", [&](auto& v) {
    v[0].image = image;
    v[1] = vec(50, 50, 10, 10);
  })) << "a crop outside the image is empty";
}

// --- generators ----------------------------------------------------------------------------------

TEST_F(Filters, GeneratorsColoursAtKnownPoints) {
  auto crop = [&](Ref<GLImage> image, ImageExtent r) {
    return filter("CICrop", [&](auto& v) {
      v[0].image = image;
      v[1] = vec(r.x, r.y, r.width, r.height);
    });
  };
  // Generators are infinite until a crop gives them an extent.
  Ref<GLImage> constant = filter("CIConstantColorGenerator", [](auto& v) { v[0] = vec(0.2, 0.4, 0.6, 1); });
  EXPECT_TRUE(isInfinite(constant->extent()));
  Ref<GLImage> patch = crop(constant, {-50, 30, 20, 10});
  EXPECT_EQ(patch->extent(), (ImageExtent{-50, 30, 20, 10}));
  EXPECT_TRUE(colourNear(at(draw(*patch, patch->extent()), -45, 35), toBytes({0.2, 0.4, 0.6, 1})));

  // Linear gradient from (0, 0) white to (100, 0) black: at x the value is 1 − x/100.
  Ref<GLImage> linear = filter("CILinearGradient", [](auto& v) { v[1].v[0] = 100, v[1].v[1] = 0; });
  RgbaImage picture = draw(*crop(linear, {0, 0, 100, 2}), {0, 0, 100, 2});
  for (int x : {0, 25, 50, 99}) {
    const double g = 1 - (x + 0.5) / 100;
    EXPECT_TRUE(colourNear(at(picture, x, 0), toBytes({g, g, g, 1}))) << x;
  }
  // Radial gradient about (150, 150) from radius 5 (white) to 100 (black).
  Ref<GLImage> radial = filter("CIRadialGradient", {});
  picture = draw(*crop(radial, {100, 149, 100, 2}), {100, 149, 100, 2});
  for (double x : {100.0, 150.0, 180.0}) {
    const double r = std::hypot(x + 0.5 - 150, 0.5);
    const double g = 1 - std::clamp((r - 5) / 95, 0.0, 1.0);
    EXPECT_TRUE(colourNear(at(picture, x, 150), toBytes({g, g, g, 1}))) << x;
  }
  // Checkerboard about (150, 150), squares of 80: white where both cell indices have the same parity.
  Ref<GLImage> checks = filter("CICheckerboardGenerator", {});
  picture = draw(*crop(checks, {150, 150, 160, 160}), {150, 150, 160, 160});
  EXPECT_TRUE(colourNear(at(picture, 190, 190), {255, 255, 255, 255}));
  EXPECT_TRUE(colourNear(at(picture, 270, 190), {0, 0, 0, 255}));
  EXPECT_TRUE(colourNear(at(picture, 270, 270), {255, 255, 255, 255}));
  // Gaussian gradient: colour 0 at the centre, colour 1 (clear) far away.
  Ref<GLImage> gauss = filter("CIGaussianGradient", [](auto& v) { v[0] = vec(0, 0), v[3].v[0] = 10; });
  picture = draw(*crop(gauss, {-1, -1, 40, 2}), {-1, -1, 40, 2});
  EXPECT_GT(at(picture, 0, 0).a, 240);
  EXPECT_EQ(at(picture, 30, 0).a, 0);
}

// --- kernels -------------------------------------------------------------------------------------

// The soft rectangle kernel of the corpus's Core Image samples (the serial version).
const char* const kSoftRectangle =
    "/*\nsoftens the edges\n*/\n\nkernel vec4 softRect(sampler image, float radius)\n{\n"
    "\tvec2 v = samplerCoord(image);\t\n\tvec2 s = samplerSize(image);\n\tvec4 pixel = sample(image, "
    "v);\n\t\n"
    "\tpixel.a = compare(v.x - radius, smoothstep(0., radius, v.x) * pixel.a, pixel.a);\n"
    "\tpixel.a = compare(v.y - radius, smoothstep(0., radius, v.y) * pixel.a, pixel.a);\n"
    "\tpixel.a = compare(v.x - (s.x - radius), pixel.a, smoothstep(s.x, s.x - radius, v.x) * pixel.a);\n"
    "\tpixel.a = compare (v.y - (s.y - radius), pixel.a, smoothstep(s.y, s.y - radius, v.y) * pixel.a);\t\n"
    "\treturn pixel;\n}\n";

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

TEST_F(Filters, KernelFromTheCorpusSoftensEdges) {
  const TranslatedKernels k = translateKernels(kSoftRectangle);
  ASSERT_TRUE(k.error.empty()) << k.error;
  ASSERT_EQ(k.kernels.size(), 1u);
  EXPECT_EQ(k.kernels[0].name, "softRect");
  ASSERT_EQ(k.kernels[0].params.size(), 2u);
  EXPECT_EQ(k.kernels[0].params[0].type, KernelParamType::Sampler);
  KernelArgument image, radius;
  image.image = solid(100, 60, {1, 1, 1, 1});
  radius.v[0] = 10;
  Ref<FilterImage> out = makeKernelImage(k, 0, {image, radius}, nullptr, nullptr, "test kernel");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->extent(), (ImageExtent{0, 0, 100, 60}));
  const RgbaImage picture = draw(*out, out->extent());
  // The kernel only scales alpha: colour stays 1 (what it returns is what is stored).
  EXPECT_EQ(at(picture, 50, 30).a, 255);
  EXPECT_NEAR(at(picture, 5, 30).a, 255 * smoothstep(0, 10, 5.5), 2);
  EXPECT_NEAR(at(picture, 97, 2).a, 255 * smoothstep(100, 90, 97.5) * smoothstep(0, 10, 2.5), 2);
}

TEST_F(Filters, SeveralKernelsInOneSourceAndAKernelWithAnError) {
  const TranslatedKernels two = translateKernels(
      "vec4 halfOf(vec4 c) { return c * 0.5; }\n"
      "kernel vec4 tint(sampler src, __color c) { return sample(src, samplerCoord(src)) * c; }\n"
      "kernel vec4 dim(sampler src) { return halfOf(premultiply(unpremultiply(sample(src, destCoord())))); "
      "}\n");
  ASSERT_TRUE(two.error.empty()) << two.error;
  ASSERT_EQ(two.kernels.size(), 2u);
  KernelArgument src, colour;
  src.image = solid(8, 8, {1, 1, 1, 1});
  colour.v[0] = 1, colour.v[1] = 0.5, colour.v[2] = 0, colour.v[3] = 0.5;
  Ref<FilterImage> tinted = makeKernelImage(two, 0, {src, colour}, nullptr, nullptr, "k");
  // Colours reach kernels premultiplied: (0.5, 0.25, 0, 0.5).
  EXPECT_TRUE(colourNear(at(draw(*tinted, tinted->extent()), 3, 3), {128, 64, 0, 128}));
  Ref<FilterImage> dimmed = makeKernelImage(two, 1, {src}, nullptr, nullptr, "k");
  EXPECT_TRUE(colourNear(at(draw(*dimmed, dimmed->extent()), 3, 3), {128, 128, 128, 128}));

  // An undeclared name on line 3: no image, and the failure names that line.
  const TranslatedKernels broken = translateKernels(
      "kernel vec4 bad(sampler src)\n{\n  return sample(src, samplerCoord(src)) * undefinedThing;\n}\n");
  ASSERT_TRUE(broken.error.empty());
  Ref<FilterImage> none = makeKernelImage(broken, 0, {src}, nullptr, nullptr, "image kernel Broken");
  ASSERT_TRUE(none);
  ImageTexture texture;
  EXPECT_FALSE(none->evaluate(*cache_, &texture));
  EXPECT_NE(none->failure().find("line 3:"), std::string::npos) << none->failure();
  EXPECT_FALSE(none->evaluate(*cache_, &texture)) << "stays empty on later frames";
  // Errors found while translating name their line too.
  EXPECT_EQ(translateKernels("\n\nkernel float f(sampler s) { return 1.0; }").error.rfind("line 3:", 0), 0u);
  EXPECT_EQ(translateKernels("vec4 f() { return vec4(1.0); }").error.rfind("line 1:", 0), 0u);
}

// --- the graph -----------------------------------------------------------------------------------

TEST_F(Filters, PointWiseChainsFuseAndUnchangedRecipesCostNothing) {
  Ref<GLImage> image = solid(16, 16, {0.5, 0.5, 0.5, 1});
  Ref<GLImage> chain = image;
  const char* steps[] = {"CIColorInvert", "CIExposureAdjust", "CIGammaAdjust", "CISepiaTone",
                         "CIColorControls"};
  for (const char* s : steps) chain = filter(s, [&](auto& v) { v[0].image = chain; });
  const uint64_t passes = filterPassCount();
  ImageTexture texture;
  ASSERT_TRUE(static_cast<const GLImage&>(*chain).evaluate(*cache_, &texture));
  EXPECT_EQ(filterPassCount(), passes + 1) << "five point-wise steps in one pass";
  const size_t programs = filterProgramCount(*cache_);
  const uint64_t uploads = cache_->uploads();
  for (int frame = 0; frame < 3; ++frame) {
    cache_->beginFrame();
    ASSERT_TRUE(static_cast<const GLImage&>(*chain).evaluate(*cache_, &texture));
  }
  EXPECT_EQ(filterPassCount(), passes + 1) << "an unchanged recipe is not drawn again";
  EXPECT_EQ(cache_->uploads(), uploads);
  // The same chain built again (new objects, same shape) reuses the compiled program.
  Ref<GLImage> again = image;
  for (const char* s : steps) again = filter(s, [&](auto& v) { v[0].image = again; });
  ASSERT_TRUE(static_cast<const GLImage&>(*again).evaluate(*cache_, &texture));
  EXPECT_EQ(filterProgramCount(*cache_), programs);

  // A blur in the chain is a barrier: two passes for the blur, the rest fused around them.
  Ref<GLImage> blurred = filter("CIGaussianBlur", [&](auto& v) {
    v[0].image = filter("CIColorInvert", [&](auto& w) { w[0].image = image; });
  });
  Ref<GLImage> after = filter("CIColorInvert", [&](auto& v) { v[0].image = blurred; });
  const uint64_t before = filterPassCount();
  ASSERT_TRUE(static_cast<const GLImage&>(*after).evaluate(*cache_, &texture));
  EXPECT_EQ(filterPassCount(), before + 3);
}

// --- through compositions ------------------------------------------------------------------------

class FilterPatches : public GLTest {
 protected:
  static void SetUpTestSuite() {
    GLTest::SetUpTestSuite();
    registerRuntimeClasses();
  }
  RgbaImage render(const std::string& xml, int w, int h, const std::function<void(QCRenderer&)>& setUp = {},
                   int frames = 1) {
    makeTarget(w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Ref<Data> data = Data::with(xml.data(), xml.size());
    Ref<QCComposition> composition = QCComposition::compositionWithData(data.get());
    EXPECT_TRUE(composition) << xml;
    if (!composition) return {};
    EXPECT_EQ(composition->unknownClassNames()->count(), 0u);
    Ref<QCRenderer> renderer =
        QCRenderer::rendererWithContext(context_->nativeHandle(), nullptr, nullptr, composition.get());
    EXPECT_TRUE(renderer);
    if (!renderer) return {};
    renderer->setViewportSize(w, h);
    if (setUp) setUp(*renderer);
    for (int i = 0; i < frames; ++i) {
      target_->bind();
      EXPECT_TRUE(renderer->renderAtTime(i / 60.0, nullptr));
    }
    RgbaImage image = readBack();
    renderer = nullptr;
    return image;
  }
};

std::string withIdentifier(Node node, const std::string& identifier) {
  std::string xml = node.xml();
  const std::string classKey = "<key>class</key>";
  xml.insert(xml.find(classKey), "<key>identifier</key>" + text(identifier));
  return xml;
}

TEST_F(FilterPatches, GeneratorCroppedByItsSplitRectanglePortsAndAKernelWithAdvancedMain) {
  // A red generator cropped to 40×20 pixels, drawn at its pixel size in the middle of 100×100.
  Node generator{"QCImageFilter", "Generator", {{"inputColor", colour(1, 0, 0, 1)}}};
  Node crop{"QCImageFilter",
            "Crop",
            {{"inputRectangle_X", real(0)},
             {"inputRectangle_Y", real(0)},
             {"inputRectangle_Z", real(40)},
             {"inputRectangle_W", real(20)}}};
  // The advanced main doubles the kernel's domain of definition to the left of the image.
  const std::string kernelSource =
      "kernel vec4 halve(sampler image, float amount) { return sample(image, samplerCoord(image)) * amount; "
      "}";
  const std::string main =
      "function __image main(__image image, float amount) {\n"
      "  var dod = new Vec(image.extent.x - image.extent.width, image.extent.y, image.extent.width * 2, "
      "image.extent.height);\n"
      "  return halve.apply(dod, null, image, amount);\n}";
  Node kernel{"QCImageKernel",
              "Kernel",
              {{"amount", real(0.5)}},
              {{"sourceCode", text(kernelSource)}, {"advancedMode", boolean(true)}, {"main", text(main)}}};
  Node billboard{"QCBillboard", "Billboard_1", {}, {{"sizeMode", text("real")}}};
  std::string nodes = "<array>" + Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0, 1)}}}.xml() +
                      withIdentifier(generator, "CIConstantColorGenerator") + withIdentifier(crop, "CICrop") +
                      kernel.xml() + billboard.xml() + "</array>";
  Entries wires;
  int n = 0;
  for (auto [from, to, port] :
       {std::tuple{"Generator", "Crop", "inputImage"}, std::tuple{"Crop", "Kernel", "image"},
        std::tuple{"Kernel", "Billboard_1", "inputImage"}})
    wires.push_back({"connection_" + std::to_string(++n), dict({{"destinationNode", text(to)},
                                                                {"destinationPort", text(port)},
                                                                {"sourceNode", text(from)},
                                                                {"sourcePort", text("outputImage")}})});
  const std::string root =
      dict({{"class", text("QCPatch")}, {"state", dict({{"nodes", nodes}, {"connections", dict(wires)}})}});
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
                          dict({{"rootPatch", root}}) + "</plist>\n";
  const RgbaImage picture = render(xml, 100, 100);
  // 80×20 centred: the left half clear (the kernel's domain beyond the image), the right half red × ½.
  int wide = 0, high = 0;
  for (int x = 0; x < 100; ++x) wide += pixel(picture, x, 50).a > 0 && pixel(picture, x, 50).r > 100;
  for (int y = 0; y < 100; ++y) high += pixel(picture, 70, y).r > 100;
  EXPECT_EQ(wide, 40);
  EXPECT_EQ(high, 20);
  EXPECT_TRUE(colourNear(pixel(picture, 70, 50), {128, 0, 0, 255}, 3));  // ½ red over opaque black
  EXPECT_TRUE(colourNear(pixel(picture, 20, 50), {0, 0, 0, 255}, 3));
}

TEST_F(FilterPatches, StockCompositionRunsInsideAPatchRenderer) {
  // The node names the system's Color Controls composition; ours stands in for it, with the same ports.
  auto port = [](const char* cls, const char* key) {
    return dict({{"class", text(cls)}, {"key", text(key)}});
  };
  Node inner{
      "QCPatchRenderer",
      "Inner",
      {{"inputPath", text("/System/Library/Compositions/Color Controls.qtz")}, {"saturation", real(0)}},
      {{"compositionMode", text("processor")},
       // A value stored beside its port counts as the input's value, as files store them.
       {"compositionInputs", "<array>" + port("QCGLImagePort", "_protocolInput_Image") +
                                 port("QCNumberPort", "saturation") +
                                 dict({{"class", text("QCNumberPort")},
                                       {"key", text("brightness")},
                                       {"state", dict({{"value", real(0.1)}})}}) +
                                 "</array>"},
       {"compositionOutputs", "<array>" + port("QCGLImagePort", "_protocolOutput_Image") + "</array>"}}};
  Node billboard{"QCBillboard", "Billboard_1", {}, {{"sizeMode", text("real")}}};
  const std::string xml = composition(
      {Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0, 1)}}}, inner, billboard},
      {{"Inner", "_protocolOutput_Image", "Billboard_1", "inputImage"}},
      {{"publishedInputPorts",
        "<array>" +
            dict(
                {{"key", text("Picture")}, {"node", text("Inner")}, {"port", text("_protocolInput_Image")}}) +
            "</array>"}});
  Ref<GLImage> picture = solid(20, 20, {0.6, 0.3, 0.1, 1});
  const RgbaImage out = render(
      xml, 100, 100, [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(picture.get(), "Picture")); });
  // Saturation 0: the colour's luma, grey; brightened by the stored 0.1.
  const double luma = 0.2125 * 0.6 + 0.7154 * 0.3 + 0.0721 * 0.1 + 0.1;
  EXPECT_TRUE(colourNear(pixel(out, 50, 50), toBytes({luma, luma, luma, 1}), 3));
  EXPECT_TRUE(colourNear(pixel(out, 5, 5), {0, 0, 0, 255}, 3)) << "drawn at its 20×20 size";
}

std::string base64(const std::string& bytes) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    const size_t digits = std::min<size_t>(3, bytes.size() - i) + 1;
    for (size_t k = 0; k < 4; ++k) out += k < digits ? kDigits[(n >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A composition carried inside the node (its dictionary, or the bytes of its file) runs as one named
// by a path does; one that cannot be read, or that contains itself, is reported and draws nothing.
TEST_F(FilterPatches, EmbeddedCompositionsRunLikeOnesNamedByPath) {
  Node invert{"QCImageFilter", "Invert", {}, {}, {}, {}, "CIColorInvert"};
  const std::string innerFile =
      composition({invert}, {},
                  {{"publishedInputPorts", portList({{"_protocolInput_Image", "Invert", "inputImage"}})},
                   {"publishedOutputPorts", portList({{"_protocolOutput_Image", "Invert", "outputImage"}})}});
  const std::string open = "<plist version=\"1.0\">";
  const size_t from = innerFile.find(open) + open.size();
  const std::string innerDictionary = innerFile.substr(from, innerFile.rfind("</plist>") - from);
  auto port = [](const char* cls, const char* key) {
    return dict({{"class", text(cls)}, {"key", text(key)}});
  };
  auto scene = [&](const std::string& embedded) {
    Node inner{
        "QCPatchRenderer",
        "Inner",
        {},
        {{"compositionMode", text("processor")},
         {"composition", embedded},
         {"compositionInputs", "<array>" + port("QCGLImagePort", "_protocolInput_Image") + "</array>"},
         {"compositionOutputs", "<array>" + port("QCGLImagePort", "_protocolOutput_Image") + "</array>"}}};
    Node billboard{"QCBillboard", "Billboard_1", {}, {{"sizeMode", text("real")}}};
    return composition({Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0, 1)}}}, inner, billboard},
                       {{"Inner", "_protocolOutput_Image", "Billboard_1", "inputImage"}},
                       {{"publishedInputPorts", portList({{"Picture", "Inner", "_protocolInput_Image"}})}});
  };
  Ref<GLImage> picture = solid(20, 20, {0.6, 0.3, 0.1, 1});
  auto give = [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(picture.get(), "Picture")); };
  const Rgba8 inverted = toBytes({0.4, 0.7, 0.9, 1}), black{0, 0, 0, 255};
  for (const std::string& embedded : {innerDictionary, "<data>" + base64(innerFile) + "</data>"}) {
    const RgbaImage out = render(scene(embedded), 100, 100, give);
    EXPECT_TRUE(colourNear(pixel(out, 50, 50), inverted, 3)) << embedded.substr(0, 40);
    EXPECT_TRUE(colourNear(pixel(out, 5, 5), black, 3));
  }

  ::testing::internal::CaptureStderr();
  const RgbaImage damaged = render(scene(dict({{"frameworkVersion", text("1")}})), 100, 100, give);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("patch renderer Inner: the composition it embeds is damaged"), std::string::npos) << log;
  EXPECT_TRUE(colourNear(pixel(damaged, 50, 50), black, 3));

  // A file whose renderer names the file itself.
  const std::string self = ::testing::TempDir() + "vp-self-" + std::to_string(getpid()) + ".qtz";
  const std::string loop = composition({Node{
      "QCPatchRenderer", "Again", {{"inputPath", text(self)}}, {{"compositionMode", text("consumer")}}}});
  std::ofstream(self) << loop;
  ::testing::internal::CaptureStderr();
  render(loop, 20, 20);
  log = ::testing::internal::GetCapturedStderr();
  std::remove(self.c_str());
  EXPECT_NE(log.find("nested more than 16 deep"), std::string::npos) << log;
}

TEST_F(FilterPatches, NormalisedCoordinatesRunAcrossTheImage) {
  // With "normalizeCoordinates" the crop rectangle (0, 0, ½, ½) is the bottom-left quarter of a 20×20 image.
  Node crop{"QCImageFilter",
            "Crop",
            {{"inputRectangle_X", real(0)},
             {"inputRectangle_Y", real(0)},
             {"inputRectangle_Z", real(0.5)},
             {"inputRectangle_W", real(0.5)}},
            {{"normalizeCoordinates", boolean(true)}}};
  Node billboard{"QCBillboard", "Billboard_1", {}, {{"sizeMode", text("real")}}};
  std::string xml = composition(
      {Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0, 1)}}}, crop, billboard},
      {{"Crop", "outputImage", "Billboard_1", "inputImage"}},
      {{"publishedInputPorts",
        "<array>" + dict({{"key", text("Picture")}, {"node", text("Crop")}, {"port", text("inputImage")}}) +
            "</array>"}});
  xml.insert(xml.find("<key>class</key><string>QCImageFilter</string>"),
             "<key>identifier</key>" + text("CICrop"));
  Ref<GLImage> picture = solid(20, 20, {1, 1, 1, 1});
  const RgbaImage out = render(
      xml, 100, 100, [&](QCRenderer& r) { EXPECT_TRUE(r.setValueForInputKey(picture.get(), "Picture")); });
  int wide = 0;
  for (int x = 0; x < 100; ++x) wide += pixel(out, x, 50).r > 128;
  EXPECT_EQ(wide, 10);
}

TEST_F(FilterPatches, ColorTransformTurnsHueAndScalesSaturationLuminosityAndAlpha) {
  // Red turned by a third of a turn is green; half the saturation of pure green (HSL 1/3, 1, 0.5) is
  // HSL (1/3, 0.5, 0.5) = (0.25, 0.75, 0.25); alpha halved, drawn over black: × 0.5.
  Node transform{"QCColorTransform",
                 "Transform",
                 {{"inputColor", colour(1, 0, 0, 1)},
                  {"inputHue", real(1.0 / 3)},
                  {"inputSaturation", real(0.5)},
                  {"inputAlpha", real(0.5)}}};
  Node sprite{"QCSprite", "Sprite_1", {{"inputWidth", real(2)}, {"inputHeight", real(2)}}};
  const std::string xml =
      composition({Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0, 1)}}}, transform, sprite},
                  {{"Transform", "outputColor", "Sprite_1", "inputColor"}});
  const RgbaImage out = render(xml, 20, 20);
  EXPECT_TRUE(colourNear(pixel(out, 10, 10), toBytes({0.125, 0.375, 0.125, 1}), 3));
}

TEST_F(FilterPatches, ImageAccumulatorCompositesEachNewInputOverWhatItHolds) {
  // Half-covering white whose red follows time, so the input is a new image every frame.
  auto xml = [](bool accumulate, double alpha = 0.5) {
    std::string nodes =
        "<array>" + Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 0, 0)}}}.xml() +
        Node{"QCTime", "Time"}.xml() +
        Node{"QCColorFromComponents",
             "Colour",
             {{"input2", real(1)}, {"input3", real(1)}, {"inputAlpha", real(alpha)}},
             {{"identifier", text("rgb")}}}
            .xml() +
        withIdentifier(Node{"QCImageFilter", "Gen"}, "CIConstantColorGenerator") +
        withIdentifier(
            Node{"QCImageFilter", "Crop", {{"inputRectangle_Z", real(8)}, {"inputRectangle_W", real(8)}}},
            "CICrop") +
        Node{"QCImageAccumulator",
             "Acc",
             {{"inputAccumulate", boolean(accumulate)},
              {"inputWidth", integer(8)},
              {"inputHeight", integer(8)}}}
            .xml() +
        Node{"QCBillboard", "Show", {}, {{"sizeMode", text("real")}}}.xml() + "</array>";
    Entries wires;
    int n = 0;
    for (auto [from, out, to, in] : {std::tuple{"Time", "outputTime", "Colour", "input1"},
                                     std::tuple{"Colour", "outputColor", "Gen", "inputColor"},
                                     std::tuple{"Gen", "outputImage", "Crop", "inputImage"},
                                     std::tuple{"Crop", "outputImage", "Acc", "inputImage"},
                                     std::tuple{"Acc", "outputImage", "Show", "inputImage"}})
      wires.push_back({"connection_" + std::to_string(++n), dict({{"destinationNode", text(to)},
                                                                  {"destinationPort", text(in)},
                                                                  {"sourceNode", text(from)},
                                                                  {"sourcePort", text(out)}})});
    const std::string root =
        dict({{"class", text("QCPatch")}, {"state", dict({{"nodes", nodes}, {"connections", dict(wires)}})}});
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
           dict({{"rootPatch", root}}) + "</plist>\n";
  };
  // Three frames: 1 − ½³ of coverage when accumulating, ½ when each input replaces the last.
  EXPECT_NEAR(pixel(render(xml(true), 20, 20, {}, 3), 10, 10).a, 255 * 0.875, 3);
  EXPECT_NEAR(pixel(render(xml(false), 20, 20, {}, 3), 10, 10).a, 255 * 0.5, 3);
  // 2 % coverage 200 times: 1 − 0.98²⁰⁰ (250.5 of 255). Held in 8 bits the sum stops growing near
  // 0.9 (231), once each addition is below a level; 16-bit floats stop a few levels short of the
  // exact figure, where an addition falls below their own step.
  EXPECT_NEAR(pixel(render(xml(true, 0.02), 20, 20, {}, 200), 10, 10).a, 255 * (1 - std::pow(0.98, 200)), 5);
}

}  // namespace
}  // namespace vp::engine::gl::testing
