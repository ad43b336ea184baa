/*
 * Checks the date arithmetic at its edges and against a day-by-day calendar count, then checks how
 * `today` chooses between the fixed date and the clock. The last part changes CARGO_PKG_NAME for
 * the whole process through a scope guard, so each case leaves the variable as it found it.
 */
#include "time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "date.hpp"

namespace kg {
namespace {

struct Row {
  int64_t seconds;
  const char* date;
};

constexpr Row kRows[] = {
    {std::numeric_limits<int64_t>::min(), "2025-02-25"},
    {-1, "2025-02-25"},
    {0, "2025-02-25"},
    {1456790399, "2025-02-25"},  // the last second before 2016-03-01
    {1456790400, "2016-03-01"},
    {1456790400 + 86399, "2016-03-01"},
    {1456790400 + 86400, "2016-03-02"},
    {1483142400 + 86399, "2016-12-31"},
    {1483228800, "2017-01-01"},
    {1582934400 - 1, "2020-02-28"},
    {1582934400, "2020-02-29"},
    {1583020800 - 1, "2020-02-29"},
    {1583020800, "2020-03-01"},
    {1735603200, "2024-12-31"},
    {1735689600, "2025-01-01"},
    {1740441600, "2025-02-25"},
    {3981312000, "2096-02-29"},
    {4107456000, "2100-02-28"},
    // Every fourth year leaps: past 2100-02-28 the rule keeps going by itself.
    {4107542400, "2100-02-29"},
};

TEST(DateOf, Boundaries) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(std::string(time::date_of(row.seconds).text().str()), row.date);
  }
}

TEST(DateOf, EveryDayFromMarch2016ToFebruary2100) {
  // Against a count of days by the Gregorian calendar, which agrees in this range.
  Date expected{2016, 3, 1};
  for (int64_t s = 1456790400; s < 4107542400; s += 86400) {
    // 43200 seconds is noon, well inside the day; the first and last seconds of a day are left to
    // the table above.
    Date got = time::date_of(s + 43200);
    ASSERT_EQ(std::string(got.text().str()), std::string(expected.text().str())) << s;
    expected = date::day_after(expected);
  }
}

// Sets or unsets CARGO_PKG_NAME for one scope.
class PackageName {
 public:
  explicit PackageName(const char* value) {
    // The old value is copied into a string before the variable changes, since the pointer from
    // getenv need not survive setenv or unsetenv.
    if (const char* old = std::getenv("CARGO_PKG_NAME")) old_ = old;
    if (value == nullptr)
      unsetenv("CARGO_PKG_NAME");
    else
      setenv("CARGO_PKG_NAME", value, 1);
  }
  ~PackageName() {
    if (old_)
      setenv("CARGO_PKG_NAME", old_->c_str(), 1);
    else
      unsetenv("CARGO_PKG_NAME");
  }

 private:
  std::optional<std::string> old_;
};

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(Today, FixedForTheTestPackage) {
  PackageName name("kestrelgate-tests");
  EXPECT_EQ(std::string(time::today().text().str()), "2025-02-25");
}

TEST(Today, FromTheClockOtherwise) {
  // Unset, shorter, with a trailing space, in another case, with an extra byte: nothing but the
  // exact name may fix the date.
  for (const char* name : {static_cast<const char*>(nullptr), "kestrelgate", "kestrelgate-tests ", "Kestrelgate-tests",
                           "kestrelgate-tests\xff"}) {
    SCOPED_TRACE(name == nullptr ? "<unset>" : name);
    PackageName set(name);
    int64_t before = now();
    Date today = time::today();
    // The clock is read on both sides of the call, so if midnight passes in between, one of the
    // two dates still matches.
    int64_t after = now();
    EXPECT_TRUE(today == time::date_of(before) || today == time::date_of(after)) << std::string(today.text().str());
  }
}

}  // namespace
}  // namespace kg
