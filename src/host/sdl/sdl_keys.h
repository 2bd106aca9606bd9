// Keyboard translation: SDL scancodes to the virtual key codes the runner's platform uses, SDL
// modifier state to event modifier flags, and the characters a key produces.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

namespace vp::host::sdl {

// The platform's virtual key code for a physical key (position on a US keyboard); 0xFFFF for keys
// it has no code for.
uint16_t platformKeyCode(SDL_Scancode sc) noexcept;
bool isModifierKey(SDL_Scancode sc) noexcept;
uint32_t modifierFlagsFor(uint16_t sdlMod) noexcept;

struct KeyCharacters {
  std::string characters;                   // with all modifiers (Control+letter gives the control code)
  std::string charactersIgnoringModifiers;  // Shift kept, Control/Alt/Super ignored
};
// text: the UTF-8 text SDL produced for this key press (may be empty: SDL sends none with Control
// held and none for function keys). shifted: what the key gives with Shift when SDL gave no text
// (0 when unknown), so that Control+Shift+/ still reads as "?".
KeyCharacters charactersFor(SDL_Keycode key, uint16_t sdlMod, const std::string& text, uint32_t shifted = 0);

}  // namespace vp::host::sdl
