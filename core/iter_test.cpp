/*
 * Checks that the token cursor reads invisible groups, written « and » in the sources, as if only
 * their contents were there. Each source is lexed to records, walked with next, peek and rest, and
 * compared as dumped text. The tests also hold the cursor to its one token of look-ahead and to
 * staying at the end once it gets there.
 */
#include "iter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class IterTest : public testing::HostTest {
 protected:
  // Every tree `next` gives, then "<end>" for the first end of input.
  std::string walk(IterImpl& it) {
    std::string out;
    while (Optional<TokenTree> tree = it.next()) out += dump(*tree) + " | ";
    return out + "<end>";
  }
};

struct WalkRow {
  const char* source;
  const char* trees;
};

// A visible group is a single tree, so an invisible group inside it still shows in the dump; a
// cursor over its contents would dissolve it.
constexpr WalkRow kWalkRows[] = {
    {"", "<end>"},
    {"a b", "a | b | <end>"},
    {"a «» b", "a | b | <end>"},
    {"«««1»»»", "1 | <end>"},
    {"«a «b» c» d", "a | b | c | d | <end>"},
    {"«» «««»»» «»", "<end>"},
    {"«(x)»", "(x) | <end>"},
    // Visible groups come whole, invisible ones inside them untouched.
    {"(a «b») [c] {d}", "(a «b») | [c] | {d} | <end>"},
    {"«a (b «c»)» «d»", "a | (b «c») | d | <end>"},
};

TEST_F(IterTest, NextReadsInvisibleGroupsAsAbsent) {
  for (const WalkRow& row : kWalkRows) {
    SCOPED_TRACE(row.source);
    IterImpl it(lex(row.source));
    EXPECT_EQ(walk(it), row.trees);
  }
}

TEST_F(IterTest, EndOfInputIsFinal) {
  IterImpl it(lex("«a»"));
  ASSERT_TRUE(it.next());
  EXPECT_FALSE(it.next());
  EXPECT_EQ(it.peek(), nullptr);
  EXPECT_FALSE(it.next());
  EXPECT_EQ(it.peek(), nullptr);
}

TEST_F(IterTest, EmptyInput) {
  IterImpl it(lex(""));
  EXPECT_EQ(it.peek(), nullptr);
  EXPECT_FALSE(it.next());
}

TEST_F(IterTest, PeekShowsWhatNextGives) {
  IterImpl it(lex("«» «a» b"));
  const TokenTree* first = it.peek();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dump(*first), "a");
  EXPECT_EQ(text(first->span()), "a");
  // A second peek must show the waiting token again, not read on to b.
  const TokenTree* again = it.peek();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dump(*again), "a");
  Optional<TokenTree> taken = it.next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(dump(*taken), "a");
  EXPECT_EQ(walk(it), "b | <end>");
}

TEST_F(IterTest, RestStartsWithTheWaitingTokenAndDissolves) {
  IterImpl it(lex("a «b (c «d»)» «» e"));
  ASSERT_TRUE(it.next());
  ASSERT_NE(it.peek(), nullptr);
  // The records are a 0, « 1, b 2, ( 3, c 4, « 5, d 6, « 7, e 8. The peek has already moved pos_
  // to 3, so rest must begin at the waiting token's own index, 2, or b would be lost.
  TokenRange left = it.rest();
  // The range begins at the waiting token, inside the invisible group.
  EXPECT_EQ(dump(TokenTree{left.records, left.begin}), "b");
  IterImpl again(left);
  EXPECT_EQ(rest_of(again), "b (c «d») e");
  EXPECT_EQ(rest_of(it), "b (c «d») e");
  EXPECT_EQ(it.peek(), nullptr);
  EXPECT_EQ(it.rest().begin, it.rest().end);
}

// Fifty thousand invisible groups around one token: the cursor steps
// through them without a stack.
TEST_F(IterTest, DeeplyNestedInvisibleGroups) {
  // One call of next loops over all 50000 group records to reach x at index 50000. The end of a
  // group has no record, so y follows at 50001.
  constexpr size_t kDepth = 50000;
  std::string source;
  for (size_t k = 0; k < kDepth; ++k) source += "«";
  source += "x";
  for (size_t k = 0; k < kDepth; ++k) source += "»";
  source += " y";
  IterImpl it(lex(source));
  EXPECT_EQ(walk(it), "x | y | <end>");
}

}  // namespace
}  // namespace kg
