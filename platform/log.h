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

// Records a failure's reason for last_error() without printing it: for
// failures that the library reports by a status alone.
void note_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last line logged or noted on the calling thread ("" when none):
// hosts turn it into their own error reports.
const char* last_error();

}  // namespace platform
}  // namespace zol

#endif
