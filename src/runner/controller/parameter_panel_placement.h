// The parameter panel: the parameterView outlet handed the renderer and shown in a panel window of
// its own beside the presentation window. Main thread, set-up only.
#pragma once

#include "foundation/object.h"
#include "runner/controller/presentation.h"

namespace vp::runner {

// Gives a connected parameter view the renderer and, when it lists anything, places it in a titled
// panel beside the presentation window (on the left when the right side has no room, always inside
// the visible part of the window's screen). Sets p.parameterPanel; nothing when the outlet holds
// no parameter view or there is no renderer.
void showParameterPanel(host::Host& host, Presentation& p, foundation::Object* parameterView);

}  // namespace vp::runner
