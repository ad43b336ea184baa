#include "predicate.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib.hpp"
#include "testing/fixture.hpp"

namespace kg {
namespace {

class PredicateTest : public testing::HostTest {};

struct Row {
  const char* input;  // of `cfg!`
  Version version;
  const char* out;  // the output, or the error as "message @ marked fixture"
};

#define CFG_EMPTY "expected a `#[cfg]` predicate in `cfg(..)` @ "
#define CFG_ONE "`cfg(..)` takes one predicate: join several with `any(..)` or `all(..)` @ "

constexpr Row kRows[] = {
    // What the version decides is one piece; P is the user's, whole.
    {"cfg(unix)", testing::kStable, "core :: cfg ! (unix)"},
    {"cfg(feature = \"x\")", testing::kStable, "core :: cfg ! (feature = \"x\")"},
    {"cfg(any(unix, windows),)", testing::kStable, "core :: cfg ! (any (unix , windows))"},
    {"any(nightly, cfg(feature = \"x\"))", testing::kStable, "core :: cfg ! (any (any () , feature = \"x\"))"},
    {"any(nightly, cfg(feature = \"x\"))", testing::kNightly, "core :: cfg ! (any (all () , feature = \"x\"))"},
    {"all(since(1.26), cfg(not(target_os = \"emscripten\")))", testing::kStable,
     "core :: cfg ! (all (all () , not (target_os = \"emscripten\")))"},
    {"not(cfg(unix))", testing::kBeta, "core :: cfg ! (not (unix))"},
    {"all(any(stable, beta), not(any(cfg(a), since(1.99))), all())", testing::kStable,
     "core :: cfg ! (all (all () , not (any (a , any ())) , all ()))"},
    {"any(cfg(a), cfg(b),)", testing::kDev, "core :: cfg ! (any (a , b))"},
    // Invisible groups are read through, as everywhere in a selector.
    {"«cfg(«unix»)»", testing::kStable, "core :: cfg ! (unix)"},
    // A selector without `cfg(P)` answers as it always did.
    {"any(nightly, stable)", testing::kStable, "true"},
    // The shape of `cfg(P)` is checked; P itself is the compiler's to judge.
    {"cfg(a b = 1)", testing::kStable, "core :: cfg ! (a b = 1)"},
    {"cfg", testing::kStable, "expected `(` after `cfg` @ <<cfg>>"},
    {"cfg[unix]", testing::kStable, "expected `(` @ cfg<<[unix]>>"},
    {"cfg()", testing::kStable, CFG_EMPTY "cfg<<()>>"},
    {"cfg(,)", testing::kStable, CFG_EMPTY "cfg(<<,>>)"},
    {"cfg(a, b)", testing::kStable, CFG_ONE "cfg(a, <<b>>)"},
    {"cfg(a, b = \"1\", c)", testing::kStable, CFG_ONE "cfg(a, <<b>> = \"1\", <<c>>)"},
    {"any(cfg(a) cfg(b))", testing::kStable, "expected `,` @ any(cfg(a) <<cfg>>(b))"},
    {"cfg(a) x", testing::kStable, "unexpected token @ cfg(a) <<x>>"},
    // Not a keyword of the message, which stays as it was.
    {"Cfg(a)", testing::kStable,
     "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ <<Cfg>>(a)"},
    {"r#cfg(a)", testing::kStable,
     "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ <<r#cfg>>(a)"},
};

TEST_F(PredicateTest, CfgOperands) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("cfg!(") + row.input + ") on " + testing::describe(row.version));
    const kg_input& in = mh.call(row.input);
    Pieces pieces = pieces_of(in);
    EXPECT_EQ(render(lib::cfg(row.version, all_of(mh.args_of(in)), &pieces), in), row.out);
  }
}

TEST_F(PredicateTest, FitsTheRoomTheContractPromises) {
  // The most pieces a record can cost: `not` around `cfg` around one tree.
  std::string input;
  for (int i = 0; i < 120; ++i) input += "any(not(";
  input += "cfg(a)";
  for (int i = 0; i < 120; ++i) input += "), cfg(b))";
  const kg_input& in = mh.call(input);
  Pieces pieces = pieces_of(in);
  Result<Answer> answer = lib::cfg(testing::kStable, all_of(mh.args_of(in)), &pieces);
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_LE(answer.value().pieces, KG_PIECES_FOR(in.args_len));
  // Without room, the one failure of the core itself.
  Pieces none;
  Result<Answer> failed = lib::cfg(testing::kStable, all_of(mh.args_of(in)), &none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(describe(failed.error()), "kestrelgate failed while expanding this macro @ <call_site>");
}

}  // namespace
}  // namespace kg
