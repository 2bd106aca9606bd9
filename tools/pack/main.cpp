// vesperplay-pack: turns a composition into an application bundle, and back.
#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "files.h"
#include "pack_commands.h"

namespace {

using vp::pack::PackError;

constexpr const char* kUsage =
    "Usage:\n"
    "  vesperplay-pack build COMPOSITION -o Name.app [options]\n"
    "  vesperplay-pack unpack (Name.app | PACKAGE) -o COMPOSITION [--force]\n"
    "  vesperplay-pack info (Name.app | PACKAGE | COMPOSITION) [--raw]\n"
    "  vesperplay-pack --version\n"
    "\n"
    "build: writes the options into the composition and lays out Name.app around it.\n"
    "  -o, --output Name.app     the bundle to create\n"
    "  --name NAME               composition name shown in the menus\n"
    "  --identifier ID           bundle identifier (default org.vesperplay.Name)\n"
    "  --width W, --height H     window content size (16..16384; default 512 x 384)\n"
    "  --screen N                cover screen N, counted from 0 with the primary first; 0 or less\n"
    "                            means no screen (a centred window), so N >= 1; past the last: the last\n"
    "  --fade                    fade the displays to black around showing and closing\n"
    "  --resizable, --closable, --miniaturizable, --borderless\n"
    "                            window style\n"
    "  --ontop                   keep the window above other windows\n"
    "  --autosave NAME           save and restore the window frame under NAME\n"
    "  --help-url URL            address opened by the Help menu\n"
    "  --plugin PATH.plugin      copy a plug-in into the bundle (repeatable)\n"
    "  --resource PATH           copy a file or folder into the bundle's Resources folder, where the\n"
    "                            composition's relative paths (image files) are read (repeatable)\n"
    "  --runner PATH             runner executable to copy (default: the installed vesperplay)\n"
    "  --no-runner               build the bundle without a runner executable\n"
    "  --desktop-entry           also write Name.desktop beside the bundle\n"
    "  --install-desktop-entry   also install it as ~/.local/share/applications/IDENTIFIER.desktop\n"
    "  --parameter-panel         show a panel of controls for the composition's inputs\n"
    "  --force                   replace an existing bundle (or desktop entry)\n"
    "unpack: writes the descrambled composition byte for byte.\n"
    "info: prints every setting under its option name, as the runner will use it (the stored value\n"
    "  beside it when the runner takes it otherwise); --raw prints the stored keys as they stand.\n"
    "  -h, --help                show this help\n";

[[noreturn]] void usageError(const std::string& message) {
  throw PackError(message + " (see vesperplay-pack --help)");
}

double parseExtent(const char* option, const char* text) {
  double v = 0;
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
    usageError(std::string(option) + " " + text + ": not a number");
  return v;
}

int32_t parseScreen(const char* text) {
  int32_t v = 0;
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end)
    usageError(std::string("--screen ") + text + ": not a whole number");
  return v;
}

enum Opt {
  kOutput = 'o',
  kHelp = 'h',
  kName = 1000,
  kIdentifier,
  kWidth,
  kHeight,
  kScreen,
  kFade,
  kResizable,
  kClosable,
  kMiniaturizable,
  kBorderless,
  kAutosave,
  kHelpURL,
  kPlugin,
  kResource,
  kRunner,
  kNoRunner,
  kDesktopEntry,
  kParameterPanel,
  kForce,
  kOnTop,
  kInstallDesktopEntry,
  kRaw,
  kVersion,
};

