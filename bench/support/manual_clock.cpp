/*
 * Swaps the library's time-of-day source for one that reads a file-scope microsecond counter,
 * which moves only when advance_us adds to it; the destructor puts the earlier source back.
 */
#include "bench/support/manual_clock.h"

#include <sys/time.h>

namespace zol_bench {

namespace {

std::int64_t g_now_us = 0;

int manual_time_of_day(struct timeval* tv) {
  // E.g. 1500000 µs gives 1 s and 500000 µs.
  tv->tv_sec = static_cast<time_t>(g_now_us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(g_now_us % 1000000);
  return 0;
}

}  // namespace

ManualClock::ManualClock(std::int64_t start_us) {
  g_now_us = start_us;
  previous_ = zol::platform::set_time_of_day_function(manual_time_of_day);
}

ManualClock::~ManualClock() { zol::platform::set_time_of_day_function(previous_); }

void ManualClock::advance_us(std::int64_t us) { g_now_us += us; }

}  // namespace zol_bench
