#ifndef ZOL_PIXEL_BUFFER_BUILDERS_H
#define ZOL_PIXEL_BUFFER_BUILDERS_H

// Pixel buffers made from byte or float images.

#include "zol/export.h"
#include "zol/pixel_buffer.h"

// BGRA pixel buffers of byte images (1 or 3 interleaved channels) and of
// float images (1 channel, or 3 planes), each value scaled and truncated
// to its low 8 bits (0 outside the 64-bit range or for NaN); one channel
// fills bytes 0..2, three channels bytes 0, 1, 2 in their order; byte 3
// is 255.
// Return the new buffer, unlocked.
// Refuse a size below 1, a null source, or a buffer that cannot be
// made: return null. Another channel count is not refused: the buffer's
// pixels are left unwritten.
// Write only the new buffer; data is only read.
template <typename T>
ZOL_EXPORT zol::PixelBufferPtr CreatePixelBuf_RGBRGBRGB(T* data, int width, int height, int channels, float scale);
template <typename T>
ZOL_EXPORT zol::PixelBufferPtr CreatePixelBuf(T* data, int width, int height, int channels, float scale);
extern template zol::PixelBufferPtr CreatePixelBuf_RGBRGBRGB<unsigned char>(unsigned char*, int, int, int, float);
extern template zol::PixelBufferPtr CreatePixelBuf<float>(float*, int, int, int, float);

#endif
