/*
 * Checks how errors choose their spans, how they become a `kg_answer`, and how a message is copied
 * and cut. The span tests lex small sources so that spans refer to real records, and `describe`
 * turns an error into `message @ source` with `<<` and `>>` around the start and end trees. An
 * error whose start and end are the same span shows one marked tree.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class ErrorTest : public testing::HostTest {};

TEST_F(ErrorTest, NewAndNew2) {
  TokenRange s = lex("a b");
  TokenTree a{s.records, 0};
  TokenTree b{s.records, 1};
  Error one = Error::new_(a.span(), "at a");
  EXPECT_EQ(describe(one), "at a @ <<a>> b");
  EXPECT_EQ(one.start(), one.end());
  Error two = Error::new2(a.span(), b.span(), std::string("from a to b"));
  EXPECT_EQ(describe(two), "from a to b @ <<a>> <<b>>");
  Error same = Error::new2(b.span(), b.span(), "b");
  EXPECT_EQ(same.start(), same.end());
}

struct GroupRow {
  const char* group;
  const char* range;  // the group with start and end marked
};

// `()` has no contents, so the error falls back to the group's own span. `(«»)` holds one record,
// the invisible group, so that record is marked instead. In `(a, b, c)` the walk goes from tree to
// tree and ends at `c`.
constexpr GroupRow kGroupRows[] = {
    {"()", "<<()>>"},
    {"(x)", "(<<x>>)"},
    {"(a, b)", "(<<a>>, <<b>>)"},
    {"((a), b)", "(<<(a)>>, <<b>>)"},
    {"(a, (b))", "(<<a>>, <<(b)>>)"},
    {"(a, b, c)", "(<<a>>, b, <<c>>)"},
    // Top-level records, not the cursor: an invisible group counts whole.
    {"(«a b» c)", "(<<«a b»>> <<c>>)"},
    {"(«a b»)", "(<<«a b»>>)"},
    {"(«»)", "(<<«»>>)"},
    {"[a b]", "[<<a>> <<b>>]"},
    {"«»", "<<«»>>"},
};

TEST_F(ErrorTest, GroupCoversTheContents) {
  for (const GroupRow& row : kGroupRows) {
    SCOPED_TRACE(row.group);
    Error e = Error::group(group_of(lex_tree(row.group)), "bad");
    EXPECT_EQ(describe(e), std::string("bad @ ") + row.range);
  }
}

// A selector attribute's arguments stand for a group of their own, at the call site.
TEST_F(ErrorTest, GroupOverAWholeArray) {
  const GroupRow kRows[] = {
      {"", "<call_site>"}, {"x", "<<x>>"}, {"a, b, c", "<<a>>, b, <<c>>"}, {"«a b» c", "<<«a b»>> <<c>>"},
      {"«»", "<<«»>>"},
  };
  for (const GroupRow& row : kRows) {
    SCOPED_TRACE(row.group);
    // An empty source gives an empty range, so the error takes the span passed here; with tokens
    // present that span is not used.
    Error e = Error::group(Group{lex(row.group), Span::call_site()}, "bad");
    EXPECT_EQ(describe(e), std::string("bad @ ") + row.range);
  }
}

TEST_F(ErrorTest, GroupWithOneTreeHasOneSpan) {
  Error e = Error::group(group_of(lex_tree("(x)")), "bad");
  EXPECT_EQ(e.start(), e.end());
}

TEST_F(ErrorTest, IntoCompileErrorAnswersTheMessageAndBothSpans) {
  TokenRange s = lex("since (1.34, x)");
  Span start = TokenTree{s.records, 0}.span();
  Span end = TokenTree{s.records, 1}.span();
  kg_answer answer{};
  // Nonzero beforehand, so the zero checks below prove that both fields are overwritten, not left
  // alone.
  answer.first = 7;
  answer.last = 9;
  Error::new2(start, end, "expected `,`").into_compile_error(answer);
  EXPECT_EQ(answer.kind, KG_ERROR);
  EXPECT_EQ(std::string(answer.message, answer.message_len), "expected `,`");
  EXPECT_EQ(text(Span{answer.span}), "since");
  EXPECT_EQ(text(Span{answer.end_span}), "(1.34, x)");
  EXPECT_EQ(answer.first, 0u);
  EXPECT_EQ(answer.last, 0u);
  EXPECT_EQ(compile_error(answer), "expected `,` @ <<since>> <<(1.34, x)>>");
}

TEST_F(ErrorTest, IntoCompileErrorAtTheCallSite) {
  kg_answer answer{};
  Error::new_(Span::call_site(), "expected literal").into_compile_error(answer);
  EXPECT_EQ(answer.span, KG_CALL_SITE);
  EXPECT_EQ(answer.end_span, KG_CALL_SITE);
  EXPECT_EQ(compile_error(answer), "expected literal @ <call_site>");
}

// Quotes and backslashes cross as they are: the compiler's side makes the
// string literal, and its escaping is the compiler's.
TEST_F(ErrorTest, MessagesCrossUnescaped) {
  for (const char* message : {"expected `(` after `since`", "a \"quoted\" word", "back\\slash", ""}) {
    SCOPED_TRACE(message);
    kg_answer answer{};
    Error::new_(Span::call_site(), message).into_compile_error(answer);
    EXPECT_EQ(std::string(answer.message, answer.message_len), message);
  }
}

TEST_F(ErrorTest, MessageIsCopiedIn) {
  std::string message = "expected literal";
  Error e = Error::new_(Span::call_site(), message);
  // The change would show through if the error held a mere view of the string.
  message = "changed";
  EXPECT_EQ(std::string(e.message()), "expected literal");
}

// A message longer than an answer holds is cut before a character, never
// inside one.
TEST_F(ErrorTest, ALongMessageIsCutAtACharacter) {
  std::string message(KG_MESSAGE_CAPACITY - 1, 'a');
  // One byte of room is left for a two-byte character. A cut at the limit would fall before its
  // second byte, a continuation byte, so it moves back one and the length ends one short of the
  // capacity.
  message += "\xC3\xA9 and more";  // é across the limit
  Message m(message);
  EXPECT_EQ(m.len, KG_MESSAGE_CAPACITY - 1);
  Message pieces("ab");
  pieces.add("cd").add(std::string(300, 'x'));
  // 4 + 300 one-byte characters pass the limit, and the cut never has to move back, so the message
  // is filled exactly.
  EXPECT_EQ(pieces.len, KG_MESSAGE_CAPACITY);
  EXPECT_EQ(std::string(pieces.str()).substr(0, 5), "abcdx");
}

}  // namespace
}  // namespace kg
