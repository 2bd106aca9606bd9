// One table per patch family, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/patch.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

// Tests engine patches by loading a composition with a single node "P", setting its published
// inputs through the renderer, rendering one frame at a chosen time and reading the published
// outputs back. Harness builds that composition and its renderer. NumberCase rows fed to
// runNumberCases cover the stateless numeric patches, building one fresh Harness per row. The
// other tests reuse one Harness across several frames so that stateful patches carry their state
// from frame to frame. They also pass structures, colours and images through the same ports.
constexpr double kPi = 3.14159265358979323846;

// One patch under test: its inputs published at the root under their own names, its outputs too.
struct Harness {
  // The loaded result. set, frame, n and o dereference l.renderer directly, so they only make
  // sense after a successful load.
  Loaded l;
  // Each input and output name is published under the same key from port of the same name on node
  // "P", so callers address ports directly. A null identifier becomes an empty string. The default
  // 640×480 viewport is what the image tests' unit arithmetic assumes.
  Harness(const char* cls, const char* identifier, std::initializer_list<std::pair<const char*, Obj>> state,
          std::vector<std::string> inputs, std::vector<std::string> outputs, int viewportW = 640,
          int viewportH = 480) {
    // Published entries read as {published key, node name, port name}, the same order the iterator
    // test uses for {"queue", "Q", "outputQueue"}.
    std::vector<Published> pi, po;
    for (auto& i : inputs) pi.push_back({i, "P", i});
    for (auto& o : outputs) po.push_back({o, "P", o});
    auto data =
        composition(graphState({node({cls, "P", dict(state), identifier ? identifier : ""})}, {}, pi, po));
    l = load(data);
    EXPECT_TRUE(l.renderer);
    // The viewport is set before any frame so that size-dependent outputs, such as widths in units
    // or screen info, see it on their first render.
    if (l.renderer) l.renderer->setViewportSize(viewportW, viewportH);
  }
  // Returns the harness so calls chain. A refused key is reported by name but does not stop the
  // test.
  Harness& set(const char* key, Obj v) {
    EXPECT_TRUE(l.renderer->setValueForInputKey(v.get(), key)) << key;
    return *this;
  }
  // The time passed here is the render time that time-based and stateful patches see, so
  // successive calls with growing t model elapsed seconds.
  Harness& frame(double t = 0) {
    l.renderer->renderAtTime(t, nullptr);
    return *this;
  }
  double n(const char* key) { return outputNumber(l.renderer.get(), key); }
  // Returns the raw output object, which can be empty (see the out-of-range structure member
  // test).
  Ref<Object> o(const char* key) { return l.renderer->valueForOutputKey(key); }
};

// One table row: node class and identifier, node state, inputs set in listed order, render time,
// and one numeric output compared within 1e-9.
struct NumberCase {
  const char* label;
  const char* cls;
  const char* identifier;
  std::initializer_list<std::pair<const char*, Obj>> state;
  std::vector<std::pair<std::string, double>> inputs;
  double time;
  const char* output;
  double expected;
};

// Publishes only the inputs a row lists plus its one output, so every other input stays at the
// patch's default.
void runNumberCases(const std::vector<NumberCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> in;
    for (auto& [k, _] : c.inputs) in.push_back(k);
    Harness h(c.cls, c.identifier, c.state, in, {c.output});
    // The Harness constructor has already recorded the failed load, so the row is skipped rather
    // than dereferencing a null renderer.
    if (!h.l.renderer) continue;
    for (auto& [k, v] : c.inputs) h.set(k.c_str(), num(v));
    h.frame(c.time);
    EXPECT_NEAR(h.n(c.output), c.expected, 1e-9);
  }
}

