// Expression and JavaScript patches: signatures and ports, structures in and out, and errors.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

// A code patch "P" with the given state; inputs and outputs published under their own names, plus
// a Math patch "Other" (input*2) that must keep working whatever the code does.
Loaded codeComposition(const char* cls, Obj state, std::vector<std::string> inputs,
                       std::vector<std::string> outputs) {
  std::vector<Published> pi{{"otherIn", "Other", "inputValue"}}, po{{"otherOut", "Other", "outputValue"}};
  for (auto& i : inputs) pi.push_back({i, "P", i});
  for (auto& o : outputs) po.push_back({o, "P", o});
  auto other =
      node({"QCMath", "Other",
            dict({{"numberOfOperations", integer(1)},
                  {"customInputPortStates", ports({{"operation_1", integer(2)}, {"operand_1", num(2)}})}})});
  return load(composition(graphState({node({cls, "P", state}), other}, {}, pi, po)));
}

TEST(Expression, Formulas) {
  struct Case {
    const char* formula;
    std::vector<std::pair<std::string, double>> vars;
    double expected;
  } cases[] = {
      {"(a^2+b^2)^.5 * Scale", {{"a", 3}, {"b", 4}, {"Scale", 2}}, 10},
      {"a == 0 ? false : true", {{"a", 0}}, 0},
      {"a == 0 ? false : true", {{"a", 2}}, 1},
      {"a%b", {{"a", 7}, {"b", 3}}, 1},
      {"!a", {{"a", 0}}, 1},
      {"floor(a / 10)", {{"a", 57}}, 5},
      {"sin(angle/2)\n", {{"angle", M_PI}}, 1},
      {"width/(count-1)", {{"width", 3}, {"count", 4}}, 1},
      {"-a + PI*0", {{"a", 2}}, -2},
      {"((x+(w/2))>(y-(w/2)))&&(x<y)", {{"x", 1}, {"w", 2}, {"y", 2}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    std::vector<std::string> names;
    for (auto& [k, _] : c.vars) names.push_back(k);
    auto l = codeComposition("QCExpression", dict({{"expression", str(c.formula)}}), names, {"outputResult"});
    ASSERT_TRUE(l.renderer);
    // Every variable became an input port (published above), in order of first appearance.
    EXPECT_EQ(l.renderer->inputKeys()->count(), names.size() + 1);
    for (auto& [k, v] : c.vars) EXPECT_TRUE(l.renderer->setValueForInputKey(Number::withDouble(v).get(), k));
    l.renderer->renderAtTime(0, nullptr);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "outputResult"), c.expected, 1e-9);
  }
}

TEST(Expression, ABadFormulaOutputsZeroAndTheFrameGoesOn) {
  auto l = codeComposition("QCExpression", dict({{"expression", str("a +* (b")}}), {}, {"outputResult"});
  ASSERT_TRUE(l.renderer);
  l.renderer->setValueForInputKey(Number::withDouble(4).get(), "otherIn");
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(outputNumber(l.renderer.get(), "outputResult"), 0);
  EXPECT_EQ(outputNumber(l.renderer.get(), "otherOut"), 8);
}

Obj script(const char* text) { return dict({{"script", str(text)}, {"newMode", integer(1)}}); }

TEST(JavaScript, TypedSignature) {
  auto l = codeComposition(
      "QCJavaScript",
      script("var calls = 0;\n"
             "function (__number sum, __string label, __boolean big, __index n) main(__number a,\n"
             "                 __number b, __string name, __index count)\n"
             "{ var r = new Object(); calls++; r.sum = a + b; r.label = name + '!';\n"
             "  r.big = (a + b) > 10; r.n = calls; return r; }"),
      {"a", "b", "name", "count"}, {"sum", "label", "big", "n"});
  ASSERT_TRUE(l.renderer);
  l.renderer->setValueForInputKey(Number::withDouble(4).get(), "a");
  l.renderer->setValueForInputKey(Number::withDouble(7.5).get(), "b");
  l.renderer->setValueForInputKey(String::with("hey").get(), "name");
  l.renderer->renderAtTime(0, nullptr);
  l.renderer->renderAtTime(1, nullptr);
  EXPECT_EQ(outputNumber(l.renderer.get(), "sum"), 11.5);
  EXPECT_EQ(stringValue(l.renderer->valueForOutputKey("label").get()), "hey!");
  EXPECT_TRUE(boolValue(l.renderer->valueForOutputKey("big").get()));
  EXPECT_EQ(outputNumber(l.renderer.get(), "n"), 2);  // globals persist between frames
}

