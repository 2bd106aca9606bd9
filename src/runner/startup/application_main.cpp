#include "runner/startup/application_main.h"

#include <memory>
#include <string>

#include "foundation/bundle.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "host/host.h"
#include "runner/controller/RunnerController.h"
#include "runner/controller/frame_watchdog.h"
#include "runner/startup/frame_autosave_store.h"
#include "runner/startup/interface_loader.h"
#include "runner/views/VLParameterView.h"
#if __has_include("host/sdl/sdl_backend.h")
#include "host/sdl/sdl_backend.h"
#define VP_HAVE_SDL_BACKEND 1
#endif

namespace vp::runner {

namespace {

void logLine(const std::string& message) { foundation::logMessage("Vesperplay: " + message); }

}  // namespace

int applicationMain(int, char**) {
#ifdef VP_HAVE_SDL_BACKEND
  host::sdl::registerSdlBackend();
#endif
  std::string error;
  std::unique_ptr<host::Host> host = host::chooseBackend({}, &error);
  if (!host) {
    logLine("cannot start: " + error);
    return 1;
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

  foundation::Ref<foundation::Bundle> bundle = foundation::Bundle::mainBundle();
  std::optional<InterfaceDescription> desc =
      bundleInterface(bundle ? bundle->bundlePath() : std::string(), &error);
  if (!desc) {
    logLine(error);
    return 1;
  }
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
