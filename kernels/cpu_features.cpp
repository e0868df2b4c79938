/*
 * Detects the instruction-set level once and reports the level kernels dispatch to. best_level
 * caches detect's result in a function-local static, and ZOL_CPU_LEVEL can lower it. active_level
 * takes the smaller of that level and the atomic cap that set_level_cap exchanges.
 */
#include "kernels/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zol {
namespace cpu {
namespace {

Level detect() {
  __builtin_cpu_init();
  Level level = kScalar;
  if (__builtin_cpu_supports("sse4.1")) level = kSSE41;
  // Each level is tried only if the one below was reached, so AVX2 without SSE4.1 still gives
  // scalar.
  if (level == kSSE41 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) level = kAVX2;
  if (level == kAVX2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
    level = kAVX512;
  }
  if (level == kAVX512 && __builtin_cpu_supports("avx512vbmi")) level = kAVX512VBMI;
  // This can only lower the level: an unknown name leaves wanted unchanged, and a higher name,
  // such as avx512 on an avx2 CPU, fails the wanted < level test.
  if (const char* cap = std::getenv("ZOL_CPU_LEVEL")) {
    Level wanted = level;
    for (int l = kScalar; l <= kTopLevel; ++l) {
      if (std::strcmp(cap, level_name(static_cast<Level>(l))) == 0) wanted = static_cast<Level>(l);
    }
    if (wanted < level) level = wanted;
  }
  return level;
}

// Starts at kTopLevel, which means no cap.
std::atomic<int> g_cap{kTopLevel};

}  // namespace

Level best_level() {
  static const Level level = detect();
  return level;
}

Level set_level_cap(Level cap) { return static_cast<Level>(g_cap.exchange(cap)); }

Level active_level() {
  const Level best = best_level();
  const Level cap = static_cast<Level>(g_cap.load(std::memory_order_relaxed));
  return cap < best ? cap : best;
}

const char* level_name(Level level) {
  switch (level) {
    case kScalar: return "scalar";
    case kSSE41: return "sse41";
    case kAVX2: return "avx2";
    case kAVX512: return "avx512";
    case kAVX512VBMI: return "avx512vbmi";
  }
  return "unknown";
}

}  // namespace cpu
}  // namespace zol