const option kLongOptions[] = {
    {"output", required_argument, nullptr, kOutput},
    {"help", no_argument, nullptr, kHelp},
    {"name", required_argument, nullptr, kName},
    {"identifier", required_argument, nullptr, kIdentifier},
    {"width", required_argument, nullptr, kWidth},
    {"height", required_argument, nullptr, kHeight},
    {"screen", required_argument, nullptr, kScreen},
    {"fade", no_argument, nullptr, kFade},
    {"resizable", no_argument, nullptr, kResizable},
    {"closable", no_argument, nullptr, kClosable},
    {"miniaturizable", no_argument, nullptr, kMiniaturizable},
    {"borderless", no_argument, nullptr, kBorderless},
    {"autosave", required_argument, nullptr, kAutosave},
    {"help-url", required_argument, nullptr, kHelpURL},
    {"plugin", required_argument, nullptr, kPlugin},
    {"resource", required_argument, nullptr, kResource},
    {"runner", required_argument, nullptr, kRunner},
    {"no-runner", no_argument, nullptr, kNoRunner},
    {"desktop-entry", no_argument, nullptr, kDesktopEntry},
    {"parameter-panel", no_argument, nullptr, kParameterPanel},
    {"force", no_argument, nullptr, kForce},
    {"ontop", no_argument, nullptr, kOnTop},
    {"install-desktop-entry", no_argument, nullptr, kInstallDesktopEntry},
    {"raw", no_argument, nullptr, kRaw},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Which options each command takes.
bool allowed(const std::string& command, int opt) {
  if (opt == kHelp || opt == kVersion) return true;
  if (opt == kRaw) return command == "info";
  if (command == "build") return true;
  if (command == "unpack") return opt == kOutput || opt == kForce;
  return false;  // info
}

int run(int argc, char** argv) {
  if (argc < 2) usageError("missing command: build, unpack or info");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "vesperplay-pack " VP_VERSION "\n";
    return 0;
  }
  if (command != "build" && command != "unpack" && command != "info")
    usageError("unknown command " + command + ": use build, unpack or info");

  vp::pack::BuildOptions o;
  bool outputGiven = false;
  bool raw = false;
  // getopt sees the command as its program name and permutes the rest, so options and the input
  // may come in any order.
  int subArgc = argc - 1;
  char** subArgv = argv + 1;
  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt_long(subArgc, subArgv, ":o:h", kLongOptions, nullptr)) != -1) {
    if (opt == '?') usageError(std::string("unknown option ") + subArgv[optind - 1]);
    if (opt == ':') usageError(std::string("option ") + subArgv[optind - 1] + " needs a value");
    if (!allowed(command, opt))
      usageError(std::string("option ") + subArgv[optind - 1] + " does not apply to " + command);
    switch (opt) {
      case kHelp:
        std::cout << kUsage;
        return 0;
      case kVersion:
        std::cout << "vesperplay-pack " VP_VERSION "\n";
        return 0;
      case kOnTop:
        o.onTop = true;
        break;
      case kInstallDesktopEntry:
        o.installDesktopEntry = true;
        break;
      case kRaw:
        raw = true;
        break;
      case kOutput:
        o.output = optarg;
        outputGiven = true;
        break;
      case kName:
        o.name = optarg;
        break;
      case kIdentifier:
        o.identifier = optarg;
        break;
      case kWidth:
        o.width = parseExtent("--width", optarg);
        break;
      case kHeight:
        o.height = parseExtent("--height", optarg);
        break;
      case kScreen:
        o.screen = parseScreen(optarg);
        break;
      case kFade:
        o.fade = true;
        break;
      case kResizable:
        o.resizable = true;
        break;
      case kClosable:
        o.closable = true;
        break;
      case kMiniaturizable:
        o.miniaturizable = true;
        break;
      case kBorderless:
        o.borderless = true;
        break;
      case kAutosave:
        o.autosaveName = optarg;
        break;
      case kHelpURL:
        o.helpURL = optarg;
        break;
      case kPlugin:
        o.plugins.emplace_back(optarg);
        break;
      case kResource:
        o.resources.emplace_back(optarg);
        break;
      case kRunner:
        o.runner = optarg;
        break;
      case kNoRunner:
        o.noRunner = true;
        break;
      case kDesktopEntry:
        o.desktopEntry = true;
        break;
      case kParameterPanel:
        o.parameterPanel = true;
        break;
      case kForce:
        o.force = true;
        break;
    }
  }
  const int inputs = subArgc - optind;
  if (inputs == 0) usageError(command + ": missing input");
  if (inputs > 1) usageError(command + ": one input only, got " + std::to_string(inputs));
  const std::string input = subArgv[optind];
  if (command != "info" && (!outputGiven || o.output.empty())) usageError(command + ": missing -o");
  if (o.runner && o.noRunner) usageError("--runner and --no-runner exclude each other");

  if (command == "build") {
    o.composition = input;
    vp::pack::buildBundle(o, std::cout);
  } else if (command == "unpack") {
    vp::pack::unpackPackage(input, o.output, o.force, std::cout);
  } else {
    vp::pack::printInfo(input, raw, std::cout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "vesperplay-pack: " << e.what() << "\n";
    return 1;
  }
}
