// vesperplay-shot: its command line, and the real executable run on small compositions and bundles.
#include "tools/shot/shot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/png_writer.h"
#include "gl_fixture.h"
#include "runner/package/descrambler.h"
#include "tools/shot/shot_options.h"

namespace vp::shot {
namespace {

namespace fs = std::filesystem;
using engine::gl::RgbaImage;
using namespace engine::gl::testing;

TEST(ShotOptions, AcceptedCommandLines) {
  std::string error;
  auto o = parseShotOptions({"a.qtz", "-o", "out.png"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->source, "a.qtz");
  EXPECT_EQ(o->output, "out.png");
  EXPECT_EQ(o->times, std::vector<double>{0.0});
  EXPECT_FALSE(o->width);

  o = parseShotOptions({"--size", "320x200", "b.app", "--time", "1.5", "--time", "-2", "-o", "x.png",
                        "--input", "Speed=2", "--input", "Label=a=b", "--report"},
                       &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(*o->width, 320);
  EXPECT_EQ(*o->height, 200);
  EXPECT_EQ(o->times, (std::vector<double>{1.5, -2}));
  ASSERT_EQ(o->inputs.size(), 2u);
  EXPECT_EQ(o->inputs[1].key, "Label");
  EXPECT_EQ(o->inputs[1].text, "a=b");  // only the first '=' separates
  EXPECT_TRUE(o->report);

  o = parseShotOptions({"c.qtz", "-o", "f.png", "--frames", "4", "--fps", "8"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->times, (std::vector<double>{0, 0.125, 0.25, 0.375}));

  o = parseShotOptions({"c.qtz", "--report"}, &error);  // a report needs no picture
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->output.empty());
}

TEST(ShotOptions, RejectedCommandLines) {
  // Beyond the commented cases, the list also refuses an empty command line, a size with trailing
  // text, a time that is not a number or is NaN, zero frames, --frames together with --time, an
  // input with an empty key or with no '=' at all, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a.qtz"},                                       // no output
      {"a.qtz", "-o"},                                 // output without a name
      {"a.qtz", "b.qtz", "-o", "x.png"},               // two sources
      {"a.qtz", "-o", "x.png", "--size", "300"},       // no height
      {"a.qtz", "-o", "x.png", "--size", "0x10"},      // empty picture
      {"a.qtz", "-o", "x.png", "--size", "99999x10"},  // too large
      {"a.qtz", "-o", "x.png", "--size", "12x10px"},
      {"a.qtz", "-o", "x.png", "--time", "soon"},
      {"a.qtz", "-o", "x.png", "--time", "nan"},
      {"a.qtz", "-o", "x.png", "--frames", "0"},
      {"a.qtz", "-o", "x.png", "--fps", "30"},  // a rate without frames
      {"a.qtz", "-o", "x.png", "--frames", "3", "--fps", "-1"},
      {"a.qtz", "-o", "x.png", "--frames", "3", "--time", "1"},
      {"a.qtz", "-o", "x.png", "--input", "=3"},
      {"a.qtz", "-o", "x.png", "--input", "novalue"},
      {"a.qtz", "-o", "x.png", "--colour"},
  };
  // Each refusal must come with a non-empty, single-line message, so the executable can print it
  // as one line of stderr, as ExitStatusesAndOneLineErrors checks. The arguments are printed on
  // failure so the failing case can be found in the list.
  for (const auto& args : cases) {
    std::string error;
    EXPECT_FALSE(parseShotOptions(args, &error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// A count of 1 keeps the name as given. Otherwise index i becomes a four-digit i + 1 placed before
// the extension, so index 11 of 12 gives -0012. A dot in a folder name is not taken as an
// extension, and a name that only starts with a dot gets the number at its end.
TEST(ShotOptions, NumberedOutputNames) {
  EXPECT_EQ(numberedOutputPath("out.png", 0, 1), "out.png");
  EXPECT_EQ(numberedOutputPath("out.png", 0, 3), "out-0001.png");
  EXPECT_EQ(numberedOutputPath("dir.v2/out.png", 11, 12), "dir.v2/out-0012.png");
  EXPECT_EQ(numberedOutputPath("dir.v2/out", 1, 2), "dir.v2/out-0002");
  EXPECT_EQ(numberedOutputPath(".hidden", 0, 2), ".hidden-0001");
}

// The port type decides how the text is read. The third argument is the port's menu of names for
// index ports, and it is null here wherever no menu applies.
TEST(ShotInputs, TextBecomesTheValueThePortTakes) {
  std::string error;
  auto number = inputValueFromText(engine::QCPortTypeNumber, "2.5", nullptr, &error);
  EXPECT_DOUBLE_EQ(foundation::doubleValue(number.get()), 2.5);
  auto flag = inputValueFromText(engine::QCPortTypeBoolean, "Yes", nullptr, &error);
  EXPECT_TRUE(foundation::boolValue(flag.get()));
  // The hex form is read as red, green, blue, alpha pairs. The middle pairs 80 give 128, so green
  // and alpha both come out as 128/255.
  auto colourValue = inputValueFromText(engine::QCPortTypeColor, "#ff800080", nullptr, &error);
  auto* c = foundation::as<foundation::Color>(colourValue.get());
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->g, 128 / 255.0, 1e-6);
  EXPECT_NEAR(c->a, 128 / 255.0, 1e-6);
  // Three comma-separated components are accepted without an alpha, and the colour comes out
  // opaque with alpha 1.
  colourValue = inputValueFromText(engine::QCPortTypeColor, "0.1,0.2,0.3", nullptr, &error);
  ASSERT_TRUE(colourValue);
  EXPECT_FLOAT_EQ(foundation::as<foundation::Color>(colourValue.get())->a, 1.0f);
  // With a menu given, an index port takes an item's name and yields its position. "Title" is the
  // second entry, so the value is 1.
  auto menu = foundation::make<foundation::Array>(std::vector<foundation::Ref<foundation::Object>>{
      foundation::String::with("Status"), foundation::String::with("Title")});
  EXPECT_EQ(
      foundation::intValue(inputValueFromText(engine::QCPortTypeIndex, "Title", menu.get(), &error).get()),
      1);

  // Each pair must be refused with a message: a word for a number, a negative or fractional index,
  // an unrecognised boolean word, two or five colour components, five hex digits, and text for a
  // structure port.
  const std::pair<const char*, const char*> bad[] = {
      {engine::QCPortTypeNumber, "fast"},     {engine::QCPortTypeIndex, "-1"},
      {engine::QCPortTypeIndex, "1.5"},       {engine::QCPortTypeBoolean, "maybe"},
      {engine::QCPortTypeColor, "1,2"},       {engine::QCPortTypeColor, "#12345"},
      {engine::QCPortTypeColor, "1,1,1,1,1"}, {engine::QCPortTypeStructure, "{}"},
  };
  for (auto [type, value] : bad) {
    // The error is cleared on every pass, so the emptiness check sees only this case's message and
    // not one left from an earlier case.
    error.clear();
    EXPECT_FALSE(inputValueFromText(type, value, nullptr, &error)) << type << " " << value;
    EXPECT_FALSE(error.empty());
  }
}

// The expected set holds classes from the root, from inside the nested macro, and from inside the
// embedded virtual definition (QCLFO). It holds neither the virtual name "/my virtual" nor
// QCPlugInPatch, whose identifier is listed in its place.
TEST(ShotClasses, EveryNestedAndVirtualClassIsListed) {
  Node inner{"QCSprite", "Sprite_1", {}};
  Node macro{"QCPatch", "Patch_1", {}, {}, {inner, Node{"/my virtual", "Patch_2", {}}}};
  std::string xml =
      composition({Node{"QCClear", "Clear_1", {}}, macro, Node{"QCPlugInPatch", "PlugInPatch_1", {}}});
  // A plug-in wrapper is listed under the plug-in class it wraps.
  const std::string wrapper = "<key>class</key><string>QCPlugInPatch</string>";
  // The identifier entry goes right after the class entry, so it lands inside the plug-in node's
  // own dictionary.
  xml.insert(xml.find(wrapper) + wrapper.size(), "<key>identifier</key><string>BatteryInfoPlugIn</string>");
  // An embedded virtual-patch definition using a class of its own.
  const std::string definition =
      "<key>virtualPatches</key>" +
      dict({{"/my virtual",
             dict({{"rootPatch", Node{"QCPatch", "x", {}, {}, {Node{"QCLFO", "LFO_1", {}}}}.xml()}})}});
  // Inserting before the rootPatch key puts virtualPatches in the same top-level dictionary as
  // rootPatch.
  xml.insert(xml.find("<key>rootPatch</key>"), definition);
  auto data = foundation::Data::with(xml.data(), xml.size());
  engine::registerRuntimeClasses();
  auto comp = engine::QCComposition::compositionWithData(data.get());
  ASSERT_TRUE(comp);
  EXPECT_EQ(classesInComposition(comp->rootDictionary()),
            (std::set<std::string>{"QCClear", "QCPatch", "QCSprite", "QCLFO", "BatteryInfoPlugIn"}));
}

// ---------------------------------------------------------------------------------------------
// The executable

struct ShotRun {
  // A status of -1 means runExecutable saw no normal exit, for instance when the process was ended
  // by a signal. The out and err fields hold everything the run wrote to stdout and stderr.
  int status = -1;
  std::string out, err;
};

// The executable runs through the shell with every argument wrapped in single quotes. Its stdout
// and stderr go to two temporary files named by this test process's id, which are read back and
// then deleted, so each call leaves no files behind.
ShotRun runExecutable(const std::vector<std::string>& args) {
  const fs::path dir = fs::temp_directory_path();
  const std::string outFile = (dir / ("vp-shot-out-" + std::to_string(getpid()))).string();
  const std::string errFile = (dir / ("vp-shot-err-" + std::to_string(getpid()))).string();
  std::string command = "'" VP_SHOT_EXECUTABLE "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " >'" + outFile + "' 2>'" + errFile + "'";
  ShotRun r;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not an exit code. WEXITSTATUS is taken only when the shell
  // exited normally.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // The ifstream fails quietly on a missing file, so an absent stream reads back as an empty
  // string.
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  r.out = slurp(outFile);
  r.err = slurp(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

class ShotExecutable : public ::testing::Test {
 protected:
  // Each test gets a folder under the temporary directory, keyed by the process id. TearDown
  // removes it with everything the test and the executable put there.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vp-shot-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The contents are written byte for byte under dir_, and the full path is returned ready for the
  // command line.
  std::string write(const std::string& name, const std::string& contents) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
  }

  // A minimal application bundle: the composition scrambled into Contents/Resources/.stub.qtz.
  std::string bundle(const std::string& name, std::string compositionXml) {
    // The returned path is the bundle folder itself, which the tests pass to the executable as its
    // source in place of a .qtz file.
    const fs::path resources = dir_ / name / "Contents" / "Resources";
    fs::create_directories(resources);
    std::vector<uint8_t> bytes(compositionXml.begin(), compositionXml.end());
    runner::scramble(bytes);
    std::ofstream(resources / ".stub.qtz", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return (dir_ / name).string();
  }

  // A failed read is recorded as a test failure, but the default image is still returned. The
  // caller's size and pixel checks then fail on their own.
  RgbaImage picture(const std::string& path) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(engine::gl::readPng(path, &image, &error)) << error;
    return image;
  }

  // dir_ is set in SetUp and is the root for write, bundle and every output path in the tests.
  fs::path dir_;
};

// This is a blue clear with a red sprite half a unit on each side. Tests expect red at the frame's
// centre and blue near its corners.
const std::string kRedSquare = composition(
    {Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 1)}}},
     Node{"QCSprite",
          "Sprite_1",
          {{"inputColor", colour(1, 0, 0)}, {"inputWidth", real(0.5)}, {"inputHeight", real(0.5)}}}});

// At 120x90, the point (60, 45) is the centre and falls inside the square, while (2, 2) is a
// corner showing only the clear colour.
TEST_F(ShotExecutable, RendersACompositionToPng) {
  const std::string source = write("square.qtz", kRedSquare);
  const std::string out = (dir_ / "square.png").string();
  const ShotRun r = runExecutable({source, "-o", out, "--size", "120x90"});
  ASSERT_EQ(r.status, 0) << r.err;
  const RgbaImage image = picture(out);
  EXPECT_EQ(image.width, 120);
  EXPECT_EQ(image.height, 90);
  EXPECT_TRUE(colourNear(pixel(image, 60, 45), {255, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 2, 2), {0, 0, 255, 255}));
}

// Nothing clears the frame, so the picture keeps the sprite's own coverage: white at half alpha is
// (255, 255, 255, 128) in a PNG's straight colour, not the frame's premultiplied grey.
TEST_F(ShotExecutable, TranslucentColourIsWrittenStraightNotPremultiplied) {
  const std::string source =
      write("veil.qtz", composition({Node{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 1, 1, 0.5)}}}}));
  const std::string out = (dir_ / "veil.png").string();
  const ShotRun r = runExecutable({source, "-o", out, "--size", "40x40"});
  ASSERT_EQ(r.status, 0) << r.err;
  const RgbaImage image = picture(out);
  EXPECT_TRUE(colourNear(pixel(image, 20, 20), {255, 255, 255, 128})) << pixel(image, 20, 20);
  EXPECT_TRUE(colourNear(pixel(image, 1, 1), {0, 0, 0, 0}));  // outside the unit-sized sprite
}

