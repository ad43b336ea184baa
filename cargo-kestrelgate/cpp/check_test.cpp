// A use read by the library's own grammar and decided over a range of
// compilers: the verdict, what it underlines, and the library's messages.
#include "check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "time.hpp"

namespace kg::tool {
namespace {

// Messages that show an example date show a fixed one under this package name.
const bool kFixedExampleDate = [] { return setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1) == 0; }();

const char* kind_name(Outcome::Kind k) {
  switch (k) {
    case Outcome::Kind::Always:
      return "always";
    case Outcome::Kind::Never:
      return "never";
    case Outcome::Kind::Depends:
      return "depends";
    case Outcome::Kind::Malformed:
      return "malformed";
    case Outcome::Kind::Skipped:
      return "skipped";
    case Outcome::Kind::Unsure:
      return "unsure";
  }
  return "?";
}

// Each use of `source` as `kind selector-or-message @ underlined text`.
std::string outcomes(const std::string& source, Floor floor = Floor{70, 0}, Channels channels = Channels::all()) {
  lexer::Lexed lexed = lexer::lex(source);
  // A source that does not lex gives this text instead of an outcome, so the failed comparison
  // shows the lexer's reason.
  if (lexed.error) return "lex error: " + lexed.error->message;
  // One host serves each use in turn, since check_use clears it and sets the call site before it
  // reads a use's arguments.
  SourceHost host(source, lexed.tokens);
  std::string out;
  for (const Use& use : find_uses(source, lexed.tokens, {"kestrelgate"})) {
    Outcome o = check_use(source, lexed.tokens, use, host, floor, channels);
    if (!out.empty()) out += " | ";
    out += kind_name(o.kind);
    if (o.constness) out += " const";
    out += " " + (o.kind == Outcome::Kind::Malformed ? o.message : o.selector);
    // The underlined text is cut from the source unchanged, so it keeps line breaks that the
    // selector loses, and shows an alias such as `from` where the selector has `since`.
    out += " @ " + source.substr(o.mark.lo, o.mark.hi - o.mark.lo);
  }
  return out;
}

struct Row {
  const char* source;
  const char* outcomes;
};

// Rows run at the defaults of `outcomes`, floor 1.70 on all channels: `since(1.60)` holds
// throughout, `before(1.60)` nowhere and `since(1.80)` on part of the range. A malformed row may
// underline one token, as `beta` in `any(stable beta)`, or the whole call, as for an empty
// `kestrelgate::cfg!()`.
constexpr Row kRows[] = {
    // Selector attributes: their own name with the arguments, underlined together.
    {"#[kestrelgate::since(1.60)] fn f() {}", "always since(1.60) @ since(1.60)"},
    {"#[kestrelgate::before(1.60)] fn f() {}", "never before(1.60) @ before(1.60)"},
    {"#[kestrelgate::since(1.80)] fn f() {}", "depends since(1.80) @ since(1.80)"},
    {"#[kestrelgate::nightly] fn f() {}", "depends nightly @ nightly"},
    {"#[kestrelgate::any(beta,\n    since(1.40),\n)] fn f() {}",
     "always any(beta, since(1.40),) @ any(beta,\n    since(1.40),\n)"},
    {"use kestrelgate::since as from;\n#[from(1.60)] fn f() {}", "always since(1.60) @ from(1.60)"},
    {"#[kestrelgate::all[since(1.60)]] fn f() {}", "always all(since(1.60)) @ all[since(1.60)]"},
    // `cfg!`: its whole input.
    {"const A: bool = kestrelgate::cfg!(any(since(1.50), beta));",
     "always any(since(1.50), beta) @ any(since(1.50), beta)"},
    {"const A: bool = kestrelgate::cfg!(all(before(1.70), nightly));",
     "never all(before(1.70), nightly) @ all(before(1.70), nightly)"},
    // `attr`: its first argument; `const` is told apart.
    {"#[kestrelgate::attr(since(1.61), const)] fn f() {}", "always const since(1.61) @ since(1.61)"},
    {"#[kestrelgate::attr(before(1.50), repr(C))] struct S;", "never before(1.50) @ before(1.50)"},
    {"#[kestrelgate::attr(since(1.90), inline, cold)] fn f() {}", "depends since(1.90) @ since(1.90)"},
    // Malformed uses: the library's message, where the library puts it.
    {"#[kestrelgate::beta(1.0)] fn f() {}", "malformed unexpected token @ #[kestrelgate::beta(1.0)]"},
    {"#[kestrelgate::any] fn f() {}", "malformed expected `(` after `any` @ #[kestrelgate::any]"},
    {"#[kestrelgate::since()] fn f() {}", "malformed expected `(` after `since` @ #[kestrelgate::since()]"},
    {"fn f() { kestrelgate::cfg!(any(stable beta)); }", "malformed expected `,` @ beta"},
    {"fn f() { kestrelgate::cfg!(); }",
     "malformed expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "
     "kestrelgate::cfg!()"},
    {"fn f() { kestrelgate::cfg!(stable [x]); }", "malformed unexpected token @ [x]"},
    // A lifetime reaches a macro as `'` and a name; the quote spans it whole.
    {"fn f() { kestrelgate::cfg!(stable 'a); }", "malformed unexpected token @ 'a"},
    {"#[kestrelgate::since(1.6O)] fn f() {}", "malformed expected rustc release number, like 1.31 @ 1.6O"},
    {"#[kestrelgate::since(1.34, 2)] fn f() {}", "malformed unexpected token @ 2"},
    {"#[kestrelgate::nightly(2025-13-01)] fn f() {}", "malformed expected nightly date, like 2025-02-25 @ 2025-13-01"},
    {"#[kestrelgate::before(x)] fn f() {}",
     "malformed expected rustc release number like 1.85, or nightly date like 2025-02-25 @ x"},
    {"#[kestrelgate::attr(stable)] fn f() {}", "malformed expected `,` @ #[kestrelgate::attr(stable)]"},
    {"#[kestrelgate::attr(stable,)] fn f() {}", "malformed expected one or more attrs @ #[kestrelgate::attr(stable,)]"},
    {"#[kestrelgate::attr(stable, const inline)] fn f() {}", "malformed unexpected token @ inline"},
    {"fn f() { kestrelgate::cfg!(since(1.60) «); }", "malformed unknown start of token: `«` @ «"},
    // A doc comment reaches a macro as `#[doc = "..."]`, all of it spanned by the comment.
    {"#[kestrelgate::since(\n/// New.\n1.60)] fn f() {}",
     "malformed expected rustc release number like 1.85, or nightly date like 2025-02-25 @ /// New.\n1.60"},
    // A macro variable is known only where the macro is expanded.
    {"macro_rules! m { ($v:tt) => { #[kestrelgate::since($v)] fn f() {} } }", "skipped since($v) @ since($v)"},
};

TEST(CheckUse, VerdictsAndMessagesAtTheirPlaces) {
  // The variable is set while statics are initialised, before a test runs; if that failed,
  // messages with an example date could differ from the rows, so the test stops here.
  ASSERT_TRUE(kFixedExampleDate);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(outcomes(row.source), row.outcomes);
  }
}

