#include "error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class ErrorTest : public testing::HostTest {};

TEST_F(ErrorTest, NewAndNew2) {
  TokenStream s = lex("a b");
  IntoIter it(std::move(s));
  Optional<TokenTree> a = it.next();
  Optional<TokenTree> b = it.next();
  Error one = Error::new_(a->span(), "at a");
  EXPECT_EQ(describe(one), "at a @ <<a>> b");
  EXPECT_EQ(one.start(), one.end());
  Error two = Error::new2(a->span(), b->span(), std::string("from a to b"));
  EXPECT_EQ(describe(two), "from a to b @ <<a>> <<b>>");
  Error same = Error::new2(b->span(), b->span(), "b");
  EXPECT_EQ(same.start(), same.end());
}

struct GroupRow {
  const char* group;
  const char* range;  // the group with start and end marked
};

constexpr GroupRow kGroupRows[] = {
    {"()", "<<()>>"},
    {"(x)", "(<<x>>)"},
    {"(a, b)", "(<<a>>, <<b>>)"},
    {"((a), b)", "(<<(a)>>, <<b>>)"},
    {"(a, (b))", "(<<a>>, <<(b)>>)"},
    {"(a, b, c)", "(<<a>>, b, <<c>>)"},
    // The host iterator is used, not the cursor: an invisible group counts whole.
    {"(«a b» c)", "(<<«a b»>> <<c>>)"},
    {"(«a b»)", "(<<«a b»>>)"},
    {"(«»)", "(<<«»>>)"},
    {"[a b]", "[<<a>> <<b>>]"},
    {"«»", "<<«»>>"},
};

TEST_F(ErrorTest, GroupCoversTheContents) {
  for (const GroupRow& row : kGroupRows) {
    SCOPED_TRACE(row.group);
    Error e = Error::group(lex_tree(row.group), "bad");
    EXPECT_EQ(describe(e), std::string("bad @ ") + row.range);
    EXPECT_TRUE(only_live(0));
  }
}

// A group the host makes only when needed must point where the made one does.
TEST_F(ErrorTest, LazyGroupCoversWhatTheMadeGroupCovers) {
  for (const char* contents : {"x", "a, b, c", "«a b» c", "«»", "1.34 ."}) {
    SCOPED_TRACE(contents);
    Error made = Error::group(TokenTree::group(Delimiter::Parenthesis, lex(contents)), "bad");
    Error lazy = Error::group(TokenTree::lazy_group(Delimiter::Parenthesis, lex(contents)), "bad");
    EXPECT_EQ(describe(lazy), describe(made));
    EXPECT_TRUE(only_live(0));
  }
}

TEST_F(ErrorTest, LazyGroupHandedOverIsAGroup) {
  TokenTree lazy = TokenTree::lazy_group(Delimiter::Bracket, lex("a b"));
  EXPECT_TRUE(lazy.is_group(Delimiter::Bracket));
  TokenStream s(kg::move(lazy));
  EXPECT_EQ(dump(s), "[a b]");
}

TEST_F(ErrorTest, GroupWithOneTreeHasOneSpan) {
  Error e = Error::group(lex_tree("(x)"), "bad");
  EXPECT_EQ(e.start(), e.end());
}

TEST_F(ErrorTest, IntoCompileErrorMakesThePathTheBangAndTheBraces) {
  TokenStream s = lex("since (1.34, x)");
  Span start, end;
  {
    IntoIter it(std::move(s));
    start = it.next()->span();
    end = it.next()->span();
  }
  Error e = Error::new2(start, end, "expected `,`");
  TokenStream out = std::move(e).into_compile_error(host());
  EXPECT_TRUE(only_live(1));
  EXPECT_EQ(dump(out), "core :: compile_error ! {\"expected `,`\"}");
  std::vector<testing::View> v = mh.view(out);
  ASSERT_EQ(v.size(), 6u);
  // The path `core::compile_error` and the `!`, all at the start span.
  const std::pair<TreeKind, const char*> kStart[] = {{TreeKind::Ident, "core"},
                                                     {TreeKind::Punct, ":"},
                                                     {TreeKind::Punct, ":"},
                                                     {TreeKind::Ident, "compile_error"},
                                                     {TreeKind::Punct, "!"}};
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(v[k].kind, kStart[k].first);
    EXPECT_EQ(v[k].text, kStart[k].second);
    EXPECT_EQ(v[k].span, "since");
  }
  EXPECT_EQ(v[1].spacing, Spacing::Joint);
  EXPECT_EQ(v[2].spacing, Spacing::Alone);
  EXPECT_EQ(v[4].spacing, Spacing::Alone);
  EXPECT_EQ(v[5].kind, TreeKind::Group);
  EXPECT_EQ(v[5].delimiter, Delimiter::Brace);
  EXPECT_EQ(v[5].span, "(1.34, x)");
  EXPECT_EQ(v[5].open, "(1.34, x)");
  EXPECT_EQ(v[5].close, "(1.34, x)");
  ASSERT_EQ(v[5].inner.size(), 1u);
  EXPECT_EQ(v[5].inner[0].kind, TreeKind::Literal);
  EXPECT_EQ(v[5].inner[0].text, "\"expected `,`\"");
  EXPECT_EQ(v[5].inner[0].span, "(1.34, x)");
}

TEST_F(ErrorTest, IntoCompileErrorAtTheCallSite) {
  TokenStream out = Error::new_(Span::call_site(host()), "expected literal").into_compile_error(host());
  std::vector<testing::View> v = mh.view(out);
  ASSERT_EQ(v.size(), 6u);
  for (const testing::View& tree : v) EXPECT_EQ(tree.span, "<call_site>");
  EXPECT_EQ(v[5].inner[0].span, "<call_site>");
}

struct EscapeRow {
  const char* message;
  const char* literal;
};

constexpr EscapeRow kEscapeRows[] = {
    {"expected `(` after `since`", "\"expected `(` after `since`\""},
    {"a \"quoted\" word", "\"a \\\"quoted\\\" word\""},
    {"back\\slash", "\"back\\\\slash\""},
    {"", "\"\""},
};

TEST_F(ErrorTest, MessagesAreEscapedByTheHost) {
  for (const EscapeRow& row : kEscapeRows) {
    SCOPED_TRACE(row.message);
    TokenStream out = Error::new_(Span::call_site(host()), row.message).into_compile_error(host());
    std::vector<testing::View> v = mh.view(out);
    ASSERT_EQ(v.size(), 6u);
    ASSERT_EQ(v[5].inner.size(), 1u);
    EXPECT_EQ(v[5].inner[0].text, row.literal);
  }
}

TEST_F(ErrorTest, MessageIsCopiedIn) {
  std::string message = "expected literal";
  Error e = Error::new_(Span::call_site(host()), message);
  message = "changed";
  EXPECT_EQ(e.message(), "expected literal");
}

}  // namespace
}  // namespace kg
