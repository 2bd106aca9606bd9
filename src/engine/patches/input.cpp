// Input and the destination: mouse, keyboard and the size of what is rendered into.
#include <cstdio>

#include "engine/patch.h"

namespace vp::engine {
namespace {

double aspect(const RenderContext& ctx) {
  return ctx.viewportWidth > 0 && ctx.viewportHeight > 0 ? double(ctx.viewportHeight) / ctx.viewportWidth
                                                         : 0.75;
}

// The pointer in composition units: x from -1 to 1 across the view, y scaled by the same factor.
class Mouse final : public Patch {
 public:
  explicit Mouse(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    scrollFactor_ = addNumberInput("inputScrollFactor", 1);
    resetScroll_ = addBooleanInput("inputResetScroll", false);
    x_ = addOutput("outputX", PortType::Number);
    y_ = addOutput("outputY", PortType::Number);
    b1_ = addOutput("outputButton1", PortType::Boolean);
    b2_ = addOutput("outputButton2", PortType::Boolean);
    b3_ = addOutput("outputButton3", PortType::Boolean);
    sx_ = addOutput("outputScrollX", PortType::Number);
    sy_ = addOutput("outputScrollY", PortType::Number);
  }
  bool execute(RenderContext& ctx, double) override {
    double a = aspect(ctx);
    x_->setNumber(ctx.pointer.x * 2.0 - 1.0);
    y_->setNumber((ctx.pointer.y * 2.0 - 1.0) * a);
    b1_->setBoolean(ctx.pointer.button[0]);
    b2_->setBoolean(ctx.pointer.button[1]);
    b3_->setBoolean(ctx.pointer.button[2]);
    if (resetScroll_->booleanValue()) scrollX_ = scrollY_ = 0;
    double f = scrollFactor_->numberValue();
    scrollX_ += ctx.pointer.scrollX * f;
    scrollY_ += ctx.pointer.scrollY * f;
    sx_->setNumber(scrollX_);
    sy_->setNumber(scrollY_);
    return true;
  }
  void reset() override { scrollX_ = scrollY_ = 0; }

 private:
  InputPort *scrollFactor_, *resetScroll_;
  OutputPort *x_, *y_, *b1_, *b2_, *b3_, *sx_, *sy_;
  double scrollX_ = 0, scrollY_ = 0;
};

// One boolean output per watched key ("key_0020" for space), true while the key is held.
class Keyboard final : public Patch {
 public:
  explicit Keyboard(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    if (auto* keys = foundation::as<foundation::Data>(state()->objectForKey("keys"))) {
      // Big-endian UTF-16 code units.
      for (size_t i = 0; i + 1 < keys->length(); i += 2)
        addKey(uint32_t(keys->bytes()[i]) << 8 | keys->bytes()[i + 1]);
    }
  }
  OutputPort* outputForUnknownKey(std::string_view key) override {
    // A key the file wires but did not list: "key_XXXX" with four hex digits.
    if (key.size() != 8 || key.substr(0, 4) != "key_") return nullptr;
    unsigned code = 0;
    if (std::sscanf(std::string(key.substr(4)).c_str(), "%4x", &code) != 1) return nullptr;
    return addKey(code);
  }
  bool execute(RenderContext& ctx, double) override {
    for (auto& k : keys_) k.out->setBoolean(ctx.keysDown && ctx.keysDown[k.code]);
    return true;
  }

 private:
  OutputPort* addKey(uint32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "key_%04X", code & 0xFFFF);
    if (auto* existing = outputNamed(name)) return existing;
    uint32_t c = code & 0xFFFF;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    keys_.push_back({c, addOutput(name, PortType::Boolean)});
    return keys_.back().out;
  }
  struct Key {
    uint32_t code;
    OutputPort* out;
  };
  std::vector<Key> keys_;
};

// The display drawn on: its size in pixels (the drawable's, so twice the points on a 2× screen) and
// units, and its resolution, which carries the pixel density.
class ScreenInfo final : public Patch {
 public:
  explicit ScreenInfo(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    pw_ = addOutput("outputPixelsWide", PortType::Index);
    ph_ = addOutput("outputPixelsHigh", PortType::Index);
    w_ = addOutput("outputWidth", PortType::Number);
    h_ = addOutput("outputHeight", PortType::Number);
    ratio_ = addOutput("outputRatio", PortType::Number);
    res_ = addOutput("outputResolution", PortType::Number);
  }
  bool execute(RenderContext& ctx, double) override {
    pw_->setIndex(uint32_t(ctx.viewportWidth));
    ph_->setIndex(uint32_t(ctx.viewportHeight));
    w_->setNumber(2.0);
    h_->setNumber(2.0 * aspect(ctx));
    ratio_->setNumber(ctx.viewportHeight > 0 ? double(ctx.viewportWidth) / ctx.viewportHeight : 0);
    res_->setNumber(72.0 * ctx.pixelScale);  // dots per inch, 72 per point
    return true;
  }

 private:
  OutputPort *pw_, *ph_, *w_, *h_, *ratio_, *res_;
};

}  // namespace

void registerInputPatches(PatchRegistry& r) {
  r.registerClass("QCMouse", &makePatch<Mouse>);
  r.registerClass("QCKeyboard", &makePatch<Keyboard>);
  r.registerClass("QCScreenInfo", &makePatch<ScreenInfo>);
}

}  // namespace vp::engine
