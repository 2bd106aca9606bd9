// Structure and control patches against values worked out by hand: recursor feedback across frames,
// replicator copies, time line curves, range, noise, structure sorting, physics and mouse interaction.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/patch.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

Obj savedPort(const char* cls, const char* name) { return arr({str(cls), str(name)}); }
Obj mathAdd(double operand) {
  return dict({{"numberOfOperations", integer(1)},
               {"ivarInputPortStates", ports({{"operand_1", num(operand)}})},
               {"customInputPortStates", ports({{"operation_1", integer(0)}, {"operand_1", num(operand)}})}});
}

std::vector<double> numbers(const Object* o) {
  std::vector<double> v;
  if (auto* a = as<Array>(o))
    for (const auto& x : *a) v.push_back(doubleValue(x.get()));
  return v;
}

// A macro whose recursor feeds the macro's output "Value" back: each frame adds 1 to last frame's value.
TEST(Control, RecursorFeedsTheMacroOutputBackFrameToFrame) {
  Obj inner = graphState(
      {node({"QCRecursor", "R", dict({{"savedPorts", arr({savedPort("QCNumberPort", "Value")})}})}),
       node({"QCMath", "Add", mathAdd(1)})},
      {connection("R", "Value", "Add", "inputValue")},
      {{"Init", "R", "Initial_Value"}, {"Restart", "R", "inputInitialize"}},
      {{"Value", "Add", "outputValue"}});
  auto l = load(
      composition(graphState({node({"QCPatch", "M", inner})}, {},
                             {{"Init", "M", "Init"}, {"Restart", "M", "Restart"}}, {{"Out", "M", "Value"}})));
  ASSERT_TRUE(l.renderer);
  ASSERT_TRUE(l.renderer->setValueForInputKey(Number::withDouble(10).get(), "Init"));
  const double expected[] = {11, 12, 13, 14};
  for (int f = 0; f < 4; ++f) {
    l.renderer->renderAtTime(f / 60.0, nullptr);
    EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "Out"), expected[f]) << "frame " << f;
  }
  // While initialising, the initial value comes back every frame; afterwards counting resumes from it.
  l.renderer->setValueForInputKey(Number::withBool(true).get(), "Restart");
  l.renderer->renderAtTime(5 / 60.0, nullptr);
  l.renderer->renderAtTime(6 / 60.0, nullptr);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "Out"), 11);
  l.renderer->setValueForInputKey(Number::withBool(false).get(), "Restart");
  l.renderer->renderAtTime(7 / 60.0, nullptr);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "Out"), 12);
}

