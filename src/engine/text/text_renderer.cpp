#include "engine/text/text_renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "engine/text/font_names.h"
#include "foundation/log.h"

namespace vp::engine::text {

namespace {

// Text is laid out at no more than this em size and scaled up when drawn, so that Pango's integer
// units (1/1024 pixel) cannot overflow for huge glyphs; with unhinted metrics the result is the same.
constexpr double kMaxLayoutSize = 1024;
// Lengths beyond these are read as these: nobody sees further, and Pango's units stay in range.
constexpr double kMaxBoxSide = 1e6;
constexpr double kMaxSpacing = 1e5;

// Text whose size is animated would ask Pango, and through it fontconfig, for a font of a new size
// every frame, which costs far more than the layout itself. It is laid out at the nearest quarter
// octave below and scaled to the size asked for, so its fonts come from Pango's cache; metrics are
// unhinted and positions unrounded, so the layout scales exactly, and glyphs are still rasterised
// at the size they are drawn.
double layoutSizeFor(double size) {
  if (size > kMaxLayoutSize) return kMaxLayoutSize;
  if (!(size >= 1)) return size;  // below a pixel there is nothing to reuse
  return std::min(size, std::exp2(std::floor(std::log2(size) * 4) / 4));
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// One line per font name that nothing installed answers to, once per process.
void reportMissingFont(const std::string& name, const std::string& used) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  if (!reported.insert(name).second) return;
  foundation::logMessage("Vesperplay: font \"" + name + "\" is not installed; drawing its text with \"" +
                         used + "\"");
}

PangoAlignment pangoAlignment(Alignment a) {
  // Pango swaps left and right for right-to-left paragraphs, so "left" reads as the start side.
  switch (a) {
    case Alignment::Normal:
      return PANGO_ALIGN_LEFT;
    case Alignment::Centered:
      return PANGO_ALIGN_CENTER;
    case Alignment::Opposite:
      return PANGO_ALIGN_RIGHT;
  }
  return PANGO_ALIGN_LEFT;
}

void setTransparentPixel(RenderedText* out) {
  out->pixelsWide = out->pixelsHigh = 1;
  out->pixels.assign(4, 0);
}

}  // namespace

struct TextRenderer::Impl {
  PangoFontMap* fontMap = nullptr;  // the rendering thread's; not owned
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_font_options_t* fontOptions = nullptr;

  bool styleApplied = false;
  TextStyle applied;        // the style the layout holds
  double layoutScale = 1;   // pixels per layout unit
  std::string requestName;  // the font name `request` was made from
  FontRequest request;
  std::string resolvedFamily;

  ~Impl() {
    if (surface) cairo_surface_destroy(surface);
    if (layout) g_object_unref(layout);
    if (context) g_object_unref(context);
    if (fontOptions) cairo_font_options_destroy(fontOptions);
  }

  // Pango's default font map belongs to the thread that asks for it; a renderer that moves to
  // another thread (the runner renders a pulse on the main thread) starts again with that thread's.
  bool ensureContext() {
    PangoFontMap* current = pango_cairo_font_map_get_default();
    if (!current) return false;
    if (current == fontMap && context) return true;
    if (layout) g_object_unref(layout);
    if (context) g_object_unref(context);
    fontMap = current;
    context = pango_font_map_create_context(fontMap);
    if (!fontOptions) {
      // Greyscale coverage and unhinted metrics: the image is tinted and scaled by whoever draws it,
      // and text measures the same at every size.
      fontOptions = cairo_font_options_create();
      cairo_font_options_set_antialias(fontOptions, CAIRO_ANTIALIAS_GRAY);
      cairo_font_options_set_hint_style(fontOptions, CAIRO_HINT_STYLE_SLIGHT);
      cairo_font_options_set_hint_metrics(fontOptions, CAIRO_HINT_METRICS_OFF);
    }
    pango_cairo_context_set_font_options(context, fontOptions);
    pango_context_set_round_glyph_positions(context, FALSE);
    layout = pango_layout_new(context);
    styleApplied = false;
    return layout != nullptr;
  }

