#include "platform/clock.h"

#include <unistd.h>

namespace zol {
namespace platform {
namespace {

int system_time_of_day(struct timeval* tv) { return gettimeofday(tv, nullptr); }
void system_sleep(std::uint32_t microseconds) { usleep(microseconds); }

TimeOfDayFunction g_time_of_day = system_time_of_day;
SleepFunction g_sleep = system_sleep;

}  // namespace

int time_of_day(struct timeval* tv) { return g_time_of_day(tv); }

double wall_clock_ms() {
  struct timeval tv {};
  time_of_day(&tv);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) * 0.001;
}

void sleep_microseconds(std::uint32_t microseconds) { g_sleep(microseconds); }

TimeOfDayFunction set_time_of_day_function(TimeOfDayFunction fn) {
  TimeOfDayFunction previous = g_time_of_day;
  g_time_of_day = fn ? fn : system_time_of_day;
  return previous;
}

SleepFunction set_sleep_function(SleepFunction fn) {
  SleepFunction previous = g_sleep;
  g_sleep = fn ? fn : system_sleep;
  return previous;
}

}  // namespace platform
}  // namespace zol
