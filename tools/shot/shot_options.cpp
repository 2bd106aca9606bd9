/*
 * Turns the tool's argument list into a ShotOptions, checking each value as it is read and then
 * checking the combinations once every argument is in. Picture sequences and videos become a plain
 * list of composition times, so the renderer works from times whether --time, --frames or
 * --duration gave them. outputKindForPath picks PNG or a video format from the output name, and
 * numberedOutputPath derives one name per picture. Both share the rule that a dot at the start of
 * a file name does not begin an extension.
 */
#include "tools/shot/shot_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vp::shot {

namespace {

// Whole-string number parsing: "1.5x" or "" are errors, not 1.5 or 0.
bool parseDouble(const std::string& text, double* out) {
  // The explicit empty test is needed because on "" strtod leaves end at the start, which then
  // equals the end of the text and would pass the check below.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod skips leading white space, so " 2" is accepted. isfinite rejects "inf", "nan" and
  // overflowing text such as "1e999", which strtod turns into HUGE_VAL.
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parseInt(const std::string& text, long long* out) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no leading '+' or white space, so "+5" fails. A value too large for long long
  // gives result_out_of_range and is rejected. Requiring ptr == last rejects trailing text such as
  // "12x".
  auto [ptr, ec] = std::from_chars(first, last, *out);
  return ec == std::errc() && ptr == last && !text.empty();
}

// The largest picture we agree to render: far beyond any screen, well inside what read-back and
// PNG encoding can hold in memory.
constexpr long long kMaxExtent = 16384;
// Caps how many PNG files one run writes; a video's frame count is capped by kMaxVideoFrames
// instead.
constexpr long long kMaxFrames = 100000;
// A video holds no file per frame: up to 4½ hours at 60 frames per second.
constexpr long long kMaxVideoFrames = 1000000;
// GIF frame delays are whole hundredths of a second, and viewers slow down anything under two.
constexpr double kMaxGifFps = 50;
constexpr double kDefaultGifFps = 25;

}  // namespace

const char* shotUsage() {
  return "usage: vesperplay-shot (COMPOSITION.qtz | Name.app) -o OUT.png [--size WxH] [--scale S] [--time "
         "T]...\n"
         "                       [--frames N | --duration D] [--fps F] [--start T] [--input KEY=VALUE]... "
         "[--report]\n"
         "       vesperplay-shot (COMPOSITION.qtz | Name.app) -o OUT.mp4|OUT.webm|OUT.gif (--duration D | "
         "--frames N)\n"
         "                       [--fps F] [--start T] [--size WxH] [--input KEY=VALUE]... [--quiet]\n"
         "Renders a composition off screen (no display server needed) to PNG files or a video.\n"
         "  -o, --output OUT       what to write, chosen by the name: OUT.png a picture (several times give\n"
         "                         OUT-0001.png, OUT-0002.png...), OUT.mp4 an H.264 video, OUT.webm a VP9\n"
         "                         video, OUT.gif an animated GIF\n"
         "  --size WxH             picture size in pixels (default: the bundle's window size, or 640x480)\n"
         "  --scale S              render as a display of S pixels per point would (2 for HiDPI): the\n"
         "                         picture is S times the size, Screen Info reports the scaled pixels\n"
         "  --time T               composition time in seconds; repeat for several pictures (default 0)\n"
         "  --frames N             N frames at T, T+1/F, T+2/F... seconds (T from --start, default 0)\n"
         "  --duration D           as many frames as D seconds hold at F per second\n"
         "  --fps F                frames per second (default 60; 25 for a GIF, which plays at most 50)\n"
         "  --start T              composition time of the first frame (default 0)\n"
         "  --input KEY=VALUE      set a published input: a number, true/false, text, or a colour as\n"
         "                         r,g,b[,a] (0..1) or #rrggbb[aa], or a picture file (PNG, JPEG,\n"
         "                         TIFF, GIF, PDF) for an image\n"
         "  -q, --quiet            no progress line and no closing line for a video\n"
         "  --version              show the version\n"
         "  --report               list the patch classes this program cannot run, each as a\n"
         "                         third-party plug-in, stock, live capture device or GPU compute\n"
         "                         class, then 'classes: N known, M unknown'; -o is optional\n"
         "A video is shown over black. Ctrl+C ends a recording early: the video is finished with the\n"
         "frames recorded so far.\n"
         "Exit status: 0 rendered, 1 bad arguments or output not written, 2 composition not loadable,\n"
         "3 no off-screen OpenGL, 130 (143 for SIGTERM) stopped early by Ctrl+C.\n";
}

