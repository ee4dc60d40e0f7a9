#pragma once

#include <cstddef>
#include <ctime>

// Trace points. The product writes no log: TRACE_POINT compiles to nothing observable
// (its arguments are not evaluated), but the compiler still checks the printf format
// against the arguments, so a point stays correct should a sink ever be added.
//   TRACE_POINT("SetParameterFromGUI", "%d:%f", idx, normalized);

namespace velomark_trace {
void Discard(const char* name, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
inline void Discard(const char*, int, const char*, ...) {}
} // namespace velomark_trace

#define TRACE_POINT(name, ...)                                                                     \
  do {                                                                                             \
    if (false)                                                                                     \
      ::velomark_trace::Discard(name, __LINE__, __VA_ARGS__);                                      \
  } while (0)

// Size that always holds a trace timestamp ("20210119 14:05 +0100" and any tm content).
constexpr size_t kTraceTimestampSize = 64;

// Writes "%Y%m%d %H:%M " of local time, then the sign of the local offset from UTC and the
// absolute offset as "%02d%02d" (hours, minutes). The offset is the difference of the
// clock times, corrected by a day when tm_yday differs: a day-number difference d (local
// minus UTC) adds -1440 minutes when d > 1 (year boundary), +1440 when d < -1, else
// d * 1440. The caller owns the buffer, so this is safe on any thread.
void FormatTraceTimestamp(const std::tm& local, const std::tm& utc, char* out, size_t n);

// The same for the current time.
void TraceTimestampNow(char* out, size_t n);

// The current timestamp by value, for use inside a trace point's arguments.
struct TraceTimestamp {
  char text[kTraceTimestampSize];
};
TraceTimestamp TraceTimestampText();
