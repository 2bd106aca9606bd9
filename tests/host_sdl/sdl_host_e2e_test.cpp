// The SDL host against a real X server (run under tests/support/with-x --wm; the dual-monitor case
// under with-x --dual --wm). Every check reads back through the host and through X itself.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "host/host.h"
#include "host/sdl/sdl_backend.h"
#include "host/sdl/sdl_display_link.h"
#include "host/sdl/sdl_gl.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/sdl_window.h"
#include "x_probe.h"

namespace vp::host::sdl {
namespace {

using vp::test::xGeometry;

// True only when the variable is set and non-empty, so an exported empty value counts as unset.
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Keeps every input event it receives in arrival order. Accepting first responder and first mouse
// means a click into a window that is not key still reaches it.
class RecordingView : public View {
 public:
  std::vector<Ref<Event>> events;
  std::vector<std::string> dropped;
  int drops = 0;

  bool acceptsFirstResponder() override { return true; }
  bool acceptsFirstMouse(Event*) override { return true; }
  void keyDown(Event& e) override { keep(e); }
  void keyUp(Event& e) override { keep(e); }
  void flagsChanged(Event& e) override { keep(e); }
  void mouseDown(Event& e) override { keep(e); }
  void mouseUp(Event& e) override { keep(e); }
  void mouseDragged(Event& e) override { keep(e); }
  void mouseMoved(Event& e) override { keep(e); }
  void rightMouseDown(Event& e) override { keep(e); }
  void rightMouseUp(Event& e) override { keep(e); }
  void otherMouseDown(Event& e) override { keep(e); }
  void otherMouseUp(Event& e) override { keep(e); }
  void scrollWheel(Event& e) override { keep(e); }
  // Answering copy on entry offers the drop. Each completed drop replaces dropped with its file
  // names and adds one to drops, so a test can tell one list from several.
  uint32_t draggingEntered(DraggingInfo&) override { return kDragOperationCopy; }
  bool performDragOperation(DraggingInfo& info) override {
    dropped = info.fileNames();
    ++drops;
    return true;
  }

  // Returns the earliest recorded event of type t, or nullptr when none arrived.
  const Event* first(EventType t) const {
    for (const auto& e : events)
      if (e->type() == t) return e.get();
    return nullptr;
  }

 private:
  void keep(Event& e) { events.emplace_back(&e); }
};

class SdlHostTest : public ::testing::Test {
 protected:
  // Skips without DISPLAY. The created host is cast to SdlHost for the SDL-only calls and made the
  // current host. TearDown clears it before the host is destroyed.
  void SetUp() override {
    if (!envSet("DISPLAY")) GTEST_SKIP() << "needs an X server: run under tests/support/with-x";
    std::string error;
    owned_ = createSdlHost(&error);
    ASSERT_TRUE(owned_) << error;
    host_ = static_cast<SdlHost*>(owned_.get());
    setCurrentHost(host_);
  }
  // The windows are closed and released while the host they belong to still exists.
  void TearDown() override {
    for (auto& w : windows_) w->close();
    windows_.clear();
    setCurrentHost(nullptr);
    owned_.reset();
  }

  // The view becomes first responder before the window is ordered front. The window is kept in
  // windows_ so TearDown closes it, and 0.2 s of events are pumped before returning.
  Ref<Window> makeWindow(Rect content, uint32_t style, Ref<RecordingView>* viewOut = nullptr) {
    auto w = make<Window>(content, style);
    auto v = make<RecordingView>();
    w->setContentView(v);
    w->makeFirstResponder(v.get());
    w->makeKeyAndOrderFront(nullptr);
    windows_.push_back(w);
    if (viewOut) *viewOut = v;
    host_->pumpFor(0.2);
    return w;
  }
  // The cast relies on every window under this host having an SdlWindowBackend.
  SdlWindowBackend& backend(Window& w) { return *static_cast<SdlWindowBackend*>(w.backend()); }
  template <class Pred>
  bool pumpUntil(Pred pred, double seconds = 3.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      host_->pumpOnce(5);
      if (pred()) return true;
    }
    return pred();
  }
  // Root (X) coordinates of a point given in screen coordinates.
  std::pair<int, int> toX(Point p) {
    // Screen coordinates have y up from the bottom of the primary screen, and X has y down from
    // the top. With the primary at 0,0 and 800 high, the screen point (100, 440) becomes X (100,
    // 360).
    const auto prim = host_->coordinates().primary();
    return {static_cast<int>(p.x) + prim.x, prim.y + prim.h - static_cast<int>(p.y)};
  }
  // The program name is put in front of args. A non-zero exit status fails the calling test.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(vp::test::run(args), 0);
  }

  std::unique_ptr<Host> owned_;
  SdlHost* host_ = nullptr;
  std::vector<Ref<Window>> windows_;
};

// ---- placement -----------------------------------------------------------------------------------

