#ifndef ZOL_TESTS_SUPPORT_PNG_FILE_H
#define ZOL_TESTS_SUPPORT_PNG_FILE_H

// PNG reading and writing for the tests, straight on libpng.

#include <cstdint>
#include <string>
#include <vector>

namespace zol {
namespace test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows without padding
};

// Throws std::runtime_error when the file cannot be decoded.
RgbImage read_png_rgb(const std::string& path);
// The same with the bytes of each pixel in B, G, R order, as camera frames.
RgbImage read_png_bgr(const std::string& path);
void write_png_gray(const std::string& path, int width, int height, const std::uint8_t* pixels);

}  // namespace test
}  // namespace zol

#endif
