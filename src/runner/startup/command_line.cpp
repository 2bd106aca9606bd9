#include "runner/startup/command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "runner/package/option_keys.h"

#ifndef VP_VERSION
#define VP_VERSION "unknown"
#endif

namespace vp::runner {

using foundation::MutableDictionary;
using foundation::Number;
using foundation::String;

namespace {

enum Opt {
  kHelp = 'h',
  kSize = 1000,
  kFullscreen,
  kScreen,
  kOnTop,
  kNoBorder,
  kResizable,
  kClosable,
  kMiniaturizable,
  kFade,
  kAutosave,
  kParameterPanel,
  kStats,
  kVersion,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"size", required_argument, nullptr, kSize},
    {"fullscreen", no_argument, nullptr, kFullscreen},
    {"fs", no_argument, nullptr, kFullscreen},
    {"screen", required_argument, nullptr, kScreen},
    {"ontop", no_argument, nullptr, kOnTop},
    {"no-border", no_argument, nullptr, kNoBorder},
    {"resizable", no_argument, nullptr, kResizable},
    {"closable", no_argument, nullptr, kClosable},
    {"miniaturizable", no_argument, nullptr, kMiniaturizable},
    {"fade", no_argument, nullptr, kFade},
    {"autosave", required_argument, nullptr, kAutosave},
    {"parameter-panel", no_argument, nullptr, kParameterPanel},
    {"stats", optional_argument, nullptr, kStats},
    {nullptr, 0, nullptr, 0},
};

bool parseNumber(std::string_view text, double* out) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

std::string formatExtent(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, float(v));
  return std::string(buf, r.ptr);
}

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string usageText() {
  return "Usage: vesperplay [options] FILE.qtz\n"
         "       vesperplay [options] Name.app\n"
         "Plays a visual composition, or an application bundle made by vesperplay-pack, in a window.\n"
         "Started from inside a bundle with no arguments, it plays that bundle.\n"
         "\n"
         "Options (each is an option a packed bundle stores; given here, it replaces the stored one):\n"
         "  --size WxH          window content size (each 16..16384; default 512x384)\n"
         "  --fullscreen, --fs  cover a whole screen: the second screen when there are several, else the\n"
         "                      only one (the same as --screen 1)\n"
         "  --screen N          cover screen N, counted from 0 with the primary screen first; N must be\n"
         "                      1 or more (0 means a window); a number past the last screen takes the last\n"
         "  --fade              fade the displays to black around a full-screen start and at quit\n"
         "  --ontop             keep the window above other windows\n"
         "  --no-border         no title bar and no border\n"
         "  --resizable         the window can be resized\n"
         "  --closable          the window has a close button\n"
         "  --miniaturizable    the window has a minimise button\n"
         "  --autosave NAME     remember the window's frame under NAME\n"
         "  --parameter-panel   show a panel of controls for the composition's inputs\n"
         "  --stats[=SECONDS]   print frame statistics every SECONDS (default 5) and at quit: frames\n"
         "                      rendered and dropped, render/flush/callback times, the link's lateness\n"
         "                      (also VESPERPLAY_STATS=on or =SECONDS in the environment)\n"
         "  -h, --help          show this help\n"
         "  --version           show the version\n"
         "\n"
         "Keys: Ctrl+Q quits, Ctrl+W closes, Ctrl+M minimises, Ctrl+? opens the bundle's help address.\n"
         "Messages go to standard error and to $XDG_STATE_HOME/vesperplay/vesperplay.log.\n";
}

std::string versionText(const char* program) { return std::string(program) + " " VP_VERSION "\n"; }

std::string directPlayIdentifier(const std::string& compositionPath) {
  std::string stem = std::filesystem::path(compositionPath).filename().string();
  if (stem.size() >= 4 && stem.ends_with(".qtz")) stem.resize(stem.size() - 4);
  std::string part;
  for (char ch : stem) {
    const bool ok =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    part += ok ? ch : '-';
  }
  return "org.vesperplay.play." + (part.empty() ? std::string("composition") : part);
}

