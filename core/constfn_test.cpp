/*
 * Checks where `const` lands in front of a function. The main table runs insert_const on a lexed
 * item, wraps the returned record index in a KG_CONST answer and renders the whole item, so a row
 * reads as source text with the word in place. Two smaller tables check the bare index and the
 * level given to single words.
 */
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
    // An item without a top-level `fn` is reported at this span, which is why NOT_A_FN ends in the
    // marked `const`.
    Span const_span = mh.span_of("const");
    const kg_input& in = mh.call("", item);
    Result<uint32_t> out = constfn::insert_const(all_of(mh.item_of(in)), const_span);
    if (!out) return describe(out.error());
    kg_answer answer{};
    answer.kind = KG_CONST;
    answer.first = out.value();
    answer.span = const_span.index;
    std::string got = render(answer, in);
    std::string allowance = std::string(testing::kAllowance) + " ";
    // The rendered item must begin with the allowance text; it is checked here once and then cut
    // off, so that the rows need not repeat it.
    EXPECT_EQ(got.substr(0, allowance.size()), allowance);
    // rfind from position 0 matches only a prefix. Without that prefix the text is returned whole,
    // so a failing row shows all that was rendered.
    return got.substr(got.rfind(allowance, 0) == 0 ? allowance.size() : 0);
  }
};

struct Row {
  const char* item;
  const char* out;
};

#define NOT_A_FN "only allowed on a fn item @ <<const>>"

// In `pub async unsafe fn`, `pub` has level 0 and starts nothing, `async` (1) starts the run and
// `unsafe` (2) extends it, so `const` goes before `async`. In `unsafe async fn`, `async` (1) does
// not rise above `unsafe` (2): the run is dropped, `async` starts no new one, and `const` goes
// right before `fn`. Any literal directly after `extern` counts as its ABI, even `1`.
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
  }
}

// The answer names a record of the item: the run's first qualifier, inside
// an invisible group when it stands there.
TEST_F(ConstFnTest, TheRecordInFrontOfWhichConstGoes) {
  // The index counts an invisible group as a record of its own: in `pub «unsafe» fn`, `pub` is 0,
  // the group 1 and `unsafe` 2.
  const struct {
    const char* item;
    uint32_t first;
  } kRows[] = {
      {"fn f() {}", 0},
      {"pub fn f() {}", 1},
      {"pub «unsafe» fn f() {}", 2},
      {"#[inline] unsafe fn f() {}", 2},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.item);
    // Each of these items has a top-level `fn`, so the span meant for the error goes unused.
    Result<uint32_t> out = constfn::insert_const(lex_item(row.item), Span::call_site());
    ASSERT_TRUE(out);
    EXPECT_EQ(out.value(), row.first);
  }
}

struct QualifierRow {
  const char* word;
  constfn::Qualifiers level;
};

// The words must match exactly, so a raw, capitalised or longer spelling has no level. `fn` has
// none either, as insert_const tests for it before asking for a level, and a `const` already
// present therefore breaks a run.
constexpr QualifierRow kQualifierRows[] = {
    {"async", constfn::Qualifiers::Async},   {"unsafe", constfn::Qualifiers::Unsafe},
    {"extern", constfn::Qualifiers::Extern}, {"r#unsafe", constfn::Qualifiers::None},
    {"Unsafe", constfn::Qualifiers::None},   {"unsafe_", constfn::Qualifiers::None},
    {"fn", constfn::Qualifiers::None},       {"const", constfn::Qualifiers::None},
};

TEST_F(ConstFnTest, FromIdent) {
  for (const QualifierRow& row : kQualifierRows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(constfn::from_ident(lex_tree(row.word)), row.level);
  }
}

}  // namespace
}  // namespace kg
