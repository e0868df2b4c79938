#ifndef ZOL_PIXEL_BUFFER_BUILDERS_H
#define ZOL_PIXEL_BUFFER_BUILDERS_H

// Pixel buffers made from byte or float images.

#include "zol/export.h"
#include "zol/pixel_buffer.h"

// BGRA pixel buffers of byte images (1 or 3 interleaved channels) and of
// float images (1 channel, or 3 planes), each value scaled and truncated.
// Other channel counts leave the pixels unwritten; null for a size below 1
// or a null source.
template <typename T>
ZOL_EXPORT zol::PixelBufferPtr CreatePixelBuf_RGBRGBRGB(T* data, int width, int height, int channels, float scale);
template <typename T>
ZOL_EXPORT zol::PixelBufferPtr CreatePixelBuf(T* data, int width, int height, int channels, float scale);
extern template zol::PixelBufferPtr CreatePixelBuf_RGBRGBRGB<unsigned char>(unsigned char*, int, int, int, float);
extern template zol::PixelBufferPtr CreatePixelBuf<float>(float*, int, int, int, float);

#endif
