#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <random>
#include <vector>

#include "engine_test_support.h"
#include "zol/api.h"

// Counting allocator for this program: malloc and its relatives forward
// to the C library's own entry points and count while counting is on.
// Operator new reaches malloc, so it is counted too. Sanitizer builds keep
// their own allocator and skip the check.
#if defined(__SANITIZE_ADDRESS__)
#define ZOL_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOL_COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef ZOL_COUNTING_ALLOCATOR
#define ZOL_COUNTING_ALLOCATOR 1
#endif

#include <malloc.h>

#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};        // heap blocks taken while counting
std::atomic<long> g_array_allocations{0};  // of them by new[], the engine's arrays
std::atomic<long> g_outstanding{0};        // bytes taken minus bytes given back
inline void count_one(void* p) {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_outstanding.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}
inline void count_release(void* p) {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_outstanding.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}
}  // namespace

#if ZOL_COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) noexcept {
  void* p = __libc_malloc(size);
  count_one(p);
  return p;
}
void* calloc(size_t count, size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  count_one(p);
  return p;
}
void* realloc(void* p, size_t size) noexcept {
  count_release(p);
  void* q = __libc_realloc(p, size);
  count_one(q);
  return q;
}
void free(void* p) noexcept {
  count_release(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) noexcept {
  void* p = __libc_memalign(alignment, size);
  count_one(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  void* p = __libc_memalign(alignment, size);
  count_one(p);
  return p;
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  count_one(p);
  *out = p;
  return 0;
}
}

void* operator new[](size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_array_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#endif

namespace engine_test {
namespace {

// After the first frame of a geometry every buffer of the engine exists:
// further frames, whether they run the network or reuse the mask, make no
// array and keep nothing. (The resize and blur kernels take small scratch
// tables per call and give them back before they return.)
TEST(EngineAllocation, SteadyFramesMakeNoBuffers) {
  if (!ZOL_COUNTING_ALLOCATOR) GTEST_SKIP() << "sanitizer build";
  FakeClock clock;
  ModelDirectory models(synthetic_bundle());
  std::mt19937 rng(5);
  for (int mode_layout = 0; mode_layout < 4; ++mode_layout) {
    // Both models, in the portrait and the oriented input layout; turned,
    // 120 x 200 and 180 x 400 are landscape (fitted to the height and to
    // the width of a landscape input).
    const int mode = mode_layout % 2;
    const int layout = mode_layout / 2;
    VovadIvoro e;
    ASSERT_EQ(e.Create(mode), 1);
    ASSERT_EQ(zol_set_input_layout(&e, layout), 0);
    for (const auto& size :
         {std::pair<int, int>{320, 240}, std::pair<int, int>{120, 200}, std::pair<int, int>{180, 400}}) {
      const Frame f = random_frame(size.first, size.second, rng);
      std::vector<unsigned char> mask(static_cast<size_t>(size.first) * size.second);
      clock.advance_ms(500);
      e.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, 90, mask.data());
      clock.advance_ms(500);
      e.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, 90, mask.data());
      g_allocations = 0;
      g_array_allocations = 0;
      g_outstanding = 0;
      g_counting = true;
      int runs = 0;
      for (int k = 0; k < 6; ++k) {
        clock.advance_ms(k % 3 == 0 ? 500 : 5);
        e.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, 90, mask.data());
        runs += e.run_network;
      }
      g_counting = false;
      SCOPED_TRACE("mode " + std::to_string(mode) + " layout " + std::to_string(layout) + " " +
                   std::to_string(size.first) + "x" +
                   std::to_string(size.second));
      EXPECT_GT(runs, 0);
      EXPECT_LT(runs, 6);
      EXPECT_EQ(g_array_allocations.load(), 0);
      EXPECT_EQ(g_outstanding.load(), 0);
      std::printf("[ info ] %ld kernel scratch blocks over 6 frames (%d with the network)\n", g_allocations.load(),
                  runs);
    }
  }
}

}  // namespace
}  // namespace engine_test
