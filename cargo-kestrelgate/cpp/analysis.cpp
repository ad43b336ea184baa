#include "analysis.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "version.hpp"

namespace kg::tool {

namespace {

// A release as one number that orders like the release: minor, then patch.
using Point = uint64_t;
constexpr Point point(uint32_t minor, uint32_t patch) { return Point{minor} << 16 | patch; }
constexpr Point kLastPoint = point(0xFFFF, 0xFFFF);

// Beyond this many evaluations a selector is answered "depends" rather than
// decided: no selector a person writes comes near it.
constexpr size_t kMaxEvaluations = size_t{1} << 22;

bool is_real(Date d) {
  return d.year >= 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= date::days_in_month(d.year, d.month);
}

// The first real date at or after `d`.
std::optional<Date> real_at_or_after(Date d) {
  if (d.year == 0) return Date{1, 1, 1};
  if (d.month == 0) return Date{d.year, 1, 1};
  if (d.month > 12) {
    if (d.year == 0xFFFF) return std::nullopt;
    return Date{static_cast<uint16_t>(d.year + 1), 1, 1};
  }
  if (d.day == 0) return Date{d.year, d.month, 1};
  if (d.day > date::days_in_month(d.year, d.month)) {
    if (d.month == 12) {
      if (d.year == 0xFFFF) return std::nullopt;
      return Date{static_cast<uint16_t>(d.year + 1), 1, 1};
    }
    return Date{d.year, static_cast<uint8_t>(d.month + 1), 1};
  }
  return d;
}

// The first real date after `d`.
std::optional<Date> real_after(Date d) {
  if (!is_real(d)) return real_at_or_after(d);
  if (d.year == 0xFFFF && d.month == 12 && d.day == 31) return std::nullopt;
  return date::day_after(d);
}

// The release numbers and dates a selector names, read back from its
// compact form, where a release is `1.N` or `1.N.P` and a date `Y-M-D`
// right after an opening parenthesis.
void constants(const std::string& dump, std::vector<Point>& points, std::vector<Date>& dates) {
  for (size_t i = 0; i < dump.size(); ++i) {
    if (dump[i] != '(' || i + 1 >= dump.size() || dump[i + 1] < '0' || dump[i + 1] > '9') continue;
    size_t end = dump.find(')', i);
    std::string_view arg = std::string_view(dump).substr(i + 1, end - i - 1);
    std::vector<uint32_t> numbers;
    uint32_t value = 0;
    for (char c : arg) {
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint32_t>(c - '0');
      } else {
        numbers.push_back(value);
        value = 0;
      }
    }
    numbers.push_back(value);
    if (arg.find('-') != std::string_view::npos && numbers.size() == 3) {
      dates.push_back(
          Date{static_cast<uint16_t>(numbers[0]), static_cast<uint8_t>(numbers[1]), static_cast<uint8_t>(numbers[2])});
    } else if (numbers.size() >= 2) {
      // Whatever the patch does, the answer can change only at these points.
      uint32_t minor = numbers[1];
      uint32_t patch = numbers.size() > 2 ? numbers[2] : 0;
      points.push_back(point(minor, 0));
      points.push_back(point(minor, patch));
      points.push_back(point(minor, patch) + 1);
      points.push_back(point(minor + 1, 0));
    }
  }
}

}  // namespace

Verdict decide(const Expr& selector, Floor floor, Channels channels) {
  if (channels.is_none()) return Verdict::Depends;

  // Every part of a selector holds on a range of releases bounded by the
  // points it names, and on a range of dates bounded by the dates it names.
  // So the answer is the same everywhere between two such bounds, and one
  // compiler at the floor and at each bound above it stands for them all.
  std::vector<Point> points;
  std::vector<Date> named;
  constants(selector.dump(), points, named);
  const Point lowest = point(floor.minor, floor.patch);
  std::vector<Point> releases{lowest};
  for (Point p : points)
    if (p > lowest && p <= kLastPoint) releases.push_back(p);
  std::sort(releases.begin(), releases.end());
  releases.erase(std::unique(releases.begin(), releases.end()), releases.end());

  std::vector<Channel> kinds;
  if (channels.stable) kinds.push_back(Channel{Channel::Kind::Stable, Date{}});
  if (channels.beta) kinds.push_back(Channel{Channel::Kind::Beta, Date{}});
  if (channels.dev) kinds.push_back(Channel{Channel::Kind::Dev, Date{}});
  if (channels.nightly) {
    std::vector<Date> dates{Date{1, 1, 1}};
    for (Date d : named) {
      if (std::optional<Date> at = real_at_or_after(d)) dates.push_back(*at);
      if (std::optional<Date> after = real_after(d)) dates.push_back(*after);
    }
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    for (Date d : dates) kinds.push_back(Channel{Channel::Kind::Nightly, d});
  }

  if (releases.size() * kinds.size() > kMaxEvaluations) return Verdict::Depends;
  bool seen_true = false;
  bool seen_false = false;
  for (Point p : releases) {
    for (const Channel& channel : kinds) {
      Version v{static_cast<uint16_t>(p >> 16), static_cast<uint16_t>(p & 0xFFFF), channel};
      (selector.eval(v) ? seen_true : seen_false) = true;
      if (seen_true && seen_false) return Verdict::Depends;
    }
  }
  return seen_true ? Verdict::Always : Verdict::Never;
}

std::optional<Floor> read_floor(std::string_view text) {
  if (text.substr(0, 2) != "1.") return std::nullopt;
  text.remove_prefix(2);
  // Cargo writes no number with a leading zero.
  for (size_t k = 0; k + 1 < text.size(); ++k)
    if (text[k] == '0' && (k == 0 || text[k - 1] == '.') && text[k + 1] != '.') return std::nullopt;
  size_t dot = text.find('.');
  Optional<uint32_t> minor = number::decimal(text.substr(0, dot), 0xFFFF);
  if (!minor) return std::nullopt;
  if (dot == std::string_view::npos) return Floor{static_cast<uint16_t>(*minor), 0};
  Optional<uint32_t> patch = number::decimal(text.substr(dot + 1), 0xFFFF);
  if (!patch) return std::nullopt;
  return Floor{static_cast<uint16_t>(*minor), static_cast<uint16_t>(*patch)};
}

}  // namespace kg::tool
