// Structure and control: the recursor's frame-to-frame feedback, time lines with stored curves, range,
// noise, the log, mouse interaction with the layers linked to it, and the physics pair (a body that
// integrates the forces of the effects upstream of it).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/internal.h"
#include "foundation/log.h"

namespace vp::engine {

using foundation::as;

namespace {

// ---------------------------------------------------------------------------------------------
// Recursor

// Feeds the outputs of the macro around it back in: for every saved port NAME, the output NAME gives
// the value the macro's own output NAME had when it last finished, or the input "Initial_NAME" on the
// first evaluation and while "inputInitialize" is on.
class Recursor final : public Patch {
 public:
  explicit Recursor(const PatchDescription& d) : Patch(d) {
    initialize_ = addBooleanInput("inputInitialize", false);
    if (auto* saved = as<Array>(state()->objectForKey("savedPorts"))) {
      for (const auto& item : *saved) {
        auto* pair = as<Array>(item.get());
        auto* cls = pair && pair->count() >= 2 ? as<String>(pair->objectAtIndex(0)) : nullptr;
        auto* name = pair && pair->count() >= 2 ? as<String>(pair->objectAtIndex(1)) : nullptr;
        if (!cls || !name || name->str().empty() || outputNamed(name->view())) continue;
        PortType type = portTypeFromClassName(cls->view());
        slots_.push_back({addInput("Initial_" + name->str(), type), addOutput(name->str(), type), nullptr});
      }
    }
  }
  void didLoad() override { resolved_ = false; }
  bool execute(RenderContext&, double) override {
    if (!resolved_) resolve();
    const bool init = first_ || initialize_->booleanValue();
    for (Slot& s : slots_) {
      if (init || !s.feedback)
        s.out->setValue(s.initial->value());
      else
        s.out->setValue(s.feedback->value());
    }
    first_ = false;
    return true;
  }
  void reset() override { first_ = true; }

 private:
  struct Slot {
    InputPort* initial;
    OutputPort* out;
    const OutputPort* feedback;  // the macro's output of the same name; null when it has none
  };
  void resolve() {
    resolved_ = true;
    for (Slot& s : slots_) s.feedback = parent() ? parent()->outputNamed(s.out->key()) : nullptr;
  }
  InputPort* initialize_;
  std::vector<Slot> slots_;
  bool resolved_ = false;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Time line

struct CurvePoint {
  double t, v;
};

// One stored curve: cubic Bézier segments between key frames, each with its two control points.
struct TimeCurve {
  struct Segment {
    CurvePoint p0, p1, p2, p3;
  };
  std::vector<Segment> segments;
  double firstValue = 0, lastValue = 0;
  bool empty = true;

