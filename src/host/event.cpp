#include "host/event.h"

#include "host/seqlock.h"

namespace vp::host {

namespace {
// Written on the main thread only; read by the render thread every frame.
SeqLock<Point>& pointerSnapshot() noexcept {
  static SeqLock<Point> snapshot;
  return snapshot;
}
}  // namespace

Point Event::mouseLocation() noexcept { return pointerSnapshot().load(); }
void Event::publishMouseLocation(Point p) noexcept { pointerSnapshot().store(p); }

Event::Event(EventRecord r) : r_(std::move(r)) {
  using foundation::Number;
  entries_.reserve(15);
  namespace field = foundation::input::field;
  auto add = [this](std::string_view key, Ref<Object> value) {
    entries_.push_back(Entry{String::with(key), std::move(value)});
  };
  add(field::kType, Number::withInteger(r_.type));
  add(field::kCharacters, String::with(r_.characters));
  add(field::kCharactersIgnoringModifiers, String::with(r_.charactersIgnoringModifiers));
  add(field::kKeyCode, Number::withInteger(r_.keyCode));
  add(field::kModifierFlags, Number::withInteger(r_.modifierFlags));
  add(field::kIsARepeat, Number::withBool(r_.isARepeat));
  add(field::kButtonNumber, Number::withInteger(r_.buttonNumber));
  add(field::kClickCount, Number::withInteger(r_.clickCount));
  add(field::kDeltaX, Number::withFloat(r_.deltaX));
  add(field::kDeltaY, Number::withFloat(r_.deltaY));
  add(field::kDeltaZ, Number::withFloat(r_.deltaZ));
  add(field::kPressure, Number::withFloat(r_.pressure));
  add(field::kLocationX, Number::withFloat(r_.locationInWindow.x));
  add(field::kLocationY, Number::withFloat(r_.locationInWindow.y));
  add(field::kTimestamp, Number::withDouble(r_.timestamp));
}

const char* eventTypeName(int32_t type) noexcept {
  switch (type) {
    case kLeftMouseDown:
      return "leftMouseDown";
    case kLeftMouseUp:
      return "leftMouseUp";
    case kRightMouseDown:
      return "rightMouseDown";
    case kRightMouseUp:
      return "rightMouseUp";
    case kMouseMoved:
      return "mouseMoved";
    case kLeftMouseDragged:
      return "leftMouseDragged";
    case kRightMouseDragged:
      return "rightMouseDragged";
    case kMouseEntered:
      return "mouseEntered";
    case kMouseExited:
      return "mouseExited";
    case kKeyDown:
      return "keyDown";
    case kKeyUp:
      return "keyUp";
    case kFlagsChanged:
      return "flagsChanged";
    case kScrollWheel:
      return "scrollWheel";
    case kTabletPoint:
      return "tabletPoint";
    case kTabletProximity:
      return "tabletProximity";
    case kOtherMouseDown:
      return "otherMouseDown";
    case kOtherMouseUp:
      return "otherMouseUp";
    case kOtherMouseDragged:
      return "otherMouseDragged";
    default:
      return "unknown";
  }
}

std::string Event::description() const {
  std::string s = eventTypeName(r_.type);
  s += " at " + formatNumber(r_.locationInWindow.x) + "," + formatNumber(r_.locationInWindow.y);
  if (r_.type == kKeyDown || r_.type == kKeyUp)
    s += " key " + std::to_string(r_.keyCode) + " '" + r_.characters + "'";
  if (r_.modifierFlags) s += " flags " + std::to_string(r_.modifierFlags);
  return s;
}

}  // namespace vp::host