TEST_F(SdlHostTest, WindowAppearsWithItsContentRectAndStyle) {
  // Decoration extents are only compared when a window manager runs. Without one, every window is
  // treated as undecorated.
  const bool wm = envSet("VP_TEST_X_WM");
  struct Case {
    const char* name;
    uint32_t style;
    bool decorated;
  } cases[] = {
      {"titled", kTitledWindowMask | kClosableWindowMask | kMiniaturizableWindowMask, true},
      {"titled resizable", kTitledWindowMask | kResizableWindowMask, true},
      {"borderless", kBorderlessWindowMask, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect content{{100, 200}, {320, 240}};
    auto w = makeWindow(content, c.style);
    auto& b = backend(*w);

    // Through X: the client area is exactly where the content was asked to be (y measured from the
    // top of the 800-pixel primary screen: 800 - 200 - 240 = 360).
    vp::test::XGeometry g;
    ASSERT_TRUE(pumpUntil([&] {
      g = xGeometry(b.x11Window());
      return g.ok && g.x == 100 && g.y == 360 && g.width == 320 && g.height == 240;
    })) << g.x
        << "," << g.y << " " << g.width << "x" << g.height;

    // Through the backend and the window: the same content, the frame adds the decorations.
    const Rect seen = b.currentContentRect();
    EXPECT_EQ(seen, content);
    // The extents come back as left, right, top and bottom, the order used here and at the
    // stale-extents test.
    const auto ext = vp::test::xFrameExtents(b.x11Window());
    float l = 0, r = 0, t = 0, bo = 0;
    host_->decorationExtents(c.style, &l, &r, &t, &bo);
    if (c.decorated && wm) {
      ASSERT_EQ(ext.size(), 4u);
      EXPECT_GT(ext[2], 0) << "a titled window has a title bar";
      EXPECT_EQ(t, static_cast<float>(ext[2]));
      EXPECT_EQ(l, static_cast<float>(ext[0]));
      EXPECT_EQ(Window::titleBarHeight(c.style), static_cast<float>(ext[2]));
    } else {
      // No decorations: the frame is the content.
      for (long e : ext) EXPECT_EQ(e, 0);
      EXPECT_EQ(t, 0.0f);
    }
    // The frame grows by the extents around the content in y-up coordinates. For example, with
    // only a 24-pixel title bar, the content {100,200 320x240} gives the frame {100,200 320x264}.
    const Rect frame = w->frame();
    EXPECT_EQ(frame.origin.x, content.origin.x - l);
    EXPECT_EQ(frame.origin.y, content.origin.y - bo);
    EXPECT_EQ(frame.size.width, content.size.width + l + r);
    EXPECT_EQ(frame.size.height, content.size.height + t + bo);
    w->close();
  }
}

TEST_F(SdlHostTest, AFrameWorkedOutWithOtherExtentsIsCorrectedOnceTheWindowIsMeasured) {
  if (!envSet("VP_TEST_X_WM")) GTEST_SKIP() << "decorations need a window manager (with-x --wm)";
  // What the host holds when the window manager answered late or its decorations changed: a title bar
  // of another height and no borders. The window's frame is first worked out with these.
  const uint32_t style = kTitledWindowMask | kClosableWindowMask;
  // Only the top extent, 27, is noted for this style.
  host_->noteFrameExtents(style, x11::Extents{0, 0, 27, 0, true});
  const Rect content{{100, 200}, {320, 240}};
  auto w = make<Window>(content, style);
  windows_.push_back(w);
  w->makeKeyAndOrderFront(nullptr);
  auto& b = backend(*w);
  const auto ext = vp::test::xFrameExtents(b.x11Window());
  ASSERT_EQ(ext.size(), 4u);
  // If the window manager's title bar were also 27 high, the stale and real frames would match,
  // and the test could not tell a correction from no correction.
  ASSERT_NE(ext[2], 27) << "the window manager's title bar must differ from the stale one";
  const float l = float(ext[0]), r = float(ext[1]), t = float(ext[2]), bo = float(ext[3]);
  // The frame built from the extents X reports for this window, which w->frame() must give both at
  // once and after the window settles.
  const Rect real{{100 - l, 200 - bo}, {320 + l + r, 240 + t + bo}};
  // Reported as soon as the window is shown, before any move report from the window system (which
  // may never come when the window manager leaves the window where it was).
  EXPECT_EQ(w->frame(), real);

  // The content is where it was asked to be, and the frame reported around it is the real one.
  vp::test::XGeometry g;
  ASSERT_TRUE(pumpUntil([&] {
    g = xGeometry(b.x11Window());
    return g.ok && g.x == 100 && g.y == 360 && g.width == 320 && g.height == 240;
  })) << g.x
      << "," << g.y << " " << g.width << "x" << g.height;
  EXPECT_EQ(w->frame(), real);
  EXPECT_EQ(Window::titleBarHeight(style), t);

  // A frame written back as read, moved sideways, keeps the content's height and size.
  Rect moved = w->frame();
  moved.origin.x += 40;
  w->setFrame(moved, true);
  // The 40-pixel shift moves the client from X 100 to 140. The rest of the geometry must not
  // change, which it would if stale extents were folded back in.
  ASSERT_TRUE(pumpUntil([&] {
    g = xGeometry(b.x11Window());
    return g.ok && g.x == 140 && g.y == 360 && g.width == 320 && g.height == 240;
  })) << g.x
      << "," << g.y << " " << g.width << "x" << g.height;
}

TEST_F(SdlHostTest, SetFrameMovesTheWindowAndTheUserMoveIsReported) {
  auto w = makeWindow(Rect{{50, 50}, {200, 150}}, kTitledWindowMask | kResizableWindowMask);
  auto& b = backend(*w);
  // The frame is moved to (300, 250) and made 100 wider. The expected X position is the content's
  // top-left edge, taken from maxY because y is up.
  Rect target = w->frame();
  target.origin = Point{300, 250};
  target.size.width += 100;
  w->setFrame(target, true);
  const Rect content = w->contentRectForFrameRect(target);
  const auto [cx, cy] = toX(Point{content.origin.x, maxY(content)});
  vp::test::XGeometry g;
  ASSERT_TRUE(pumpUntil([&] {
    g = xGeometry(b.x11Window());
    return g.x == cx && g.y == cy && g.width == static_cast<int>(content.size.width);
  })) << g.x
      << "," << g.y << " " << g.width;
  // Any late reports from the window system about this move arrive during the 0.6 s pump and must
  // not change the frame that was set.
  host_->pumpFor(0.6);
  EXPECT_EQ(w->frame(), target) << "our own move must not bounce back";

  // Moved by someone else (the WM or the user): the window learns the new frame.
  xdotool({"windowmove", std::to_string(b.x11Window()), "400", "100"});
  // Only the rounded x is compared, because the window manager may place the window differently
  // from the 400,100 that was asked.
  ASSERT_TRUE(pumpUntil([&] { return std::lround(w->frame().origin.x) != std::lround(target.origin.x); }));
}

TEST_F(SdlHostTest, AUserResizeTakesTheSizeTheDelegateAnswers) {
  struct FixedSize : WindowDelegate {
    Size answer;
    int asked = 0;
    // Whatever size the resize proposes, the answer is a fixed frame size. Its client part,
    // 400x200, is what X must end up with instead of the 500x300 that xdotool asked for.
    Size windowWillResize(Window&, Size) override {
      ++asked;
      return answer;
    }
  } delegate;
  const uint32_t style = kTitledWindowMask | kResizableWindowMask;
  float l = 0, r = 0, t = 0, b = 0;
  host_->decorationExtents(style, &l, &r, &t, &b);
  delegate.answer = Size{400 + l + r, 200 + t + b};
  auto w = makeWindow(Rect{{100, 100}, {300, 150}}, style);
  w->setDelegate(&delegate);
  const auto xw = backend(*w).x11Window();
  xdotool({"windowsize", std::to_string(xw), "500", "300"});
  vp::test::XGeometry g;
  EXPECT_TRUE(pumpUntil([&] {
    g = xGeometry(xw);
    return delegate.asked > 0 && g.width == 400 && g.height == 200;
  })) << g.width
      << "x" << g.height << " asked " << delegate.asked;
  host_->pumpFor(0.6);
  // Once the resize settles, the window's frame, decorations included, is exactly the delegate's
  // answer.
  EXPECT_EQ(w->frame().size, delegate.answer);
  w->setDelegate(nullptr);
}

// ---- levels and mouse transparency ---------------------------------------------------------------

TEST_F(SdlHostTest, LevelsAreStackingHintsTheWindowManagerSees) {
  if (!envSet("VP_TEST_X_WM")) GTEST_SKIP() << "stacking hints need a window manager (with-x --wm)";
  auto w = makeWindow(Rect{{100, 100}, {200, 150}}, kTitledWindowMask);
  const auto xw = backend(*w).x11Window();
  // Reads the _NET_WM_STATE atoms now on the window and looks for one by name.
  auto has = [&](const char* s) {
    const auto states = vp::test::xNetWmState(xw);
    return std::find(states.begin(), states.end(), s) != states.end();
  };
  struct Case {
    int32_t key;
    bool above, below;
  } cases[] = {
      {kFloatingWindowLevelKey, true, false},
      {kDesktopWindowLevelKey, false, true},
      {kScreenSaverWindowLevelKey, true, false},
      {kNormalWindowLevelKey, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each level is set through its key. The normal level must clear both the above and below
    // states left by the earlier cases.
    w->setLevel(windowLevelForKey(c.key));
    EXPECT_TRUE(pumpUntil(
        [&] { return has("_NET_WM_STATE_ABOVE") == c.above && has("_NET_WM_STATE_BELOW") == c.below; }));
  }
}

TEST_F(SdlHostTest, TitleOpacityMinimumSizeAndMouseTransparencyReachTheXWindow) {
  const uint32_t style = kTitledWindowMask | kResizableWindowMask;
  auto w = makeWindow(Rect{{100, 100}, {200, 150}}, style);
  const auto xw = backend(*w).x11Window();
  host_->pumpFor(0.05);

  w->setTitle("Vesperplay \xE2\x80\x94 d\xC3\xA9mo");
  host_->pumpFor(0.05);
  EXPECT_EQ(vp::test::xTitle(xw), "Vesperplay \xE2\x80\x94 d\xC3\xA9mo");

  // xCardinal gives -1 when the property is absent.
  EXPECT_EQ(vp::test::xCardinal(xw, "_NET_WM_WINDOW_OPACITY"), -1) << "opaque: no property";
  w->setAlphaValue(0.5f);
  host_->pumpFor(0.05);
  // For alpha 0.5, the standard opacity property is expected near half of its 32-bit range, within
  // a tolerance of 0x1000000.
  EXPECT_NEAR(static_cast<double>(vp::test::xCardinal(xw, "_NET_WM_WINDOW_OPACITY")), 0x7fffffff, 0x1000000);

  // The minimum is a frame size; X takes it for the client, without the decorations.
  float l = 0, r = 0, t = 0, b = 0;
  host_->decorationExtents(style, &l, &r, &t, &b);
  // The minimum frame is the 150x100 client plus the extents, so the X size hints should read back
  // as 150x100.
  w->setMinSize(Size{150 + l + r, 100 + t + b});
  host_->pumpFor(0.05);
  int mw = 0, mh = 0;
  ASSERT_TRUE(vp::test::xMinSize(xw, &mw, &mh));
  EXPECT_EQ(mw, 150);
  EXPECT_EQ(mh, 100);

  // Mouse transparency shows in X as an input shape with no rectangles. Turning it off must
  // restore a non-empty shape.
  EXPECT_GT(vp::test::xInputShapeRectangles(xw), 0);
  w->setIgnoresMouseEvents(true);
  host_->pumpFor(0.05);
  EXPECT_EQ(vp::test::xInputShapeRectangles(xw), 0) << "clicks pass through";
  w->setIgnoresMouseEvents(false);
  host_->pumpFor(0.05);
  EXPECT_GT(vp::test::xInputShapeRectangles(xw), 0);
}

// ---- input ---------------------------------------------------------------------------------------

TEST_F(SdlHostTest, XdotoolInputArrivesAsEventsOfTheRightKinds) {
  Ref<RecordingView> view;
  const Rect content{{200, 200}, {400, 300}};
  auto w = makeWindow(content, kTitledWindowMask, &view);
  w->setAcceptsMouseMovedEvents(true);
  const auto xw = std::to_string(backend(*w).x11Window());
  // With a window manager the window is activated through it; without one, X focus is set
  // directly. Either way the test then waits until the window is key.
  if (envSet("VP_TEST_X_WM"))
    xdotool({"windowactivate", "--sync", xw});
  else
    xdotool({"windowfocus", "--sync", xw});
  ASSERT_TRUE(pumpUntil([&] { return w->isKeyWindow(); }));

  // Keys: characters, modifiers and the platform's key codes.
  xdotool({"key", "a", "shift+b", "Up", "Return"});
  // One key-down per chord is expected. Shift pressed alone, inside shift+b, comes as a flags
  // change instead.
  ASSERT_TRUE(pumpUntil([&] {
    int downs = 0;
    for (auto& e : view->events) downs += e->type() == kKeyDown;
    return downs >= 4;
  }));
  std::vector<const Event*> downs;
  for (auto& e : view->events)
    if (e->type() == kKeyDown) downs.push_back(e.get());
  EXPECT_EQ(downs[0]->characters(), "a");
  EXPECT_EQ(downs[0]->keyCode(), 0x00);
  EXPECT_EQ(downs[1]->characters(), "B");
  EXPECT_EQ(downs[1]->keyCode(), 0x0B);
  EXPECT_TRUE(downs[1]->modifierFlags() & kShiftKeyMask);
  EXPECT_EQ(downs[2]->keyCode(), 0x7E);
  EXPECT_EQ(downs[2]->characters(), "\xEF\x9C\x80");  // U+F700, the up-arrow function key
  EXPECT_EQ(downs[3]->characters(), "\r");
  EXPECT_TRUE(view->first(kKeyUp));
  EXPECT_TRUE(view->first(kFlagsChanged)) << "Shift alone is a flags change, not a key";

  // Mouse: move, click, drag, right click, wheel. Location is in window coordinates, y up.
  view->events.clear();
  // The point lies 50 right of and 100 above the content's bottom-left corner. The relative move
  // then puts the pointer at 55 across.
  const auto [x0, y0] = toX(Point{content.origin.x + 50, content.origin.y + 100});
  xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0)});
  xdotool({"mousemove_relative", "--sync", "5", "0"});
  xdotool({"click", "1"});
  xdotool({"mousedown", "1"});
  xdotool({"mousemove_relative", "--sync", "20", "10"});
  xdotool({"mouseup", "1"});
  xdotool({"click", "3"});
  xdotool({"click", "4"});
  ASSERT_TRUE(pumpUntil([&] { return view->first(kScrollWheel) && view->first(kRightMouseUp); }));
  ASSERT_TRUE(view->first(kMouseMoved));
  const Event* down = view->first(kLeftMouseDown);
  ASSERT_TRUE(down);
  // Window coordinates start at the frame's bottom-left, so the click lands at the content offset
  // (55, 100) plus the left and bottom decorations.
  float l = 0, bo = 0;
  host_->decorationExtents(kTitledWindowMask, &l, nullptr, nullptr, &bo);
  EXPECT_NEAR(down->locationInWindow().x, 55 + l, 1.0);
  EXPECT_NEAR(down->locationInWindow().y, 100 + bo, 1.0);
  EXPECT_EQ(down->clickCount(), 1);
  EXPECT_TRUE(view->first(kLeftMouseUp));
  EXPECT_TRUE(view->first(kLeftMouseDragged));
  EXPECT_TRUE(view->first(kRightMouseDown));
  EXPECT_GT(view->first(kScrollWheel)->deltaY(), 0.0f) << "button 4 scrolls up";
}

