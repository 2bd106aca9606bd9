// vesperplay-shot's videos: the command line, the progress line, and the real executable's files
// checked with ffprobe and decoded with ffmpeg against the PNG pictures of the same times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "composition_builder.h"
#include "engine/gl/png_writer.h"
#include "gl_fixture.h"
#include "tools/shot/frame_recorder.h"
#include "tools/shot/progress.h"
#include "tools/shot/shot_options.h"

extern char** environ;

namespace vp::shot {
namespace {

namespace fs = std::filesystem;
using engine::gl::RgbaImage;
using namespace engine::gl::testing;

TEST(ShotVideoOptions, LengthRateAndKindFromTheCommandLine) {
  std::string error;
  auto o = parseShotOptions({"a.qtz", "-o", "clip.MP4", "--duration", "3", "--fps", "30"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->kind, OutputKind::Mp4);
  EXPECT_EQ(o->times.size(), 90u);
  EXPECT_DOUBLE_EQ(o->times[89], 89 / 30.0);
  EXPECT_DOUBLE_EQ(o->fps, 30);

  o = parseShotOptions({"a.qtz", "-o", "loop.gif", "--duration", "2", "--start", "10"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->kind, OutputKind::Gif);
  EXPECT_DOUBLE_EQ(o->fps, 25);  // a GIF's own default rate
  ASSERT_EQ(o->times.size(), 50u);
  EXPECT_DOUBLE_EQ(o->times[0], 10);
  EXPECT_DOUBLE_EQ(o->times[1], 10.04);

  o = parseShotOptions({"a.qtz", "-o", "dir.v2/clip.webm", "--frames", "7", "-q"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->kind, OutputKind::WebM);
  EXPECT_EQ(o->times.size(), 7u);
  EXPECT_TRUE(o->quiet);

  // Pictures take a duration too, and names without an extension stay pictures.
  o = parseShotOptions({"a.qtz", "-o", "frames", "--duration", "0.5", "--fps", "8"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->kind, OutputKind::Png);
  EXPECT_EQ(o->times, (std::vector<double>{0, 0.125, 0.25, 0.375}));

  const std::pair<std::vector<std::string>, const char*> rejected[] = {
      {{"a.qtz", "-o", "clip.mp4"}, "a video needs a length"},
      {{"a.qtz", "-o", "clip.mp4", "--time", "1"}, "not --time"},
      {{"a.qtz", "-o", "clip.gif", "--duration", "1", "--fps", "60"}, "at most 50 frames per second"},
      {{"a.qtz", "-o", "clip.mp4", "--duration", "1", "--frames", "3"}, "not both"},
      {{"a.qtz", "-o", "clip.mp4", "--duration", "0"}, "positive number of seconds"},
      {{"a.qtz", "-o", "x.png", "--start", "2"}, "--start goes with"},
      {{"a.qtz", "-o", "clip.mkv", "--duration", "1"}, "cannot write .mkv files"},
      {{"a.qtz", "-o", "still.jpg"}, "cannot write .jpg files"},
      {{"a.qtz", "-o", "x.png", "--frames", "200000"}, "at most 100000 pictures"},
  };
  for (const auto& [args, message] : rejected) {
    error.clear();
    EXPECT_FALSE(parseShotOptions(args, &error)) << ::testing::PrintToString(args);
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

TEST(ShotProgress, TerminalLineIsRewrittenAndPlainLinesComeEveryFewSeconds) {
  std::ostringstream terminal;
  ProgressLine live(terminal, true, 180, "frame", 100.0);
  live.update(10, 100.1);  // too soon after the start: nothing
  EXPECT_EQ(terminal.str(), "");
  live.update(60, 102.0);
  EXPECT_EQ(terminal.str(), "\rframe 60 of 180 (33%), 30.0 frames/s, 0:04 left\033[K");
  live.update(61, 102.1);  // within a quarter second of the last: nothing new
  live.update(90, 103.0);
  const std::string shown = terminal.str();
  EXPECT_EQ(shown.substr(shown.rfind('\r')), "\rframe 90 of 180 (50%), 30.0 frames/s, 0:03 left\033[K");
  live.clear();
  EXPECT_EQ(terminal.str().substr(terminal.str().size() - 4), "\r\033[K");

  std::ostringstream log;
  ProgressLine plain(log, false, 1000, "picture", 0.0);
  for (int second = 1; second <= 12; ++second) plain.update(second * 10, second);
  EXPECT_EQ(log.str(),
            "vesperplay-shot: picture 50 of 1000 (5%), 10.0 pictures/s, 1:35 left\n"
            "vesperplay-shot: picture 100 of 1000 (10%), 10.0 pictures/s, 1:30 left\n");
  plain.clear();  // no terminal line to clear: nothing written
  const std::string logged = log.str();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2);

  const std::pair<double, const char*> durations[] = {
      {0, "0:00"}, {59.6, "1:00"}, {754, "12:34"}, {3723, "1:02:03"}, {-4, "0:00"}};
  for (auto [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

// ---------------------------------------------------------------------------------------------
// The executable, with ffprobe and ffmpeg as independent judges of what it wrote.

struct ShotRunResult {
  int status = -1;
  int signal = 0;
  std::string err;
};

// Starts the program with stderr on a pipe; `whileRunning` sees each stderr line as it comes.
ShotRunResult runShot(const std::vector<std::string>& args,
                      const std::function<void(pid_t, const std::string&)>& onLine = {}) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {VP_SHOT_EXECUTABLE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VP_SHOT_EXECUTABLE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  ShotRunResult r;
  if (spawned != 0) {
    close(pipeFds[0]);
    return r;
  }
  FILE* in = fdopen(pipeFds[0], "r");
  char line[1024];
  while (fgets(line, sizeof line, in)) {
    r.err += line;
    if (onLine) onLine(pid, line);
  }
  fclose(in);
  int raw = 0;
  waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return r;
}

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// What ffprobe reads in the file: key=value for the video stream (frames counted by decoding) and
// the container's duration.
std::map<std::string, std::string> probe(const std::string& path) {
  const std::string text = capture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames:format=duration,format_name -of "
      "default=noprint_wrappers=1 '" +
      path + "' 2>&1");
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
  return fields;
}

// The frame of a video at a time (the first at or after it), decoded by ffmpeg into raw RGB bytes:
// no picture file in between, whose colour tags a PNG reader would act on.
RgbaImage decodedFrame(const std::string& video, double time) {
  const std::string size =
      capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x '" +
              video + "'");
  RgbaImage image;
  if (sscanf(size.c_str(), "%dx%d", &image.width, &image.height) != 2) {
    ADD_FAILURE() << video << ": no picture size (" << size << ")";
    return image;
  }
  const std::string rgb = capture("ffmpeg -v error -ss " + std::to_string(time) + " -i '" + video +
                                  "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  if (rgb.size() != pixels * 3) {
    ADD_FAILURE() << video << ": decoded " << rgb.size() << " bytes at " << time << " s, not " << pixels * 3;
    image.width = image.height = 0;
    return image;
  }
  image.pixels.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    for (size_t c = 0; c < 3; ++c) image.pixels[i * 4 + c] = static_cast<uint8_t>(rgb[i * 3 + c]);
    image.pixels[i * 4 + 3] = 255;
  }
  return image;
}

// A picture as a video shows it: straight colour laid over black.
RgbaImage overBlack(RgbaImage image) {
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c)
      image.pixels[i + c] = static_cast<uint8_t>((image.pixels[i + c] * image.pixels[i + 3] + 127) / 255);
    image.pixels[i + 3] = 255;
  }
  return image;
}

double meanAbsoluteDifference(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
  return sum / (a.pixels.size() / 4 * 3);
}

class ShotVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") != 0)
      GTEST_SKIP() << "ffprobe and ffmpeg are needed to judge the videos";
    dir_ = fs::temp_directory_path() / ("vp-shot-video-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& contents) {
    std::ofstream(dir_ / name, std::ios::binary) << contents;
    return path(name);
  }
  // Nothing but the named files in the folder: no hidden half-written video left behind.
  std::vector<std::string> folderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

std::string corpusFile(const std::string& relative) {
  const char* fromEnvironment = std::getenv("VP_CORPUS_DIR");
  return std::string(fromEnvironment ? fromEnvironment : VP_CORPUS_DIR) + "/" + relative;
}

const std::string kTimelines = "HelmutJ__CocoaSampleCode/QuartzComposerSamplePatches/3 Timelines.qtz";

// A corpus composition (an image carried along a path by timelines) as three seconds of H.264 and
// of VP9: the frame count, size and length ffprobe reads, and a decoded frame against the picture
// of the same time.
TEST_F(ShotVideo, CorpusCompositionAsMp4AndWebM) {
  const std::string source = corpusFile(kTimelines);
  if (!fs::exists(source)) GTEST_SKIP() << "no corpus at " << source;
  const std::string still = path("still.png"), earlier = path("earlier.png");
  ASSERT_EQ(runShot({source, "-o", still, "--size", "320x240", "--time", "1.5"}).status, 0);
  ASSERT_EQ(runShot({source, "-o", earlier, "--size", "320x240", "--time", "1.0"}).status, 0);
  RgbaImage expected, other;
  std::string error;
  ASSERT_TRUE(engine::gl::readPng(still, &expected, &error)) << error;
  ASSERT_TRUE(engine::gl::readPng(earlier, &other, &error)) << error;
  expected = overBlack(expected);
  other = overBlack(other);
  const double apart = meanAbsoluteDifference(expected, other);
  ASSERT_GT(apart, 0.5) << "the composition does not move between 1.0 s and 1.5 s";

  for (const auto& [name, codec, container] :
       {std::tuple{"clip.mp4", "h264", "mov,mp4"}, std::tuple{"clip.webm", "vp9", "matroska,webm"}}) {
    SCOPED_TRACE(name);
    const std::string video = path(name);
    const ShotRunResult r =
        runShot({source, "-o", video, "--size", "320x240", "--duration", "3", "--fps", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("wrote ") + video + ": 90 frames at 30 fps (3.00 s), 320x240"),
              std::string::npos)
        << r.err;
    auto fields = probe(video);
    EXPECT_EQ(fields["codec_name"], codec);
    EXPECT_EQ(fields["format_name"].rfind(container, 0), 0u) << fields["format_name"];
    EXPECT_EQ(fields["width"], "320");
    EXPECT_EQ(fields["height"], "240");
    EXPECT_EQ(fields["nb_read_frames"], "90");
    EXPECT_NEAR(std::atof(fields["duration"].c_str()), 3.0, 0.02);

    const RgbaImage frame = decodedFrame(video, 1.5);
    const double difference = meanAbsoluteDifference(frame, expected);
    EXPECT_LT(difference, 2.0) << "mean absolute difference in levels";
    // The right frame, not a neighbour: much nearer the picture at 1.5 s than the one at 1.0 s.
    EXPECT_LT(difference, meanAbsoluteDifference(frame, other) / 2);
  }
  EXPECT_EQ(folderContents(),
            (std::vector<std::string>{"clip.mp4", "clip.webm", "earlier.png", "still.png"}));
}

// The recording thread keeps the frames' order and turns OpenGL's bottom-up rows upright: frame k
// has a green top half of level 40 + 40k over a blue bottom half.
TEST_F(ShotVideo, RecorderKeepsOrderAndTurnsRowsUpright) {
  const int side = 64, frames = 6;
  VideoSettings settings;
  settings.format = VideoFormat::Mp4;
  settings.width = side;
  settings.height = side;
  settings.fps = 10;
  settings.expectedFrames = frames;
  std::string error;
  auto encoder = VideoEncoder::open(path("order.mp4"), settings, &error);
  ASSERT_TRUE(encoder) << error;
  {
    FrameRecorder recorder(std::move(encoder), side, side, 2);  // fewer slots than frames: submit waits
    std::vector<uint8_t> bottomUp(side * side * 4);
    for (int k = 0; k < frames; ++k) {
      for (int row = 0; row < side; ++row)
        for (int x = 0; x < side; ++x) {
          uint8_t* p = &bottomUp[(row * side + x) * 4];
          const bool top = row >= side / 2;  // row 0 is the bottom in OpenGL's order
          p[0] = 0, p[1] = top ? static_cast<uint8_t>(40 + 40 * k) : 0, p[2] = top ? 0 : 255, p[3] = 255;
        }
      ASSERT_TRUE(recorder.submit(bottomUp.data()));
    }
    ASSERT_TRUE(recorder.finish(&error)) << error;
    EXPECT_EQ(recorder.framesEncoded(), frames);
  }
  EXPECT_EQ(probe(path("order.mp4"))["nb_read_frames"], std::to_string(frames));
  for (int k = 0; k < frames; ++k) {
    SCOPED_TRACE(k);
    const RgbaImage frame = decodedFrame(path("order.mp4"), k / 10.0);
    ASSERT_EQ(frame.width, side);
    EXPECT_TRUE(colourNear(pixel(frame, 32, 8), {0, static_cast<uint8_t>(40 + 40 * k), 0, 255}, 6))
        << pixel(frame, 32, 8);
    EXPECT_TRUE(colourNear(pixel(frame, 32, 56), {0, 0, 255, 255}, 6)) << pixel(frame, 32, 56);
  }
}

// A recording given up (no finish) leaves nothing behind, not even its hidden file.
TEST_F(ShotVideo, AbandonedRecordingLeavesNothing) {
  VideoSettings settings;
  settings.width = settings.height = 16;
  std::string error;
  auto encoder = VideoEncoder::open(path("gone.webm"), settings, &error);
  ASSERT_TRUE(encoder) << error;
  EXPECT_EQ(folderContents().size(), 1u);  // the hidden file being written
  std::vector<uint8_t> picture(16 * 16 * 4, 200);
  {
    FrameRecorder recorder(std::move(encoder), 16, 16);
    EXPECT_TRUE(recorder.submit(picture.data()));
  }
  EXPECT_TRUE(folderContents().empty());
  // Finishing with no frame writes nothing and says so.
  encoder = VideoEncoder::open(path("empty.mp4"), settings, &error);
  ASSERT_TRUE(encoder) << error;
  EXPECT_FALSE(encoder->finish(&error));
  EXPECT_NE(error.find("nothing written"), std::string::npos) << error;
  encoder.reset();
  EXPECT_TRUE(folderContents().empty());
}

const std::string kRedSquare = composition(
    {Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 1)}}},
     Node{"QCSprite",
          "Sprite_1",
          {{"inputColor", colour(1, 0, 0)}, {"inputWidth", real(0.5)}, {"inputHeight", real(0.5)}}}});

// A GIF has one picture per frame at its rate, in the composition's own colours (a palette of
// two colours loses nothing); an odd size is cut to even for H.264 and said so.
TEST_F(ShotVideo, GifFramesAndColoursAndOddSizes) {
  const std::string source = write("square.qtz", kRedSquare);
  const std::string gif = path("square.gif");
  ShotRunResult r =
      runShot({source, "-o", gif, "--size", "60x40", "--duration", "1.2", "--fps", "10", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // quiet
  auto fields = probe(gif);
  EXPECT_EQ(fields["codec_name"], "gif");
  EXPECT_EQ(fields["nb_read_frames"], "12");
  EXPECT_NEAR(std::atof(fields["duration"].c_str()), 1.2, 0.02);
  const RgbaImage frame = decodedFrame(gif, 0.5);
  ASSERT_EQ(frame.width, 60);
  EXPECT_TRUE(colourNear(pixel(frame, 30, 20), {255, 0, 0, 255}, 1)) << pixel(frame, 30, 20);
  EXPECT_TRUE(colourNear(pixel(frame, 2, 2), {0, 0, 255, 255}, 1)) << pixel(frame, 2, 2);

  // Published inputs reach every frame of a video.
  Entries published = {
      {"publishedInputPorts",
       "<array>" + dict({{"key", text("Tint")}, {"node", text("Sprite_1")}, {"port", text("inputColor")}}) +
           "</array>"}};
  const std::string tinted =
      write("tint.qtz", composition({Node{"QCClear", "Clear_1", {{"inputColor", colour(0, 0, 1)}}},
                                     Node{"QCSprite", "Sprite_1", {{"inputColor", colour(1, 0, 0)}}}},
                                    {}, published));
  r = runShot({tinted, "-o", gif, "--size", "20x20", "--frames", "3", "--input", "Tint=0,1,0", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(colourNear(pixel(decodedFrame(gif, 0.08), 10, 10), {0, 255, 0, 255}, 1));

  const std::string odd = path("odd.mp4");
  r = runShot({source, "-o", odd, "--size", "101x75", "--frames", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("odd.mp4 is 100x74"), std::string::npos) << r.err;
  fields = probe(odd);
  EXPECT_EQ(fields["width"], "100");
  EXPECT_EQ(fields["height"], "74");
  EXPECT_EQ(fields["nb_read_frames"], "3");
  // Colours survive the conversion to BT.709 video and back (saturated ones show a wrong matrix).
  const RgbaImage decoded = decodedFrame(odd, 0);
  ASSERT_EQ(decoded.width, 100);
  EXPECT_TRUE(colourNear(pixel(decoded, 50, 37), {255, 0, 0, 255}, 6)) << pixel(decoded, 50, 37);
  EXPECT_TRUE(colourNear(pixel(decoded, 5, 5), {0, 0, 255, 255}, 6)) << pixel(decoded, 5, 5);
}

// Failures say why in one line, exit non-zero and leave nothing where the video would go.
TEST_F(ShotVideo, FailuresLeaveNoVideo) {
  const std::string source = write("square.qtz", kRedSquare);
  fs::create_directory(dir_ / "folder.mp4");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{source, "-o", path("missing/clip.mp4"), "--duration", "1"}, "cannot write"},
      {{source, "-o", path("folder.mp4"), "--duration", "1"}, "is a folder"},
      {{source, "-o", path("clip.avi"), "--duration", "1"}, "cannot write .avi files"},
      {{source, "-o", path("clip.mp4")}, "a video needs a length"},
      {{source, "-o", path("tiny.webm"), "--size", "1x1", "--frames", "2"}, "at least 2x2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const ShotRunResult r = runShot(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(folderContents(), (std::vector<std::string>{"folder.mp4", "square.qtz"}));
}

// Ctrl+C during a long recording: the file is finished with the frames so far, playable to its
// end, and the message says how many.
TEST_F(ShotVideo, InterruptedRecordingKeepsThePlayableFramesSoFar) {
  const std::string source = write("square.qtz", kRedSquare);
  for (const auto& [name, signal] : {std::pair{"stopped.mp4", SIGINT}, std::pair{"stopped.webm", SIGTERM}}) {
    SCOPED_TRACE(name);
    const std::string video = path(name);
    bool sent = false;
    // A progress line comes after some seconds of recording; the signal goes then.
    const ShotRunResult r =
        runShot({source, "-o", video, "--size", "64x48", "--duration", "3600", "--fps", "30"},
                [&](pid_t pid, const std::string& line) {
                  if (!sent && line.find("frames/s") != std::string::npos) {
                    kill(pid, signal);
                    sent = true;
                  }
                });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    const size_t at = r.err.find("interrupted: " + video + " holds the first ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const long long said =
        std::atoll(r.err.c_str() + at + std::string("interrupted: " + video + " holds the first ").size());
    EXPECT_GT(said, 0);
    EXPECT_LT(said, 108000);
    auto fields = probe(video);
    EXPECT_EQ(fields["nb_read_frames"], std::to_string(said));
    EXPECT_NEAR(std::atof(fields["duration"].c_str()), said / 30.0, 0.05);
    // Decoded to the end without an error.
    EXPECT_EQ(capture("ffmpeg -v error -i '" + video + "' -f null - 2>&1"), "");
  }
  EXPECT_EQ(folderContents(), (std::vector<std::string>{"square.qtz", "stopped.mp4", "stopped.webm"}));
}

}  // namespace
}  // namespace vp::shot