// Only the last dot after the last slash counts. "clip.MP4" is lowercased to Mp4, while "a.b/c"
// has its dot before the name starts and is a PNG with no extension.
std::optional<OutputKind> outputKindForPath(const std::string& output, std::string* error) {
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot names a hidden file; it does not start an extension.
  if (dot == std::string::npos || dot <= nameStart) return OutputKind::Png;
  std::string extension = output.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "png") return OutputKind::Png;
  if (extension == "mp4" || extension == "m4v") return OutputKind::Mp4;
  if (extension == "webm") return OutputKind::WebM;
  if (extension == "gif") return OutputKind::Gif;
  *error =
      "cannot write ." + output.substr(dot + 1) +
      " files: name the output .png (pictures), .mp4 (H.264 video), .webm (VP9 video) or .gif (animation)";
  return std::nullopt;
}

// Each option is checked as it is read, and the combination rules run only after the loop so that
// option order does not matter. On the first failure *error is set and nothing is returned.
std::optional<ShotOptions> parseShotOptions(const std::vector<std::string>& args, std::string* error) {
  ShotOptions o;
  std::optional<long long> frames;
  std::optional<double> fps, duration, start;
  auto fail = [&](std::string message) -> std::optional<ShotOptions> {
    *error = std::move(message);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument whatever it looks like, so "-o --size" takes "--size" as the file
    // name. At the end of the list it returns null without advancing.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      // Returns at once, skipping every later check, so "--help" works even with no composition or
      // output given.
      o.help = true;
      return o;
    } else if (a == "-o" || a == "--output") {
      const std::string* v = value();
      if (!v || v->empty()) return fail(a + " needs a file name");
      o.output = *v;
    } else if (a == "--size") {
      const std::string* v = value();
      if (!v) return fail("--size needs WxH, e.g. 800x600");
      // "800x600" splits at index 3 into w=800 and h=600. A negative part such as "800x-6" parses,
      // and the range check below then rejects it.
      const size_t x = v->find_first_of("xX");
      long long w = 0, h = 0;
      if (x == std::string::npos || !parseInt(v->substr(0, x), &w) || !parseInt(v->substr(x + 1), &h))
        return fail("--size needs WxH, e.g. 800x600, not '" + *v + "'");
      if (w < 1 || h < 1 || w > kMaxExtent || h > kMaxExtent)
        return fail("--size " + *v + " is outside 1x1 .. " + std::to_string(kMaxExtent) + "x" +
                    std::to_string(kMaxExtent));
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (a == "--scale") {
      const std::string* v = value();
      double f = 0;
      if (!v || !parseDouble(*v, &f) || !(f >= 0.25 && f <= 8))
        return fail("--scale needs a number from 0.25 to 8" + (v ? ", not '" + *v + "'" : std::string()));
      o.scale = f;
    } else if (a == "--time") {
      const std::string* v = value();
      double t = 0;
      if (!v || !parseDouble(*v, &t))
        return fail("--time needs a number of seconds" + (v ? ", not '" + *v + "'" : std::string()));
      o.times.push_back(t);
    } else if (a == "--frames") {
      const std::string* v = value();
      long long n = 0;
      if (!v || !parseInt(*v, &n) || n < 1 || n > kMaxVideoFrames)
        return fail("--frames needs a count from 1 to " + std::to_string(kMaxVideoFrames));
      frames = n;
    } else if (a == "--duration") {
      const std::string* v = value();
      double d = 0;
      if (!v || !parseDouble(*v, &d) || !(d > 0))
        return fail("--duration needs a positive number of seconds" +
                    (v ? ", not '" + *v + "'" : std::string()));
      duration = d;
    } else if (a == "--start") {
      const std::string* v = value();
      double t = 0;
      if (!v || !parseDouble(*v, &t))
        return fail("--start needs a number of seconds" + (v ? ", not '" + *v + "'" : std::string()));
      start = t;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--fps") {
      const std::string* v = value();
      double f = 0;
      if (!v || !parseDouble(*v, &f) || !(f > 0))
        return fail("--fps needs a positive number of frames per second");
      fps = f;
    } else if (a == "--input") {
      const std::string* v = value();
      const size_t eq = v ? v->find('=') : std::string::npos;
      if (!v || eq == std::string::npos || eq == 0) return fail("--input needs KEY=VALUE");
      o.inputs.push_back({v->substr(0, eq), v->substr(eq + 1)});
    } else if (a == "--report") {
      o.report = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a + " (see --help)");
    } else if (o.source.empty()) {
      o.source = a;
    } else {
      return fail("more than one composition given ('" + o.source + "' and '" + a + "')");
    }
  }
  if (o.source.empty()) return fail("no composition given (see --help)");
  if (o.output.empty() && !o.report) return fail("no output file given (-o OUT.png)");
  if (!o.output.empty()) {
    std::string why;
    const auto kind = outputKindForPath(o.output, &why);
    if (!kind) return fail(why);
    o.kind = *kind;
  }
  // With --report and no -o, kind stays Png, so the video rules below do not apply.
  const bool video = o.kind != OutputKind::Png;
  if (frames && duration) return fail("use either --frames or --duration, not both");
  const bool sequence = frames || duration;
  if (fps && !sequence) return fail("--fps goes with --frames or --duration");
  if (start && !sequence) return fail("--start goes with --frames or --duration");
  if (sequence && !o.times.empty()) return fail("use either --time or --frames/--duration, not both");
  if (video && !o.times.empty())
    return fail("a video takes --duration D or --frames N (and --start T), not --time");
  if (video && !sequence) return fail("a video needs a length: --duration SECONDS or --frames N");
  // A GIF defaults to 25 fps and anything else to 60. The GIF limit is checked after the default
  // so that an explicit --fps above 50 fails.
  o.fps = fps.value_or(o.kind == OutputKind::Gif ? kDefaultGifFps : 60.0);
  if (o.kind == OutputKind::Gif && o.fps > kMaxGifFps)
    return fail(
        "a GIF plays at most 50 frames per second (its delays are hundredths of a second); use --fps 50 or "
        "less");
  if (duration) {
    // Frames are rounded from duration times fps: 2.5 s at 25 fps gives 62.5, which rounds to 63.
    // 0.001 s at 60 fps rounds to 0, and the max with 1 keeps at least one frame.
    const double count = std::max(1.0, std::round(*duration * o.fps));
    if (count > kMaxVideoFrames)
      return fail("--duration times --fps is more than " + std::to_string(kMaxVideoFrames) + " frames");
    frames = static_cast<long long>(count);
  }
  // --frames was already capped at kMaxVideoFrames while parsing; PNG output gets this tighter cap
  // because each frame is a separate file.
  if (frames && !video && *frames > kMaxFrames)
    return fail("at most " + std::to_string(kMaxFrames) +
                " pictures in one run (a video may hold more frames)");
  if (frames) {
    o.times.reserve(static_cast<size_t>(*frames));
    // Times are start plus k/fps, computed from k rather than summed, so rounding does not
    // accumulate. For example, start 1, fps 4 and 3 frames give 1, 1.25 and 1.5.
    for (long long k = 0; k < *frames; ++k)
      o.times.push_back(start.value_or(0.0) + static_cast<double>(k) / o.fps);
  }
  // Without --time or a sequence, one picture is rendered at time 0.
  if (o.times.empty()) o.times.push_back(0.0);
  // --size sets width and height together, so testing width is enough to know height is set.
  // 10000x5000 at scale 2 gives 20000 pixels, which exceeds 16384 and fails. Without --size the
  // scaled size is not checked here.
  if (o.scale != 1.0 && o.width &&
      (std::lround(*o.width * o.scale) > kMaxExtent || std::lround(*o.height * o.scale) > kMaxExtent))
    return fail("--size times --scale is larger than " + std::to_string(kMaxExtent) + " pixels");
  return o;
}

std::string numberedOutputPath(const std::string& output, int index, int count) {
  // A single picture keeps the name exactly as given, with no number added.
  if (count <= 1) return output;
  char number[16];
  // The number is index+1 padded to four digits. An index of 9999 or more simply prints more
  // digits, and 16 bytes holds any int.
  snprintf(number, sizeof number, "-%04d", index + 1);
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot names a hidden file; it does not start an extension.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  if (!hasExtension) return output + number;
  // "shots/a.png" with index 0 and count 3 gives "shots/a-0001.png". "frame" with no extension
  // gives "frame-0001", and ".hidden" gives ".hidden-0001".
  return output.substr(0, dot) + number + output.substr(dot);
}

}  // namespace vp::shot