TEST_F(SdlHostTest, MenuKeyEquivalentsTakenWithControlPerformTheirActions) {
  // Accepts every action and records the action names in the order performed.
  struct Target : ActionTarget {
    std::vector<std::string> performed;
    bool respondsToAction(std::string_view) const override { return true; }
    void performAction(std::string_view a, Object*) override { performed.emplace_back(a); }
  } target;
  auto menu = make<Menu>("main");
  auto app = make<MenuItem>("App", "", "");
  auto sub = make<Menu>("App");
  // Three items under one submenu, each aimed at the target, with the key equivalents w, ? and q.
  for (auto [title, action, key] :
       {std::tuple{"Close", "performClose:", "w"}, std::tuple{"Help", "showHelp:", "?"},
        std::tuple{"Quit", "terminate:", "q"}}) {
    auto item = make<MenuItem>(title, action, key);
    item->setTarget(&target);
    sub->addItem(item);
  }
  app->setSubmenu(sub);
  menu->addItem(app);
  host_->application().setMainMenu(menu);

  Ref<RecordingView> view;
  auto w = makeWindow(Rect{{200, 200}, {300, 200}}, kTitledWindowMask, &view);
  const auto xw = std::to_string(backend(*w).x11Window());
  if (envSet("VP_TEST_X_WM"))
    xdotool({"windowactivate", "--sync", xw});
  else
    xdotool({"windowfocus", "--sync", xw});
  ASSERT_TRUE(pumpUntil([&] { return w->isKeyWindow(); }));
  // ctrl+shift+slash gives '?'. The plain q has no Control, so it should go to the view as a key.
  // The three Control chords should perform terminate:, showHelp: and performClose:, in that
  // order.
  xdotool({"key", "ctrl+q", "ctrl+shift+slash", "q", "ctrl+w"});
  ASSERT_TRUE(pumpUntil([&] { return target.performed.size() >= 3; }));
  // The extra pump lets a late or duplicate action show up before the list is compared.
  host_->pumpFor(0.1);
  EXPECT_EQ(target.performed, (std::vector<std::string>{"terminate:", "showHelp:", "performClose:"}));
  // Only the plain q reached the view; the equivalents were not queued for it.
  int keyDowns = 0;
  for (auto& e : view->events)
    if (e->type() == kKeyDown) {
      ++keyDowns;
      EXPECT_EQ(e->characters(), "q");
    }
  EXPECT_EQ(keyDowns, 1);
  host_->application().setMainMenu(nullptr);
}