TEST(Patches, NumbersAndLogic) {
  // numberOfOperations is node state, not an input, and decides how many operation_n/operand_n
  // pairs the math patch has.
  auto ops = [](int n) { return std::pair<const char*, Obj>{"numberOfOperations", integer(n)}; };
  // Operation codes as the rows use them: 0 add, 1 subtract, 2 multiply, 3 divide, 4 modulo, 5
  // power, 6 min, 7 max. They apply left to right, e.g. (2−3)×4 = −4, and division by zero yields
  // 0. Rounding −2.5 gives −3 (round), −3 (floor) and −2 (ceil). Logic codes are 0 and, 1 or, 2
  // xor, 3 not. Conditional test 0 passes because |1−1.05| ≤ 0.1. Anchors give the centre from the
  // anchored point: top left x = −1 + 0.5/2 = −0.75, y = 0.75 − 0.25/2 = 0.625. The multiplexer
  // index 9 clamps to the last source (12), and the index splitter truncates 2.9 to 2.
  runNumberCases({
      {"add",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 2}, {"operation_1", 0}, {"operand_1", 3}},
       0,
       "outputValue",
       5},
      {"sub then mul",
       "QCMath",
       nullptr,
       {ops(2)},
       {{"inputValue", 2}, {"operation_1", 1}, {"operand_1", 3}, {"operation_2", 2}, {"operand_2", 4}},
       0,
       "outputValue",
       -4},
      {"divide",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 1}, {"operation_1", 3}, {"operand_1", 4}},
       0,
       "outputValue",
       .25},
      {"divide by zero",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 1}, {"operation_1", 3}, {"operand_1", 0}},
       0,
       "outputValue",
       0},
      {"modulo",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 7}, {"operation_1", 4}, {"operand_1", 3}},
       0,
       "outputValue",
       1},
      {"power",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 2}, {"operation_1", 5}, {"operand_1", 10}},
       0,
       "outputValue",
       1024},
      {"min",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 2}, {"operation_1", 6}, {"operand_1", -1}},
       0,
       "outputValue",
       -1},
      {"max",
       "QCMath",
       nullptr,
       {ops(1)},
       {{"inputValue", 2}, {"operation_1", 7}, {"operand_1", -1}},
       0,
       "outputValue",
       2},
      {"round", "QCRoundValue", nullptr, {}, {{"inputValue", -2.5}}, 0, "outputRound", -3},
      {"floor", "QCRoundValue", nullptr, {}, {{"inputValue", -2.5}}, 0, "outputFloor", -3},
      {"ceil", "QCRoundValue", nullptr, {}, {{"inputValue", -2.5}}, 0, "outputCeil", -2},
      {"and",
       "QCLogic",
       nullptr,
       {},
       {{"inputOperation", 0}, {"inputValue1", 1}, {"inputValue2", 0}},
       0,
       "outputResult",
       0},
      {"or",
       "QCLogic",
       nullptr,
       {},
       {{"inputOperation", 1}, {"inputValue1", 1}, {"inputValue2", 0}},
       0,
       "outputResult",
       1},
      {"xor",
       "QCLogic",
       nullptr,
       {},
       {{"inputOperation", 2}, {"inputValue1", 1}, {"inputValue2", 1}},
       0,
       "outputResult",
       0},
      {"not", "QCLogic", nullptr, {}, {{"inputOperation", 3}, {"inputValue1", 0}}, 0, "outputResult", 1},
      {"equal within tolerance",
       "QCConditional",
       nullptr,
       {},
       {{"inputTest", 0}, {"inputValue1", 1}, {"inputValue2", 1.05}, {"inputTolerance", 0.1}},
       0,
       "outputResult",
       1},
      {"greater",
       "QCConditional",
       nullptr,
       {},
       {{"inputTest", 2}, {"inputValue1", 2}, {"inputValue2", 1}},
       0,
       "outputResult",
       1},
      {"lower",
       "QCConditional",
       nullptr,
       {},
       {{"inputTest", 3}, {"inputValue1", 2}, {"inputValue2", 1}},
       0,
       "outputResult",
       0},
      // Anchors numbered row by row from the top left, as the layer macros' menus list them; 4 is the centre.
      {"anchor top left",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 0}, {"inputX", -1}, {"inputY", 0.75}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputX",
       -0.75},
      {"anchor top left y",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 0}, {"inputX", -1}, {"inputY", 0.75}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputY",
       0.625},
      {"anchor centre x",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 4}, {"inputX", 0.3}, {"inputY", 0.2}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputX",
       0.3},
      {"anchor centre y",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 4}, {"inputX", 0.3}, {"inputY", 0.2}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputY",
       0.2},
      {"anchor centre right x",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 5}, {"inputX", 1}, {"inputY", 0}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputX",
       0.75},
      {"anchor bottom centre y",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 7}, {"inputX", 0}, {"inputY", -0.5}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputY",
       -0.375},
      {"anchor bottom right x",
       "QCAnchorPosition",
       nullptr,
       {},
       {{"inputMode", 8}, {"inputX", 1}, {"inputY", -0.5}, {"inputWidth", 0.5}, {"inputHeight", 0.25}},
       0,
       "outputX",
       0.75},
      {"multiplexer",
       "QCMultiplexer",
       nullptr,
       {{"inputCount", integer(3)}, {"portClass", str("QCNumberPort")}},
       {{"source_0", 10}, {"source_1", 11}, {"source_2", 12}, {"inputIndex", 1}},
       0,
       "output",
       11},
      {"multiplexer past the end",
       "QCMultiplexer",
       nullptr,
       {{"inputCount", integer(3)}, {"portClass", str("QCNumberPort")}},
       {{"source_0", 10}, {"source_1", 11}, {"source_2", 12}, {"inputIndex", 9}},
       0,
       "output",
       12},
      {"splitter clamps",
       "QCSplitter",
       nullptr,
       {{"portClass", str("QCNumberPort")}, {"inputMin", num(-1)}, {"inputMax", num(1)}},
       {{"input", 5}},
       0,
       "output",
       1},
      {"index splitter truncates",
       "QCSplitter",
       nullptr,
       {{"portClass", str("QCIndexPort")}},
       {{"input", 2.9}},
       0,
       "output",
       2},
  });
}

