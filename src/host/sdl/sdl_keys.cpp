#include "host/sdl/sdl_keys.h"

#include "host/event.h"

namespace vp::host::sdl {

namespace {

constexpr uint16_t kNone = 0xFFFF;

struct KeyEntry {
  SDL_Scancode sc;
  uint16_t code;
};

// Positions on the US keyboard and the codes the platform gives them.
constexpr KeyEntry kKeys[] = {
    {SDL_SCANCODE_A, 0x00},
    {SDL_SCANCODE_S, 0x01},
    {SDL_SCANCODE_D, 0x02},
    {SDL_SCANCODE_F, 0x03},
    {SDL_SCANCODE_H, 0x04},
    {SDL_SCANCODE_G, 0x05},
    {SDL_SCANCODE_Z, 0x06},
    {SDL_SCANCODE_X, 0x07},
    {SDL_SCANCODE_C, 0x08},
    {SDL_SCANCODE_V, 0x09},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x0A},
    {SDL_SCANCODE_B, 0x0B},
    {SDL_SCANCODE_Q, 0x0C},
    {SDL_SCANCODE_W, 0x0D},
    {SDL_SCANCODE_E, 0x0E},
    {SDL_SCANCODE_R, 0x0F},
    {SDL_SCANCODE_Y, 0x10},
    {SDL_SCANCODE_T, 0x11},
    {SDL_SCANCODE_1, 0x12},
    {SDL_SCANCODE_2, 0x13},
    {SDL_SCANCODE_3, 0x14},
    {SDL_SCANCODE_4, 0x15},
    {SDL_SCANCODE_6, 0x16},
    {SDL_SCANCODE_5, 0x17},
    {SDL_SCANCODE_EQUALS, 0x18},
    {SDL_SCANCODE_9, 0x19},
    {SDL_SCANCODE_7, 0x1A},
    {SDL_SCANCODE_MINUS, 0x1B},
    {SDL_SCANCODE_8, 0x1C},
    {SDL_SCANCODE_0, 0x1D},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1E},
    {SDL_SCANCODE_O, 0x1F},
    {SDL_SCANCODE_U, 0x20},
    {SDL_SCANCODE_LEFTBRACKET, 0x21},
    {SDL_SCANCODE_I, 0x22},
    {SDL_SCANCODE_P, 0x23},
    {SDL_SCANCODE_RETURN, 0x24},
    {SDL_SCANCODE_L, 0x25},
    {SDL_SCANCODE_J, 0x26},
    {SDL_SCANCODE_APOSTROPHE, 0x27},
    {SDL_SCANCODE_K, 0x28},
    {SDL_SCANCODE_SEMICOLON, 0x29},
    {SDL_SCANCODE_BACKSLASH, 0x2A},
    {SDL_SCANCODE_COMMA, 0x2B},
    {SDL_SCANCODE_SLASH, 0x2C},
    {SDL_SCANCODE_N, 0x2D},
    {SDL_SCANCODE_M, 0x2E},
    {SDL_SCANCODE_PERIOD, 0x2F},
    {SDL_SCANCODE_TAB, 0x30},
    {SDL_SCANCODE_SPACE, 0x31},
    {SDL_SCANCODE_GRAVE, 0x32},
    {SDL_SCANCODE_BACKSPACE, 0x33},
    {SDL_SCANCODE_ESCAPE, 0x35},
    {SDL_SCANCODE_RGUI, 0x36},
    {SDL_SCANCODE_LGUI, 0x37},
    {SDL_SCANCODE_LSHIFT, 0x38},
    {SDL_SCANCODE_CAPSLOCK, 0x39},
    {SDL_SCANCODE_LALT, 0x3A},
    {SDL_SCANCODE_LCTRL, 0x3B},
    {SDL_SCANCODE_RSHIFT, 0x3C},
    {SDL_SCANCODE_RALT, 0x3D},
    {SDL_SCANCODE_RCTRL, 0x3E},
    {SDL_SCANCODE_F17, 0x40},
    {SDL_SCANCODE_KP_PERIOD, 0x41},
    {SDL_SCANCODE_KP_MULTIPLY, 0x43},
    {SDL_SCANCODE_KP_PLUS, 0x45},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x47},
    {SDL_SCANCODE_VOLUMEUP, 0x48},
    {SDL_SCANCODE_VOLUMEDOWN, 0x49},
    {SDL_SCANCODE_MUTE, 0x4A},
    {SDL_SCANCODE_KP_DIVIDE, 0x4B},
    {SDL_SCANCODE_KP_ENTER, 0x4C},
    {SDL_SCANCODE_KP_MINUS, 0x4E},
    {SDL_SCANCODE_F18, 0x4F},
    {SDL_SCANCODE_F19, 0x50},
    {SDL_SCANCODE_KP_EQUALS, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_1, 0x53},
    {SDL_SCANCODE_KP_2, 0x54},
    {SDL_SCANCODE_KP_3, 0x55},
    {SDL_SCANCODE_KP_4, 0x56},
    {SDL_SCANCODE_KP_5, 0x57},
    {SDL_SCANCODE_KP_6, 0x58},
    {SDL_SCANCODE_KP_7, 0x59},
    {SDL_SCANCODE_F20, 0x5A},
    {SDL_SCANCODE_KP_8, 0x5B},
    {SDL_SCANCODE_KP_9, 0x5C},
    {SDL_SCANCODE_F5, 0x60},
    {SDL_SCANCODE_F6, 0x61},
    {SDL_SCANCODE_F7, 0x62},
    {SDL_SCANCODE_F3, 0x63},
    {SDL_SCANCODE_F8, 0x64},
    {SDL_SCANCODE_F9, 0x65},
    {SDL_SCANCODE_F11, 0x67},
    {SDL_SCANCODE_F13, 0x69},
    {SDL_SCANCODE_F16, 0x6A},
    {SDL_SCANCODE_F14, 0x6B},
    {SDL_SCANCODE_F10, 0x6D},
    {SDL_SCANCODE_APPLICATION, 0x6E},
    {SDL_SCANCODE_F12, 0x6F},
    {SDL_SCANCODE_F15, 0x71},
    {SDL_SCANCODE_INSERT, 0x72},
    {SDL_SCANCODE_HOME, 0x73},
    {SDL_SCANCODE_PAGEUP, 0x74},
    {SDL_SCANCODE_DELETE, 0x75},
    {SDL_SCANCODE_F4, 0x76},
    {SDL_SCANCODE_END, 0x77},
    {SDL_SCANCODE_F2, 0x78},
    {SDL_SCANCODE_PAGEDOWN, 0x79},
    {SDL_SCANCODE_F1, 0x7A},
    {SDL_SCANCODE_LEFT, 0x7B},
    {SDL_SCANCODE_RIGHT, 0x7C},
    {SDL_SCANCODE_DOWN, 0x7D},
    {SDL_SCANCODE_UP, 0x7E},
};

