// The image filters a QCImageFilter node names by its identifier: each one's parameters (names,
// defaults, units as the ports show them) and the recipe it makes. Every filter is written from its
// published mathematical description; the recipes are steps of the filter graph (filter_graph.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/gl/filter_graph.h"

namespace vp::engine::gl {

enum class FilterParamKind : uint8_t {
  Image,
  Number,
  Angle,      // shown in degrees on the port, radians in the formula
  Color,      // straight-alpha RGBA
  Point,      // _X, _Y
  Point3,     // _X, _Y, _Z
  Vector4,    // _X, _Y, _Z, _W
  Rectangle,  // _X, _Y (origin), _Z (width), _W (height)
  Transform,  // _TranslateX, _TranslateY, _ScaleX, _ScaleY, _Rotate (degrees), _OriginX, _OriginY
  Boolean,
};

struct FilterParam {
  const char* name;
  FilterParamKind kind;
  double def[4] = {0, 0, 0, 0};
};

// The value of one parameter as the recipe builder reads it.
struct FilterValue {
  double v[7] = {0, 0, 0, 0, 0, 0, 0};
  Ref<GLImage> image;
};

struct FilterDefinition {
  const char* identifier;
  std::vector<FilterParam> params;
  // Null when the result is empty (a missing image input).
  Ref<GLImage> (*build)(const std::vector<FilterValue>& values);
};

// `image` placed by the affine map x' = m0·x + m2·y + m4, y' = m1·x + m3·y + m5 (for scripts).
Ref<GLImage> affineImage(const Ref<GLImage>& image, const double m[6]);

// Null for an identifier nobody defined.
const FilterDefinition* findFilter(std::string_view identifier);
std::vector<std::string> filterIdentifiers();

// The port names of one parameter, in the order of FilterValue::v.
std::vector<std::string> filterPortNames(const FilterParam& param);
// Default component values of a parameter (a transform's identity, a rectangle's default).
FilterValue defaultFilterValue(const FilterParam& param);

}  // namespace vp::engine::gl
