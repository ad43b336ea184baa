// The list `--toolchains` reads, and what makes two gated items twins.
#include "coverage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "failure.hpp"

namespace kg::tool {
namespace {

// A rustup that knows `stable` as 1.95.0 and `nightly` as a 1.97 nightly,
// as `rustc -vV` on them prints.
Expected<Version> fake_rustup(const std::string& name) {
  // The nightly's `commit-date` is one day earlier than the date expected in the rows, since a
  // nightly is named for the day after its last commit.
  const char* vv = name == "stable"    ? "release: 1.95.0\n"
                   : name == "nightly" ? "commit-date: 2026-05-19\nrelease: 1.97.0-nightly\n"
                   : name == "beta"    ? "release: 1.96.0-beta.3\n"
                                       : nullptr;
  // This message ends up at the tail of the one `read_toolchains` builds, so the rows for unknown
  // names check that the cause is passed on.
  if (vv == nullptr) return Failure("toolchain '" + name + "' is not installed");
  Optional<Version> v = version::read_rustc_vv(vv);
  if (!v) return Failure("no version");
  return *v;
}

// The list as read, each entry as a report shows it with msrv at 1.60; or
// the error.
std::string read(const std::string& list) {
  Expected<std::vector<Toolchain>> read = read_toolchains(list, fake_rustup);
  if (!read) return "error: " + read.failure().message;
  std::string out;
  // Only `msrv` comes without a version, so the 1.60 floor stands in for a package's own and shows
  // as `msrv (1.60.0)`.
  for (const Toolchain& t : *read)
    out += (out.empty() ? "" : " | ") + toolchain_text(t, t.version ? *t.version : release_at(Floor{60, 0}));
  return out;
}

// Spaces around an entry are dropped, while order and duplicates are kept. An empty entry is
// reported with the whole list quoted, an unresolved one with its name alone.
TEST(Coverage, ReadsTheEntriesOfACiMatrix) {
  struct Row {
    const char* list;
    const char* read;
  };
  const Row rows[] = {
      {"1.60,stable,nightly", "1.60 | stable (1.95.0) | nightly (1.97.0-nightly 2026-05-20)"},
      {"msrv, 1.70.1 ,beta", "msrv (1.60.0) | 1.70.1 | beta (1.96.0-beta)"},
      {"1.70.0", "1.70.0"},
      {"stable,stable", "stable (1.95.0) | stable (1.95.0)"},
      {"", "error: `--toolchains `: an entry is empty"},
      {"1.60,,stable", "error: `--toolchains 1.60,,stable`: an entry is empty"},
      {"1.60,frob",
       "error: `--toolchains`: `frob` is neither a release number like 1.70, nor `msrv`, nor a toolchain "
       "that `rustup run frob rustc -vV` resolves: toolchain 'frob' is not installed"},
      // Not a release number as cargo writes one: a name for rustup.
      {"1.07",
       "error: `--toolchains`: `1.07` is neither a release number like 1.70, nor `msrv`, nor a toolchain "
       "that `rustup run 1.07 rustc -vV` resolves: toolchain '1.07' is not installed"},
  };
  for (const Row& r : rows) EXPECT_EQ(read(r.list), r.read) << r.list;
}

// Looks at the stored versions rather than the report text, which shows `1.80` as written and
// would not reveal that it was read as 1.80.0.
TEST(Coverage, AResolvedToolchainIsTheVersionTheLibraryReads) {
  Expected<std::vector<Toolchain>> read = read_toolchains("nightly,1.80", fake_rustup);
  ASSERT_TRUE(read);
  const std::vector<Toolchain>& list = *read;
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list[0].version);
  EXPECT_EQ(list[0].version->channel.kind, Channel::Kind::Nightly);
  EXPECT_EQ(version_text(*list[0].version), "1.97.0-nightly 2026-05-20");
  ASSERT_TRUE(list[1].version);
  EXPECT_EQ(version_text(*list[1].version), "1.80.0");
  // `fake_rustup` does not know `msrv`, so success here also shows that the name was never asked
  // for.
  Expected<std::vector<Toolchain>> msrv = read_toolchains("msrv", fake_rustup);
  ASSERT_TRUE(msrv);
  EXPECT_FALSE((*msrv)[0].version);
}

// The twin name of the item the first attribute of `source` is on.
std::string name_of(const std::string& source) {
  lexer::Lexed lexed = lexer::lex(source);
  const AttributeRuns runs(source, lexed.tokens);
  // Token 0 must be the `#` of the attribute, so each source has to begin with one.
  std::optional<ItemSpan> item = item_at(source, lexed.tokens, runs, 0);
  // Kept apart from `none`, so that a row whose item is not found cannot pass for an item without
  // a twin name.
  if (!item) return "no item";
  std::optional<std::string> name = twin_name(source, lexed.tokens, *item);
  return name ? *name : "none";
}

// The second row runs through every step before the keyword: `pub`, its parenthesised group,
// `const`, `unsafe`, then `extern` with its ABI string, ending at `fn f`.
TEST(Coverage, TwinsAreNamedByTheKindAndNameOfTheirItem) {
  struct Row {
    const char* source;
    const char* name;
  };
  const Row rows[] = {
      {"#[g] pub fn parse() {}", "fn parse"},
      {"#[g] pub(crate) const unsafe extern \"C\" fn f() {}", "fn f"},
      {"#[g] const X: u8 = 1;", "const X"},
      {"#[g] const _: () = ();", "none"},
      {"#[g] static mut S: u8 = 0;", "static S"},
      {"#[g] struct S;", "struct S"},
      {"#[g] pub enum E {}", "enum E"},
      {"#[g] type T = u8;", "type T"},
      {"#[g] unsafe trait Tr {}", "trait Tr"},
      {"#[g] mod m {}", "mod m"},
      {"#[g] macro_rules! m { () => {} }", "macro_rules! m"},
      {"#[g] impl<T: Copy> fmt::Display for Id<T> where T: Eq {}", "impl<T: Copy> fmt::Display for Id<T>"},
      // An inherent impl and a `use` may be written twice.
      {"#[g] impl S {}", "none"},
      {"#[g] use std::fmt;", "none"},
  };
  for (const Row& r : rows) EXPECT_EQ(name_of(r.source), r.name) << r.source;
}

// The call must be the whole condition: a `!` before it or an `&&` after it makes it a value.
// `else_b` and `r#if` check that whole tokens are compared, not prefixes or raw identifiers, and
// the lone `@` that a call with no token before it is accepted.
TEST(Coverage, ACfgIsTheConditionOfAnIfOrAValue) {
  const std::string call = "kestrelgate::cfg!(since(1.36))";
  const struct {
    const char* source;  // around `@`, the call
    CfgBranches branches;
  } rows[] = {
      {"fn f() { if @ { a() } else { b() } }", CfgBranches::IfElse},
      {"fn f() { if x { } else if @ { a() } else { b() } }", CfgBranches::IfElse},
      {"fn f() { if @ { a() } b() }", CfgBranches::If},
      {"fn f() { if @ { a() } else_b() }", CfgBranches::If},
      {"fn f() { let x = @; }", CfgBranches::Value},
      {"fn f() { if !@ { a() } else { b() } }", CfgBranches::Value},
      {"fn f() { if @ && y { a() } else { b() } }", CfgBranches::Value},
      {"fn f() { r#if @ { } }", CfgBranches::Value},
      {"@", CfgBranches::Value},
  };
  for (const auto& row : rows) {
    std::string source = row.source;
    // The call replaces `@` in place, so it starts at the same byte and ends at `at +
    // call.size()`, the half-open range `cfg_branches` expects.
    const size_t at = source.find('@');
    source.replace(at, 1, call);
    SCOPED_TRACE(source);
    const lexer::Lexed lexed = lexer::lex(source);
    EXPECT_EQ(cfg_branches(source, lexed.tokens, static_cast<uint32_t>(at), static_cast<uint32_t>(at + call.size())),
              row.branches);
  }
}

TEST(Coverage, SaysWhereAGateHoldsAndWhereItsCfgDecides) {
  struct Row {
    const char* on;
    const char* open;
    const char* off;
    const char* phrase;
  };
  // One row for each of the seven ways in which at least one of the three lists is non-empty.
  const Row rows[] = {
      {"1.80", "", "", "holds on every toolchain listed: 1.80"},
      {"", "", "1.60", "holds on none of the toolchains listed: 1.60"},
      {"1.80", "", "1.60", "holds on 1.80; not on 1.60"},
      {"", "1.60, 1.80", "", "holds on every toolchain listed as its `cfg` decides: 1.60, 1.80"},
      {"1.80", "1.70", "", "holds on 1.80; on 1.70 as its `cfg` decides"},
      {"", "1.80", "1.60", "holds on 1.80 as its `cfg` decides; not on 1.60"},
      {"1.95", "1.80", "1.60", "holds on 1.95; on 1.80 as its `cfg` decides; not on 1.60"},
  };
  for (const Row& row : rows) EXPECT_EQ(holds_phrase(row.on, row.open, row.off), row.phrase);
}

TEST(Coverage, ScopesAreTheInnermostDelimiters) {
  const std::string source = "a { b ( c ) d } e";
  lexer::Lexed lexed = lexer::lex(source);
  // Tokens: a { b ( c ) d } e
  const std::vector<size_t> scopes = scopes_of(lexed.tokens, {0, 2, 4, 6, 8});
  // There are nine tokens, so 9 stands for the top level, where `a` and `e` are. `b` lies in the
  // brace at 1 and `c` in the parenthesis at 3; `d` is back in the brace, as the `)` before it has
  // closed the inner scope.
  EXPECT_EQ(scopes, (std::vector<size_t>{9, 1, 3, 1, 9}));
}

}  // namespace
}  // namespace kg::tool