TEST(CheckUse, TheFloorAndTheChannelsDecide) {
  std::string source =
      "#[kestrelgate::since(1.75)] #[kestrelgate::stable] #[kestrelgate::before(2025-01-01)] fn f() {}";
  // With the floor at 1.70 and each channel in range, some compilers satisfy each selector and
  // some do not.
  EXPECT_EQ(outcomes(source, Floor{70, 0}),
            "depends since(1.75) @ since(1.75) | depends stable @ stable | depends before(2025-01-01) @ "
            "before(2025-01-01)");
  // Raising the floor to 1.75 settles the first selector; leaving only stable settles the other
  // two, as a stable compiler meets a `before` with a nightly date.
  EXPECT_EQ(outcomes(source, Floor{75, 0}, Channels::stable_only()),
            "always since(1.75) @ since(1.75) | always stable @ stable | always before(2025-01-01) @ "
            "before(2025-01-01)");
}

// On each toolchain: `+` holds, `-` does not, `?` its `cfg(P)` operands decide.
TEST(CheckUse, DecidesTheVersionPartOfACfgOperandPerToolchain) {
  struct Case {
    const char* selector;
    const char* on;  // on 1.60, 1.80, 1.97-nightly
  };
  // An operand can settle the result although another is open. In `any(before(1.70),
  // not(cfg(unix)))` the first holds on 1.60, giving `+`; on 1.80 it fails and the second decides,
  // giving `?`. In `any(all(cfg(a), before(1.50)), since(1.99))` a failed `before(1.50)` settles
  // the `all` whatever `a` is, and `since(1.99)` fails too, so no version is open.
  const Case cases[] = {
      {"since(1.70)", "-++"},
      {"all(since(1.70), cfg(unix))", "-??"},
      {"any(since(1.70), cfg(unix))", "?++"},
      {"any(before(1.70), not(cfg(unix)))", "+??"},
      {"not(all(since(1.70), cfg(unix)))", "+??"},
      {"all(nightly, cfg(unix), since(1.65))", "--?"},
      {"any(all(cfg(a), before(1.50)), since(1.99))", "---"},
      {"cfg(unix)", "???"},
  };
  const Version nightly{97, 0, Channel{Channel::Kind::Nightly, Date{2026, 5, 19}}};
  // The order is that of the characters in `Case::on`.
  const std::vector<Version> versions{Version{60, 0, Channel{}}, Version{80, 0, Channel{}}, nightly};
  for (const Case& c : cases) {
    // A one-operand `any` takes the value of its operand, open included, so each selector can
    // stand in the same attribute form.
    const std::string source = std::string("#[kestrelgate::any(") + c.selector + ")] fn f() {}";
    lexer::Lexed lexed = lexer::lex(source);
    SourceHost host(source, lexed.tokens);
    std::vector<Use> uses = find_uses(source, lexed.tokens, {"kestrelgate"});
    ASSERT_EQ(uses.size(), 1u);
    // Just `kept` and `open` are compared here, not the verdict over the floor and channels. A
    // case must be a well-formed selector without `$`, because check_use returns before it fills
    // `kept` for others and the loop indexes it per version.
    Outcome o = check_use(source, lexed.tokens, uses[0], host, Floor{60, 0}, Channels::all(), versions);
    std::string on;
    const std::vector<bool> may = may_hold(o);
    for (size_t t = 0; t < versions.size(); ++t) {
      // `open` is empty when the selector has no `cfg(P)` operand, as for `since(1.70)`, so its
      // size is tested before the index.
      const bool open = t < o.open.size() && o.open[t];
      EXPECT_EQ(may[t], o.kept[t] || open) << c.selector;
      on += o.kept[t] ? '+' : open ? '?' : '-';
    }
    EXPECT_EQ(on, c.on) << c.selector;
  }
}

TEST(ParseSelector, AsCfgReadsItsInput) {
  std::string text = "all(since(1.80), not(nightly))";
  Parsed ok = parse_selector(text, lexer::lex(text));
  ASSERT_TRUE(ok.expr);
  EXPECT_EQ(ok.expr->dump(), "all(since(1.80),not(nightly))");

  std::string bad = "any(stable beta)";
  Parsed error = parse_selector(bad, lexer::lex(bad));
  ASSERT_FALSE(error.expr);
  EXPECT_EQ(error.message, "expected `,`");
  // The mark is a pair of offsets into the text given: 11 to 15 here.
  EXPECT_EQ(bad.substr(error.mark.lo, error.mark.hi - error.mark.lo), "beta");

  // Two spaces lex to no tokens, so the call site falls back to the whole text, 0 to 2, and the
  // error for the missing selector is placed there.
  std::string empty = "  ";
  Parsed none = parse_selector(empty, lexer::lex(empty));
  ASSERT_FALSE(none.expr);
  EXPECT_EQ(none.mark.lo, 0u);
  EXPECT_EQ(none.mark.hi, 2u);
}

}  // namespace
}  // namespace kg::tool
