// Evaluation rules: layer order, pulling at most once, enable, macros and published ports, virtual
// patches, timebases, damaged graphs, the renderer's ports, and input from the run-time arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/frame_watch.h"
#include "engine/patch.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

// One probe execution: the probe's key and the input value it saw.
struct LogEntry {
  std::string key;
  double value;
};
// Shared by every Probe instance. Entries are appended in execution order, so tests can compare
// both order and values; the fixture clears it before each test.
std::vector<LogEntry> gLog;

// A consumer that records its key and input each time it runs.
class Probe final : public Patch {
 public:
  // Being a consumer makes it run by itself each frame. The enable input is what the "Off" node's
  // saved _enable=false switches off, and an unconnected probe logs the input's default of 0.
  explicit Probe(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Consumer);
    addEnableInput();
    in_ = addNumberInput("input", 0);
  }
  bool execute(RenderContext&, double) override {
    gLog.push_back({key(), in_->numberValue()});
    return true;
  }

 private:
  InputPort* in_;
};

// A processor that counts its own executions.
class Counting final : public Patch {
 public:
  // Sets no patch kind, so, as the tests show, it runs only when a connected consumer pulls it. An
  // "Idle" counter feeding only a disabled probe never runs.
  explicit Counting(const PatchDescription& d) : Patch(d) {
    in_ = addNumberInput("input", 0);
    out_ = addOutput("outputValue", PortType::Number);
    runs_ = addOutput("outputRuns", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    out_->setNumber(in_->numberValue());
    // count_ is incremented before it is published, so the first execution reports 1. It lives as
    // long as the instance, so the count keeps growing across frames.
    runs_->setNumber(++count_);
    return true;
  }

 private:
  InputPort* in_;
  OutputPort *out_, *runs_;
  double count_ = 0;
};

// A provider (reads the outside world: runs at most once per frame) that passes its input on.
class Source final : public Patch {
 public:
  explicit Source(const PatchDescription& d) : Patch(d) {
    // A provider runs at most once per frame even when pulled from several iterations; the
    // iterator test below depends on this.
    setPatchKind(PatchKind::Provider);
    in_ = addNumberInput("input", 0);
    out_ = addOutput("outputValue", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    out_->setNumber(in_->numberValue());
    return true;
  }

 private:
  InputPort* in_;
  OutputPort* out_;
};

class Evaluation : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. It registers the engine's classes plus the three test
  // patches under the class names that the graphs below use in their nodes.
  static void SetUpTestSuite() {
    registerRuntimeClasses();
    PatchRegistry::shared().registerClass("TestProbe", &makePatch<Probe>);
    PatchRegistry::shared().registerClass("TestCounting", &makePatch<Counting>);
    PatchRegistry::shared().registerClass("TestSource", &makePatch<Source>);
  }
  void SetUp() override { gLog.clear(); }
};

// Builds a one-operation QCMath node. In these tests op 0 adds the operand ("Plus", +1) and op 2
// multiplies by it ("Times" ×10, "Half" ×0.5).
Obj mathNode(const std::string& key, double operand, int op = 0) {
  return node({"QCMath", key,
               dict({{"numberOfOperations", integer(1)},
                     {"customInputPortStates",
                      ports({{"operand_1", num(operand)}, {"operation_1", integer(op)}})}})});
}

// Frame 1: Count runs once and both B and A read 1; frame 2: both read 2. Off is disabled, so Idle
// is never pulled, which leaves exactly 2 probes × 2 frames = 4 entries.
TEST_F(Evaluation, ConsumersRunInLayerOrderAndPullEachProcessorOnce) {
  auto data = composition(graphState(
      {node({"TestProbe", "B", nullptr}), node({"TestCounting", "Count", nullptr}),
       node({"TestProbe", "A", nullptr}), node({"TestCounting", "Idle", nullptr}),
       node({"TestProbe", "Off", dict({{"systemInputPortStates", ports({{"_enable", boolean(false)}})}})})},
      {connection("Count", "outputRuns", "B", "input"), connection("Count", "outputRuns", "A", "input"),
       connection("Idle", "outputRuns", "Off", "input")}));
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  l.renderer->renderAtTime(0, nullptr);
  l.renderer->renderAtTime(1.0 / 60, nullptr);
  // B comes first in the file, A second; the counter ran once per frame; the disabled consumer
  // neither ran nor pulled its source.
  ASSERT_EQ(gLog.size(), 4u);
  EXPECT_EQ(gLog[0].key, "B");
  EXPECT_EQ(gLog[1].key, "A");
  EXPECT_EQ(gLog[0].value, 1);
  EXPECT_EQ(gLog[1].value, 1);
  EXPECT_EQ(gLog[2].value, 2);
  EXPECT_EQ(gLog[3].value, 2);
}

TEST_F(Evaluation, PublishedPortsCrossNestedMacros) {
  // Root "In" -> Outer.X -> Inner.Y -> Math(+1) -> Inner.R -> Outer.S -> Math(*10) -> root "Out".
  auto inner = node({"QCPatch", "Inner",
                     graphState({mathNode("Plus", 1, 0)}, {}, {{"Y", "Plus", "inputValue"}},
                                {{"R", "Plus", "outputValue"}})});
  auto outer =
      node({"QCPatch", "Outer", graphState({inner}, {}, {{"X", "Inner", "Y"}}, {{"S", "Inner", "R"}})});
  // Builds the same graph in both encodings; the third argument to composition selects binary.
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    auto data = composition(
        graphState({outer, mathNode("Times", 10, 2)}, {connection("Outer", "S", "Times", "inputValue")},
                   {{"In", "Outer", "X"}}, {{"Out", "Times", "outputValue"}}),
        {}, binary);
    auto l = load(data);
    ASSERT_TRUE(l.renderer);
    // Returns true for a published key; the unknown "Nope" below gives false, and an unknown
    // output key gives null.
    EXPECT_TRUE(l.renderer->setValueForInputKey(Number::withDouble(2).get(), "In"));
    l.renderer->renderAtTime(0, nullptr);
    // Worked through the chain: 2 + 1 = 3, then 3 × 10 = 30. With −1 below: −1 + 1 = 0, then 0 ×
    // 10 = 0.
    EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "Out"), 30);
    l.renderer->setValueForInputKey(Number::withDouble(-1).get(), "In");
    l.renderer->renderAtTime(0.1, nullptr);
    EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "Out"), 0);
    EXPECT_FALSE(l.renderer->setValueForInputKey(Number::withDouble(1).get(), "Nope"));
    EXPECT_FALSE(l.renderer->valueForOutputKey("Nope"));
  }
}

