// The input-event vocabulary shared by the host, which makes events, and the composition engine,
// which reads them from the renderer's arguments: the event type codes, the modifier bits and the
// names of the fields an event answers to as a dictionary. Header only; nothing here knows a window.
#pragma once

#include <cstdint>
#include <string_view>

namespace vp::foundation::input {

// Event type codes, the platform's numbering.
enum EventType : int32_t {
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kLeftMouseDragged = 6,
  kRightMouseDragged = 7,
  kMouseEntered = 8,
  kMouseExited = 9,
  kKeyDown = 10,
  kKeyUp = 11,
  kFlagsChanged = 12,
  kScrollWheel = 22,
  kTabletPoint = 23,
  kTabletProximity = 24,
  kOtherMouseDown = 25,
  kOtherMouseUp = 26,
  kOtherMouseDragged = 27,
};

// Modifier flag bits. On Linux the Command bit is the Super key.
enum ModifierFlags : uint32_t {
  kAlphaShiftKeyMask = 1u << 16,
  kShiftKeyMask = 1u << 17,
  kControlKeyMask = 1u << 18,
  kAlternateKeyMask = 1u << 19,
  kCommandKeyMask = 1u << 20,
  kNumericPadKeyMask = 1u << 21,
  kHelpKeyMask = 1u << 22,
  kFunctionKeyMask = 1u << 23,
  kDeviceIndependentModifierFlagsMask = 0xffff0000u,
};

// The fields of an event read as a dictionary.
namespace field {
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kCharacters = "characters";
inline constexpr std::string_view kCharactersIgnoringModifiers = "charactersIgnoringModifiers";
inline constexpr std::string_view kKeyCode = "keyCode";
inline constexpr std::string_view kModifierFlags = "modifierFlags";
inline constexpr std::string_view kIsARepeat = "isARepeat";
inline constexpr std::string_view kButtonNumber = "buttonNumber";
inline constexpr std::string_view kClickCount = "clickCount";
inline constexpr std::string_view kDeltaX = "deltaX";
inline constexpr std::string_view kDeltaY = "deltaY";
inline constexpr std::string_view kDeltaZ = "deltaZ";
inline constexpr std::string_view kPressure = "pressure";
inline constexpr std::string_view kLocationX = "locationX";  // in the window
inline constexpr std::string_view kLocationY = "locationY";
inline constexpr std::string_view kTimestamp = "timestamp";
}  // namespace field

}  // namespace vp::foundation::input