  double valueAt(double t) const noexcept {
    if (empty) return 0;
    if (segments.empty() || t <= segments.front().p0.t)
      return segments.empty() ? firstValue : segments.front().p0.v;
    // The last segment that starts at or before t: equal key times make a jump to the later key.
    const Segment* seg = nullptr;
    for (const Segment& s : segments) {
      if (s.p0.t <= t)
        seg = &s;
      else
        break;
    }
    if (!seg || t >= seg->p3.t) {
      if (seg == &segments.back() || !seg) return lastValue;
      return seg->p3.v;
    }
    const double span = seg->p3.t - seg->p0.t;
    if (span <= 0) return seg->p3.v;
    // Control times are kept inside the segment so that time grows along it; solve x(u) = t.
    const double x0 = seg->p0.t, x1 = std::clamp(seg->p1.t, seg->p0.t, seg->p3.t),
                 x2 = std::clamp(seg->p2.t, seg->p0.t, seg->p3.t), x3 = seg->p3.t;
    double lo = 0, hi = 1, u = (t - x0) / span;
    for (int i = 0; i < 48; ++i) {
      const double x = bezier(x0, x1, x2, x3, u);
      if (std::fabs(x - t) < 1e-12) break;
      (x < t ? lo : hi) = u;
      u = 0.5 * (lo + hi);
    }
    return bezier(seg->p0.v, seg->p1.v, seg->p2.v, seg->p3.v, u);
  }
  static double bezier(double a, double b, double c, double d, double u) noexcept {
    const double m = 1 - u;
    return m * m * m * a + 3 * m * m * u * b + 3 * m * u * u * c + u * u * u * d;
  }
};

CurvePoint pointFrom(const Object* o, CurvePoint def) {
  auto* d = as<Dictionary>(o);
  if (!d) return def;
  return {stateNumber(d, "time", def.t), stateNumber(d, "value", def.v)};
}

// Key frames as files store them: "kf" (time, value), "lc"/"rc" control offsets from the key, or a
// "bezierPath" with the segment's four absolute points when "valid".
TimeCurve curveFromKeyFrames(const Array* keys) {
  TimeCurve c;
  struct Key {
    CurvePoint kf, lc, rc;
    const Array* path = nullptr;
  };
  std::vector<Key> ks;
  for (const auto& item : *keys) {
    auto* k = as<Dictionary>(item.get());
    if (!k || !as<Dictionary>(k->objectForKey("kf"))) continue;
    Key key;
    key.kf = pointFrom(k->objectForKey("kf"), {0, 0});
    key.lc = pointFrom(k->objectForKey("lc"), {0, 0});
    key.rc = pointFrom(k->objectForKey("rc"), {0, 0});
    if (auto* bp = as<Dictionary>(k->objectForKey("bezierPath"))) {
      auto* cps = as<Array>(bp->objectForKey("controlPoints"));
      if (stateBool(bp, "valid", false) && cps && cps->count() == 4) key.path = cps;
    }
    if (!std::isfinite(key.kf.t) || !std::isfinite(key.kf.v)) continue;
    ks.push_back(key);
  }
  std::stable_sort(ks.begin(), ks.end(), [](const Key& a, const Key& b) { return a.kf.t < b.kf.t; });
  if (ks.empty()) return c;
  c.empty = false;
  c.firstValue = ks.front().kf.v;
  c.lastValue = ks.back().kf.v;
  for (size_t i = 0; i + 1 < ks.size(); ++i) {
    const Key &a = ks[i], &b = ks[i + 1];
    TimeCurve::Segment s;
    s.p0 = a.kf;
    s.p3 = b.kf;
    s.p1 = {a.kf.t + a.rc.t, a.kf.v + a.rc.v};
    s.p2 = {b.kf.t + b.lc.t, b.kf.v + b.lc.v};
    if (a.path) {
      CurvePoint p1 = pointFrom(a.path->objectAtIndex(1), s.p1),
                 p2 = pointFrom(a.path->objectAtIndex(2), s.p2);
      if (std::isfinite(p1.t) && std::isfinite(p1.v) && std::isfinite(p2.t) && std::isfinite(p2.v)) {
        s.p1 = p1;
        s.p2 = p2;
      }
    }
    c.segments.push_back(s);
  }
  return c;
}

// Outputs "output_N" for the stored curve of port number N, evaluated at the patch's time.
class TimeLine final : public Patch {
 public:
  explicit TimeLine(const PatchDescription& d) : Patch(d) {
    auto* outer = as<Dictionary>(state()->objectForKey("timeLines"));
    auto* lines = outer ? as<Array>(outer->objectForKey("timeLines")) : nullptr;
    for (size_t i = 0; lines && i < lines->count(); ++i) {
      auto* line = as<Dictionary>(lines->objectAtIndex(i));
      auto* keys = line ? as<Array>(line->objectForKey("keyFrames")) : nullptr;
      if (!keys) continue;
      int64_t number = stateInteger(line, "portNumber", int64_t(i) + 1);
      std::string key = "output_" + std::to_string(number);
      if (outputNamed(key)) continue;
      curves_.push_back({addOutput(key, PortType::Number), curveFromKeyFrames(keys)});
    }
  }
  bool execute(RenderContext&, double time) override {
    for (auto& [out, curve] : curves_) out->setNumber(curve.valueAt(time));
    return true;
  }
  // Ports of curves the file wires but does not store (an empty time line) stay at zero.
  OutputPort* outputForUnknownKey(std::string_view key) override {
    return key.rfind("output_", 0) == 0 ? addOutput(std::string(key), PortType::Number) : nullptr;
  }

