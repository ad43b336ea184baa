// A nightly's date, and the reader of `2025-01-01` in a selector.
#pragma once

#include <cstdint>
#include <string>

#include "error.hpp"
#include "iter.hpp"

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
  std::string text() const;
};

namespace date {
/// Reads `year-month-day` from the contents of the argument `group`.
Result<Date> parse(TokenTree group, IterImpl& it);
}  // namespace date

}  // namespace kg