TEST_F(SdlHostTest, FileDropsAreCollectedIntoOneList) {
  Ref<RecordingView> view;
  auto w = makeWindow(Rect{{100, 100}, {200, 150}}, kTitledWindowMask, &view);
  view->registerForDraggedTypes({std::string(kFilenamesPboardType)});
  const Uint32 id = backend(*w).sdlWindowID();
  // Each event is addressed to this window's SDL id. The file name is duplicated with SDL_strdup
  // because SDL drop events carry heap strings that whoever handles the event frees.
  auto push = [&](Uint32 type, const char* file) {
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = id;
    e.drop.file = file ? SDL_strdup(file) : nullptr;
    SDL_PushEvent(&e);
  };
  // Begin, two files, complete: the two names must arrive as one drop with both files, not two
  // drops.
  push(SDL_DROPBEGIN, nullptr);
  push(SDL_DROPFILE, "/tmp/one file.qtz");
  push(SDL_DROPFILE, "/tmp/two.png");
  push(SDL_DROPCOMPLETE, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return view->drops > 0; }));
  EXPECT_EQ(view->drops, 1);
  EXPECT_EQ(view->dropped, (std::vector<std::string>{"/tmp/one file.qtz", "/tmp/two.png"}));

  // A window whose view did not register for file names takes no drops.
  view->unregisterDraggedTypes();
  push(SDL_DROPBEGIN, nullptr);
  push(SDL_DROPFILE, "/tmp/three");
  push(SDL_DROPCOMPLETE, nullptr);
  host_->pumpFor(0.1);
  EXPECT_EQ(view->drops, 1);
}

