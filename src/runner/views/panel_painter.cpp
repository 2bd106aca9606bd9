/*
 * Wraps a view's rectangle of the host's pixel canvas in a Cairo context and draws the panel's
 * shapes, text and pictures into it. The constructor clips to the rectangle in canvas pixels, then
 * moves the origin to its corner and scales by the canvas scale, so every drawing call takes
 * points from the view's top-left corner. Each call sets its own colour and path. The text,
 * checkerboard and picture calls save and restore the context around their own clips or
 * transforms. When the canvas is unusable no context is made and every call does nothing.
 */
#include "runner/views/panel_painter.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

namespace vp::runner {

PanelPainter::PanelPainter(const host::PixelCanvas& canvas, foundation::Rect frame) {
  // A missing buffer or an empty size leaves cr_ null, so ok() reports false and every drawing
  // call returns at once.
  if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return;
  // The surface draws into the canvas's own buffer, with rows stride bytes apart. Cairo does not
  // take ownership of that memory.
  surface_ = cairo_image_surface_create_for_data(canvas.pixels, CAIRO_FORMAT_ARGB32, canvas.width,
                                                 canvas.height, canvas.stride);
  // On failure Cairo still returns an error surface. It is kept in surface_ so the destructor
  // destroys it, but no context is made.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
  cr_ = cairo_create(surface_);
  // The clip is set before the translate and scale, so the frame is in canvas pixels while later
  // coordinates are points from its corner. For example, frame origin (40, 10) at scale 2 maps
  // point (5, 5) to pixel (50, 20).
  cairo_rectangle(cr_, frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
  cairo_clip(cr_);
  cairo_translate(cr_, frame.origin.x, frame.origin.y);
  cairo_scale(cr_, canvas.scale, canvas.scale);
}

PanelPainter::~PanelPainter() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) {
    // Flushing before destroying makes sure all pending drawing has reached the canvas buffer,
    // which stays owned by the canvas.
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
  }
}

namespace {
void setColor(cairo_t* cr, PanelColor c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The radius is capped at half the shorter side, so a short box gets round ends: w 20, h 6, r 4
  // is drawn with r 3.
  r = std::min(r, std::min(w, h) / 2);
  // A new sub-path keeps Cairo from drawing a line from any earlier current point to the first
  // arc. The four arcs go clockwise on screen, starting at the top-right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}
}  // namespace

void PanelPainter::fillRect(double x, double y, double w, double h, PanelColor c) {
  if (!cr_) return;
  setColor(cr_, c);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void PanelPainter::fillRoundedRect(double x, double y, double w, double h, double radius, PanelColor c) {
  if (!cr_) return;
  setColor(cr_, c);
  roundedPath(cr_, x, y, w, h, radius);
  cairo_fill(cr_);
}

void PanelPainter::strokeRoundedRect(double x, double y, double w, double h, double radius, PanelColor c,
                                     double width) {
  if (!cr_) return;
  setColor(cr_, c);
  cairo_set_line_width(cr_, width);
  // The path is inset by half the line width so the stroke stays inside the box: x 0, w 10, width
  // 2 gives a path from 1 to 9 and ink from 0 to 10.
  roundedPath(cr_, x + width / 2, y + width / 2, w - width, h - width, radius);
  cairo_stroke(cr_);
}

void PanelPainter::fillCircle(double cx, double cy, double radius, PanelColor c) {
  if (!cr_) return;
  setColor(cr_, c);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, cx, cy, radius, 0, 2 * M_PI);
  cairo_fill(cr_);
}

void PanelPainter::strokeCircle(double cx, double cy, double radius, PanelColor c, double width) {
  if (!cr_) return;
  setColor(cr_, c);
  cairo_set_line_width(cr_, width);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, cx, cy, radius, 0, 2 * M_PI);
  cairo_stroke(cr_);
}

void PanelPainter::checkMark(double x, double y, double size, PanelColor c) {
  if (!cr_) return;
  setColor(cr_, c);
  // The line width and the three points are fractions of size, so at size 13 the line is about 2.1
  // points wide.
  cairo_set_line_width(cr_, size * 0.16);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr_, x + size * 0.22, y + size * 0.52);
  cairo_line_to(cr_, x + size * 0.42, y + size * 0.72);
  cairo_line_to(cr_, x + size * 0.78, y + size * 0.28);
  cairo_stroke(cr_);
}

