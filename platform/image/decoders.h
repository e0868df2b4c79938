#ifndef ZOL_PLATFORM_IMAGE_DECODERS_H
#define ZOL_PLATFORM_IMAGE_DECODERS_H

// PNG and JPEG decoding into 4 bytes a pixel (R, G, B, A). Internal to the
// library; zol::Image is the public face.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zol {
namespace platform {

// Larger images are refused before any pixel memory is taken: 2^28 pixels
// are 1 GiB of RGBA, far beyond any camera still.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

struct DecodedImage {
  std::vector<unsigned char> rgba;
  int width = 0;
  int height = 0;
  bool has_alpha = false;
};

// Grows the pixel buffer as rows are decoded, so that a small file that
// claims a huge image costs memory only for the rows it really holds.
inline void grow_pixels(std::vector<unsigned char>* pixels, std::size_t needed, std::size_t total) {
  if (needed <= pixels->size()) return;
  std::size_t size = pixels->size() * 2;
  if (size < needed) size = needed;
  if (size > total) size = total;
  pixels->resize(size);
}

bool is_png(const unsigned char* data, std::size_t size);
bool is_jpeg(const unsigned char* data, std::size_t size);

// Each returns false with a reason in *error for a corrupt, truncated or
// oversized image; *out is then left empty.
bool decode_png(const unsigned char* data, std::size_t size, DecodedImage* out, std::string* error);
bool decode_jpeg(const unsigned char* data, std::size_t size, DecodedImage* out, std::string* error);

}  // namespace platform
}  // namespace zol

#endif