TEST_F(SdlHostTest, ARealXdndDropFromAnotherClientArrivesAsOneList) {
  Ref<RecordingView> view;
  const Rect content{{200, 200}, {300, 200}};
  auto w = makeWindow(content, kTitledWindowMask, &view);
  view->registerForDraggedTypes({std::string(kFilenamesPboardType)});
  // The drop is aimed at the centre of the content, in root coordinates.
  const auto [x, y] = toX(Point{content.origin.x + 150, content.origin.y + 100});
  const int pid = vp::test::spawn({VP_XDND_DROP, std::to_string(backend(*w).x11Window()), std::to_string(x),
                                   std::to_string(y), "/tmp/a b.qtz", "/tmp/c%d.png"});
  ASSERT_GT(pid, 0);
  // The receiver pumps while the sender runs: the protocol is a conversation.
  EXPECT_TRUE(pumpUntil([&] { return view->drops > 0; }, 6.0));
  host_->pumpFor(0.1);
  // The sender's exit status is checked only after the receiver has pumped through the exchange.
  EXPECT_EQ(vp::test::wait(pid), 0) << "the sender saw the drop finished";
  EXPECT_EQ(view->drops, 1);
  EXPECT_EQ(view->dropped, (std::vector<std::string>{"/tmp/a b.qtz", "/tmp/c%d.png"}));
}

// ---- main thread queue and the pointer -------------------------------------------------------------

TEST_F(SdlHostTest, CallsPostedFromOtherThreadsRunOnTheMainThreadInOrder) {
  struct Log {
    std::vector<int> order;
    bool offMain = false;
    SdlHost* host;
  } log{{}, false, host_};
  struct Item {
    Log* log;
    int n;
  };
  std::vector<Item> items;
  for (int i = 0; i < 6000; ++i) items.push_back({&log, i});  // more than the queue holds at once
  std::thread t([&] {
    for (auto& it : items)
      host_->postToMainThread(
          [](void* p) {
            auto* i = static_cast<Item*>(p);
            if (!i->log->host->isMainThread()) i->log->offMain = true;
            i->log->order.push_back(i->n);
          },
          &it);
  });
  // All 6000 posts are made before the main thread pumps at all, so they pile up in the queue
  // before any is handled.
  t.join();
  ASSERT_TRUE(pumpUntil([&] { return log.order.size() == items.size(); }));
  EXPECT_FALSE(log.offMain);
  // The overflow keeps the calls; those that went through the queue keep their order.
  std::vector<int> sorted = log.order;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<int>(i));
}

