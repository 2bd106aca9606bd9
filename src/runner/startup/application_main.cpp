#include "runner/startup/application_main.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app_icon.h"
#include "foundation/bundle.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "host/host.h"
#include "runner/controller/RunnerController.h"
#include "runner/controller/frame_statistics.h"
#include "runner/controller/frame_watchdog.h"
#include "runner/controller/platform_services.h"
#include "runner/startup/command_line.h"
#include "runner/startup/frame_autosave_store.h"
#include "runner/startup/interface_loader.h"
#include "runner/views/VLParameterView.h"
#ifdef VP_WITH_SDL_BACKEND
#include "host/sdl/sdl_backend.h"
#endif

namespace vp::runner {

namespace {

void logLine(const std::string& message) { foundation::logMessage("Vesperplay: " + message); }

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

// $XDG_STATE_HOME/vesperplay/vesperplay.log (~/.local/state when unset or relative).
std::string logFilePath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string base = state && state[0] == '/' ? std::string(state) : homeDirectory() + "/.local/state";
  return base + "/vesperplay/vesperplay.log";
}

// Task bars group windows by their class: a bundle's windows by the bundle's executable name (what
// its desktop entry names as StartupWMClass), a file played directly under the player's own name.
void nameWindowClass(const std::string& name) {
  if (name.empty()) return;
  setenv("SDL_VIDEO_X11_WMCLASS", name.c_str(), 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", name.c_str(), 0);
}

std::string bundleExecutableName(const foundation::Bundle& bundle) {
  std::string exe = bundle.executablePath().value_or(std::string());
  if (exe.empty()) {
    exe = bundle.bundlePath();
    if (exe.ends_with(".app")) exe.resize(exe.size() - 4);
  }
  return exe.substr(exe.find_last_of('/') + 1);
}

// The parameter panel asked for on the command line: the interface gets the panel object and its
// outlet when it does not have them already.
void addParameterPanel(InterfaceDescription& desc) {
  for (const InterfaceConnection& c : desc.connections)
    if (c.outlet == "parameterView") return;
  std::string controller;
  for (const InterfaceObject& o : desc.objects)
    if (o.className == "RunnerController") controller = o.name;
  if (controller.empty()) return;
  std::string name = "parameterView";
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const InterfaceObject& o : desc.objects) taken = taken || o.name == name;
    if (!taken) break;
    name = "parameterView" + std::to_string(n);
  }
  desc.objects.push_back(InterfaceObject{name, "VLParameterView"});
  desc.connections.push_back(InterfaceConnection{controller, "parameterView", name});
}

// Seconds between frame-statistics reports, 0 when none were asked for: the command line first,
// then VESPERPLAY_STATS.
double statisticsInterval(const CommandLine& command) {
  if (command.statisticsInterval != 0) return std::max(0.0, command.statisticsInterval);
  const char* env = std::getenv("VESPERPLAY_STATS");
  if (!env) return 0;
  std::string note;
  const double seconds = statisticsIntervalFrom(env, &note);
  if (!note.empty()) std::fprintf(stderr, "vesperplay: note: VESPERPLAY_STATS: %s\n", note.c_str());
  return seconds;
}

}  // namespace

int applicationMain(int argc, char** argv) {
  foundation::setLogFile(logFilePath());

  const CommandLine command = parseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Action::ShowHelp:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::ShowVersion:
      std::fputs(versionText("vesperplay").c_str(), stdout);
      return 0;
    case CommandLine::Action::UsageError:
      std::fprintf(stderr, "vesperplay: %s (see vesperplay --help)\n", command.error.c_str());
      return 2;
    default:
      break;
  }
  for (const std::string& note : command.notes) std::fprintf(stderr, "vesperplay: note: %s\n", note.c_str());
  if (command.options->count()) services::setOptionOverrides(command.options);

  if (command.action == CommandLine::Action::PlayComposition) {
    struct stat st {};
    if (::stat(command.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(command.path.c_str(), R_OK) != 0) {
      logLine("cannot play " + command.path + ": " +
              (::stat(command.path.c_str(), &st) != 0 ? "no such file" : "not a readable file") +
              ". Give a composition file (.qtz) or an application bundle (Name.app)");
      return 1;
    }
    services::setDirectCompositionPath(command.path);
    foundation::UserDefaults::setStandardIdentifier(directPlayIdentifier(command.path));
    nameWindowClass("vesperplay");
  } else if (command.action == CommandLine::Action::PlayBundle) {
    services::setMainBundlePath(command.path);
  }

  foundation::Ref<foundation::Bundle> bundle = foundation::Bundle::mainBundle();
  if (command.action != CommandLine::Action::PlayComposition) {
    // A runner outside any bundle, started with nothing to play, says so before looking for a display.
    if (!bundle || !isDirectory(bundle->bundlePath() + "/Contents")) {
      if (command.action == CommandLine::Action::PlayBundle)
        logLine(
            "cannot play " + command.path +
            ": not an application bundle (it has no Contents folder). Give a bundle made by vesperplay-pack, "
            "or a composition file (.qtz)");
      else
        logLine(
            "no composition to play. Play a file with vesperplay FILE.qtz or a bundle with vesperplay "
            "Name.app (vesperplay --help lists the options), or pack a composition into an application with "
            "vesperplay-pack build");
      return 1;
    }
    nameWindowClass(bundleExecutableName(*bundle));
  }

#ifdef VP_WITH_SDL_BACKEND
  host::sdl::registerSdlBackend();
#endif
  std::string error;
  std::unique_ptr<host::Host> host = host::chooseBackend({}, &error);
  if (!host) {
    logLine("cannot start: " + error);
    return 1;
  }
  if (const data::IconPixels icon = data::iconPixels64(); !icon.rgba.empty())
    host->setApplicationIcon(icon.rgba.data(), icon.width, icon.height);
  if (const double every = statisticsInterval(command); every > 0) {
    // Lives for the process: the render thread records into it until the very end.
    static FrameStatistics* statistics = new FrameStatistics(*host);
    statistics->startReporting(every);
    services::setFrameStatistics(statistics);
  }
  // From the first frame on, none may keep the application from quitting.
  frame_watchdog::start();
  // Preferences reach the disk within a second of each change, not only at quit.
  foundation::UserDefaults::standardUserDefaults().setAutosaveDelay(0.5);
  // Window frames saved under an autosave name live in the application's user defaults.
  static FrameAutosaveStore* frames =
      new FrameAutosaveStore(foundation::UserDefaults::standardUserDefaults());
  host->setDefaultsStore(frames);

  registerRunnerControllerClass();
  VLParameterView::runtimeClass();

  std::optional<InterfaceDescription> desc =
      bundleInterface(bundle ? bundle->bundlePath() : std::string(), &error);
  if (!desc) {
    logLine(error);
    return 1;
  }
  if (command.parameterPanel) addParameterPanel(*desc);
  // Kept for the life of the process: the objects and menu targets are used until exit.
  static LoadedInterface* loaded = new LoadedInterface;
  if (!loadInterface(*host, *desc, *loaded, &error)) {
    logLine(error);
    return 1;
  }
  int status = host->application().run();
  (void)host.release();  // the host outlives everything that may still call it during exit
  return status;
}

}  // namespace vp::runner
