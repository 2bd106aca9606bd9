// Text laid out with Pango (HarfBuzz shaping, fontconfig faces, bidirectional text) and drawn with
// Cairo: white glyphs on a transparent background, as premultiplied RGBA rows top-down. Whoever shows
// the pixels tints them (a sprite's colour multiplies them).
//
// A renderer keeps its Pango context, layout, font and Cairo surface between calls, so that text whose
// style did not change is only laid out again for the new string. It is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vp::engine::text {

// Where lines sit across the image and the text block sits in its height: the start side (left, or
// right for right-to-left paragraphs; the top), the middle, or the other side.
enum class Alignment : unsigned char { Normal, Centered, Opposite };

// Lengths are in pixels of the image drawn at full density.
struct TextStyle {
  std::string fontName;  // as compositions store it: "Helvetica-Bold", "LucidaGrande", "Avenir"
  double size = 12;      // the em size
  double leading = 0;    // added between lines (negative draws them closer)
  double kerning = 0;    // added between characters
  double width = 0;      // > 0: the image's width, lines wrapping inside it; else as wide as the text
  double height = 0;     // > 0: the image's height, the text clipped to it; else as high as the text
  Alignment horizontal = Alignment::Normal;
  Alignment vertical = Alignment::Normal;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct RenderedText {
  // The image's size in pixels at full density: what the composition measures the image by.
  double width = 0, height = 0;
  // The pixels: premultiplied RGBA, rows top-down, pixelsWide × pixelsHigh × 4 bytes. Never empty: a
  // text that takes no room gives one transparent pixel. Very large images are drawn at a lower
  // density, so pixelsWide / width may be below 1.
  int pixelsWide = 0, pixelsHigh = 0;
  std::vector<uint8_t> pixels;
  int lines = 0;
};

class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Lays out and draws `text` (UTF-8) into `out`, reusing its buffer. A size that is not positive
  // or not a number draws nothing (a transparent pixel, width and height 0). False when Cairo could
  // not make the image (out of memory); `out` then holds a transparent pixel.
  bool render(std::string_view text, const TextStyle& style, RenderedText* out);

  // The family of the face the last style resolved to, as fontconfig names it ("DejaVu Sans").
  const std::string& resolvedFamily() const;

  // The largest image side, in pixels, drawn at full density; larger text is drawn at a lower one.
  static constexpr int kMaxPixelsSide = 8192;
  // The largest number of pixels drawn at full density.
  static constexpr double kMaxPixels = 4096.0 * 4096.0;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vp::engine::text
