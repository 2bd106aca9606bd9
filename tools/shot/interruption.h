// Ctrl+C (SIGINT), SIGTERM and SIGHUP during a long render: the first asks the render loop to stop after
// the frame in hand, so the file is finished with what was recorded; a second ends the program at
// once, as it would without this.
#pragma once

namespace vp::shot {

void watchForInterruption();
// The signal that asked to stop, or 0.
int interruptionSignal();

}  // namespace vp::shot
