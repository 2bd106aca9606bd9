#include "app_icon.h"

#include <png.h>

#include <cstring>

namespace vp::data {

extern const uint8_t kIcon64[];
extern const size_t kIcon64Size;
extern const uint8_t kIcon256[];
extern const size_t kIcon256Size;

std::span<const uint8_t> iconPNG64() { return {kIcon64, kIcon64Size}; }
std::span<const uint8_t> iconPNG256() { return {kIcon256, kIcon256Size}; }

IconPixels iconPixels64() {
  IconPixels out;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, kIcon64, kIcon64Size)) return out;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return out;
  }
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgba = std::move(pixels);
  return out;
}

}  // namespace vp::data
