// The public compose functions: argument checks, then the compositor.

#include <cmath>
#include <cstdint>
#include <new>

#include "compose/compositor.h"
#include "kernels/cpu_features.h"
#include "zol/compose.h"

namespace {

using zol::compose::Compositor;
using zol::compose::Layout;

// Bytes from the first to one past the last byte of an image.
struct Span {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// Callers pass height of at least 1, so (height - 1) stays non-negative.
Span span_of(const unsigned char* data, int height, long long stride, long long row_bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The last row counts only its row_bytes, not its padding: height 2, stride 100, row_bytes 90
  // gives an end 190 bytes past begin.
  return {begin, begin + static_cast<std::uintptr_t>((height - 1) * stride + row_bytes)};
}

// Half-open ranges: spans that only touch, where one's end is the other's begin, do not overlap.
bool overlap(Span a, Span b) { return a.begin < b.end && b.begin < a.end; }

// The checks both functions share; background is null for the blur.
int check(const void* compositor, const unsigned char* frame, int width, int height, int channels, int stride,
          const unsigned char* mask, int mask_stride, const unsigned char* background, bool has_background,
          int background_stride, const unsigned char* out, int out_stride) {
  // The tests run in this order, so a call with several faults gets the code of the first one:
  // null, then size, channels, stride and overlap.
  if (compositor == nullptr || frame == nullptr || mask == nullptr || out == nullptr ||
      (has_background && background == nullptr)) {
    return ZOL_COMPOSE_ERR_NULL;
  }
  if (width < 1 || height < 1) return ZOL_COMPOSE_ERR_SIZE;
  if (channels != 3 && channels != 4) return ZOL_COMPOSE_ERR_CHANNELS;
  const long long row = static_cast<long long>(width) * channels;
  // The mask has one byte per pixel, so its stride is held against width, not the byte row.
  if (stride < row || out_stride < row || mask_stride < width || (has_background && background_stride < row)) {
    return ZOL_COMPOSE_ERR_STRIDE;
  }
  // Rows are worked one at a time, so out may be the frame itself; any
  // other overlap would read bytes already written.
  const Span out_span = span_of(out, height, out_stride, row);
  // Only exact aliasing counts; out equal to frame but with another stride falls through to the
  // overlap test and is refused.
  const bool out_is_frame = out == frame && out_stride == stride;
  if ((!out_is_frame && overlap(out_span, span_of(frame, height, stride, row))) ||
      overlap(out_span, span_of(mask, height, mask_stride, width)) ||
      (has_background && overlap(out_span, span_of(background, height, background_stride, row)))) {
    return ZOL_COMPOSE_ERR_OVERLAP;
  }
  return ZOL_COMPOSE_OK;
}

// The row kernels are chosen on every call from the CPU level that zol::cpu reports.
const zol::compose::RowOps& active_ops() { return zol::compose::ops_for(zol::cpu::active_level()); }

}  // namespace

extern "C" {

// The nothrow form yields null when allocation fails, and every compose call then refuses it with
// ZOL_COMPOSE_ERR_NULL.
void* zol_compositor_create(void) { return new (std::nothrow) Compositor(); }

void zol_compositor_destroy(void* compositor) { delete static_cast<Compositor*>(compositor); }

int zol_compose_blur(void* compositor, const unsigned char* frame, int width, int height, int channels, int stride,
                     const unsigned char* mask, int mask_stride, float strength, unsigned char* out,
                     int out_stride) {
  const int status = check(compositor, frame, width, height, channels, stride, mask, mask_stride, nullptr, false,
                           0, out, out_stride);
  if (status != ZOL_COMPOSE_OK) return status;
  // Written as a negated range so that NaN is refused too.
  if (!(strength >= 0.0f && strength <= 1.0f)) return ZOL_COMPOSE_ERR_STRENGTH;
  Compositor* self = static_cast<Compositor*>(compositor);
  // At strength 0 the frame is only copied and no buffers are needed; reserve grows only when
  // width or height passes the largest size seen so far.
  if (strength > 0.0f && !self->reserve(width, height)) return ZOL_COMPOSE_ERR_MEMORY;
  self->blur(frame, Layout{width, height, channels, stride}, mask, mask_stride, strength, out, out_stride,
             active_ops());
  return ZOL_COMPOSE_OK;
}

int zol_compose_replace(void* compositor, const unsigned char* frame, int width, int height, int channels,
                        int stride, const unsigned char* mask, int mask_stride, const unsigned char* background,
                        int background_stride, unsigned char* out, int out_stride) {
  const int status = check(compositor, frame, width, height, channels, stride, mask, mask_stride, background, true,
                           background_stride, out, out_stride);
  if (status != ZOL_COMPOSE_OK) return status;
  // Replace takes no buffers: each row blends with the background row, passed twice with weight 0.
  static_cast<Compositor*>(compositor)->replace(frame, Layout{width, height, channels, stride}, mask, mask_stride,
                                                background, background_stride, out, out_stride, active_ops());
  return ZOL_COMPOSE_OK;
}

}  // extern "C"
