#include "constfn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class ConstFnTest : public testing::HostTest {
 protected:
  // The item with `const` put in, or "message @ marked fixture".
  std::string insert(const char* item) {
    Span const_span = mh.span_of("const");
    Result<TokenStream> out = constfn::insert_const(lex(item), const_span);
    if (!out) return describe(out.error());
    EXPECT_TRUE(only_live(1));
    // Exactly one tree carries const_span: the one put in.
    size_t at_const = 0;
    for (const testing::View& v : mh.view(out.value())) at_const += v.at == const_span ? 1 : 0;
    EXPECT_EQ(at_const, 1u);
    return dump(out.value());
  }
};

struct Row {
  const char* item;
  const char* out;
};

#define NOT_A_FN "only allowed on a fn item @ <<const>>"

constexpr Row kRows[] = {
    {"fn f() {}", "const fn f () {}"},
    {"pub fn f() {}", "pub const fn f () {}"},
    {"#[inline] pub(crate) unsafe fn f() {}", "# [inline] pub (crate) const unsafe fn f () {}"},
    {"pub async unsafe fn f() {}", "pub const async unsafe fn f () {}"},
    {"unsafe extern \"C\" fn f() {}", "const unsafe extern \"C\" fn f () {}"},
    {"async unsafe extern \"C\" fn f() {}", "const async unsafe extern \"C\" fn f () {}"},
    {"async extern fn f() {}", "const async extern fn f () {}"},
    {"extern fn f() {}", "const extern fn f () {}"},
    {"extern 1 fn f() {}", "const extern 1 fn f () {}"},
    {"extern r\"C\" fn f() {}", "const extern r\"C\" fn f () {}"},
    // A tree that does not rise breaks the run, and `const` goes after it.
    {"unsafe async fn f() {}", "unsafe async const fn f () {}"},
    {"unsafe unsafe fn f() {}", "unsafe unsafe const fn f () {}"},
    {"extern \"C\" \"D\" fn f() {}", "extern \"C\" \"D\" const fn f () {}"},
    {"extern \"C\" unsafe fn f() {}", "extern \"C\" unsafe const fn f () {}"},
    {"unsafe \"C\" fn f() {}", "unsafe \"C\" const fn f () {}"},
    {"unsafe pub fn f() {}", "unsafe pub const fn f () {}"},
    {"unsafe :: fn f() {}", "unsafe :: const fn f () {}"},
    {"default unsafe fn f() {}", "default const unsafe fn f () {}"},
    {"const fn f() {}", "const const fn f () {}"},
    {"static F: fn() = f;", "static F : const fn () = f ;"},
    {"/// Docs.\npub fn f() {}", "# [doc = \" Docs.\"] pub const fn f () {}"},
    {"fn", "const fn"},
    {"fn fn", "const fn fn"},
    // Raw identifiers are neither `fn` nor qualifiers.
    {"r#fn fn f() {}", "r#fn const fn f () {}"},
    {"r#unsafe fn f() {}", "r#unsafe const fn f () {}"},
    {"r#async unsafe fn f() {}", "r#async const unsafe fn f () {}"},
    {"r#extern \"C\" fn f() {}", "r#extern \"C\" const fn f () {}"},
    // Invisible groups at the top level dissolve; inside visible groups they stay.
    {"«pub» fn f() {}", "pub const fn f () {}"},
    {"pub «unsafe» fn f() {}", "pub const unsafe fn f () {}"},
    {"«pub unsafe» «extern \"C\"» fn f() {}", "pub const unsafe extern \"C\" fn f () {}"},
    {"fn f() «-> u8» {}", "const fn f () -> u8 {}"},
    {"fn f(a: «u8») { «a» }", "const fn f (a : «u8») {«a»}"},
    {"", NOT_A_FN},
    {"«»", NOT_A_FN},
    {"impl S { fn f() {} }", NOT_A_FN},
    {"trait T { fn f(); }", NOT_A_FN},
    {"mod m { fn f() {} }", NOT_A_FN},
    {"const X: u8 = 1;", NOT_A_FN},
    {"struct S;", NOT_A_FN},
    {"unsafe impl S {}", NOT_A_FN},
    {"unsafe extern \"C\"", NOT_A_FN},
    {"r#fn f() {}", NOT_A_FN},
    {"Fn f() {}", NOT_A_FN},
};

TEST_F(ConstFnTest, InsertConst) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.item);
    EXPECT_EQ(insert(row.item), row.out);
    EXPECT_TRUE(only_live(0));
  }
}

TEST_F(ConstFnTest, EveryOtherTreeKeepsItsSpanAndSpacing) {
  Span const_span = mh.span_of("const");
  Result<TokenStream> out = constfn::insert_const(lex("pub unsafe fn f() -> u8 { 1 }"), const_span);
  ASSERT_TRUE(out);
  std::vector<testing::View> v = mh.view(out.value());
  ASSERT_EQ(v.size(), 10u);
  std::vector<std::string> spans;
  for (const testing::View& t : v) spans.push_back(t.span);
  EXPECT_EQ(spans, (std::vector<std::string>{"pub", "const", "unsafe", "fn", "f", "()", "-", ">", "u8", "{ 1 }"}));
  EXPECT_EQ(v[1].at, const_span);
  EXPECT_EQ(v[1].kind, TreeKind::Ident);
  EXPECT_EQ(v[1].text, "const");
  EXPECT_EQ(v[6].spacing, Spacing::Joint);
  EXPECT_EQ(v[9].inner.size(), 1u);
}

struct QualifierRow {
  const char* word;
  constfn::Qualifiers level;
};

constexpr QualifierRow kQualifierRows[] = {
    {"async", constfn::Qualifiers::Async},   {"unsafe", constfn::Qualifiers::Unsafe},
    {"extern", constfn::Qualifiers::Extern}, {"r#unsafe", constfn::Qualifiers::None},
    {"Unsafe", constfn::Qualifiers::None},   {"unsafe_", constfn::Qualifiers::None},
    {"fn", constfn::Qualifiers::None},       {"const", constfn::Qualifiers::None},
};

TEST_F(ConstFnTest, FromIdent) {
  for (const QualifierRow& row : kQualifierRows) {
    SCOPED_TRACE(row.word);
    TokenTree ident = lex_tree(row.word);
    EXPECT_EQ(constfn::from_ident(ident), row.level);
  }
}

}  // namespace
}  // namespace kg
