#ifndef ZOL_PLATFORM_LOG_H
#define ZOL_PLATFORM_LOG_H

namespace zol {
namespace platform {

// Error-level log: one line on standard error, prefixed "zol: ".
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests may silence or capture the log. The sink receives the finished
// line without the prefix; null restores standard error.
using LogSink = void (*)(const char* message);
LogSink set_log_sink(LogSink sink);

}  // namespace platform
}  // namespace zol

#endif