TEST_F(ShotExecutable, SeveralTimesGiveNumberedPicturesThatFollowTime) {
  // A sprite whose X is the patch time: at t = 0 it is in the middle, at t = 0.5 to the right.
  const std::string xml = composition(
      {Node{"QCClear", "Clear_1", {}}, Node{"QCTime", "Time_1", {}},
       Node{"QCSprite",
            "Sprite_1",
            {{"inputWidth", real(0.2)}, {"inputHeight", real(0.2)}, {"inputColor", colour(0, 1, 0)}}}},
      {{"Time_1", "outputTime", "Sprite_1", "inputX"}});
  const std::string source = write("moving.qtz", xml);
  const std::string out = (dir_ / "moving.png").string();
  // Two --time values mean two pictures, so the plain -o name is never written. The pictures take
  // the names -0001 and -0002, as numberedOutputPath gives for a count of 2.
  const ShotRun r = runExecutable({source, "-o", out, "--size", "100x100", "--time", "0", "--time", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(out));
  const RgbaImage first = picture((dir_ / "moving-0001.png").string());
  const RgbaImage second = picture((dir_ / "moving-0002.png").string());
  // pixelAtUnits samples a point given in composition units. At 0.5 s the sprite has moved to X
  // 0.5, so the centre shows the default clear colour, black.
  EXPECT_TRUE(colourNear(pixelAtUnits(first, 0, 0), {0, 255, 0, 255}));
  EXPECT_TRUE(colourNear(pixelAtUnits(second, 0, 0), {0, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixelAtUnits(second, 0.5, 0), {0, 255, 0, 255}));
}

TEST_F(ShotExecutable, RendersABundleAtItsWindowSize) {
  // The window-size keys are inserted before rootPatch, in the top-level dictionary. With no
  // --size given, the picture takes its 200x50 size from them.
  std::string xml = kRedSquare;
  xml.insert(xml.find("<key>rootPatch</key>"),
             "<key>net.morvek.vl.width</key><integer>200</integer><key>net.morvek.vl.height</"
             "key><integer>50</integer>");
  const std::string app = bundle("Square.app", xml);
  const std::string out = (dir_ / "app.png").string();
  const ShotRun r = runExecutable({app, "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const RgbaImage image = picture(out);
  EXPECT_EQ(image.width, 200);
  EXPECT_EQ(image.height, 50);
  EXPECT_TRUE(colourNear(pixel(image, 100, 25), {255, 0, 0, 255}));
}

// The published key Tint stands for Sprite_1's inputColor. Setting it to 0,1,0 must turn the red
// sprite green.
TEST_F(ShotExecutable, PublishedInputsFromTheCommandLine) {
  Entries published = {
      {"publishedInputPorts",
       "<array>" + dict({{"key", text("Tint")}, {"node", text("Sprite_1")}, {"port", text("inputColor")}}) +
           "</array>"}};
  const std::string xml = composition(
      {Node{"QCClear", "Clear_1", {}}, Node{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 0, 0)}}}}, {},
      published);
  const std::string source = write("tint.qtz", xml);
  const std::string out = (dir_ / "tint.png").string();
  ShotRun r = runExecutable({source, "-o", out, "--size", "20x20", "--input", "Tint=0,1,0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(colourNear(pixel(picture(out), 10, 10), {0, 255, 0, 255}));

  // An image input takes a PNG file.
  const std::string imageXml = composition(
      {Node{"QCClear", "Clear_1", {}},
       Node{"QCSprite", "Sprite_1", {{"inputWidth", real(2)}, {"inputHeight", real(2)}}}},
      {},
      {{"publishedInputPorts",
        "<array>" + dict({{"key", text("Photo")}, {"node", text("Sprite_1")}, {"port", text("inputImage")}}) +
            "</array>"}});
  const std::string imageSource = write("photo.qtz", imageXml);
  const std::string photo = (dir_ / "photo.png").string();
  std::string error;
  // A single opaque blue pixel is given as the image input. The sprite, 2 units on a side, covers
  // the centre pixel that is checked.
  ASSERT_TRUE(engine::gl::writePng(photo, RgbaImage{1, 1, {0, 0, 255, 255}}, &error)) << error;
  r = runExecutable({imageSource, "-o", out, "--size", "20x20", "--input", "Photo=" + photo});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(colourNear(pixel(picture(out), 10, 10), {0, 0, 255, 255}));
  // An image file that does not exist fails with status 1, the same status as other bad inputs.
  EXPECT_EQ(
      runExecutable({imageSource, "-o", out, "--input", "Photo=" + (dir_ / "none.png").string()}).status, 1);

  // Both an input key the composition does not publish and a value that cannot be read as a colour
  // end with status 1.
  r = runExecutable({source, "-o", out, "--input", "Shade=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Tint"), std::string::npos) << r.err;  // the error names the inputs there are
  r = runExecutable({source, "-o", out, "--input", "Tint=green"});
  EXPECT_EQ(r.status, 1);
}

// An image file named by a path relative to the composition is read from the bundle's Resources
// folder, as the runner reads it.
TEST_F(ShotExecutable, ImageFilesByRelativePathInsideABundle) {
  const std::string xml =
      composition({Node{"QCClear", "Clear_1", {}},
                   Node{"QCImageLoader", "ImageLoader_1", {}, {{"imagePath", text("pictures/blue.png")}}},
                   Node{"QCBillboard", "Billboard_1", {{"inputScale", real(2)}}}},
                  {{"ImageLoader_1", "outputImage", "Billboard_1", "inputImage"}});
  const std::string app = bundle("Picture.app", xml);
  fs::create_directories(fs::path(app) / "Contents" / "Resources" / "pictures");
  std::string error;
  // Blue with a transparent right column: 2×2, rows top-down.
  ASSERT_TRUE(
      engine::gl::writePng((fs::path(app) / "Contents" / "Resources" / "pictures" / "blue.png").string(),
                           RgbaImage{2, 2, {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0}}, &error))
      << error;
  const std::string out = (dir_ / "bundle-picture.png").string();
  // The image loader's relative path is read against the bundle's Resources folder, since the
  // .stub.qtz file sits there.
  const ShotRun r = runExecutable({app, "-o", out, "--size", "40x40"});
  ASSERT_EQ(r.status, 0) << r.err;
  const RgbaImage image = picture(out);
  // At a scale of 2, x = 5 lands on the image's opaque blue column and x = 35 on its transparent
  // column. The colour is allowed to differ by 3 levels.
  EXPECT_TRUE(colourNear(pixel(image, 5, 20), {0, 0, 255, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 35, 20), {0, 0, 0, 255}, 3));  // the clear colour shows through
}

// --scale renders as a display of that density: the picture has S times the pixels, Screen Info
// reports them and the resolution (72 dpi per point), and shapes keep their place in the frame.
TEST_F(ShotExecutable, ScaleRendersAtTheDisplayDensity) {
  // Each node is a QCMath with one operation and the operand `by`. The expected counts below take
  // its output as inputValue divided by `by`: for example, 72 / 144 = 0.5.
  auto divide = [](const std::string& key, double by) {
    return Node{"QCMath",
                key,
                {{"operation_1", integer(3)}, {"operand_1", real(by)}},
                {{"numberOfOperations", integer(1)}}};
  };
  const std::string xml = composition(
      {Node{"QCClear", "Clear_1", {}}, Node{"QCScreenInfo", "ScreenInfo_1", {}}, divide("Math_1", 144),
       divide("Math_2", 400), Node{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 0, 0)}}}},
      {{"ScreenInfo_1", "outputResolution", "Math_1", "inputValue"},
       {"ScreenInfo_1", "outputPixelsWide", "Math_2", "inputValue"},
       {"Math_1", "outputValue", "Sprite_1", "inputWidth"},
       {"Math_2", "outputValue", "Sprite_1", "inputHeight"}});
  const std::string source = write("density.qtz", xml);
  const std::string out = (dir_ / "density.png").string();
  // For each scale, wantWide and wantHigh are the expected numbers of red pixels along the middle
  // row and along the middle column.
  for (const auto& [scale, wantWide, wantHigh] : {std::tuple{"1", 25, 13}, std::tuple{"2", 100, 50}}) {
    SCOPED_TRACE(scale);
    const ShotRun r = runExecutable({source, "-o", out, "--size", "100x100", "--scale", scale});
    ASSERT_EQ(r.status, 0) << r.err;
    const RgbaImage image = picture(out);
    // --size stays at 100x100 points, and the scale multiplies the pixels, so scale 2 gives
    // 200x200.
    const int side = scale[0] == '1' ? 100 : 200;
    ASSERT_EQ(image.width, side);
    ASSERT_EQ(image.height, side);
    // 1×: resolution 72 → 0.5 units wide (a quarter of 100 pixels), 100 pixels → 0.25 units high.
    // 2×: resolution 144 → 1 unit (half of 200 pixels), 200 pixels → 0.5 units (a quarter).
    int wide = 0, high = 0;
    // From the counts, the frame is 2 units across, so one unit is side/2 pixels. At 1×, 0.25
    // units is 12.5 pixels, which the ±1 tolerance accepts as 13.
    for (int x = 0; x < side; ++x) wide += pixel(image, x, side / 2).r > 128;
    for (int y = 0; y < side; ++y) high += pixel(image, side / 2, y).r > 128;
    EXPECT_NEAR(wide, wantWide, 1);
    EXPECT_NEAR(high, wantHigh, 1);
  }
  // A scale of zero and a scale that is not a number are both refused with status 1.
  EXPECT_EQ(runExecutable({source, "-o", out, "--scale", "0"}).status, 1);
  EXPECT_EQ(runExecutable({source, "-o", out, "--scale", "two"}).status, 1);
}

