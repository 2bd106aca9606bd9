// Time: the patch clock, oscillators, interpolation, smoothing, random values and differentials.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "engine/patch.h"

namespace vp::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Always in [0, 1), including for negative input: fract(-0.25) is 0.75. This keeps the waveforms
// and repeat modes periodic before time 0.
double fract(double x) { return x - std::floor(x); }

// A small deterministic generator: the same seed gives the same sequence on every run.
struct Random {
  uint64_t s;
  // A seed of 0 is swapped for a fixed non-zero constant, since shifts and xors of a zero state
  // only ever give zero.
  explicit Random(uint64_t seed) : s(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  double next() {  // 0..1
    // Each call advances the state with three shift-and-xor steps and returns a fraction taken
    // from its high bits, so the sequence depends only on the seed.
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return double(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

// Stateless: the same seed and step n always give the same value, so callers can ask for any step,
// such as the next one, without keeping a generator.
double hashUnit(uint64_t seed, int64_t n) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + uint64_t(n) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 30, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 27, x *= 0x94D049BB133111EBull, x ^= x >> 31;
  return double(x >> 11) * (1.0 / 9007199254740992.0);
}

// Easing curves by the interpolation codes stored in files.
double ease(uint32_t type, double p) {
  // p is clamped first, so every curve starts at 0 and ends at 1, and progress past the end holds
  // the final value.
  p = std::clamp(p, 0.0, 1.0);
  switch (type) {
    case 0:
      return p;  // linear
    case 1:
      return p * p;  // quadratic in
    case 2:
      return 1 - (1 - p) * (1 - p);  // quadratic out
    case 3:
      // Example: p = 0.25 gives 0.125 and p = 0.75 gives 0.875, symmetric about the midpoint.
      return p < .5 ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p);  // quadratic in-out
    case 4:
      return p * p * p;  // cubic in
    case 5:
      return 1 - std::pow(1 - p, 3);  // cubic out
    case 6:
      // Cubic in-out, built like the quadratic one but with a factor of 4.
      return p < .5 ? 4 * p * p * p : 1 - 4 * std::pow(1 - p, 3);
    case 7:
      // The p == 0 case is needed because the formula alone gives about 0.001 there, not 0.
      return p == 0 ? 0 : std::pow(2, 10 * (p - 1));  // exponential in
    case 8:
      return p == 1 ? 1 : 1 - std::pow(2, -10 * p);  // exponential out
    case 9:
      // Exponential in-out. Both ends are returned exactly, for the same reason as in the
      // one-sided exponential curves.
      if (p == 0 || p == 1) return p;
      return p < .5 ? std::pow(2, 20 * p - 10) / 2 : (2 - std::pow(2, -20 * p + 10)) / 2;
    case 10:
      return 1 - std::cos(p * kPi / 2);  // sine in
    case 11:
      return std::sin(p * kPi / 2);  // sine out
    case 12:
      return (1 - std::cos(p * kPi)) / 2;  // sine in-out
    // Unknown codes fall back to linear.
    default:
      return p;
  }
}

class TimePatch final : public Patch {
 public:
  explicit TimePatch(const PatchDescription& d) : Patch(d) {
    out_ = addOutput("outputTime", PortType::Number);
  }
  // Outputs the patch time the caller passes in, unchanged.
  bool execute(RenderContext&, double time) override {
    out_->setNumber(time);
    return true;
  }

 private:
  OutputPort* out_;
};

class LFO final : public Patch {
 public:
  explicit LFO(const PatchDescription& d) : Patch(d) {
    type_ = addIndexInput("inputType", 0);
    period_ = addNumberInput("inputPeriod", 1);
    phase_ = addNumberInput("inputPhase", 0);
    amplitude_ = addNumberInput("inputAmplitude", 0.5);
    offset_ = addNumberInput("inputOffset", 0.5);
    pwm_ = addNumberInput("inputPWMRatio", 0.25);
    seed_ = uint64_t(stateInteger(state(), "randomSeed", 1));
    out_ = addOutput("outputValue", PortType::Number);
  }
  bool execute(RenderContext&, double time) override {
    double period = period_->numberValue(), amp = amplitude_->numberValue(), off = offset_->numberValue();
    // A zero or non-finite period leaves no usable cycle count, so the output is just the offset.
    if (period == 0 || !std::isfinite(period)) {
      out_->setNumber(off);
      return true;
    }
    // Phase is in degrees, with 360 shifting by one whole cycle. With period 2, time 1 and phase
    // 90, cycles is 0.5 + 0.25 = 0.75.
    double cycles = time / period + phase_->numberValue() / 360.0;
    double f = fract(cycles), w = 0;
    switch (type_->indexValue()) {
      case 0:
        w = std::sin(2 * kPi * cycles);
        break;
      case 1:
        w = std::cos(2 * kPi * cycles);
        break;
      case 2:
        // The triangle peaks at 1 when f = 0.25, bottoms at -1 when f = 0.75, and returns to 0 at
        // the end of the cycle.
        w = f < .25 ? 4 * f : f < .75 ? 2 - 4 * f : 4 * f - 4;
        break;  // triangle starting at 0
      case 3:
        w = f < .5 ? 1 : -1;
        break;
      case 4:
        w = 2 * f - 1;
        break;
      case 5:
        w = 1 - 2 * f;
        break;
      case 6:
        // Pulse: +1 for the first inputPWMRatio fraction of each cycle, -1 for the rest.
        w = f < pwm_->numberValue() ? 1 : -1;
        break;
      case 7:
        // One random level per whole cycle, held for that cycle and repeatable from the seed.
        w = 2 * hashUnit(seed_, int64_t(std::floor(cycles))) - 1;
        break;
      default:
        w = std::sin(2 * kPi * cycles);
        break;
    }
    // With the default offset and amplitude of 0.5, waveforms in -1..1 map to 0..1.
    out_->setNumber(off + amp * w);
    return true;
  }

 private:
  InputPort *type_, *period_, *phase_, *amplitude_, *offset_, *pwm_;
  OutputPort* out_;
  uint64_t seed_;
};

// From value 1 to value 2 over the duration, repeated by mode: 0 once, 1 loop, 2 mirrored loop,
// 3 mirrored once.
class Interpolation final : public Patch {
 public:
  explicit Interpolation(const PatchDescription& d) : Patch(d) {
    v1_ = addNumberInput("inputValue1", 0);
    v2_ = addNumberInput("inputValue2", 1);
    duration_ = addNumberInput("inputDuration", 1);
    repeat_ = addIndexInput("inputRepeat", 1);
    tension_ = addNumberInput("inputTension", 0);
    interp_ = addIndexInput("inputInterpolation", 0);
    out_ = addOutput("outputValue", PortType::Number);
  }
  bool execute(RenderContext&, double time) override {
    double dur = duration_->numberValue();
    // A duration of 0 or less puts the progress straight at the end.
    double p = dur > 0 ? time / dur : 1;
    switch (repeat_->indexValue()) {
      case 0:
        p = std::clamp(p, 0.0, 1.0);
        break;
      case 1:
        p = fract(p);
        break;
      case 2: {
        // The mirrored loop spans two durations: p = 1.5 gives m = 1.5, and so 0.5 on the way
        // back.
        double m = fract(p / 2) * 2;
        p = m <= 1 ? m : 2 - m;
        break;
      }
      case 3:
        // Mirrored once: up to 1, back down to 0 at p = 2, then held at 0. For example, p = 1.5
        // gives 0.5.
        p = p <= 1 ? std::max(p, 0.0) : std::max(0.0, 2 - p);
        break;
      default:
        p = fract(p);
        break;
    }
    double e = ease(interp_->indexValue(), p);
    double a = v1_->numberValue(), b = v2_->numberValue();
    // The eased progress blends value 1 into value 2; when value 2 is below value 1, the output
    // runs downward.
    out_->setNumber(a + (b - a) * e);
    return true;
  }

 private:
  InputPort *v1_, *v2_, *duration_, *repeat_, *tension_, *interp_;
  OutputPort* out_;
};

// Moves its output toward the input over the increasing or decreasing duration.
class Smooth final : public Patch {
 public:
  explicit Smooth(const PatchDescription& d) : Patch(d) {
    in_ = addNumberInput("inputValue", 0);
    upDuration_ = addNumberInput("inputIncreasingDuration", 1);
    downDuration_ = addNumberInput("inputDecreasingDuration", 1);
    upInterp_ = addIndexInput("inputIncreasingInterpolation", 0);
    downInterp_ = addIndexInput("inputDecreasingInterpolation", 0);
    out_ = addOutput("outputValue", PortType::Number);
  }
  bool execute(RenderContext&, double time) override {
    double target = in_->numberValue();
    // The first evaluation, and the first after reset, jumps straight to the input with no
    // transition.
    if (!started_) {
      started_ = true;
      from_ = current_ = to_ = target;
      start_ = time;
    } else if (target != to_) {
      from_ = current_;
      to_ = target;
      start_ = time;
    }
    // The direction picks the duration and the curve; an equal start and end count as increasing.
    bool up = to_ >= from_;
    double dur = (up ? upDuration_ : downDuration_)->numberValue();
    // ease clamps p, so once the duration has passed, the output holds at the target.
    double p = dur > 0 ? (time - start_) / dur : 1;
    current_ = from_ + (to_ - from_) * ease((up ? upInterp_ : downInterp_)->indexValue(), p);
    out_->setNumber(current_);
    return true;
  }
  void reset() override { started_ = false; }

 private:
  InputPort *in_, *upDuration_, *downDuration_, *upInterp_, *downInterp_;
  OutputPort* out_;
  bool started_ = false;
  double from_ = 0, to_ = 0, current_ = 0, start_ = 0;
};

// A random value between min and max; `variability` sets how far it moves each evaluation, and
// with usePerlinNoise it wanders smoothly with time.
class RandomPatch final : public Patch {
 public:
  explicit RandomPatch(const PatchDescription& d)
      : Patch(d), rng_(uint64_t(stateInteger(d.state.get(), "randomSeed", 1))) {
    min_ = addNumberInput("inputMin", 0);
    max_ = addNumberInput("inputMax", 1);
    seed_ = uint64_t(stateInteger(state(), "randomSeed", 1));
    // Clamped to 0..1, so the blend below keeps unit_ within 0..1.
    variability_ = std::clamp(stateNumber(state(), "variability", 1), 0.0, 1.0);
    perlin_ = stateBool(state(), "usePerlinNoise", false);
    out_ = addOutput("outputValue", PortType::Number);
    // A first draw provides a value before any evaluation.
    unit_ = rng_.next();
  }
  bool execute(RenderContext&, double time) override {
    if (perlin_) {
      // Smooth value noise: one random value per second of patch time, eased between.
      double t = time * (0.5 + 4 * variability_);
      int64_t i = int64_t(std::floor(t));
      // A smoothstep weight: 0 at one step and 1 at the next, with zero slope at both; f = 0.5
      // gives 0.5.
      double f = t - double(i), s = f * f * (3 - 2 * f);
      unit_ = hashUnit(seed_, i) * (1 - s) + hashUnit(seed_, i + 1) * s;
    } else {
      // Moves unit_ a variability fraction of the way toward a new draw. Variability 1 takes a
      // fresh value every evaluation; 0 never moves from the first draw.
      unit_ += (rng_.next() - unit_) * variability_;
    }
    double a = min_->numberValue(), b = max_->numberValue();
    out_->setNumber(a + (b - a) * unit_);
    return true;
  }

 private:
  InputPort *min_, *max_;
  OutputPort* out_;
  Random rng_;
  uint64_t seed_;
  double variability_, unit_;
  bool perlin_;
};

// "derivator": the rate of change per second; "integrator": the running integral over time.
class DifferentialValue final : public Patch {
 public:
  explicit DifferentialValue(const PatchDescription& d) : Patch(d) {
    integrate_ = d.identifier == "integrator";
    in_ = addNumberInput("inputValue", 0);
    reset_ = addBooleanInput("inputResetSignal", false);
    out_ = addOutput("outputValue", PortType::Number);
  }
  bool execute(RenderContext&, double time) override {
    double v = in_->numberValue();
    // The first evaluation, and any evaluation with the reset signal true, outputs 0 and clears
    // the integral. A reset held true keeps the output at 0.
    if (reset_->booleanValue() || !started_) {
      started_ = true;
      acc_ = 0;
      out_->setNumber(0);
    } else {
      double dt = time - lastTime_;
      if (integrate_) {
        // Rectangle rule using the current value: a value of 2 held over 0.5 seconds adds 1.
        acc_ += v * dt;
        out_->setNumber(acc_);
      } else {
        // An interval of zero, or a time that went backwards, gives 0 instead of a division by
        // zero or a negative interval.
        out_->setNumber(dt > 0 ? (v - lastValue_) / dt : 0);
      }
    }
    // Updated on every evaluation, resets included, so the next difference is measured from this
    // one.
    lastTime_ = time;
    lastValue_ = v;
    return true;
  }
  void reset() override { started_ = false; }

 private:
  InputPort *in_, *reset_;
  OutputPort* out_;
  bool integrate_, started_ = false;
  double acc_ = 0, lastTime_ = 0, lastValue_ = 0;
};

// A stopwatch on the patch clock: runs from the first evaluation, stops and starts again on the rising
// edges of its signals, and goes back to 0 on reset.
class Clock final : public Patch {
 public:
  explicit Clock(const PatchDescription& d) : Patch(d) {
    start_ = addBooleanInput("inputStartSignal", false);
    stop_ = addBooleanInput("inputStopSignal", false);
    reset_ = addBooleanInput("inputResetSignal", false);
    out_ = addOutput("outputTime", PortType::Number);
  }
  bool execute(RenderContext&, double time) override {
    if (!started_) {
      started_ = true;
      last_ = time;
    }
    // The time since the previous evaluation is counted before the signals are read. A stop
    // therefore takes effect from this evaluation on, while the interval up to it still counts.
    if (running_) elapsed_ += time - last_;
    last_ = time;
    bool start = start_->booleanValue(), stop = stop_->booleanValue(), reset = reset_->booleanValue();
    // Only rising edges act, so a signal held true acts once. When start and stop rise together,
    // stop is applied last and the clock stops.
    if (start && !lastStart_) running_ = true;
    if (stop && !lastStop_) running_ = false;
    if (reset && !lastReset_) elapsed_ = 0;
    lastStart_ = start, lastStop_ = stop, lastReset_ = reset;
    out_->setNumber(elapsed_);
    return true;
  }
  void reset() override {
    // Returns to the constructed state: running, at 0, with every signal seen as low.
    started_ = false, running_ = true, elapsed_ = 0;
    lastStart_ = lastStop_ = lastReset_ = false;
  }

 private:
  InputPort *start_, *stop_, *reset_;
  OutputPort* out_;
  bool started_ = false, running_ = true, lastStart_ = false, lastStop_ = false, lastReset_ = false;
  double elapsed_ = 0, last_ = 0;
};

// The wall clock: seconds since 2001-01-01 00:00:00 UTC, the reference date the file format's
// times are counted from.
class SystemTime final : public Patch {
 public:
  explicit SystemTime(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    out_ = addOutput("outputTime", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    using namespace std::chrono;
    double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    out_->setNumber(unix - foundation::Date::kUnixEpochOffset);
    return true;
  }

 private:
  OutputPort* out_;
};

}  // namespace

// QCDifferentialValue covers both the derivator and the integrator; the description's identifier
// chooses between them at construction.
void registerTimePatches(PatchRegistry& r) {
  r.registerClass("QCClock", &makePatch<Clock>);
  r.registerClass("QCSystemTime", &makePatch<SystemTime>);
  r.registerClass("QCTime", &makePatch<TimePatch>);
  r.registerClass("QCLFO", &makePatch<LFO>);
  r.registerClass("QCInterpolation", &makePatch<Interpolation>);
  r.registerClass("QCSmooth", &makePatch<Smooth>);
  r.registerClass("QCRandom", &makePatch<RandomPatch>);
  r.registerClass("QCDifferentialValue", &makePatch<DifferentialValue>);
}

}  // namespace vp::engine
