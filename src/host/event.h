// Input events as the runner's platform numbers and describes them. An Event is an immutable
// reference-counted object, so it can sit in the content view's queue and in the renderer's
// arguments dictionary and be handed between threads.
//
// It is also a read-only foundation Dictionary of its fields, so that the composition engine,
// which knows nothing of the host, reads it as one: "type", "characters",
// "charactersIgnoringModifiers", "keyCode", "modifierFlags", "isARepeat", "buttonNumber",
// "clickCount", "deltaX", "deltaY", "deltaZ", "pressure", "locationX", "locationY" (in the window),
// "timestamp".
#pragma once

#include <cstdint>
#include <string>

#include "foundation/input_events.h"
#include "host/types.h"

namespace vp::host {

// The type codes and modifier bits are the vocabulary the engine reads events by.
using EventType = foundation::input::EventType;
using ModifierFlags = foundation::input::ModifierFlags;
using enum foundation::input::EventType;
using enum foundation::input::ModifierFlags;

// Everything an event carries; fields that do not apply to its type stay zero/empty.
struct EventRecord {
  EventType type = kMouseMoved;
  double timestamp = 0.0;      // seconds since system start-up (CLOCK_MONOTONIC)
  int32_t windowNumber = 0;    // Window::windowNumber() of the window it was sent to, 0 for none
  Point locationInWindow;      // points from the window frame's lower-left corner, y up
  uint32_t modifierFlags = 0;  // ModifierFlags
  // keys
  uint16_t keyCode = 0;  // the platform's virtual key code (see keycodes.h)
  bool isARepeat = false;
  std::string characters;                   // UTF-8 text the key produces with all modifiers
  std::string charactersIgnoringModifiers;  // the same without Control/Alt/Command (Shift kept)
  // mouse
  int32_t buttonNumber = 0;  // 0 left, 1 right, 2 middle, 3+ further buttons
  int32_t clickCount = 0;
  float pressure = 0.0f;                     // 0..1; 1 while a mouse button is down
  float deltaX = 0, deltaY = 0, deltaZ = 0;  // motion and scroll deltas (scroll: lines, y up)
  // tablet
  int32_t absoluteX = 0, absoluteY = 0, absoluteZ = 0;
  Point tilt;             // -1..1
  float rotation = 0.0f;  // degrees
  uint32_t deviceID = 0;
  bool enteringProximity = false;  // tabletProximity: true on entry, false on exit
};

class Event final : public foundation::Dictionary {
 public:
  explicit Event(EventRecord r);
  static Ref<Event> with(EventRecord r) { return make<Event>(std::move(r)); }

  const EventRecord& record() const noexcept { return r_; }
  EventType type() const noexcept { return r_.type; }
  double timestamp() const noexcept { return r_.timestamp; }
  int32_t windowNumber() const noexcept { return r_.windowNumber; }
  Point locationInWindow() const noexcept { return r_.locationInWindow; }
  uint32_t modifierFlags() const noexcept { return r_.modifierFlags; }
  uint16_t keyCode() const noexcept { return r_.keyCode; }
  bool isARepeat() const noexcept { return r_.isARepeat; }
  const std::string& characters() const noexcept { return r_.characters; }
  const std::string& charactersIgnoringModifiers() const noexcept { return r_.charactersIgnoringModifiers; }
  int32_t buttonNumber() const noexcept { return r_.buttonNumber; }
  int32_t clickCount() const noexcept { return r_.clickCount; }
  float pressure() const noexcept { return r_.pressure; }
  float deltaX() const noexcept { return r_.deltaX; }
  float deltaY() const noexcept { return r_.deltaY; }
  float deltaZ() const noexcept { return r_.deltaZ; }

  std::string description() const override;

  // The pointer in screen coordinates. Readable from any thread without locks or allocation: it
  // reads the snapshot the backend last published on the main thread.
  static Point mouseLocation() noexcept;
  // Backends call this on the main thread whenever they learn the pointer moved.
  static void publishMouseLocation(Point p) noexcept;

 private:
  EventRecord r_;
};

// Name of an event type for logs ("keyDown"); "unknown" for other codes.
const char* eventTypeName(int32_t type) noexcept;

}  // namespace vp::host