  void applyStyle(const TextStyle& style) {
    if (requestName != style.fontName || resolvedFamily.empty()) {
      requestName = style.fontName;
      request = fontRequestForName(style.fontName);
      resolvedFamily.clear();
    }
    const double size = std::min(style.size, kMaxLayoutSize * 64);
    layoutScale = size / layoutSizeFor(size);
    const double unit = PANGO_SCALE / layoutScale;

    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, request.families.c_str());
    pango_font_description_set_weight(description, static_cast<PangoWeight>(request.weight));
    pango_font_description_set_style(
        description, request.slant == FontSlant::Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(description,
                                       request.width == FontWidth::Condensed  ? PANGO_STRETCH_CONDENSED
                                       : request.width == FontWidth::Expanded ? PANGO_STRETCH_EXPANDED
                                                                              : PANGO_STRETCH_NORMAL);
    pango_font_description_set_absolute_size(description, std::max(1.0, std::round(size * unit)));
    pango_layout_set_font_description(layout, description);
    if (resolvedFamily.empty()) resolveFamily(description);
    pango_font_description_free(description);

    PangoAttrList* attributes = pango_attr_list_new();
    if (style.kerning != 0)
      pango_attr_list_insert(
          attributes, pango_attr_letter_spacing_new(static_cast<int>(std::lround(style.kerning * unit))));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    pango_layout_set_spacing(layout, static_cast<int>(std::lround(style.leading * unit)));
    pango_layout_set_alignment(layout, pangoAlignment(style.horizontal));
    if (style.width > 0) {
      pango_layout_set_width(layout, std::max(1, static_cast<int>(std::lround(style.width * unit))));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
      pango_layout_set_width(layout, -1);
    }
    applied = style;
    styleApplied = true;
  }

  // Which installed family the request found; a name we know nothing about that found none of its
  // own is worth a line in the log, since its text will look different from what the author saw.
  void resolveFamily(const PangoFontDescription* description) {
    PangoFont* font = pango_context_load_font(context, description);
    if (font) {
      PangoFontDescription* found = pango_font_describe(font);
      const char* family = pango_font_description_get_family(found);
      resolvedFamily = family ? family : "";
      pango_font_description_free(found);
      g_object_unref(font);
    }
    if (resolvedFamily.empty()) resolvedFamily = "?";
    if (!request.knownFamily && normalizedFamilyName(resolvedFamily) != normalizedFamilyName(request.family))
      reportMissingFont(request.family, resolvedFamily);
  }

  cairo_surface_t* surfaceOfSize(int w, int h) {
    if (surface &&
        (cairo_image_surface_get_width(surface) != w || cairo_image_surface_get_height(surface) != h)) {
      cairo_surface_destroy(surface);
      surface = nullptr;
    }
    if (!surface) {
      surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        surface = nullptr;
      }
    }
    return surface;
  }
};

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {}
TextRenderer::~TextRenderer() = default;

const std::string& TextRenderer::resolvedFamily() const { return impl_->resolvedFamily; }