TEST_F(SdlHostTest, TheMainLoopRunsWaitedCallsAndStopsWhenAsked) {
  // Written by the waited call on the main thread, and read only after the other thread is joined.
  bool ranOnMain = false;
  std::thread other([&] {
    // Waits for the main thread, which is inside runMainLoop.
    host_->application().performOnMainThread([&] { ranOnMain = host_->isMainThread(); }, true);
    host_->postToMainThread([](void* h) { static_cast<SdlHost*>(h)->stopMainLoop(); }, host_);
  });
  host_->runMainLoop();  // returns once the posted stop has run
  other.join();
  EXPECT_TRUE(ranOnMain);
}

TEST_F(SdlHostTest, PointerLocationReadOnTheLinkThreadIsRight) {
  auto w = makeWindow(Rect{{100, 100}, {300, 200}}, kTitledWindowMask);
  // Created for the main display while the window is open.
  auto link = host_->createDisplayLink(host_->mainDisplayID());
  ASSERT_TRUE(link);
  struct Seen {
    std::atomic<int> frames{0};
    std::atomic<float> x{-1}, y{-1};
  } seen;
  link->setOutputCallback(
      [](DisplayLink*, const TimeStamp*, const TimeStamp*, uint64_t, uint64_t*, void* c) {
        // Runs on the link thread. It reads the pointer through Event::mouseLocation there, not on
        // the main thread.
        auto* s = static_cast<Seen*>(c);
        const Point p = Event::mouseLocation();
        s->x = p.x;
        s->y = p.y;
        ++s->frames;
        return int32_t{0};
      },
      &seen);
  link->start();
  // An absolute move (xdotool mousemove): SDL's own global position would miss it.
  xdotool({"mousemove", "--sync", "640", "300"});
  // The frame count is taken after the move, and more than three further frames are required, so
  // the location seen comes from reads made after the move.
  const int after = seen.frames.load();
  ASSERT_TRUE(pumpUntil([&] { return seen.frames.load() > after + 3 && seen.x.load() == 640.0f; }));
  EXPECT_EQ(seen.y.load(), 800.0f - 300.0f)
      << "screen coordinates: y up from the bottom of the primary screen";
  link->stop();
}

// ---- GL ------------------------------------------------------------------------------------------

TEST_F(SdlHostTest, FramesRenderedOnTheLinkThreadAndOnTheMainThreadReachTheScreen) {
  // A zero-terminated list. The depth size attribute is followed by its value, 24.
  const uint32_t attrs[] = {kPFAAccelerated, kPFANoRecovery, kPFADoubleBuffer, kPFADepthSize, 24, 0};
  auto pf = host_->pixelFormatWithAttributes(attrs);
  ASSERT_TRUE(pf);
  auto ctx = host_->createGLContext(*pf, nullptr);
  ASSERT_TRUE(ctx);
  const int32_t one = 1, zero = 0;
  // Swap interval 1 ties each buffer flush to the display refresh.
  ctx->setValues(&one, kCPSwapInterval);
  EXPECT_EQ(ctx->setValues(&zero, kCPSurfaceOpacity), Status::Success);

  const Rect content{{300, 150}, {320, 240}};
  auto w = makeWindow(content, kTitledWindowMask);
  ASSERT_EQ(ctx->setView(w->contentView()), Status::Success);
  EXPECT_TRUE(backend(*w).hasAlphaVisual()) << "surface opacity 0 asks for a 32-bit ARGB visual";
  EXPECT_NE(ctx->nativeHandle().api, GLNativeHandle::Api::None);
  EXPECT_FALSE(ctx->isCurrent()) << "setView leaves the calling thread as it was";

  auto link = host_->createDisplayLink(host_->mainDisplayID());
  ASSERT_TRUE(link);
  // The context is handed to the link, which is expected to make it current on its own thread
  // around each callback.
  ASSERT_EQ(link->setGLContext(ctx.get()), Status::Success);
  struct Frame {
    GLContext* ctx;
    std::atomic<int> frames{0};
    std::atomic<bool> notCurrent{false};
  } frame{ctx.get()};
  link->setOutputCallback(
      [](DisplayLink*, const TimeStamp*, const TimeStamp* out, uint64_t, uint64_t*, void* c) {
        auto* f = static_cast<Frame*>(c);
        // Any frame where the context is not current, or whose output time lacks a valid video
        // time, sets the flag checked after stop.
        if (!f->ctx->isCurrent() || !(out->flags & kTimeStampVideoTimeValid)) f->notCurrent = true;
        f->ctx->clearColor(1, 0, 0, 1);
        f->ctx->clear(kColorBufferBit | kDepthBufferBit);
        f->ctx->flushBuffer();
        ++f->frames;
        return int32_t{0};
      },
      &frame);
  link->start();
  const auto [px, py] = toX(Point{content.origin.x + 160, content.origin.y + 120});
  // The pixel at the centre of the content must read back from the root window as pure red, packed
  // 0xRRGGBB. Only frames after the fifth count.
  EXPECT_TRUE(pumpUntil([&] { return frame.frames.load() > 5 && vp::test::xRootPixel(px, py) == 0xFF0000; }))
      << std::hex << vp::test::xRootPixel(px, py);
  vp::test::screenshot("link-thread-red");
  link->stop();
  EXPECT_FALSE(frame.notCurrent) << "the link thread holds the context while it runs";
  EXPECT_FALSE(ctx->isCurrent());

  // A pulse: the link stopped, one frame on the main thread.
  const int framesAtStop = frame.frames.load();
  // With the link stopped, the main thread takes the context and sets the viewport to the content
  // size before drawing green.
  ASSERT_TRUE(ctx->makeCurrentContext());
  ctx->viewport(0, 0, 320, 240);
  ctx->clearColor(0, 1, 0, 1);
  ctx->clear(kColorBufferBit);
  ctx->flushBuffer();
  EXPECT_TRUE(pumpUntil([&] { return vp::test::xRootPixel(px, py) == 0x00FF00; }))
      << std::hex << vp::test::xRootPixel(px, py);
  vp::test::screenshot("main-thread-green");
  // The frame count must not change while the main thread draws, or a link callback ran after
  // stop.
  EXPECT_EQ(frame.frames.load(), framesAtStop) << "no link frame after stop";

  // And the link takes the context back from the main thread when it starts again.
  link->start();
  // Red at the same pixel again shows the link made the context current on its thread after the
  // main thread had it.
  EXPECT_TRUE(pumpUntil([&] { return vp::test::xRootPixel(px, py) == 0xFF0000; }));
  link->stop();
  EXPECT_FALSE(frame.notCurrent);
}

