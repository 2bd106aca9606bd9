// The parameter panel's control model: which control a port gets, its range and menu, clamping,
// typed text, and the values handed to the renderer and kept as defaults.
#include "runner/parameters/parameter_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"

namespace vp::runner {
namespace {

using foundation::Dictionary;
using foundation::make;
using foundation::MutableArray;
using foundation::MutableDictionary;
using foundation::Number;
using foundation::Object;
using foundation::Ref;
using foundation::String;

struct Attributes {
  const char* type;
  std::optional<double> minimum, maximum;
  std::vector<std::string> menu;
};

Ref<Dictionary> attributes(const Attributes& a, const char* name = "Name") {
  auto d = make<MutableDictionary>();
  d->setObject(String::with(a.type), engine::QCPortAttributeTypeKey);
  d->setObject(String::with(name), engine::QCPortAttributeNameKey);
  if (a.minimum) d->setObject(Number::withDouble(*a.minimum), engine::QCPortAttributeMinimumValueKey);
  if (a.maximum) d->setObject(Number::withDouble(*a.maximum), engine::QCPortAttributeMaximumValueKey);
  if (!a.menu.empty()) {
    auto items = make<MutableArray>();
    for (const auto& m : a.menu) items->addObject(String::with(m));
    d->setObject(items, engine::QCPortAttributeMenuItemsKey);
  }
  return d;
}

TEST(ParameterControls, PortTypesAndAttributesGiveControlsRangesAndMenus) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Attributes attrs;
    Ref<Object> value;
    ControlKind kind;
    double number, minimum, maximum;
    bool bounded;
    std::string text;
  };
  const Case cases[] = {
      {"number with a range",
       {engine::QCPortTypeNumber, 0.0, 2.0, {}},
       Number::withDouble(0.5),
       ControlKind::Slider,
       0.5,
       0,
       2,
       true,
       "0.5"},
      {"number above its range is clamped",
       {engine::QCPortTypeNumber, -1.0, 1.0, {}},
       Number::withDouble(7),
       ControlKind::Slider,
       1,
       -1,
       1,
       true,
       "1"},
      {"range stored upside down",
       {engine::QCPortTypeNumber, 10.0, 0.0, {}},
       Number::withDouble(4),
       ControlKind::Slider,
       4,
       0,
       10,
       true,
       "4"},
      {"number without a range: 0..1 widened to hold it",
       {engine::QCPortTypeNumber, {}, {}, {}},
       Number::withDouble(40),
       ControlKind::Slider,
       40,
       0,
       80,
       false,
       "40"},
      {"negative number without a range",
       {engine::QCPortTypeNumber, {}, {}, {}},
       Number::withDouble(-3),
       ControlKind::Slider,
       -3,
       -6,
       1,
       false,
       "-3"},
      {"a range of one point is no range",
       {engine::QCPortTypeNumber, 2.0, 2.0, {}},
       Number::withDouble(0.25),
       ControlKind::Slider,
       0.25,
       0,
       1,
       false,
       "0.25"},
      {"an infinite bound is ignored",
       {engine::QCPortTypeNumber, 0.0, inf, {}},
       Number::withDouble(0.5),
       ControlKind::Slider,
       0.5,
       0,
       1,
       false,
       "0.5"},
      {"index with a menu shows the item",
       {engine::QCPortTypeIndex, {}, {}, {"Square", "Circle", "Star"}},
       Number::withInteger(1),
       ControlKind::Stepper,
       1,
       0,
       2,
       true,
       "Circle"},
      {"index past its menu is clamped to the last item",
       {engine::QCPortTypeIndex, {}, {}, {"A", "B"}},
       Number::withInteger(9),
       ControlKind::Stepper,
       1,
       0,
       1,
       true,
       "B"},
      {"index without a menu, never negative",
       {engine::QCPortTypeIndex, {}, {}, {}},
       Number::withInteger(-4),
       ControlKind::Stepper,
       0,
       0,
       2147483647.0,
       true,
       "0"},
      {"index with a range",
       {engine::QCPortTypeIndex, 2.0, 5.0, {}},
       Number::withDouble(3.6),
       ControlKind::Stepper,
       4,
       2,
       5,
       true,
       "4"},
      {"boolean",
       {engine::QCPortTypeBoolean, {}, {}, {}},
       Number::withBool(true),
       ControlKind::CheckBox,
       0,
       0,
       1,
       false,
       "on"},
      {"string",
       {engine::QCPortTypeString, {}, {}, {}},
       String::with("héllo"),
       ControlKind::TextField,
       0,
       0,
       1,
       false,
       "héllo"},
      {"virtual port takes text",
       {engine::QCPortTypeVirtual, {}, {}, {}},
       Number::withInteger(3),
       ControlKind::TextField,
       0,
       0,
       1,
       false,
       "3"},
      {"colour",
       {engine::QCPortTypeColor, {}, {}, {}},
       foundation::Color::withRGBA(1, 0.5f, 0, 1),
       ControlKind::ColorWell,
       0,
       0,
       1,
       false,
       "#ff8000"},
      {"translucent colour",
       {engine::QCPortTypeColor, {}, {}, {}},
       foundation::Color::withRGBA(0, 0, 1, 0.5f),
       ControlKind::ColorWell,
       0,
       0,
       1,
       false,
       "#0000ff80"},
      {"image without a picture",
       {engine::QCPortTypeImage, {}, {}, {}},
       nullptr,
       ControlKind::ImageWell,
       0,
       0,
       1,
       false,
       ""},
      {"structure: no control",
       {engine::QCPortTypeStructure, {}, {}, {}},
       nullptr,
       ControlKind::None,
       0,
       0,
       1,
       false,
       ""},
      {"mesh: no control",
       {engine::QCPortTypeMesh, {}, {}, {}},
       nullptr,
       ControlKind::None,
       0,
       0,
       1,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParameterControl control = makeParameterControl("inputKey", attributes(c.attrs).get(), c.value.get());
    EXPECT_EQ(control.kind, c.kind);
    EXPECT_EQ(control.key, "inputKey");
    EXPECT_EQ(control.name, "Name");
    EXPECT_EQ(controlText(control), c.text);
    if (c.kind == ControlKind::Slider || c.kind == ControlKind::Stepper) {
      EXPECT_DOUBLE_EQ(control.number, c.number);
      EXPECT_DOUBLE_EQ(control.minimum, c.minimum);
      EXPECT_DOUBLE_EQ(control.maximum, c.maximum);
      EXPECT_EQ(control.bounded, c.bounded);
    }
  }
}

TEST(ParameterControls, TheDefaultAttributeStandsInForAMissingValueAndResetKeepsTheFirstValue) {
  auto a = attributes({engine::QCPortTypeNumber, 0.0, 10.0, {}});
  static_cast<MutableDictionary*>(a.get())->setObject(Number::withDouble(3),
                                                      engine::QCPortAttributeDefaultValueKey);
  ParameterControl c = makeParameterControl("k", a.get(), nullptr);
  EXPECT_DOUBLE_EQ(c.number, 3);
  setControlNumber(c, 8);
  EXPECT_DOUBLE_EQ(foundation::doubleValue(c.defaultValue.get()), 3);
  // A port without a name shows its key.
  auto unnamed = make<MutableDictionary>();
  unnamed->setObject(String::with(engine::QCPortTypeBoolean), engine::QCPortAttributeTypeKey);
  EXPECT_EQ(makeParameterControl("inputFlag", unnamed.get(), nullptr).name, "inputFlag");
}

TEST(ParameterControls, SlidersStepAndFollowTheTrackWithinTheirRange) {
  ParameterControl bounded = makeParameterControl(
      "k", attributes({engine::QCPortTypeNumber, 0.0, 2.0, {}}).get(), Number::withDouble(1.99).get());
  stepControl(bounded, 1, false);  // + 1/100 of the range, clamped
  EXPECT_DOUBLE_EQ(bounded.number, 2);
  stepControl(bounded, -1, true);  // - 1/10
  EXPECT_NEAR(bounded.number, 1.8, 1e-12);
  setSliderFraction(bounded, 0.25);
  EXPECT_DOUBLE_EQ(bounded.number, 0.5);
  EXPECT_DOUBLE_EQ(sliderFraction(bounded), 0.25);
  setSliderFraction(bounded, 7);  // a drag past the end stops at the end
  EXPECT_DOUBLE_EQ(bounded.number, 2);

  // Unbounded: typed values widen the range, drags stay within it.
  ParameterControl open = makeParameterControl("k", attributes({engine::QCPortTypeNumber, {}, {}, {}}).get(),
                                               Number::withDouble(0.5).get());
  std::string error;
  ASSERT_TRUE(setControlText(open, " 250 ", &error));
  EXPECT_DOUBLE_EQ(open.number, 250);
  EXPECT_DOUBLE_EQ(open.maximum, 500);
  setSliderFraction(open, 1.5);
  EXPECT_DOUBLE_EQ(open.number, 500);

  ParameterControl stepper =
      makeParameterControl("k", attributes({engine::QCPortTypeIndex, {}, {}, {"A", "B", "C"}}).get(),
                           Number::withInteger(0).get());
  stepControl(stepper, -1, false);
  EXPECT_DOUBLE_EQ(stepper.number, 0);
  stepControl(stepper, 1, true);
  EXPECT_DOUBLE_EQ(stepper.number, 2);
  EXPECT_EQ(foundation::integerValue(controlValue(stepper).get()), 2);
}

TEST(ParameterControls, TypedTextIsTakenOrRefusedWithTheReason) {
  struct Case {
    Attributes attrs;
    const char* typed;
    bool taken;
    std::string shown;  // the control's text afterwards
    std::string error;
  };
  const Case cases[] = {
      {{engine::QCPortTypeNumber, 0.0, 1.0, {}}, "0.75", true, "0.75", ""},
      {{engine::QCPortTypeNumber, 0.0, 1.0, {}}, "5", true, "1", ""},
      {{engine::QCPortTypeNumber, 0.0, 1.0, {}}, "abc", false, "0", "'abc' is not a number"},
      {{engine::QCPortTypeNumber, 0.0, 1.0, {}}, "nan", false, "0", "'nan' is not a number"},
      {{engine::QCPortTypeNumber, 0.0, 1.0, {}}, "1e999", false, "0", "'1e999' is not a number"},
      {{engine::QCPortTypeIndex, {}, {}, {"Square", "Circle"}}, "Circle", true, "Circle", ""},
      {{engine::QCPortTypeIndex, {}, {}, {"Square", "Circle"}}, "1", true, "Circle", ""},
      {{engine::QCPortTypeIndex, {}, {}, {"Square", "Circle"}},
       "Star",
       false,
       "Square",
       "'Star' is not one of the menu's items"},
      {{engine::QCPortTypeIndex, {}, {}, {}}, "2.5", false, "0", "'2.5' is not a whole number"},
      {{engine::QCPortTypeColor, {}, {}, {}}, "#f00", true, "#ff0000", ""},
      {{engine::QCPortTypeColor, {}, {}, {}}, "#00ff0080", true, "#00ff0080", ""},
      {{engine::QCPortTypeColor, {}, {}, {}}, "0, 0.5, 1", true, "#0080ff", ""},
      {{engine::QCPortTypeColor, {}, {}, {}},
       "0, 2, 1",
       false,
       "#000000",
       "'0, 2, 1' is not a colour (#rrggbb, #rrggbbaa or r, g, b from 0 to 1)"},
      {{engine::QCPortTypeColor, {}, {}, {}},
       "#12345",
       false,
       "#000000",
       "'#12345' is not a colour (#rrggbb, #rrggbbaa or r, g, b from 0 to 1)"},
      {{engine::QCPortTypeString, {}, {}, {}}, "  spaced  ", true, "  spaced  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ParameterControl control = makeParameterControl("k", attributes(c.attrs).get(), nullptr);
    std::string error;
    EXPECT_EQ(setControlText(control, c.typed, &error), c.taken);
    EXPECT_EQ(controlText(control), c.shown);
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParameterControls, ValuesForTheRendererAndForTheSavedDefaultsRoundTrip) {
  auto colour = makeParameterControl("c", attributes({engine::QCPortTypeColor, {}, {}, {}}).get(),
                                     foundation::Color::withRGBA(0.2f, 0.4f, 0.6f, 0.8f).get());
  const Ref<Object> value = controlValue(colour);
  auto* c = foundation::as<foundation::Color>(value.get());
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->g, 0.4f);
  // Saved as the composition format's colour dictionary, a property-list value.
  Ref<Object> stored = storedControlValue(colour);
  auto* d = foundation::as<Dictionary>(stored.get());
  ASSERT_TRUE(d);
  EXPECT_NEAR(foundation::doubleValue(d->objectForKey("alpha")), 0.8, 1e-6);
  auto other = makeParameterControl("c", attributes({engine::QCPortTypeColor, {}, {}, {}}).get(), nullptr);
  ASSERT_TRUE(restoreControlValue(other, stored.get()));
  EXPECT_EQ(other.color, colour.color);

  auto flag = makeParameterControl("b", attributes({engine::QCPortTypeBoolean, {}, {}, {}}).get(), nullptr);
  EXPECT_TRUE(restoreControlValue(flag, Number::withBool(true).get()));
  EXPECT_TRUE(foundation::boolValue(controlValue(flag).get()));

  // A saved value of the wrong kind changes nothing: a string for a number, a number for text.
  auto number = makeParameterControl("n", attributes({engine::QCPortTypeNumber, 0.0, 1.0, {}}).get(),
                                     Number::withDouble(0.3).get());
  EXPECT_FALSE(restoreControlValue(number, String::with("0.9").get()));
  EXPECT_DOUBLE_EQ(number.number, 0.3);
  // A saved number outside the port's range is clamped to it.
  EXPECT_TRUE(restoreControlValue(number, Number::withDouble(12).get()));
  EXPECT_DOUBLE_EQ(number.number, 1);
  auto text = makeParameterControl("t", attributes({engine::QCPortTypeString, {}, {}, {}}).get(),
                                   String::with("a").get());
  EXPECT_FALSE(restoreControlValue(text, Number::withInteger(1).get()));
  EXPECT_FALSE(restoreControlValue(text, nullptr));
  EXPECT_EQ(text.text, "a");

  // A picture well saves the file its picture came from, and nothing for the composition's own.
  auto well = makeParameterControl("i", attributes({engine::QCPortTypeImage, {}, {}, {}}).get(), nullptr);
  EXPECT_FALSE(storedControlValue(well));
  well.imagePath = "/pictures/a.png";
  EXPECT_EQ(foundation::stringValue(storedControlValue(well).get()), "/pictures/a.png");
  EXPECT_EQ(controlText(well), "a.png");
}

}  // namespace
}  // namespace vp::runner
