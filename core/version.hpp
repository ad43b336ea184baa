// The compiler version every selector is decided against, and the one
// reading of `rustc -vV` that produces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "date.hpp"

namespace kg {

struct Channel {
  enum class Kind { Stable, Beta, Nightly, Dev };
  Kind kind = Kind::Stable;
  Date date;  // when Nightly: the date of the nightly toolchain
};

struct Version {
  uint16_t minor = 0;
  uint16_t patch = 0;
  Channel channel;
};

/// The version of the compiler that built the library.
extern const Version COMPILER_VERSION;

namespace version {

constexpr bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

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

namespace detail {

// Reads a run of ASCII digits from the front of `s` into `out` when it fits
// `max`; at least one digit. Advances `s` past the digits.
constexpr bool read_number(std::string_view& s, uint32_t max, uint32_t& out) {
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

constexpr bool eat(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The value of the line `key: value`, without a trailing "\r"; nullopt when
// no line has that key.
constexpr std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() + 1 && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// `YYYY-MM-DD`, a real calendar date.
constexpr std::optional<Date> read_commit_date(std::string_view s) {
  uint32_t y = 0, m = 0, d = 0;
  if (s.size() != 10 || !read_number(s, 9999, y) || !eat(s, "-") || !read_number(s, 12, m) || !eat(s, "-") ||
      !read_number(s, 31, d) || !s.empty())
    return std::nullopt;
  if (y == 0 || m == 0 || d == 0 || d > days_in_month(y, m)) return std::nullopt;
  return Date{static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

}  // namespace detail

/// The value of `text` when it is one or more ASCII digits, leading zeros
/// allowed, and the value is at most `max`.
constexpr std::optional<uint32_t> decimal(std::string_view text, uint32_t max) {
  uint32_t value = 0;
  if (!detail::read_number(text, max, value) || !text.empty()) return std::nullopt;
  return value;
}

/// Reads the output of `rustc -vV`: `release: 1.MINOR.PATCH` with an optional
/// `-beta`, `-beta.N`, `-nightly` or `-dev`, and for a nightly its
/// `commit-date:`. A nightly is built from the last commit of the day before
/// its toolchain's date, so its date is the day after the commit date; a
/// nightly whose commit date is `unknown` counts as a development build.
/// nullopt when the text cannot be read.
constexpr std::optional<Version> read_rustc_vv(std::string_view text) {
  using detail::eat;
  using detail::read_number;
  std::optional<std::string_view> release = detail::field(text, "release");
  if (!release) return std::nullopt;
  std::string_view s = *release;
  uint32_t minor = 0, patch = 0;
  if (!eat(s, "1.") || !read_number(s, 65535, minor) || !eat(s, ".") || !read_number(s, 65535, patch))
    return std::nullopt;
  Version v{static_cast<uint16_t>(minor), static_cast<uint16_t>(patch), Channel{}};
  if (s.empty()) return v;
  if (eat(s, "-beta")) {
    uint32_t n = 0;
    if (!s.empty() && !(eat(s, ".") && read_number(s, 0xffffffffu, n) && s.empty())) return std::nullopt;
    v.channel.kind = Channel::Kind::Beta;
    return v;
  }
  if (s == "-dev") {
    v.channel.kind = Channel::Kind::Dev;
    return v;
  }
  if (s != "-nightly") return std::nullopt;
  std::optional<std::string_view> commit_date = detail::field(text, "commit-date");
  if (!commit_date) return std::nullopt;
  if (*commit_date == "unknown") {
    v.channel.kind = Channel::Kind::Dev;
    return v;
  }
  std::optional<Date> date = detail::read_commit_date(*commit_date);
  if (!date) return std::nullopt;
  v.channel = Channel{Channel::Kind::Nightly, day_after(*date)};
  return v;
}

}  // namespace version
}  // namespace kg
