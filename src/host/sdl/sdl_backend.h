// Registration of the SDL host as the "sdl" backend.
#pragma once

#include <memory>

#include "host/host.h"

namespace vp::host::sdl {

// A display can be opened (X11 through $DISPLAY, or Wayland).
bool sdlAvailable();
// The host, with its display open; null when there is none.
std::unique_ptr<Host> createSdlHost(std::string* error);
// Adds "sdl" to the host's backend table. Call once before chooseBackend.
void registerSdlBackend();

}  // namespace vp::host::sdl
