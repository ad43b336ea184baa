/*
 * Runs `expand::cfg` directly on a table of attribute names, argument texts and compiler versions,
 * without going through the C entry points. Each row's arguments become records in the in-memory
 * host, the answer is rendered to text, and that text is shortened to the part that differs
 * between rows before it is compared. A row can end in four ways: the item kept, the item removed,
 * a `#[cfg]` left for the compiler to decide, or an error whose position is marked in the argument
 * text.
 */
#include "expand.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class ExpandTest : public testing::HostTest {};

// One selector attribute on an item, against one compiler.
struct CfgRow {
  const char* name;
  const char* args;
  // Given by the row, so the outcome doesn't depend on the compiler that builds the test.
  Version version;
  const char* out;  // "kept", "removed", or the error as "message @ marked fixture"
};

// These stay string literals so that a row can join one to its marked fixture at compile time; the
// trailing ` @ ` is the separator that the rendered error carries.
#define KEYWORD_ERROR "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "
#define RELEASE_ERROR "expected rustc release number, like 1.31 @ "
#define BOUND_ERROR "expected rustc release number like 1.85, or nightly date like 2025-02-25 @ "

// Rows come in pairs around a boundary: `nightly(2025-01-01)` holds on that very date and not for
// the day after, and `before(2025-01-01)` already fails on it. In the `cfg(P)` rows the operands
// known now are folded to constants: on stable, `nightly` becomes `any ()`, which is false, and
// `since(1.26)` becomes `all ()`, which is true.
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
    // A `cfg(P)` operand leaves the decision to the compiler's `#[cfg]`.
    {"any", "nightly, cfg(feature = \"x\")", testing::kStable, "# [cfg (any (any () , feature = \"x\"))]"},
    {"all", "since(1.26), cfg(not(unix))", testing::kStable, "# [cfg (all (all () , not (unix)))]"},
    {"not", "cfg(unix)", testing::kStable, "# [cfg (not (unix))]"},
    {"any", "cfg(a), cfg(b, c)", testing::kStable,
     "`cfg(..)` takes one predicate: join several with `any(..)` or `all(..)` @ cfg(a), cfg(b, <<c>>)"},
    {"since", "cfg(unix)", testing::kStable, BOUND_ERROR "<<cfg>><<(unix)>>"},
};

TEST_F(ExpandTest, SelectorAttributes) {
  for (const CfgRow& row : kCfgRows) {
    SCOPED_TRACE(std::string("#[") + row.name + "(" + row.args + ")] on " + testing::describe(row.version));
    const kg_input& in = mh.call(row.args, "#[inline] fn f() {}");
    // Room for the predicate, which rows with a `cfg(P)` operand need; the others leave it unused.
    Pieces pieces = pieces_of(in);
    std::string got = render(expand::cfg(row.version, row.name, all_of(mh.args_of(in)), &pieces), in);
    const std::string allowance = std::string(testing::kAllowance) + " ";
    const std::string item = "# [inline] fn f () {}";
    // A kept item is exactly the allowance and the item, and a removed one renders as nothing.
    // With a `cfg(P)` the attribute stands between the two, so both ends are cut off, along with
    // the space before the item. The size check comes first so that the subtraction can't wrap. An
    // error matches no branch and is compared whole.
    if (got == allowance + item)
      got = "kept";
    else if (got.empty())
      got = "removed";
    else if (got.size() > allowance.size() + item.size() && got.compare(0, allowance.size(), allowance) == 0 &&
             got.compare(got.size() - item.size(), item.size(), item) == 0)
      got = got.substr(allowance.size(), got.size() - allowance.size() - item.size() - 1);
    EXPECT_EQ(got, row.out);
  }
}

}  // namespace
}  // namespace kg
