/*
 * Checks which reader a bound is sent to and what each one leaves unread. Every row's source is
 * lexed into one group and parsed, then flattened into one string: the bound or the error with its
 * marked span, followed by the remaining tokens. One comparison thus covers both result and
 * consumption.
 */
#include "bound.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class BoundTest : public testing::HostTest {
 protected:
  // "release 1.34", "date 2025-01-01" or "message @ marked fixture"; then what was left.
  std::string read(const char* group_source) {
    Group group = group_of(lex_tree(group_source));
    IterImpl it(group.contents);
    Result<Bound> r = bound::parse(group, it);
    std::string out;
    if (!r) {
      out = describe(r.error());
    } else if (r.value().kind == Bound::Kind::Nightly) {
      out = "date " + std::string(r.value().date.text().str());
    } else {
      out = "release 1." + std::to_string(r.value().release.minor);
      if (r.value().release.patch) out += "." + std::to_string(*r.value().release.patch);
    }
    // The same iterator went through the parse, so this shows how far it read: `(1.34, x)` leaves
    // ", x". In the BOUND_ERROR rows the offending token is still here, because it was only peeked
    // at.
    std::string rest = rest_of(it);
    return rest.empty() ? out : out + " | " + rest;
  }
};

struct Row {
  const char* group;
  const char* got;
};

#define RELEASE_ERROR "expected rustc release number, like 1.31 @ "
#define DATE_ERROR "expected nightly date, like 2025-02-25 @ "
// bound::parse puts today's date into this message, so these rows hold only while the fixture's
// today is 2025-02-25.
#define BOUND_ERROR "expected rustc release number like 1.85, or nightly date like 2025-02-25 @ "

constexpr Row kRows[] = {
    {"(1.34)", "release 1.34"},
    {"(1.34.2)", "release 1.34.2"},
    {"(«1.34»)", "release 1.34"},
    {"(2025-01-01)", "date 2025-01-01"},
    {"(1.34, x)", "release 1.34 | , x"},
    {"(2025-01-01 x)", "date 2025-01-01 | x"},
    // A literal with a dot goes to the release reader, any other to the date reader.
    {"(2.0)", RELEASE_ERROR "(<<2.0>>)"},
    {"(0.5)", RELEASE_ERROR "(<<0.5>>)"},
    {"(1)", DATE_ERROR "(<<1>>)"},
    {"(1e5)", DATE_ERROR "(<<1e5>>)"},
    {"(1u8-1-1)", DATE_ERROR "(<<1u8>>-1-<<1>>)"},
    {"(-1)", BOUND_ERROR "(<<->><<1>>) | - 1"},
    {"(\"1.34\")", BOUND_ERROR "(<<\"1.34\">>) | \"1.34\""},
    {"('1')", BOUND_ERROR "(<<'1'>>) | '1'"},
    {"(x)", BOUND_ERROR "(<<x>>) | x"},
    {"((1.34))", BOUND_ERROR "(<<(1.34)>>) | (1.34)"},
    {"()", BOUND_ERROR "<<()>>"},
};

TEST_F(BoundTest, RoutesByTheFirstLiteral) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.group);
    EXPECT_EQ(read(row.group), row.got);
  }
}

}  // namespace
}  // namespace kg
