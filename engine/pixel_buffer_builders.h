#ifndef ZOL_ENGINE_PIXEL_BUFFER_BUILDERS_H
#define ZOL_ENGINE_PIXEL_BUFFER_BUILDERS_H

#include "zol/pixel_buffer.h"

namespace zol {
namespace engine {

// Where the pixel-buffer builders get their buffers: PixelBuffer::Create
// unless a test substitutes buffers of known contents. Null restores it;
// returns the previous factory.
using PixelBufferFactory = PixelBufferPtr (*)(int width, int height);
PixelBufferFactory set_pixel_buffer_factory(PixelBufferFactory factory);

}  // namespace engine
}  // namespace zol

#endif
