#ifndef ZOL_PLATFORM_IMAGE_ALPHA_PIXELS_INTERNAL_H
#define ZOL_PLATFORM_IMAGE_ALPHA_PIXELS_INTERNAL_H

#include <cstddef>

namespace zol {
namespace platform {

// The allocator of AlphaPixels' opacity maps: malloc unless a test swaps it
// to see an allocation fail. Null restores malloc; returns the previous one.
// The maps are always released with free.
using PixelAllocator = void* (*)(std::size_t size);
PixelAllocator set_pixel_allocator(PixelAllocator allocator);

}  // namespace platform
}  // namespace zol

#endif