TEST_F(Evaluation, VirtualPatchesExpandFromTheirDefinition) {
  auto def = dict(
      {{"rootPatch", dict({{"class", str("QCPatch")},
                           {"state", graphState({mathNode("M", 2, 2)}, {}, {{"Value", "M", "inputValue"}},
                                                {{"Result", "M", "outputValue"}})}})},
       {"frameworkVersion", str("156.30")}});
  // The class name "/double" is looked up in the composition's virtualPatches dictionary. The
  // instance's saved Value of 3.5 feeds the definition's published input, so the result is 3.5 × 2
  // = 7.
  auto instance =
      node({"/double", "Patch_1", dict({{"customInputPortStates", ports({{"Value", num(3.5)}})}})});
  auto data = composition(graphState({instance}, {}, {}, {{"Out", "Patch_1", "Result"}}),
                          {{"virtualPatches", dict({{"/double", def}})}});
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  // No unknown class is reported, which shows the virtual name was resolved rather than left
  // unplayed.
  EXPECT_EQ(l.composition->unknownClassNames()->count(), 0u);
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "Out"), 7);
}

TEST_F(Evaluation, Timebases) {
  // Parent time inside a macro, an external clock wired to _time, and a local clock that starts
  // when the patch first runs.
  auto macro = node({"QCPatch", "Macro",
                     graphState({node({"QCTime", "T", dict({{"timebase", str("parent")}})})}, {}, {},
                                {{"t", "T", "outputTime"}})});
  auto data = composition(graphState(
      {macro, mathNode("Half", 0.5, 2), node({"QCTime", "Ext", dict({{"timebase", str("external")}})}),
       node({"QCTime", "Local", dict({{"timebase", str("local")}})})},
      {connection("Macro", "t", "Half", "inputValue"), connection("Half", "outputValue", "Ext", "_time")}, {},
      {{"parent", "Macro", "t"}, {"external", "Ext", "outputTime"}, {"local", "Local", "outputTime"}}));
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  // At t = 2: the macro passes parent time 2, Half turns it into 1, which drives Ext's _time, and
  // Local starts at 0. At t = 5 the values are 5, 2.5 and 5 − 2 = 3.
  l.renderer->renderAtTime(2, nullptr);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "parent"), 2);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "external"), 1);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "local"), 0);
  l.renderer->renderAtTime(5, nullptr);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "parent"), 5);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "external"), 2.5);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "local"), 3);
}

