// Colours from and to components, in RGB or HSL, and the HSL colour transform.
#include <algorithm>
#include <cmath>

#include "engine/patch.h"

namespace vp::engine {
namespace {

// Returns one RGB channel from the two levels p (low) and q (high); t is that channel's hue in
// turns, wrapped once into 0..1. The channel rises from p to q over the first sixth, holds q until
// a half, falls back by two thirds, and then stays at p. Example: p=0, q=1, t=0.1 gives 0.6.
float hueToRgb(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.f / 6) return p + (q - p) * 6 * t;
  if (t < 1.f / 2) return q;
  if (t < 2.f / 3) return p + (q - p) * (2.f / 3 - t) * 6;
  return p;
}

}  // namespace

// Hue is in turns and wraps, so 1.25 and -0.75 both become 0.25. Saturation and lightness are
// clamped, and zero saturation gives grey at lightness l. Example: h=0, s=1, l=0.5 gives q=1 and
// p=0, which traces to red (1, 0, 0).
RGBA rgbaFromHsl(float h, float s, float l, float a) {
  h = h - std::floor(h);
  s = std::clamp(s, 0.f, 1.f), l = std::clamp(l, 0.f, 1.f);
  if (s == 0) return RGBA{l, l, l, a};
  // q is the brightest channel level and p the darkest, placed symmetrically about l. Example:
  // l=0.25, s=1 gives q=0.5 and p=0.
  float q = l < .5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  // Clamped: rounding can leave a component a hair outside 0..1, which would read back as a hue wrap.
  auto c = [](float v) { return std::clamp(v, 0.f, 1.f); };
  return RGBA{c(hueToRgb(p, q, h + 1.f / 3)), c(hueToRgb(p, q, h)), c(hueToRgb(p, q, h - 1.f / 3)), a};
}

// Produces h in 0..1, with s and l in 0..1 for inputs in range; any grey gives h=s=0. Example:
// pure blue has mx=1 and mn=0, so l=0.5 and s=1, and h=(0+4)/6≈0.667.
void hslFromRgba(const RGBA& c, float& h, float& s, float& l) {
  float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  l = (mx + mn) / 2;
  if (mx == mn) {
    h = s = 0;
    return;
  }
  float d = mx - mn;
  s = l > .5f ? d / (2 - mx - mn) : d / (mx + mn);
  // The largest channel picks the sextant; when red is largest, 6 is added if g<b so that h stays
  // non-negative. A tie for largest takes the earlier branch.
  if (mx == c.r)
    h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
  else if (mx == c.g)
    h = (c.b - c.r) / d + 2;
  else
    h = (c.r - c.g) / d + 4;
  h /= 6;
  // A hue that rounds to just under one turn is folded to 0, so near-red reads as red.
  if (h >= 1 - 1e-6f) h = 0;
}

namespace {

class ColorFromComponents final : public Patch {
 public:
  explicit ColorFromComponents(const PatchDescription& d) : Patch(d) {
    // Only the identifier "hsl" selects HSL. Its defaults give red (0, 1, 0.5); RGB defaults give
    // white.
    hsl_ = d.identifier == "hsl";
    c1_ = addNumberInput("input1", hsl_ ? 0 : 1);
    c2_ = addNumberInput("input2", hsl_ ? 1 : 1);
    c3_ = addNumberInput("input3", hsl_ ? .5 : 1);
    alpha_ = addNumberInput("inputAlpha", 1);
    out_ = addOutput("outputColor", PortType::Color);
  }
  bool execute(RenderContext&, double) override {
    float a = float(alpha_->numberValue()), x = float(c1_->numberValue()), y = float(c2_->numberValue()),
          z = float(c3_->numberValue());
    // RGB components pass through unclamped, while HSL components are wrapped and clamped by
    // rgbaFromHsl.
    out_->setColor(hsl_ ? rgbaFromHsl(x, y, z, a) : RGBA{x, y, z, a});
    return true;
  }

 private:
  bool hsl_;
  InputPort *c1_, *c2_, *c3_, *alpha_;
  OutputPort* out_;
};

class ColorToComponents final : public Patch {
 public:
  explicit ColorToComponents(const PatchDescription& d) : Patch(d) {
    hsl_ = d.identifier == "hsl";
    in_ = addColorInput("inputColor", RGBA{1, 1, 1, 1});
    o1_ = addOutput("output1", PortType::Number);
    o2_ = addOutput("output2", PortType::Number);
    o3_ = addOutput("output3", PortType::Number);
    alpha_ = addOutput("outputAlpha", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    RGBA c = in_->colorValue();
    if (hsl_) {
      float h, s, l;
      hslFromRgba(c, h, s, l);
      o1_->setNumber(h), o2_->setNumber(s), o3_->setNumber(l);
    } else {
      o1_->setNumber(c.r), o2_->setNumber(c.g), o3_->setNumber(c.b);
    }
    alpha_->setNumber(c.a);
    return true;
  }

 private:
  bool hsl_;
  InputPort* in_;
  OutputPort *o1_, *o2_, *o3_, *alpha_;
};

// Shifts a colour's hue (in turns) and scales its saturation, luminosity and alpha, in HSL.
class ColorTransform final : public Patch {
 public:
  explicit ColorTransform(const PatchDescription& d) : Patch(d) {
    in_ = addColorInput("inputColor", RGBA{1, 1, 1, 1});
    hue_ = addNumberInput("inputHue", 0);
    saturation_ = addNumberInput("inputSaturation", 1);
    luminosity_ = addNumberInput("inputLuminosity", 1);
    alpha_ = addNumberInput("inputAlpha", 1);
    out_ = addOutput("outputColor", PortType::Color);
  }
  bool execute(RenderContext&, double) override {
    const RGBA c = in_->colorValue();
    float h, s, l;
    hslFromRgba(c, h, s, l);
    const float shift = float(hue_->numberValue());
    // A non-finite shift is ignored, keeping the hue wrap finite. Scaled saturation and luminosity
    // are clamped inside rgbaFromHsl.
    const float alpha = std::clamp(c.a * float(alpha_->numberValue()), 0.f, 1.f);
    out_->setColor(rgbaFromHsl(h + (std::isfinite(shift) ? shift : 0.f),
                               s * float(saturation_->numberValue()), l * float(luminosity_->numberValue()),
                               alpha));
    return true;
  }

 private:
  InputPort *in_, *hue_, *saturation_, *luminosity_, *alpha_;
  OutputPort* out_;
};

}  // namespace

void registerColorPatches(PatchRegistry& r) {
  r.registerClass("QCColorFromComponents", &makePatch<ColorFromComponents>);
  r.registerClass("QCColorToComponents", &makePatch<ColorToComponents>);
  r.registerClass("QCColorTransform", &makePatch<ColorTransform>);
}

}  // namespace vp::engine
