/*
 * Builds a local clock text with its UTC offset from two broken-down forms of one instant, so both
 * must come from the same time reading, as the current-time functions ensure.
 */
#include "common/Trace.h"

#include <cstdio>
#include <cstdlib>

void FormatTraceTimestamp(const std::tm& local, const std::tm& utc, char* out, size_t n) {
  if (!out || n == 0)
    return;
  char clock[kTraceTimestampSize];
  if (std::strftime(clock, sizeof clock, "%Y%m%d %H:%M ", &local) == 0)
    clock[0] = '\0';

  // Local 00:30 against UTC 23:30 the day before gives 30 - 1410 = -1380; the day correction makes
  // it 60, printed as +0100.
  int offset = (local.tm_hour * 60 + local.tm_min) - (utc.tm_hour * 60 + utc.tm_min);
  const int days = local.tm_yday - utc.tm_yday;
  if (days > 1)
    offset -= 1440; // local is still in the old year, UTC in the new one
  else if (days < -1)
    offset += 1440; // local already in the new year
  else
    offset += days * 1440;

  const char sign = offset < 0 ? '-' : '+';
  const int magnitude = std::abs(offset);
  std::snprintf(out, n, "%s%c%02d%02d", clock, sign, magnitude / 60, magnitude % 60);
}

void TraceTimestampNow(char* out, size_t n) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  std::tm utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  FormatTraceTimestamp(local, utc, out, n);
}

TraceTimestamp TraceTimestampText() {
  TraceTimestamp t{};
  TraceTimestampNow(t.text, sizeof t.text);
  return t;
}
