// The library's time of day for benchmarks that drive the scheduler: a
// clock that moves only when the benchmark moves it.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace zol_bench {

class ManualClock {
 public:
  // Installs the clock at start_us (microseconds since the epoch); the
  // previous time source comes back when the object goes. One at a time.
  explicit ManualClock(std::int64_t start_us);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance_us(std::int64_t us);
  // Truncated to whole microseconds.
  void advance_ms(double ms) { advance_us(static_cast<std::int64_t>(ms * 1000.0)); }

 private:
  zol::platform::TimeOfDayFunction previous_;
};

}  // namespace zol_bench
