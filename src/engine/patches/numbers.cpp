// Numbers and logic: splitters, multiplexers, math, rounding, logic, conditions, counters, signals,
// sample-and-hold and anchor positions.
#include <algorithm>
#include <cmath>

#include "engine/patch.h"

namespace vp::engine {
namespace {

// A missing or empty "portClass" gives def, which is Virtual unless the caller passes another
// type.
PortType statePortType(const Dictionary* state, PortType def = PortType::Virtual) {
  std::string cls = stateString(state, "portClass");
  return cls.empty() ? def : portTypeFromClassName(cls);
}

// A relay and type converter; the usual inner end of a published port.
class Splitter final : public Patch {
 public:
  // The port type is fixed when the patch is built from its state; input and output always share
  // it.
  explicit Splitter(const PatchDescription& d) : Patch(d) {
    PortType t = statePortType(state());
    in_ = addInput("input", t);
    out_ = addOutput("output", t);
    // Only whether each key exists decides if it clamps, so an explicit minimum of 0 still clamps.
    hasMin_ = state()->objectForKey("inputMin") != nullptr;
    hasMax_ = state()->objectForKey("inputMax") != nullptr;
    min_ = stateNumber(state(), "inputMin", 0);
    max_ = stateNumber(state(), "inputMax", 0);
    // Only Number and Index ports clamp; other types just relay.
    clamps_ = (t == PortType::Number || t == PortType::Index) && (hasMin_ || hasMax_);
  }
  bool execute(RenderContext&, double) override {
    if (!clamps_) {
      // A Number output takes the input converted to a number; any other type passes the value
      // unchanged.
      if (out_->type() == PortType::Number)
        out_->setNumber(in_->numberValue());
      else
        out_->setValue(in_->value());
      return true;
    }
    double v = in_->numberValue();
    // The maximum is applied before the minimum, so the minimum wins when they cross. Example: min
    // 5, max 3, input 4 gives 3, then 5.
    if (hasMax_ && v > max_) v = max_;
    if (hasMin_ && v < min_) v = min_;
    // An Index output truncates toward zero and sends non-positive values and NaN to 0. Example:
    // 2.7 gives 2, and -1 gives 0.
    if (out_->type() == PortType::Index)
      out_->setIndex(v > 0 ? uint32_t(v) : 0);
    else
      out_->setNumber(v);
    return true;
  }

 private:
  InputPort* in_;
  OutputPort* out_;
  bool hasMin_, hasMax_, clamps_;
  double min_, max_;
};

class Multiplexer final : public Patch {
 public:
  explicit Multiplexer(const PatchDescription& d) : Patch(d) {
    PortType t = statePortType(state());
    // Clamped to 1 through 1024, so sources_ is never empty and size() - 1 below cannot wrap.
    int64_t n = std::clamp<int64_t>(stateInteger(state(), "inputCount", 2), 1, 1024);
    index_ = addIndexInput("inputIndex", 0);
    for (int64_t i = 0; i < n; ++i) sources_.push_back(addInput("source_" + std::to_string(i), t));
    out_ = addOutput("output", t);
  }
  bool execute(RenderContext&, double) override {
    // An index past the end selects the last source. Example: index 7 with three sources gives
    // source_2.
    size_t i = std::min<size_t>(index_->indexValue(), sources_.size() - 1);
    out_->setValue(sources_[i]->value());
    return true;
  }

 private:
  InputPort* index_;
  std::vector<InputPort*> sources_;
  OutputPort* out_;
};

class Demultiplexer final : public Patch {
 public:
  explicit Demultiplexer(const PatchDescription& d) : Patch(d) {
    PortType t = statePortType(state());
    int64_t n = std::clamp<int64_t>(stateInteger(state(), "outputCount", 2), 1, 1024);
    // When set, unselected outputs are emptied every frame; otherwise they keep the last value
    // they were sent.
    resetOutputs_ = stateBool(state(), "resetOutputs", false);
    index_ = addIndexInput("inputIndex", 0);
    in_ = addInput("input", t);
    for (int64_t i = 0; i < n; ++i) outs_.push_back(addOutput("destination_" + std::to_string(i), t));
  }
  bool execute(RenderContext&, double) override {
    // Out-of-range indices select the last output, as in the multiplexer.
    size_t sel = std::min<size_t>(index_->indexValue(), outs_.size() - 1);
    for (size_t i = 0; i < outs_.size(); ++i) {
      if (i == sel)
        outs_[i]->setValue(in_->value());
      else if (resetOutputs_)
        outs_[i]->setValue(PortValue{});
    }
    return true;
  }

