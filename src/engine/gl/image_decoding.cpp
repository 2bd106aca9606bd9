/*
 * Detects an image file's format from its leading bytes and decodes it into DecodedImage records
 * of premultiplied, top-down RGBA, which are appended to the caller's vector. decodeImageFile
 * clears the error text, sniffs the format and hands the bytes to one of five library-specific
 * decoders. Each decoder checks every picture's size against maxDimension through sizeAllowed
 * before it allocates pixels. TIFF, GIF and PDF also honour allImages, returning every page or
 * frame rather than only the first. The stream-based readers (TIFF, GIF) read through a MemoryFile
 * cursor over the caller's buffer, and the JPEG path turns library errors into a longjmp back into
 * its decoder.
 */
#include "engine/gl/image_decoding.h"

#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <poppler.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace vp::engine::gl {

namespace {

// Scales each pixel's RGB by its alpha in place. The +128 and (v + (v >> 8)) >> 8 give c·a/255
// rounded, without a division: for c = 200 and a = 100, v = 20128, and (20128 + 78) >> 8 = 78,
// against 200·100/255 ≈ 78.4. Alpha 0 gives 0, and opaque pixels are skipped because they would
// not change.
void premultiply(std::vector<uint8_t>& pixels) {
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = pixels[i + c] * a + 128;
      pixels[i + c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
    }
  }
}

// Accepts from 1 up to maxDimension on each side, so zero and negative sizes fail, and writes the
// rejected size, truncated to integers, into *error; taking doubles lets scaled PDF page sizes be
// checked before conversion.
bool sizeAllowed(double width, double height, const DecodeOptions& options, std::string* error) {
  if (width >= 1 && height >= 1 && width <= options.maxDimension && height <= options.maxDimension)
    return true;
  *error = "unusable picture size " + std::to_string(static_cast<long long>(width)) + "x" +
           std::to_string(static_cast<long long>(height));
  return false;
}

// ---------------------------------------------------------------------------------------------

bool decodePng(const uint8_t* bytes, size_t size, const DecodeOptions& options,
               std::vector<DecodedImage>* out, std::string* error) {
  // libpng's simplified API needs the zeroed struct and the version set first; begin_read parses
  // only the header, so the size is checked before any pixel buffer exists.
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) {
    *error = std::string("PNG: ") + image.message;
    return false;
  }
  if (!sizeAllowed(image.width, image.height, options, error)) {
    png_image_free(&image);
    return false;
  }
  // Asks libpng to convert whatever the file stores into 8-bit RGBA with straight alpha, so
  // PNG_IMAGE_SIZE becomes width·height·4 and the pixels still need premultiplying after the read.
  image.format = PNG_FORMAT_RGBA;
  DecodedImage decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of zero means tightly packed rows from the top; only the failing branch calls
  // png_image_free.
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    *error = std::string("PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  premultiply(decoded.pixels);
  out->push_back(std::move(decoded));
  return true;
}

// ---------------------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit, which libjpeg expects never to return. It formats the message into the
// JpegError that embeds the manager (info->err points at its first member) and longjmps back to
// decodeJpeg's setjmp.
void jpegFail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  longjmp(e->jump, 1);
}

// Swallows the warnings and trace messages that libjpeg would otherwise print to stderr.
void jpegQuiet(j_common_ptr) {}

