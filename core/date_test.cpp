/*
 * Checks the date reader, the padded text, the ordering and the day-after calendar, mostly through
 * tables of input and expected result. The fixture lexes a group, runs `date::parse` over its
 * contents and folds the outcome into one string: the date or the marked error, then ` | ` and
 * whatever tokens the cursor still holds. One comparison thus covers the value, the error's range
 * and how far the reader advanced. The text, order and calendar tests need no tokens and so use no
 * fixture.
 */
#include "date.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class DateTest : public testing::HostTest {
 protected:
  // The date's text or "message @ marked fixture"; then what the reader left.
  std::string read(const char* group_source) {
    Group group = group_of(lex_tree(group_source));
    // The cursor lives outside the call because `parse` advances it in place, which lets `rest_of`
    // below see where reading stopped.
    IterImpl it(group.contents);
    Result<Date> r = date::parse(group, it);
    std::string out = r ? std::string(r.value().text().str()) : describe(r.error());
    std::string rest = rest_of(it);
    return rest.empty() ? out : out + " | " + rest;
  }
};

struct Row {
  const char* group;
  const char* got;
};

// The fixture sets CARGO_PKG_NAME=kestrelgate-tests, so the example date is fixed.
#define DATE_ERROR "expected nightly date, like 2025-02-25 @ "

// `parse` does not check for the end, so trailing tokens such as `, x` are left over, not refused.
// A failing step still uses up the token it looked at: in `(2025/01/01)` the first `/` is gone and
// `01 / 01` remains.
constexpr Row kRows[] = {
    {"(2025-01-01)", "2025-01-01"},
    {"(2025-1-1)", "2025-01-01"},
    {"(2025-00-00)", "2025-00-00"},
    {"(2025-02-31)", "2025-02-31"},
    {"(999-01-01)", "0999-01-01"},
    {"(0-0-0)", "0000-00-00"},
    {"(2999-12-31)", "2999-12-31"},
    {"(00000000000000000002025-01-01)", "2025-01-01"},
    {"(«2025-01»-01)", "2025-01-01"},
    {"(2025-01-01, x)", "2025-01-01 | , x"},
    {"(2025-01-01-02)", "2025-01-01 | - 02"},
    {"(3000-01-01)", DATE_ERROR "(<<3000>>-01-<<01>>)"},
    {"(2025-13-01)", DATE_ERROR "(<<2025>>-13-<<01>>)"},
    {"(2025-01-32)", DATE_ERROR "(<<2025>>-01-<<32>>)"},
    {"(2025-01)", DATE_ERROR "(<<2025>>-<<01>>)"},
    {"(2025/01/01)", DATE_ERROR "(<<2025>>/01/<<01>>) | 01 / 01"},
    {"(2025-01-01x)", DATE_ERROR "(<<2025>>-01-<<01x>>)"},
    {"(18446744073709551616-01-01)", DATE_ERROR "(<<18446744073709551616>>-01-<<01>>)"},
    {"(2025.0-01-01)", DATE_ERROR "(<<2025.0>>-01-<<01>>)"},
    {"(-01-01)", DATE_ERROR "(<<->>01-<<01>>) | 01 - 01"},
    {"(x)", DATE_ERROR "(<<x>>)"},
    {"()", DATE_ERROR "<<()>>"},
};

TEST_F(DateTest, Parse) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.group);
    EXPECT_EQ(read(row.group), row.got);
  }
}

TEST_F(DateTest, ReadsAllFiveTokensBeforeLookingAtNumbers) {
  // The year is out of range, yet the reader still consumes the whole date.
  EXPECT_EQ(read("(3000-01-01 x)"), DATE_ERROR "(<<3000>>-01-01 <<x>>) | x");
}

struct TextRow {
  Date date;
  const char* text;
};

// The widths are minimums: 65535 and 255 exceed four and two digits and are written in full, 13
// characters together.
constexpr TextRow kTextRows[] = {
    {{2025, 2, 25}, "2025-02-25"},
    {{999, 1, 5}, "0999-01-05"},
    {{0, 0, 0}, "0000-00-00"},
    {{65535, 255, 255}, "65535-255-255"},
};

TEST(DateText, PadsYearMonthAndDay) {
  for (const TextRow& row : kTextRows) EXPECT_EQ(std::string(row.date.text().str()), row.text);
}

TEST(DateOrder, ByYearThenMonthThenDay) {
  // The double parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_TRUE((Date{2024, 12, 31} < Date{2025, 1, 1}));
  EXPECT_TRUE((Date{2025, 1, 31} < Date{2025, 2, 1}));
  EXPECT_TRUE((Date{2025, 2, 1} < Date{2025, 2, 2}));
  EXPECT_TRUE((Date{2025, 2, 2} >= Date{2025, 2, 2}));
  EXPECT_FALSE((Date{2025, 2, 2} < Date{2025, 2, 2}));
  EXPECT_TRUE((Date{2025, 2, 2} == Date{2025, 2, 2}));
  EXPECT_TRUE((Date{2025, 2, 2} != Date{2025, 2, 3}));
}

struct DayRow {
  Date day;
  const char* next;
};

// 2100 divides by 100 but not by 400, so its February ends at 28; 2000 divides by 400 and has a
// 29th.
constexpr DayRow kDayRows[] = {
    {{2025, 1, 1}, "2025-01-02"},   {{2025, 1, 31}, "2025-02-01"},   {{2025, 2, 28}, "2025-03-01"},
    {{2024, 2, 28}, "2024-02-29"},  {{2024, 2, 29}, "2024-03-01"},   {{2100, 2, 28}, "2100-03-01"},
    {{2000, 2, 28}, "2000-02-29"},  {{2025, 4, 30}, "2025-05-01"},   {{2025, 6, 30}, "2025-07-01"},
    {{2025, 9, 30}, "2025-10-01"},  {{2025, 11, 30}, "2025-12-01"},  {{2025, 12, 30}, "2025-12-31"},
    {{2025, 12, 31}, "2026-01-01"}, {{9999, 12, 31}, "10000-01-01"},
};

TEST(DayAfter, Calendar) {
  for (const DayRow& row : kDayRows) {
    SCOPED_TRACE(std::string(row.day.text().str()));
    EXPECT_EQ(std::string(date::day_after(row.day).text().str()), row.next);
  }
  static_assert(date::day_after(Date{2024, 2, 29}) == Date{2024, 3, 1}, "usable while compiling");
}

TEST(DayAfter, LeapYears) {
  EXPECT_TRUE(date::is_leap_year(2024));
  EXPECT_TRUE(date::is_leap_year(2000));
  EXPECT_FALSE(date::is_leap_year(2100));
  EXPECT_FALSE(date::is_leap_year(2023));
  EXPECT_EQ(date::days_in_month(2024, 2), 29u);
  EXPECT_EQ(date::days_in_month(2100, 2), 28u);
  EXPECT_EQ(date::days_in_month(2025, 12), 31u);
}

}  // namespace
}  // namespace kg
