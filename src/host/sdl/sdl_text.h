// Text for the SDL backend: label text measured with a real font (FreeType, the face found by
// fontconfig), and windows without a GL context painted into their software surface: views that draw
// themselves (View::drawInCanvas), then the text fields' strings. Main thread only.
#pragma once

#include <string_view>

#include "host/types.h"

namespace vp::host::sdl {

class SdlHost;
class SdlWindowBackend;

// The size of one line of text in the system font at fontSize points (one point is one pixel).
// False when no font could be loaded; the caller then uses the host's default rule.
bool measureTextWithFont(std::string_view text, float fontSize, Size* size);

// Whether the window is one this backend draws in software: its content view holds text fields or
// views that draw themselves, and no GL context draws into it.
bool drawsTextFields(SdlHost& host, SdlWindowBackend& window);
// Paints the window: a light background, the views that draw themselves, and every text field's
// string, aligned as the field says.
// Does nothing for a window drawsTextFields answers false for.
void drawTextFields(SdlHost& host, SdlWindowBackend& window);

}  // namespace vp::host::sdl