void PanelPainter::triangle(double cx, double cy, double size, bool pointsLeft, PanelColor c) {
  if (!cr_) return;
  setColor(cr_, c);
  // d flips the shape. Pointing right, the tip is at cx + size/2 and the upright base at cx -
  // size/2; pointing left, the two swap.
  const double d = pointsLeft ? -1 : 1;
  cairo_move_to(cr_, cx + d * size / 2, cy);
  cairo_line_to(cr_, cx - d * size / 2, cy - size / 2);
  cairo_line_to(cr_, cx - d * size / 2, cy + size / 2);
  cairo_close_path(cr_);
  cairo_fill(cr_);
}

void PanelPainter::checkerboard(double x, double y, double w, double h) {
  if (!cr_) return;
  // The clip trims the last row and column of cells when w or h is not a multiple of the cell
  // size. The save/restore pair removes that clip again afterwards.
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
  fillRect(x, y, w, h, PanelColor{1, 1, 1});
  const double cell = 4;
  // Odd rows start at the second column, so the grey cells alternate. With h 10 there are rows 0
  // to 2, and the clip cuts the third row to 2 points.
  for (int row = 0; row * cell < h; ++row)
    for (int col = row % 2; col * cell < w; col += 2)
      fillRect(x + col * cell, y + row * cell, cell, cell, PanelColor{0.75, 0.75, 0.75});
  cairo_restore(cr_);
}

void PanelPainter::text(std::string_view s, double x, double y, double w, double h, TextAlign align,
                        PanelColor c, double size) {
  // For empty text or a box with no width, nothing is saved or drawn.
  if (!cr_ || s.empty() || w <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // The absolute size is in Cairo user units, which are points here because the context is already
  // scaled.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, s.data(), int(s.size()));
  // Single-paragraph mode keeps newlines from breaking the line, so the layout is one line tall.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double tx = x;
  // Overflowing centred or right-aligned text is placed against the right edge. For example, w 40
  // and tw 60 give tx = x - 20, and the clip shows the last 40 points.
  if (align == TextAlign::Center) tx = x + (w - tw) / 2;
  if (align == TextAlign::Right) tx = x + w - tw;
  // Text that does not fit shows its end, where typing happens.
  if (tw > w && align != TextAlign::Left) tx = x + w - tw;
  setColor(cr_, c);
  // The starting point is rounded to whole points and centred vertically using the layout's
  // height.
  cairo_move_to(cr_, std::round(tx), std::round(y + (h - th) / 2));
  pango_cairo_show_layout(cr_, layout);
  g_object_unref(layout);
  cairo_restore(cr_);
}

void PanelPainter::picture(const uint8_t* rgba, int width, int height, double x, double y, double w,
                           double h) {
  if (!cr_ || !rgba || width <= 0 || height <= 0) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return;
  }
  // The surface is flushed before its memory is written directly and marked dirty afterwards, as
  // Cairo requires for direct access.
  cairo_surface_flush(img);
  uint8_t* dst = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  // Input rows are packed at width * 4 bytes, while output rows are stride bytes apart, which may
  // be more. Each pixel's R, G, B, A bytes become one native 32-bit word with alpha in the top
  // byte. The values are copied as they are, with no premultiplying done here.
  for (int row = 0; row < height; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(dst + row * stride);
    const uint8_t* in = rgba + size_t(row) * size_t(width) * 4;
    for (int col = 0; col < width; ++col, in += 4)
      out[col] = (uint32_t(in[3]) << 24) | (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
  }
  cairo_surface_mark_dirty(img);
  // One scale for both axes fits the whole picture and centres it: 64x32 in a 40x40 box gives s
  // 0.625, a 40x20 image moved 10 points down.
  const double s = std::min(w / width, h / height);
  cairo_save(cr_);
  cairo_translate(cr_, x + (w - width * s) / 2, y + (h - height * s) / 2);
  cairo_scale(cr_, s, s);
  cairo_set_source_surface(cr_, img, 0, 0);
  // Edges stay sharp when a small picture is scaled up: the border pixels extend, clipped to the picture.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr_, 0, 0, width, height);
  cairo_fill(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(img);
}

void PanelPainter::focusRing(double x, double y, double w, double h, double radius) {
  // The ring is outset one point and stroked 2 wide. After the stroke's own inset, its path lies
  // on the box's edge, inking one point inside and one outside.
  strokeRoundedRect(
      x - 1, y - 1, w + 2, h + 2, radius + 1,
      PanelColor{panel_colors::kAccent.r, panel_colors::kAccent.g, panel_colors::kAccent.b, 0.8}, 2);
}

}  // namespace vp::runner
