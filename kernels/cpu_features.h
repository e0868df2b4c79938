#ifndef ZOL_KERNELS_CPU_FEATURES_H
#define ZOL_KERNELS_CPU_FEATURES_H

namespace zol {
namespace cpu {

// Instruction-set levels for which kernels have variants, in order.
enum Level : int { kScalar = 0, kSSE41 = 1, kAVX2 = 2, kAVX512 = 3 };

// The best level this CPU (and operating system) supports, read once.
// ZOL_CPU_LEVEL=scalar|sse41|avx2|avx512 in the environment caps it, so
// every path can be run and measured on one machine.
Level best_level();

// Caps the level that kernels dispatch to from now on (tests); returns
// the previous cap. Passing kAVX512 removes the cap.
Level set_level_cap(Level cap);

// best_level() limited by the cap: what the dispatching kernels use.
Level active_level();

const char* level_name(Level level);

}  // namespace cpu
}  // namespace zol

#endif