 private:
  InputPort* index_;
  InputPort* in_;
  std::vector<OutputPort*> outs_;
  bool resetOutputs_;
};

// Operation codes as stored in files.
double applyOperation(uint32_t op, double a, double b) {
  // Codes 0 to 7 are add, subtract, multiply, divide, modulo, power, minimum and maximum; any
  // other code passes a through. fmod keeps the sign of a, so fmod(-7, 3) is -1.
  switch (op) {
    case 0:
      return a + b;
    case 1:
      return a - b;
    case 2:
      return a * b;
    case 3:
      return b == 0 ? 0 : a / b;  // a division by zero gives 0, never inf/nan downstream
    case 4:
      return b == 0 ? 0 : std::fmod(a, b);
    case 5:
      return std::pow(a, b);
    case 6:
      return std::min(a, b);
    case 7:
      return std::max(a, b);
    default:
      return a;
  }
}

class MathPatch final : public Patch {
 public:
  explicit MathPatch(const PatchDescription& d) : Patch(d) {
    // Prefers "numberOfOperations", then "operationCount", then 1. The count is clamped to 0
    // through 64, and with 0 the output equals the input.
    int64_t n = stateInteger(state(), "numberOfOperations", stateInteger(state(), "operationCount", 1));
    n = std::clamp<int64_t>(n, 0, 64);
    value_ = addNumberInput("inputValue", 0);
    for (int64_t i = 1; i <= n; ++i) {
      ops_.push_back({addIndexInput("operation_" + std::to_string(i), 0),
                      addNumberInput("operand_" + std::to_string(i), 0)});
    }
    out_ = addOutput("outputValue", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    double v = value_->numberValue();
    // Steps run in order, without precedence. Example: input 2 with +3 then *4 gives 20, not 14.
    for (const auto& o : ops_) v = applyOperation(o.operation->indexValue(), v, o.operand->numberValue());
    out_->setNumber(v);
    return true;
  }

 private:
  struct Op {
    InputPort* operation;
    InputPort* operand;
  };
  InputPort* value_;
  std::vector<Op> ops_;
  OutputPort* out_;
};

class RoundValue final : public Patch {
 public:
  explicit RoundValue(const PatchDescription& d) : Patch(d) {
    in_ = addNumberInput("inputValue", 0);
    round_ = addOutput("outputRound", PortType::Number);
    floor_ = addOutput("outputFloor", PortType::Number);
    ceil_ = addOutput("outputCeil", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    double v = in_->numberValue();
    round_->setNumber(std::round(v));
    floor_->setNumber(std::floor(v));
    ceil_->setNumber(std::ceil(v));
    return true;
  }

 private:
  InputPort* in_;
  OutputPort *round_, *floor_, *ceil_;
};

class Logic final : public Patch {
 public:
  explicit Logic(const PatchDescription& d) : Patch(d) {
    op_ = addIndexInput("inputOperation", 0);
    a_ = addBooleanInput("inputValue1", false);
    b_ = addBooleanInput("inputValue2", false);
    out_ = addOutput("outputResult", PortType::Boolean);
  }
  bool execute(RenderContext&, double) override {
    bool a = a_->booleanValue(), b = b_->booleanValue(), r = false;
    // Codes 0 to 6 are AND, OR, XOR, NOT a, NAND, NOR and XNOR; any other code passes a through.
    switch (op_->indexValue()) {
      case 0:
        r = a && b;
        break;
      case 1:
        r = a || b;
        break;
      case 2:
        r = a != b;
        break;
      case 3:
        r = !a;
        break;
      case 4:
        r = !(a && b);
        break;
      case 5:
        r = !(a || b);
        break;
      case 6:
        r = a == b;
        break;
      default:
        r = a;
        break;
    }
    out_->setBoolean(r);
    return true;
  }

