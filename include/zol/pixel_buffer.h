#ifndef ZOL_PIXEL_BUFFER_H
#define ZOL_PIXEL_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zol/export.h"

namespace zol {

// A 32-bit BGRA image whose rows are padded to a multiple of 64 bytes, as a
// camera system's buffers are. Read and write the pixels only between
// lock() and unlock(): base_address() is null while the buffer is unlocked.
class ZOL_EXPORT PixelBuffer {
 public:
  static constexpr std::uint32_t kFormat32BGRA = 0x42475241;  // 'BGRA'
  static constexpr std::size_t kRowAlignment = 64;

  // A new buffer of width x height pixels with undefined contents.
  // Returns the buffer, unlocked.
  // Refuses a size below 1 or a buffer that does not fit in memory:
  // returns null.
  // Writes nothing else.
  static std::unique_ptr<PixelBuffer> Create(int width, int height);

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t bytes_per_row() const { return bytes_per_row_; }
  std::uint32_t pixel_format() const { return kFormat32BGRA; }

  // Locks may nest; each lock() needs its unlock().
  // Return 0.
  // Refuse an unlock without a lock: returns -1, changing nothing.
  // Write the lock count.
  int lock();
  int unlock();
  // The accessors return what their names say and write nothing;
  // base_address() is null while the buffer is unlocked.
  bool locked() const { return lock_count_ > 0; }
  unsigned char* base_address() const { return lock_count_ > 0 ? data_ : nullptr; }

 private:
  PixelBuffer(int width, int height, std::size_t bytes_per_row, unsigned char* data);

  int width_;
  int height_;
  std::size_t bytes_per_row_;
  unsigned char* data_;
  int lock_count_ = 0;
};

using PixelBufferPtr = std::unique_ptr<PixelBuffer>;

}  // namespace zol

#endif
