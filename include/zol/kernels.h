#ifndef ZOL_KERNELS_H
#define ZOL_KERNELS_H

#include "zol/export.h"

namespace zol {

// Every kernel reads its sources only and writes its destination only.
// Kernels with a ZOL_RET result refuse with one of the error codes below,
// writing nothing; the void kernels have no result to refuse with, so
// their refusals are silent: the destination is left as it was. Each
// comment lists the silent refusals. No image of 2^31 bytes or more is
// touched (every offset fits in an int).

// Result of every image kernel.
enum ZOL_RET {
  ZOL_RET_OK = 0,
  ZOL_RET_ERR_PARAM = 0x100,        // an argument is out of range or two disagree
  ZOL_RET_ERR_MEMORY = 0x101,       // a buffer is missing or could not be obtained
  ZOL_RET_ERR_KERNEL_SIZE = 0x102,  // the blur kernel would exceed 256 taps
};

// Array conversions: dst[i] = src[i] * scale, single precision.
// Silently refuses a null src or dst, count < 1 or count >= 2^29: dst
// untouched. Writes dst[0..count).
ZOL_EXPORT void uint8_to_float32(unsigned char* src, float* dst, int count, float scale);
// dst[i] = src[i] * scale truncated toward zero; products outside 0..255
// saturate, NaN gives 0. Silent refusals and writes as uint8_to_float32.
ZOL_EXPORT void float32_to_uint8(float* src, unsigned char* dst, int count, float scale);
// The same conversion as float32_to_uint8, result for result: the same
// truncation, saturation and silent refusals (the frame pipeline uses
// float32_to_uint8; this name is exported too).
ZOL_EXPORT void float32_to_uint8_1(float* src, unsigned char* dst, int count, float scale);

// Rotation by 0, 90, 180 or 270 degrees clockwise of an interleaved image.
// Returns ZOL_RET_OK; ZOL_RET_ERR_MEMORY for a null src or dst;
// ZOL_RET_ERR_PARAM for a size or channel count below 1 or an image of
// 2^31 bytes or more. Silently refuses another angle: returns ZOL_RET_OK
// writing nothing, out_width and out_height included. Writes dst and the
// turned size to out_width, out_height.
template <typename T>
ZOL_EXPORT ZOL_RET zol_rotate_rgbrgb(T* src, int width, int height, int channels, int angle, T* dst,
                                     int& out_width, int& out_height);

// The resize kernels below return ZOL_RET_OK; ZOL_RET_ERR_MEMORY for a
// null src or dst; ZOL_RET_ERR_PARAM for channel counts that do not fit
// the kernel (equal, or for the grey one src_channels = 3 x dst_channels),
// a source or destination width or source height below 1, a source wider
// than 32768 pixels, or an image of 2^31 bytes or more. Silently refuse a
// dst_height below 1: ZOL_RET_OK with nothing written. Write dst only.

// Nearest-neighbour resize of an interleaved image (corner pixels aligned).
template <typename Src, typename Dst>
ZOL_EXPORT ZOL_RET zol_resize_nearst_avx(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                         int dst_width, int dst_height, int dst_channels);
// Nearest-neighbour resize to grey: (p0 * 0.299 + p1 * 0.587) + p2 * 0.114.
template <typename Src, typename Dst>
ZOL_EXPORT ZOL_RET zol_resize_nearst_gray_avx(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                              int dst_width, int dst_height, int dst_channels);
// Bilinear resize of a one-channel image, results truncated.
template <typename Src, typename Dst>
ZOL_EXPORT ZOL_RET zol_resize_bilinear_1channel_0_255(Src* src, int src_width, int src_height, int src_channels,
                                                      Dst* dst, int dst_width, int dst_height, int dst_channels);
// Nearest-neighbour resize into a planar float tensor (planes R, G, B,
// plane_stride floats apart; 0 or less packs the planes).
template <typename Src, typename Dst>
ZOL_EXPORT ZOL_RET zol_resize_nearst_bgrbgr2rrggbb_c3(Src* src, int src_width, int src_height, int src_channels,
                                                      Dst* dst, int dst_width, int dst_height, int dst_channels,
                                                      int plane_stride);
template <typename Src, typename Dst>
ZOL_EXPORT ZOL_RET zol_resize_nearst_rgbrgb2rrggbb_c3(Src* src, int src_width, int src_height, int src_channels,
                                                      Dst* dst, int dst_width, int dst_height, int dst_channels,
                                                      int plane_stride);
template <typename Src, typename Dst>
ZOL_EXPORT ZOL_RET zol_resize_nearst_rrggbb2rrggbb_c3(Src* src, int src_width, int src_height, int src_channels,
                                                      Dst* dst, int dst_width, int dst_height, int dst_channels,
                                                      int plane_stride);

// The instances the library provides.
extern template ZOL_RET zol_rotate_rgbrgb<unsigned char>(unsigned char*, int, int, int, int, unsigned char*, int&,
                                                         int&);
extern template ZOL_RET zol_resize_nearst_avx<unsigned char, unsigned char>(unsigned char*, int, int, int,
                                                                            unsigned char*, int, int, int);
extern template ZOL_RET zol_resize_nearst_gray_avx<unsigned char, unsigned char>(unsigned char*, int, int, int,
                                                                                 unsigned char*, int, int, int);
extern template ZOL_RET zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(unsigned char*, int, int,
                                                                                         int, unsigned char*, int,
                                                                                         int, int);
extern template ZOL_RET zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(unsigned char*, int, int, int,
                                                                                 float*, int, int, int, int);
extern template ZOL_RET zol_resize_nearst_rgbrgb2rrggbb_c3<unsigned char, float>(unsigned char*, int, int, int,
                                                                                 float*, int, int, int, int);
extern template ZOL_RET zol_resize_nearst_rrggbb2rrggbb_c3<unsigned char, float>(unsigned char*, int, int, int,
                                                                                 float*, int, int, int, int);

}  // namespace zol

