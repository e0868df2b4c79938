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

// Whether the CPU has AVX512-VBMI (byte permutes across a whole vector),
// which some AVX-512 kernels need on top of the kAVX512 level. Callers
// check active_level() >= kAVX512 as well, so the level cap holds.
bool has_avx512vbmi();

// One kernel family's function table for every level. Each level's fill
// function overwrites what it has a variant of, on top of the level below,
// so a level without its own variant of a function keeps the one below.
template <typename Ops>
class LevelTable {
 public:
  using Fill = void (*)(Ops*);
  LevelTable(Fill scalar, Fill sse41, Fill avx2, Fill avx512) {
    const Fill fills[] = {scalar, sse41, avx2, avx512};
    Ops ops{};
    for (int level = kScalar; level <= kAVX512; ++level) {
      fills[level](&ops);
      by_level_[level] = ops;
    }
  }
  const Ops& operator[](Level level) const { return by_level_[level]; }

 private:
  Ops by_level_[kAVX512 + 1];
};

}  // namespace cpu
}  // namespace zol

#endif