// Iterator Variables inside a replicator give each copy its index, like an iterator's.
TEST(Control, ReplicatorCopiesCarryTheirIndexLikeAnIterator) {
  for (const char* cls : {"QCReplicator", "QCIterator"}) {
    SCOPED_TRACE(cls);
    Obj inner = graphState(
        {node({"QCIteratorVariables", "V", nullptr}),
         node({"QCQueue", "Indices", dict({{"ivarInputPortStates", ports({{"inputSize", integer(20)}})}})}),
         node({"QCQueue", "Counts", dict({{"ivarInputPortStates", ports({{"inputSize", integer(20)}})}})}),
         node({"QCClear", "Draw", nullptr})},
        {connection("V", "outputIndex", "Indices", "inputValue"),
         connection("V", "outputCount", "Counts", "inputValue")},
        {}, {{"Indices", "Indices", "outputQueue"}, {"Counts", "Counts", "outputQueue"}},
        {{"ivarInputPortStates", ports({{"inputCopies", integer(4)}, {"inputCount", integer(4)}})}});
    auto l = load(composition(graphState({node({cls, "Rep", inner})}, {}, {},
                                         {{"Indices", "Rep", "Indices"}, {"Counts", "Rep", "Counts"}})));
    ASSERT_TRUE(l.renderer);
    l.renderer->renderAtTime(0, nullptr);
    EXPECT_EQ(numbers(l.renderer->valueForOutputKey("Indices").get()), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(numbers(l.renderer->valueForOutputKey("Counts").get()), (std::vector<double>{4, 4, 4, 4}));
  }
}

Obj kf(double t, double v) { return dict({{"time", num(t)}, {"value", num(v)}}); }

TEST(Control, TimeLineFollowsItsStoredCurves) {
  // Curve 1: control points a third of the way in time, so time runs linearly along the segment and
  // the value is the plain cubic 3u(1-u) for keys at 0 with both control values 1.
  Obj arch = arr({dict({{"kf", kf(0, 0)}, {"rc", kf(1.0 / 3, 1)}, {"fixedControls", boolean(true)}}),
                  dict({{"kf", kf(1, 0)}, {"lc", kf(-1.0 / 3, 1)}, {"fixedControls", boolean(true)}})});
  // Curve 2: no control offsets (time and value both follow 3u²-2u³, so the value equals the time),
  // then a jump at t = 1 from 1 to 5 held until t = 2.
  Obj jump = arr({dict({{"kf", kf(0, 0)}}), dict({{"kf", kf(1, 1)}}), dict({{"kf", kf(1, 5)}}),
                  dict({{"kf", kf(2, 5)}})});
  // Curve 3: a stored Bézier path (absolute points) whose value is 6u(1-u) with linear time.
  Obj path =
      arr({dict({{"kf", kf(0, 0)},
                 {"bezierPath",
                  dict({{"valid", boolean(true)},
                        {"controlPoints", arr({kf(0, 0), kf(1.0 / 3, 2), kf(2.0 / 3, 2), kf(1, 0)})}})}}),
           dict({{"kf", kf(1, 0)}})});
  Obj lines = dict({{"timeLines", arr({dict({{"portNumber", integer(1)}, {"keyFrames", arch}}),
                                       dict({{"portNumber", integer(2)}, {"keyFrames", jump}}),
                                       dict({{"portNumber", integer(3)}, {"keyFrames", path}})})}});
  auto l =
      load(composition(graphState({node({"QCTimeLine", "T", dict({{"timeLines", lines}})})}, {}, {},
                                  {{"a", "T", "output_1"}, {"b", "T", "output_2"}, {"c", "T", "output_3"}})));
  ASSERT_TRUE(l.renderer);
  struct Case {
    double t, a, b, c;
  } cases[] = {
      {-1, 0, 0, 0},  // before the first key: its value
      {0.25, 0.5625, 0.25, 1.125},
      {0.5, 0.75, 0.5, 1.5},
      {1.5, 0, 5, 0},  // after the last key of a curve: its value; the jump holds 5
      {3, 0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    l.renderer->renderAtTime(c.t, nullptr);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "a"), c.a, 1e-9);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "b"), c.b, 1e-9);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "c"), c.c, 1e-9);
  }
}

TEST(Control, TimeLineOnItsLocalTimebaseStartsWhenItFirstRuns) {
  Obj lines =
      dict({{"timeLines",
             arr({dict({{"portNumber", integer(1)},
                        {"keyFrames", arr({dict({{"kf", kf(0, 0)}}), dict({{"kf", kf(1, 1)}})})}})})}});
  auto l = load(composition(
      graphState({node({"QCTimeLine", "T", dict({{"timeLines", lines}, {"timebase", str("local")}})})}, {},
                 {}, {{"a", "T", "output_1"}})));
  ASSERT_TRUE(l.renderer);
  l.renderer->renderAtTime(10, nullptr);  // local time 0
  EXPECT_NEAR(outputNumber(l.renderer.get(), "a"), 0, 1e-12);
  l.renderer->renderAtTime(10.5, nullptr);  // local time 0.5: the symmetric curve's middle
  EXPECT_NEAR(outputNumber(l.renderer.get(), "a"), 0.5, 1e-9);
}