TEST_F(Evaluation, DamagedGraphsLoadWhatTheyCan) {
  // Damage included: an A↔B cycle, a connection from the absent "Ghost", one to "noSuchPort", one
  // from an unknown class, a connection with only a sourceNode, a node that is a string, a
  // dictionary given as an operand, and an LFO with no state.
  auto data = composition(graphState(
      {mathNode("A", 1), mathNode("B", 1), mathNode("Good", 5),
       node({"MadeUpMysteryPatch", "Unknown_1", dict({{"customInputPortStates", ports({{"foo", num(1)}})}})}),
       node({"QCMath", "WrongKind",
             dict({{"numberOfOperations", integer(1)},
                   {"customInputPortStates", ports({{"operand_1", dict({{"x", num(1)}})}})}})}),
       str("not a node"), node({"QCLFO", "NoState", nullptr})},
      {connection("A", "outputValue", "B", "inputValue"), connection("B", "outputValue", "A", "inputValue"),
       connection("Ghost", "outputValue", "Good", "inputValue"),
       connection("Good", "noSuchPort", "A", "operand_1"),
       connection("Unknown_1", "outputThing", "Good", "operand_1"), dict({{"sourceNode", integer(3)}})},
      {},
      {{"cycle", "A", "outputValue"},
       {"good", "Good", "outputValue"},
       {"wrong", "WrongKind", "outputValue"}}));
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  auto unknown = l.composition->unknownClassNames();
  // Only MadeUpMysteryPatch counts as unknown; the string entry and the stateless LFO are not
  // reported as unknown classes.
  ASSERT_EQ(unknown->count(), 1u);
  EXPECT_EQ(as<String>(unknown->objectAtIndex(0))->str(), "MadeUpMysteryPatch");
  const auto& w = l.composition->loadWarnings();
  auto mentions = [&](const char* s) {
    return std::any_of(w.begin(), w.end(),
                       [&](const std::string& x) { return x.find(s) != std::string::npos; });
  };
  EXPECT_TRUE(mentions("cycle"));
  EXPECT_TRUE(mentions("missing node"));
  EXPECT_TRUE(mentions("missing port"));
  EXPECT_TRUE(mentions("wrong kind"));
  // Three frames give the cycle several evaluations to carry values around.
  for (int f = 0; f < 3; ++f) l.renderer->renderAtTime(f, nullptr);
  // The unknown patch's output keeps its default (0), so Good = 0 + 0; the cycle settles on values
  // from the previous evaluation instead of hanging; the wrongly typed operand stays at its default.
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "good"), 0);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "wrong"), 0);
  // A and B each add 1, so the value carried over from the previous evaluation makes the result
  // positive.
  EXPECT_GT(outputNumber(l.renderer.get(), "cycle"), 0);
}

