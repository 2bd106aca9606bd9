// The one place where X11/SDL coordinates (origin at the top-left of the virtual desktop, y down)
// become screen coordinates (origin at the lower-left of the primary screen, y up) and back.
#pragma once

#include <cmath>

#include "host/types.h"

namespace vp::host::sdl {

struct DesktopRect {  // SDL/X11: top-left origin, y down, whole pixels
  int x = 0, y = 0, w = 0, h = 0;
};

class Coordinates {
 public:
  // The primary screen's bounds in SDL coordinates.
  void setPrimary(DesktopRect primary) noexcept { primary_ = primary; }
  DesktopRect primary() const noexcept { return primary_; }

  Rect toScreen(DesktopRect r) const noexcept {
    return Rect{
        {static_cast<float>(r.x - primary_.x), static_cast<float>(primary_.y + primary_.h - (r.y + r.h))},
        {static_cast<float>(r.w), static_cast<float>(r.h)}};
  }
  Point pointToScreen(float x, float y) const noexcept {
    return Point{x - static_cast<float>(primary_.x), static_cast<float>(primary_.y + primary_.h) - y};
  }
  // Rounded to whole pixels; sizes never below 1.
  DesktopRect toDesktop(Rect r) const noexcept {
    const int w = r.size.width >= 1 ? static_cast<int>(r.size.width + 0.5f) : 1;
    const int h = r.size.height >= 1 ? static_cast<int>(r.size.height + 0.5f) : 1;
    const int x = static_cast<int>(std::lround(r.origin.x)) + primary_.x;
    const int bottom = static_cast<int>(std::lround(r.origin.y));
    return DesktopRect{x, primary_.y + primary_.h - bottom - h, w, h};
  }

 private:
  DesktopRect primary_{0, 0, 1, 1};
};

}  // namespace vp::host::sdl
