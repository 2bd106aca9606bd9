// The simulated window system's side of a window.
//
// Implements every slot of WindowBackend: each request succeeds at once (frames change without
// animation) and leaves the window's own state as it is; miniaturising reports back at once; full
// screen fails when the host is told to refuse it.
// Cannot: decorate, animate or draw a window.
#pragma once

#include <memory>

#include "host/host.h"

namespace vp::host::sim {

class SimHost;

std::unique_ptr<WindowBackend> makeSimWindowBackend(SimHost& host, Window& window);

}  // namespace vp::host::sim
