// The compiler version every selector is decided against, and the one
// reading of `rustc -vV` that produces it.
#pragma once

#include "base.hpp"
#include "date.hpp"
#include "number.hpp"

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

namespace detail {

constexpr bool eat(Str& s, Str prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The value of the line `key: value`, without a trailing "\r"; nothing when
// no line has that key.
constexpr Optional<Str> field(Str text, Str key) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    Str line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() + 1 && line.starts_with(key) && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return line;
    }
    if (end == Str::npos) break;
    text.remove_prefix(end + 1);
  }
  return none;
}

// `YYYY-MM-DD`, a real calendar date.
constexpr Optional<Date> read_commit_date(Str s) {
  using number::read_digits;
  uint32_t y = 0, m = 0, d = 0;
  if (s.size() != 10 || !read_digits(s, 9999, y) || !eat(s, "-") || !read_digits(s, 12, m) || !eat(s, "-") ||
      !read_digits(s, 31, d) || !s.empty())
    return none;
  if (y == 0 || m == 0 || d == 0 || d > date::days_in_month(y, m)) return none;
  return Date{static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

}  // namespace detail

/// Reads the output of `rustc -vV`: `release: 1.MINOR.PATCH` with an optional
/// `-beta`, `-beta.N`, `-nightly` or `-dev`, and for a nightly its
/// `commit-date:`. A nightly is built from the last commit of the day before
/// its toolchain's date, so its date is the day after the commit date; a
/// nightly whose commit date is `unknown` counts as a development build.
/// Nothing when the text cannot be read.
constexpr Optional<Version> read_rustc_vv(Str text) {
  using detail::eat;
  using number::read_digits;
  Optional<Str> release = detail::field(text, "release");
  if (!release) return none;
  Str s = *release;
  uint32_t minor = 0, patch = 0;
  if (!eat(s, "1.") || !read_digits(s, 65535, minor) || !eat(s, ".") || !read_digits(s, 65535, patch)) return none;
  Version v{static_cast<uint16_t>(minor), static_cast<uint16_t>(patch), Channel{}};
  if (s.empty()) return v;
  if (eat(s, "-beta")) {
    uint32_t n = 0;
    if (!s.empty() && !(eat(s, ".") && read_digits(s, 0xffffffffu, n) && s.empty())) return none;
    v.channel.kind = Channel::Kind::Beta;
    return v;
  }
  if (s == "-dev") {
    v.channel.kind = Channel::Kind::Dev;
    return v;
  }
  if (s != "-nightly") return none;
  Optional<Str> commit_date = detail::field(text, "commit-date");
  if (!commit_date) return none;
  if (*commit_date == "unknown") {
    v.channel.kind = Channel::Kind::Dev;
    return v;
  }
  Optional<Date> date = detail::read_commit_date(*commit_date);
  if (!date) return none;
  v.channel = Channel{Channel::Kind::Nightly, date::day_after(*date)};
  return v;
}

}  // namespace version
}  // namespace kg
