// One control of the parameter panel, beside its input's label: it holds the control's model
// (parameter_controls.h), draws it, and answers the pointer and the keyboard. The panel routes
// events to it (hit-testing, focus); the control reports each change a person makes through its
// change handler.
//
// Pointer: a slider follows a drag along its track; a stepper steps at its arrows; a check box
// toggles; a click in a number, text or colour field starts editing it.
// Keyboard, when focused: arrows change sliders and steppers (Shift: ten times as much), Space or
// Enter toggles a check box, Enter starts and ends editing a field, Escape abandons the edit, typing
// starts an edit in place of the value, Delete clears a picture.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/event.h"
#include "host/window.h"
#include "runner/parameters/parameter_controls.h"

namespace vp::runner {

class ParameterControlView final : public host::View {
 public:
  using ChangeHandler = std::function<void(ParameterControlView&)>;
  // A text that could not be taken ("'abc' is not a number"), for the panel to show.
  using ErrorHandler = std::function<void(const std::string&)>;

  ParameterControlView(foundation::Rect frame, ParameterControl control);

  const ParameterControl& control() const noexcept { return control_; }
  // Replaces the value without reporting a change (defaults restored, values loaded).
  void setValue(const foundation::Object* value);
  bool restoreValue(const foundation::Object* stored);
  // A picture from a file: the engine image, its thumbnail (premultiplied RGBA rows) and the path.
  void setPicture(foundation::Ref<foundation::Object> image, std::vector<uint8_t> thumbnail, int width,
                  int height, std::string path);
  void setChangeHandler(ChangeHandler h) { changed_ = std::move(h); }
  void setErrorHandler(ErrorHandler h) { error_ = std::move(h); }

  bool isFocused() const noexcept { return focused_; }
  void setFocused(bool on);
  bool isEditing() const noexcept { return editing_; }
  const std::string& editText() const noexcept { return editText_; }
  // Ends an edit in progress, taking its text (false when the text was refused).
  bool commitEdit();

  // Pointer events in the view's own coordinates (points, origin lower-left).
  void pointerDown(foundation::Point p);
  void pointerDragged(foundation::Point p);
  void pointerUp(foundation::Point p);
  // A key for the focused control; false when it is not the control's (Tab, menu keys).
  bool handleKey(const host::Event& e);

  bool drawsInCanvas() const override { return true; }
  void drawInCanvas(const host::PixelCanvas& canvas, foundation::Rect frameInCanvas) override;

 private:
  struct Box {
    double x, y, w, h;  // points from the view's top-left corner
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  Box fieldBox() const;  // the editable text, if the control has one
  Box trackBox() const;
  Box checkBox() const;
  Box swatchBox() const;
  double knobRadius() const;
  void report();
  void startEditing(std::string initial, bool replaceOnType);
  void cancelEdit();
  void setSliderFromX(double x);

  ParameterControl control_;
  ChangeHandler changed_;
  ErrorHandler error_;
  bool focused_ = false;
  bool editing_ = false;
  bool replaceOnType_ = false;  // the first key typed replaces the whole text
  bool dragging_ = false;
  std::string editText_;
  std::vector<uint8_t> thumbnail_;
  int thumbWidth_ = 0, thumbHeight_ = 0;
};

}  // namespace vp::runner
