#ifndef ZOL_TESTS_KERNELS_FILTERS_TEST_UTIL_H
#define ZOL_TESTS_KERNELS_FILTERS_TEST_UTIL_H

// Helpers of the blur, morphology and memory tests: a reproducible seed,
// the instruction-set levels to run, and buffers with guard bytes.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/cpu_features.h"

namespace filters_test {

// ZOL_TEST_SEED=<n> repeats a run; otherwise a fresh seed, printed.
inline std::uint32_t seed(const char* test) {
  std::uint32_t s;
  if (const char* env = std::getenv("ZOL_TEST_SEED")) {
    s = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
  } else {
    s = std::random_device{}();
  }
  std::cout << "[ seed     ] " << test << ": ZOL_TEST_SEED=" << s << "\n";
  return s;
}

// Every level this CPU runs, scalar first.
inline std::vector<zol::cpu::Level> levels() {
  std::vector<zol::cpu::Level> out;
  for (int l = zol::cpu::kScalar; l <= zol::cpu::best_level(); ++l) out.push_back(static_cast<zol::cpu::Level>(l));
  return out;
}

// Caps the dispatch level for one scope.
class LevelScope {
 public:
  explicit LevelScope(zol::cpu::Level level) : previous_(zol::cpu::set_level_cap(level)) {}
  ~LevelScope() { zol::cpu::set_level_cap(previous_); }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

 private:
  zol::cpu::Level previous_;
};

// `size` bytes with `guard` bytes of a known pattern on either side.
class Guarded {
 public:
  static constexpr std::size_t kGuard = 64;
  explicit Guarded(std::size_t size, std::uint8_t fill = 0xA5) : bytes_(size + 2 * kGuard, fill), size_(size) {}
  std::uint8_t* data() { return bytes_.data() + kGuard; }
  std::size_t size() const { return size_; }
  std::vector<std::uint8_t> snapshot() const { return bytes_; }
  bool same_as(const std::vector<std::uint8_t>& before) const { return bytes_ == before; }
  bool guards_intact(std::uint8_t fill = 0xA5) const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != fill || bytes_[bytes_.size() - 1 - i] != fill) return false;
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_;
};

}  // namespace filters_test

#endif
