// The verdict on a selector over every compiler from a floor on: the answer
// a raised minimum version gives each gate.
#include "analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "lexer.hpp"
#include "version.hpp"

namespace kg::tool {

void PrintTo(Verdict v, std::ostream* os) {
  *os << (v == Verdict::Always ? "Always" : v == Verdict::Never ? "Never" : "Depends");
}

namespace {

Expr selector(const std::string& text) {
  lexer::Lexed lexed = lexer::lex(text);
  Parsed parsed = parse_selector(text, lexed);
  if (!parsed.expr) throw std::invalid_argument(text + ": " + parsed.message);
  return std::move(*parsed.expr);
}

Channels channels(std::string_view names) {
  if (names == "all") return Channels::all();
  Channels c{false, false, false, false};
  c.stable = names.find("stable") != std::string_view::npos;
  c.beta = names.find("beta") != std::string_view::npos;
  c.nightly = names.find("nightly") != std::string_view::npos;
  c.dev = names.find("dev") != std::string_view::npos;
  return c;
}

// The first way of deciding, kept to check the one in use against: the
// answer is the same everywhere between two of the bounds a selector names,
// so it evaluates the selector at each. Exact, and quadratic.
namespace sampled {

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

Verdict sampled_decide(const Expr& selector, Floor floor, Channels channels) {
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

}  // namespace sampled

constexpr Verdict A = Verdict::Always;
constexpr Verdict N = Verdict::Never;
constexpr Verdict D = Verdict::Depends;

struct Row {
  const char* selector;
  const char* floor;
  const char* channels;  // "all", or the names of those included
  Verdict verdict;
};

constexpr Row kRows[] = {
    // Release bounds against the floor, on every channel: `since` ignores the channel.
    {"since(1.60)", "1.70", "all", A},
    {"since(1.70)", "1.70", "all", A},
    {"since(1.71)", "1.70", "all", D},
    {"before(1.60)", "1.70", "all", N},
    {"before(1.70)", "1.70", "all", N},
    {"before(1.71)", "1.70", "all", D},
    // Patch numbers: the floor's and the selector's.
    {"since(1.70.1)", "1.70", "all", D},
    {"since(1.70.1)", "1.70.1", "all", A},
    {"since(1.70.2)", "1.70.1", "all", D},
    {"before(1.70.1)", "1.70.1", "all", N},
    {"before(1.71)", "1.70.9", "all", D},
    {"since(1.69.9)", "1.70", "all", A},
    // The ends of the numbers.
    {"since(1.65535.65535)", "1.70", "all", D},
    {"since(1.65535.65535)", "1.65535.65535", "all", A},
    {"stable(1.65535)", "1.65535", "stable", A},
    {"before(1.0)", "1.0", "all", N},
    {"since(1.0)", "1.0", "all", A},
    // Channels exactly.
    {"stable", "1.70", "all", D},
    {"stable", "1.70", "stable", A},
    {"not(stable)", "1.70", "stable", N},
    {"beta", "1.70", "stable", N},
    {"nightly", "1.70", "stable", N},
    {"nightly", "1.70", "nightly,dev", A},
    {"nightly", "1.70", "dev", A},
    {"any(stable, beta, nightly)", "1.70", "all", A},
    {"all(not(stable), not(beta))", "1.70", "all", D},
    {"all(not(stable), not(beta), not(nightly))", "1.70", "all", N},
    {"all(since(1.70), stable)", "1.70", "stable,beta", D},
    {"any(beta, since(1.60))", "1.70", "all", A},
    // `stable(...)` is one minor, or one patch: never every release above a floor.
    {"stable(1.70)", "1.70", "stable", D},
    {"stable(1.69)", "1.70", "stable", N},
    {"stable(1.70.0)", "1.70.1", "stable", N},
    {"stable(1.70)", "1.70", "beta", N},
    {"any(stable(1.70), since(1.71))", "1.70", "stable", A},
    {"any(stable(1.70.0), since(1.70.1))", "1.70", "stable", A},
    {"any(stable(1.70.0), since(1.70.2))", "1.70", "stable", D},
    // `not`, `any`, `all` and their empty lists.
    {"any()", "1.70", "all", N},
    {"all()", "1.70", "all", A},
    {"not(any())", "1.70", "all", A},
    {"not(all())", "1.70", "stable", N},
    {"not(not(since(1.60)))", "1.70", "all", A},
    {"any(since(1.80), before(1.80))", "1.70", "all", A},
    {"all(since(1.75), before(1.75))", "1.70", "all", N},
    {"all(since(1.75), before(1.80))", "1.70", "all", D},
    {"all(since(1.60), before(1.80))", "1.90", "all", N},
    {"any(all(), any())", "1.70", "all", A},
    // Dates decide alone on channels without them, and when the selector settles them.
    {"since(2025-01-01)", "1.70", "stable", N},
    {"before(2025-01-01)", "1.70", "stable,beta", A},
    {"nightly(2025-01-01)", "1.70", "stable,beta,dev", N},
    {"since(2025-01-01)", "1.70", "dev", A},
    {"since(2025-01-01)", "1.90", "all", D},
    {"since(2025-01-01)", "1.90", "nightly", D},
    {"any(since(2025-01-01), before(2025-01-01))", "1.70", "all", A},
    {"all(nightly(2025-01-01), nightly(2025-01-02))", "1.70", "all", N},
    {"all(since(2025-01-02), before(2025-01-02))", "1.70", "nightly", N},
    {"all(since(2025-01-01), before(2025-01-02), not(nightly(2025-01-01)))", "1.70", "all", N},
    {"any(not(nightly), since(2025-01-01))", "1.70", "all", D},
    // Only real days: no nightly is ever built on one that is not.
    {"nightly(2025-02-30)", "1.70", "all", N},
    {"nightly(2024-02-29)", "1.70", "nightly", D},
    {"all(since(2025-02-29), before(2025-03-01))", "1.70", "all", N},
    {"all(since(2025-00-00), before(2025-01-01))", "1.70", "nightly", N},
    // Both at once: a release bound and a date.
    {"any(since(1.80), since(2025-01-01))", "1.80", "all", A},
    {"all(since(1.80), since(2025-01-01))", "1.80", "stable", N},
    {"all(since(1.80), before(1.85), nightly(2025-01-01))", "1.70", "nightly", D},
};

TEST(Decide, OverEveryCompilerFromTheFloorOn) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.selector) + " from " + row.floor + " on " + row.channels);
    std::optional<Floor> floor = read_floor(row.floor);
    ASSERT_TRUE(floor);
    EXPECT_EQ(decide(selector(row.selector), *floor, channels(row.channels)), row.verdict);
  }
}

