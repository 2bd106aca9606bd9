// Set-up: the order of the sequence, the presentation options, menus, autosave, the protocol
// dictionaries at link start, the transparency rule, the renderer options and every failure path.
#include "controller_fixture.h"

namespace vp::runner::test {
namespace {

using SetUpTest = ControllerFixture;

// Launches once and checks the whole set-up log in one pass: each listed step must appear, in the
// order given, and the link's start must be the very last line.
TEST_F(SetUpTest, RunsItsStepsInOrderAndStartsTheLinkLast) {
  launch();
  const auto lines = log();
  // Index from which the next step is searched; it moves to each match, so a step logged before
  // its predecessor is reported as missing or out of order.
  long at = 0;
  // Each step after the previous one.
  for (const char* step :
       {"gl.pixelFormat accelerated noRecovery doubleBuffer depth=24", "gl.context", "gl.setValues 222 1",
        "gl.setValues 236 0", "window.init", "window.setMinSize 80 45", "window.setAcceptsMouseMovedEvents 1",
        "window.setContentView", "gl.setView", "gl.clearColor 0 0 0 0", "gl.clear 16640",
        "window.makeKeyAndOrderFront", "window.makeFirstResponder", "link.create", "link.setOutputCallback",
        "link.start"}) {
    // The search starts at the previous match itself, so each step may be found at that position
    // or any later line, never earlier.
    const long next = find(lines, step, size_t(at));
    ASSERT_GE(next, 0) << "missing or out of order: " << step << "\n" << testing::PrintToString(lines);
    at = next;
  }
  // Nothing of set-up follows the start of the link. Before the window is shown nothing is drawn;
  // its key and main notifications then render their pulses synchronously.
  EXPECT_EQ(size_t(at), lines.size() - 1);
  // The first flush found must come after the window is shown, which shows that nothing is drawn
  // before it appears.
  EXPECT_GT(find(lines, "gl.flushBuffer"), find(lines, "window.makeKeyAndOrderFront"));
  // The renderer is made after the clear and before the window is shown.
  EXPECT_GT(long(logSizeAtRenderer_), find(lines, "gl.clear"));
  // logSizeAtRenderer_ is the log's length when the renderer was made: greater than the clear's
  // index means the clear was already logged, and at most the show's index means the window had
  // not yet been shown.
  EXPECT_LE(long(logSizeAtRenderer_), find(lines, "window.makeKeyAndOrderFront"));
  // The pulses rendered for the key and main notifications before the link starts leave the start
  // time at its -1 marker, so the first link frame still defines time zero.
  EXPECT_EQ(controller().startTime(), -1.0);
  EXPECT_TRUE(link()->isRunning());
  EXPECT_TRUE(controller().isDictLockFree());
  // Tables measured once.
  EXPECT_EQ(controller().titleBarHeight(), SimHost::kTitleBarHeight);
  // Each of the three level slots holds the host level it was measured for once during set-up.
  EXPECT_EQ(controller().windowLevelAt(kNormalLevel), host::kNormalWindowLevel);
  EXPECT_EQ(controller().windowLevelAt(kShieldingLevel), host::shieldingWindowLevel());
  EXPECT_EQ(controller().windowLevelAt(kFloatingLevel), host::kFloatingWindowLevel);
}

// Right after launch the two input dictionaries hold only their set-up entries, and no output
// snapshot exists yet because no link frame has been published.
TEST_F(SetUpTest, ProtocolDictionariesHoldExactlyTheirFirstEntriesWhenTheLinkStarts) {
  launch();
  EXPECT_EQ(keysOf(controller().appDictInput()),
            (std::vector<std::string>{"applicationPreferences", "applicationScreenConfiguration"}));
  EXPECT_EQ(keysOf(controller().winDictInput()),
            (std::vector<std::string>{"windowHeight", "windowWidth", "windowXPosition", "windowYPosition"}));
  // _prefs is the very dictionary the composition sees.
  EXPECT_EQ(controller().appDictInput()->objectForKey("applicationPreferences"), controller().prefs());
  Ref<Dictionary> w, a;
  // With no frame published, both taken snapshots are null.
  controller().takeOutputSnapshots(&w, &a);
  EXPECT_FALSE(w);
  EXPECT_FALSE(a);
}

// One parameterised set-up: the composition options to set, the simulated screens, and the
// expected content rectangle, style mask and level.
struct OptionCase {
  const char* name;
  std::vector<std::pair<const char*, double>> options;
  std::vector<Rect> screens;
  Rect content;  // the content rectangle the window is created with
  // Expected window style mask; zero means borderless.
  uint32_t style;
  // True when the window is expected at the shielding level rather than the normal level.
  bool shielding;
};

class OptionsTest : public ControllerFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionsTest, ChoosesContentRectangleStyleAndLevel) {
  const OptionCase& c = GetParam();
  screens_ = c.screens;
  // Each option is stored as a number on the composition's root dictionary before launch.
  for (const auto& [k, v] : c.options) root_->setObject(num(v), k);
  launch();
  // The expected log line carries the formatted content rectangle and the style number, so both
  // are checked by one match.
  const std::string init = "window.init " + host::formatRect(c.content) + " style " + std::to_string(c.style);
  EXPECT_GE(find(log(), init), 0) << "expected " << init;
  EXPECT_EQ(window().styleMask(), c.style);
  // The controller counts a window as bordered exactly when its style mask is non-zero.
  EXPECT_EQ(controller().isBordered(), c.style != 0);
  EXPECT_EQ(window().level(), c.shielding ? host::shieldingWindowLevel() : host::kNormalWindowLevel);
  EXPECT_EQ(count("fade."), 0u);  // no fade option in these cases
}

// A 1440 by 900 screen; the default 512 by 384 content is centred on it: (1440-512)/2 = 464 and
// (900-384)/2 = 258.
const std::vector<Rect> kOneScreen{Rect{{0, 0}, {1440, 900}}};
const std::vector<Rect> kTwoScreens{Rect{{0, 0}, {1440, 900}}, Rect{{1440, 0}, {1280, 1024}}};

// Each case is named after its name field. The width 100 case centres at (1440-100)/2 = 670 while
// the height option of 10 leaves the content height at 384; the width 20000 case is cut to 16384
// and centred at (1440-16384)/2 = -7472.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTest,
    ::testing::Values(
        OptionCase{"none", {}, kOneScreen, Rect{{464, 258}, {512, 384}}, 1, false},
        OptionCase{"width100height10",
                   {{"net.morvek.vl.width", 100}, {"net.morvek.vl.height", 10}},
                   kOneScreen,
                   Rect{{670, 258}, {100, 384}},
                   1,
                   false},
        OptionCase{"width20000",
                   {{"net.morvek.vl.width", 20000}},
                   kOneScreen,
                   Rect{{-7472, 258}, {16384, 384}},
                   1,
                   false},
        OptionCase{"screen3OfTwo",
                   {{"net.morvek.vl.screen", 3}},
                   kTwoScreens,
                   Rect{{1440, 0}, {1280, 1024}},
                   1,
                   true},
        OptionCase{
            "screen1OfOne", {{"net.morvek.vl.screen", 1}}, kOneScreen, Rect{{0, 0}, {1440, 900}}, 1, true},
        OptionCase{"screenNegative",
                   {{"net.morvek.vl.screen", -1}},
                   kTwoScreens,
                   Rect{{464, 258}, {512, 384}},
                   1,
                   false},
        OptionCase{"borderlessWithAllStyles",
                   {{"net.morvek.vl.borderless", 1},
                    {"net.morvek.vl.resizable", 1},
                    {"net.morvek.vl.closable", 1},
                    {"net.morvek.vl.miniaturizable", 1}},
                   kOneScreen,
                   Rect{{464, 258}, {512, 384}},
                   0,
                   false},
        OptionCase{"closableMiniaturizable",
                   {{"net.morvek.vl.closable", 1}, {"net.morvek.vl.miniaturizable", 1}},
                   kOneScreen,
                   Rect{{464, 258}, {512, 384}},
                   7,
                   false},
        OptionCase{"resizable",
                   {{"net.morvek.vl.resizable", 1}},
                   kOneScreen,
                   Rect{{464, 258}, {512, 384}},
                   9,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// With a screen chosen, the fade must reserve, fade out before the window exists, fade back after
// it is shown, and release the reservation, all before the link starts.
TEST_F(SetUpTest, FadeInHappensOnlyWithAChosenScreenAndEndsBeforeTheLinkStarts) {
  root_->setObject(num(1), "net.morvek.vl.fadeInOut");
  root_->setObject(num(1), "net.morvek.vl.screen");
  launch();
  const auto lines = log();
  const long acquire = find(lines, "fade.acquire 15");
  const long out = find(lines, "fade.fade 0.3 0 1 0 0 0");
  const long init = find(lines, "window.init");
  const long shown = find(lines, "window.makeKeyAndOrderFront");
  const long back = find(lines, "fade.fade 0.5 1 0 0 0 0");
  const long release = find(lines, "fade.release");
  const long linkStart = find(lines, "link.start");
  ASSERT_GE(acquire, 0);
  EXPECT_LT(acquire, out);
  EXPECT_LT(out, init);
  EXPECT_LT(shown, back);
  EXPECT_LT(back, release);
  EXPECT_LT(release, linkStart);
  // The reservation is given back once set-up ends.
  EXPECT_FALSE(host().fader().isReserved());
}

// Two cases: the fade option alone, without a chosen screen, logs nothing of the fade.
TEST_F(SetUpTest, FadeOptionWithoutChosenScreenOrWithRefusedReservationGivesNoFade) {
  root_->setObject(num(1), "net.morvek.vl.fadeInOut");
  launch();
  EXPECT_EQ(count("fade."), 0u);

  // TearDown and SetUp reset the fixture so that the second case launches fresh.
  TearDown();
  SetUp();
  root_->setObject(num(1), "net.morvek.vl.fadeInOut");
  root_->setObject(num(1), "net.morvek.vl.screen");
  // beforeSetUp_ runs on the host before set-up; here the display reservation is refused, and
  // set-up still picks the shielding level and starts the link, only skipping the fade.
  beforeSetUp_ = [](SimHost& h) { h.setFadeReservationRefused(true); };
  launch();
  EXPECT_EQ(count("fade.fade"), 0u);
  EXPECT_EQ(window().level(), host::shieldingWindowLevel());
  EXPECT_TRUE(link()->isRunning());
}

// The main menu has a top item whose submenu itself contains a further submenu, plus a plain
// top-level item, so placeholder replacement can be checked at three depths.
TEST_F(SetUpTest, MenuTitlesReplacePlaceholdersInFirstLevelSubmenusOnly) {
  root_->setObject(str("Aurora"), "name");
  beforeSetUp_ = [](SimHost& h) {
    auto deep = make<host::Menu>();
    deep->addItem(make<host::MenuItem>("Deep %@", "", ""));
    auto sub = make<host::Menu>();
    sub->addItem(make<host::MenuItem>("About %@", "orderFrontStandardAboutPanel:", ""));
    sub->addItem(make<host::MenuItem>("%@ and %@", "", ""));
    sub->addItem(make<host::MenuItem>("100%% %d", "", ""));
    auto withDeep = make<host::MenuItem>("More %@", "", "");
    withDeep->setSubmenu(deep);
    sub->addItem(withDeep);
    auto top = make<host::MenuItem>("%@", "", "");
    top->setSubmenu(sub);
    auto menu = make<host::Menu>();
    menu->addItem(top);
    menu->addItem(make<host::MenuItem>("Plain %@", "", ""));
    h.application().setMainMenu(menu);
  };
  launch();
  host::Menu* menu = host().application().mainMenu();
  host::Menu* sub = menu->itemAtIndex(0)->submenu();
  // Top-level titles keep their placeholder; only items one level down receive the name.
  EXPECT_EQ(menu->itemAtIndex(0)->title(), "%@");
  EXPECT_EQ(menu->itemAtIndex(1)->title(), "Plain %@");
  EXPECT_EQ(sub->itemAtIndex(0)->title(), "About Aurora");
  // Every placeholder in one title is replaced, not just the first.
  EXPECT_EQ(sub->itemAtIndex(1)->title(), "Aurora and Aurora");
  // Title text is substituted, not used as a format string, so percent sequences other than the
  // placeholder pass through unchanged.
  EXPECT_EQ(sub->itemAtIndex(2)->title(), "100%% %d");  // literal, not formatting
  EXPECT_EQ(sub->itemAtIndex(3)->title(), "More Aurora");
  // The submenu below the first level is left as it is.
  EXPECT_EQ(sub->itemAtIndex(3)->submenu()->itemAtIndex(0)->title(), "Deep %@");
}

// The composition has no name entry here, so the name falls back to the executable's, which the
// fixture sets up as Demo.
TEST_F(SetUpTest, CompositionNameFallsBackOnTheExecutableNameAndTitlesTheWindow) {
  launch();
  EXPECT_EQ(controller().compositionName(), "Demo");
  EXPECT_EQ(window().title(), "Demo");
}

TEST_F(SetUpTest, AutosavedFrameIsRestoredAndReportedInTheFirstWindowInputs) {
  root_->setObject(str("Main"), "net.morvek.vl.autosaveName");
  beforeSetUp_ = [](SimHost& h) {
    // The stored frame string's first four numbers are what the window is expected to get back as
    // its frame.
    h.defaultsStore().setStringForKey("NSWindow Frame Main", "100 200 600 422 0 0 1440 900");
  };
  launch();
  EXPECT_EQ(window().frame(), (Rect{{100, 200}, {600, 422}}));
  EXPECT_EQ(window().frameAutosaveName(), "Main");
  const Dictionary* w = controller().winDictInput();
  EXPECT_FLOAT_EQ(foundation::floatValue(w->objectForKey("windowXPosition")), 100);
  EXPECT_FLOAT_EQ(foundation::floatValue(w->objectForKey("windowYPosition")), 200);
  EXPECT_FLOAT_EQ(foundation::floatValue(w->objectForKey("windowWidth")), 600);
  // The window inputs report the content height: the 422-point frame minus the 22-point title bar
  // gives 400, while position and width are the frame's own.
  EXPECT_FLOAT_EQ(foundation::floatValue(w->objectForKey("windowHeight")),
                  400);  // content: without the title bar
}

TEST_F(SetUpTest, TransparencyFollowsTheProtocol) {
  // Both cases run in one test, resetting the fixture after each through TearDown and SetUp.
  for (bool protocol : {true, false}) {
    SCOPED_TRACE(protocol ? "with protocol" : "without protocol");
    root_ = composition(protocol);
    launch();
    EXPECT_EQ(controller().speaksApplicationProtocol(), protocol);
    // With the protocol the window is opaque with no background colour; without it the window is
    // not opaque and gets a background colour whose alpha is 0.
    EXPECT_EQ(window().isOpaque(), protocol);
    if (protocol) {
      EXPECT_EQ(window().backgroundColor(), nullptr);
    } else {
      ASSERT_NE(window().backgroundColor(), nullptr);
      EXPECT_EQ(window().backgroundColor()->a, 0.0f);
    }
    // No alpha asked, and a non-opaque surface either way.
    EXPECT_EQ(controller().pixelFormat()->spec().alphaSize, 0);
    // Starts at -1 so that a read that leaves it untouched fails the check.
    int32_t opacity = -1;
    controller().glContext()->getValues(&opacity, host::kCPSurfaceOpacity);
    EXPECT_EQ(opacity, 0);
    TearDown();
    SetUp();
  }
}

// Options already attached to the patch's user info must survive, with the composition's file URL
// added beside them.
TEST_F(SetUpTest, CompositionURLJoinsExistingRendererOptions) {
  presetOptions_ = dict({{"keep", num(5)}});
  launch();
  const Dictionary* options =
      foundation::as<Dictionary>(renderer_->patch()->userInfo()->objectForKey(".options"));
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(foundation::intValue(options->objectForKey("keep")), 5);
  const auto* url = foundation::as<foundation::URL>(options->objectForKey("compositionURL"));
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(url->isFileURL());
  // The URL points at the package file inside the bundle's Resources folder.
  EXPECT_EQ(url->path(), bundle_ + "/Contents/Resources/.stub.qtz");
}

// Swaps the class method that loads a plug-in folder, so that while the bundle's plug-ins load it
// replaces the composition factory with one returning null; a composition still appearing proves
// the factory was taken before plug-ins loaded.
TEST_F(SetUpTest, FactoryIsCapturedBeforeTheBundlesPlugInsLoad) {
  // A "plug-in" that replaces compositionWithData: while the bundle's plug-ins load.
  rt::Class patch = rt::objc_getClass("QCPatch");
  rt::Class comp = rt::objc_getClass("QCComposition");
  rt::Method loadFolder = rt::class_getClassMethod(patch, rt::sel_registerName("loadPlugInsInFolder:"));
  rt::Method withData = rt::class_getClassMethod(comp, rt::sel_registerName("compositionWithData:"));
  ASSERT_TRUE(loadFolder && withData);
  // Statics, because the replacement lambdas capture nothing in order to convert to plain function
  // pointers.
  static rt::Method sWithData;
  static std::string sFolder;
  sWithData = withData;
  rt::IMP originalWithData = rt::method_getImplementation(withData);
  rt::IMP originalLoad = rt::method_setImplementation(
      loadFolder, rt::IMP(+[](rt::id, rt::SEL, const String* folder) {
        sFolder = folder ? folder->str() : "";
        rt::method_setImplementation(sWithData, rt::IMP(+[](rt::id, rt::SEL, const foundation::Data*) {
                                       return static_cast<engine::QCComposition*>(nullptr);
                                     }));
      }));
  launch();
  // Both original implementations are put back right after launch, so later tests get the real
  // methods.
  rt::method_setImplementation(loadFolder, originalLoad);
  rt::method_setImplementation(withData, originalWithData);
  // The plug-in folder passed in is the bundle's PlugIns folder.
  EXPECT_EQ(sFolder, bundle_ + "/Contents/PlugIns");
  EXPECT_NE(controller().composition(), nullptr);
  EXPECT_TRUE(controller().speaksApplicationProtocol());
}

// ---- failures ----

// Every failure to start says what went wrong and what to do, in one log line, and ends with status 1.
TEST_F(SetUpTest, MissingPackageTerminatesWithAMessageAfterLoadingPlugIns) {
  // Standard error is captured around launch so the failure message can be searched.
  testing::internal::CaptureStderr();
  launch(/*withPackage=*/false);
  const std::string err = testing::internal::GetCapturedStderr();
  // The message names the bundle path and, in the next check, the packing command to run.
  EXPECT_NE(err.find("Vesperplay: " + bundle_ + " has no composition package"), std::string::npos) << err;
  EXPECT_NE(err.find("vesperplay-pack build"), std::string::npos) << err;
  EXPECT_EQ(host().exitStatus(), 1);  // could not play: not a success
  EXPECT_EQ(controller().appWindow(), nullptr);
  EXPECT_EQ(controller().displayLink(), nullptr);
  EXPECT_EQ(count("link."), 0u);
  EXPECT_EQ(count("window."), 0u);
  // The will-terminate handling stored and removed its flag without rendering.
  EXPECT_FALSE(has(controller().appDictInput(), "applicationWillTerminate"));
}

// A factory that throws must end the application with the exception's reason in the message,
// before any graphics set-up.
TEST_F(SetUpTest, ExceptionWhileLoadingTerminatesWithItsReason) {
  rt::Method withData = rt::class_getClassMethod(rt::objc_getClass("QCComposition"),
                                                 rt::sel_registerName("compositionWithData:"));
  rt::IMP original = rt::method_setImplementation(
      withData, rt::IMP(+[](rt::id, rt::SEL, const foundation::Data*) -> engine::QCComposition* {
        throw std::runtime_error("damaged");
      }));
  testing::internal::CaptureStderr();
  launch();
  const std::string err = testing::internal::GetCapturedStderr();
  // Restored before the expectations, so no later test runs with the throwing factory.
  rt::method_setImplementation(withData, original);
  EXPECT_NE(err.find("could not be loaded (damaged)"), std::string::npos) << err;
  EXPECT_EQ(host().exitStatus(), 1);
  EXPECT_EQ(controller().appWindow(), nullptr);
  EXPECT_EQ(count("gl."), 0u);
}

// Each case writes its own package bytes and then builds a new host and controller by hand,
// calling awakeFromNib directly with the scripted renderer factory.
TEST_F(SetUpTest, PackageThatIsNotACompositionTerminatesWithoutAWindow) {
  // Bytes that do not parse, and an empty package: neither makes a composition, so the application
  // ends with a failure status and the reason instead of showing a window that plays nothing.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {{{1, 2, 3}, "is damaged (it does not descramble to a property list)"}, {{}, "is empty"}};
  for (const Case& k : cases) {
    const std::vector<uint8_t>& bytes = k.bytes;
    SCOPED_TRACE(bytes.size());
    writeBundle();
    write(bundle_ + "/Contents/Resources/.stub.qtz", bytes);
    controller_.reset();  // the controller of the previous case refers to its host
    host_ = std::make_unique<SimHost>(screens_);
    controller_ = std::make_unique<RunnerController>(*host_);
    controller_->setRendererFactory(
        [](void*, void*, void*, engine::QCComposition* c) -> Ref<engine::QCRenderer> {
          return make<ScriptedRenderer>(c);
        });
    testing::internal::CaptureStderr();
    controller_->awakeFromNib();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
    EXPECT_EQ(host().exitStatus(), 1);
    // A package that fails to load leaves no composition dictionary behind.
    EXPECT_EQ(controller().compositionDict(), nullptr);
    EXPECT_EQ(controller().appWindow(), nullptr);
    EXPECT_EQ(count("window."), 0u);
    EXPECT_EQ(count("link."), 0u);
  }
}

TEST_F(SetUpTest, NoContextLogsAndTerminatesBeforeTheWindowExists) {
  // which 0 makes the pixel format fail, which 1 makes the context fail; both must log the same
  // context message and never the renderer's.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "pixel format" : "context");
    // With a fade-in under way, so that the failure must also give the displays back.
    root_->setObject(num(1), "net.morvek.vl.fadeInOut");
    root_->setObject(num(1), "net.morvek.vl.screen");
    beforeSetUp_ = [which](SimHost& h) {
      which == 0 ? h.setPixelFormatFails(true) : h.setContextFails(true);
    };
    testing::internal::CaptureStderr();
    launch();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Vesperplay: Failed to create OpenGL Context...\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("QCRenderer"), std::string::npos);
    EXPECT_EQ(host().exitStatus(), 1);
    EXPECT_EQ(controller().appWindow(), nullptr);
    EXPECT_EQ(count("link."), 0u);
    EXPECT_EQ(count("window."), 0u);
    EXPECT_EQ(renderer_, nullptr);
    // The failure also undoes the fade-in: the display blend is back at 0 and the reservation is
    // released.
    EXPECT_EQ(host().displayBlend(), 0.0f);
    EXPECT_FALSE(host().fader().isReserved());
    TearDown();
    SetUp();
  }
}

// A renderer that cannot be made is logged but not fatal: the window shows and the link runs.
TEST_F(SetUpTest, NoRendererLogsAndRunsOnRenderingNothing) {
  failRenderer_ = true;
  testing::internal::CaptureStderr();
  launch();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Vesperplay: Failed to create QCRenderer...\n"), std::string::npos) << err;
  EXPECT_FALSE(host().exitStatus().has_value());
  EXPECT_TRUE(window().isVisible());
  ASSERT_TRUE(link()->isRunning());
  // Frames still flush and, with the protocol, publish null snapshots that applyUpdates applies.
  host().log().clear();
  frame();
  EXPECT_EQ(count("gl.flushBuffer"), 1u);
  // A null window snapshot is still applied, which logs the shadow being turned off.
  EXPECT_GE(find(log(), "window.setHasShadow 0"), 0) << testing::PrintToString(log());
  Ref<Dictionary> w, a;
  controller().takeOutputSnapshots(&w, &a);
  EXPECT_FALSE(w);
  EXPECT_FALSE(a);
  // A pulse still stops and restarts the link and leaves no key behind.
  Ref<host::Notification> n = make<host::Notification>("", nullptr);
  // A pulse stops and restarts the link and removes its temporary key from the window inputs
  // afterwards.
  controller().windowDidExpose(*n);
  EXPECT_TRUE(link()->isRunning());
  EXPECT_FALSE(has(controller().winDictInput(), "windowDidExpose"));
}

// Without a display link, only the activation pulses render.
TEST_F(SetUpTest, NoDisplayLinkLeavesPulsesAsTheOnlyFrames) {
  beforeSetUp_ = [](SimHost& h) { h.setDisplayLinkFails(true); };
  launch();
  EXPECT_EQ(controller().displayLink(), nullptr);
  EXPECT_FALSE(host().exitStatus().has_value());
  renderer_->clearFrames();
  // The clock moves on before the first pulse, so only the gap between the two pulses shows in
  // their times.
  host().advanceClock(2.0);
  Ref<host::Notification> n = make<host::Notification>("", nullptr);
  controller().applicationDidBecomeActive(*n);
  host().advanceClock(0.5);
  controller().applicationDidResignActive(*n);
  const auto frames = renderer_->frames();
  ASSERT_EQ(frames.size(), 2u);
  // Timed on the host clock, so the composition's time moves between them.
  EXPECT_DOUBLE_EQ(frames[1].time - frames[0].time, 0.5);
}

}  // namespace
}  // namespace vp::runner::test

namespace vp::runner::test {
namespace {

// Runs once without and once with the environment variable; two frames are rendered each time, yet
// at most one trace line may appear.
TEST_F(SetUpTest, FirstFrameTraceWritesOneLineOnlyWhenAsked) {
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    // Set only for the asked case, overwriting any existing value.
    if (asked) setenv("VESPERPLAY_TRACE_FIRST_FRAME", "1", 1);
    testing::internal::CaptureStderr();
    launch();
    frame();
    frame();
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared before the checks so the next iteration, and later tests, start without it.
    unsetenv("VESPERPLAY_TRACE_FIRST_FRAME");
    size_t lines = 0;
    // Counts every occurrence of the trace prefix, searching on from just past each match.
    for (size_t at = err.find("vesperplay: first frame "); at != std::string::npos;
         at = err.find("vesperplay: first frame ", at + 1))
      ++lines;
    EXPECT_EQ(lines, asked ? 1u : 0u) << err;
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vp::runner::test
