// The parameter panel: a connected parameter view is given the renderer and shown in a panel window
// beside the presentation window; without a usable outlet set-up is unchanged.
#include <filesystem>
#include <fstream>
#include <thread>

#include "controller_fixture.h"
#include "engine/gl/png_writer.h"
#include "foundation/plist.h"
#include "host/application.h"
#include "runner/views/VLParameterView.h"
#include "runner/views/parameter_control_view.h"
#include "runner/views/parameter_panel_view.h"

namespace vp::runner::test {
namespace {

class ParameterPanelTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    registerRunnerControllerClass();
    VLParameterView::runtimeClass();
    // Two published inputs on splitters, shown by their display names.
    auto splitter = [](std::string_view key, std::string_view portClass) {
      return dict({{"key", str(key)},
                   {"class", str("QCSplitter")},
                   {"state", dict({{"portClass", str(portClass)}})}});
    };
    auto published = [](std::string_view key, std::string_view node) {
      return dict({{"key", str(key)}, {"node", str(node)}, {"port", str("input")}});
    };
    auto nodes = make<MutableArray>();
    nodes->addObject(splitter("Splitter_1", "QCNumberPort"));
    nodes->addObject(splitter("Splitter_2", "QCStringPort"));
    auto inputs = make<MutableArray>();
    inputs->addObject(published("inputSpeed", "Splitter_1"));
    inputs->addObject(published("inputCaption", "Splitter_2"));
    root_->setObject(dict({{"class", str("QCPatch")},
                           {"state", dict({{"nodes", nodes}, {"publishedInputPorts", inputs}})}}),
                     "rootPatch");
    root_->setObject(dict({{"inputSpeed", dict({{"name", str("Speed")}})},
                           {"inputCaption", dict({{"name", str("Caption")}})}}),
                     "portAttributes");
  }

  // Connects the outlet the way the interface loader does: through the class runtime.
  void connect(Object* view) {
    beforeAwake_ = [view](RunnerController& c) {
      using SetFn = void (*)(rt::id, rt::SEL, rt::id);
      rt::SEL sel = rt::sel_registerName("setParameterView:");
      reinterpret_cast<SetFn>(rt::class_getMethodImplementation(rt::objc_getClass("RunnerController"), sel))(
          c.runtimeId(), sel, static_cast<void*>(view));
    };
  }

  std::vector<host::Window*> windows() { return host().application().windows(); }

  Ref<VLParameterView> view_;
  Ref<Object> other_;
};

TEST_F(ParameterPanelTest, ConnectedViewIsShownWithItsRowsBesideTheMainWindow) {
  Ref<VLParameterView> view = VLParameterView::create();
  connect(view.get());
  launch();

  ASSERT_TRUE(controller().renderer());
  EXPECT_EQ(view->renderer(), controller().renderer());
  std::vector<std::string> labels;
  for (host::View* row : view->rows()) {
    host::TextField* label = VLParameterView::labelOfRow(*row);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->alignment(), host::kRightTextAlignment);
    labels.push_back(label->stringValue());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Speed", "Caption"}));

  host::Window* panel = controller().parameterPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(windows().size(), 2u);
  auto* panelView = dynamic_cast<ParameterPanelView*>(panel->contentView());
  ASSERT_TRUE(panelView);
  EXPECT_EQ(panelView->parameterView(), view.get());
  EXPECT_EQ(panel->title(), "Demo Parameters");
  EXPECT_EQ(panel->styleMask(), uint32_t(host::kTitledWindowMask | host::kClosableWindowMask));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->delegate(), nullptr);
  // Wide enough for the labels and their controls, tall enough for the rows, to the right of the
  // presentation window and level with its top; the presentation window keeps the keyboard.
  const Rect content = panel->contentRectForFrameRect(panel->frame());
  EXPECT_GE(content.size.width, kParameterRowWidth);
  for (host::View* row : view->rows()) {
    const Rect r = panelView->frameOfControl(*VLParameterView::controlOfRow(*row));
    EXPECT_GE(r.origin.y, ParameterPanelView::kBarHeight);
    EXPECT_LE(host::maxY(r), content.size.height);
  }
  EXPECT_GT(panel->frame().origin.x, host::maxX(window().frame()));
  EXPECT_EQ(host::maxY(panel->frame()), host::maxY(window().frame()));
  EXPECT_TRUE(window().isKeyWindow());
  EXPECT_FALSE(panel->isKeyWindow());

  // Closing the panel leaves the application and its presentation running.
  panel->performClose(nullptr);
  EXPECT_TRUE(panel->isClosed());
  EXPECT_FALSE(host().application().isTerminating());
  EXPECT_TRUE(window().isVisible());
  EXPECT_TRUE(link()->isRunning());
}

