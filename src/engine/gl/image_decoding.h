// Image files into premultiplied RGBA pixels: PNG (libpng), JPEG including CMYK (libjpeg-turbo),
// TIFF in every layout libtiff reads, 16-bit, CMYK and multi-page included (libtiff), GIF with its
// frames (giflib) and PDF pages rasterised with Cairo (poppler). No GL here: decoding runs wherever
// the caller likes (set-up, a worker thread), never on the frame path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vp::engine::gl {

enum class ImageFileFormat { Unknown, Png, Jpeg, Tiff, Gif, Pdf };

// Recognised by the file's first bytes.
ImageFileFormat sniffImageFileFormat(const uint8_t* bytes, size_t size) noexcept;
const char* imageFileFormatName(ImageFileFormat format) noexcept;

struct DecodedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows top-down, R G B A premultiplied
};

struct DecodeOptions {
  bool allImages = false;       // every page or frame instead of the first
  double pdfScale = 1.0;        // pixels per PDF point (the display scale)
  bool fillBackground = false;  // PDF pages on white instead of transparent
  int maxDimension = 16384;     // larger pictures are refused rather than exhausting memory
};

// Decodes `bytes`; false with *error set (one line, no trailing period) when nothing could be read.
bool decodeImageFile(const uint8_t* bytes, size_t size, const DecodeOptions& options,
                     std::vector<DecodedImage>* out, std::string* error);

}  // namespace vp::engine::gl