struct CodeTable {
  uint16_t codes[SDL_NUM_SCANCODES];
  constexpr CodeTable() : codes() {
    for (auto& c : codes) c = kNone;
    for (const auto& k : kKeys) codes[k.sc] = k.code;
  }
};
constexpr CodeTable kTable;

void appendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The platform gives keys without text private-use characters (up arrow U+F700 ...), and
// control characters for Return, Tab, Escape and the delete keys.
uint32_t functionKeyCharacter(SDL_Keycode k) {
  switch (k) {
    case SDLK_UP:
      return 0xF700;
    case SDLK_DOWN:
      return 0xF701;
    case SDLK_LEFT:
      return 0xF702;
    case SDLK_RIGHT:
      return 0xF703;
    case SDLK_INSERT:
      return 0xF727;
    case SDLK_DELETE:
      return 0xF728;
    case SDLK_HOME:
      return 0xF729;
    case SDLK_END:
      return 0xF72B;
    case SDLK_PAGEUP:
      return 0xF72C;
    case SDLK_PAGEDOWN:
      return 0xF72D;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return '\r';
    case SDLK_TAB:
      return '\t';
    case SDLK_ESCAPE:
      return 0x1B;
    case SDLK_BACKSPACE:
      return 0x7F;
    default:
      break;
  }
  if (k >= SDLK_F1 && k <= SDLK_F12) return 0xF704 + static_cast<uint32_t>(k - SDLK_F1);
  if (k >= SDLK_F13 && k <= SDLK_F24) return 0xF710 + static_cast<uint32_t>(k - SDLK_F13);
  return 0;
}

}  // namespace

uint16_t platformKeyCode(SDL_Scancode sc) noexcept {
  return sc >= 0 && sc < SDL_NUM_SCANCODES ? kTable.codes[sc] : kNone;
}

bool isModifierKey(SDL_Scancode sc) noexcept {
  return (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) || sc == SDL_SCANCODE_CAPSLOCK;
}

uint32_t modifierFlagsFor(uint16_t m) noexcept {
  uint32_t f = 0;
  if (m & KMOD_CAPS) f |= kAlphaShiftKeyMask;
  if (m & KMOD_SHIFT) f |= kShiftKeyMask;
  if (m & KMOD_CTRL) f |= kControlKeyMask;
  if (m & KMOD_ALT) f |= kAlternateKeyMask;
  if (m & KMOD_GUI) f |= kCommandKeyMask;
  return f;
}

KeyCharacters charactersFor(SDL_Keycode key, uint16_t mod, const std::string& text, uint32_t shifted) {
  KeyCharacters out;
  if (uint32_t fc = functionKeyCharacter(key)) {
    appendUtf8(out.characters, fc);
    out.charactersIgnoringModifiers = out.characters;
    return out;
  }
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool caps = (mod & KMOD_CAPS) != 0;
  // Without text from SDL (Control or Alt held), derive it from the layout's key symbol.
  std::string plain;
  if (key > 0 && key < 0x110000 && !(key & SDLK_SCANCODE_MASK)) {
    uint32_t c = static_cast<uint32_t>(key);
    if (c >= 'a' && c <= 'z') {
      if (shift != caps) c -= 'a' - 'A';
    } else if (shift && shifted) {
      c = shifted;
    }
    appendUtf8(plain, c);
  }
  out.charactersIgnoringModifiers = text.empty() ? plain : text;
  if ((mod & KMOD_CTRL) && key >= 'a' && key <= 'z') {
    out.characters.assign(1, static_cast<char>(key - 'a' + 1));
  } else {
    out.characters = out.charactersIgnoringModifiers;
  }
  return out;
}

}  // namespace vp::host::sdl