 private:
  std::vector<std::pair<OutputPort*, TimeCurve>> curves_;
};

// ---------------------------------------------------------------------------------------------
// Range and noise

// The value clipped to [min, max], wrapped around the range, and mirrored back and forth in it.
class RangeValue final : public Patch {
 public:
  explicit RangeValue(const PatchDescription& d) : Patch(d) {
    value_ = addNumberInput("inputValue", 0);
    min_ = addNumberInput("inputMin", 0);
    max_ = addNumberInput("inputMax", 1);
    clip_ = addOutput("outputClip", PortType::Number);
    wrap_ = addOutput("outputWrap", PortType::Number);
    mirror_ = addOutput("outputMirror", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    double v = value_->numberValue(), lo = min_->numberValue(), hi = max_->numberValue();
    if (lo > hi) std::swap(lo, hi);
    const double span = hi - lo;
    clip_->setNumber(std::clamp(v, lo, hi));
    if (span <= 0 || !std::isfinite(v)) {
      wrap_->setNumber(lo);
      mirror_->setNumber(lo);
      return true;
    }
    const double f = (v - lo) / span;
    wrap_->setNumber(lo + (f - std::floor(f)) * span);
    const double m = std::fmod(std::fabs(f), 2.0);
    mirror_->setNumber(lo + (m <= 1 ? m : 2 - m) * span);
    return true;
  }

 private:
  InputPort *value_, *min_, *max_;
  OutputPort *clip_, *wrap_, *mirror_;
};

// Gradient noise in one to three dimensions ("dimensions"), its lattice shuffled by "randomSeed";
// the output lies in 0..1 and varies smoothly with the coordinates.
class Noise final : public Patch {
 public:
  explicit Noise(const PatchDescription& d) : Patch(d) {
    dims_ = int(std::clamp<int64_t>(stateInteger(state(), "dimensions", 1), 1, 3));
    x_ = addNumberInput("inputX", 0);
    y_ = addNumberInput("inputY", 0);
    z_ = addNumberInput("inputZ", 0);
    out_ = addOutput("outputValue", PortType::Number);
    uint64_t s = uint64_t(stateInteger(state(), "randomSeed", 0)) * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 256; ++i) perm_[i] = uint8_t(i);
    for (int i = 255; i > 0; --i) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      std::swap(perm_[i], perm_[s % uint64_t(i + 1)]);
    }
  }
  bool execute(RenderContext&, double) override {
    const double y = dims_ >= 2 ? y_->numberValue() : 0, z = dims_ >= 3 ? z_->numberValue() : 0;
    out_->setNumber(std::clamp(0.5 + 0.5 * noise(x_->numberValue(), y, z), 0.0, 1.0));
    return true;
  }
  double noise(double x, double y, double z) const noexcept {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0;
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int X = int(int64_t(fx) & 255), Y = int(int64_t(fy) & 255), Z = int(int64_t(fz) & 255);
    x -= fx, y -= fy, z -= fz;
    const double u = fade(x), v = fade(y), w = fade(z);
    auto p = [&](int i) { return int(perm_[i & 255]); };
    const int A = p(X) + Y, AA = p(A) + Z, AB = p(A + 1) + Z, B = p(X + 1) + Y, BA = p(B) + Z,
              BB = p(B + 1) + Z;
    return lerp(w,
                lerp(v, lerp(u, grad(p(AA), x, y, z), grad(p(BA), x - 1, y, z)),
                     lerp(u, grad(p(AB), x, y - 1, z), grad(p(BB), x - 1, y - 1, z))),
                lerp(v, lerp(u, grad(p(AA + 1), x, y, z - 1), grad(p(BA + 1), x - 1, y, z - 1)),
                     lerp(u, grad(p(AB + 1), x, y - 1, z - 1), grad(p(BB + 1), x - 1, y - 1, z - 1))));
  }

 private:
  static double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
  static double lerp(double t, double a, double b) { return a + t * (b - a); }
  static double grad(int h, double x, double y, double z) {
    h &= 15;
    const double u = h < 8 ? x : y, v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
  }
  int dims_;
  InputPort *x_, *y_, *z_;
  OutputPort* out_;
  uint8_t perm_[256];
};

// ---------------------------------------------------------------------------------------------
// Log

// Writes its value to the runner's log each time it changes (and once at the start), prefixed by the
// node's name so that several log patches can be told apart.
class LogPatch final : public Patch {
 public:
  explicit LogPatch(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Consumer);
    addEnableInput();
    value_ = addInput("inputValue", PortType::Virtual);
  }
  bool execute(RenderContext&, double) override {
    if (!logged_ || value_->changed()) {
      logged_ = true;
      const Object* o = value_->objectValue();
      std::string text =
          o && (o->kind() == foundation::Kind::Dictionary || o->kind() == foundation::Kind::Array)
              ? o->description()
              : value_->stringValue();
      foundation::logMessage(key() + ": " + text);
    }
    return true;
  }
  void reset() override { logged_ = false; }