 private:
  InputPort *op_, *a_, *b_;
  OutputPort* out_;
};

class Conditional final : public Patch {
 public:
  explicit Conditional(const PatchDescription& d) : Patch(d) {
    test_ = addIndexInput("inputTest", 0);
    a_ = addNumberInput("inputValue1", 0);
    b_ = addNumberInput("inputValue2", 0);
    tol_ = addNumberInput("inputTolerance", 0);
    out_ = addOutput("outputResult", PortType::Boolean);
  }
  bool execute(RenderContext&, double) override {
    // The tolerance is taken as an absolute value, and values within it count as equal for every
    // test.
    double a = a_->numberValue(), b = b_->numberValue(), tol = std::fabs(tol_->numberValue());
    bool eq = std::fabs(a - b) <= tol, r = false;
    switch (test_->indexValue()) {
      case 0:
        r = eq;
        break;
      case 1:
        r = !eq;
        break;
      case 2:
        // Strict tests exclude near-equal values. Example: with tolerance 0.5, a 3.2 and b 3 are
        // equal, so code 2 (greater) is false and code 4 (greater or equal) is true.
        r = a > b && !eq;
        break;
      case 3:
        r = a < b && !eq;
        break;
      case 4:
        r = a > b || eq;
        break;
      case 5:
        r = a < b || eq;
        break;
      default:
        r = eq;
        break;
    }
    out_->setBoolean(r);
    return true;
  }

 private:
  InputPort *test_, *a_, *b_, *tol_;
  OutputPort* out_;
};

// Counts rising edges: up on inputSignal, down on inputSignalDown, back to 0 on inputSignalReset.
class Counter final : public Patch {
 public:
  explicit Counter(const PatchDescription& d) : Patch(d) {
    up_ = addBooleanInput("inputSignal", false);
    down_ = addBooleanInput("inputSignalDown", false);
    reset_ = addBooleanInput("inputSignalReset", false);
    out_ = addOutput("outputCount", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    bool up = up_->booleanValue(), down = down_->booleanValue(), reset = reset_->booleanValue();
    // A reset edge has priority, and up or down edges in the same frame are ignored. Their states
    // are still recorded below, so they do not count in the next frame either. An up and a down
    // edge together cancel out.
    if (reset && !lastReset_)
      count_ = 0;
    else {
      if (up && !lastUp_) count_ += 1;
      if (down && !lastDown_) count_ -= 1;
    }
    lastUp_ = up, lastDown_ = down, lastReset_ = reset;
    out_->setNumber(count_);
    return true;
  }
  // Clearing the remembered states means an input already true on the next evaluation counts as a
  // fresh edge.
  void reset() override { count_ = 0, lastUp_ = lastDown_ = lastReset_ = false; }

 private:
  InputPort *up_, *down_, *reset_;
  OutputPort* out_;
  double count_ = 0;
  bool lastUp_ = false, lastDown_ = false, lastReset_ = false;
};

// True for one evaluation on an edge of its input: 0 rising, 1 falling, 2 both.
class Pulse final : public Patch {
 public:
  explicit Pulse(const PatchDescription& d) : Patch(d) {
    in_ = addBooleanInput("inputSignal", false);
    mode_ = addIndexInput("inputMode", 0);
    out_ = addOutput("outputSignal", PortType::Boolean);
  }
  bool execute(RenderContext&, double) override {
    bool v = in_->booleanValue();
    // The first evaluation with a true input counts as rising, because last_ starts false. Any
    // mode above 1 reports both edges.
    bool rising = v && !last_, falling = !v && last_;
    uint32_t m = mode_->indexValue();
    out_->setBoolean(m == 0 ? rising : m == 1 ? falling : (rising || falling));
    last_ = v;
    return true;
  }
  void reset() override { last_ = false; }

 private:
  InputPort *in_, *mode_;
  OutputPort* out_;
  bool last_ = false;
};

// True for one evaluation when its number changes: 0 any change, 1 increase, 2 decrease.
class Signal final : public Patch {
 public:
  explicit Signal(const PatchDescription& d) : Patch(d) {
    in_ = addNumberInput("inputParam", 0);
    mode_ = addIndexInput("inputMode", 0);
    out_ = addOutput("outputSignal", PortType::Boolean);
  }
  bool execute(RenderContext&, double) override {
    double v = in_->numberValue();
    bool r = false;
    // The first evaluation after construction or reset never fires, because there is no previous
    // value. A mode other than 1 or 2 fires on any change.
    if (started_) {
      uint32_t m = mode_->indexValue();
      r = m == 1 ? v > last_ : m == 2 ? v < last_ : v != last_;
    }
    started_ = true;
    last_ = v;
    out_->setBoolean(r);
    return true;
  }
  void reset() override { started_ = false; }

