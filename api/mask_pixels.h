#ifndef ZOL_API_MASK_PIXELS_H
#define ZOL_API_MASK_PIXELS_H

#include "zol/pixel_buffer.h"

namespace zol {
namespace api {

// Writes a one-byte mask with rows of mask_width bytes into a BGRA buffer
// as opaque grey: v goes to blue, green and red, alpha is 255. The walk is
// bounded by the buffer's own width and height; the padding after each
// row's last pixel is left as it is. Locks the buffer for the copy.
void copy_mask_to_bgra(const unsigned char* mask, int mask_width, PixelBuffer& buffer);

}  // namespace api
}  // namespace zol

#endif
