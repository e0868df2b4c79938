#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/hook.h"

namespace zol {
namespace platform {
namespace {

void stderr_sink(const char* message) { std::fprintf(stderr, "zol: %s\n", message); }

Hook<LogSink> g_sink(stderr_sink);

// Per thread, so that a host creating contexts on several threads reads
// its own failure.
thread_local char g_last_line[1024];

}  // namespace

void log_error(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::snprintf(g_last_line, sizeof g_last_line, "%s", line);
  g_sink.get()(line);
}

LogSink set_log_sink(LogSink sink) { return g_sink.set(sink); }

void note_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_last_line, sizeof g_last_line, format, args);
  va_end(args);
}

const char* last_error() { return g_last_line; }

}  // namespace platform
}  // namespace zol
