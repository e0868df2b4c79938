#ifndef ZOL_KERNELS_CPU_FEATURES_H
#define ZOL_KERNELS_CPU_FEATURES_H

// Instruction-set levels and the one way every kernel family picks its
// variant of each function.
//
// A family (blur, morphology, convert, lut, resize, rotate, yuv, the
// one-euro step, the compositor's rows) has:
//   - a struct of function pointers, its Ops (RowOps for the row families),
//     declared in its header;
//   - one fill function per level it has variants for, fill_<level>(Ops*),
//     defined in <family>_<level>.cpp, which the build compiles with that
//     level's flags (the scalar fill lives in <family>.cpp);
//   - ops_for(cpu::Level), which returns the level's entry of a
//     LevelTable built once, on first use, from those fills.
// Callers take ops_for(cpu::active_level()); a benchmark or a test can take
// ops_for(level) for any level up to best_level(). Adding a variant is a
// new <family>_<level>.cpp with its fill (for the families written over
// kernels/simd/, one line instantiating the family's template), the fill's
// declaration in the family's header, and its name in ops_for.

namespace zol {
namespace cpu {

// Instruction-set levels for which kernels have variants, in order. Each
// includes the ones below it: kAVX512 is F, BW, VL and DQ; kAVX512VBMI adds
// VBMI's byte permutes across a whole vector.
enum Level : int { kScalar = 0, kSSE41 = 1, kAVX2 = 2, kAVX512 = 3, kAVX512VBMI = 4 };
constexpr Level kTopLevel = kAVX512VBMI;
constexpr int kLevelCount = kTopLevel + 1;

// The best level this CPU (and operating system) supports, read once.
// ZOL_CPU_LEVEL=scalar|sse41|avx2|avx512|avx512vbmi in the environment caps
// it, so every path can be run and measured on one machine.
Level best_level();

// Caps the level that kernels dispatch to from now on (tests); returns
// the previous cap. Passing kTopLevel removes the cap.
Level set_level_cap(Level cap);

// best_level() limited by the cap: what the dispatching kernels use.
Level active_level();

// "scalar", "sse41", "avx2", "avx512" or "avx512vbmi".
const char* level_name(Level level);

// One kernel family's function table for every level. Each level's fill
// function overwrites what it has a variant of, on top of the level below,
// so a level without its own variant of a function keeps the one below; a
// null fill means the level has no variants of its own.
template <typename Ops>
class LevelTable {
 public:
  using Fill = void (*)(Ops*);
  LevelTable(Fill scalar, Fill sse41, Fill avx2, Fill avx512, Fill avx512vbmi) {
    const Fill fills[kLevelCount] = {scalar, sse41, avx2, avx512, avx512vbmi};
    Ops ops{};
    for (int level = kScalar; level <= kTopLevel; ++level) {
      if (fills[level] != nullptr) fills[level](&ops);
      by_level_[level] = ops;
    }
  }
  // The entry of `level` (not checked against the CPU).
  const Ops& operator[](Level level) const { return by_level_[level]; }

 private:
  Ops by_level_[kLevelCount];
};

}  // namespace cpu
}  // namespace zol

#endif
