// Drawing for the parameter panel, with Cairo and Pango into the panel window's software canvas.
//
// Why this and not an immediate-mode GUI in a GL context of its own: the panel is a small form that
// changes only when a person touches it, so it is drawn on demand by the host's software painter;
// it needs no second GL context beside the renderer's (one context, used by whichever thread
// renders, on machines that may only have a software rasteriser), nothing redrawn every refresh,
// and its text is shaped by Pango like the compositions' own text. Drawing into a plain pixel buffer
// also lets tests check the panel's pixels without a display.
//
// Coordinates are points from the top-left corner of the view being drawn.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string_view>

#include "host/window.h"

namespace vp::runner {

struct PanelColor {
  double r, g, b, a = 1.0;
};

namespace panel_colors {
inline constexpr PanelColor kInk{0.12, 0.12, 0.12};
inline constexpr PanelColor kDimInk{0.45, 0.45, 0.45};
inline constexpr PanelColor kField{1, 1, 1};
inline constexpr PanelColor kBorder{0.62, 0.62, 0.62};
inline constexpr PanelColor kAccent{0.19, 0.44, 0.85};
inline constexpr PanelColor kTrack{0.78, 0.78, 0.78};
inline constexpr PanelColor kButton{0.97, 0.97, 0.97};
inline constexpr PanelColor kError{0.75, 0.1, 0.1};
}  // namespace panel_colors

enum class TextAlign { Left, Center, Right };

class PanelPainter {
 public:
  // Draws into `frameInCanvas` (pixels) of the canvas; `height` points tall.
  PanelPainter(const host::PixelCanvas& canvas, foundation::Rect frameInCanvas);
  ~PanelPainter();
  PanelPainter(const PanelPainter&) = delete;
  PanelPainter& operator=(const PanelPainter&) = delete;
  bool ok() const noexcept { return cr_ != nullptr; }

  void fillRect(double x, double y, double w, double h, PanelColor c);
  void fillRoundedRect(double x, double y, double w, double h, double radius, PanelColor c);
  void strokeRoundedRect(double x, double y, double w, double h, double radius, PanelColor c,
                         double width = 1);
  void fillCircle(double cx, double cy, double radius, PanelColor c);
  void strokeCircle(double cx, double cy, double radius, PanelColor c, double width = 1);
  void checkMark(double x, double y, double size, PanelColor c);
  void triangle(double cx, double cy, double size, bool pointsLeft, PanelColor c);
  // A grey and white chequer, under colours that are not opaque.
  void checkerboard(double x, double y, double w, double h);
  // One line of text in the panel font, clipped to its box and vertically centred in it.
  void text(std::string_view s, double x, double y, double w, double h, TextAlign align, PanelColor c,
            double size = 11);
  // Premultiplied RGBA rows (top-down) scaled to fit the box, keeping the picture's proportions.
  void picture(const uint8_t* rgba, int width, int height, double x, double y, double w, double h);
  // The keyboard focus around a box.
  void focusRing(double x, double y, double w, double h, double radius = 3);

 private:
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

}  // namespace vp::runner