TEST_F(ParameterPanelTest, PanelStaysOnTheScreenWhenTheRightSideHasNoRoom) {
  // A window near the right edge of the only screen: the panel goes to its left.
  root_->setObject(str("Main"), "net.morvek.vl.autosaveName");
  beforeSetUp_ = [](SimHost& h) {
    h.defaultsStore().setStringForKey("NSWindow Frame Main", "900 300 512 406 0 0 1440 900");
  };
  Ref<VLParameterView> view = VLParameterView::create();
  connect(view.get());
  launch();
  host::Window* panel = controller().parameterPanel();
  ASSERT_TRUE(panel);
  EXPECT_LT(host::maxX(panel->frame()), window().frame().origin.x);
  EXPECT_GE(panel->frame().origin.x, 0.0f);
}

TEST_F(ParameterPanelTest, WithoutAUsableOutletSetUpIsUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"not connected", [] {}},
      {"connected to another kind of object", [this] { connect(other_.get()); }},
      {"no renderer",
       [this] {
         connect(view_.get());
         failRenderer_ = true;
       }},
      {"no published inputs",
       [this] {
         root_ = composition(true);
         connect(view_.get());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    failRenderer_ = false;
    beforeAwake_ = nullptr;
    view_ = VLParameterView::create();
    other_ = str("parameterView");
    c.arrange();
    launch();
    EXPECT_EQ(controller().parameterPanel(), nullptr);
    EXPECT_EQ(windows().size(), 1u);
    EXPECT_TRUE(window().isKeyWindow());
  }
}

// A composition publishing one input of each kind with a control, and the panel it gets.
class ParameterControlsTest : public ParameterPanelTest {
 protected:
  void SetUp() override {
    ParameterPanelTest::SetUp();
    auto nodes = make<MutableArray>();
    auto inputs = make<MutableArray>();
    auto attributes = make<MutableDictionary>();
    auto add = [&](std::string_view key, std::string_view name, std::string_view portClass,
                   Ref<MutableDictionary> state = nullptr) {
      const std::string node = "Splitter_" + std::string(key);
      if (!state) state = dict({});
      state->setObject(str(portClass), "portClass");
      nodes->addObject(dict({{"key", str(node)}, {"class", str("QCSplitter")}, {"state", state}}));
      inputs->addObject(dict({{"key", str(key)}, {"node", str(node)}, {"port", str("input")}}));
      attributes->setObject(dict({{"name", str(name)}}), key);
    };
    add("inputSpeed", "Speed", "QCNumberPort",
        dict({{"inputMin", foundation::Number::withDouble(0)},
              {"inputMax", foundation::Number::withDouble(10)}}));
    add("inputFlag", "Flag", "QCBooleanPort");
    add("inputTint", "Tint", "QCColorPort");
    add("inputMode", "Mode", "QCIndexPort");
    add("inputPicture", "Picture", "QCGLImagePort");
    auto menu = make<MutableArray>();
    for (const char* item : {"A", "B", "C"}) menu->addObject(str(item));
    static_cast<MutableDictionary*>(attributes->objectForKey("inputMode"))->setObject(menu, "menu");
    root_->setObject(dict({{"class", str("QCPatch")},
                           {"state", dict({{"nodes", nodes}, {"publishedInputPorts", inputs}})}}),
                     "rootPatch");
    root_->setObject(attributes, "portAttributes");
    root_->setObject(dict({{"inputSpeed", foundation::Number::withDouble(2)},
                           {"inputFlag", foundation::Number::withBool(false)},
                           {"inputMode", foundation::Number::withInteger(0)}}),
                     "inputParameters");
  }

