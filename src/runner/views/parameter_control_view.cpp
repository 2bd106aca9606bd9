/*
 * Implements one panel control on top of its ParameterControl model. Pointer and key events change
 * either the model, through the parameter_controls functions, or a text edit held in editing_,
 * editText_ and replaceOnType_. A change a person makes goes through report(), which redraws and
 * calls the change handler; setValue and restoreValue only redraw. An edit ends in commitEdit,
 * which hands the text to setControlText and passes a refusal to the error handler; losing focus
 * commits as well. The layout boxes are worked out from the frame on each call and are shared by
 * hit-testing and by drawInCanvas.
 */
#include "runner/views/parameter_control_view.h"

#include <algorithm>
#include <cmath>

#include "runner/views/panel_painter.h"

namespace vp::runner {

using foundation::Point;
using foundation::Rect;
namespace colors = panel_colors;

namespace {

// This is the width of the number field at a slider's right end, and the slider's track leaves
// room for it.
constexpr double kNumberFieldWidth = 52;
constexpr double kSwatchWidth = 28;
// This is the width at each end of a stepper where a click steps instead of starting an edit. The
// arrows are drawn centred in it.
constexpr double kArrowZone = 16;

// These are key characters compared against an event's first character. All of them lie in the
// range that isTypedText refuses.
constexpr char32_t kUpArrow = 0xF700, kDownArrow = 0xF701, kLeftArrow = 0xF702, kRightArrow = 0xF703,
                   kForwardDelete = 0xF728;

// The first code point of UTF-8 text; 0 for none.
char32_t firstCharacter(const std::string& s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  // The lead byte gives the number of continuation bytes. A stray continuation byte, a byte above
  // 0xF7, or text shorter than its sequence all give U+FFFD. For example, "é" is C3 A9: C3 >> 5 is
  // 6, so one extra byte, c = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || s.size() < size_t(extra) + 1) return 0xFFFD;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[size_t(k)]) & 0x3F);
  return c;
}

void dropLastCharacter(std::string& s) {
  // Continuation bytes are popped up to and including the lead byte, so a whole character goes:
  // "aé" (61 C3 A9) becomes "a". Empty text stays empty.
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((b & 0xC0) != 0x80) break;  // not a continuation byte: the character's start
  }
}

bool isTypedText(const std::string& characters, uint32_t modifiers) {
  // With Control or Command held, a key is a command, not text.
  if (modifiers & (host::kControlKeyMask | host::kCommandKeyMask)) return false;
  const char32_t c = firstCharacter(characters);
  // Control characters, DEL and the private-use key characters are not text. Empty characters give
  // 0 and are refused too.
  return c >= 0x20 && c != 0x7F && !(c >= 0xF700 && c <= 0xF8FF);
}

}  // namespace

ParameterControlView::ParameterControlView(Rect frame, ParameterControl control)
    : host::View(frame), control_(std::move(control)) {}

void ParameterControlView::setValue(const foundation::Object* value) {
  setControlValue(control_, value);
  // A picture's path and thumbnail describe a picture chosen from a file, so they are dropped when
  // a value comes from elsewhere.
  if (control_.kind == ControlKind::ImageWell) {
    control_.imagePath.clear();
    thumbnail_.clear();
    thumbWidth_ = thumbHeight_ = 0;
  }
  // Any edit in progress is abandoned without being committed, and no change is reported.
  editing_ = false;
  setNeedsDisplay();
}

bool ParameterControlView::restoreValue(const foundation::Object* stored) {
  const bool ok = restoreControlValue(control_, stored);
  // The view redraws only when the stored value was taken.
  if (ok) setNeedsDisplay();
  return ok;
}

void ParameterControlView::setPicture(foundation::Ref<foundation::Object> image,
                                      std::vector<uint8_t> thumbnail, int width, int height,
                                      std::string path) {
  control_.image = std::move(image);
  control_.imagePath = std::move(path);
  thumbnail_ = std::move(thumbnail);
  thumbWidth_ = width;
  thumbHeight_ = height;
  // A picture set here counts as a person's change and is reported.
  report();
}

void ParameterControlView::setFocused(bool on) {
  if (focused_ == on) return;
  // The edit is committed while the control is still focused. A refused text goes to the error
  // handler, and the edit ends either way.
  if (!on && editing_) commitEdit();
  focused_ = on;
  setNeedsDisplay();
}

void ParameterControlView::report() {
  setNeedsDisplay();
  // The handler gets the view itself and reads the new value through control().
  if (changed_) changed_(*this);
}

// ---- geometry ------------------------------------------------------------------------------------

