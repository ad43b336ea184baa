// Conditions folded as they are built, and the selectors they print as.
#include "condition.hpp"

#include <gtest/gtest.h>

namespace kg::tool {
namespace {

using Kind = Condition::Kind;

// Two lower bounds under `both` fold to the later and two upper bounds to the earlier, while
// `either` does the reverse: before(1.26) with before(1.17) gives before(1.17) for `both` and
// before(1.26) for `either`. A lower and an upper bound do not fold into one, so they print as an
// `all`.
TEST(Condition, FoldsAndPrints) {
  const struct {
    Condition c;
    const char* selector;
  } rows[] = {
      {negate(since(36)), "before(1.36)"},
      {negate(negate(since(36))), "since(1.36)"},
      {since(50, 2), "since(1.50.2)"},
      {both(negate(since(26)), negate(since(17))), "before(1.17)"},
      {either(negate(since(26)), negate(since(17))), "before(1.26)"},
      {both(since(26), since(30)), "since(1.30)"},
      {either(since(26), since(30)), "since(1.26)"},
      {both(since(26), negate(since(30))), "all(since(1.26), before(1.30))"},
      {both(channel(Kind::Always), channel(Kind::Nightly)), "nightly"},
      {either(channel(Kind::Never), negate(channel(Kind::Nightly))), "not(nightly)"},
      {both(channel(Kind::Never), channel(Kind::Nightly)), "any()"},
      {either(either(since(1), channel(Kind::Beta)), text_condition("cfg(x)")), "any(since(1.1), beta, cfg(x))"},
      {negate(channel(Kind::Always)), "any()"},
  };
  for (const auto& row : rows) EXPECT_EQ(selector_of(row.c), row.selector);
  // The unknown test is found beneath a negation inside a conjunction, and its text comes back
  // unchanged, backquotes included.
  EXPECT_EQ(first_unknown(both(since(3), negate(unknown("`target`")))), std::optional<std::string>("`target`"));
  EXPECT_EQ(first_unknown(both(since(3), channel(Kind::Beta))), std::nullopt);
}

}  // namespace
}  // namespace kg::tool