  // Starts with a connected parameter view; the panel's content view.
  ParameterPanelView& start() {
    view_ = VLParameterView::create();
    connect(view_.get());
    launch();
    EXPECT_TRUE(controller().parameterPanel());
    return *static_cast<ParameterPanelView*>(controller().parameterPanel()->contentView());
  }
  host::Window& panelWindow() { return *controller().parameterPanel(); }
  ParameterControlView& control(ParameterPanelView& panel, size_t i) {
    return *panel.parameterView()->controls().at(i);
  }

  // A click (or press, drag and release) at a point of the panel's content.
  void mouse(host::EventType type, Point contentPoint) {
    host::Window& w = panelWindow();
    const Rect f = w.frame(), c = w.contentRectForFrameRect(f);
    host::EventRecord r;
    r.type = type;
    r.locationInWindow =
        Point{contentPoint.x + c.origin.x - f.origin.x, contentPoint.y + c.origin.y - f.origin.y};
    r.clickCount = 1;
    host().sendEvent(w, r);
  }
  void key(std::string characters, uint32_t flags = 0) {
    host().pressKey(panelWindow(), std::move(characters), 0, flags);
  }

  // The values set on the renderer for a key, in order.
  std::vector<ScriptedRenderer::InputSet> sets(std::string_view key) {
    std::vector<ScriptedRenderer::InputSet> out;
    for (auto& s : renderer_->inputValues())
      if (s.key == key) out.push_back(s);
    return out;
  }
  std::string savedPath() { return dir_ + "/config/vesperplay/net.example.demo.parameters.plist"; }
};

TEST_F(ParameterControlsTest, EachInputGetsTheControlOfItsTypeShowingItsValue) {
  ParameterPanelView& panel = start();
  const std::vector<ParameterControlView*> controls = panel.parameterView()->controls();
  ASSERT_EQ(controls.size(), 5u);
  const ControlKind kinds[] = {ControlKind::Slider, ControlKind::CheckBox, ControlKind::ColorWell,
                               ControlKind::Stepper, ControlKind::ImageWell};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(controls[i]->control().kind, kinds[i]) << i;
  EXPECT_DOUBLE_EQ(controls[0]->control().number, 2);
  EXPECT_DOUBLE_EQ(controls[0]->control().maximum, 10);
  EXPECT_EQ(controlText(controls[3]->control()), "A");
  // Each control lies right of its label, inside its row.
  for (host::View* row : panel.parameterView()->rows()) {
    ParameterControlView* c = VLParameterView::controlOfRow(*row);
    ASSERT_TRUE(c);
    EXPECT_GE(c->frame().origin.x, kParameterLabelWidth);
    EXPECT_LE(host::maxX(c->frame()), kParameterRowWidth);
    EXPECT_EQ(c->frame().size.height, row->frame().size.height);
  }
}

