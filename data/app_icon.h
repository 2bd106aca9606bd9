// The application's own icon, built into the programs: PNG bytes for files written beside bundles,
// and straight RGBA pixels for window icons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vp::data {

// PNG of the icon, 64 or 256 pixels square.
std::span<const uint8_t> iconPNG64();
std::span<const uint8_t> iconPNG256();

struct IconPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // straight alpha, rows from the top
};

// The 64-pixel icon decoded; empty when it cannot be decoded.
IconPixels iconPixels64();

}  // namespace vp::data
