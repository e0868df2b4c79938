#ifndef ZOL_TESTS_KERNELS_KERNEL_TEST_UTIL_H
#define ZOL_TESTS_KERNELS_KERNEL_TEST_UTIL_H

// Helpers for the kernel tests: buffers with guard bytes, buffers that end
// at an unreadable page, instruction-set levels and seeded random data.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/cpu_features.h"

namespace zol_test {

// A buffer of `size` elements between two runs of guard elements; every
// element starts as `fill`, so "untouched" is a comparison with a copy.
template <typename T>
class Guarded {
 public:
  static constexpr std::size_t kGuard = 64;
  explicit Guarded(std::size_t size, T fill = T(0xA5)) : size_(size), all_(size + 2 * kGuard, fill) {}
  T* data() { return all_.data() + kGuard; }
  const T* data() const { return all_.data() + kGuard; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  std::vector<T> contents() const { return std::vector<T>(data(), data() + size_); }
  bool guards_intact(T fill = T(0xA5)) const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (std::memcmp(&all_[i], &fill, sizeof(T)) != 0) return false;
      if (std::memcmp(&all_[kGuard + size_ + i], &fill, sizeof(T)) != 0) return false;
    }
    return true;
  }
  // Whether nothing at all, guards included, differs from `fill`.
  bool untouched(T fill = T(0xA5)) const {
    for (const T& v : all_) {
      if (std::memcmp(&v, &fill, sizeof(T)) != 0) return false;
    }
    return true;
  }

 private:
  std::size_t size_;
  std::vector<T> all_;
};

// `size` bytes that end exactly where an inaccessible page begins, so a
// read past the end faults instead of passing unnoticed (vector gathers are
// not seen by the address sanitizer).
class PageEndBuffer {
 public:
  explicit PageEndBuffer(std::size_t size) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_pages = (size + page - 1) / page;
    mapped_ = (data_pages + 1) * page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(base);
    if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) std::abort();
    data_ = base_ + data_pages * page - size;
  }
  ~PageEndBuffer() { munmap(base_, mapped_); }
  PageEndBuffer(const PageEndBuffer&) = delete;
  PageEndBuffer& operator=(const PageEndBuffer&) = delete;
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t mapped_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

// Runs `body` once per instruction-set level this CPU has, with kernels
// capped at that level; the cap is lifted afterwards.
template <typename F>
void for_each_level(F body) {
  const zol::cpu::Level best = zol::cpu::best_level();
  for (int l = zol::cpu::kScalar; l <= best; ++l) {
    const auto level = static_cast<zol::cpu::Level>(l);
    zol::cpu::set_level_cap(level);
    SCOPED_TRACE(std::string("level ") + zol::cpu::level_name(level));
    body(level);
  }
  zol::cpu::set_level_cap(zol::cpu::kTopLevel);
}

// Caps the kernels at one level for a scope.
class LevelCap {
 public:
  explicit LevelCap(zol::cpu::Level level) : previous_(zol::cpu::set_level_cap(level)) {}
  ~LevelCap() { zol::cpu::set_level_cap(previous_); }

 private:
  zol::cpu::Level previous_;
};

// A random engine seeded from ZOL_TEST_SEED or else from the system; the
// seed is printed so a failure can be replayed.
inline std::mt19937 seeded_rng(const char* what) {
  unsigned seed = 0;
  if (const char* env = std::getenv("ZOL_TEST_SEED")) {
    seed = static_cast<unsigned>(std::strtoul(env, nullptr, 10));
  } else {
    seed = std::random_device{}();
  }
  std::cout << "[ seed     ] " << what << ": ZOL_TEST_SEED=" << seed << std::endl;
  return std::mt19937(seed);
}

inline std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(byte(rng));
  return v;
}

inline int random_int(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

}  // namespace zol_test

#endif
