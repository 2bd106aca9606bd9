// The parameter panel's controls as data: which control a published input gets from its port type
// and attributes, the value it holds, its range and menu, and the value objects handed to the
// renderer and to the saved defaults. No drawing and no host here.
//
//   number   -> slider with a number field; range from the attributes' minimum and maximum (values
//               are clamped to it), else one that grows to hold whatever is typed
//   index    -> stepper; the attributes' menu items name the values (the range is the menu's)
//   boolean  -> check box
//   string   -> text field (and virtual ports, which take what is typed)
//   colour   -> colour well showing the colour as #rrggbb[aa], typed in the same forms
//   image    -> picture well taking a dropped file
//   others (structure, mesh) -> no control
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/object.h"

namespace vp::runner {

enum class ControlKind { None, Slider, Stepper, CheckBox, TextField, ColorWell, ImageWell };

struct ControlColor {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const ControlColor&) const = default;
};

struct ParameterControl {
  std::string key;   // the port key
  std::string name;  // the display name
  std::string type;  // QCPortType…
  ControlKind kind = ControlKind::None;

  // Sliders and steppers.
  double number = 0;
  double minimum = 0, maximum = 1;
  bool bounded = false;  // the range is the port's own: values are clamped to it
  std::vector<std::string> menuItems;
  // Check boxes, text fields, colour wells.
  bool boolean = false;
  std::string text;
  ControlColor color;
  // Picture wells: the picture (an engine image) and the file it came from, empty for the
  // composition's own picture.
  foundation::Ref<foundation::Object> image;
  std::string imagePath;

  // The composition's own value, for Reset.
  foundation::Ref<foundation::Object> defaultValue;
};

// The control for a port: `attributes` is the port's attribute dictionary, `value` its value now.
ParameterControl makeParameterControl(std::string key, const foundation::Dictionary* attributes,
                                      const foundation::Object* value);

// Takes a value object (lenient, as the renderer reads values): clamped to a bounded range,
// widening an unbounded one. Picture wells take engine images only.
void setControlValue(ParameterControl& c, const foundation::Object* value);
// The value as the renderer takes it: Number, String, Color, the image, or null for none.
foundation::Ref<foundation::Object> controlValue(const ParameterControl& c);
// The value as a property-list object for the saved defaults (colours as red/green/blue/alpha
// dictionaries, pictures as their file path); null for what cannot be saved.
foundation::Ref<foundation::Object> storedControlValue(const ParameterControl& c);
// Reads a saved value back; false when it does not suit the control (nothing changes).
bool restoreControlValue(ParameterControl& c, const foundation::Object* stored);

// Sliders and steppers: sets the number, clamped (bounded) or widening the range (unbounded);
// steppers keep whole numbers.
void setControlNumber(ParameterControl& c, double v);
// The arrow keys: a stepper moves by one, a slider by a hundredth of its range (`large`: a tenth).
void stepControl(ParameterControl& c, int direction, bool large);
// Where the value sits along a slider, 0..1, and the value at such a place.
double sliderFraction(const ParameterControl& c);
void setSliderFraction(ParameterControl& c, double fraction);

// The text a field shows: the number, the menu item, the string, the colour as #rrggbb[aa].
std::string controlText(const ParameterControl& c);
// Takes typed text. False, with the reason, when it does not read as a value for the control.
bool setControlText(ParameterControl& c, std::string_view text, std::string* error);

std::string formatNumber(double v);
bool parseNumber(std::string_view text, double* out);
// "#rgb", "#rrggbb", "#rrggbbaa" or "r, g, b[, a]" with components 0..1.
bool parseColor(std::string_view text, ControlColor* out);
std::string formatColor(const ControlColor& c);

}  // namespace vp::runner
