/*
 * Reads a date from five tokens, literal `-` literal `-` literal, and writes one as padded text; a
 * failed read becomes one error over the group's contents, whose example date comes from
 * `time::today()`.
 */
#include "date.hpp"

#include "number.hpp"
#include "time.hpp"
#include "token.hpp"

namespace kg {

number::ShortText Date::text() const {
  number::ShortText out;
  number::append_decimal(out, year, 4).push_back('-');
  number::append_decimal(out, month, 2).push_back('-');
  number::append_decimal(out, day, 2);
  return out;
}

namespace date {

namespace {
// All five tokens are read before any number is looked at.
Optional<Date> read(IterImpl& it) {
  Result<TokenTree> year = token::parse_literal(it);
  if (!year || !token::parse_punct(it, '-')) return none;
  Result<TokenTree> month = token::parse_literal(it);
  if (!month || !token::parse_punct(it, '-')) return none;
  Result<TokenTree> day = token::parse_literal(it);
  if (!day) return none;
  // These are upper limits, so 2025-02-31 and month 00 are accepted, while month 13 or year 3000
  // gives no date. They also keep the narrowing casts below lossless.
  Optional<uint32_t> y = number::decimal(year.value().text(), 2999);
  Optional<uint32_t> m = number::decimal(month.value().text(), 12);
  Optional<uint32_t> d = number::decimal(day.value().text(), 31);
  if (!y || !m || !d) return none;
  return Date{static_cast<uint16_t>(*y), static_cast<uint8_t>(*m), static_cast<uint8_t>(*d)};
}
}  // namespace

Result<Date> parse(const Group& group, IterImpl& it) {
  if (Optional<Date> d = read(it)) return *d;
  Message message("expected nightly date, like ");
  return Error::group(group, message.add(time::today().text()).str());
}

}  // namespace date
}  // namespace kg
