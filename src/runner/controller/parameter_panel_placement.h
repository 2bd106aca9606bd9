// The parameter panel: the parameterView outlet handed the renderer and shown, with a control beside
// each input, in a panel window of its own beside the presentation window; the panel's changes go to
// the render path and its saved defaults to the application's config folder. The saved defaults reach
// the renderer before the first frame, with or without a panel. Main thread, set-up only.
#pragma once

#include "foundation/object.h"
#include "runner/controller/parameter_inputs.h"
#include "runner/controller/presentation.h"

namespace vp::runner {

// Gives a connected parameter view the renderer and, when it lists anything, places it with its
// controls in a titled panel beside the presentation window (on the left when the right side has no
// room, always inside the visible part of the window's screen). Sets p.parameterPanel; nothing when
// there is no renderer. Values changed in the panel, and saved defaults, are posted to `inputs`.
void showParameterPanel(host::Host& host, Presentation& p, foundation::Object* parameterView,
                        ParameterInputs& inputs);

}  // namespace vp::runner