// --report without -o prints the class list to stdout and renders nothing.
TEST_F(ShotExecutable, ReportListsUnknownClasses) {
  const std::string xml =
      composition({Node{"QCClear", "Clear_1", {}}, Node{"QCMidiControllers", "MidiControllers_1", {}},
                   Node{"MadeUpNoSuchPatch", "Thing_1", {}}});
  const std::string source = write("unknown.qtz", xml);
  const ShotRun r = runExecutable({source, "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each unknown class is matched with its newline, so it must stand on a line of its own.
  EXPECT_NE(r.out.find("QCMidiControllers\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MadeUpNoSuchPatch\n"), std::string::npos) << r.out;
  // The root macro and the clear are known.
  EXPECT_NE(r.out.find("classes: 2 known, 2 unknown\n"), std::string::npos) << r.out;
  // Unknown patches are inert; the rest still renders.
  const std::string out = (dir_ / "unknown.png").string();
  // With -o added, the report still comes out and the picture is made. The centre is black because
  // the clear has no colour set.
  EXPECT_EQ(runExecutable({source, "--report", "-o", out, "--size", "8x8"}).status, 0);
  EXPECT_TRUE(colourNear(pixel(picture(out), 4, 4), {0, 0, 0, 255}));
}

// Command-line and output problems exit with 1. Sources that cannot be read as a composition exit
// with 2: a missing file, text that is no property list, a property list whose root is an array,
// and a folder that is no bundle.
TEST_F(ShotExecutable, ExitStatusesAndOneLineErrors) {
  const std::string good = write("good.qtz", kRedSquare);
  const std::string out = (dir_ / "x.png").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{good}, 1},  // no output
      {{good, "-o", out, "--size", "axb"}, 1},
      {{good, "-o", (dir_ / "missing-dir" / "x.png").string()}, 1},  // cannot write
      {{(dir_ / "absent.qtz").string(), "-o", out}, 2},
      {{write("junk.qtz", "not a property list"), "-o", out}, 2},
      {{write("array.qtz", "<plist><array/></plist>"), "-o", out}, 2},
      {{dir_.string(), "-o", out}, 2},  // a folder that is no bundle
  };
  for (const Case& c : cases) {
    const ShotRun r = runExecutable(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.err;
    // The message must be exactly one line and must begin with the program's name.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vesperplay-shot: ", 0), 0u) << r.err;
  }
  // No case gets as far as writing the shared output, so the file must not exist once all the
  // cases have run.
  EXPECT_FALSE(fs::exists(out));
}

// Outputs go only over regular files (an existing picture is replaced), and inputs that are not
// regular files are refused at once: nothing waits on a FIFO, nothing replaces a link or a folder.
TEST_F(ShotExecutable, OnlyRegularFilesAreReadOrReplaced) {
  // Target holds text that must survive every case, in particular the one that points a link at
  // it.
  const std::string good = write("good.qtz", kRedSquare);
  const fs::path target = dir_ / "target.png";
  std::ofstream(target) << "someone's file";
  struct Case {
    const char* label;
    // Each case's make runs just before its own run, so the FIFO, link, folder or old picture
    // exists only from that case on.
    std::function<std::vector<std::string>()> make;
    int status;
    const char* message;
  } cases[] = {
      {"output over a FIFO",
       [&] {
         ::mkfifo((dir_ / "fifo.png").c_str(), 0600);
         return std::vector<std::string>{good, "-o", (dir_ / "fifo.png").string()};
       },
       1, "is a FIFO, not a regular file"},
      {"output over a symbolic link",
       [&] {
         // The link points at target, and the final check that target's text is unchanged shows
         // nothing was written through the link.
         fs::create_symlink(target, dir_ / "link.png");
         return std::vector<std::string>{good, "-o", (dir_ / "link.png").string()};
       },
       1, "is a symbolic link, not a regular file"},
      {"output over a folder",
       [&] {
         fs::create_directory(dir_ / "folder.png");
         return std::vector<std::string>{good, "-o", (dir_ / "folder.png").string()};
       },
       1, "is a folder, not a regular file"},
      {"a FIFO as the composition",
       [&] {
         ::mkfifo((dir_ / "fifo.qtz").c_str(), 0600);
         // A FIFO as the source is treated like any other unreadable source, with status 2.
         return std::vector<std::string>{(dir_ / "fifo.qtz").string(), "-o", (dir_ / "a.png").string()};
       },
       2, "it is not a regular file"},
      {"an existing picture is replaced",
       [&] {
         // old.png starts as plain text. Success means it is replaced by a real 8x8 PNG with red
         // at its centre.
         std::ofstream(dir_ / "old.png") << "old";
         return std::vector<std::string>{good, "-o", (dir_ / "old.png").string(), "--size", "8x8"};
       },
       0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ShotRun r = runExecutable(c.make());
    EXPECT_EQ(r.status, c.status) << r.err;
    // The last case's message is empty, which find locates in any string, so that case checks only
    // its status.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // After all the runs, the FIFO, the link and the folder must still be what the cases created.
  EXPECT_EQ(fs::status(dir_ / "fifo.png").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.png"));
  EXPECT_TRUE(colourNear(pixel(picture((dir_ / "old.png").string()), 4, 4), {255, 0, 0, 255}));
  std::ifstream in(target);
  // Reading target through its own path confirms that the refused output over the link left its
  // contents untouched.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's file");
}

}  // namespace
}  // namespace vp::shot