TEST(Control, RangeAndNoise) {
  struct Case {
    double value, min, max, clip, wrap, mirror;
  } cases[] = {
      {0.25, 0, 1, 0.25, 0.25, 0.25}, {1.25, 0, 1, 1, 0.25, 0.75},
      {-0.25, 0, 1, 0, 0.75, 0.25},   {7, 2, 4, 4, 3, 3},
      {2.5, 4, 2, 2.5, 2.5, 2.5},  // bounds given the wrong way round
  };
  auto l = load(composition(graphState(
      {node({"QCRangeValue", "R", nullptr})}, {},
      {{"v", "R", "inputValue"}, {"lo", "R", "inputMin"}, {"hi", "R", "inputMax"}},
      {{"clip", "R", "outputClip"}, {"wrap", "R", "outputWrap"}, {"mirror", "R", "outputMirror"}})));
  ASSERT_TRUE(l.renderer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    l.renderer->setValueForInputKey(Number::withDouble(c.value).get(), "v");
    l.renderer->setValueForInputKey(Number::withDouble(c.min).get(), "lo");
    l.renderer->setValueForInputKey(Number::withDouble(c.max).get(), "hi");
    l.renderer->renderAtTime(0, nullptr);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "clip"), c.clip, 1e-12);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "wrap"), c.wrap, 1e-12);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "mirror"), c.mirror, 1e-12);
  }

  // Gradient noise is 0.5 on every lattice point, stays in 0..1, varies smoothly and follows the seed.
  auto noise = [](int64_t seed) {
    return load(composition(graphState(
        {node({"QCNoise", "N", dict({{"dimensions", integer(3)}, {"randomSeed", integer(seed)}})})}, {},
        {{"x", "N", "inputX"}, {"y", "N", "inputY"}, {"z", "N", "inputZ"}}, {{"out", "N", "outputValue"}})));
  };
  auto a = noise(581741175), b = noise(7);
  auto at = [](Loaded& l, double x, double y, double z) {
    l.renderer->setValueForInputKey(Number::withDouble(x).get(), "x");
    l.renderer->setValueForInputKey(Number::withDouble(y).get(), "y");
    l.renderer->setValueForInputKey(Number::withDouble(z).get(), "z");
    l.renderer->renderAtTime(0, nullptr);
    return outputNumber(l.renderer.get(), "out");
  };
  EXPECT_DOUBLE_EQ(at(a, 3, -2, 7), 0.5);
  double differs = 0;
  for (int i = 0; i < 50; ++i) {
    const double x = i * 0.173, y = i * 0.051, z = 0.3;
    const double v = at(a, x, y, z);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
    EXPECT_LT(std::fabs(at(a, x + 1e-4, y, z) - v), 1e-2);  // continuous
    differs = std::max(differs, std::fabs(at(b, x, y, z) - v));
  }
  EXPECT_GT(differs, 0.05);
}

TEST(Control, StructureSortAndReverse) {
  auto people = arr({dict({{"name", str("Zoë")}, {"age", integer(31)}}),
                     dict({{"name", str("Ada")}, {"age", integer(36)}}),
                     dict({{"name", str("Émile")}, {"age", integer(9)}})});
  auto l = load(composition(
      graphState({node({"QCStructureSort", "S", nullptr}), node({"QCStructureReverse", "R", nullptr})},
                 {connection("S", "outputStructure", "R", "inputStructure")},
                 {{"in", "S", "inputStructure"}, {"key", "S", "inputSortingKey"}},
                 {{"sorted", "S", "outputStructure"}, {"reversed", "R", "outputStructure"}})));
  ASSERT_TRUE(l.renderer);
  auto names = [&](const char* key) {
    std::vector<std::string> v;
    if (auto* a = as<Array>(l.renderer->valueForOutputKey(key).get()))
      for (const auto& x : *a) v.push_back(stringValue(as<Dictionary>(x.get())->objectForKey("name")));
    return v;
  };
  l.renderer->setValueForInputKey(people.get(), "in");
  l.renderer->setValueForInputKey(String::with("age").get(), "key");
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(names("sorted"), (std::vector<std::string>{"Émile", "Zoë", "Ada"}));
  EXPECT_EQ(names("reversed"), (std::vector<std::string>{"Ada", "Zoë", "Émile"}));
  // By name: code point order puts the accented capital after the plain letters.
  l.renderer->setValueForInputKey(String::with("name").get(), "key");
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(names("sorted"), (std::vector<std::string>{"Ada", "Zoë", "Émile"}));
  // Plain members: numbers by value before strings; equal members keep their order.
  l.renderer->setValueForInputKey(String::with("").get(), "key");
  l.renderer->setValueForInputKey(arr({str("b"), num(10), num(-2.5), str("a"), num(10)}).get(), "in");
  l.renderer->renderAtTime(0, nullptr);
  auto* sorted = as<Array>(l.renderer->valueForOutputKey("sorted").get());
  ASSERT_TRUE(sorted);
  ASSERT_EQ(sorted->count(), 5u);
  EXPECT_EQ(doubleValue(sorted->objectAtIndex(0)), -2.5);
  EXPECT_EQ(doubleValue(sorted->objectAtIndex(2)), 10);
  EXPECT_EQ(stringValue(sorted->objectAtIndex(3)), "a");
  EXPECT_EQ(stringValue(sorted->objectAtIndex(4)), "b");
}

