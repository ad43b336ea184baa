#include "lib.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrelgate.h"
#include "testing/fixture.hpp"

namespace kg {
namespace {

class LibTest : public testing::HostTest {};

#define KEYWORD_ERROR "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ "

struct CfgRow {
  const char* input;
  Version version;
  const char* out;  // "true", "false", or the error as "message @ marked fixture"
};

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
    TokenStream out = output(lib::cfg(row.version, lex(row.input)));
    EXPECT_TRUE(only_live(1));
    std::vector<testing::View> v = mh.view(out);
    std::string got;
    if (v.size() == 1 && v[0].kind == TreeKind::Ident) {
      got = v[0].text;
      EXPECT_EQ(v[0].span, "<call_site>");
    } else {
      got = compile_error(out);
    }
    EXPECT_EQ(got, row.out);
  }
}

// The C entry points own their streams and answer with one stream; the
// version they decide against is the one compiled in.
class EntryPointTest : public testing::HostTest {
 protected:
  TokenStream take(kg_stream out) {
    EXPECT_NE(out.id, 0u);
    return TokenStream(host(), out);
  }
};

TEST_F(EntryPointTest, CfgAnswersAnIdent) {
  TokenStream yes = take(kg_cfg(host(), lex("all()").release()));
  EXPECT_EQ(dump(yes), "true");
  TokenStream no = take(kg_cfg(host(), lex("any()").release()));
  EXPECT_EQ(dump(no), "false");
  TokenStream error = take(kg_cfg(host(), lex("").release()));
  EXPECT_EQ(compile_error(error), KEYWORD_ERROR "<call_site>");
  EXPECT_TRUE(only_live(3));
}

TEST_F(EntryPointTest, ExactlyOneChannelAttributeKeepsTheItem) {
  using Entry = kg_stream (*)(const kg_host*, kg_stream, kg_stream) noexcept;
  const Entry kChannels[] = {kg_stable, kg_beta, kg_nightly};
  int kept = 0;
  for (Entry entry : kChannels) {
    TokenStream out = take(entry(host(), lex("").release(), lex("struct S;").release()));
    if (!dump(out).empty()) {
      ++kept;
      EXPECT_EQ(dump(out), "# [allow (clippy :: incompatible_msrv)] struct S ;");
    }
  }
  EXPECT_EQ(kept, 1);
  TokenStream stable = take(kg_stable(host(), lex("").release(), lex("struct S;").release()));
  EXPECT_EQ(dump(stable).empty(), COMPILER_VERSION.channel.kind != Channel::Kind::Stable);
}

TEST_F(EntryPointTest, EachAttributeIsItsOwnKeyword) {
  using Entry = kg_stream (*)(const kg_host*, kg_stream, kg_stream) noexcept;
  const std::pair<Entry, const char*> kNeedArguments[] = {
      {kg_since, "since"}, {kg_before, "before"}, {kg_not, "not"}, {kg_any, "any"}, {kg_all, "all"}};
  for (const auto& [entry, name] : kNeedArguments) {
    SCOPED_TRACE(name);
    TokenStream out = take(entry(host(), lex("").release(), lex("struct S;").release()));
    EXPECT_EQ(compile_error(out), std::string("expected `(` after `") + name + "` @ <call_site>");
    EXPECT_TRUE(only_live(1));
  }
  TokenStream kept = take(kg_all(host(), lex("").release(), lex("").release()));
  EXPECT_EQ(compile_error(kept), "expected `(` after `all` @ <call_site>");
  TokenStream any = take(kg_any(host(), lex("nightly, not(nightly)").release(), lex("struct S;").release()));
  EXPECT_EQ(dump(any), "# [allow (clippy :: incompatible_msrv)] struct S ;");
  TokenStream none = take(kg_all(host(), lex("nightly, not(nightly)").release(), lex("struct S;").release()));
  EXPECT_EQ(dump(none), "");
}

TEST_F(EntryPointTest, AttrDecidesAndAddsTheAttribute) {
  TokenStream kept = take(kg_attr(host(), lex("all(), inline").release(), lex("fn f() {}").release()));
  EXPECT_EQ(dump(kept), "# [allow (clippy :: incompatible_msrv)] # [cfg_attr (all () , inline)] fn f () {}");
  TokenStream left = take(kg_attr(host(), lex("any(), inline").release(), lex("fn f() {}").release()));
  EXPECT_EQ(dump(left), "fn f () {}");
  TokenStream error = take(kg_attr(host(), lex("all()").release(), lex("fn f() {}").release()));
  EXPECT_EQ(compile_error(error), "expected `,` @ <call_site>");
  EXPECT_TRUE(only_live(3));
}

}  // namespace
}  // namespace kg
