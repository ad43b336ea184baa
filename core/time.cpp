/*
 * Turns Unix seconds into a calendar date by integer arithmetic, and applies that to the clock
 * unless the environment names the test package. Counting starts on 1 March 2016 so that the leap
 * day closes each four-year cycle.
 */
#include "time.hpp"

#include <stdlib.h>
#include <time.h>

namespace kg::time {

namespace {
constexpr Date kFallback{2025, 2, 25};
constexpr int64_t kMarch2016 = 1456790400;  // 2016-03-01 00:00:00 UTC
constexpr int64_t kFourYears = 126230400;   // 1461 days
constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

Date date_of(int64_t seconds) {
  if (seconds < kMarch2016) return kFallback;
  int64_t s = seconds - kMarch2016;
  int64_t year = 2016 + 4 * (s / kFourYears);
  int64_t day = (s / 86400) % 1461;
  unsigned month = 3;
  int64_t length = 31;
  while (day >= length) {
    day -= length;
    // The year turns before the length of February is looked up, so the leap test sees the new
    // year.
    if (month == 12) ++year;
    month = month % 12 + 1;
    length = month == 2 && year % 4 == 0 ? 29 : kMonthDays[month - 1];
  }
  return Date{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day + 1)};
}

Date today() {
  // The test package's messages must not change with the clock.
  const char* package = getenv("CARGO_PKG_NAME");
  if (package != nullptr && Str(package) == kTestPackage) return kFallback;
  return date_of(static_cast<int64_t>(::time(nullptr)));
}

}  // namespace kg::time
