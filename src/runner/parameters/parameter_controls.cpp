#include "runner/parameters/parameter_controls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/engine.h"

namespace vp::runner {

using foundation::Dictionary;
using foundation::Kind;
using foundation::Number;
using foundation::Object;
using foundation::Ref;
using foundation::String;

namespace {

constexpr double kLargestIndex = 2147483647.0;

bool isFinite(double v) { return std::isfinite(v); }

// An unbounded slider's range: 0..1 widened to twice the value on its side, so the value sits in
// the middle of its half and can be dragged either way.
void widenToHold(ParameterControl& c, double v) {
  if (v < c.minimum) c.minimum = std::min(v * 2, v - 1);
  if (v > c.maximum) c.maximum = std::max(v * 2, v + 1);
}

ControlKind kindForType(std::string_view type) {
  if (type == engine::QCPortTypeNumber) return ControlKind::Slider;
  if (type == engine::QCPortTypeIndex) return ControlKind::Stepper;
  if (type == engine::QCPortTypeBoolean) return ControlKind::CheckBox;
  if (type == engine::QCPortTypeString || type == engine::QCPortTypeVirtual) return ControlKind::TextField;
  if (type == engine::QCPortTypeColor) return ControlKind::ColorWell;
  if (type == engine::QCPortTypeImage) return ControlKind::ImageWell;
  return ControlKind::None;
}

bool colorFromObject(const Object* o, ControlColor* out) {
  if (auto* c = foundation::as<foundation::Color>(o)) {
    *out = ControlColor{c->r, c->g, c->b, c->a};
    return true;
  }
  if (auto* d = foundation::as<Dictionary>(o)) {
    const Object* r = d->objectForKey("red");
    const Object* g = d->objectForKey("green");
    const Object* b = d->objectForKey("blue");
    if (!r || !g || !b) return false;
    const Object* a = d->objectForKey("alpha");
    auto unit = [](const Object* x) { return std::clamp(foundation::floatValue(x), 0.0f, 1.0f); };
    *out = ControlColor{unit(r), unit(g), unit(b), a ? unit(a) : 1.0f};
    return true;
  }
  return false;
}

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string formatNumber(double v) {
  if (!isFinite(v)) return "0";
  char buf[64];
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.4f", v);
    // Trailing zeros say nothing: "1.5000" reads as "1.5".
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
  }
  return std::string(buf) == "-0" ? "0" : buf;
}

bool parseNumber(std::string_view text, double* out) {
  const std::string s(trimmed(text));
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !isFinite(v)) return false;
  *out = v;
  return true;
}

bool parseColor(std::string_view text, ControlColor* out) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s.front() == '#') {
    s.remove_prefix(1);
    std::vector<int> d;
    for (char ch : s) {
      const int v = hexDigit(ch);
      if (v < 0) return false;
      d.push_back(v);
    }
    float c[4] = {0, 0, 0, 1};
    if (d.size() == 3) {
      for (int i = 0; i < 3; ++i) c[i] = float(d[size_t(i)] * 17) / 255.0f;
    } else if (d.size() == 6 || d.size() == 8) {
      for (size_t i = 0; i < d.size() / 2; ++i) c[i] = float(d[2 * i] * 16 + d[2 * i + 1]) / 255.0f;
    } else {
      return false;
    }
    *out = ControlColor{c[0], c[1], c[2], c[3]};
    return true;
  }
  // "r, g, b[, a]" with components 0..1.
  float c[4] = {0, 0, 0, 1};
  size_t n = 0;
  while (!s.empty()) {
    const size_t comma = s.find(',');
    double v = 0;
    if (n == 4 || !parseNumber(s.substr(0, comma), &v) || v < 0 || v > 1) return false;
    c[n++] = float(v);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (n < 3) return false;
  *out = ControlColor{c[0], c[1], c[2], c[3]};
  return true;
}

std::string formatColor(const ControlColor& c) {
  auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  char buf[16];
  if (byte(c.a) == 255)
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  else
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
  return buf;
}

