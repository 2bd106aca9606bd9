#include "engine/gl/png_writer.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/file_io.h"

namespace vp::engine::gl {

bool writePng(const std::string& path, const RgbaImage& image, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = path + ": " + message;
    return false;
  };
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return fail("no picture to write");

  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // Encoded in memory, then written the crash-safe way, which also refuses to replace anything but
  // a regular file (a FIFO, a device, a symbolic link, a folder at the path stay as they are).
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), image.width * 4, nullptr)) {
    const std::string message = png.message[0] ? png.message : "cannot encode the picture";
    png_image_free(&png);
    return fail(message);
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), image.width * 4,
                                 nullptr)) {
    const std::string message = png.message[0] ? png.message : "cannot encode the picture";
    png_image_free(&png);
    return fail(message);
  }
  // The folder must be there already: a mistyped output path is an error, not a new folder.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(std::string("cannot write: ") + strerror(errno ? errno : ENOTDIR));
  std::string why;
  if (!foundation::writeFileAtomically(path, bytes.data(), size, &why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}

bool readPng(const std::string& path, RgbaImage* image, std::string* error) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    if (error) *error = path + ": " + png.message;
    return false;
  }
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    if (error) *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace vp::engine::gl