TEST_F(ParameterControlsTest, ASliderDraggedReachesTheRendererOnTheNextFrameOnTheLinkThread) {
  ParameterPanelView& panel = start();
  frame();
  EXPECT_TRUE(sets("inputSpeed").empty());  // nothing is set until a person changes something

  // Press at the track's start, drag past its end: clamped to the port's maximum.
  const Rect slider = panel.frameOfControl(control(panel, 0));
  const float y = slider.origin.y + slider.size.height / 2;
  mouse(host::kLeftMouseDown, Point{slider.origin.x + 7, y});
  mouse(host::kLeftMouseDragged, Point{slider.origin.x + 40, y});
  mouse(host::kLeftMouseDragged, Point{slider.origin.x + 400, y});
  mouse(host::kLeftMouseUp, Point{slider.origin.x + 400, y});
  EXPECT_DOUBLE_EQ(control(panel, 0).control().number, 10);
  EXPECT_TRUE(sets("inputSpeed").empty());  // not before the next frame

  const size_t before = renderer_->frameCount();
  frame();
  const auto speed = sets("inputSpeed");
  // Only the latest of the drag's values is set, once, just before the frame, by the link thread.
  ASSERT_EQ(speed.size(), 1u);
  EXPECT_DOUBLE_EQ(foundation::doubleValue(speed[0].value.get()), 10);
  EXPECT_EQ(speed[0].framesBefore, before);
  EXPECT_NE(speed[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(controller().isDictLockFree());
  frame();
  EXPECT_EQ(sets("inputSpeed").size(), 1u);  // and not again

  // A click on the check box and on the stepper's right arrow.
  const Rect box = panel.frameOfControl(control(panel, 1));
  mouse(host::kLeftMouseDown, Point{box.origin.x + 5, box.origin.y + box.size.height / 2});
  mouse(host::kLeftMouseUp, Point{box.origin.x + 5, box.origin.y + box.size.height / 2});
  const Rect stepper = panel.frameOfControl(control(panel, 3));
  mouse(host::kLeftMouseDown, Point{host::maxX(stepper) - 4, stepper.origin.y + 4});
  mouse(host::kLeftMouseUp, Point{host::maxX(stepper) - 4, stepper.origin.y + 4});
  frame();
  ASSERT_EQ(sets("inputFlag").size(), 1u);
  EXPECT_TRUE(foundation::boolValue(sets("inputFlag")[0].value.get()));
  ASSERT_EQ(sets("inputMode").size(), 1u);
  EXPECT_EQ(foundation::integerValue(sets("inputMode")[0].value.get()), 1);
}

TEST_F(ParameterControlsTest, TheKeyboardMovesThroughTheControlsAndChangesThem) {
  ParameterPanelView& panel = start();
  EXPECT_EQ(panelWindow().firstResponder(), &panel);
  key("\t");
  EXPECT_EQ(panel.focusIndex(), 0);
  EXPECT_TRUE(control(panel, 0).isFocused());
  key("\xEF\x9C\x83");                       // Right arrow: + 1/100 of 0..10
  key("\xEF\x9C\x83", host::kShiftKeyMask);  // + 1/10
  EXPECT_DOUBLE_EQ(control(panel, 0).control().number, 3.1);
  // Typing in the slider edits its number field; Enter takes it.
  key("7");
  EXPECT_TRUE(control(panel, 0).isEditing());
  key("\r");
  EXPECT_DOUBLE_EQ(control(panel, 0).control().number, 7);

  key("\t");
  key(" ");  // the check box
  EXPECT_TRUE(control(panel, 1).control().boolean);
  key("\t");  // the colour well: typed, Escape abandons, Enter takes
  key("#");
  key("0");
  key("\x1b");
  EXPECT_FALSE(control(panel, 2).isEditing());
  for (const char* k : {"#", "f", "0", "0", "\x7f", "0", "\r"}) key(k);
  EXPECT_EQ(controlText(control(panel, 2).control()), "#ff0000");
  key("\t");
  key("\xEF\x9C\x83");  // the stepper: next menu item
  EXPECT_EQ(controlText(control(panel, 3).control()), "B");
  // Shift+Tab goes back; past the first control the focus wraps to the buttons.
  key("\t", host::kShiftKeyMask);
  EXPECT_EQ(panel.focusIndex(), 2);
  panel.setFocusIndex(0);
  key("\t", host::kShiftKeyMask);
  EXPECT_EQ(panel.focusIndex(), panel.focusCount() - 1);

  frame();
  EXPECT_DOUBLE_EQ(foundation::doubleValue(sets("inputSpeed").back().value.get()), 7);
  auto* tint = foundation::as<foundation::Color>(sets("inputTint").back().value.get());
  ASSERT_TRUE(tint);
  EXPECT_FLOAT_EQ(tint->r, 1.0f);
  EXPECT_FLOAT_EQ(tint->g, 0.0f);
  EXPECT_EQ(foundation::integerValue(sets("inputMode").back().value.get()), 1);
}

TEST_F(ParameterControlsTest, ATypedValueThatDoesNotReadIsRefusedWithAMessage) {
  ParameterPanelView& panel = start();
  panel.setFocusIndex(0);
  for (const char* k : {"x", "y", "\r"}) key(k);
  EXPECT_DOUBLE_EQ(control(panel, 0).control().number, 2);
  EXPECT_TRUE(panel.messageIsError());
  EXPECT_EQ(panel.message(), "Speed: 'xy' is not a number");
  frame();
  EXPECT_TRUE(sets("inputSpeed").empty());
}

TEST_F(ParameterControlsTest, SavedDefaultsComeBackAtTheNextStartWithOrWithoutThePanel) {
  ParameterPanelView& panel = start();
  panel.setFocusIndex(0);
  for (const char* k : {"4", ".", "5", "\r", "\t", " "}) key(k);
  // Save as Defaults, from the keyboard: the last place in the focus order.
  panel.setFocusIndex(panel.focusCount() - 1);
  key(" ");
  EXPECT_EQ(panel.message(), "Saved as defaults");
  Ref<Object> file = foundation::propertyListFromFile(savedPath());
  auto* saved = foundation::as<Dictionary>(file.get());
  ASSERT_TRUE(saved) << savedPath();
  EXPECT_DOUBLE_EQ(foundation::doubleValue(saved->objectForKey("inputSpeed")), 4.5);
  EXPECT_TRUE(foundation::boolValue(saved->objectForKey("inputFlag")));
  EXPECT_EQ(saved->objectForKey("inputPicture"), nullptr);  // the composition's own picture: not saved

  // The next start: the controls show the saved values, which reach the renderer in its first frame.
  ParameterPanelView& again = start();
  EXPECT_DOUBLE_EQ(control(again, 0).control().number, 4.5);
  EXPECT_TRUE(control(again, 1).control().boolean);
  frame();
  ASSERT_EQ(sets("inputSpeed").size(), 1u);
  EXPECT_EQ(sets("inputSpeed")[0].framesBefore, 0u);
  EXPECT_DOUBLE_EQ(foundation::doubleValue(sets("inputSpeed")[0].value.get()), 4.5);

  // Reset shows and hands on the composition's own values (the saved file stays until the next save).
  again.resetToCompositionValues();
  EXPECT_DOUBLE_EQ(control(again, 0).control().number, 2);
  frame();
  EXPECT_DOUBLE_EQ(foundation::doubleValue(sets("inputSpeed").back().value.get()), 2);

  // Without a panel the saved values are the composition's starting values all the same.
  beforeAwake_ = nullptr;
  launch();
  EXPECT_EQ(controller().parameterPanel(), nullptr);
  frame();
  ASSERT_EQ(sets("inputSpeed").size(), 1u);
  EXPECT_DOUBLE_EQ(foundation::doubleValue(sets("inputSpeed")[0].value.get()), 4.5);
}

TEST_F(ParameterControlsTest, ADamagedSavedFileIsSetAsideAndThePlayerStartsFromTheComposition) {
  std::filesystem::create_directories(dir_ + "/config/vesperplay");
  std::ofstream(savedPath()) << "<plist><dict><key>inputSpeed</key>";  // cut off
  ParameterPanelView& panel = start();
  EXPECT_TRUE(link()->isRunning());
  EXPECT_DOUBLE_EQ(control(panel, 0).control().number, 2);
  bool setAside = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/config/vesperplay"))
    setAside |= e.path().filename().string().find(".parameters.plist.damaged-") != std::string::npos;
  EXPECT_TRUE(setAside);
  frame();
  EXPECT_TRUE(sets("inputSpeed").empty());
  // Saving works again afterwards.
  EXPECT_TRUE(panel.saveDefaults());
  EXPECT_TRUE(std::filesystem::exists(savedPath()));
}

TEST_F(ParameterControlsTest, APictureDroppedOnThePanelReachesTheRendererAndOtherFilesAreRefused) {
  ParameterPanelView& panel = start();
  const std::string png = dir_ + "/red.png";
  engine::gl::RgbaImage red;
  red.width = 4;
  red.height = 2;
  red.pixels.assign(4 * 2 * 4, 0);
  for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
  ASSERT_TRUE(engine::gl::writePng(png, red, nullptr));
  const std::string text = dir_ + "/notes.txt";
  std::ofstream(text) << "not a picture";

  EXPECT_FALSE(host().drop(panelWindow(), {text}));
  EXPECT_TRUE(panel.messageIsError());
  EXPECT_NE(panel.message().find("notes.txt"), std::string::npos) << panel.message();
  EXPECT_TRUE(host().drop(panelWindow(), {png}));
  EXPECT_EQ(controlText(control(panel, 4).control()), "red.png");
  frame();
  const auto pictures = sets("inputPicture");
  ASSERT_EQ(pictures.size(), 1u);
  auto* image = dynamic_cast<engine::Image*>(pictures[0].value.get());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 4);
  EXPECT_EQ(image->height(), 2);
  // Delete clears the picture: the input is set to none.
  panel.setFocusIndex(4);
  key("\x7f");
  frame();
  ASSERT_EQ(sets("inputPicture").size(), 2u);
  EXPECT_EQ(sets("inputPicture")[1].value, nullptr);
}

}  // namespace
}  // namespace vp::runner::test
