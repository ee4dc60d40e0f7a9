/*
 * Checks the trace timestamp and the trace macro. The offset is worked out from a local and a UTC
 * broken-down time, so the cases fix both and need neither the clock nor the time zone; one
 * further call formats the present moment.
 */
#include "common/Trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the full year, but month and day of year count from 0: (2021, 18, 0, 19) is 19 January
// 2021.
std::tm Tm(int year, int yday, int mon, int mday, int hour, int min) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_yday = yday;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  return t;
}

} // namespace

TEST(TraceTimestamp, OffsetAcrossDayAndYearBoundaries) {
  struct Case {
    const char* what;
    std::tm local, utc;
    const char* expected;
  };
  // Across a year's end the day numbers run backwards: day 365 of 2020 at 20:00 against day 0 of
  // 2021 at 01:00 is still five hours behind.
  const Case cases[] = {
      {"same day east", Tm(2021, 18, 0, 19, 14, 5), Tm(2021, 18, 0, 19, 13, 5),
       "20210119 14:05 +0100"},
      {"same day west", Tm(2021, 18, 0, 19, 8, 0), Tm(2021, 18, 0, 19, 13, 30),
       "20210119 08:00 -0530"},
      {"utc", Tm(2021, 18, 0, 19, 0, 0), Tm(2021, 18, 0, 19, 0, 0), "20210119 00:00 +0000"},
      {"local next day", Tm(2021, 19, 0, 20, 1, 0), Tm(2021, 18, 0, 19, 23, 0),
       "20210120 01:00 +0200"},
      {"local previous day", Tm(2021, 18, 0, 19, 22, 0), Tm(2021, 19, 0, 20, 2, 0),
       "20210119 22:00 -0400"},
      {"local still old year", Tm(2020, 365, 11, 31, 20, 0), Tm(2021, 0, 0, 1, 1, 0),
       "20201231 20:00 -0500"},
      {"local already new year", Tm(2021, 0, 0, 1, 0, 45), Tm(2020, 365, 11, 31, 23, 0),
       "20210101 00:45 +0145"},
  };
  for (const Case& c : cases) {
    char out[kTraceTimestampSize];
    FormatTraceTimestamp(c.local, c.utc, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.what;
  }
}

TEST(TraceTimestamp, TruncatesToCallerBufferAndFormatsNow) {
  // Room for the eight date digits and the terminator.
  char small[9];
  FormatTraceTimestamp(Tm(2021, 18, 0, 19, 14, 5), Tm(2021, 18, 0, 19, 13, 5), small, sizeof small);
  EXPECT_STREQ(small, "20210119");

  const std::string now = TraceTimestampText().text;
  ASSERT_EQ(now.size(), 20u) << now;
  EXPECT_EQ(now[8], ' ');
  EXPECT_EQ(now[14], ' ');
  EXPECT_TRUE(now[15] == '+' || now[15] == '-') << now;
}

TEST(TracePoint, ArgumentsAreNotEvaluated) {
  int calls = 0;
  auto sideEffect = [&calls] { return ++calls; };
  // Work the program needs must not sit in a trace argument.
  TRACE_POINT("Test", "%d %s", sideEffect(), "x");
  EXPECT_EQ(calls, 0);
}
