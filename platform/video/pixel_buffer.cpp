/*
 * Allocates images of four bytes a pixel whose rows each start on a kRowAlignment boundary, frees
 * that memory with the object, and counts nested lock calls.
 */
#include "zol/pixel_buffer.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace zol {

std::unique_ptr<PixelBuffer> PixelBuffer::Create(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // Rounds the row up to the alignment, so the total is a multiple of it as aligned_alloc
  // requires.
  const std::size_t bytes_per_row = (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // Refuses sizes whose byte total would overflow size_t.
  if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / bytes_per_row) return nullptr;
  const std::size_t total = bytes_per_row * static_cast<std::size_t>(height);
  void* data = std::aligned_alloc(kRowAlignment, total);
  if (!data) return nullptr;
  PixelBuffer* buffer = new (std::nothrow) PixelBuffer(width, height, bytes_per_row, static_cast<unsigned char*>(data));
  // Without this free, the pixel memory would leak.
  if (!buffer) std::free(data);
  return std::unique_ptr<PixelBuffer>(buffer);
}

PixelBuffer::PixelBuffer(int width, int height, std::size_t bytes_per_row, unsigned char* data)
    : width_(width), height_(height), bytes_per_row_(bytes_per_row), data_(data) {}

PixelBuffer::~PixelBuffer() { std::free(data_); }

int PixelBuffer::lock() {
  ++lock_count_;
  return 0;
}

int PixelBuffer::unlock() {
  // An unlock with no lock held fails and leaves the count at zero.
  if (lock_count_ == 0) return -1;
  --lock_count_;
  return 0;
}

}  // namespace zol
