#ifndef ZOL_PLATFORM_CLOCK_H
#define ZOL_PLATFORM_CLOCK_H

#include <cstdint>
#include <sys/time.h>

namespace zol {
namespace platform {

// Every reading of the wall clock and every sleep of the library goes
// through these two hooks so that tests can drive time themselves.
using TimeOfDayFunction = int (*)(struct timeval*);
using SleepFunction = void (*)(std::uint32_t microseconds);

// gettimeofday through the current hook.
int time_of_day(struct timeval* tv);
// seconds x 1000.0 + microseconds x 0.001 of a time_of_day reading.
double wall_clock_ms();
// usleep through the current hook.
void sleep_microseconds(std::uint32_t microseconds);

// Replace the hooks; null restores the system's functions. Returns the
// previous hook. Not thread-safe: for tests.
TimeOfDayFunction set_time_of_day_function(TimeOfDayFunction fn);
SleepFunction set_sleep_function(SleepFunction fn);

}  // namespace platform
}  // namespace zol

#endif
