/*
 * Reads PNG files into tightly packed 8-bit three-byte pixels and writes 8-bit grey PNGs, all
 * through libpng's simplified png_image interface. Both readers share one helper that differs only
 * in the pixel format it asks libpng for, and every failure becomes a std::runtime_error carrying
 * libpng's own message.
 */
#include "support/png_file.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace zol {
namespace test {

namespace {

// The png_image must be zeroed and given PNG_IMAGE_VERSION before begin_read, and the format is
// set only after the header is read, so libpng converts whatever the file holds into that layout.
RgbImage read_png_as(const std::string& path, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  }
  image.format = format;
  RgbImage result;
  result.width = int(image.width);
  result.height = int(image.height);
  // PNG_IMAGE_SIZE uses the chosen format with the minimum row stride, which matches the stride of
  // 0 passed to finish_read.
  result.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error("cannot decode " + path + ": " + image.message);
  }
  return result;
}

}  // namespace

RgbImage read_png_rgb(const std::string& path) { return read_png_as(path, PNG_FORMAT_RGB); }

RgbImage read_png_bgr(const std::string& path) { return read_png_as(path, PNG_FORMAT_BGR); }

// The pixels are read as width bytes a row with no padding (stride 0), so the caller must supply
// width * height bytes.
void write_png_gray(const std::string& path, int width, int height, const std::uint8_t* pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
    throw std::runtime_error("cannot write " + path + ": " + image.message);
  }
}

}  // namespace test
}  // namespace zol