TEST_F(Evaluation, LongChainsDoNotExhaustTheStack) {
  // Chained additions, thousands deep: the evaluation order is worked out without recursion.
  constexpr int kLength = 4500;
  std::vector<Obj> nodes;
  std::vector<Obj> conns;
  for (int i = 0; i < kLength; ++i) {
    nodes.push_back(mathNode("M" + std::to_string(i), 1));
    if (i)
      conns.push_back(
          connection("M" + std::to_string(i - 1), "outputValue", "M" + std::to_string(i), "inputValue"));
  }
  auto l = load(composition(
      graphState(nodes, conns, {}, {{"end", "M" + std::to_string(kLength - 1), "outputValue"}}), {}, true));
  ASSERT_TRUE(l.renderer);
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(outputNumber(l.renderer.get(), "end"), kLength);
}

TEST_F(Evaluation, RendererPortsAttributesAndSavedInputs) {
  // Copies extra's entries into the splitter state next to portClass. For example, S1 gets
  // inputMax 3, which later clamps the saved Mode of 7.
  auto splitter = [](const char* key, const char* cls, Obj extra) {
    auto st = make<MutableDictionary>();
    st->setObject(str(cls), "portClass");
    if (auto* e = as<Dictionary>(extra.get()))
      for (auto& en : *e) st->setObject(en.value, en.key);
    return node({"QCSplitter", key, st});
  };
  auto data = composition(
      graphState({splitter("S1", "QCIndexPort", dict({{"inputMax", num(3)}})),
                  splitter("S2", "QCStringPort", nullptr), splitter("S3", "QCStructurePort", nullptr),
                  splitter("S4", "QCColorPort", nullptr)},
                 {},
                 {{"Mode", "S1", "input"},
                  {"Title", "S2", "input"},
                  {"Data", "S3", "input"},
                  {"Tint", "S4", "input"}},
                 {{"ModeOut", "S1", "output"}, {"DataOut", "S3", "output"}}),
      {{"inputParameters",
        dict({{"Mode", integer(7)}, {"Title", str("hello")}, {"Tint", colorDict(1, 0, 0, 1)}})},
       {"portAttributes",
        dict({{"Mode", dict({{"name", str("Sort Mode")}, {"menu", arr({str("a"), str("b")})}})}})},
       {"protocols", arr({str("net.morvek.VesperloomApplication"), integer(4)})}});
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  auto keys = l.renderer->inputKeys();
  // Keys come back in publication order (Mode, Title, Data, Tint), not sorted.
  ASSERT_EQ(keys->count(), 4u);
  const char* expected[] = {"Mode", "Title", "Data", "Tint"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(as<String>(keys->objectAtIndex(i))->str(), expected[i]);
  auto protocols = l.composition->protocols();
  ASSERT_EQ(protocols->count(), 1u);  // the non-string entry is left out

  auto attrs = l.renderer->attributes();
  auto attr = [&](const char* port, const char* key) {
    auto* a = as<Dictionary>(attrs->objectForKey(port));
    return a ? a->objectForKey(key) : nullptr;
  };
  EXPECT_EQ(stringValue(attr("Mode", QCPortAttributeTypeKey)), QCPortTypeIndex);
  EXPECT_EQ(stringValue(attr("Mode", QCPortAttributeNameKey)), "Sort Mode");
  EXPECT_EQ(length(attr("Mode", QCPortAttributeMenuItemsKey)), 2u);
  EXPECT_EQ(doubleValue(attr("Mode", QCPortAttributeMaximumValueKey)), 3);
  EXPECT_EQ(stringValue(attr("Title", QCPortAttributeNameKey)), "Title");
  EXPECT_EQ(stringValue(attr("Data", QCPortAttributeTypeKey)), QCPortTypeStructure);
  EXPECT_EQ(stringValue(attr("Tint", QCPortAttributeTypeKey)), QCPortTypeColor);

  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(doubleValue(l.renderer->valueForOutputKey("ModeOut").get()),
            3);  // saved 7, clamped by the splitter
  EXPECT_EQ(stringValue(l.renderer->valueForInputKey("Title").get()), "hello");
  EXPECT_FALSE(l.renderer->valueForOutputKey("DataOut"));  // an empty structure port gives nil

  // A structure handed in is copied at the call; an output handed out never changes afterwards.
  auto in = make<MutableDictionary>();
  in->setObject(Number::withDouble(1), "a");
  l.renderer->setValueForInputKey(in.get(), "Data");
  // Changing the caller's dictionary after the call must not reach the renderer, so the first
  // output still shows a = 1.
  in->setObject(Number::withDouble(2), "a");
  l.renderer->renderAtTime(0.1, nullptr);
  auto out1 = l.renderer->valueForOutputKey("DataOut");
  ASSERT_TRUE(as<Dictionary>(out1.get()));
  EXPECT_EQ(doubleValue(as<Dictionary>(out1.get())->objectForKey("a")), 1);
  // Handing the dictionary in again takes its current a = 2 into the next frame, while out1,
  // fetched earlier, keeps 1.
  l.renderer->setValueForInputKey(in.get(), "Data");
  l.renderer->renderAtTime(0.2, nullptr);
  EXPECT_EQ(doubleValue(as<Dictionary>(out1.get())->objectForKey("a")), 1);
  auto out2 = l.renderer->valueForOutputKey("DataOut");
  ASSERT_TRUE(as<Dictionary>(out2.get()));
  EXPECT_EQ(doubleValue(as<Dictionary>(out2.get())->objectForKey("a")), 2);

  // The root patch's userInfo holds the renderer options.
  auto options = make<MutableDictionary>();
  options->setObject(String::with("file:///tmp/x"), "compositionURL");
  l.renderer->patch()->userInfo()->setObject(options, QCRendererOptionsKey);
  // Compares pointers: the stored options object itself comes back.
  EXPECT_EQ(l.renderer->patch()->userInfo()->objectForKey(QCRendererOptionsKey), options.get());
}

// The test below uses type 10 as key down and 11 as key up, with the typed text under
// "characters".
Ref<Dictionary> keyEvent(int type, const char* chars) {
  auto e = make<MutableDictionary>();
  e->setObject(Number::withInteger(type), "type");
  e->setObject(String::with(chars), "characters");
  return e;
}

TEST_F(Evaluation, MouseAndKeyboardFollowTheArguments) {
  auto keys = Data::with("\x00\x20\x00\x61\xF7\x00", 6);  // space, 'a', up arrow
  // The keyboard patch exposes one output per listed key, named key_ followed by four hex digits,
  // which is how the outputs below address them.
  auto data = composition(graphState(
      {node({"QCMouse", "Mouse", nullptr}), node({"QCKeyboard", "Keys", dict({{"keys", Obj(keys)}})})}, {},
      {},
      {{"x", "Mouse", "outputX"},
       {"y", "Mouse", "outputY"},
       {"down", "Mouse", "outputButton1"},
       {"space", "Keys", "key_0020"},
       {"a", "Keys", "key_0061"},
       {"up", "Keys", "key_F700"}}));
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  // An 800×600 viewport gives an aspect of 0.75. The location (0.75, 0.5) maps to x = 2·0.75 − 1 =
  // 0.5 and to y = 0 at mid-height.
  l.renderer->setViewportSize(800, 600);
  auto args = make<MutableDictionary>();
  args->setObject(Value::withPoint({0.75f, 0.5f}), QCRuntimeMouseLocationKey);
  // The mouse location stays in args; each frame carries either exactly the given event or none,
  // so an event never repeats into the next frame.
  auto frame = [&](Ref<Dictionary> event) {
    if (event)
      args->setObject(event, QCRuntimeEventKey);
    else
      args->removeObjectForKey(QCRuntimeEventKey);
    l.renderer->renderAtTime(0, args.get());
  };
  frame(nullptr);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "x"), 0.5);
  EXPECT_DOUBLE_EQ(outputNumber(l.renderer.get(), "y"), 0);
  frame(keyEvent(10, " "));
  EXPECT_TRUE(boolValue(l.renderer->valueForOutputKey("space").get()));
  frame(nullptr);  // held until the key goes up
  EXPECT_TRUE(boolValue(l.renderer->valueForOutputKey("space").get()));
  frame(keyEvent(10, "A"));  // shifted letters count as the key
  EXPECT_TRUE(boolValue(l.renderer->valueForOutputKey("a").get()));
  frame(keyEvent(11, " "));
  EXPECT_FALSE(boolValue(l.renderer->valueForOutputKey("space").get()));
  auto up = keyEvent(10, "");
  // Carries no characters, only keyCode 126, which the keyboard patch treats as the up-arrow key.
  as<MutableDictionary>(up.get())->setObject(Number::withInteger(126), "keyCode");
  frame(up);
  EXPECT_TRUE(boolValue(l.renderer->valueForOutputKey("up").get()));
  auto press = make<MutableDictionary>();
  // An event of type 1 is a mouse press; it sets button 1 down.
  press->setObject(Number::withInteger(1), "type");
  frame(press);
  EXPECT_TRUE(boolValue(l.renderer->valueForOutputKey("down").get()));
}

