/*
 * Checks `attr` at three depths: attr::parse alone, lib::attr on raw arguments plus an item, and
 * expand::try_attr on arguments parsed beforehand. Two tables hold most of the cases, and one loop
 * per table compares printed text, so a success and an error are both plain strings. An error
 * prints as its message, ` @ `, then the source with the blamed part between `<<` and `>>`, or
 * `<call_site>` where no token is blamed. The tests after the tables look at what printed text
 * hides, such as the answer's kind and record indexes, and at try_attr's treatment of a `const`
 * that does not fit the item.
 */
#include "attr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand.hpp"
#include "lib.hpp"
#include "testing/fixture.hpp"

namespace kg {
namespace {

// Turns a parse result into one line of text, so that a table row can state the selector, the kind
// of addition and any error position in a single string.
class AttrTest : public testing::HostTest {
 protected:
  // "selector | const @ marked fixture", "selector | tokens" or "message @ marked fixture".
  std::string parse(const char* args) {
    Result<AttrArgs> r = attr::parse(lex(args));
    if (!r) return describe(r.error());
    const AttrArgs& a = r.value();
    // A Const addition is shown by its span marked in the source, which proves that the span
    // covers the user's own `const` and not the comma or a group around it. The `tokens` field is
    // not read for this kind.
    if (a.addition.kind == AttrAddition::Kind::Const)
      return a.selector.dump() + " | const @ " + mh.mark(a.addition.const_span);
    IterImpl it(a.addition.tokens);
    std::string tokens = rest_of(it);
    // Holds parse to the rule that a Tokens addition has at least one tree; an empty one must come
    // back as an error instead. EXPECT is used because the fatal ASSERT forms need a function that
    // returns void.
    EXPECT_NE(tokens, "");
    return a.selector.dump() + " | " + tokens;
  }
};

// Ends in ` @ ` so that a row can append its marked source by literal concatenation.
#define KEYWORD_ERROR "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "

struct Row {
  const char* args;
  // Either the selector's dump, ` | ` and the addition, or the error text. Token output has its
  // own spacing, so `repr(C)` in the arguments reads `repr (C)` here.
  const char* got;
};

// One comma may follow `const`, but in `stable, const,,` the second comma is the unexpected token.
// `«»` with nothing inside counts as no attribute, so `stable, «»` gives the same error as
// `stable,`.
constexpr Row kParseRows[] = {
    {"stable, inline", "stable | inline"},
    {"stable, repr(C), repr(packed)", "stable | repr (C) , repr (packed)"},
    {"since(1.50), repr(align(8))", "since(1.50) | repr (align (8))"},
    {"stable, const", "stable | const @ stable, <<const>>"},
    {"stable, const,", "stable | const @ stable, <<const>>,"},
    {"nightly, const", "nightly | const @ nightly, <<const>>"},
    {"nightly(2025-01-01), const", "nightly(2025-01-01) | const @ nightly(2025-01-01), <<const>>"},
    {"stable, «const»", "stable | const @ stable, «<<const>>»"},
    // Only `const` right after the comma is the keyword; anything else is attribute tokens.
    {"stable, inline, const", "stable | inline , const"},
    {"stable, r#const", "stable | r#const"},
    {"stable, Const", "stable | Const"},
    {"stable, , inline", "stable | , inline"},
    {"stable, const(x)", "unexpected token @ stable, const<<(x)>>"},
    {"stable, «inline» «»", "stable | inline"},
    {"stable, cfg_attr(all(), «inline»)", "stable | cfg_attr (all () , «inline»)"},
    {"stable", "expected `,` @ <call_site>"},
    {"stable repr(C)", "expected `,` @ stable <<repr>>(C)"},
    {"beta(1.0), inline", "expected `,` @ beta<<(1.0)>>, inline"},
    {"stable; inline", "expected `,` @ stable<<;>> inline"},
    {"stable,", "expected one or more attrs @ <call_site>"},
    {"stable, «»", "expected one or more attrs @ <call_site>"},
    {"stable, const,,", "unexpected token @ stable, const,<<,>>"},
    {"stable, const inline", "unexpected token @ stable, const <<inline>>"},
    {"", KEYWORD_ERROR "<call_site>"},
    {"()", KEYWORD_ERROR "<<()>>"},
    {"const, inline", KEYWORD_ERROR "<<const>>, inline"},
    {"since, inline", "expected `(` @ since<<,>> inline"},
    {"since(x), inline",
     "expected rustc release number like 1.85, or nightly date like 2025-02-25 @ since(<<x>>), inline"},
};

TEST_F(AttrTest, Parse) {
  for (const Row& row : kParseRows) {
    // Every row fails at the same source line, so the trace is what tells which arguments were
    // being parsed.
    SCOPED_TRACE(row.args);
    EXPECT_EQ(parse(row.args), row.got);
  }
}

// One `attr` call: its arguments and item against one compiler.
struct AttrRow {
  const char* args;
  const char* item;
  // Decides the selector, and also the shape of the output: the same attributes may be split over
  // several `cfg_attr` or kept in one.
  Version version;
  const char* out;  // the output, or the error as "message @ marked fixture"
};

// Begins the output when the selector holds or is left to the compiler; a false selector's output
// has no such prefix. The trailing space joins it to the tokens that follow.
#define ALLOW "# [allow (clippy :: incompatible_msrv)] "
// Contains the marked arguments as well as the message, so it fits only cases whose arguments are
// exactly `stable, const`. The row with a `cfg` operand has to spell its error out.
#define NOT_A_FN "only allowed on a fn item @ stable, <<const>>"

// In rows with a `cfg` operand, the parts already decided become `all ()` for true and `any ()`
// for false. For example, `all(before(1.61), cfg(unix))` on kStable turns into `all (any () ,
// unix)`: it can never hold, yet both copies of the item are still written out, one under the
// predicate and one under its `not`.
constexpr AttrRow kAttrRows[] = {
    {"since(1.50), repr(align(8))", "struct S(u8, u8);", testing::kStable,
     ALLOW "# [cfg_attr (all () , repr (align (8)))] struct S (u8 , u8) ;"},
    {"before(1.50), repr(align(8))", "struct S(u8, u8);", testing::kStable, "struct S (u8 , u8) ;"},
    {"since(1.61), const", "fn half(x: u32) -> u32 { x / 2 }", testing::kStable,
     ALLOW "const fn half (x : u32) -> u32 {x / 2}"},
    {"before(1.61), const", "fn half(x: u32) -> u32 { x / 2 }", testing::kStable, "fn half (x : u32) -> u32 {x / 2}"},
    {"stable, repr(C), repr(packed)", "struct S;", testing::kStable,
     ALLOW "# [cfg_attr (all () , repr (C) , repr (packed))] struct S ;"},
    {"stable, inline, const", "fn f() {}", testing::kStable, ALLOW "# [cfg_attr (all () , inline , const)] fn f () {}"},
    {"stable, r#const", "fn f() {}", testing::kStable, ALLOW "# [cfg_attr (all () , r#const)] fn f () {}"},
    {"stable, , inline", "fn f() {}", testing::kStable, ALLOW "# [cfg_attr (all () , , inline)] fn f () {}"},
    // The item is not inspected, and a false selector gives it back as it came.
    {"stable, doc(hidden)", "mod m { fn f() {} }", testing::kStable,
     ALLOW "# [cfg_attr (all () , doc (hidden))] mod m {fn f () {}}"},
    {"stable, doc(hidden)", "impl S {}", testing::kStable, ALLOW "# [cfg_attr (all () , doc (hidden))] impl S {}"},
    {"stable, inline", "«pub» fn f() {}", testing::kStable, ALLOW "# [cfg_attr (all () , inline)] «pub» fn f () {}"},
    {"stable, inline", "«pub» fn f() {}", testing::kBeta, "«pub» fn f () {}"},
    {"stable, const", "«pub» fn f() {}", testing::kBeta, "«pub» fn f () {}"},
    {"stable, const", "«pub» fn f() {}", testing::kStable, ALLOW "pub const fn f () {}"},
    {"nightly, const", "pub unsafe fn f() {}", testing::kDev, ALLOW "pub const unsafe fn f () {}"},
    // `const` on an item without `fn`: an error only when the selector holds.
    {"stable, const", "struct S;", testing::kBeta, "struct S ;"},
    {"stable, const", "struct S;", testing::kStable, NOT_A_FN},
    {"stable, const", "impl S { fn f() {} }", testing::kStable, NOT_A_FN},
    // Argument errors come first, whatever the selector says.
    {"stable", "struct S;", testing::kBeta, "expected `,` @ <call_site>"},
    {"stable,", "struct S;", testing::kBeta, "expected one or more attrs @ <call_site>"},
    {"stable, const inline", "fn f() {}", testing::kBeta, "unexpected token @ stable, const <<inline>>"},
    // Before 1.33 a `cfg_attr` takes one attribute; from 1.33 on, several.
    {"stable, repr(C), inline, must_use,", "struct S;", testing::stable_version(32, 0),
     ALLOW
     "# [cfg_attr (all () , repr (C))] # [cfg_attr (all () , inline)] # [cfg_attr (all () , must_use)] struct S ;"},
    {"stable, «inline, must_use»", "fn f() {}", testing::stable_version(32, 0),
     ALLOW "# [cfg_attr (all () , inline)] # [cfg_attr (all () , must_use)] fn f () {}"},
    {"stable, inline, must_use", "fn f() {}", testing::stable_version(33, 0),
     ALLOW "# [cfg_attr (all () , inline , must_use)] fn f () {}"},
    // A `cfg(P)` operand: the compiler decides, in a `cfg_attr` or `cfg` of its own.
    {"any(nightly, cfg(feature = \"x\")), inline, must_use", "fn f() {}", testing::kStable,
     ALLOW "# [cfg_attr (any (any () , feature = \"x\") , inline , must_use)] fn f () {}"},
    {"all(stable, cfg(unix)), inline, must_use", "fn f() {}", testing::stable_version(32, 0),
     ALLOW "# [cfg_attr (all (all () , unix) , inline)] # [cfg_attr (all (all () , unix) , must_use)] fn f () {}"},
    {"all(since(1.61), cfg(unix)), const", "pub fn f() {}", testing::kStable,
     ALLOW "# [cfg (all (all () , unix))] pub const fn f () {} # [cfg (not (all (all () , unix)))] pub fn f () {}"},
    {"all(before(1.61), cfg(unix)), const", "pub fn f() {}", testing::kStable,
     ALLOW "# [cfg (all (any () , unix))] pub const fn f () {} # [cfg (not (all (any () , unix)))] pub fn f () {}"},
    // Whether the selector holds is the compiler's to say, so `const` must fit.
    {"all(before(1.61), cfg(unix)), const", "struct S;", testing::kStable,
     "only allowed on a fn item @ all(before(1.61), cfg(unix)), <<const>>"},
    {"cfg(), inline", "fn f() {}", testing::kStable, "expected a `#[cfg]` predicate in `cfg(..)` @ cfg<<()>>, inline"},
};

TEST_F(AttrTest, Attr) {
  for (const AttrRow& row : kAttrRows) {
    // The version belongs in the trace because some rows differ in nothing else, such as `stable,
    // inline` on `«pub» fn f() {}` for kStable and kBeta.
    SCOPED_TRACE(std::string("#[attr(") + row.args + ")] " + row.item + " on " + testing::describe(row.version));
    const kg_input& in = mh.call(row.args, row.item);
    Pieces pieces = pieces_of(in);
    EXPECT_EQ(render(lib::attr(row.version, all_of(mh.args_of(in)), all_of(mh.item_of(in)), &pieces), in), row.out);
  }
}

// The attribute is the records after the comma, up to the end of the arguments.
TEST_F(AttrTest, TheAttributeIsARangeOfTheArguments) {
  const kg_input& in = mh.call("stable, repr(C)", "struct S;");
  Result<Answer> out = lib::attr(testing::kStable, all_of(mh.args_of(in)), all_of(mh.item_of(in)));
  // Stops the test here on an error, since the checks below read the value.
  ASSERT_TRUE(out);
  EXPECT_EQ(out.value().kind, KG_CFG_ATTR);
  EXPECT_EQ(out.value().first, 2u);  // `stable` `,` then `repr`
  // `last` is exclusive: it equals the argument count, one past the final record's index.
  EXPECT_EQ(out.value().last, in.args_len);
}

// `beta` is false on kStable, so the `const` is never held against `struct S;`, although that item
// has no `fn`.
TEST_F(AttrTest, TryAttrLeavesAFalseSelectorsItemAlone) {
  Result<AttrArgs> args = attr::parse(lex("beta, const"));
  ASSERT_TRUE(args);
  // The arguments are empty because try_attr receives its own, already parsed; this call only
  // supplies the item and the input that render prints from.
  const kg_input& in = mh.call("", "struct S;");
  Result<Answer> out = expand::try_attr(testing::kStable, args.value(), all_of(mh.item_of(in)));
  ASSERT_TRUE(out);
  // Checked apart from the text, because a rebuilt copy of the item would print the same.
  EXPECT_EQ(out.value().kind, KG_UNCHANGED);
  EXPECT_EQ(render(out, in), "struct S ;");
}

// The counterpart of the test above: same item, but `stable` holds on kStable, so the missing `fn`
// becomes an error.
TEST_F(AttrTest, TryAttrReportsConstWithoutFn) {
  Result<AttrArgs> args = attr::parse(lex("stable, const"));
  ASSERT_TRUE(args);
  Result<Answer> out = expand::try_attr(testing::kStable, args.value(), lex_item("struct S;"));
  ASSERT_FALSE(out);
  // The error blames the `const` in the arguments, not the item that lacks the `fn`.
  EXPECT_EQ(describe(out.error()), NOT_A_FN);
}

}  // namespace
}  // namespace kg