double statisticsIntervalFrom(std::string_view text, std::string* note) {
  if (text.empty() || text == "yes" || text == "on") return kDefaultStatisticsInterval;
  if (text == "0" || text == "no" || text == "off") return 0.0;
  double seconds = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(seconds) && seconds >= 0.5 &&
      seconds <= 3600)
    return seconds;
  if (note)
    *note = "statistics interval \"" + std::string(text) +
            "\" is not a number of seconds from 0.5 to 3600; reporting every 5 seconds";
  return kDefaultStatisticsInterval;
}

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine c;
  c.options = foundation::make<MutableDictionary>();
  if (argc <= 1) return c;
  auto fail = [&](std::string why) {
    c.action = CommandLine::Action::UsageError;
    c.error = std::move(why);
    return c;
  };
  bool fullscreen = false;
  bool screenGiven = false;
  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1) {
    const char* given = argv[optind - 1];
    switch (opt) {
      case '?':
        return fail(std::string("unknown option ") + given);
      case ':':
        return fail(std::string("option ") + given + " needs a value");
      case kHelp:
        c.action = CommandLine::Action::ShowHelp;
        return c;
      case kVersion:
        c.action = CommandLine::Action::ShowVersion;
        return c;
      case kSize: {
        const std::string_view text = optarg;
        const size_t x = text.find_first_of("xX");
        double w = 0, h = 0;
        if (x == std::string_view::npos || !parseNumber(text.substr(0, x), &w) ||
            !parseNumber(text.substr(x + 1), &h))
          return fail(std::string("--size ") + optarg + ": give the size as WIDTHxHEIGHT, like 800x600");
        const float usedW = contentWidthFromOption(float(w)), usedH = contentHeightFromOption(float(h));
        if (usedW != float(w) || usedH != float(h))
          c.notes.push_back(std::string("--size ") + optarg +
                            ": each side must be 16..16384; the window is " + formatExtent(usedW) + "x" +
                            formatExtent(usedH));
        c.options->setObject(Number::withDouble(w), kOptionWidth);
        c.options->setObject(Number::withDouble(h), kOptionHeight);
        break;
      }
      case kFullscreen:
        fullscreen = true;
        break;
      case kScreen: {
        int32_t n = 0;
        const char* end = optarg + std::strlen(optarg);
        auto r = std::from_chars(optarg, end, n);
        if (r.ec != std::errc() || r.ptr != end)
          return fail(std::string("--screen ") + optarg + ": not a whole number");
        if (n < 1)
          return fail(
              std::string("--screen ") + optarg +
              ": screens are counted from 0, but 0 or less means a window, not a screen; use --screen 1 "
              "or more, or --fullscreen");
        c.options->setObject(Number::withInteger(n), kOptionScreen);
        screenGiven = true;
        break;
      }
      case kOnTop:
        c.options->setObject(Number::withBool(true), kOptionOnTop);
        break;
      case kNoBorder:
        c.options->setObject(Number::withBool(true), kOptionBorderless);
        break;
      case kResizable:
        c.options->setObject(Number::withBool(true), kOptionResizable);
        break;
      case kClosable:
        c.options->setObject(Number::withBool(true), kOptionClosable);
        break;
      case kMiniaturizable:
        c.options->setObject(Number::withBool(true), kOptionMiniaturizable);
        break;
      case kFade:
        c.options->setObject(Number::withBool(true), kOptionFadeInOut);
        break;
      case kAutosave:
        if (!*optarg) return fail("--autosave needs a name");
        c.options->setObject(String::with(optarg), kOptionAutosaveName);
        break;
      case kParameterPanel:
        c.parameterPanel = true;
        break;
      case kStats: {
        std::string note;
        c.statisticsInterval = statisticsIntervalFrom(optarg ? optarg : "", &note);
        if (!note.empty()) c.notes.push_back("--stats=" + std::string(optarg) + ": " + note);
        if (c.statisticsInterval <= 0)
          c.statisticsInterval = -1;  // asked off: the environment does not turn it on
        break;
      }
    }
  }
  if (fullscreen && !screenGiven) c.options->setObject(Number::withInteger(1), kOptionScreen);
  const int inputs = argc - optind;
  if (inputs == 0) return fail("missing FILE.qtz or Name.app to play");
  if (inputs > 1) return fail("one composition or bundle at a time, got " + std::to_string(inputs));
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(argv[optind], ec);
  c.path = ec ? std::string(argv[optind]) : path.lexically_normal().string();
  while (c.path.size() > 1 && c.path.back() == '/') c.path.pop_back();
  c.action = isDirectory(c.path) ? CommandLine::Action::PlayBundle : CommandLine::Action::PlayComposition;
  return c;
}

}  // namespace vp::runner