// With inputCount 3, the whole subgraph, including the nested macro, runs once per index. P logs
// the index 0, 1, 2; Q, through V2 inside the macro, logs the position 0, 1/3, 2/3.
TEST_F(Evaluation, IteratorRunsItsSubgraphOncePerIndex) {
  auto it =
      node({"QCIterator", "Iterator_1",
            graphState({node({"QCIteratorVariables", "Vars", nullptr}), node({"TestProbe", "P", nullptr}),
                        node({"QCPatch", "Inner",
                              graphState({node({"TestProbe", "Q", nullptr}),
                                          node({"QCIteratorVariables", "V2", nullptr})},
                                         {connection("V2", "outputPosition", "Q", "input")})})},
                       {connection("Vars", "outputIndex", "P", "input")}, {}, {},
                       {{"ivarInputPortStates", ports({{"inputCount", integer(3)}})}})});
  auto l = load(composition(graphState({it}, {})));
  ASSERT_TRUE(l.renderer);
  l.renderer->renderAtTime(0, nullptr);
  std::vector<std::string> keys;
  std::vector<double> values;
  for (auto& e : gLog) keys.push_back(e.key), values.push_back(e.value);
  EXPECT_EQ(keys, (std::vector<std::string>{"P", "Q", "P", "Q", "P", "Q"}));
  EXPECT_EQ(values, (std::vector<double>{0, 0, 1, 1.0 / 3, 2, 2.0 / 3}));
}

