#include "date.hpp"

#include "time.hpp"
#include "token.hpp"
#include "version.hpp"

namespace kg {

std::string Date::text() const {
  char buf[16];
  int n = 0;
  auto put = [&](unsigned value, int width) {
    char digits[8];
    int len = 0;
    do {
      digits[len++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = len; i < width; ++i) buf[n++] = '0';
    while (len > 0) buf[n++] = digits[--len];
  };
  put(year, 4);
  buf[n++] = '-';
  put(month, 2);
  buf[n++] = '-';
  put(day, 2);
  return std::string(buf, static_cast<size_t>(n));
}

namespace date {

namespace {
// All five tokens are read before any number is looked at.
std::optional<Date> read(IterImpl& it) {
  Result<TokenTree> year = token::parse_literal(it);
  if (!year || !token::parse_punct(it, '-')) return std::nullopt;
  Result<TokenTree> month = token::parse_literal(it);
  if (!month || !token::parse_punct(it, '-')) return std::nullopt;
  Result<TokenTree> day = token::parse_literal(it);
  if (!day) return std::nullopt;
  std::optional<uint32_t> y = version::decimal(year.value().text(), 2999);
  std::optional<uint32_t> m = version::decimal(month.value().text(), 12);
  std::optional<uint32_t> d = version::decimal(day.value().text(), 31);
  if (!y || !m || !d) return std::nullopt;
  return Date{static_cast<uint16_t>(*y), static_cast<uint8_t>(*m), static_cast<uint8_t>(*d)};
}
}  // namespace

Result<Date> parse(TokenTree group, IterImpl& it) {
  if (std::optional<Date> d = read(it)) return *d;
  return Error::group(std::move(group), "expected nightly date, like " + time::today().text());
}

}  // namespace date
}  // namespace kg
