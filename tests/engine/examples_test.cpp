// The example compositions load with every class known and answer the application protocol.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;

// Holds one example composition, its renderer and three dictionaries kept across frames: the
// window and application protocol inputs and the arguments passed to every render. The file is
// looked up under VP_EXAMPLES_DIR.
struct Example {
  Ref<QCComposition> composition;
  Ref<QCRenderer> renderer;
  Ref<MutableDictionary> win = make<MutableDictionary>();
  Ref<MutableDictionary> app = make<MutableDictionary>();
  Ref<MutableDictionary> args = make<MutableDictionary>();
  explicit Example(const char* name) {
    composition = QCComposition::compositionWithFile(std::string(VP_EXAMPLES_DIR) + "/" + name);
    // When the file fails to load the renderer stays null, and each test's ASSERT_TRUE on the
    // renderer stops before anything uses it.
    if (!composition) return;
    renderer = QCRenderer::rendererWithContext(nullptr, nullptr, nullptr, composition.get());
    // The window starts at 100, 200 with a 640 by 480 size; the demo title and the protocol test's
    // x and width checks depend on these numbers.
    win->setObject(Number::withFloat(100), "windowXPosition");
    win->setObject(Number::withFloat(200), "windowYPosition");
    win->setObject(Number::withFloat(640), "windowWidth");
    win->setObject(Number::withFloat(480), "windowHeight");
    auto prefs = make<MutableDictionary>();
    // The saved move counter starts at 5 inside applicationPreferences, where the protocol test
    // reads it back after one move.
    prefs->setObject(Number::withInteger(5), "VesperplayProtocolExampleMoves");
    app->setObject(prefs, "applicationPreferences");
    args->setObject(Value::withPoint({0.5f, 0.5f}), QCRuntimeMouseLocationKey);
  }
  // The event is set or removed on every call, so a key given to one frame is not seen again by a
  // later frame called without a key. A press sends type 10 and a release type 11, and both
  // protocol inputs are set again before each render.
  void frame(double t, const char* key = nullptr, bool down = true) {
    if (key) {
      auto e = make<MutableDictionary>();
      e->setObject(Number::withInteger(down ? 10 : 11), "type");
      e->setObject(String::with(key), "characters");
      args->setObject(e, QCRuntimeEventKey);
    } else {
      args->removeObjectForKey(QCRuntimeEventKey);
    }
    renderer->setValueForInputKey(app.get(), "_protocolInput_NSApplication");
    renderer->setValueForInputKey(win.get(), "_protocolInput_NSWindow");
    renderer->renderAtTime(t, args.get());
  }
  // Reads an output and views it as a Dictionary; callers assert the result before using it.
  Ref<Dictionary> output(const char* key) {
    auto o = renderer->valueForOutputKey(key);
    return Ref<Dictionary>(as<Dictionary>(o.get()));
  }
};

// True when any entry of the composition's protocols list equals the application protocol
// identifier.
bool declaresProtocol(QCComposition* c) {
  auto p = c->protocols();
  for (const auto& s : *p)
    if (stringValue(s.get()) == "net.morvek.VesperloomApplication") return true;
  return false;
}

TEST(Examples, DemoSetsItsTitleAndAnswersKeys) {
  Example ex("demo.qtz");
  ASSERT_TRUE(ex.renderer);
  EXPECT_EQ(ex.composition->unknownClassNames()->count(), 0u);
  EXPECT_TRUE(ex.composition->loadWarnings().empty());
  EXPECT_TRUE(declaresProtocol(ex.composition.get()));
  ex.frame(0);
  auto w = ex.output("_protocolOutput_NSWindow");
  ASSERT_TRUE(w);
  // The title carries the window size from the input dictionary, 640 by 480.
  EXPECT_EQ(stringValue(w->objectForKey("windowTitle")), "Vesperplay demo \u2014 640\u00d7480");
  // A frame with the space key pressed must change the title to one that mentions the held key.
  ex.frame(0.1, " ");
  EXPECT_NE(
      stringValue(ex.output("_protocolOutput_NSWindow")->objectForKey("windowTitle")).find("space held"),
      std::string::npos);
}

