#include "number.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg {
namespace {

struct DecimalRow {
  const char* text;
  uint32_t max;
  const char* got;  // the value, or "-" when there is none
};

constexpr DecimalRow kDecimalRows[] = {
    {"0", 0, "0"},
    {"31", 31, "31"},
    {"32", 31, "-"},
    {"0000000000000000000000031", 31, "31"},
    {"65535", 65535, "65535"},
    {"65536", 65535, "-"},
    {"4294967295", 0xffffffffu, "4294967295"},
    // One past what 32 bits hold, and far past what 64 bits hold: no wrap-around.
    {"4294967296", 0xffffffffu, "-"},
    {"18446744073709551616", 0xffffffffu, "-"},
    {"", 100, "-"},
    {"1x", 100, "-"},
    {"x1", 100, "-"},
    {" 1", 100, "-"},
    {"1 ", 100, "-"},
    {"-1", 100, "-"},
    {"+1", 100, "-"},
    {"1_000", 10000, "-"},
    {"1.0", 100, "-"},
    {"1e2", 1000, "-"},
    {"0x10", 100, "-"},
    {"\xd9\xa3", 100, "-"},  // a digit, but not an ASCII one
};

TEST(Decimal, WholeTextOnly) {
  for (const DecimalRow& row : kDecimalRows) {
    SCOPED_TRACE(row.text);
    Optional<uint32_t> value = number::decimal(row.text, row.max);
    EXPECT_EQ(value ? std::to_string(*value) : "-", row.got);
  }
  static_assert(number::decimal("1993", 2999) == 1993u, "usable while compiling");
}

TEST(ReadDigits, StopsAtTheFirstNonDigitAndLeavesTheRest) {
  Str s = "1.95.0-nightly";
  uint32_t n = 0;
  ASSERT_TRUE(number::read_digits(s, 9, n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(std::string(s), ".95.0-nightly");
  // Nothing is consumed when no digit comes first or the value is too large.
  EXPECT_FALSE(number::read_digits(s, 99, n));
  EXPECT_EQ(std::string(s), ".95.0-nightly");
  s.remove_prefix(1);
  EXPECT_FALSE(number::read_digits(s, 9, n));
  EXPECT_EQ(std::string(s), "95.0-nightly");
  EXPECT_EQ(n, 1u);
}

struct AppendRow {
  uint64_t value;
  size_t width;
  const char* got;
};

constexpr AppendRow kAppendRows[] = {
    {0, 1, "0"},
    {0, 0, "0"},
    {7, 2, "07"},
    {2025, 4, "2025"},
    {999, 4, "0999"},
    {12345, 2, "12345"},
    {18446744073709551615u, 1, "18446744073709551615"},
};

TEST(AppendDecimal, PadsToWidthAndNeverTruncates) {
  for (const AppendRow& row : kAppendRows) {
    SCOPED_TRACE(row.value);
    String out("n=");
    number::append_decimal(out, row.value, row.width);
    EXPECT_EQ(std::string(out), std::string("n=") + row.got);
  }
}

}  // namespace
}  // namespace kg
