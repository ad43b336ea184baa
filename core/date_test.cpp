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
    TokenTree group = lex_tree(group_source);
    IterImpl it(group.stream());
    Result<Date> r = date::parse(std::move(group), it);
    std::string out = r ? r.value().text() : describe(r.error());
    std::string rest = dump(it.drain());
    return rest.empty() ? out : out + " | " + rest;
  }
};

struct Row {
  const char* group;
  const char* got;
};

// The fixture sets CARGO_PKG_NAME=kestrelgate-tests, so the example date is fixed.
#define DATE_ERROR "expected nightly date, like 2025-02-25 @ "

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
    EXPECT_TRUE(only_live(0));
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

constexpr TextRow kTextRows[] = {
    {{2025, 2, 25}, "2025-02-25"},
    {{999, 1, 5}, "0999-01-05"},
    {{0, 0, 0}, "0000-00-00"},
    {{65535, 255, 255}, "65535-255-255"},
};

TEST(DateText, PadsYearMonthAndDay) {
  for (const TextRow& row : kTextRows) EXPECT_EQ(row.date.text(), row.text);
}

TEST(DateOrder, ByYearThenMonthThenDay) {
  EXPECT_TRUE((Date{2024, 12, 31} < Date{2025, 1, 1}));
  EXPECT_TRUE((Date{2025, 1, 31} < Date{2025, 2, 1}));
  EXPECT_TRUE((Date{2025, 2, 1} < Date{2025, 2, 2}));
  EXPECT_TRUE((Date{2025, 2, 2} >= Date{2025, 2, 2}));
  EXPECT_FALSE((Date{2025, 2, 2} < Date{2025, 2, 2}));
  EXPECT_TRUE((Date{2025, 2, 2} == Date{2025, 2, 2}));
  EXPECT_TRUE((Date{2025, 2, 2} != Date{2025, 2, 3}));
}

}  // namespace
}  // namespace kg
