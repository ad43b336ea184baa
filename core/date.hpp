// A nightly's date, the calendar it lives in, and the reader of `2025-01-01`
// in a selector.
#pragma once

#include "base.hpp"
#include "error.hpp"
#include "iter.hpp"
#include "number.hpp"

namespace kg {

struct Date {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;

  constexpr uint32_t key() const { return uint32_t{year} << 16 | uint32_t{month} << 8 | day; }
  friend constexpr bool operator==(Date a, Date b) { return a.key() == b.key(); }
  friend constexpr bool operator!=(Date a, Date b) { return a.key() != b.key(); }
  friend constexpr bool operator<(Date a, Date b) { return a.key() < b.key(); }
  friend constexpr bool operator>=(Date a, Date b) { return a.key() >= b.key(); }

  /// `2025-02-25`: the year padded to four digits, month and day to two.
  number::ShortText text() const;
};

namespace date {

constexpr bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/// The days of `month` (1 to 12) in `year`.
constexpr unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

/// The calendar day after `d`, which must be a real date.
constexpr Date day_after(Date d) {
  if (d.day < days_in_month(d.year, d.month)) return Date{d.year, d.month, static_cast<uint8_t>(d.day + 1)};
  if (d.month < 12) return Date{d.year, static_cast<uint8_t>(d.month + 1), 1};
  return Date{static_cast<uint16_t>(d.year + 1), 1, 1};
}

/// Reads `year-month-day` from the contents of the argument `group`.
Result<Date> parse(const Group& group, IterImpl& it);

}  // namespace date
}  // namespace kg
