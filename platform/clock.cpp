/*
 * Routes wall-clock reads and sleeps through two replaceable hooks, which start as gettimeofday
 * and usleep; each call goes through whichever hook is current.
 */
#include "platform/clock.h"

#include <unistd.h>

#include "platform/hook.h"

namespace zol {
namespace platform {
namespace {

int system_time_of_day(struct timeval* tv) { return gettimeofday(tv, nullptr); }
void system_sleep(std::uint32_t microseconds) { usleep(microseconds); }

Hook<TimeOfDayFunction> g_time_of_day(system_time_of_day);
Hook<SleepFunction> g_sleep(system_sleep);

}  // namespace

int time_of_day(struct timeval* tv) { return g_time_of_day.get()(tv); }

double wall_clock_ms() {
  // Zeroed first, so a reading that fails without writing tv gives 0.0. For example, 2 s and
  // 500000 us give 2500.0.
  struct timeval tv {};
  time_of_day(&tv);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) * 0.001;
}

void sleep_microseconds(std::uint32_t microseconds) { g_sleep.get()(microseconds); }

TimeOfDayFunction set_time_of_day_function(TimeOfDayFunction fn) { return g_time_of_day.set(fn); }

SleepFunction set_sleep_function(SleepFunction fn) { return g_sleep.set(fn); }

}  // namespace platform
}  // namespace zol
