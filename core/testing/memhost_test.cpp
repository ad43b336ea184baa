// The test host itself: its lexer must split source the way rustc does, and
// its handle checks must catch what they promise to catch.
#include "testing/memhost.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace kg::testing {
namespace {

class MemHostTest : public HostTest {};

// A source and the dump it must give. The blanks matter: they show where tokens were split and, as
// a joint punct has none after it, how puncts are spaced.
struct LexRow {
  const char* source;
  const char* dump;
};

// Numbers are the subtle rows. "1.34.2" is the literal `1.34`, a dot and `2`; "1." alone is one
// float, while in "1..2" and "1.x" the dot is not part of the number. A doc comment turns into an
// attribute whose string keeps the blank after the slashes.
constexpr LexRow kLexRows[] = {
    {"a b_c _", "a b_c _"},
    {"r#fn r#x fn", "r#fn r#x fn"},
    {":: : : -> =>", ":: : : -> =>"},
    {"'a 'b' '\\n' '\\''", "'a 'b' '\\n' '\\''"},
    {"&'a T", "& 'a T"},
    {"1.34", "1.34"},
    {"1.34.2", "1.34 . 2"},
    {"1.34f32 1u8 0x1F_u8 1e5 1.5e-3 2.0E+1", "1.34f32 1u8 0x1F_u8 1e5 1.5e-3 2.0E+1"},
    {"1. 1..2 1.x", "1. 1 .. 2 1 . x"},
    {"2025-01-01", "2025 - 01 - 01"},
    {"-1", "- 1"},
    {"\"a \\\" b\" b\"x\" c\"y\" r\"z\" r#\"q\"q\"# br#\"w\"# \"s\"suffix b'x'",
     "\"a \\\" b\" b\"x\" c\"y\" r\"z\" r#\"q\"q\"# br#\"w\"# \"s\"suffix b'x'"},
    {"( a [ b { c } ] )", "(a [b {c}])"},
    {"«a «» b» «(x)»", "«a «» b» «(x)»"},
    {"a // line\nb /* block /* nested */ */ c", "a b c"},
    {"/// hi\nfn f() {}", "# [doc = \" hi\"] fn f () {}"},
    {"", ""},
};

TEST_F(MemHostTest, LexesLikeRustc) {
  for (const LexRow& row : kLexRows) {
    SCOPED_TRACE(row.source);
    TokenStream s = lex(row.source);
    EXPECT_EQ(dump(s), row.dump);
  }
}

TEST_F(MemHostTest, RejectsFixturesThatDoNotLex) {
  // Both stages must refuse text. `(a` and `a)` fail in the lexer, while `«a` and the lone
  // backslash lex as unknown tokens and have to be rejected when the records are made.
  for (const char* source : {"(a", "a)", "(]", "«a", "\"open", "'", "/* open", "\\"}) {
    SCOPED_TRACE(source);
    EXPECT_THROW(lex(source), std::invalid_argument);
  }
  // This text lexes well, so what throws is the check for a single tree.
  EXPECT_THROW(lex_tree("a b"), std::invalid_argument);
}

TEST_F(MemHostTest, SpansAreTheSourceText) {
  TokenStream s = lex("f(a, r#b) 1.34.2 «x»");
  std::vector<View> v = mh.view(s);
  // The six siblings are `f`, the group, `1.34`, the dot, `2` and `«x»`; the three trees inside
  // the parentheses count as part of their group.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].span, "f");
  EXPECT_EQ(v[1].span, "(a, r#b)");
  EXPECT_EQ(v[1].open, "(");
  EXPECT_EQ(v[1].close, ")");
  ASSERT_EQ(v[1].inner.size(), 3u);
  EXPECT_EQ(v[1].inner[1].span, ",");
  EXPECT_EQ(v[1].inner[2].span, "r#b");
  // A raw identifier keeps its `r#` in its text as well as in its span.
  EXPECT_EQ(v[1].inner[2].text, "r#b");
  EXPECT_EQ(v[2].span, "1.34");
  EXPECT_EQ(v[3].span, ".");
  EXPECT_EQ(v[4].span, "2");
  EXPECT_EQ(v[5].span, "«x»");
  EXPECT_EQ(v[5].open, "«");
  // An invisible group has no delimiter kind, though its span covers the two marks written in the
  // fixture.
  EXPECT_EQ(v[5].delimiter, Delimiter::None);
  EXPECT_EQ(text(Span::call_site(host())), "<call_site>");
}

// The two `a` have the same text, so comparing span text could not tell which one an error points
// at; the marks can.
TEST_F(MemHostTest, MarksSpansInTheirFixture) {
  TokenStream s = lex("f(a, a)");
  Span call = Span::call_site(host());
  std::vector<View> v = mh.view(s);
  const View& group = v[1];
  EXPECT_EQ(mh.mark(group.inner[2].at), "f(a, <<a>>)");
  EXPECT_EQ(mh.mark(group.inner[0].at, group.inner[2].at), "f(<<a>>, <<a>>)");
  // The spans touch at offset 3, where the first one's close mark must come before the second
  // one's open mark.
  EXPECT_EQ(mh.mark(group.inner[0].at, group.inner[1].at), "f(<<a>><<,>> a)");
  EXPECT_EQ(mh.mark(group.at), "f<<(a, a)>>");
  EXPECT_EQ(mh.mark(call), "<call_site>");
  // This span lies in a fixture of its own, so no single text can hold both marks and the two are
  // joined by " .. ".
  Span other = mh.span_of("elsewhere");
  EXPECT_EQ(mh.mark(v[0].at, other), "<<f>>(a, a) .. <<elsewhere>>");
}

TEST_F(MemHostTest, PunctSpacing) {
  TokenStream s = lex("::a - -");
  std::vector<View> v = mh.view(s);
  // The five trees are two colons, `a` and two minus signs. The first colon is joint because a
  // punct follows at once; the second is followed by an identifier, the first minus by a blank and
  // the last by the end of input, so these are alone.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].spacing, Spacing::Joint);
  EXPECT_EQ(v[1].spacing, Spacing::Alone);
  EXPECT_EQ(v[3].spacing, Spacing::Alone);
  EXPECT_EQ(v[4].spacing, Spacing::Alone);
}

TEST_F(MemHostTest, TreeText) {
  TokenStream s = lex("r#x y \"s\" ; (z)");
  IntoIter it(std::move(s));
  std::vector<std::string> texts;
  while (Optional<TokenTree> t = it.next()) texts.emplace_back(t->text());
  // Identifiers and literals have a text; the punct and the group give an empty one, which still
  // takes its place in the list.
  EXPECT_EQ(texts, (std::vector<std::string>{"r#x", "y", "\"s\"", "", ""}));
}

struct EscapeRow {
  const char* value;
  const char* literal;
};

// In these rows the double quote, backslash, newline and tab are escaped; the single quote, the
// backtick and the non-ASCII letter stay as they are.
constexpr EscapeRow kEscapeRows[] = {
    {"plain", "\"plain\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},           {"back\\slash", "\"back\\\\slash\""},
    {"it's", "\"it's\""},   {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""}, {"`code` é", "\"`code` é\""},
};

TEST_F(MemHostTest, StringLiteralsEscapeLikeRust) {
  for (const EscapeRow& row : kEscapeRows) {
    SCOPED_TRACE(row.value);
    TokenTree lit = TokenTree::string_literal(host(), row.value);
    EXPECT_EQ(lit.text(), row.literal);
    EXPECT_EQ(text(lit.span()), "<call_site>");
  }
}

// A group built by hand starts at the call site while its contents keep their source spans.
// Setting its span moves the group and both delimiters but leaves the inner `x` alone.
TEST_F(MemHostTest, NewTreesAndGroupSpans) {
  TokenStream inner = lex("x");
  TokenTree group = TokenTree::group(Delimiter::Brace, std::move(inner));
  View before = mh.view(group);
  EXPECT_EQ(before.span, "<call_site>");
  EXPECT_EQ(before.open, "<call_site>");
  EXPECT_EQ(before.inner[0].span, "x");
  Span at = mh.span_of("here");
  group.set_span(at);
  View after = mh.view(group);
  EXPECT_EQ(after.span, "here");
  EXPECT_EQ(after.open, "here");
  EXPECT_EQ(after.close, "here");
  EXPECT_EQ(after.inner[0].span, "x");
  EXPECT_EQ(dump(group), "{x}");

  TokenTree bang = TokenTree::punct(host(), '!', Spacing::Alone);
  EXPECT_EQ(text(bang.span()), "<call_site>");
  TokenTree word = TokenTree::ident(host(), "word", at);
  EXPECT_EQ(text(word.span()), "here");
}

// An iterator over a group's or a stream's contents outlives what it reads.
TEST_F(MemHostTest, IteratorsOverContentsKeepWhatTheyRead) {
  // Declared outside the block so that the iterator is still there when the group it came from is
  // gone.
  Optional<IntoIter> inner;
  {
    TokenTree group = lex_tree("(a «b»)");
    inner = group.trees();
    // Taking an iterator must not use up the group, which still dumps whole.
    EXPECT_EQ(dump(group), "(a «b»)");
    EXPECT_EQ(mh.live().iters, 1u);
  }
  EXPECT_EQ(mh.live().trees, 0u);
  Optional<TokenTree> a = inner->next();
  ASSERT_TRUE(a);
  EXPECT_EQ(dump(*a), "a");
  Optional<TokenTree> b = inner->next();
  ASSERT_TRUE(b);
  EXPECT_EQ(dump(*b), "«b»");
  EXPECT_FALSE(inner->next());

  TokenStream s = lex("x y");
  TokenTree lazy = TokenTree::lazy_group(Delimiter::Bracket, std::move(s));
  IntoIter first = lazy.trees();
  IntoIter second = lazy.trees();
  // Two iterators over one group advance separately: both give `x` first, and the group still
  // dumps in full afterwards.
  EXPECT_EQ(dump(*first.next()), "x");
  EXPECT_EQ(dump(*second.next()), "x");
  EXPECT_EQ(dump(lazy), "[x y]");
}

// Follows one handle through its moves: a stream turned into an iterator, or a tree into a stream,
// leaves the old count and joins the new one, so nothing is counted twice.
TEST_F(MemHostTest, CountsLiveHandles) {
  TokenStream s = lex("a b");
  EXPECT_TRUE(only_live(1));
  IntoIter it(std::move(s));
  EXPECT_EQ(mh.live().iters, 1u);
  EXPECT_EQ(mh.live().streams, 0u);
  Optional<TokenTree> a = it.next();
  EXPECT_EQ(mh.live().trees, 1u);
  TokenStream out(std::move(*a));
  EXPECT_EQ(mh.live().trees, 0u);
  EXPECT_EQ(mh.live().streams, 1u);
}

// Works on plain handles with no owner to release them, so each release is written out. The misuse
// count is cumulative, and each check builds on the one before.
TEST(MemHostMisuse, DeadAndWrongKindHandlesAreCaught) {
  MemHost mh;
  const kg_host* h = mh.host();
  kg_stream s = h->stream_new(h->ctx);
  kg_iter it = h->stream_into_iter(h->ctx, s);
  EXPECT_EQ(mh.misuses(), 0u);
  EXPECT_EQ(h->stream_into_iter(h->ctx, s).id, 0u);  // consumed
  EXPECT_EQ(mh.misuses(), 1u);
  EXPECT_EQ(h->tree_kind(h->ctx, kg_tree{it.id}), 0);  // an iterator is no tree, even when forged into one
  EXPECT_EQ(mh.misuses(), 2u);
  // Starts with a real kind, so that the 0 read afterwards shows the call wrote it at the end of
  // input.
  kg_tree_info info{KG_IDENT, 0, 0};
  EXPECT_EQ(h->iter_next(h->ctx, it, &info).id, 0u);  // at the end: no misuse
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(mh.misuses(), 2u);
  EXPECT_EQ(mh.live().iters, 0u);  // the end released it
  h->release_iter(h->ctx, it);     // so this is a dead handle
  EXPECT_EQ(mh.misuses(), 3u);
  EXPECT_EQ(h->ident_new(h->ctx, "r#x", 3, h->call_site(h->ctx)).id, 0u);
  EXPECT_EQ(h->ident_new(h->ctx, "x", 1, kg_span{12345}).id, 0u);
  EXPECT_EQ(h->punct_new(h->ctx, 'a', KG_ALONE).id, 0u);
  EXPECT_EQ(h->group_iter(h->ctx, kg_tree{}).id, 0u);
  EXPECT_EQ(h->stream_iter(h->ctx, s).id, 0u);  // consumed
  // Five refused calls since the last check bring 3 to 8: a name with `r#`, an unknown span, a
  // letter as punct, a zero handle and a consumed stream.
  EXPECT_EQ(mh.misuses(), 8u);
  kg_stream t = h->stream_new(h->ctx);
  // The same stream as both target and source counts as a misuse.
  h->stream_extend(h->ctx, t, t);
  EXPECT_EQ(mh.misuses(), 9u);
  h->release_stream(h->ctx, t);
  EXPECT_EQ(mh.live().total(), 0u);
  EXPECT_NE(mh.misuse_log().find("dead stream"), std::string::npos) << mh.misuse_log();
}

TEST(MemHostFaults, FailsTheChosenAllocation) {
  MemHost mh;
  const kg_host* h = mh.host();
  // The count starts at this call and the fault strikes once: the first allocation works, the
  // second gives a zero handle and the third works again.
  mh.fail_allocation(2);
  kg_stream first = h->stream_new(h->ctx);
  EXPECT_NE(first.id, 0u);
  EXPECT_EQ(h->punct_new(h->ctx, '#', KG_ALONE).id, 0u);
  kg_tree third = h->punct_new(h->ctx, '#', KG_ALONE);
  EXPECT_NE(third.id, 0u);
  // A failing consumer still takes its input, so leaks stay countable.
  mh.fail_allocation(1);
  // `third` is gone although the call failed, so only `first` is left to release.
  EXPECT_EQ(h->stream_from_tree(h->ctx, third).id, 0u);
  h->release_stream(h->ctx, first);
  EXPECT_EQ(mh.live().total(), 0u);
  // A failed allocation is not counted as a misuse.
  EXPECT_EQ(mh.misuses(), 0u);
}

}  // namespace
}  // namespace kg::testing