// Each row's time is the only clock the patch sees, so the expected values follow from the time
// alone.
TEST(Patches, Time) {
  // Sine with period 4 at t=1 is a quarter turn: 1 + 2·sin(π/2) = 3. Cosine with a 90° phase at
  // t=0 gives 0. Square with period 2 at t=1.5 is in its low half (−1). Sawtooth with period 2 at
  // t=0.5 is a quarter of the way up from −1, giving −0.5. PWM at t=0.3 is past the 0.25 high part
  // (−1). A zero period outputs only the offset. Linear interpolation from 10 to 20 over 4 s at
  // t=1 gives 12.5 and holds at 20 once past the end. Looping at t=5 over 2 s sits 1 s into a pass
  // (0.5). Mirrored at t=3 is 1 s into the backward pass (0.5). Quadratic-in at half time gives
  // 0.5² = 0.25.
  runNumberCases({
      {"time", "QCTime", nullptr, {}, {}, 2.5, "outputTime", 2.5},
      {"lfo sine quarter",
       "QCLFO",
       nullptr,
       {},
       {{"inputType", 0}, {"inputPeriod", 4}, {"inputAmplitude", 2}, {"inputOffset", 1}},
       1,
       "outputValue",
       3},
      {"lfo cosine with phase",
       "QCLFO",
       nullptr,
       {},
       {{"inputType", 1}, {"inputPeriod", 1}, {"inputPhase", 90}, {"inputAmplitude", 1}, {"inputOffset", 0}},
       0,
       "outputValue",
       0},
      {"lfo triangle",
       "QCLFO",
       nullptr,
       {},
       {{"inputType", 2}, {"inputPeriod", 1}, {"inputAmplitude", 1}, {"inputOffset", 0}},
       0.5,
       "outputValue",
       0},
      {"lfo square",
       "QCLFO",
       nullptr,
       {},
       {{"inputType", 3}, {"inputPeriod", 2}, {"inputAmplitude", 1}, {"inputOffset", 0}},
       1.5,
       "outputValue",
       -1},
      {"lfo sawtooth up",
       "QCLFO",
       nullptr,
       {},
       {{"inputType", 4}, {"inputPeriod", 2}, {"inputAmplitude", 1}, {"inputOffset", 0}},
       0.5,
       "outputValue",
       -0.5},
      {"lfo pwm",
       "QCLFO",
       nullptr,
       {},
       {{"inputType", 6},
        {"inputPeriod", 1},
        {"inputPWMRatio", .25},
        {"inputAmplitude", 1},
        {"inputOffset", 0}},
       0.3,
       "outputValue",
       -1},
      {"lfo zero period",
       "QCLFO",
       nullptr,
       {},
       {{"inputPeriod", 0}, {"inputOffset", 0.7}},
       3,
       "outputValue",
       0.7},
      {"interpolation linear",
       "QCInterpolation",
       nullptr,
       {},
       {{"inputValue1", 10}, {"inputValue2", 20}, {"inputDuration", 4}, {"inputRepeat", 0}},
       1,
       "outputValue",
       12.5},
      {"interpolation holds at the end",
       "QCInterpolation",
       nullptr,
       {},
       {{"inputValue1", 10}, {"inputValue2", 20}, {"inputDuration", 4}, {"inputRepeat", 0}},
       9,
       "outputValue",
       20},
      {"interpolation loops",
       "QCInterpolation",
       nullptr,
       {},
       {{"inputValue1", 0}, {"inputValue2", 1}, {"inputDuration", 2}, {"inputRepeat", 1}},
       5,
       "outputValue",
       0.5},
      {"interpolation mirrored",
       "QCInterpolation",
       nullptr,
       {},
       {{"inputValue1", 0}, {"inputValue2", 1}, {"inputDuration", 2}, {"inputRepeat", 2}},
       3,
       "outputValue",
       0.5},
      {"interpolation quadratic in",
       "QCInterpolation",
       nullptr,
       {},
       {{"inputValue1", 0},
        {"inputValue2", 1},
        {"inputDuration", 1},
        {"inputRepeat", 0},
        {"inputInterpolation", 1}},
       .5,
       "outputValue",
       .25},
  });
}