// The workshop compositions' scrolling body: recursor → force effect → physics → the macro's output.
TEST(Control, PhysicsIntegratesTheForcesOfItsEffectsThroughTheRecursor) {
  auto physicsLoop = [](double friction, bool sampling) {
    Obj inner = graphState(
        {node({"QCRecursor", "R", dict({{"savedPorts", arr({savedPort("QCNumberPort", "Value")})}})}),
         node({"QCPhysicsEffect", "E", dict({{"numberOfInputs", integer(1)}}), "force"}),
         node({"QCSplitter", "S", dict({{"portClass", str("QCNumberPort")}})}),
         node({"QCPhysics", "P",
               dict({{"numberOfInputs", integer(1)},
                     {"ivarInputPortStates",
                      ports({{"inputFriction", num(friction)}, {"inputSampling", boolean(sampling)}})}})})},
        {connection("R", "Value", "E", "input_0"), connection("E", "output_1", "S", "input"),
         connection("S", "output", "P", "input_1")},
        {{"Force", "E", "effect_1"}}, {{"Value", "P", "output_1"}});
    auto l = load(composition(
        graphState({node({"QCPatch", "M", inner})}, {}, {{"Force", "M", "Force"}}, {{"Out", "M", "Value"}})));
    EXPECT_TRUE(l.renderer);
    if (l.renderer) l.renderer->setValueForInputKey(Number::withDouble(2).get(), "Force");
    return l;
  };
  // Force 2, steps of 0.1 s: velocity 0.2, 0.4, 0.6; position 0.02, 0.06, 0.12 (semi-implicit Euler).
  auto l = physicsLoop(0, false);
  ASSERT_TRUE(l.renderer);
  const double expected[] = {0, 0.02, 0.06, 0.12};
  for (int f = 0; f < 4; ++f) {
    l.renderer->renderAtTime(f * 0.1, nullptr);
    EXPECT_NEAR(outputNumber(l.renderer.get(), "Out"), expected[f], 1e-12) << "frame " << f;
  }
  // Friction 1 scales the velocity by e^-0.1 per step.
  auto damped = physicsLoop(1, false);
  damped.renderer->renderAtTime(0, nullptr);
  damped.renderer->renderAtTime(0.1, nullptr);
  EXPECT_NEAR(outputNumber(damped.renderer.get(), "Out"), 0.2 * std::exp(-0.1) * 0.1, 1e-12);
  // While sampling, the body follows its input (the recursor's initial 0) and forces do nothing.
  auto held = physicsLoop(0, true);
  for (int f = 0; f < 3; ++f) held.renderer->renderAtTime(f * 0.1, nullptr);
  EXPECT_EQ(outputNumber(held.renderer.get(), "Out"), 0);
}