// Exhaustive over a small world: every verdict of Always or Never must
// agree with the library's own evaluation on each compiler in range.
TEST(Decide, AgreesWithEvaluationOnEveryCompilerNearTheBounds) {
  const Floor floor{70, 2};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.selector);
    Expr e = selector(row.selector);
    Verdict v = decide(e, floor, Channels::all());
    if (v == Verdict::Depends) continue;
    for (uint16_t minor = 70; minor < 100; ++minor) {
      for (uint16_t patch = minor == 70 ? 2 : 0; patch < 4; ++patch) {
        for (Channel c :
             {Channel{Channel::Kind::Stable, Date{}}, Channel{Channel::Kind::Beta, Date{}},
              Channel{Channel::Kind::Dev, Date{}}, Channel{Channel::Kind::Nightly, Date{2024, 12, 31}},
              Channel{Channel::Kind::Nightly, Date{2025, 1, 1}}, Channel{Channel::Kind::Nightly, Date{2025, 1, 2}}}) {
          EXPECT_EQ(e.eval(Version{minor, patch, c}), v == Verdict::Always) << "1." << minor << "." << patch;
        }
      }
    }
  }
}

// Random selectors over a few releases and dates, real days and others,
// decided by both ways from random floors on random channels.
class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string release() {
    std::string r = "1." + std::to_string(68 + below(7));
    return below(2) == 0 ? r : r + "." + std::to_string(below(3));
  }
  std::string date() {
    static const char* const kDates[] = {"2024-02-28", "2024-02-29", "2025-02-29", "2024-03-01", "2024-12-31",
                                         "2025-01-01", "2025-01-00", "2025-00-00", "2024-04-31", "0000-01-01",
                                         "2024-04-30", "2024-05-01", "2999-12-31"};
    return kDates[below(sizeof kDates / sizeof kDates[0])];
  }
  std::string selector(int depth) {
    switch (depth > 0 ? below(11) : below(7)) {
      case 0:
        return "stable";
      case 1:
        return "beta";
      case 2:
        return below(3) == 0 ? "nightly" : "nightly(" + date() + ")";
      case 3:
        return "stable(" + release() + ")";
      case 4:
      case 5:
        return std::string(below(2) == 0 ? "since(" : "before(") + (below(2) == 0 ? release() : date()) + ")";
      case 6:
        return "since(" + release() + ")";
      case 7:
        return "not(" + selector(depth - 1) + ")";
      default: {
        std::string s = below(2) == 0 ? "any(" : "all(";
        for (size_t k = 0, n = below(5); k < n; ++k) s += (k > 0 ? ", " : "") + selector(depth - 1);
        return s + ")";
      }
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(Decide, AgreesWithTheSampledWayOnRandomSelectors) {
  const Floor floors[] = {{0, 0}, {68, 0}, {70, 0}, {70, 1}, {72, 2}, {74, 1}};
  Random random(20261225);
  for (int k = 0; k < 20000; ++k) {
    const std::string text = random.selector(1 + static_cast<int>(random.below(4)));
    const Floor floor = floors[random.below(sizeof floors / sizeof floors[0])];
    const size_t mask = 1 + random.below(15);
    const Channels c{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
    SCOPED_TRACE(text + " from 1." + std::to_string(floor.minor) + "." + std::to_string(floor.patch) + " on channels " +
                 std::to_string(mask));
    const Expr e = selector(text);
    ASSERT_EQ(decide(e, floor, c), sampled::sampled_decide(e, floor, c));
  }
}

// Long lists cost time in proportion to their length (the harness bounds the
// time), where the sampled way takes the square of it.
TEST(Decide, LongListsOfMembers) {
  std::string any = "any(";
  std::string mixed = "all(";
  for (int k = 0; k < 20000; ++k) {
    const std::string minor = std::to_string(1 + k);
    any += (k > 0 ? ", since(1." : "since(1.") + minor + ")";
    mixed += std::string(k > 0 ? ", " : "") + "any(before(1." + minor + ".3), nightly(2025-01-0" +
             std::to_string(1 + k % 9) + "), not(beta))";
  }
  EXPECT_EQ(decide(selector(any + ")"), Floor{70, 0}, Channels::all()), A);
  EXPECT_EQ(decide(selector(any + ", before(1.0))"), Floor{0, 0}, Channels::all()), D);
  EXPECT_EQ(decide(selector(mixed + ")"), Floor{70, 0}, Channels::all()), D);
  EXPECT_EQ(decide(selector(mixed + ")"), Floor{20001, 0}, Channels{false, true, false, false}), N);
}

TEST(Decide, NoChannelAtAllDecidesNothing) {
  EXPECT_EQ(decide(selector("all()"), Floor{70, 0}, Channels{false, false, false, false}), Verdict::Depends);
}

struct FloorRow {
  const char* text;
  bool ok;
  uint16_t minor, patch;
};

constexpr FloorRow kFloors[] = {
    {"1.70", true, 70, 0},       {"1.70.1", true, 70, 1},    {"1.0", true, 0, 0},         {"1.070", false, 0, 0},
    {"1.65535", true, 65535, 0}, {"1.65536", false, 0, 0},   {"1", false, 0, 0},          {"2.0", false, 0, 0},
    {"1.70.", false, 0, 0},      {"1.70.1.2", false, 0, 0},  {"1.x", false, 0, 0},        {"", false, 0, 0},
    {" 1.70", false, 0, 0},      {"1.70-beta", false, 0, 0}, {"1.70.01", false, 0, 0},    {"1.70.0", true, 70, 0},
    {"1.0.0", true, 0, 0},       {"1.00", false, 0, 0},      {"1.100.10", true, 100, 10},
};

TEST(ReadFloor, ReleaseNumbersOnly) {
  for (const FloorRow& row : kFloors) {
    SCOPED_TRACE(row.text);
    std::optional<Floor> f = read_floor(row.text);
    ASSERT_EQ(f.has_value(), row.ok);
    if (f) {
      EXPECT_EQ(f->minor, row.minor);
      EXPECT_EQ(f->patch, row.patch);
    }
  }
}

}  // namespace
}  // namespace kg::tool