 private:
  InputPort* value_;
  bool logged_ = false;
};

// ---------------------------------------------------------------------------------------------
// Mouse interaction

// Hover, press and drag on the layers wired to "outputInteraction". The layers report where they
// drew (InteractionLink); the pointer is tested against what they drew in the previous frame.
class MouseInteraction final : public Patch {
 public:
  explicit MouseInteraction(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    initialX_ = addNumberInput("inputInitialXDrag", 0);
    initialY_ = addNumberInput("inputInitialYDrag", 0);
    resetDrag_ = addBooleanInput("inputResetDrag", false);
    over_ = addOutput("outputMouseOver", PortType::Boolean);
    down_ = addOutput("outputMouseDown", PortType::Boolean);
    click_ = addOutput("outputMouseClick", PortType::Boolean);
    dragX_ = addOutput("outputXDrag", PortType::Number);
    dragY_ = addOutput("outputYDrag", PortType::Number);
    interaction_ = addOutput("outputInteraction", PortType::Virtual);
    link_ = make<InteractionLink>();
    interaction_->setObject(link_, PortType::Structure);
  }
  bool execute(RenderContext& ctx, double) override {
    if (!started_ || resetDrag_->booleanValue()) {
      started_ = true;
      dragX_->setNumber(initialX_->numberValue());
      dragY_->setNumber(initialY_->numberValue());
    }
    link_->nextFrame(ctx.frame);
    const double a = ctx.viewportWidth > 0 && ctx.viewportHeight > 0
                         ? double(ctx.viewportHeight) / ctx.viewportWidth
                         : 0.75;
    const double px = ctx.pointer.x * 2.0 - 1.0, py = (ctx.pointer.y * 2.0 - 1.0) * a;
    const bool button = ctx.pointer.button[0];
    const bool over = link_->hits(ctx.pointer.x, ctx.pointer.y);
    click_->setBoolean(false);
    if (button && !wasButton_ && over) {
      pressed_ = true;
      lastX_ = px, lastY_ = py;
    } else if (!button && pressed_) {
      pressed_ = false;
      click_->setBoolean(over);
    }
    if (pressed_) {
      dragX_->setNumber(dragX_->numberValue() + (px - lastX_));
      dragY_->setNumber(dragY_->numberValue() + (py - lastY_));
      lastX_ = px, lastY_ = py;
    }
    wasButton_ = button;
    over_->setBoolean(over);
    down_->setBoolean(pressed_);
    return true;
  }
  void reset() override { started_ = pressed_ = wasButton_ = false; }

 private:
  InputPort *initialX_, *initialY_, *resetDrag_;
  OutputPort *over_, *down_, *click_, *dragX_, *dragY_, *interaction_;
  Ref<InteractionLink> link_;
  bool started_ = false, pressed_ = false, wasButton_ = false;
  double lastX_ = 0, lastY_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Physics

class Physics;

// Passes each "input_{i-1}" through to "output_i" and adds "effect_i" as a force on the value to
// the bodies downstream ("force" is the only kind files store).
class PhysicsEffect final : public Patch {
 public:
  explicit PhysicsEffect(const PatchDescription& d) : Patch(d) {
    const int n = int(std::clamp<int64_t>(stateInteger(state(), "numberOfInputs", 1), 1, 64));
    sampling_ = addBooleanInput("inputSampling", false);
    for (int i = 1; i <= n; ++i) {
      channels_.push_back({addNumberInput("input_" + std::to_string(i - 1), 0),
                           addNumberInput("effect_" + std::to_string(i), 0),
                           addOutput("output_" + std::to_string(i), PortType::Number)});
    }
  }
  bool execute(RenderContext& ctx, double) override {
    stamp_ = ctx.frameStamp;
    for (auto& c : channels_) c.out->setNumber(c.in->numberValue());
    return true;
  }
  // The force on channel i this frame; nothing when the effect did not run this frame or samples.
  double forceFor(size_t i, uint64_t frameStamp) const noexcept {
    if (stamp_ != frameStamp || i >= channels_.size() || sampling_->booleanValue()) return 0;
    const double f = channels_[i].effect->numberValue();
    return std::isfinite(f) ? f : 0;
  }
  size_t channelOf(const OutputPort* out) const noexcept {
    for (size_t i = 0; i < channels_.size(); ++i)
      if (channels_[i].out == out) return i;
    return size_t(-1);
  }
  const InputPort* inputOf(size_t i) const noexcept {
    return i < channels_.size() ? channels_[i].in : nullptr;
  }