TEST(Control, MouseInteractionHoverPressDragAndClickOnItsLayers) {
  auto l = load(composition(
      graphState({node({"QCMouseInteraction", "I",
                        dict({{"customInputPortStates",
                               ports({{"inputInitialXDrag", num(-1)}, {"inputInitialYDrag", num(0)}})}})})},
                 {}, {},
                 {{"link", "I", "outputInteraction"},
                  {"over", "I", "outputMouseOver"},
                  {"down", "I", "outputMouseDown"},
                  {"click", "I", "outputMouseClick"},
                  {"dx", "I", "outputXDrag"},
                  {"dy", "I", "outputYDrag"}})));
  ASSERT_TRUE(l.renderer);
  l.renderer->setViewportSize(400, 300);
  auto args = make<MutableDictionary>();
  auto frame = [&](float x, float y, int type) {
    args->setObject(Value::withPoint({x, y}), QCRuntimeMouseLocationKey);
    if (type) {
      auto e = make<MutableDictionary>();
      e->setObject(Number::withInteger(type), "type");
      args->setObject(e, QCRuntimeEventKey);
    } else {
      args->removeObjectForKey(QCRuntimeEventKey);
    }
    l.renderer->renderAtTime(0, args.get());
    // What a sprite linked to it reports each frame: the left half of the window.
    auto* link = dynamic_cast<InteractionLink*>(l.renderer->valueForOutputKey("link").get());
    ASSERT_TRUE(link);
    const float xs[4] = {0, 0.5f, 0.5f, 0}, ys[4] = {0, 0, 1, 1};
    link->addQuad(xs, ys);
  };
  auto b = [&](const char* k) { return boolValue(l.renderer->valueForOutputKey(k).get()); };
  frame(0.25f, 0.5f, 0);
  frame(0.25f, 0.5f, 0);
  EXPECT_TRUE(b("over"));
  EXPECT_FALSE(b("down"));
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "dx"), -1);
  frame(0.25f, 0.5f, 1);  // press on the layer
  EXPECT_TRUE(b("down"));
  frame(0.4f, 0.6f,
        0);  // drag: 0.15 of the width is 0.3 units; 0.1 of the height is 0.15 units (aspect 0.75)
  EXPECT_NEAR(outputNumber(l.renderer.get(), "dx"), -1 + 0.3, 1e-6);
  EXPECT_NEAR(outputNumber(l.renderer.get(), "dy"), 0.15, 1e-6);
  frame(0.4f, 0.6f, 2);  // release over it: a click for one frame
  EXPECT_TRUE(b("click"));
  EXPECT_FALSE(b("down"));
  frame(0.8f, 0.5f, 0);
  EXPECT_FALSE(b("click"));
  frame(0.8f, 0.5f, 0);
  EXPECT_FALSE(b("over"));
  frame(0.8f, 0.5f, 1);  // a press beside the layer does not start a drag
  frame(0.9f, 0.5f, 0);
  EXPECT_FALSE(b("down"));
  EXPECT_NEAR(outputNumber(l.renderer.get(), "dx"), -0.7, 1e-6);
}

// Reports tell a user whether a plug-in or the engine would make an unknown class play.
TEST(Control, UnknownClassesAreToldApartForReports) {
  struct Case {
    const char* name;
    UnknownClassKind kind;
  } cases[] = {
      {"QCTextImage", UnknownClassKind::Stock},           {"QCVideoInput", UnknownClassKind::LiveDevice},
      {"QCAudioInput", UnknownClassKind::LiveDevice},     {"QCMidiControllers", UnknownClassKind::LiveDevice},
      {"QCOpenCL", UnknownClassKind::GPUCompute},         {"SampleTimerPlugIn", UnknownClassKind::ThirdParty},
      {"ExampleGLLinePatch", UnknownClassKind::ThirdParty}, {"QCPlugInPatch", UnknownClassKind::ThirdParty},
      {"QCtools", UnknownClassKind::ThirdParty},           {"/missing macro", UnknownClassKind::VirtualPatch},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyUnknownClass(c.name), c.kind) << c.name;
  // And every class this engine registers is one it plays, never reported.
  registerRuntimeClasses();
  for (const char* played : {"QCRecursor", "QCReplicator", "QCTimeLine", "QCGrep", "QCXMLDownloader", "QCPatchInfo"})
    EXPECT_TRUE(PatchRegistry::shared().knows(played)) << played;
  EXPECT_FALSE(PatchRegistry::shared().knows("QCMesh"));
}

}  // namespace
}  // namespace vp::engine