bool decodeJpeg(const uint8_t* bytes, size_t size, const DecodeOptions& options,
                std::vector<DecodedImage>* out, std::string* error) {
  jpeg_decompress_struct info;
  JpegError failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegFail;
  failure.manager.output_message = jpegQuiet;
  // Everything that must survive a failure lives outside this frame's registers: in *out.
  out->emplace_back();
  // setjmp returns 0 on the first pass and 1 when jpegFail jumps back. That branch releases the
  // decompressor and removes the placeholder image, so *out is left as it was.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    out->pop_back();
    *error = std::string("JPEG: ") + failure.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // YCCK is decoded by libjpeg to CMYK, so both arrive as four CMYK bytes per pixel and are
  // converted below. Every other colour space is requested as RGBA, whose alpha is 255 and so
  // needs no premultiplying.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // output_width and output_height are valid only after jpeg_start_decompress, and the check must
  // come before the buffer is sized.
  if (!sizeAllowed(info.output_width, info.output_height, options, error)) {
    jpeg_destroy_decompress(&info);
    out->pop_back();
    return false;
  }
  DecodedImage& decoded = out->back();
  decoded.width = static_cast<int>(info.output_width);
  decoded.height = static_cast<int>(info.output_height);
  decoded.pixels.resize(static_cast<size_t>(decoded.width) * decoded.height * 4);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so each call fills the next row; both output
    // layouts use four bytes per pixel.
    JSAMPROW row = &decoded.pixels[static_cast<size_t>(info.output_scanline) * decoded.width * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (cmyk) {
    // Files written by the usual desktop tools store CMYK inverted (an Adobe marker says so).
    const bool inverted = info.saw_Adobe_marker;
    for (size_t i = 0; i < decoded.pixels.size(); i += 4) {
      unsigned c = decoded.pixels[i], m = decoded.pixels[i + 1], y = decoded.pixels[i + 2],
               k = decoded.pixels[i + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // Each colour is inverted ink times inverted black. For c = 200 and k = 128, (25600 + 127) /
      // 255 = 100; a k of 0 (full black) gives 0 whatever c is. The result is opaque.
      decoded.pixels[i] = static_cast<uint8_t>((c * k + 127) / 255);
      decoded.pixels[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
      decoded.pixels[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
      decoded.pixels[i + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// ---------------------------------------------------------------------------------------------

struct MemoryFile {
  const uint8_t* data;
  size_t size;
  // This read cursor is shared by the TIFF and GIF callbacks. A seek may move it past size, and
  // reads then copy nothing.
  size_t position = 0;
};

tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t count) {
  auto* f = static_cast<MemoryFile*>(handle);
  // Copies at most what remains after position, counted as zero once position is at or past the
  // end, so a short count tells libtiff the data ran out.
  const size_t n = std::min(static_cast<size_t>(count), f->size - std::min(f->size, f->position));
  memcpy(buffer, f->data + f->position, n);
  f->position += n;
  return static_cast<tsize_t>(n);
}
// Writes fail, mapping reports no map and closing does nothing, because the file is a read-only
// view of memory the caller owns.
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  // SEEK_SET, like any whence other than SEEK_CUR or SEEK_END, measures from the start; the new
  // position is returned to libtiff.
  const size_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->size : 0;
  f->position = base + static_cast<size_t>(offset);
  return f->position;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

bool decodeTiff(const uint8_t* bytes, size_t size, const DecodeOptions& options,
                std::vector<DecodedImage>* out, std::string* error) {
  // libtiff would print to stderr; the reason reaches the log through TIFFRGBAImageOK instead.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  MemoryFile file{bytes, size};
  // Mode "rm" opens read-only with memory mapping off, so every byte comes through tiffRead and
  // tiffSeek.
  TIFF* tiff = TIFFClientOpen("image", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                              tiffMap, tiffUnmap);
  if (!tiff) {
    *error = "TIFF: not a readable TIFF file";
    return false;
  }
  const size_t before = out->size();
  // Walks the directories (pages). A continue jumps to the loop condition, so after a failed page
  // the next one is tried only if allImages is set or nothing has been decoded yet. *error keeps
  // the last failure even when a later page succeeds.
  do {
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message)) {
      *error = std::string("TIFF: ") + message;
      continue;
    }
    if (!sizeAllowed(width, height, options, error)) continue;
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Fills raster with one packed word per pixel, converted from the page's own layout and bit
    // depth, with row 0 at the top.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      *error = "TIFF: the image data is damaged";
      continue;
    }
    // Alpha comes back associated (premultiplied), whatever the file stores.
    DecodedImage decoded;
    decoded.width = static_cast<int>(width);
    decoded.height = static_cast<int>(height);
    decoded.pixels.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
      const uint32_t p = raster[i];
      decoded.pixels[i * 4] = static_cast<uint8_t>(TIFFGetR(p));
      decoded.pixels[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(p));
      decoded.pixels[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(p));
      decoded.pixels[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    out->push_back(std::move(decoded));
  } while ((options.allImages || out->size() == before) && TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  // Success means this call appended at least one page.
  return out->size() > before;
}

// ---------------------------------------------------------------------------------------------

int gifRead(GifFileType* gif, GifByteType* buffer, int count) {
  // Does the same clamped copy as tiffRead, through giflib's user pointer; a negative count reads
  // nothing.
  auto* f = static_cast<MemoryFile*>(gif->UserData);
  const size_t n =
      std::min(static_cast<size_t>(std::max(count, 0)), f->size - std::min(f->size, f->position));
  memcpy(buffer, f->data + f->position, n);
  f->position += n;
  return static_cast<int>(n);
}

bool decodeGif(const uint8_t* bytes, size_t size, const DecodeOptions& options,
               std::vector<DecodedImage>* out, std::string* error) {
  MemoryFile file{bytes, size};
  int code = 0;
  GifFileType* gif = DGifOpen(&file, gifRead, &code);
  if (!gif) {
    *error = std::string("GIF: ") + (GifErrorString(code) ? GifErrorString(code) : "cannot open");
    return false;
  }
  auto close = [&] { DGifCloseFile(gif, &code); };
  // DGifSlurp loads every frame; when it fails after some frames were read, decoding goes on with
  // those.
  if (DGifSlurp(gif) != GIF_OK && gif->ImageCount == 0) {
    *error = std::string("GIF: ") + (GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "damaged");
    close();
    return false;
  }
  // Frames are composed on the logical screen, so that size is the one checked. When the check
  // passes but there is no frame, *error is still empty and the generic message is set.
  if (!sizeAllowed(gif->SWidth, gif->SHeight, options, error) || gif->ImageCount < 1) {
    if (error->empty()) *error = "GIF: no image in the file";
    close();
    return false;
  }
  const int width = gif->SWidth, height = gif->SHeight;
  // Frames are drawn over a transparent canvas in turn (each frame's pixels are opaque or clear, so
  // straight and premultiplied coincide).
  std::vector<uint8_t> canvas(static_cast<size_t>(width) * height * 4, 0);
  const int frames = options.allImages ? gif->ImageCount : 1;
  for (int i = 0; i < frames; ++i) {
    const SavedImage& frame = gif->SavedImages[i];
    const GifImageDesc& d = frame.ImageDesc;
    const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    // Reads transparency and disposal from the frame's control block; TransparentColor starts as
    // NO_TRANSPARENT_COLOR, which matches no palette index.
    DGifSavedExtensionToGCB(gif, i, &control);
    // A frame with neither its own palette nor a global one, or without pixel data, adds no image.
    if (!colours || !frame.RasterBits) continue;
    for (int y = 0; y < d.Height; ++y) {
      const int cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= width) continue;
        const int index = frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
        // Transparent and out-of-palette indices leave whatever earlier frames drew there.
        if (index == control.TransparentColor || index >= colours->ColorCount) continue;
        uint8_t* p = &canvas[(static_cast<size_t>(cy) * width + cx) * 4];
        p[0] = colours->Colors[index].Red;
        p[1] = colours->Colors[index].Green;
        p[2] = colours->Colors[index].Blue;
        p[3] = 255;
      }
    }
    // Pushes a copy of the canvas as it stands, so each output image is the full composite up to
    // and including this frame.
    out->push_back(DecodedImage{width, height, canvas});
    // Background disposal clears this frame's rectangle, clipped to the canvas, after the
    // snapshot, so only later frames see the cleared area; any other mode leaves the canvas as
    // drawn.
    if (control.DisposalMode == DISPOSE_BACKGROUND)
      for (int y = std::max(0, d.Top); y < std::min(height, d.Top + d.Height); ++y)
        for (int x = std::max(0, d.Left); x < std::min(width, d.Left + d.Width); ++x)
          memset(&canvas[(static_cast<size_t>(y) * width + x) * 4], 0, 4);
  }
  close();
  return true;
}

// ---------------------------------------------------------------------------------------------

bool decodePdf(const uint8_t* bytes, size_t size, const DecodeOptions& options,
               std::vector<DecodedImage>* out, std::string* error) {
  // The local GBytes reference is dropped as soon as the document has been created from it.
  GBytes* data = g_bytes_new(bytes, size);
  GError* failure = nullptr;
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, &failure);
  g_bytes_unref(data);
  if (!document) {
    *error = std::string("PDF: ") + (failure ? failure->message : "cannot open");
    if (failure) g_error_free(failure);
    return false;
  }
  // A scale of zero or less falls back to one pixel per point.
  const double scale = options.pdfScale > 0 ? options.pdfScale : 1.0;
  const int pages = poppler_document_get_n_pages(document);
  // Stops after the first page that draws unless allImages is set; null pages and pages that fail
  // the size check are skipped.
  for (int i = 0; i < pages && (options.allImages || out->empty()); ++i) {
    PopplerPage* page = poppler_document_get_page(document, i);
    if (!page) continue;
    double pointsWide = 0, pointsHigh = 0;
    poppler_page_get_size(page, &pointsWide, &pointsHigh);
    // Rounds up, less a small tolerance, so floating error never adds a pixel: 612 pt at scale 1
    // stays 612 even if the product lands a hair above, while 595.28 pt at scale 2 gives 1191.
    const double w = std::ceil(pointsWide * scale - 1e-6), h = std::ceil(pointsHigh * scale - 1e-6);
    if (!sizeAllowed(w, h, options, error)) {
      g_object_unref(page);
      continue;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(surface);
    // Without fillBackground the new image surface keeps cairo's initial transparent black.
    if (options.fillBackground) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
    }
    // Page content is laid out in points, so the context is scaled to the output size before
    // rendering.
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // A surface in an error state is skipped, and that page adds neither an image nor an error
    // text.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      DecodedImage decoded;
      decoded.width = int(w);
      decoded.height = int(h);
      decoded.pixels.resize(static_cast<size_t>(decoded.width) * decoded.height * 4);
      const unsigned char* base = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      // Cairo's ARGB32 is premultiplied, one native-endian word per pixel.
      for (int y = 0; y < decoded.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride);
        uint8_t* to = &decoded.pixels[static_cast<size_t>(y) * decoded.width * 4];
        for (int x = 0; x < decoded.width; ++x) {
          const uint32_t p = row[x];
          // Alpha sits in bits 24–31, then red, green and blue; reading the whole word as an
          // integer makes the shifts independent of byte order.
          to[x * 4] = static_cast<uint8_t>(p >> 16);
          to[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
          to[x * 4 + 2] = static_cast<uint8_t>(p);
          to[x * 4 + 3] = static_cast<uint8_t>(p >> 24);
        }
      }
      out->push_back(std::move(decoded));
    }
    cairo_surface_destroy(surface);
    g_object_unref(page);
  }
  g_object_unref(document);
  // The generic text is used only when no page drew and no size error was recorded; a size error
  // from a skipped page stays in *error even when another page succeeded.
  if (out->empty() && error->empty()) *error = "PDF: no page could be drawn";
  return !out->empty();
}

}  // namespace

// Tests signatures in order: the eight-byte PNG signature, the JPEG start-of-image marker followed
// by a marker byte, classic and BigTIFF headers in both byte orders, the two GIF versions, and
// finally a PDF header anywhere in the first 1024 bytes. Each test first checks that n is long
// enough.
ImageFileFormat sniffImageFileFormat(const uint8_t* b, size_t n) noexcept {
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFileFormat::Png;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFileFormat::Jpeg;
  if (n >= 4 && (memcmp(b, "II*\0", 4) == 0 || memcmp(b, "MM\0*", 4) == 0 || memcmp(b, "II+\0", 4) == 0 ||
                 memcmp(b, "MM\0+", 4) == 0))
    return ImageFileFormat::Tiff;
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return ImageFileFormat::Gif;
  // A PDF header may follow a little junk; readers look within the first kilobyte.
  const size_t window = std::min<size_t>(n, 1024);
  for (size_t i = 0; i + 5 <= window; ++i)
    if (memcmp(b + i, "%PDF-", 5) == 0) return ImageFileFormat::Pdf;
  return ImageFileFormat::Unknown;
}

const char* imageFileFormatName(ImageFileFormat format) noexcept {
  switch (format) {
    case ImageFileFormat::Png:
      return "PNG";
    case ImageFileFormat::Jpeg:
      return "JPEG";
    case ImageFileFormat::Tiff:
      return "TIFF";
    case ImageFileFormat::Gif:
      return "GIF";
    case ImageFileFormat::Pdf:
      return "PDF";
    case ImageFileFormat::Unknown:
      break;
  }
  return "unknown";
}

bool decodeImageFile(const uint8_t* bytes, size_t size, const DecodeOptions& options,
                     std::vector<DecodedImage>* out, std::string* error) {
  // Cleared first because the GIF and PDF decoders test error->empty() before adding their generic
  // messages.
  error->clear();
  if (!bytes || size == 0) {
    *error = "no image data";
    return false;
  }
  // The format comes only from the content, and the chosen decoder appends to out without clearing
  // it.
  switch (sniffImageFileFormat(bytes, size)) {
    case ImageFileFormat::Png:
      return decodePng(bytes, size, options, out, error);
    case ImageFileFormat::Jpeg:
      return decodeJpeg(bytes, size, options, out, error);
    case ImageFileFormat::Tiff:
      return decodeTiff(bytes, size, options, out, error);
    case ImageFileFormat::Gif:
      return decodeGif(bytes, size, options, out, error);
    case ImageFileFormat::Pdf:
      return decodePdf(bytes, size, options, out, error);
    case ImageFileFormat::Unknown:
      break;
  }
  *error = "not a picture in a known format (PNG, JPEG, TIFF, GIF or PDF)";
  return false;
}

}  // namespace vp::engine::gl