TEST_F(Evaluation, ProvidersInsideAnIteratorRunOncePerFrameWithWhatOnlyTheyPull) {
  // Feed -> Source (provider) -> P, and Vars -> PerRun -> Q, in an iterator of 3.
  auto it = node(
      {"QCIterator", "Iterator_1",
       graphState({node({"TestProbe", "P", nullptr}), node({"TestProbe", "Q", nullptr}),
                   node({"TestCounting", "Feed", nullptr}), node({"TestSource", "Source", nullptr}),
                   node({"QCIteratorVariables", "Vars", nullptr}), node({"TestCounting", "PerRun", nullptr})},
                  {connection("Feed", "outputRuns", "Source", "input"),
                   connection("Source", "outputValue", "P", "input"),
                   connection("Vars", "outputIndex", "PerRun", "input"),
                   connection("PerRun", "outputRuns", "Q", "input")},
                  {}, {}, {{"ivarInputPortStates", ports({{"inputCount", integer(3)}})}})});
  auto l = load(composition(graphState({it}, {})));
  ASSERT_TRUE(l.renderer);
  l.renderer->renderAtTime(0, nullptr);
  l.renderer->renderAtTime(1.0 / 60, nullptr);
  std::vector<std::string> keys;
  std::vector<double> values;
  for (auto& e : gLog) keys.push_back(e.key), values.push_back(e.value);
  EXPECT_EQ(keys, (std::vector<std::string>{"P", "Q", "P", "Q", "P", "Q", "P", "Q", "P", "Q", "P", "Q"}));
  // P sees how often Feed ran: once per frame, only when the provider it feeds ran. Q sees the
  // processor that runs at every index.
  EXPECT_EQ(values, (std::vector<double>{1, 1, 1, 2, 1, 3, 2, 4, 2, 5, 2, 6}));
}