// NV21 (Y plane, then interleaved V/U at half resolution) to planar R, G, B
// bytes, BT.601 limited range in 20-bit fixed point. Silently refuses a
// null src or dst, a size below 1, or 3 x width x height of 2^31 bytes or
// more: dst untouched. Writes the three planes of width x height to dst.
ZOL_EXPORT void CvtColorYUV420spToRGBPlanar(unsigned char* src, unsigned char* dst, int width, int height);

// Separable Gaussian blur of an interleaved image; data_type 0 is 8-bit
// (fixed point), anything else 32-bit float. dst may equal src.
// Returns ZOL_RET_OK; ZOL_RET_ERR_PARAM for sizes, channels or steps of
// src and dst that differ, a size below 1, sigma <= 0 (NaN is not refused:
// ksize then decides), or an image of 2^31 bytes or more;
// ZOL_RET_ERR_KERNEL_SIZE for more than 256 taps; ZOL_RET_ERR_MEMORY when
// its scratch memory cannot be obtained. Writes dst only.
extern "C" ZOL_EXPORT zol::ZOL_RET zol_image_gaussian_blur_raw_data(
    unsigned char* dst, int dst_width, int dst_height, int dst_step, int dst_channels, unsigned char* src,
    int src_width, int src_height, int src_step, int src_channels, int data_type, int ksize, float sigma);

// Erosion (key 0) and dilation (key 255) of a one-channel mask: a pixel
// takes the key when the key lies within size - 1 pixels in both
// directions inside the image. A size below 2 or beyond the width or
// height copies src to dst. Silently refuses a null src or dst, a width
// or height below 1, or width x height of 2^31 bytes or more: dst
// untouched. Writes width x height bytes to dst.
ZOL_EXPORT void myenrode(unsigned char* src, unsigned char* dst, int width, int height, int size);
ZOL_EXPORT void mydilate(unsigned char* src, unsigned char* dst, int width, int height, int size);

#endif
