#include "host/sdl/sdl_backend.h"

#include <cstdio>
#include <cstdlib>

#include "host/sdl/sdl_host.h"

namespace vp::host::sdl {

bool sdlAvailable() {
  // A forced driver is judged when SDL starts (a driver that shows no window is refused there).
  if (const char* forced = std::getenv("SDL_VIDEODRIVER"); forced && *forced) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

std::unique_ptr<Host> createSdlHost(std::string* error) {
  auto host = std::make_unique<SdlHost>();
  std::string why;
  if (!host->init(&why)) {
    if (error) *error = why;
    return nullptr;
  }
  return host;
}

void registerSdlBackend() { registerBackend("sdl", &sdlAvailable, &createSdlHost); }

}  // namespace vp::host::sdl