ParameterControlView::Box ParameterControlView::fieldBox() const {
  const double w = frame().size.width, h = frame().size.height;
  switch (control_.kind) {
    case ControlKind::Slider:
      // A slider's field is at its right end, a stepper's or text field's spans the whole width,
      // and a colour well's starts after the swatch and a 4-point gap. Other kinds get an empty
      // box, which contains no point.
      return {w - kNumberFieldWidth, 0.5, kNumberFieldWidth, h - 1};
    case ControlKind::Stepper:
    case ControlKind::TextField:
      return {0, 0.5, w, h - 1};
    case ControlKind::ColorWell:
      return {kSwatchWidth + 4, 0.5, w - kSwatchWidth - 4, h - 1};
    default:
      return {0, 0, 0, 0};
  }
}

double ParameterControlView::knobRadius() const {
  // The radius is half the height less one, kept within 2 to 6: height 20 gives 6, and height 5
  // gives 2.
  return std::clamp(frame().size.height / 2 - 1, 2.0f, 6.0f);
}

ParameterControlView::Box ParameterControlView::trackBox() const {
  const double w = frame().size.width, h = frame().size.height, r = knobRadius();
  // The track starts r + 1 in, so a knob at fraction 0 fits. On the right it leaves the number
  // field, a 6-point gap and r + 1. For example, w 200 with r 6 gives x 7 and width 200 - 52 - 6 -
  // 14 = 128. Narrow views get width 0.
  return {r + 1, h / 2 - 2, std::max(0.0, w - kNumberFieldWidth - 6 - 2 * (r + 1)), 4};
}

ParameterControlView::Box ParameterControlView::checkBox() const {
  // The box is at most 13 points square, centred vertically, 1 point from the left.
  const double h = frame().size.height, s = std::min(13.0, h - 2);
  return {1, (h - s) / 2, s, s};
}

ParameterControlView::Box ParameterControlView::swatchBox() const {
  const double h = frame().size.height;
  // An image well's swatch is square, h - 4 on a side, 2 points from the top.
  if (control_.kind == ControlKind::ImageWell) return {0, 2, h - 4, h - 4};
  return {0, 0.5, kSwatchWidth, h - 1};
}

// ---- editing -------------------------------------------------------------------------------------

void ParameterControlView::startEditing(std::string initial, bool replaceOnType) {
  editing_ = true;
  editText_ = std::move(initial);
  replaceOnType_ = replaceOnType;
  setNeedsDisplay();
}

void ParameterControlView::cancelEdit() {
  editing_ = false;
  editText_.clear();
  setNeedsDisplay();
}

bool ParameterControlView::commitEdit() {
  // With no edit in progress there is nothing to refuse, so the call succeeds.
  if (!editing_) return true;
  // editing_ is cleared first, so the edit ends whether its text is taken or refused.
  editing_ = false;
  std::string why;
  const std::string typed = std::move(editText_);
  editText_.clear();
  // Text equal to the current value's text is not parsed, and nothing is reported.
  if (typed == controlText(control_)) {
    setNeedsDisplay();
    return true;
  }
  if (!setControlText(control_, typed, &why)) {
    setNeedsDisplay();
    // The message starts with the input's name and a colon, followed by the reason setControlText
    // gave.
    if (error_) error_(control_.name + ": " + why);
    return false;
  }
  report();
  return true;
}

// ---- pointer -------------------------------------------------------------------------------------

void ParameterControlView::setSliderFromX(double x) {
  const Box t = trackBox();
  const double before = control_.number;
  // This is the click's offset along the track as a fraction of its width, or 0 for an empty
  // track. For example, track x 7, width 128 and x 71 give 0.5. Points past either end give
  // fractions outside 0..1, which are passed on as they are.
  setSliderFraction(control_, t.w > 0 ? (x - t.x) / t.w : 0);
  // Only a change in the number is reported, so dragging within the same value reports nothing.
  if (control_.number != before) report();
}

void ParameterControlView::pointerDown(Point p) {
  // Pointer y counts up from the bottom while the boxes count down from the top, so y is flipped.
  const double x = p.x, y = frame().size.height - p.y;
  switch (control_.kind) {
    case ControlKind::Slider: {
      // A click in the number field opens it with the value selected. A click anywhere else ends
      // any edit and starts a drag.
      if (fieldBox().contains(x, y)) {
        if (!editing_) startEditing(controlText(control_), true);
        return;
      }
      if (editing_) commitEdit();
      dragging_ = true;
      setSliderFromX(x);
      return;
    }
    case ControlKind::Stepper: {
      const double before = control_.number;
      // The left arrow zone steps down and the right one steps up. The middle starts an edit, or
      // does nothing if an edit is already in progress.
      if (x < kArrowZone)
        stepControl(control_, -1, false);
      else if (x >= frame().size.width - kArrowZone)
        stepControl(control_, 1, false);
      else if (!editing_)
        startEditing(controlText(control_), true);
      if (control_.number != before) report();
      return;
    }
    case ControlKind::CheckBox:
      control_.boolean = !control_.boolean;
      report();
      return;
    case ControlKind::TextField:
      // A text field's edit starts with the current text and appends to it rather than replacing
      // it.
      if (!editing_) startEditing(control_.text, false);
      return;
    case ControlKind::ColorWell:
      if (!editing_) startEditing(controlText(control_), true);
      return;
    case ControlKind::ImageWell:
    case ControlKind::None:
      return;
  }
}

