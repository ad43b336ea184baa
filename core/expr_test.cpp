/*
 * Checks the selector grammar, evaluation and nesting limit from source text to result. Source is
 * lexed to token records, expr::parse or parse_comma_separated reads them through an IterImpl, and
 * the Expr is dumped back to text or evaluated against compiler versions. Table rows pair a source
 * with the string it must give; separate tests cover what a row can't show, such as depth.
 */
#include "expr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture.hpp"
#include "token.hpp"

namespace kg {
namespace {

class ExprTest : public testing::HostTest {
 protected:
  // The selector's dump, then " | " and what the grammar left unread, or
  // "message @ marked fixture".
  std::string parse(const std::string& source) {
    IterImpl it(lex(source));
    Result<Expr> e = expr::parse(it);
    if (!e) return describe(e.error());
    // rest_of reads the cursor to its end. The separator appears only when a token is left, so a
    // row without it also proves that the selector took all its input.
    std::string rest = rest_of(it);
    return rest.empty() ? e.value().dump() : e.value().dump() + " | " + rest;
  }

  // Throws on a parse error because GoogleTest's ASSERT macros return without a value, which a
  // function returning an Expr can't do. Tokens after the selector are not looked at.
  Expr parse_ok(const std::string& source) {
    IterImpl it(lex(source));
    Result<Expr> e = expr::parse(it);
    if (!e) throw std::invalid_argument(source + ": " + describe(e.error()));
    return std::move(e).value();
  }
};

// Macros, not constants, so that the compiler joins each to the literal after it, as in
// KEYWORD_ERROR "<<Stable>>".
#define KEYWORD_ERROR "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "
#define RELEASE_ERROR "expected rustc release number, like 1.31 @ "
#define DATE_ERROR "expected nightly date, like 2025-02-25 @ "
#define BOUND_ERROR "expected rustc release number like 1.85, or nightly date like 2025-02-25 @ "

struct Row {
  const char* source;
  const char* got;
};

// An error over several tokens marks the first and the last, as in `stable(<<2025>>-01-<<01>>)`.
// `not()` has no operand token to mark, so it reports the call site. A second comma fails in two
// ways: `not` takes one optional comma and then wants the end, giving `unexpected token`, while a
// list goes back to parse_at, which reads the comma as a bad keyword.
constexpr Row kGrammarRows[] = {
    {"stable", "stable"},
    {"stable(1.93)", "stable(1.93)"},
    {"stable(1.93.1)", "stable(1.93.1)"},
    {"stable(1.93,)", "stable(1.93)"},
    {"beta", "beta"},
    {"nightly", "nightly"},
    {"nightly(2025-01-01)", "nightly(2025-01-01)"},
    {"nightly(2025-1-1,)", "nightly(2025-01-01)"},
    {"since(1.34)", "since(1.34)"},
    {"since(1.34.2)", "since(1.34.2)"},
    {"since(1.34,)", "since(1.34)"},
    {"since(2025-01-01)", "since(2025-01-01)"},
    {"before(1.34)", "before(1.34)"},
    {"before(2025-01-01)", "before(2025-01-01)"},
    {"not(beta)", "not(beta)"},
    {"not(stable,)", "not(stable)"},
    {"not(not(beta))", "not(not(beta))"},
    {"any()", "any()"},
    {"all()", "all()"},
    {"any(stable,)", "any(stable)"},
    {"any(beta, nightly)", "any(beta,nightly)"},
    {"all(since(1.70), before(1.80))", "all(since(1.70),before(1.80))"},
    {"any(stable(1.93), nightly(2025-01-01), not(all()))", "any(stable(1.93),nightly(2025-01-01),not(all()))"},
    // What follows a bare keyword stays for the caller.
    {"beta(1.0)", "beta | (1.0)"},
    {"stable [x]", "stable | [x]"},
    {"stable {x}", "stable | {x}"},
    {"nightly [x]", "nightly | [x]"},
    {"stable(1.93) x", "stable(1.93) | x"},
    {"stable, beta", "stable | , beta"},
    // Invisible groups read as absent.
    {"«stable»", "stable"},
    {"«since» «(1.34)»", "since(1.34)"},
    {"stable «(1.93)»", "stable(1.93)"},
    {"any(«beta, nightly»)", "any(beta,nightly)"},
    // The keyword.
    {"", KEYWORD_ERROR "<call_site>"},
    {"«»", KEYWORD_ERROR "<call_site>"},
    {"(stable)", KEYWORD_ERROR "<<(stable)>>"},
    {"Stable", KEYWORD_ERROR "<<Stable>>"},
    {"r#stable", KEYWORD_ERROR "<<r#stable>>"},
    {"stables", KEYWORD_ERROR "<<stables>>"},
    {"1.34", KEYWORD_ERROR "<<1.34>>"},
    {"!stable", KEYWORD_ERROR "<<!>>stable"},
    // The group.
    {"since", "expected `(` after `since` @ <<since>>"},
    {"before", "expected `(` after `before` @ <<before>>"},
    {"not", "expected `(` after `not` @ <<not>>"},
    {"any", "expected `(` after `any` @ <<any>>"},
    {"all", "expected `(` after `all` @ <<all>>"},
    {"since [1.34]", "expected `(` @ since <<[1.34]>>"},
    {"not beta", "expected `(` @ not <<beta>>"},
    {"any {}", "expected `(` @ any <<{}>>"},
    // Inside the group.
    {"since(1.34,,)", "unexpected token @ since(1.34,<<,>>)"},
    {"since(1.34 x)", "unexpected token @ since(1.34 <<x>>)"},
    {"stable(1.93, x)", "unexpected token @ stable(1.93, <<x>>)"},
    {"nightly(2025-01-01 x)", "unexpected token @ nightly(2025-01-01 <<x>>)"},
    {"since()", BOUND_ERROR "since<<()>>"},
    {"stable()", RELEASE_ERROR "stable<<()>>"},
    {"nightly()", DATE_ERROR "nightly<<()>>"},
    {"stable(2025-01-01)", RELEASE_ERROR "stable(<<2025>>-01-<<01>>)"},
    {"nightly(1.34)", DATE_ERROR "nightly(<<1.34>>)"},
    {"before(x)", BOUND_ERROR "before(<<x>>)"},
    {"not()", KEYWORD_ERROR "<call_site>"},
    {"not(stable, beta)", "unexpected token @ not(stable, <<beta>>)"},
    {"not(stable,,)", "unexpected token @ not(stable,<<,>>)"},
    {"not(since)", "expected `(` after `since` @ not(<<since>>)"},
    {"any(, stable)", KEYWORD_ERROR "any(<<,>> stable)"},
    {"any(stable,, beta)", KEYWORD_ERROR "any(stable,<<,>> beta)"},
    {"any(stable beta)", "expected `,` @ any(stable <<beta>>)"},
    {"any(stable; beta)", "expected `,` @ any(stable<<;>> beta)"},
    {"all(any(nope))", KEYWORD_ERROR "all(any(<<nope>>))"},
    {"any(since(1.34), before(x))", BOUND_ERROR "any(since(1.34), before(<<x>>))"},
};

TEST_F(ExprTest, Grammar) {
  for (const Row& row : kGrammarRows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(parse(row.source), row.got);
  }
}

// The list runs to the end of input, with no parentheses around it. Empty input is therefore an
// empty list, and `beta(1.0)` fails at the group, where a comma is due, although expr::parse
// leaves that group to its caller.
TEST_F(ExprTest, CommaSeparated) {
  constexpr Row kRows[] = {
      {"", ""},
      {"stable", "stable"},
      {"stable, beta", "stable,beta"},
      {"stable,", "stable"},
      {"stable(1.93), «nightly»,", "stable(1.93),nightly"},
      {",", KEYWORD_ERROR "<<,>>"},
      {"stable,,", KEYWORD_ERROR "stable,<<,>>"},
      {"stable beta", "expected `,` @ stable <<beta>>"},
      {"beta(1.0)", "expected `,` @ beta<<(1.0)>>"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.source);
    IterImpl it(lex(row.source));
    // The selectors as the operands of an `any`, which the dump then shows.
    Expr list;
    // The parser only appends operands and opens no node for the list, so the enclosing node must
    // be open before the call.
    uint32_t any = list.open(Expr::Kind::Any);
    Status status = expr::parse_comma_separated(it, list);
    std::string got;
    if (!status) {
      got = describe(status.error());
    } else {
      list.close(any);
      std::string dump = list.dump();
      // Cuts off `any(` and `)`: `any(stable,beta)` has 16 characters, so 11 are kept from
      // position 4. The empty list, `any()`, keeps none.
      got = dump.substr(4, dump.size() - 5);
      EXPECT_FALSE(it.next());
    }
    EXPECT_EQ(got, row.got);
  }
}

// Each selector against five compilers: stable 1.93.1, beta 1.93.0, nightly
// 1.93.0 of 2025-01-01, dev 1.93.0, and stable 1.94.0; 'T' where it holds.
constexpr Version kVersions[] = {
    testing::stable_version(93, 1), testing::beta_version(93),      testing::nightly_version(93, Date{2025, 1, 1}),
    testing::dev_version(93),       testing::stable_version(94, 0),
};

// The letters follow the order of kVersions. A release without a patch matches whatever the patch,
// so `stable(1.93)` holds for 1.93.1 but `stable(1.93.0)` does not. Stable and beta have no date,
// so `since` a date fails for them and `before` it holds. `any()` is false because no operand
// holds, and `all()` is true because none fails.
constexpr Row kEvalRows[] = {
    {"stable", "TFFFT"},
    {"stable(1.93)", "TFFFF"},
    {"stable(1.93.1)", "TFFFF"},
    {"stable(1.93.0)", "FFFFF"},
    {"stable(1.92)", "FFFFF"},
    {"stable(1.94)", "FFFFT"},
    {"stable(1.94.0)", "FFFFT"},
    {"beta", "FTFFF"},
    {"nightly", "FFTTF"},
    {"nightly(2025-01-01)", "FFTFF"},
    {"nightly(2025-01-02)", "FFFFF"},
    {"nightly(2024-12-31)", "FFFFF"},
    // A release bound ignores the channel.
    {"since(1.93)", "TTTTT"},
    {"since(1.93.0)", "TTTTT"},
    {"since(1.93.1)", "TFFFT"},
    {"since(1.92.5)", "TTTTT"},
    {"since(1.93.2)", "FFFFT"},
    {"since(1.94)", "FFFFT"},
    {"since(1.94.1)", "FFFFF"},
    {"since(1.0)", "TTTTT"},
    {"before(1.94)", "TTTTF"},
    {"before(1.93)", "FFFFF"},
    {"before(1.93.1)", "FTTTF"},
    {"before(1.65535)", "TTTTT"},
    // A date bound: only a nightly has a date; a dev build is later than any.
    {"since(2025-01-01)", "FFTTF"},
    {"since(2024-12-31)", "FFTTF"},
    {"since(2025-01-02)", "FFFTF"},
    {"before(2025-01-01)", "TTFFT"},
    {"before(2025-01-02)", "TTTFT"},
    {"before(2024-12-31)", "TTFFT"},
    {"not(stable)", "FTTTF"},
    {"not(not(stable))", "TFFFT"},
    {"any()", "FFFFF"},
    {"all()", "TTTTT"},
    {"not(any())", "TTTTT"},
    {"any(beta, nightly)", "FTTTF"},
    {"any(stable, beta)", "TTFFT"},
    {"all(stable, beta)", "FFFFF"},
    {"all(since(1.70), before(1.94))", "TTTTF"},
    {"all(nightly, not(since(2025-01-02)))", "FFTFF"},
};

TEST_F(ExprTest, Eval) {
  for (const Row& row : kEvalRows) {
    SCOPED_TRACE(row.source);
    Expr e = parse_ok(row.source);
    std::string got;
    for (const Version& v : kVersions) got += e.eval(v) ? 'T' : 'F';
    EXPECT_EQ(got, row.got);
  }
}

// Two bools that differ mean that exactly one of the pair holds, so no compiler here is on both
// sides of a bound or on neither. The bounds lie below, on and above the versions, and mix
// releases with dates to include compilers that have no date.
TEST_F(ExprTest, BeforeIsTheNegationOfSince) {
  const char* const kBounds[] = {"1.0",        "1.92",  "1.93",          "1.93.0",     "1.93.1",
                                 "1.93.2",     "1.94",  "1.65535.65535", "2024-12-31", "2025-01-01",
                                 "2025-01-02", "0-0-0", "2999-12-31"};
  const Version kMore[] = {testing::kStable,
                           testing::kBeta,
                           testing::kNightly,
                           testing::kDev,
                           testing::stable_version(0, 0),
                           testing::nightly_version(93, Date{2025, 1, 2})};
  for (const char* bound : kBounds) {
    Expr since = parse_ok(std::string("since(") + bound + ")");
    Expr before = parse_ok(std::string("before(") + bound + ")");
    for (const Version& v : kMore) EXPECT_NE(since.eval(v), before.eval(v)) << bound << " on " << testing::describe(v);
    for (const Version& v : kVersions)
      EXPECT_NE(since.eval(v), before.eval(v)) << bound << " on " << testing::describe(v);
  }
}

// A node's operands are those appended between its open and its close, so the inner node is closed
// first.
TEST_F(ExprTest, BuiltByHand) {
  Bound release;
  release.kind = Bound::Kind::Stable;
  // With no patch given, the bound dumps as 1.34, not 1.34.0. Its kind is Stable even though it is
  // used under `since`.
  release.release = Release{34, none};
  Expr e;
  uint32_t any = e.open(Expr::Kind::Any);
  e.leaf(Expr::Kind::Since, release);
  uint32_t inner = e.open(Expr::Kind::Not);
  e.leaf(Expr::Kind::Beta);
  e.close(inner);
  e.close(any);
  EXPECT_EQ(std::string(e.dump()), "any(since(1.34),not(beta))");
  EXPECT_EQ(e.kind(), Expr::Kind::Any);
  EXPECT_TRUE(e.eval(testing::kStable));
}

// `not(` and `any(` nested `levels` deep around `inner`.
std::string nested(size_t levels, const std::string& inner) {
  std::string out;
  // Even levels are `not`, so nested(3, "x") is `not(any(not(x)))`. Like a dump it has no spaces,
  // so one string can be both source and expected result.
  for (size_t k = 0; k < levels; ++k) out += k % 2 == 0 ? "not(" : "any(";
  out += inner;
  out += std::string(levels, ')');
  return out;
}

// With a limit of 256, the 255 wrappers take depths 0 to 254 and `all()` is read at depth 255, the
// last one below the limit.
TEST_F(ExprTest, NestingUpToTheLimit) {
  // kMaxDepth levels of not/any/all in all: the innermost `all()` is the last.
  std::string source = nested(expr::kMaxDepth - 1, "all()");
  std::string dump = nested(expr::kMaxDepth - 1, "all()");
  EXPECT_EQ(parse(source), dump);
  Expr e = parse_ok(source);
  // `all()` holds; each `not` turns it over, each one-element `any` keeps it.
  size_t nots = expr::kMaxDepth / 2;
  // Wrappers 0, 2 and so on up to 254 are `not`, 128 in all, which is kMaxDepth / 2. An even
  // number cancels out, leaving true.
  EXPECT_EQ(e.eval(testing::kStable), nots % 2 == 0);
}

// One more wrapper puts `all` at depth 256. parse_at checks the depth before it reads the
// parentheses, so the error marks the keyword alone. A leaf returns before that check and is
// accepted at the same depth.
TEST_F(ExprTest, NestingBeyondTheLimitFailsAtTheKeyword) {
  std::string source = nested(expr::kMaxDepth, "all()");
  std::string marked = nested(expr::kMaxDepth, "<<all>>()");
  // The limit is written out in this text, so changing kMaxDepth means changing this line too.
  EXPECT_EQ(parse(source), "selector nests more than 256 levels deep @ " + marked);
  // Leaves do not count as a level.
  EXPECT_EQ(parse(nested(expr::kMaxDepth, "stable")), nested(expr::kMaxDepth, "stable"));
}

// The operands read so far belong to the Expr local to expr::parse, which goes out of scope when
// the error is returned.
TEST_F(ExprTest, ErrorsReleaseWhatWasRead) {
  // A long list whose last element is malformed: everything before it is dropped.
  std::string source = "any(" + std::string(50, ' ');
  for (int k = 0; k < 50; ++k) source += "not(beta), since(1.34), ";
  source += "since(x))";
  IterImpl it(lex(source));
  Result<Expr> e = expr::parse(it);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "expected rustc release number like 1.85, or nightly date like 2025-02-25");
}

}  // namespace
}  // namespace kg
