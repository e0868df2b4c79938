#ifndef ZOL_TESTS_SUPPORT_IMAGE_FILES_H
#define ZOL_TESTS_SUPPORT_IMAGE_FILES_H

// Writing small PNG and JPEG files for tests, and the sample images.

#include <string>
#include <vector>

namespace zol_test {

// PNG colour types and their meaning as libpng defines them.
enum PngColorType { kPngGray = 0, kPngRGB = 2, kPngPalette = 3, kPngGrayAlpha = 4, kPngRGBA = 6 };

struct PngDescription {
  int width = 0;
  int height = 0;
  int color_type = kPngRGBA;
  int bit_depth = 8;
  bool interlaced = false;
  // Rows packed as PNG stores them (16-bit samples big-endian).
  std::vector<unsigned char> rows;
  std::vector<unsigned char> palette;     // R, G, B triples
  std::vector<unsigned char> trns_alpha;  // palette transparency
  int trns_gray = -1;                     // grey value made transparent, or -1
};

std::vector<unsigned char> encode_png(const PngDescription& desc);
// Interleaved RGB (3 bytes a pixel), grey (1 byte) or CMYK as Adobe stores
// it (4 bytes, 255 meaning no ink) to a JPEG file.
// Progressive files get full-resolution chroma.
std::vector<unsigned char> encode_jpeg(const unsigned char* pixels, int width, int height, int components,
                                       int quality = 95, bool progressive = false);

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_file(const std::string& path);

// A file of the sample image folder.
std::string sample_path(const std::string& name);
// A path in the test output folder, unique to this process.
std::string output_path(const std::string& name);

}  // namespace zol_test

#endif
