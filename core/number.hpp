// Decimal numbers: reading the digits of a literal or of `rustc -vV`, and
// writing them into messages and dumps.
#pragma once

#include "base.hpp"

namespace kg::number {

/// Reads a run of ASCII digits from the front of `s` into `out` when their
/// value is at most `max`; at least one digit. Advances `s` past the digits.
constexpr bool read_digits(Str& s, uint32_t max, uint32_t& out) {
  size_t n = 0;
  uint64_t value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    value = value * 10 + static_cast<uint64_t>(s[n] - '0');
    if (value > max) return false;
    ++n;
  }
  if (n == 0) return false;
  out = static_cast<uint32_t>(value);
  s.remove_prefix(n);
  return true;
}

/// The value of `text` when it is one or more ASCII digits, leading zeros
/// allowed, and the value is at most `max`.
constexpr Optional<uint32_t> decimal(Str text, uint32_t max) {
  uint32_t value = 0;
  if (!read_digits(text, max, value) || !text.empty()) return none;
  return value;
}

/// A text of a few characters kept in place, such as a number or a date:
/// cheaper than a String where the length is bounded.
struct ShortText {
  char text[24];
  uint32_t len = 0;

  Str str() const { return Str(text, len); }
  operator Str() const { return str(); }  // NOLINT(google-explicit-constructor)
  /// Appends `ch`; a character past the capacity is dropped.
  ShortText& push_back(char ch) {
    if (len < sizeof text) text[len++] = ch;
    return *this;
  }
};

/// Appends `value` in decimal, with leading zeros up to `width` digits.
String& append_decimal(String& out, uint64_t value, size_t width = 1);
ShortText& append_decimal(ShortText& out, uint64_t value, size_t width = 1);

}  // namespace kg::number