TEST(Patches, StatefulSequences) {
  {
    // One harness for all steps: the count lives in the patch between frames.
    SCOPED_TRACE("counter counts rising edges, down and reset");
    Harness h("QCCounter", nullptr, {}, {"inputSignal", "inputSignalDown", "inputSignalReset"},
              {"outputCount"});
    // Trace of the expected counts: the first rise gives 1, staying high adds nothing, low keeps
    // 1, rising again gives 2, a down pulse gives 1, and reset gives 0.
    double expected[] = {1, 1, 1, 2, 1, 0};
    struct Step {
      bool up, down, reset;
    } steps[] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // frame(i) advances render time by one second each step, so each step is a distinct frame.
    for (size_t i = 0; i < 6; ++i) {
      h.set("inputSignal", boolean(steps[i].up)).set("inputSignalDown", boolean(steps[i].down));
      h.set("inputSignalReset", boolean(steps[i].reset)).frame(i);
      EXPECT_EQ(h.n("outputCount"), expected[i]) << "step " << i;
    }
  }
  {
    // Output is true only on the frame where the input goes from false to true. Held-high frames
    // give false.
    SCOPED_TRACE("pulse on the rising edge only, for one frame");
    Harness h("QCPulse", nullptr, {}, {"inputSignal"}, {"outputSignal"});
    bool in[] = {false, true, true, false, true};
    bool out[] = {false, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) {
      h.set("inputSignal", boolean(in[i])).frame(i);
      EXPECT_EQ(boolValue(h.o("outputSignal").get()), out[i]) << "step " << i;
    }
  }
  {
    SCOPED_TRACE("sample and hold");
    Harness h("QCSampleHold", nullptr, {}, {"inputSampleValue", "inputSampling", "inputResetSignal"},
              {"outputValue"});
    // Sampling while true captures 4. The next frame, with sampling off, ignores 9 and keeps 4.
    h.set("inputSampleValue", num(4)).set("inputSampling", boolean(true)).frame(0);
    EXPECT_EQ(h.n("outputValue"), 4);
    h.set("inputSampleValue", num(9)).set("inputSampling", boolean(false)).frame(1);
    EXPECT_EQ(h.n("outputValue"), 4);
    // Reset clears the held value to 0.
    h.set("inputResetSignal", boolean(true)).frame(2);
    EXPECT_EQ(h.n("outputValue"), 0);
    // Any value is held, not only numbers.
    h.set("inputResetSignal", boolean(false)).set("inputSampleValue", str("frozen"));
    h.set("inputSampling", boolean(true)).frame(3);
    h.set("inputSampleValue", str("live")).set("inputSampling", boolean(false)).frame(4);
    EXPECT_EQ(stringValue(h.o("outputValue").get()), "frozen");
  }
  {
    // With a 2-second increasing duration, the target change seen at t=1 still shows 0, reaches 5
    // halfway at t=2 and 10 at t=3.
    SCOPED_TRACE("smooth reaches the new value over its duration");
    Harness h("QCSmooth", nullptr, {}, {"inputValue", "inputIncreasingDuration"}, {"outputValue"});
    h.set("inputValue", num(0)).set("inputIncreasingDuration", num(2)).frame(0);
    h.set("inputValue", num(10)).frame(1);
    EXPECT_NEAR(h.n("outputValue"), 0, 1e-9);
    h.frame(2);
    EXPECT_NEAR(h.n("outputValue"), 5, 1e-9);
    h.frame(3);
    EXPECT_NEAR(h.n("outputValue"), 10, 1e-9);
  }
  {
    SCOPED_TRACE("derivator and integrator");
    // The identifier selects the mode. Derivator: (4−1)/(0.5−0) = 6.
    Harness d("QCDifferentialValue", "derivator", {}, {"inputValue"}, {"outputValue"});
    d.set("inputValue", num(1)).frame(0);
    d.set("inputValue", num(4)).frame(0.5);
    EXPECT_NEAR(d.n("outputValue"), 6, 1e-9);
    // Integrator: a constant 2 over 1.5 s accumulates 3.
    Harness i("QCDifferentialValue", "integrator", {}, {"inputValue"}, {"outputValue"});
    i.set("inputValue", num(2)).frame(0);
    i.frame(1.5);
    EXPECT_NEAR(i.n("outputValue"), 3, 1e-9);
  }
  {
    SCOPED_TRACE("clock runs, stops, starts and resets");
    Harness h("QCClock", nullptr, {}, {"inputStartSignal", "inputStopSignal", "inputResetSignal"},
              {"outputTime"});
    // The clock runs without a start signal. Its first frame, at t=10, is its zero, so t=12 reads
    // 2.
    h.frame(10);
    h.frame(12);
    EXPECT_EQ(h.n("outputTime"), 2);
    // Stopped at t=13 it has run 3 s and stays at 3 through t=20.
    h.set("inputStopSignal", boolean(true)).frame(13);
    h.frame(20);
    EXPECT_EQ(h.n("outputTime"), 3);
    // Restarted at t=21, it excludes the stopped gap: 3 + (22−21) = 4 at t=22.
    h.set("inputStopSignal", boolean(false)).set("inputStartSignal", boolean(true)).frame(21);
    h.frame(22);
    EXPECT_EQ(h.n("outputTime"), 4);
    // Reset returns 0 on the same frame.
    h.set("inputResetSignal", boolean(true)).frame(23);
    EXPECT_EQ(h.n("outputTime"), 0);
  }
  {
    SCOPED_TRACE("random stays in range and repeats with its seed");
    // Two independent patches with the same seed and the same frame times must produce the same
    // sequence, each value within [min, max].
    Harness a("QCRandom", nullptr, {{"randomSeed", integer(42)}}, {"inputMin", "inputMax"}, {"outputValue"});
    Harness b("QCRandom", nullptr, {{"randomSeed", integer(42)}}, {"inputMin", "inputMax"}, {"outputValue"});
    a.set("inputMin", num(5)).set("inputMax", num(6));
    b.set("inputMin", num(5)).set("inputMax", num(6));
    for (int f = 0; f < 20; ++f) {
      a.frame(f), b.frame(f);
      EXPECT_GE(a.n("outputValue"), 5);
      EXPECT_LE(a.n("outputValue"), 6);
      EXPECT_EQ(a.n("outputValue"), b.n("outputValue"));
    }
  }
}