 private:
  struct Channel {
    InputPort *in, *effect;
    OutputPort* out;
  };
  InputPort* sampling_;
  std::vector<Channel> channels_;
  uint64_t stamp_ = 0;
};

// A body per channel: "output_i" is "input_i" moved on by a velocity that the forces of the effects
// upstream accelerate and "inputFriction" slows. While "inputSampling" is on the output follows the
// input and the velocity is measured from its motion, so that a released drag keeps its momentum.
// The workshop compositions feed the output back through a recursor, which makes this integrate.
class Physics final : public Patch {
 public:
  explicit Physics(const PatchDescription& d) : Patch(d) {
    const int n = int(std::clamp<int64_t>(stateInteger(state(), "numberOfInputs", 1), 1, 64));
    friction_ = addNumberInput("inputFriction", 0);
    sampling_ = addBooleanInput("inputSampling", false);
    for (int i = 1; i <= n; ++i) {
      Body b;
      b.in = addNumberInput("input_" + std::to_string(i), 0);
      b.out = addOutput("output_" + std::to_string(i), PortType::Number);
      bodies_.push_back(std::move(b));
    }
  }
  void didLoad() override { gathered_ = false; }
  bool execute(RenderContext& ctx, double time) override {
    if (!gathered_) gatherEffects();
    double dt = lastTime_ >= 0 ? time - lastTime_ : 0;
    if (!(dt > 0) || dt > 0.25) dt = lastTime_ >= 0 && dt > 0.25 ? 0.25 : 0;  // a stall is not a kick
    lastTime_ = time;
    const bool sampling = sampling_->booleanValue();
    const double friction = std::max(0.0, friction_->numberValue());
    for (Body& b : bodies_) {
      const double x = b.in->numberValue();
      if (sampling) {
        if (dt > 0 && b.hasLast) b.velocity = 0.5 * b.velocity + 0.5 * (x - b.lastIn) / dt;
        b.out->setNumber(x);
      } else {
        double force = 0;
        for (const auto& [effect, channel] : b.effects) force += effect->forceFor(channel, ctx.frameStamp);
        b.velocity += force * dt;
        b.velocity *= std::exp(-friction * dt);
        if (!std::isfinite(b.velocity)) b.velocity = 0;
        b.out->setNumber(x + b.velocity * dt);
      }
      b.lastIn = x;
      b.hasLast = true;
    }
    return true;
  }
  void reset() override {
    lastTime_ = -1;
    for (Body& b : bodies_) b.velocity = 0, b.hasLast = false;
  }

 private:
  struct Body {
    InputPort* in = nullptr;
    OutputPort* out = nullptr;
    double velocity = 0, lastIn = 0;
    bool hasLast = false;
    std::vector<std::pair<const PhysicsEffect*, size_t>> effects;
  };
  // Walks upstream from each input through splitters and macro boundaries to the effects that feed it.
  void gatherEffects() {
    gathered_ = true;
    for (Body& b : bodies_) {
      b.effects.clear();
      std::vector<const OutputPort*> todo{b.in->source()}, seen;
      while (!todo.empty() && seen.size() < 4096) {
        const OutputPort* out = todo.back();
        todo.pop_back();
        if (!out || std::find(seen.begin(), seen.end(), out) != seen.end()) continue;
        seen.push_back(out);
        Patch* owner = out->owner();
        if (auto* effect = dynamic_cast<const PhysicsEffect*>(owner)) {
          const size_t ch = effect->channelOf(out);
          if (ch == size_t(-1)) continue;
          b.effects.push_back({effect, ch});
          todo.push_back(effect->inputOf(ch)->source());
        } else if (auto* macro = dynamic_cast<MacroPatch*>(owner)) {
          for (const auto& po : macro->publishedOutputs())
            if (po.outer == out) todo.push_back(po.inner);
          for (const auto& pi : macro->publishedInputs())
            if (pi.proxy == out) todo.push_back(pi.outer->source());
        } else if (owner->className() == "QCSplitter") {
          for (const auto& i : owner->inputs()) todo.push_back(i->source());
        }
      }
    }
  }
  InputPort *friction_, *sampling_;
  std::vector<Body> bodies_;
  double lastTime_ = -1;
  bool gathered_ = false;
};

}  // namespace

void registerControlPatches(PatchRegistry& r) {
  r.registerClass("QCRecursor", &makePatch<Recursor>);
  r.registerClass("QCTimeLine", &makePatch<TimeLine>);
  r.registerClass("QCRangeValue", &makePatch<RangeValue>);
  r.registerClass("QCNoise", &makePatch<Noise>);
  r.registerClass("QCLog", &makePatch<LogPatch>);
  r.registerClass("QCMouseInteraction", &makePatch<MouseInteraction>);
  r.registerClass("QCPhysics", &makePatch<Physics>);
  r.registerClass("QCPhysicsEffect", &makePatch<PhysicsEffect>);
}

}  // namespace vp::engine
