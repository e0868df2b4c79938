#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

namespace zol {
namespace platform {
namespace {

void stderr_sink(const char* message) { std::fprintf(stderr, "zol: %s\n", message); }

LogSink g_sink = stderr_sink;

}  // namespace

void log_error(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_sink(line);
}

LogSink set_log_sink(LogSink sink) {
  LogSink previous = g_sink;
  g_sink = sink ? sink : stderr_sink;
  return previous;
}

}  // namespace platform
}  // namespace zol