void ParameterControlView::pointerDragged(Point p) {
  // Only x moves a slider, and a drag that did not start on a slider does nothing.
  if (dragging_) setSliderFromX(p.x);
}

void ParameterControlView::pointerUp(Point p) {
  // The release position is applied before the drag ends.
  if (dragging_) setSliderFromX(p.x);
  dragging_ = false;
}

// ---- keyboard ------------------------------------------------------------------------------------

bool ParameterControlView::handleKey(const host::Event& e) {
  const char32_t c = firstCharacter(e.characters());
  const bool shift = (e.modifierFlags() & host::kShiftKeyMask) != 0;
  // Tab is declined even during an edit. If the panel then clears the focus through setFocused,
  // the edit is committed.
  if (c == '\t') return false;  // the panel moves the focus
  if (editing_) {
    if (c == '\r' || c == 3) {
      commitEdit();
    } else if (c == 0x1B) {
      cancelEdit();
    } else if (c == 0x7F || c == 8 || c == kForwardDelete) {
      if (replaceOnType_)
        editText_.clear();
      else
        dropLastCharacter(editText_);
      replaceOnType_ = false;
      setNeedsDisplay();
    } else if (isTypedText(e.characters(), e.modifierFlags())) {
      if (replaceOnType_) editText_.clear();
      replaceOnType_ = false;
      editText_ += e.characters();
      setNeedsDisplay();
    } else {
      // Arrow keys are consumed without moving anything, and any other key is left to the panel.
      return c == kLeftArrow || c == kRightArrow || c == kUpArrow || c == kDownArrow;
    }
    return true;
  }

  // Right and Up give +1, Left and Down give -1, and any other key gives 0.
  const int direction = (c == kRightArrow || c == kUpArrow)    ? 1
                        : (c == kLeftArrow || c == kDownArrow) ? -1
                                                               : 0;
  switch (control_.kind) {
    case ControlKind::Slider:
    case ControlKind::Stepper:
      if (direction) {
        const double before = control_.number;
        stepControl(control_, direction, shift);
        if (control_.number != before) report();
        return true;
      }
      // Other keys on a slider or stepper fall through to the Return and typing handling below.
      break;
    case ControlKind::CheckBox:
      if (c == ' ' || c == '\r' || c == 3) {
        control_.boolean = !control_.boolean;
        report();
        return true;
      }
      return false;
    case ControlKind::ImageWell:
      // Delete clears the picture only when there is one; with no picture the key is declined.
      if ((c == 0x7F || c == 8 || c == kForwardDelete) && control_.image) {
        control_.image = nullptr;
        control_.imagePath.clear();
        thumbnail_.clear();
        thumbWidth_ = thumbHeight_ = 0;
        report();
        return true;
      }
      return false;
    default:
      break;
  }
  // Return starts an edit. A text field keeps its text to append to, while other kinds show their
  // value selected.
  if (c == '\r' || c == 3) {
    if (control_.kind == ControlKind::TextField)
      startEditing(control_.text, false);
    else
      startEditing(controlText(control_), true);
    return true;
  }
  // A typed character starts an edit that holds it. On a number or colour it takes the place of
  // the value; on a text field it is appended.
  if (isTypedText(e.characters(), e.modifierFlags())) {
    startEditing(control_.kind == ControlKind::TextField ? control_.text : std::string(), false);
    editText_ += e.characters();
    setNeedsDisplay();
    return true;
  }
  return false;
}

// ---- drawing -------------------------------------------------------------------------------------

