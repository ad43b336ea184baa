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
  const TokenTree* again = it.peek();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dump(*again), "a");
  Optional<TokenTree> taken = it.next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(dump(*taken), "a");
  EXPECT_EQ(walk(it), "b | <end>");
}

TEST_F(IterTest, DrainStartsWithTheWaitingTokenAndDissolves) {
  IterImpl it(lex("a «b (c «d»)» «» e"));
  ASSERT_TRUE(it.next());
  ASSERT_NE(it.peek(), nullptr);
  TokenStream rest = it.drain();
  EXPECT_EQ(dump(rest), "b (c «d») e");
  EXPECT_EQ(it.peek(), nullptr);
}

TEST_F(IterTest, DrainIntoAppends) {
  TokenStream out = lex("x");
  IterImpl it(lex("«y» z"));
  it.peek();
  it.drain_into(out);
  EXPECT_EQ(dump(out), "x y z");
  EXPECT_FALSE(it.next());
}

TEST_F(IterTest, DroppingAHalfReadCursorReleasesEverything) {
  {
    IterImpl it(lex("«a «b c» d» e"));
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.next());
    it.peek();
  }
  EXPECT_TRUE(only_live(0));
}

}  // namespace
}  // namespace kg
