// The parameter panel: a connected parameter view is given the renderer and shown in a panel window
// beside the presentation window; without a usable outlet set-up is unchanged.
#include "controller_fixture.h"
#include "host/application.h"
#include "runner/views/VLParameterView.h"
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
      return dict({{"key", str(key)}, {"class", str("QCSplitter")}, {"state", dict({{"portClass", str(portClass)}})}});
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
    root_->setObject(
        dict({{"class", str("QCPatch")}, {"state", dict({{"nodes", nodes}, {"publishedInputPorts", inputs}})}}),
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
  beforeSetUp_ = [](SimHost& h) { h.defaultsStore().setStringForKey("NSWindow Frame Main", "900 300 512 406 0 0 1440 900"); };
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

}  // namespace
}  // namespace vp::runner::test