void ParameterControlView::drawInCanvas(const host::PixelCanvas& canvas, Rect frameInCanvas) {
  // The painter flushes into the canvas when it goes out of scope at the end of this call.
  PanelPainter p(canvas, frameInCanvas);
  if (!p.ok()) return;
  const double w = frame().size.width, h = frame().size.height;

  auto field = [&](const Box& b, const std::string& shown, TextAlign align) {
    p.fillRoundedRect(b.x, b.y, b.w, b.h, 2, editing_ ? colors::kField : PanelColor{0.99, 0.99, 0.99});
    p.strokeRoundedRect(b.x, b.y, b.w, b.h, 2, editing_ ? colors::kAccent : colors::kBorder);
    // An edit shows its text left-aligned with a bar as the caret. The font shrinks to b.h - 3 in
    // boxes shorter than 14 points.
    std::string text = editing_ ? editText_ + "|" : shown;
    p.text(text, b.x + 3, b.y, b.w - 6, b.h, editing_ ? TextAlign::Left : align, colors::kInk,
           std::min(11.0, b.h - 3));
    if (editing_ && replaceOnType_) {
      // The whole value is selected: the next key replaces it.
      p.fillRoundedRect(b.x + 1.5, b.y + 1.5, b.w - 3, b.h - 3, 1.5,
                        PanelColor{colors::kAccent.r, colors::kAccent.g, colors::kAccent.b, 0.18});
    }
  };

  switch (control_.kind) {
    case ControlKind::Slider: {
      const Box t = trackBox();
      // kx is the knob's centre: track x 7, width 128 and fraction 0.25 give 39.
      const double f = sliderFraction(control_), r = knobRadius(), kx = t.x + f * t.w;
      p.fillRoundedRect(t.x, t.y, t.w, t.h, 2, colors::kTrack);
      p.fillRoundedRect(t.x, t.y, kx - t.x, t.h, 2, colors::kAccent);
      p.fillCircle(kx, h / 2, r, colors::kField);
      // Focus shows on the knob while no edit is open and moves to the number field's ring during
      // an edit.
      p.strokeCircle(kx, h / 2, r - 0.5, focused_ && !editing_ ? colors::kAccent : colors::kBorder,
                     focused_ && !editing_ ? 2 : 1);
      field(fieldBox(), controlText(control_), TextAlign::Right);
      if (focused_ && editing_) p.focusRing(fieldBox().x, fieldBox().y, fieldBox().w, fieldBox().h);
      break;
    }
    case ControlKind::Stepper: {
      const Box b = fieldBox();
      field(b, controlText(control_), TextAlign::Center);
      const PanelColor arrow = colors::kDimInk;
      // The arrows are centred in the arrow zones and are at most 7 points in size.
      p.triangle(kArrowZone / 2, h / 2, std::min(7.0, h - 6), true, arrow);
      p.triangle(w - kArrowZone / 2, h / 2, std::min(7.0, h - 6), false, arrow);
      if (focused_) p.focusRing(b.x, b.y, b.w, b.h);
      break;
    }
    case ControlKind::CheckBox: {
      const Box b = checkBox();
      if (control_.boolean) {
        p.fillRoundedRect(b.x, b.y, b.w, b.h, 3, colors::kAccent);
        p.checkMark(b.x, b.y, b.w, colors::kField);
      } else {
        p.fillRoundedRect(b.x, b.y, b.w, b.h, 3, colors::kField);
        p.strokeRoundedRect(b.x, b.y, b.w, b.h, 3, colors::kBorder);
      }
      if (focused_) p.focusRing(b.x, b.y, b.w, b.h);
      break;
    }
    case ControlKind::TextField: {
      const Box b = fieldBox();
      field(b, control_.text, TextAlign::Left);
      if (focused_) p.focusRing(b.x, b.y, b.w, b.h);
      break;
    }
    case ControlKind::ColorWell: {
      const Box s = swatchBox();
      const ControlColor& c = control_.color;
      // The chequer under the swatch shows through a colour whose alpha is below 1.
      p.checkerboard(s.x, s.y, s.w, s.h);
      p.fillRect(s.x, s.y, s.w, s.h, PanelColor{c.r, c.g, c.b, c.a});
      p.strokeRoundedRect(s.x, s.y, s.w, s.h, 0, colors::kBorder);
      field(fieldBox(), controlText(control_), TextAlign::Left);
      if (focused_) p.focusRing(fieldBox().x, fieldBox().y, fieldBox().w, fieldBox().h);
      break;
    }
    case ControlKind::ImageWell: {
      const Box s = swatchBox();
      p.checkerboard(s.x, s.y, s.w, s.h);
      if (!thumbnail_.empty()) p.picture(thumbnail_.data(), thumbWidth_, thumbHeight_, s.x, s.y, s.w, s.h);
      p.strokeRoundedRect(s.x, s.y, s.w, s.h, 0, colors::kBorder);
      const std::string name = controlText(control_);
      // The top half names the picture, or prompts for one when there is no name. The bottom half
      // shows a hint only while a picture is set.
      p.text(name.empty() ? "Drop a picture here" : name, s.x + s.w + 6, 0, w - s.w - 6, h / 2,
             TextAlign::Left, name.empty() ? colors::kDimInk : colors::kInk);
      if (control_.image)
        p.text("Delete clears it", s.x + s.w + 6, h / 2, w - s.w - 6, h / 2, TextAlign::Left, colors::kDimInk,
               10);
      if (focused_) p.focusRing(s.x, s.y, s.w, s.h);
      break;
    }
    case ControlKind::None:
      break;
  }
}

}  // namespace vp::runner