bool TextRenderer::render(std::string_view text, const TextStyle& requested, RenderedText* out) {
  out->width = out->height = 0;
  out->lines = 0;
  if (!(requested.size > 0) || !std::isfinite(requested.size)) {
    setTransparentPixel(out);
    return true;
  }
  if (!impl_->ensureContext()) {
    setTransparentPixel(out);
    return false;
  }
  TextStyle style = requested;
  style.leading = std::clamp(finiteOr(style.leading, 0), -kMaxSpacing, kMaxSpacing);
  style.kerning = std::clamp(finiteOr(style.kerning, 0), -kMaxSpacing, kMaxSpacing);
  style.width = std::clamp(finiteOr(style.width, 0), 0.0, kMaxBoxSide);
  style.height = std::clamp(finiteOr(style.height, 0), 0.0, kMaxBoxSide);
  if (!impl_->styleApplied || !(style == impl_->applied)) impl_->applyStyle(style);

  PangoLayout* layout = impl_->layout;
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  if (g_utf8_validate(text.data(), length, nullptr)) {
    pango_layout_set_text(layout, text.data(), length);
  } else {
    // Strings from files, scripts or the network may be damaged: bad bytes show as U+FFFD.
    char* valid = g_utf8_make_valid(text.data(), length);
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
  }
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  out->lines = pango_layout_get_line_count(layout);

  // Everything below in pixels at full density.
  const double toPixels = impl_->layoutScale / PANGO_SCALE;
  double left = logical.x * toPixels, right = (logical.x + logical.width) * toPixels;
  double top = logical.y * toPixels, bottom = (logical.y + logical.height) * toPixels;
  if (ink.width > 0 && ink.height > 0) {
    // Glyphs that reach past their advance (italics, a "j" at the start) stay whole.
    left = std::min(left, ink.x * toPixels);
    right = std::max(right, (ink.x + ink.width) * toPixels);
    top = std::min(top, ink.y * toPixels);
    bottom = std::max(bottom, (ink.y + ink.height) * toPixels);
  }

  double width, height, x, y;
  if (style.width > 0) {
    width = style.width;
    x = 0;  // Pango places the lines inside the wrapping width
  } else {
    width = std::ceil(right - left - 1e-6);
    x = -left;
  }
  if (style.height > 0) {
    height = style.height;
    const double textTop = logical.y * toPixels, textHeight = logical.height * toPixels;
    const double free = height - textHeight;
    y = (style.vertical == Alignment::Normal     ? 0.0
         : style.vertical == Alignment::Centered ? free / 2
                                                 : free) -
        textTop;
  } else {
    height = std::ceil(bottom - top - 1e-6);
    y = -top;
  }
  width = std::max(0.0, width);
  height = std::max(0.0, height);
  out->width = width;
  out->height = height;

  // Beyond the limits the image is drawn at a lower density, the same size in the composition.
  double density = 1;
  if (width > 0 && height > 0) {
    density = std::min(
        {1.0, kMaxPixelsSide / width, kMaxPixelsSide / height, std::sqrt(kMaxPixels / (width * height))});
  }
  const int pixelsWide = std::max(1, static_cast<int>(std::ceil(width * density - 1e-6)));
  const int pixelsHigh = std::max(1, static_cast<int>(std::ceil(height * density - 1e-6)));

  cairo_surface_t* surface = impl_->surfaceOfSize(pixelsWide, pixelsHigh);
  if (!surface) {
    setTransparentPixel(out);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (width > 0 && height > 0 && !text.empty()) {
    cairo_scale(cr, density, density);
    cairo_translate(cr, x, y);
    cairo_scale(cr, impl_->layoutScale, impl_->layoutScale);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    pango_cairo_show_layout(cr, layout);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  // Cairo's pixels are premultiplied 32-bit words, alpha in the top byte; ours are bytes R, G, B, A.
  out->pixelsWide = pixelsWide;
  out->pixelsHigh = pixelsHigh;
  out->pixels.resize(static_cast<size_t>(pixelsWide) * pixelsHigh * 4);
  const unsigned char* source = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint8_t* target = out->pixels.data();
  for (int row = 0; row < pixelsHigh; ++row) {
    const unsigned char* line = source + static_cast<size_t>(row) * stride;
    for (int col = 0; col < pixelsWide; ++col) {
      uint32_t word;
      std::memcpy(&word, line + col * 4, 4);
      target[0] = static_cast<uint8_t>(word >> 16);
      target[1] = static_cast<uint8_t>(word >> 8);
      target[2] = static_cast<uint8_t>(word);
      target[3] = static_cast<uint8_t>(word >> 24);
      target += 4;
    }
  }
  return true;
}

}  // namespace vp::engine::text
