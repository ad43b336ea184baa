/*
 * Tests the `cfg!` body against chosen versions and then the C entry points against the
 * compiled-in one. Both lex a source text into the records of a call, run the code and compare the
 * rendered answer as a string. As the entry points take no version, their expectations either hold
 * on every compiler or are derived from COMPILER_VERSION.
 */
#include "lib.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrelgate.h"
#include "testing/fixture.hpp"

namespace kg {
namespace {

class LibTest : public testing::HostTest {};

// Ends in ` @ ` so that a row can append the place of the error by literal concatenation.
#define KEYWORD_ERROR "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "

struct CfgRow {
  const char* input;
  Version version;
  const char* out;  // "true", "false", or the error as "message @ marked fixture"
};

// `<<..>>` marks the tokens an error points at, and `«..»` puts tokens in an invisible group,
// which the parser reads through. Empty operand lists are legal: `any()` is false and `all()` is
// true.
constexpr CfgRow kCfgRows[] = {
    {"stable", testing::kStable, "true"},
    {"stable", testing::kBeta, "false"},
    {"any(beta, nightly)", testing::kNightly, "true"},
    {"any(beta, nightly)", testing::kStable, "false"},
    {"since(1.34)", testing::kStable, "true"},
    {"«since(1.34)»", testing::kStable, "true"},
    {"any()", testing::kStable, "false"},
    {"all()", testing::kStable, "true"},
    {"not(all())", testing::kDev, "false"},
    // The user wrote the keyword, so errors at it point at it.
    {"", testing::kStable, KEYWORD_ERROR "<call_site>"},
    {"not()", testing::kStable, KEYWORD_ERROR "<call_site>"},
    {"(stable)", testing::kStable, KEYWORD_ERROR "<<(stable)>>"},
    {"Stable", testing::kStable, KEYWORD_ERROR "<<Stable>>"},
    {"r#stable", testing::kStable, KEYWORD_ERROR "<<r#stable>>"},
    {"since", testing::kStable, "expected `(` after `since` @ <<since>>"},
    {"any", testing::kStable, "expected `(` after `any` @ <<any>>"},
    {"stable [x]", testing::kStable, "unexpected token @ stable <<[x]>>"},
    {"stable(1.93) x", testing::kStable, "unexpected token @ stable(1.93) <<x>>"},
    {"beta(1.0)", testing::kBeta, "unexpected token @ beta<<(1.0)>>"},
    {"stable, beta", testing::kStable, "unexpected token @ stable<<,>> beta"},
    {"since(1.34,,)", testing::kStable, "unexpected token @ since(1.34,<<,>>)"},
    {"any(stable beta)", testing::kStable, "expected `,` @ any(stable <<beta>>)"},
};

TEST_F(LibTest, Cfg) {
  for (const CfgRow& row : kCfgRows) {
    SCOPED_TRACE(std::string("cfg!(") + row.input + ") on " + testing::describe(row.version));
    const kg_input& in = mh.call(row.input);
    // `pieces` is left at its null default, so rows here must not use a `cfg(P)` operand; those
    // belong in the predicate tests.
    EXPECT_EQ(render(lib::cfg(row.version, all_of(mh.args_of(in))), in), row.out);
  }
}

using Entry = void (*)(const kg_input*, kg_answer*) noexcept;

// The C entry points read the records of one call and answer; the version
// they decide against is the one compiled in.
class EntryPointTest : public testing::HostTest {
 protected:
  std::string answer(Entry entry, const char* args, const char* item = "") {
    const kg_input& in = mh.call(args, item);
    kg_answer out{};
    // A kind that is no real answer, so an entry that returns without writing cannot pass for one
    // that answered.
    out.kind = -1;
    entry(&in, &out);
    return render(out, in);
  }
};

// What a kept item gains in front, in the spacing of the rendered tokens.
#define ALLOW "# [allow (clippy :: incompatible_msrv)] "

TEST_F(EntryPointTest, CfgAnswersTrueOrFalse) {
  // `all()` and `any()` are true and false on any version, which keeps these checks independent of
  // the compiler in use.
  EXPECT_EQ(answer(kg_cfg, "all()"), "true");
  EXPECT_EQ(answer(kg_cfg, "any()"), "false");
  EXPECT_EQ(answer(kg_cfg, ""), KEYWORD_ERROR "<call_site>");
  // cfg! reads its input only.
  EXPECT_EQ(answer(kg_cfg, "all()", "not a selector"), "true");
}

// The test cannot know the channel beforehand, so it counts: an empty output means the item was
// dropped, and one of the three entries must keep it.
TEST_F(EntryPointTest, ExactlyOneChannelAttributeKeepsTheItem) {
  const Entry kChannels[] = {kg_stable, kg_beta, kg_nightly};
  int kept = 0;
  for (Entry entry : kChannels) {
    std::string out = answer(entry, "", "struct S;");
    if (!out.empty()) {
      ++kept;
      EXPECT_EQ(out, ALLOW "struct S ;");
    }
  }
  EXPECT_EQ(kept, 1);
  // Ties the count to the right channel: `stable` drops the item exactly when the compiled-in
  // channel is not stable.
  EXPECT_EQ(answer(kg_stable, "", "struct S;").empty(), COMPILER_VERSION.channel.kind != Channel::Kind::Stable);
}

TEST_F(EntryPointTest, EachAttributeIsItsOwnKeyword) {
  const std::pair<Entry, const char*> kNeedArguments[] = {
      {kg_since, "since"}, {kg_before, "before"}, {kg_not, "not"}, {kg_any, "any"}, {kg_all, "all"}};
  for (const auto& [entry, name] : kNeedArguments) {
    SCOPED_TRACE(name);
    // The keyword is not among the records here, so the error falls back to the call site; in
    // `cfg!` the same error points at the written keyword.
    EXPECT_EQ(answer(entry, "", "struct S;"), std::string("expected `(` after `") + name + "` @ <call_site>");
  }
  EXPECT_EQ(answer(kg_all, "", ""), "expected `(` after `all` @ <call_site>");
  // One of `nightly` and `not(nightly)` holds on any compiler, so `any` keeps the item and `all`
  // drops it everywhere.
  EXPECT_EQ(answer(kg_any, "nightly, not(nightly)", "struct S;"), ALLOW "struct S ;");
  EXPECT_EQ(answer(kg_all, "nightly, not(nightly)", "struct S;"), "");
}

TEST_F(EntryPointTest, AttrDecidesAndAddsTheAttribute) {
  EXPECT_EQ(answer(kg_attr, "all(), inline", "fn f() {}"), ALLOW "# [cfg_attr (all () , inline)] fn f () {}");
  // A false selector leaves the function in place and adds nothing, not even the `allow`, whereas
  // a selector attribute would drop the item.
  EXPECT_EQ(answer(kg_attr, "any(), inline", "fn f() {}"), "fn f () {}");
  EXPECT_EQ(answer(kg_attr, "all()", "fn f() {}"), "expected `,` @ <call_site>");
  // `const` is no attribute but a qualifier: it goes between `pub` and `unsafe`, even with
  // `unsafe` in an invisible group, and only a fn can take it.
  EXPECT_EQ(answer(kg_attr, "all(), const", "pub «unsafe» fn f() {}"), ALLOW "pub const unsafe fn f () {}");
  EXPECT_EQ(answer(kg_attr, "all(), const", "struct S;"), "only allowed on a fn item @ all(), <<const>>");
}

}  // namespace
}  // namespace kg