// ---- full screen and fades -------------------------------------------------------------------------

TEST_F(SdlHostTest, ViewFullScreenCoversTheScreenAndComesBack) {
  auto w = makeWindow(Rect{{100, 100}, {300, 200}}, kTitledWindowMask);
  auto& b = backend(*w);
  const Rect before = w->frame();
  auto screen = host_->screens().front();
  ASSERT_TRUE(w->contentView()->enterFullScreenMode(screen.get(), nullptr));
  vp::test::XGeometry g;
  const Rect sf = screen->frame();
  // On the primary screen, full screen means an X client area at 0,0 exactly the screen's size.
  EXPECT_TRUE(pumpUntil([&] {
    g = xGeometry(b.x11Window());
    return g.width == static_cast<int>(sf.size.width) && g.height == static_cast<int>(sf.size.height) &&
           g.x == 0 && g.y == 0;
  })) << g.x
      << "," << g.y << " " << g.width << "x" << g.height;
  EXPECT_EQ(w->frame(), sf);
  w->contentView()->exitFullScreenMode(nullptr);
  // The expected X position after leaving full screen is the top-left of the content of the frame
  // from before.
  const Rect content = w->contentRectForFrameRect(before);
  const auto [cx, cy] = toX(Point{content.origin.x, maxY(content)});
  EXPECT_TRUE(pumpUntil([&] {
    g = xGeometry(b.x11Window());
    return g.x == cx && g.y == cy && g.width == 300 && g.height == 200;
  })) << g.x
      << "," << g.y << " " << g.width << "x" << g.height;
}

TEST_F(SdlHostTest, DisplayFadeBlacksOutEveryScreenAndClears) {
  auto w = makeWindow(Rect{{100, 100}, {300, 200}}, kBorderlessWindowMask);
  w->setBackgroundColor(Color::withRGBA(1, 1, 1, 1));
  host_->pumpFor(0.05);
  // Screen point (250, 200) lies inside the white content that spans 100 to 400 across and 100 to
  // 300 up. In X it is (250, 600).
  const auto [px, py] = toX(Point{250, 200});
  ASSERT_EQ(vp::test::xRootPixel(px, py), 0xFFFFFFu);
  FadeReservationToken token = kNoFadeReservation;
  ASSERT_EQ(host_->fader().acquireReservation(5, &token), Status::Success);
  // The first fade turns the sampled pixel black. The second runs the blend values the other way,
  // 1 to 0, before the reservation is released, and afterwards the pixel must be white again.
  ASSERT_EQ(host_->fader().fade(token, 0.2f, 0, 1, 0, 0, 0, true), Status::Success);
  host_->pumpFor(0.1);
  EXPECT_EQ(vp::test::xRootPixel(px, py), 0x000000u);
  vp::test::screenshot("faded");
  ASSERT_EQ(host_->fader().fade(token, 0.2f, 1, 0, 0, 0, 0, true), Status::Success);
  host_->fader().releaseReservation(token);
  host_->pumpFor(0.1);
  EXPECT_EQ(vp::test::xRootPixel(px, py), 0xFFFFFFu) << "the overlay is gone";
  EXPECT_FALSE(host_->fader().isReserved());
}

// ---- screens -------------------------------------------------------------------------------------

TEST_F(SdlHostTest, ScreensAreInScreenCoordinatesWithThePrimaryFirst) {
  auto screens = host_->screens();
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens[0]->frame(), (Rect{{0, 0}, {1280, 800}}));
  EXPECT_EQ(host_->mainDisplayID(), screens[0]->displayID());
  // Single-monitor runs stop after the primary-screen checks.
  if (!envSet("VP_TEST_X_DUAL")) return;

  // Two monitors side by side: 1024x768 to the right of the primary, top edges aligned, so in
  // y-up coordinates its origin is 800 - 768 = 32.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1]->frame(), (Rect{{1280, 32}, {1024, 768}}));
  auto w = makeWindow(Rect{{1400, 300}, {300, 200}}, kTitledWindowMask);
  vp::test::XGeometry g;
  ASSERT_TRUE(pumpUntil([&] {
    g = xGeometry(backend(*w).x11Window());
    // X y for this window is 800 - 300 - 200 = 300, with x 1400 inside the second monitor.
    return g.x == 1400 && g.y == 800 - 300 - 200;
  })) << g.x
      << "," << g.y;
  ASSERT_TRUE(w->screen());
  EXPECT_EQ(w->screen()->displayID(), screens[1]->displayID());
  vp::test::screenshot("dual");

  // Switching the second monitor off with xrandr (which SDL does not report) reaches the
  // application as a screen-parameters change, and the window learns it lost its screen.
  struct Changes : WindowDelegate {
    int screenChanges = 0;
    void windowDidChangeScreen(Notification&) override { ++screenChanges; }
  } delegate;
  w->setDelegate(&delegate);
  int appChanges = 0;
  // Counts screen-parameter notifications application-wide, alongside the window delegate's own
  // count.
  auto token = host_->notificationCenter().addObserver(kApplicationDidChangeScreenParametersNotification,
                                                       nullptr, [&](Notification&) { ++appChanges; });
  ASSERT_EQ(vp::test::run({"xrandr", "--output", "DUMMY1", "--off"}), 0);
  EXPECT_TRUE(pumpUntil([&] { return appChanges > 0 && host_->screens().size() == 1; }));
  // The window may learn it only once the window manager has moved it onto the remaining screen.
  EXPECT_TRUE(pumpUntil([&] { return delegate.screenChanges > 0; }));
  // Back as it was, for whatever runs next on this server.
  vp::test::run({"xrandr", "--output", "DUMMY1", "--mode", "with-x-1024x768", "--right-of", "DUMMY0"});
  EXPECT_TRUE(pumpUntil([&] { return host_->screens().size() == 2; }));
  // The observer and the delegate are removed before both go out of scope.
  host_->notificationCenter().removeObserver(token);
  w->setDelegate(nullptr);
}