TEST(Patches, StructuresAndQueues) {
  // s keeps keys in insertion order (x, then name), and a holds 7 then s, so index and key lookups
  // can be traced by position.
  auto s = make<MutableDictionary>();
  s->setObject(Number::withDouble(1.5), "x");
  s->setObject(String::with("hi"), "name");
  auto a = make<MutableArray>();
  a->addObject(Number::withDouble(7));
  a->addObject(s);
  {
    Harness h("QCStructureMember", "index", {}, {"inputStructure", "inputIndex"}, {"outputMember"});
    h.set("inputStructure", Obj(a)).set("inputIndex", integer(0)).frame();
    EXPECT_EQ(h.n("outputMember"), 7);
    h.set("inputIndex", integer(1)).frame();
    auto member = h.o("outputMember");
    ASSERT_TRUE(as<Dictionary>(member.get()));
    EXPECT_EQ(doubleValue(as<Dictionary>(member.get())->objectForKey("x")), 1.5);
    // An index past the end gives an empty output, not an error.
    h.set("inputIndex", integer(5)).frame();
    EXPECT_FALSE(h.o("outputMember"));
    // Index 1 on s gives its second inserted key's value, "hi".
    h.set("inputStructure", Obj(s)).set("inputIndex", integer(1)).frame();  // dictionaries count in order
    EXPECT_EQ(stringValue(h.o("outputMember").get()), "hi");
  }
  {
    Harness h("QCStructureMember", "key", {}, {"inputStructure", "inputKey"}, {"outputMember"});
    h.set("inputStructure", Obj(s)).set("inputKey", str("name")).frame();
    EXPECT_EQ(stringValue(h.o("outputMember").get()), "hi");
    // In key mode an array takes its key as a decimal index, so "0" finds 7.
    h.set("inputStructure", Obj(a)).set("inputKey", str("0")).frame();
    EXPECT_EQ(h.n("outputMember"), 7);
  }
  {
    Harness h("QCStructureCount", nullptr, {}, {"inputStructure"}, {"outputCount"});
    h.set("inputStructure", Obj(a)).frame();
    EXPECT_EQ(h.n("outputCount"), 2);
  }
  {
    // continuous is node state. With size 2, pushes of 1, 2 and 3 on frames 1–3 leave [2, 3]: the
    // oldest element is dropped first.
    Harness h("QCQueue", nullptr, {{"continuous", boolean(true)}},
              {"inputValue", "inputSize", "inputResetSignal"}, {"outputQueue"});
    h.set("inputSize", integer(2));
    for (int i = 1; i <= 3; ++i) h.set("inputValue", num(i)).frame(i);
    auto queue = h.o("outputQueue");
    auto* q = as<Array>(queue.get());
    ASSERT_TRUE(q);
    ASSERT_EQ(q->count(), 2u);
    EXPECT_EQ(doubleValue(q->objectAtIndex(0)), 2);
    EXPECT_EQ(doubleValue(q->objectAtIndex(1)), 3);
    // Reset together with size 0 leaves an empty queue.
    h.set("inputResetSignal", boolean(true)).set("inputSize", integer(0)).frame(4);
    EXPECT_EQ(length(h.o("outputQueue").get()), 0u);
  }
}