TEST_F(Evaluation, AConnectionMadeAfterLoadingIsFollowedFromTheNextFrame) {
  auto data = composition(
      graphState({node({"TestProbe", "P", nullptr}), node({"TestCounting", "Count", nullptr})}, {}));
  auto l = load(data);
  ASSERT_TRUE(l.renderer);
  l.renderer->renderAtTime(0, nullptr);
  auto* root = l.renderer->patch();
  InputPort* in = root->childNamed("P")->inputNamed("input");
  // Connects after loading and after one rendered frame; Count, unconnected until now, had never
  // run, so its first pull reports 1.
  in->connect(root->childNamed("Count")->outputNamed("outputRuns"));
  l.renderer->renderAtTime(1.0 / 60, nullptr);
  l.renderer->renderAtTime(2.0 / 60, nullptr);
  // After disconnecting, the input reads 0 again, not the last pulled 2.
  in->disconnect();
  l.renderer->renderAtTime(3.0 / 60, nullptr);
  // Unconnected, then the counter pulled each frame, then the constant again.
  ASSERT_EQ(gLog.size(), 4u);
  EXPECT_EQ(gLog[0].value, 0);
  EXPECT_EQ(gLog[1].value, 1);
  EXPECT_EQ(gLog[2].value, 2);
  EXPECT_EQ(gLog[3].value, 0);
}

}  // namespace
}  // namespace vp::engine

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;

// An iterator counting to four billion in a frame: a cancellation from another thread (the runner's
// watchdog at quit) ends the frame between two runs of the subgraph.
TEST(FrameWatch, ACancelledFrameEndsAndNamesWhereItWas) {
  // The count is far too large for the frame to finish within the test, so the render returns only
  // because it is cancelled.
  auto it = node({"QCIterator", "Counter",
                  graphState({node({"QCClear", "Wipe", nullptr})}, {}, {}, {},
                             {{"ivarInputPortStates", ports({{"inputCount", integer(4000000000)}})}})});
  auto l = load(composition(graphState({it}, {})));
  ASSERT_TRUE(l.renderer);
  std::string seen;
  // Polls every 5 ms until a frame has run for at least 0.1 s, then records its description and
  // cancels. seen is read only after join, which orders the two threads' accesses.
  std::thread watchdog([&] {
    while (!frame_watch::current().running || frame_watch::current().runningSeconds < 0.1)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = frame_watch::describeCurrentFrame();
    frame_watch::cancelFrames();
  });
  // Blocks this thread until the watchdog's cancellation ends the frame; the time 7.5 appears as
  // "7.50 s" in the description.
  l.renderer->renderAtTime(7.5, nullptr);
  watchdog.join();
  // Called after the join, once the cancellation has been made, so frames can run again in this
  // process.
  frame_watch::resumeFrames();
  EXPECT_FALSE(frame_watch::current().running);
  // "frame 1" because this is the renderer's first render.
  EXPECT_NE(seen.find("frame 1 (composition time 7.50 s), running for"), std::string::npos) << seen;
  // Wipe is the only patch in the subgraph, so it is the last one started at any moment in the
  // loop.
  EXPECT_NE(seen.find("last patch started: 'Wipe' (QCClear)"), std::string::npos) << seen;
}

}  // namespace
}  // namespace vp::engine