ParameterControl makeParameterControl(std::string key, const Dictionary* attributes, const Object* value) {
  ParameterControl c;
  c.key = std::move(key);
  if (attributes) {
    c.type = foundation::stringValue(attributes->objectForKey(engine::QCPortAttributeTypeKey));
    c.name = foundation::stringValue(attributes->objectForKey(engine::QCPortAttributeNameKey));
  }
  if (c.name.empty()) c.name = c.key;
  c.kind = kindForType(c.type);
  const Object* minimum =
      attributes ? attributes->objectForKey(engine::QCPortAttributeMinimumValueKey) : nullptr;
  const Object* maximum =
      attributes ? attributes->objectForKey(engine::QCPortAttributeMaximumValueKey) : nullptr;
  const Object* fallback =
      attributes ? attributes->objectForKey(engine::QCPortAttributeDefaultValueKey) : nullptr;
  if (!value) value = fallback;

  if (c.kind == ControlKind::Slider || c.kind == ControlKind::Stepper) {
    if (c.kind == ControlKind::Stepper) {
      c.minimum = 0;
      c.maximum = kLargestIndex;
      if (auto* menu = attributes ? foundation::as<foundation::Array>(
                                        attributes->objectForKey(engine::QCPortAttributeMenuItemsKey))
                                  : nullptr) {
        for (const auto& item : menu->items()) c.menuItems.push_back(foundation::stringValue(item.get()));
      }
    }
    double lo = minimum ? foundation::doubleValue(minimum) : 0;
    double hi = maximum ? foundation::doubleValue(maximum) : 0;
    if (!isFinite(lo)) minimum = nullptr;
    if (!isFinite(hi)) maximum = nullptr;
    if (minimum && maximum && lo > hi) std::swap(lo, hi);  // a range stored upside down
    if (minimum && maximum && lo < hi) {
      c.minimum = lo;
      c.maximum = hi;
      c.bounded = true;
    } else if (c.kind == ControlKind::Stepper && minimum && lo >= 0) {
      c.minimum = std::floor(lo);
    }
    if (c.kind == ControlKind::Stepper) {
      c.minimum = std::max(0.0, std::ceil(c.minimum));
      c.maximum = std::floor(c.maximum);
      if (!c.menuItems.empty()) {
        c.minimum = 0;
        c.maximum = double(c.menuItems.size() - 1);
      }
      c.bounded = true;
    }
  }
  setControlValue(c, value);
  c.defaultValue = controlValue(c);
  return c;
}

void setControlNumber(ParameterControl& c, double v) {
  if (!isFinite(v)) return;
  if (c.kind == ControlKind::Stepper) v = std::round(v);
  if (c.bounded)
    v = std::clamp(v, c.minimum, c.maximum);
  else
    widenToHold(c, v);
  c.number = v;
}

void setControlValue(ParameterControl& c, const Object* value) {
  switch (c.kind) {
    case ControlKind::Slider:
    case ControlKind::Stepper:
      setControlNumber(c, foundation::doubleValue(value));
      break;
    case ControlKind::CheckBox:
      c.boolean = foundation::boolValue(value);
      break;
    case ControlKind::TextField:
      c.text = foundation::stringValue(value);
      break;
    case ControlKind::ColorWell: {
      ControlColor col;
      c.color = colorFromObject(value, &col) ? col : ControlColor{};
      break;
    }
    case ControlKind::ImageWell:
      c.image = value && value->kind() == Kind::Other ? Ref<Object>(const_cast<Object*>(value)) : nullptr;
      break;
    case ControlKind::None:
      break;
  }
}

Ref<Object> controlValue(const ParameterControl& c) {
  switch (c.kind) {
    case ControlKind::Slider:
      return Number::withDouble(c.number);
    case ControlKind::Stepper:
      return Number::withInteger(int64_t(c.number));
    case ControlKind::CheckBox:
      return Number::withBool(c.boolean);
    case ControlKind::TextField:
      return String::with(c.text);
    case ControlKind::ColorWell:
      return foundation::Color::withRGBA(c.color.r, c.color.g, c.color.b, c.color.a);
    case ControlKind::ImageWell:
      return c.image;
    case ControlKind::None:
      break;
  }
  return nullptr;
}

