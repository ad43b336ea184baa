#include "expand.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class ExpandTest : public testing::HostTest {};

constexpr const char* kAllowance = "# [allow (clippy :: incompatible_msrv)]";

TEST_F(ExpandTest, AllowanceTreesAndSpans) {
  TokenStream out = expand::allow_incompatible_msrv(lex("struct S;"));
  EXPECT_TRUE(only_live(1));
  EXPECT_EQ(dump(out), std::string(kAllowance) + " struct S ;");
  std::vector<testing::View> v = mh.view(out);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].kind, TreeKind::Punct);
  EXPECT_EQ(v[0].spacing, Spacing::Alone);
  EXPECT_EQ(v[0].span, "<call_site>");
  const testing::View& brackets = v[1];
  EXPECT_EQ(brackets.delimiter, Delimiter::Bracket);
  EXPECT_EQ(brackets.span, "<call_site>");
  EXPECT_EQ(brackets.open, "<call_site>");
  EXPECT_EQ(brackets.close, "<call_site>");
  ASSERT_EQ(brackets.inner.size(), 2u);
  EXPECT_EQ(brackets.inner[0].kind, TreeKind::Ident);
  EXPECT_EQ(brackets.inner[0].text, "allow");
  EXPECT_EQ(brackets.inner[0].span, "<call_site>");
  const testing::View& parens = brackets.inner[1];
  EXPECT_EQ(parens.delimiter, Delimiter::Parenthesis);
  EXPECT_EQ(parens.span, "<call_site>");
  EXPECT_EQ(parens.open, "<call_site>");
  ASSERT_EQ(parens.inner.size(), 4u);
  EXPECT_EQ(parens.inner[0].text, "clippy");
  EXPECT_EQ(parens.inner[1].text, ":");
  EXPECT_EQ(parens.inner[1].spacing, Spacing::Joint);
  EXPECT_EQ(parens.inner[2].text, ":");
  EXPECT_EQ(parens.inner[2].spacing, Spacing::Alone);
  EXPECT_EQ(parens.inner[3].kind, TreeKind::Ident);
  EXPECT_EQ(parens.inner[3].text, "incompatible_msrv");
  for (const testing::View& t : parens.inner) EXPECT_EQ(t.span, "<call_site>");
  // The item keeps its own spans.
  EXPECT_EQ(v[2].span, "struct");
  EXPECT_EQ(v[3].span, "S");
  EXPECT_EQ(v[4].span, ";");
}

struct ItemRow {
  const char* item;
  const char* after;  // what follows the allowance
};

constexpr ItemRow kItemRows[] = {
    {"", ""},
    {"fn f() {}", "fn f () {}"},
    // Not visited: invisible groups, attributes and doc comments stay.
    {"«pub» struct S;", "«pub» struct S ;"},
    {"#[inline] «#[cold]» fn f() {}", "# [inline] «# [cold]» fn f () {}"},
    {"/// Docs.\nmod m {}", "# [doc = \" Docs.\"] mod m {}"},
    {"impl S { fn f() {} }", "impl S {fn f () {}}"},
};

TEST_F(ExpandTest, AllowanceGoesInFrontOfAnyItem) {
  for (const ItemRow& row : kItemRows) {
    SCOPED_TRACE(row.item);
    TokenStream out = expand::allow_incompatible_msrv(lex(row.item));
    std::string after = row.after;
    EXPECT_EQ(dump(out), after.empty() ? kAllowance : kAllowance + (" " + after));
    EXPECT_TRUE(only_live(1));
  }
}

// One selector attribute on an item, against one compiler.
struct CfgRow {
  const char* name;
  const char* args;
  Version version;
  const char* out;  // "kept", "removed", or the error as "message @ marked fixture"
};

#define KEYWORD_ERROR "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "
#define RELEASE_ERROR "expected rustc release number, like 1.31 @ "
#define BOUND_ERROR "expected rustc release number like 1.85, or nightly date like 2025-02-25 @ "

