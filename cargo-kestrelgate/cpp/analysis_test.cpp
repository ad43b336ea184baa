// The verdict on a selector over every compiler from a floor on: the answer
// a raised minimum version gives each gate.
#include "analysis.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "check.hpp"
#include "lexer.hpp"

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
