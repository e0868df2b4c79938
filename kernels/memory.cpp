#include "zol/memory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Layout of an aligned allocation of `size` bytes: one system block of
// size + 44 bytes; the handed-out address p is (start + 43) rounded down to a
// multiple of 32. Since malloc aligns to at least 8 bytes, 16..43 bytes lie
// before p, enough for the header:
//   p - 16 .. p - 9  start of the system block (what free needs)
//   p -  8 .. p - 5  unused
//   p -  4 .. p - 1  requested size (int)

namespace {

constexpr std::size_t kOverhead = 44;
constexpr std::uintptr_t kAlign = 32;

void* block_start(void* p) {
  void* start;
  std::memcpy(&start, static_cast<unsigned char*>(p) - 16, sizeof start);
  return start;
}

int recorded_size(void* p) {
  int size;
  std::memcpy(&size, static_cast<unsigned char*>(p) - 4, sizeof size);
  return size;
}

// size >= 1 here.
void* allocate(int size) {
  void* start = std::malloc(static_cast<std::size_t>(size) + kOverhead);
  if (start == nullptr) return nullptr;
  const std::uintptr_t addr = (reinterpret_cast<std::uintptr_t>(start) + 43) & ~(kAlign - 1);
  unsigned char* p = static_cast<unsigned char*>(start) + (addr - reinterpret_cast<std::uintptr_t>(start));
  std::memcpy(p - 16, &start, sizeof start);
  std::memcpy(p - 4, &size, sizeof size);
  return p;
}

}  // namespace

extern "C" {

void* zol_malloc(int size) {
  if (size < 1) return nullptr;
  return allocate(size);
}

void* zol_calloc(int count, int size) {
  // The product is checked rather than left to wrap: a count or size below
  // 1, or a total beyond int, gets no memory.
  if (count < 1 || size < 1) return nullptr;
  const long long total = static_cast<long long>(count) * size;
  if (total > INT_MAX) return nullptr;
  void* p = allocate(static_cast<int>(total));
  if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(total));
  return p;
}

void zol_free(void* p) {
  if (p == nullptr) return;
  void* start = block_start(p);
  if (start == nullptr) return;
  std::free(start);
}

void* zol_realloc(void* p, int size) {
  if (p == nullptr) return size < 1 ? nullptr : allocate(size);
  const int old_size = recorded_size(p);
  if (old_size >= size) return p;  // never shrinks; the record stays
  void* q = allocate(size);
  if (q == nullptr) return nullptr;  // p stays valid and the caller's
  std::memcpy(q, p, static_cast<std::size_t>(old_size));
  zol_free(p);
  return q;
}

}  // extern "C"
