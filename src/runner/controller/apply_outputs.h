// Applying the composition's outputs: one output snapshot applied to the application and its
// window. A plain function of the snapshot, the presentation and the state kept between updates,
// run on the main thread by applyUpdates and testable on its own, without a link or threads.
#pragma once

#include <cstdint>

#include "foundation/object.h"
#include "host/host.h"
#include "runner/controller/frame_loop.h"
#include "runner/controller/presentation.h"

namespace vp::runner {

// What applying outputs remembers from one update to the next (main thread only).
struct AppliedOutputState {
  // The user defaults as last read: the composition's preferences are compared with it.
  Ref<Dictionary> prefs;
  // The window frame before full screen took the window's frame over.
  Rect windowedSize;
  bool isFullScreen = false;
  // Updates left during which windowed frame requests are ignored after a move.
  uint32_t motionLockout = 0;
};

// Writes changed preferences back, asks the application to terminate, shows or hides the cursor,
// then sets the window's level, full screen or frame, title, shadow, opacity, background colour and
// mouse transparency, each only where the snapshot and the window call for it.
void applyOutputs(const OutputSnapshot& snapshot, host::Host& host, const Presentation& presentation,
                  AppliedOutputState& state);

}  // namespace vp::runner
