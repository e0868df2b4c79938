#ifndef ZOL_KERNELS_H
#define ZOL_KERNELS_H

#include "zol/export.h"

namespace zol {

// Result of every image kernel.
enum ZOL_RET {
  ZOL_RET_OK = 0,
  ZOL_RET_ERR_PARAM = 0x100,        // an argument is out of range or two disagree
  ZOL_RET_ERR_MEMORY = 0x101,       // a buffer is missing or could not be obtained
  ZOL_RET_ERR_KERNEL_SIZE = 0x102,  // the blur kernel would exceed 256 taps
};

// Array conversions: dst[i] = src[i] * scale, single precision.
ZOL_EXPORT void uint8_to_float32(unsigned char* src, float* dst, int count, float scale);
// Truncates toward zero; products outside 0..255 saturate, NaN gives 0.
ZOL_EXPORT void float32_to_uint8(float* src, unsigned char* dst, int count, float scale);
ZOL_EXPORT void float32_to_uint8_1(float* src, unsigned char* dst, int count, float scale);

// Rotation by 0, 90, 180 or 270 degrees clockwise of an interleaved image.
template <typename T>
ZOL_EXPORT ZOL_RET zol_rotate_rgbrgb(T* src, int width, int height, int channels, int angle, T* dst,
                                     int& out_width, int& out_height);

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
// bytes, BT.601 limited range in 20-bit fixed point.
ZOL_EXPORT void CvtColorYUV420spToRGBPlanar(unsigned char* src, unsigned char* dst, int width, int height);

// Separable Gaussian blur of an interleaved image; data_type 0 is 8-bit
// (fixed point), anything else 32-bit float. dst may equal src.
extern "C" ZOL_EXPORT zol::ZOL_RET zol_image_gaussian_blur_raw_data(
    unsigned char* dst, int dst_width, int dst_height, int dst_step, int dst_channels, unsigned char* src,
    int src_width, int src_height, int src_step, int src_channels, int data_type, int ksize, float sigma);

// Erosion (key 0) and dilation (key 255) of a one-channel mask: a pixel
// takes the key when the key lies within size - 1 pixels in both
// directions inside the image.
ZOL_EXPORT void myenrode(unsigned char* src, unsigned char* dst, int width, int height, int size);
ZOL_EXPORT void mydilate(unsigned char* src, unsigned char* dst, int width, int height, int size);

#endif