TEST(Examples, ProtocolExampleDrivesWindowAndApplication) {
  Example ex("protocol.qtz");
  ASSERT_TRUE(ex.renderer);
  EXPECT_EQ(ex.composition->unknownClassNames()->count(), 0u);
  EXPECT_TRUE(ex.composition->loadWarnings().empty());
  ex.frame(0);
  // Reads one field of the windowFrame dictionary in the window output as a double.
  auto frameOf = [&](const char* k) {
    return doubleValue(
        as<Dictionary>(ex.output("_protocolOutput_NSWindow")->objectForKey("windowFrame"))->objectForKey(k));
  };
  EXPECT_EQ(frameOf("x"), 100);
  EXPECT_EQ(frameOf("w"), 640);
  ex.frame(0.1, "\xef\x9c\x83");  // right arrow (U+F703)
  // One press of the arrow moves the window from x 100 to 140.
  EXPECT_EQ(frameOf("x"), 140);
  // A release event for the arrow is sent before the next key is pressed.
  ex.frame(0.2, "\xef\x9c\x83", false);
  ex.frame(0.3, "+");
  // The plus key widens the window from 640 to 680.
  EXPECT_EQ(frameOf("w"), 680);
  ex.frame(0.4, "f");
  EXPECT_TRUE(boolValue(ex.output("_protocolOutput_NSWindow")->objectForKey("windowFullscreen")));
  ex.frame(0.5, "t");
  EXPECT_EQ(intValue(ex.output("_protocolOutput_NSWindow")->objectForKey("windowLevel")), 2);
  ex.frame(0.6, "h");
  auto a = ex.output("_protocolOutput_NSApplication");
  ASSERT_TRUE(a);
  EXPECT_TRUE(boolValue(a->objectForKey("hideMouse")));
  // The saved count (5) plus one move.
  EXPECT_EQ(intValue(as<Dictionary>(a->objectForKey("applicationPreferences"))
                         ->objectForKey("VesperplayProtocolExampleMoves")),
            6);
  // Termination must stay off until the final key of the test is pressed.
  EXPECT_FALSE(boolValue(a->objectForKey("applicationShouldTerminate")));
  ex.frame(0.7, "\x1b");
  EXPECT_TRUE(
      boolValue(ex.output("_protocolOutput_NSApplication")->objectForKey("applicationShouldTerminate")));
}

TEST(Examples, OverlayHasNoProtocol) {
  Example ex("overlay.qtz");
  ASSERT_TRUE(ex.renderer);
  EXPECT_EQ(ex.composition->unknownClassNames()->count(), 0u);
  EXPECT_FALSE(declaresProtocol(ex.composition.get()));
  // With no protocol declared the renderer publishes no input keys; the two frames still set the
  // protocol inputs and only check that rendering goes on.
  EXPECT_EQ(ex.renderer->inputKeys()->count(), 0u);
  ex.frame(0);
  ex.frame(1);
}

TEST(Examples, ShapesExampleLoadsWhole) {
  Example ex("shapes.qtz");
  ASSERT_TRUE(ex.renderer);
  EXPECT_EQ(ex.composition->unknownClassNames()->count(), 0u);
  EXPECT_TRUE(ex.composition->loadWarnings().empty());
  ex.frame(0);
  ex.frame(1);
}

TEST(Examples, VisualizerLoadsWhole) {
  Example ex("visualizer.qtz");
  ASSERT_TRUE(ex.renderer);
  EXPECT_EQ(ex.composition->unknownClassNames()->count(), 0u);
  EXPECT_TRUE(ex.composition->loadWarnings().empty());
  ex.frame(0);
  ex.frame(1);
}

}  // namespace
}  // namespace vp::engine
