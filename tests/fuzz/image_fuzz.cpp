// Fuzz target: the PNG and JPEG decoders and the opacity map drawn from
// whatever they decode.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zol/alpha_pixels.h"
#include "zol/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (4u << 20)) return 0;
  std::string error;
  auto image = zol::Image::imageWithData(data, size, 1.0, &error);
  if (!image) {
    if (error.empty()) std::abort();  // a failure must say why
    return 0;
  }
  if (image->pixel_width() > 4096 || image->pixel_height() > 4096) return 0;
  try {
    AlphaPixels alpha;
    alpha.initWithImage(*image);
    if (alpha.width() > 0 && alpha.height() > 0) (void)alpha.alphaAtX(alpha.width() - 1, alpha.height() - 1);
  } catch (const AlphaPixelsException&) {
  }
  return 0;
}