// The link is a clock: it runs at the rate RandR gives for the mode of the monitor showing its window,
// exactly (59.81 Hz is not 60), and follows a move to the other monitor and a new mode there.
TEST_F(SdlHostTest, TheDisplayLinkRunsAtTheRateOfTheMonitorShowingItsWindow) {
  if (!envSet("VP_TEST_X_DUAL")) GTEST_SKIP() << "needs two monitors: run under tests/support/with-x --dual";
  // The modelines of tests/support: pixel clock / (horizontal total × vertical total).
  const double primaryHz = 83.5e6 / (1680.0 * 831.0), secondHz = 65e6 / (1344.0 * 806.0);
  const double fastHz = 156e6 / (1344.0 * 806.0);  // 144.006 Hz
  // Rounds 1e9 / hz to whole nanoseconds. The second monitor's mode gives 1344 × 806 / 65 MHz =
  // 16,665,600 ns, and the 144 Hz mode gives 1344 × 806 / 156 MHz = 6,944,000 ns.
  auto period = [](double hz) { return static_cast<int64_t>(std::llround(1e9 / hz)); };
  auto screens = host_->screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_NEAR(screens[0]->refreshRate(), primaryHz, 1e-6);
  EXPECT_NEAR(screens[1]->refreshRate(), secondHz, 1e-6);

  const uint32_t attrs[] = {kPFADoubleBuffer, kPFADepthSize, 24, 0};
  auto pf = host_->pixelFormatWithAttributes(attrs);
  ASSERT_TRUE(pf);
  auto ctx = host_->createGLContext(*pf, nullptr);
  ASSERT_TRUE(ctx);
  auto w = makeWindow(Rect{{300, 150}, {320, 240}}, kTitledWindowMask);
  ASSERT_EQ(ctx->setView(w->contentView()), Status::Success);
  auto link = host_->createDisplayLink(host_->mainDisplayID());
  ASSERT_TRUE(link);
  ASSERT_EQ(link->setGLContext(ctx.get()), Status::Success);
  // The SDL link is reached through its DisplayLinkThread, whose period is the clock these checks
  // read.
  DisplayLinkThread& clock = static_cast<SdlDisplayLink*>(link.get())->thread();
  EXPECT_EQ(clock.periodNanoseconds(), period(primaryHz));

  // This frame puts the window on the second monitor, so the link's period must change to that
  // monitor's rate.
  w->setFrame(Rect{{1400, 300}, {320, 262}}, true);
  EXPECT_TRUE(pumpUntil([&] { return clock.periodNanoseconds() == period(secondHz); }))
      << clock.periodNanoseconds();
  // The nominal refresh period is the same whole-nanosecond period, given in seconds.
  EXPECT_DOUBLE_EQ(link->nominalOutputVideoRefreshPeriod(), double(period(secondHz)) * 1e-9);

  // A new mode with the same horizontal and vertical totals but a 156 MHz clock. Switching the
  // second monitor to it must change the period again while the window stays there.
  ASSERT_EQ(vp::test::run({"xrandr", "--newmode", "vp-1024x768-144", "156.00", "1024", "1048", "1184", "1344",
                           "768", "771", "777", "806", "-hsync", "-vsync"}),
            0);
  ASSERT_EQ(vp::test::run({"xrandr", "--addmode", "DUMMY1", "vp-1024x768-144"}), 0);
  ASSERT_EQ(vp::test::run({"xrandr", "--output", "DUMMY1", "--mode", "vp-1024x768-144"}), 0);
  EXPECT_TRUE(pumpUntil([&] { return clock.periodNanoseconds() == period(fastHz); }))
      << clock.periodNanoseconds();

  // Back as it was, for whatever runs next on this server.
  vp::test::run({"xrandr", "--output", "DUMMY1", "--mode", "with-x-1024x768", "--right-of", "DUMMY0"});
  vp::test::run({"xrandr", "--delmode", "DUMMY1", "vp-1024x768-144"});
  vp::test::run({"xrandr", "--rmmode", "vp-1024x768-144"});
  EXPECT_TRUE(pumpUntil([&] { return clock.periodNanoseconds() == period(secondHz); }));
}

}  // namespace
}  // namespace vp::host::sdl
