// The parameter panel's controls drawn into a software canvas, checked at pixels whose colours
// follow from the control's geometry (148 x 15 points, one pixel per point).
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "runner/views/parameter_control_view.h"

namespace vp::runner {
namespace {

using foundation::make;
using foundation::MutableDictionary;
using foundation::Number;
using foundation::Rect;
using foundation::String;

struct Rgb {
  int r, g, b;
};

class ControlDrawing : public ::testing::Test {
 protected:
  static constexpr int kWidth = 148, kHeight = 15;

  void draw(const char* type, foundation::Ref<foundation::Object> value, double minimum = 0,
            double maximum = 0) {
    auto a = make<MutableDictionary>();
    a->setObject(String::with(type), engine::QCPortAttributeTypeKey);
    if (maximum > minimum) {
      a->setObject(Number::withDouble(minimum), engine::QCPortAttributeMinimumValueKey);
      a->setObject(Number::withDouble(maximum), engine::QCPortAttributeMaximumValueKey);
    }
    auto view = make<ParameterControlView>(Rect{{0, 0}, {kWidth, kHeight}},
                                           makeParameterControl("k", a.get(), value.get()));
    pixels_.assign(size_t(kWidth) * kHeight, 0);
    host::PixelCanvas canvas{reinterpret_cast<uint8_t*>(pixels_.data()), kWidth, kHeight, kWidth * 4, 1.0f};
    host::drawViewTree(*view, canvas);
  }
  Rgb at(int x, int y) const {
    const uint32_t p = pixels_[size_t(y) * kWidth + size_t(x)];
    return Rgb{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
  }
  static void expectNear(Rgb got, Rgb want) {
    EXPECT_NEAR(got.r, want.r, 3);
    EXPECT_NEAR(got.g, want.g, 3);
    EXPECT_NEAR(got.b, want.b, 3);
  }

  std::vector<uint32_t> pixels_;
};

constexpr Rgb kAccent{48, 112, 217};  // 0.19, 0.44, 0.85
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kTrack{199, 199, 199};  // 0.78

TEST_F(ControlDrawing, ACheckBoxIsFilledWhenOnAndWhiteWhenOff) {
  // The box: 13 points square at (1, 1).
  draw(engine::QCPortTypeBoolean, Number::withBool(true));
  expectNear(at(7, 2), kAccent);
  EXPECT_EQ(pixels_[size_t(7) * kWidth + 40], 0u);  // nothing drawn right of the box
  draw(engine::QCPortTypeBoolean, Number::withBool(false));
  expectNear(at(7, 7), kWhite);
}

TEST_F(ControlDrawing, ASliderFillsItsTrackUpToTheValue) {
  // Track from x = 7 to 83 (the knob's radius and the number field kept clear), the value a quarter
  // of the range: the knob at x = 26, filled left of it, grey right of it.
  draw(engine::QCPortTypeNumber, Number::withDouble(0.5), 0, 2);
  expectNear(at(12, 7), kAccent);
  expectNear(at(60, 7), kTrack);
  expectNear(at(26, 7), kWhite);                                   // the knob's face
  expectNear(at(100, 3), Rgb{252, 252, 252});                      // the number field
  draw(engine::QCPortTypeNumber, Number::withDouble(1.75), 0, 2);  // seven eighths: x = 73.5
  expectNear(at(60, 7), kAccent);
}

TEST_F(ControlDrawing, AColourWellShowsItsColour) {
  draw(engine::QCPortTypeColor, foundation::Color::withRGBA(1, 0.5f, 0, 1));
  expectNear(at(14, 7), Rgb{255, 128, 0});
  // Half transparent over the chequer: never the plain colour.
  draw(engine::QCPortTypeColor, foundation::Color::withRGBA(0, 0, 1, 0.5f));
  const Rgb c = at(14, 7);
  EXPECT_GT(c.r, 90);
  EXPECT_GT(c.b, 220);
}

}  // namespace
}  // namespace vp::runner