TEST(Patches, Colours) {
  struct Case {
    const char* label;
    const char* identifier;
    double in[4];
    RGBA expected;
  } cases[] = {
      {"rgb", "rgb", {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"hsl red", "hsl", {0, 1, 0.5, 1}, {1, 0, 0, 1}},
      {"hsl green", "hsl", {1.0 / 3, 1, 0.5, 1}, {0, 1, 0, 1}},
      {"hsl grey", "hsl", {0.7, 0, 0.25, 0.5}, {0.25f, 0.25f, 0.25f, 0.5f}},
      {"hsl light blue", "hsl", {2.0 / 3, 1, 0.75, 1}, {0.5f, 0.5f, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h("QCColorFromComponents", c.identifier, {}, {"input1", "input2", "input3", "inputAlpha"},
              {"outputColor"});
    h.set("input1", num(c.in[0]))
        .set("input2", num(c.in[1]))
        .set("input3", num(c.in[2]))
        .set("inputAlpha", num(c.in[3]));
    h.frame();
    auto colour = h.o("outputColor");
    auto* col = as<Color>(colour.get());
    ASSERT_TRUE(col);
    EXPECT_NEAR(col->r, c.expected.r, 1e-5);
    EXPECT_NEAR(col->g, c.expected.g, 1e-5);
    EXPECT_NEAR(col->b, c.expected.b, 1e-5);
    EXPECT_NEAR(col->a, c.expected.a, 1e-5);
    // And back to components.
    Harness back("QCColorToComponents", c.identifier, {}, {"inputColor"},
                 {"output1", "output2", "output3", "outputAlpha"});
    back.set("inputColor", h.o("outputColor")).frame();
    EXPECT_NEAR(back.n("outputAlpha"), c.in[3], 1e-5);
    // With zero saturation the hue cannot be recovered from the colour, so the first component is
    // compared only for RGB or saturated cases.
    if (std::string(c.identifier) == "rgb" || c.in[1] > 0) {
      EXPECT_NEAR(back.n("output1"), c.in[0], 1e-5);
    }
    EXPECT_NEAR(back.n("output3"), c.in[2], 1e-5);
  }
}

// Hue shifts by turns; saturation, luminosity and alpha scale, in HSL.
TEST(Patches, ColourTransform) {
  // Red has HSL lightness 0.5, so removing saturation gives 0.5 grey. Light blue at lightness 0.75
  // scaled by 0.5 gives 0.375 with saturation 1: chroma 0.75 and minimum 0, so (0, 0, 0.75). Alpha
  // multiplies the colour's own: 0.8 × 0.5 = 0.4.
  struct Case {
    const char* label;
    RGBA in;
    double hue, saturation, luminosity, alpha;
    RGBA expected;
  } cases[] = {
      {"a third of a turn takes red to green", {1, 0, 0, 1}, 1.0 / 3, 1, 1, 1, {0, 1, 0, 1}},
      {"a whole turn changes nothing", {1, 0, 0, 1}, 1, 1, 1, 1, {1, 0, 0, 1}},
      {"no saturation leaves the lightness as grey", {1, 0, 0, 1}, 0, 0, 1, 1, {0.5f, 0.5f, 0.5f, 1}},
      {"half the luminosity of light blue", {0.5f, 0.5f, 1, 1}, 0, 1, 0.5, 1, {0, 0, 0.75f, 1}},
      {"alpha scales the colour's own", {0, 0, 1, 0.8f}, 0, 1, 1, 0.5, {0, 0, 1, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h("QCColorTransform", nullptr, {},
              {"inputColor", "inputHue", "inputSaturation", "inputLuminosity", "inputAlpha"},
              {"outputColor"});
    h.set("inputColor", Color::withRGBA(c.in.r, c.in.g, c.in.b, c.in.a))
        .set("inputHue", num(c.hue))
        .set("inputSaturation", num(c.saturation))
        .set("inputLuminosity", num(c.luminosity))
        .set("inputAlpha", num(c.alpha))
        .frame();
    auto colour = h.o("outputColor");
    auto* col = as<Color>(colour.get());
    ASSERT_TRUE(col);
    EXPECT_NEAR(col->r, c.expected.r, 1e-5);
    EXPECT_NEAR(col->g, c.expected.g, 1e-5);
    EXPECT_NEAR(col->b, c.expected.b, 1e-5);
    EXPECT_NEAR(col->a, c.expected.a, 1e-5);
  }
}

// A minimal image whose extent alone drives the dimension and origin outputs checked below. The
// default is 320×160 at the origin.
class TestImage final : public Image {
 public:
  explicit TestImage(const ImageExtent& extent = {0, 0, 320, 160}) : Image(extent) {}
};

TEST(Patches, ImageDimensions) {
  // An image arrives through a virtual port of an unknown patch's neighbour: here straight from the
  // renderer input, which takes any image object.
  Harness h("QCImageDimensions", nullptr, {}, {"inputImage"},
            {"outputPixelsWide", "outputPixelsHigh", "outputWidth", "outputRatio"});
  // With no image connected, the pixel width reads 0.
  h.frame();
  EXPECT_EQ(h.n("outputPixelsWide"), 0);
  h.set("inputImage", Obj(make<TestImage>())).frame();
  EXPECT_EQ(h.n("outputPixelsWide"), 320);
  EXPECT_EQ(h.n("outputPixelsHigh"), 160);
  // Ratio is 320/160 = 2.
  EXPECT_EQ(h.n("outputWidth"), 1);  // 320 of 640 pixels: half of the 2-unit width
  EXPECT_EQ(h.n("outputRatio"), 2);
}

TEST(Patches, ImageOrigin) {
  Harness h("QCImageOrigin", nullptr, {}, {"inputImage"},
            {"outputPixelsOriginX", "outputPixelsOriginY", "outputOriginX", "outputOriginY"});
  // No image gives a zero origin.
  h.frame();
  EXPECT_EQ(h.n("outputPixelsOriginX"), 0);
  // A cropped or shifted image: its corner 40 pixels left of and 25 above the origin, on a 640-pixel
  // viewport 2 units wide (so a pixel is 1/320 unit).
  h.set("inputImage", Obj(make<TestImage>(ImageExtent{-40, 25, 320, 160}))).frame();
  EXPECT_EQ(h.n("outputPixelsOriginX"), -40);
  EXPECT_EQ(h.n("outputPixelsOriginY"), 25);
  // Both axes convert at 1/320 unit per pixel, the width's scale: −40/320 = −0.125 and 25/320 =
  // 0.078125.
  EXPECT_DOUBLE_EQ(h.n("outputOriginX"), -0.125);
  EXPECT_DOUBLE_EQ(h.n("outputOriginY"), 0.078125);
}

TEST(Patches, ScreenInfoAndStringFormat) {
  // The viewport is 800×600 here. Width is always 2 units, so height is 600/800·2 = 1.5.
  Harness screen("QCScreenInfo", nullptr, {}, {},
                 {"outputPixelsWide", "outputPixelsHigh", "outputWidth", "outputHeight"}, 800, 600);
  screen.frame();
  EXPECT_EQ(screen.n("outputPixelsWide"), 800);
  EXPECT_EQ(screen.n("outputPixelsHigh"), 600);
  EXPECT_EQ(screen.n("outputWidth"), 2);
  EXPECT_EQ(screen.n("outputHeight"), 1.5);

  // printf-style format in node state: %@ takes an object's string, %d takes 7.9 as 7, %.2f rounds
  // 12.345 to two places, and %% prints a literal percent.
  Harness printer("QCStringFormat", "printer", {{"format", str("%@ scored %d (%.2f%%)")}},
                  {"argument_1", "argument_2", "argument_3"}, {"outputString"});
  printer.set("argument_1", str("Ann")).set("argument_2", num(7.9)).set("argument_3", num(12.345)).frame();
  EXPECT_EQ(stringValue(printer.o("outputString").get()), "Ann scored 7 (12.35%)");

  // Scanner mode inverts the ports: inputString is parsed and the matches come out as argument_n.
  // %@ stops at the '=' that follows it in the format, and %f reads 2.5.
  Harness scanner("QCStringFormat", "scanner", {{"format", str("%@=%f;")}}, {"inputString"},
                  {"argument_1", "argument_2"});
  scanner.set("inputString", str("width=2.5;")).frame();
  EXPECT_EQ(stringValue(scanner.o("argument_1").get()), "width");
  EXPECT_EQ(scanner.n("argument_2"), 2.5);
}

}  // namespace
}  // namespace vp::engine
