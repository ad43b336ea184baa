// Errors as values: a Failure comes up through every caller as it was made.
#include "failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

Expected<int> parsed(const std::string& text) {
  // The empty text needs its own test: the search finds no wrong character in it, and std::stoi
  // would then throw.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return Failure("`" + text + "` is not a number");
  return std::stoi(text);
}

Expected<void> small(int n) {
  if (n > 9) return Failure(std::to_string(n) + " is more than 9");
  return {};
}

// Converts between three Expected types: a Failure from an Expected<int> or Expected<void> is
// returned as an Expected<std::string>. `12` parses and is stopped by `small`; `4x` does not get
// that far.
Expected<std::string> doubled(const std::string& text) {
  KG_TOOL_TRY(const int n, parsed(text));
  KG_TOOL_CHECK(small(n));
  return std::to_string(2 * n);
}

std::string shown(const Expected<std::string>& e) { return e ? "ok: " + *e : "failed: " + e.failure().message; }

TEST(Expected, TheFirstFailureComesUpUnchanged) {
  EXPECT_EQ(shown(doubled("4")), "ok: 8");
  EXPECT_EQ(shown(doubled("4x")), "failed: `4x` is not a number");
  EXPECT_EQ(shown(doubled("12")), "failed: 12 is more than 9");
}

TEST(Expected, MovesItsValueOut) {
  Expected<std::string> e = std::string(100, 'a');
  // The std::move picks the rvalue overload of the dereference, which hands the string over
  // instead of copying it.
  const std::string taken = *std::move(e);
  EXPECT_EQ(taken.size(), 100u);
  Expected<std::string> f = Failure("no");
  EXPECT_FALSE(f);
  EXPECT_EQ(std::move(f).failure().message, "no");
}

}  // namespace
}  // namespace kg::tool