 private:
  InputPort *in_, *mode_;
  OutputPort* out_;
  double last_ = 0;
  bool started_ = false;
};

class Watcher final : public Patch {
 public:
  explicit Watcher(const PatchDescription& d) : Patch(d) {
    in_ = addInput("input", statePortType(state()));
    out_ = addOutput("outputSignal", PortType::Boolean);
  }
  bool execute(RenderContext&, double) override {
    // The first evaluation never signals, even if the input reports a change; after that it is
    // true in each frame where changed() is.
    out_->setBoolean(in_->changed() && seen_);
    seen_ = true;
    return true;
  }
  void reset() override { seen_ = false; }

 private:
  InputPort* in_;
  OutputPort* out_;
  bool seen_ = false;
};

// Holds any value, an image as well as a number (a composition may freeze camera frames with it).
class SampleHold final : public Patch {
 public:
  explicit SampleHold(const PatchDescription& d) : Patch(d) {
    value_ = addInput("inputSampleValue", PortType::Virtual);
    sampling_ = addBooleanInput("inputSampling", false);
    reset_ = addBooleanInput("inputResetSignal", false);
    out_ = addOutput("outputValue", PortType::Virtual);
  }
  bool execute(RenderContext&, double) override {
    // Reset wins over sampling. The held value, empty until the first sample, is output every
    // frame, so the output keeps it while sampling is off.
    if (reset_->booleanValue())
      held_ = PortValue{};
    else if (sampling_->booleanValue())
      held_ = value_->value();
    out_->setValue(held_);
    return true;
  }
  void reset() override { held_ = PortValue{}; }

 private:
  InputPort *value_, *sampling_, *reset_;
  OutputPort* out_;
  PortValue held_;
};

// Converts the position of an anchor point of a rectangle to the rectangle's centre.
class AnchorPosition final : public Patch {
 public:
  explicit AnchorPosition(const PatchDescription& d) : Patch(d) {
    mode_ = addIndexInput("inputMode", 0);
    x_ = addNumberInput("inputX", 0);
    y_ = addNumberInput("inputY", 0);
    w_ = addNumberInput("inputWidth", 0);
    h_ = addNumberInput("inputHeight", 0);
    ox_ = addOutput("outputX", PortType::Number);
    oy_ = addOutput("outputY", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    // Anchor as (fraction of the width from the centre, fraction of the height from the centre),
    // numbered like the layer macros' menus, row by row from the top: 0 top left, 1 top centre,
    // 2 top right, 3 centre left, 4 centre, 5 centre right, 6 bottom left, 7 bottom centre,
    // 8 bottom right.
    static constexpr double kAnchors[9][2] = {{-.5, .5}, {0, .5},    {.5, .5}, {-.5, 0}, {0, 0},
                                              {.5, 0},   {-.5, -.5}, {0, -.5}, {.5, -.5}};
    // Modes above 8 use the bottom-right anchor.
    uint32_t m = std::min<uint32_t>(mode_->indexValue(), 8);
    // Subtracts the anchor's offset from the centre, with y pointing up. Example: mode 0, top
    // left, at (0, 0) with width 2 and height 1 gives the centre (1, -0.5).
    ox_->setNumber(x_->numberValue() - kAnchors[m][0] * w_->numberValue());
    oy_->setNumber(y_->numberValue() - kAnchors[m][1] * h_->numberValue());
    return true;
  }

 private:
  InputPort *mode_, *x_, *y_, *w_, *h_;
  OutputPort *ox_, *oy_;
};

}  // namespace

// Maps the class names stored in composition files to the constructors above.
void registerNumberPatches(PatchRegistry& r) {
  r.registerClass("QCSplitter", &makePatch<Splitter>);
  r.registerClass("QCMultiplexer", &makePatch<Multiplexer>);
  r.registerClass("QCDemultiplexer", &makePatch<Demultiplexer>);
  r.registerClass("QCMath", &makePatch<MathPatch>);
  r.registerClass("QCRoundValue", &makePatch<RoundValue>);
  r.registerClass("QCLogic", &makePatch<Logic>);
  r.registerClass("QCConditional", &makePatch<Conditional>);
  r.registerClass("QCCounter", &makePatch<Counter>);
  r.registerClass("QCPulse", &makePatch<Pulse>);
  r.registerClass("QCSignal", &makePatch<Signal>);
  r.registerClass("QCWatcher", &makePatch<Watcher>);
  r.registerClass("QCSampleHold", &makePatch<SampleHold>);
  r.registerClass("QCAnchorPosition", &makePatch<AnchorPosition>);
}

}  // namespace vp::engine