Ref<Object> storedControlValue(const ParameterControl& c) {
  if (c.kind == ControlKind::ColorWell) {
    auto d = foundation::make<foundation::MutableDictionary>();
    d->setObject(Number::withDouble(c.color.r), "red");
    d->setObject(Number::withDouble(c.color.g), "green");
    d->setObject(Number::withDouble(c.color.b), "blue");
    d->setObject(Number::withDouble(c.color.a), "alpha");
    return d;
  }
  if (c.kind == ControlKind::ImageWell)
    return c.imagePath.empty() ? nullptr : Ref<Object>(String::with(c.imagePath));
  return controlValue(c);
}

bool restoreControlValue(ParameterControl& c, const Object* stored) {
  if (!stored) return false;
  const Kind k = stored->kind();
  switch (c.kind) {
    case ControlKind::Slider:
    case ControlKind::Stepper:
    case ControlKind::CheckBox:
      if (k != Kind::Number) return false;
      setControlValue(c, stored);
      return true;
    case ControlKind::TextField:
      if (k != Kind::String) return false;
      c.text = foundation::stringValue(stored);
      return true;
    case ControlKind::ColorWell:
      return colorFromObject(stored, &c.color);
    case ControlKind::ImageWell:  // the picture is read again by whoever owns the control
    case ControlKind::None:
      return false;
  }
  return false;
}

void stepControl(ParameterControl& c, int direction, bool large) {
  if (c.kind == ControlKind::Stepper) {
    setControlNumber(c, c.number + direction * (large ? 10 : 1));
  } else if (c.kind == ControlKind::Slider) {
    const double span = c.maximum - c.minimum;
    setControlNumber(c, c.number + direction * span * (large ? 0.1 : 0.01));
  }
}

double sliderFraction(const ParameterControl& c) {
  const double span = c.maximum - c.minimum;
  if (!(span > 0)) return 0;
  return std::clamp((c.number - c.minimum) / span, 0.0, 1.0);
}

void setSliderFraction(ParameterControl& c, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // A drag stays within the range shown: an unbounded slider widens only for typed values.
  double v = c.minimum + fraction * (c.maximum - c.minimum);
  if (c.kind == ControlKind::Stepper) v = std::round(v);
  c.number = std::clamp(v, c.minimum, c.maximum);
}

std::string controlText(const ParameterControl& c) {
  switch (c.kind) {
    case ControlKind::Slider:
      return formatNumber(c.number);
    case ControlKind::Stepper: {
      const auto i = size_t(c.number);
      return i < c.menuItems.size() ? c.menuItems[i] : formatNumber(c.number);
    }
    case ControlKind::CheckBox:
      return c.boolean ? "on" : "off";
    case ControlKind::TextField:
      return c.text;
    case ControlKind::ColorWell:
      return formatColor(c.color);
    case ControlKind::ImageWell: {
      if (c.imagePath.empty()) return c.image ? "(picture)" : "";
      const size_t slash = c.imagePath.find_last_of('/');
      return slash == std::string::npos ? c.imagePath : c.imagePath.substr(slash + 1);
    }
    case ControlKind::None:
      break;
  }
  return {};
}

bool setControlText(ParameterControl& c, std::string_view text, std::string* error) {
  switch (c.kind) {
    case ControlKind::Slider: {
      double v = 0;
      if (!parseNumber(text, &v)) {
        *error = "'" + std::string(trimmed(text)) + "' is not a number";
        return false;
      }
      setControlNumber(c, v);
      return true;
    }
    case ControlKind::Stepper: {
      for (size_t i = 0; i < c.menuItems.size(); ++i)
        if (c.menuItems[i] == trimmed(text)) {
          setControlNumber(c, double(i));
          return true;
        }
      double v = 0;
      if (!parseNumber(text, &v) || v != std::floor(v)) {
        *error = "'" + std::string(trimmed(text)) + "' is not " +
                 (c.menuItems.empty() ? "a whole number" : "one of the menu's items");
        return false;
      }
      setControlNumber(c, v);
      return true;
    }
    case ControlKind::TextField:
      c.text = std::string(text);
      return true;
    case ControlKind::ColorWell:
      if (!parseColor(text, &c.color)) {
        *error = "'" + std::string(trimmed(text)) +
                 "' is not a colour (#rrggbb, #rrggbbaa or r, g, b from 0 to 1)";
        return false;
      }
      return true;
    case ControlKind::CheckBox:
    case ControlKind::ImageWell:
    case ControlKind::None:
      break;
  }
  *error = "this input takes no typed value";
  return false;
}

}  // namespace vp::runner
