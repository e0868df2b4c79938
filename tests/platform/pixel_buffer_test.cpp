/*
 * Checks that PixelBuffer rounds each row up to a multiple of 64 bytes, refuses sizes below one,
 * and gives a 64-byte-aligned base address only between lock and unlock; a clock test swaps in a
 * fixed time-of-day function and then restores the previous one.
 */
#include "zol/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"

namespace {

TEST(PixelBuffer, RowsArePaddedTo64Bytes) {
  struct Case {
    int width;
    std::size_t bytes_per_row;
  };
  // Four bytes a pixel, rounded up to 64: width 17 needs 68 bytes and gets 128, width 481 needs
  // 1924 and gets 1984.
  for (const Case& c : {Case{1, 64}, Case{16, 64}, Case{17, 128}, Case{480, 1920}, Case{481, 1984}}) {
    auto buffer = zol::PixelBuffer::Create(c.width, 3);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), c.width);
    EXPECT_EQ(buffer->height(), 3);
    EXPECT_EQ(buffer->bytes_per_row(), c.bytes_per_row) << "width " << c.width;
    EXPECT_EQ(buffer->pixel_format(), 0x42475241u);
  }
}

TEST(PixelBuffer, SizesBelowOneGiveNoBuffer) {
  EXPECT_EQ(zol::PixelBuffer::Create(0, 10), nullptr);
  EXPECT_EQ(zol::PixelBuffer::Create(10, 0), nullptr);
  EXPECT_EQ(zol::PixelBuffer::Create(-1, -1), nullptr);
}

TEST(PixelBuffer, BaseAddressOnlyWhileLocked) {
  auto buffer = zol::PixelBuffer::Create(4, 4);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->base_address(), nullptr);
  // Unlocking a buffer that was never locked fails with -1.
  EXPECT_EQ(buffer->unlock(), -1);
  ASSERT_EQ(buffer->lock(), 0);
  unsigned char* base = buffer->base_address();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % 64, 0u);
  // Writing the final byte of the four padded rows shows the whole span is usable.
  base[buffer->bytes_per_row() * 4 - 1] = 7;  // the last byte is ours
  EXPECT_EQ(buffer->unlock(), 0);
  EXPECT_EQ(buffer->base_address(), nullptr);
}

int fixed_time(struct timeval* tv) {
  tv->tv_sec = 12;
  tv->tv_usec = 345678;
  return 0;
}

TEST(Clock, MillisecondsFromSecondsAndMicroseconds) {
  auto previous = zol::platform::set_time_of_day_function(fixed_time);
  // 12 s and 345678 us give 12345.678 ms.
  EXPECT_EQ(zol::platform::wall_clock_ms(), 12.0 * 1000.0 + 345678.0 * 0.001);
  zol::platform::set_time_of_day_function(previous);
  EXPECT_GT(zol::platform::wall_clock_ms(), 1.0e12);  // the real clock is back
}

}  // namespace
