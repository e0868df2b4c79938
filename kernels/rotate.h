#ifndef ZOL_KERNELS_ROTATE_H
#define ZOL_KERNELS_ROTATE_H

// Quarter-turn block kernels behind zol_rotate_rgbrgb.

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace rotate {

// A quarter turn of `rows` x `cols` destination pixels of `channels` bytes:
// destination row r, column k takes the source pixel at
// first + r * step_r + k * step_k, where step_r is +channels or -channels.
// Destination rows are dst_row bytes apart.
struct Turn {
  const std::uint8_t* first;
  std::int64_t step_r;
  std::int64_t step_k;
  int channels;
  std::uint8_t* dst;
  std::int64_t dst_row;
};

// A vector block kernel for quarter turns: turns the rows [0, rows) x
// columns [0, cols) in blocks of `size` x `size` pixels (rows and cols are
// multiples of size). Returns false, having done nothing, for channel
// counts it does not handle.
struct BlockKernel {
  int size;  // 0: none
  bool (*turn)(const Turn& t, int rows, int cols);
};

struct Ops {
  // Quarter turns: the widest block kernel first, then a narrower one for
  // the strips it leaves; pixels no block covers are turned one by one.
  BlockKernel blocks[2];
  // Half turn: destination pixel n = source pixel count - 1 - n. Returns
  // false, having done nothing, for channel counts it does not handle.
  // Null: pixel by pixel.
  bool (*reverse)(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst);
};

// The scalar level has no vector kernels: everything goes pixel by pixel.
void fill_avx2(Ops* ops);        // 8 x 8 blocks of 3- and 4-byte pixels; reversals of 1, 3 and 4 bytes
void fill_avx512vbmi(Ops* ops);  // 16 x 16 blocks of 3-byte pixels

// The table entry for a level (not checked against the CPU).
const Ops& ops_for(cpu::Level level);

// Asks for the cache lines of bytes [p, p + n) to be brought into L2, one
// prefetch a line. Static: each instruction-set file keeps its own copy.
static inline void prefetch_l2(const std::uint8_t* p, int n) {
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(n) - 1;
  for (std::uintptr_t line = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63}; line <= last; line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
  }
}

// Asks for the cache lines of bytes [p, p + n) in a state that lets them be
// written (PREFETCHW: no second request when the stores arrive).
static inline void prefetch_for_write(std::uint8_t* p, int n) {
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(n) - 1;
  for (std::uintptr_t line = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63}; line <= last; line += 64) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const char*>(line)));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1, 2);
#endif
  }
}

// The next band's destination rows, asked for ownership a slice at every
// step of the band before: its stores then find their lines in the cache
// instead of each waiting for a line to be read from memory first (the
// engine's turned frame is not cached when the next frame is turned).
// `steps` is the number of steps the band before takes. Measured on the
// engine's cold 1280 x 720 frames at the VBMI level: the turn 440-500 us
// -> 270 us.
namespace {

class NextRows {
 public:
  NextRows(const Turn& t, int r1, int r_end, int cols, int steps) {
    if (r_end <= r1 || steps <= 0) return;
    first_ = t.dst + r1 * t.dst_row;
    bytes_ = (r_end - 1 - r1) * t.dst_row + std::int64_t{cols} * t.channels;
    slice_ = (bytes_ + steps - 1) / steps;
  }
  void prefetch(int step) const {
    const std::int64_t from = step * slice_;
    if (from >= bytes_) return;
    const std::int64_t n = from + slice_ < bytes_ ? slice_ : bytes_ - from;
    prefetch_for_write(first_ + from, static_cast<int>(n));
  }

 private:
  std::uint8_t* first_ = nullptr;
  std::int64_t bytes_ = 0;
  std::int64_t slice_ = 0;
};

}  // namespace

}  // namespace rotate
}  // namespace zol

#endif