TEST(JavaScript, StructuresInAndOut) {
  auto l = codeComposition(
      "QCJavaScript",
      script("function (__structure out, __number total, __number fromArray) main(__structure s, __structure "
             "list,\n"
             "                                                                      __number v[2])\n"
             "{ var r = {}; __number t = 0; for (var k in s) t += s[k];\n"
             "  r.total = t; r.fromArray = list[1] + v[0] + v[1];\n"
             "  r.out = { name: 'pair', items: [t, { deep: true }], count: list.length }; return r; }"),
      {"s", "list", "v_0", "v_1"}, {"out", "total", "fromArray"});
  ASSERT_TRUE(l.renderer);
  auto s = make<MutableDictionary>();
  s->setObject(Number::withDouble(1), "x");
  s->setObject(Number::withDouble(2), "y");
  auto list = make<MutableArray>();
  list->addObject(Number::withDouble(10));
  list->addObject(Number::withDouble(20));
  l.renderer->setValueForInputKey(s.get(), "s");
  l.renderer->setValueForInputKey(list.get(), "list");
  l.renderer->setValueForInputKey(Number::withDouble(0.5).get(), "v_0");
  l.renderer->setValueForInputKey(Number::withDouble(0.25).get(), "v_1");
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(outputNumber(l.renderer.get(), "total"), 3);
  EXPECT_EQ(outputNumber(l.renderer.get(), "fromArray"), 20.75);
  auto out = l.renderer->valueForOutputKey("out");
  auto* d = as<Dictionary>(out.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(stringValue(d->objectForKey("name")), "pair");
  EXPECT_EQ(doubleValue(d->objectForKey("count")), 2);
  auto* items = as<Array>(d->objectForKey("items"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->count(), 2u);
  EXPECT_EQ(doubleValue(items->objectAtIndex(0)), 3);
  EXPECT_TRUE(boolValue(as<Dictionary>(items->objectAtIndex(1))->objectForKey("deep")));
}

TEST(JavaScript, OlderLayoutWithInputAndOutputArrays) {
  auto l = codeComposition(
      "QCJavaScript",
      dict({{"script", str("outputs[0] = inputs[0] * inputs[1]; outputs[1] = 'x' + inputs[0];")},
            {"numberOfInputs", integer(2)},
            {"numberOfOutputs", integer(2)}}),
      {"input_0", "input_1"}, {"output_0", "output_1"});
  ASSERT_TRUE(l.renderer);
  l.renderer->setValueForInputKey(Number::withDouble(3).get(), "input_0");
  l.renderer->setValueForInputKey(Number::withDouble(5).get(), "input_1");
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(outputNumber(l.renderer.get(), "output_0"), 15);
  EXPECT_EQ(stringValue(l.renderer->valueForOutputKey("output_1").get()), "x3");
}

// Argument arrays are handed in afresh every call, whatever the script did to last call's.
TEST(JavaScript, ArgumentArraysHoldThisCallsInputsOnly) {
  struct Case {
    const char* label;
    Obj state;
    std::vector<std::string> inputs, outputs;
  } cases[] = {
      {"array parameter",
       script("function (__number n, __number sum) main (__number v[2])\n"
              "{ var n = v.length; v.push(100); return { n: n, sum: v[0] + v[1] }; }"),
       {"v_0", "v_1"},
       {"n", "sum"}},
      {"older layout",
       dict({{"script",
              str("outputs[0] = inputs.length + outputs.length; outputs[1] = inputs[0] + inputs[1];\n"
                  "inputs.push(100); outputs.push(7, 7, 7);")},
             {"numberOfInputs", integer(2)},
             {"numberOfOutputs", integer(2)}}),
       {"input_0", "input_1"},
       {"output_0", "output_1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto l = codeComposition("QCJavaScript", c.state, c.inputs, c.outputs);
    ASSERT_TRUE(l.renderer);
    for (int frame = 0; frame < 3; ++frame) {
      l.renderer->setValueForInputKey(Number::withDouble(frame).get(), c.inputs[0]);
      l.renderer->setValueForInputKey(Number::withDouble(10).get(), c.inputs[1]);
      EXPECT_TRUE(l.renderer->renderAtTime(frame, nullptr));
      EXPECT_EQ(outputNumber(l.renderer.get(), c.outputs[0].c_str()), 2) << "frame " << frame;
      EXPECT_EQ(outputNumber(l.renderer.get(), c.outputs[1].c_str()), frame + 10) << "frame " << frame;
    }
  }
}

TEST(JavaScript, ErrorsOutputDefaultsAndTheFrameGoesOn) {
  struct Case {
    const char* label;
    const char* text;
  } cases[] = {
      {"throws when asked",
       "function (__number out, __string s) main(__number fail)\n"
       "{ if (fail) throw new Error('boom'); return { out: 5, s: 'ok' }; }"},
      {"syntax error",
       "function (__number out, __string s) main(__number fail) { return { out: 5, s: 'ok' ; }"},
      {"reference error",
       "function (__number out, __string s) main(__number fail)\n"
       "{ if (fail) return { out: missing.value }; return { out: 5, s: 'ok' }; }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto l = codeComposition("QCJavaScript", script(c.text), {"fail"}, {"out", "s"});
    ASSERT_TRUE(l.renderer);
    l.renderer->setValueForInputKey(Number::withDouble(3).get(), "otherIn");
    l.renderer->renderAtTime(0, nullptr);
    bool compiles = std::string(c.label) != "syntax error";
    EXPECT_EQ(outputNumber(l.renderer.get(), "out"), compiles ? 5 : 0);
    l.renderer->setValueForInputKey(Number::withDouble(1).get(), "fail");
    EXPECT_FALSE(l.renderer->renderAtTime(1, nullptr));
    EXPECT_EQ(outputNumber(l.renderer.get(), "out"), 0);
    EXPECT_EQ(stringValue(l.renderer->valueForOutputKey("s").get()), "");
    EXPECT_EQ(outputNumber(l.renderer.get(), "otherOut"), 6);
  }
}

}  // namespace
}  // namespace vp::engine

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

// Scripts that never end or never stop allocating: each is stopped within its budget, its outputs
// fall back to their defaults, the log names the patch and why, and the rest of the graph plays on.
TEST(JavaScript, RunawayScriptsAreStoppedAndTheCompositionPlaysOn) {
  struct Case {
    const char* label;
    const char* text;
    const char* reason;
  } cases[] = {
      {"endless loop",
       "function (__number out) main(__number fail) { if (fail) while (true) {} return { out: 5 }; }",
       "time budget"},
      {"loop that catches the stop",
       "function (__number out) main(__number fail)\n"
       "{ if (fail) while (true) { try { while (true) {} } catch (e) {} } return { out: 5 }; }",
       "time budget"},
      {"endless allocation",
       "function (__number out) main(__number fail)\n"
       "{ var keep = ['x'.repeat(1 << 20)]; if (fail) while (true) keep.push(keep[keep.length - 1] + 'y');\n"
       "  return { out: 5 }; }",
       "memory cap"},
      {"built-ins churning between two checks",
       "function (__number out) main(__number fail)\n"
       "{ if (fail) while (true) new Array(100000).join('x'); return { out: 5 }; }",
       "time budget"},
      {"top-level code that never ends",
       "while (true) {}\nfunction (__number out) main(__number fail) { return { out: 5 }; }", "time budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    auto l = codeComposition("QCJavaScript", script(c.text), {"fail"}, {"out"});
    ASSERT_TRUE(l.renderer);
    l.renderer->setValueForInputKey(Number::withDouble(3).get(), "otherIn");
    l.renderer->renderAtTime(0, nullptr);
    l.renderer->setValueForInputKey(Number::withDouble(1).get(), "fail");
    EXPECT_FALSE(l.renderer->renderAtTime(1, nullptr));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outputNumber(l.renderer.get(), "out"), 0);
    EXPECT_EQ(outputNumber(l.renderer.get(), "otherOut"), 6);
    EXPECT_NE(log.find("script of 'P' stopped"), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    // Stopped for good: the next frames do not spend the budget again and the graph keeps going.
    l.renderer->setValueForInputKey(Number::withDouble(0).get(), "fail");
    l.renderer->setValueForInputKey(Number::withDouble(5).get(), "otherIn");
    l.renderer->renderAtTime(2, nullptr);
    EXPECT_EQ(outputNumber(l.renderer.get(), "out"), 0);
    EXPECT_EQ(outputNumber(l.renderer.get(), "otherOut"), 10);
  }
}

// Errors that used to vanish: every one reaches the log with the patch's name.
TEST(CodeErrors, AreLoggedWithThePatchName) {
  struct Case {
    const char* cls;
    Obj state;
    const char* expected;
  } cases[] = {
      {"QCExpression", dict({{"expression", str("a +* (b")}}), "expression of 'P' does not parse"},
      {"QCJavaScript", script("function (__number out) main(__number a) { return { out: ; }"),
       "script of 'P'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStderr();
    auto l = codeComposition(c.cls, c.state, {}, {});
    ASSERT_TRUE(l.renderer);
    l.renderer->renderAtTime(0, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vp::engine