constexpr CfgRow kCfgRows[] = {
    {"stable", "", testing::kStable, "kept"},
    {"stable", "", testing::kBeta, "removed"},
    {"stable", "", testing::kNightly, "removed"},
    {"stable", "1.93", testing::kStable, "kept"},
    {"stable", "1.93.0", testing::kStable, "removed"},
    {"beta", "", testing::kBeta, "kept"},
    {"beta", "", testing::kStable, "removed"},
    {"nightly", "", testing::kNightly, "kept"},
    {"nightly", "", testing::kDev, "kept"},
    {"nightly", "2025-01-01", testing::kNightly, "kept"},
    {"nightly", "2025-01-02", testing::kNightly, "removed"},
    {"since", "1.34", testing::kStable, "kept"},
    {"since", "1.94", testing::kStable, "removed"},
    {"since", "1.34,", testing::kStable, "kept"},
    {"before", "1.94", testing::kStable, "kept"},
    {"before", "2025-01-01", testing::kNightly, "removed"},
    {"not", "beta", testing::kStable, "kept"},
    {"not", "stable", testing::kStable, "removed"},
    {"any", "beta, nightly", testing::kDev, "kept"},
    {"all", "stable, since(1.90)", testing::kStable, "kept"},
    {"all", "stable, since(1.94)", testing::kStable, "removed"},
    // The keyword and the group are rebuilt at the call site.
    {"beta", "1.0", testing::kStable, "unexpected token @ <call_site>"},
    {"beta", "1.0", testing::kBeta, "unexpected token @ <call_site>"},
    {"any", "", testing::kStable, "expected `(` after `any` @ <call_site>"},
    {"all", "", testing::kStable, "expected `(` after `all` @ <call_site>"},
    {"not", "", testing::kStable, "expected `(` after `not` @ <call_site>"},
    {"since", "", testing::kStable, "expected `(` after `since` @ <call_site>"},
    {"before", "", testing::kStable, "expected `(` after `before` @ <call_site>"},
    // Errors inside the arguments point at the user's tokens.
    {"since", "1.34,,", testing::kStable, "unexpected token @ 1.34,<<,>>"},
    {"since", "x", testing::kStable, BOUND_ERROR "<<x>>"},
    {"since", "1.34 x", testing::kStable, "unexpected token @ 1.34 <<x>>"},
    {"stable", "[x]", testing::kStable, RELEASE_ERROR "<<[x]>>"},
    {"stable", "2.0", testing::kStable, RELEASE_ERROR "<<2.0>>"},
    {"not", "stable, beta", testing::kStable, "unexpected token @ stable, <<beta>>"},
    {"any", "stable beta", testing::kStable, "expected `,` @ stable <<beta>>"},
    {"any", "()", testing::kStable, KEYWORD_ERROR "<<()>>"},
    {"not", "", testing::kBeta, "expected `(` after `not` @ <call_site>"},
};

TEST_F(ExpandTest, SelectorAttributes) {
  for (const CfgRow& row : kCfgRows) {
    SCOPED_TRACE(std::string("#[") + row.name + "(" + row.args + ")] on " + testing::describe(row.version));
    TokenStream out = output(expand::cfg(row.version, row.name, lex(row.args), lex("#[inline] fn f() {}")));
    EXPECT_TRUE(only_live(1));
    std::string got = dump(out);
    if (got == std::string(kAllowance) + " # [inline] fn f () {}")
      got = "kept";
    else if (got.empty())
      got = "removed";
    else
      got = compile_error(out);
    EXPECT_EQ(got, row.out);
  }
}

TEST_F(ExpandTest, KeptItemKeepsItsSpansAndInvisibleGroups) {
  TokenStream out = output(expand::cfg(testing::kStable, "since", lex("1.34"), lex("«pub» fn f() {}")));
  EXPECT_EQ(dump(out), std::string(kAllowance) + " «pub» fn f () {}");
  std::vector<testing::View> v = mh.view(out);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[2].span, "«pub»");
  EXPECT_EQ(v[2].delimiter, Delimiter::None);
  EXPECT_EQ(v[6].span, "{}");
}

TEST_F(ExpandTest, AnErrorIsTheWholeOutput) {
  TokenStream out = output(expand::cfg(testing::kStable, "since", lex("1.34,,"), lex("struct S;")));
  EXPECT_EQ(dump(out), "core :: compile_error ! {\"unexpected token\"}");
  EXPECT_TRUE(only_live(1));
}

}  // namespace
}  // namespace kg
