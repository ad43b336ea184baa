/*
 * Tests the release reader on the contents of a parenthesised group. Each row's text is lexed,
 * parsed and turned into one string that holds the number or the error, followed by the tokens the
 * reader left. Comparing that string checks the value, the error's place and the iterator's
 * position together.
 */
#include "release.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fixture.hpp"

namespace kg {
namespace {

class ReleaseTest : public testing::HostTest {
 protected:
  // "1.34" or "1.34.2", or "message @ marked fixture"; then what the reader left.
  std::string read(const char* group_source) {
    Group group = group_of(lex_tree(group_source));
    IterImpl it(group.contents);
    Result<Release> r = release::parse(group, it);
    std::string out;
    if (r) {
      out = "1." + std::to_string(r.value().minor);
      if (r.value().patch) out += "." + std::to_string(*r.value().patch);
    } else {
      out = describe(r.error());
    }
    // Leftover tokens show only when there are some: `(1.34 x)` gives `1.34 | x`.
    std::string rest = rest_of(it);
    return rest.empty() ? out : out + " | " + rest;
  }
};

struct Row {
  const char* group;
  const char* got;
};

#define RELEASE_ERROR "expected rustc release number, like 1.31 @ "

// Errors mark the first and last token of the group, or the group itself when it is empty. Tokens
// taken before a failure are not given back, so `(1.34.-2)` leaves only `2`. Leading zeros are
// dropped, and 65535 is the largest value either part takes.
constexpr Row kRows[] = {
    {"(1.34)", "1.34"},
    {"(1.0)", "1.0"},
    {"(1.034)", "1.34"},
    {"(1.65535)", "1.65535"},
    {"(1.34.0)", "1.34.0"},
    {"(1.34.2)", "1.34.2"},
    {"(1.34.00065535)", "1.34.65535"},
    {"(«1.34» . «2»)", "1.34.2"},
    // The reader stops after what it needs; the caller checks the rest.
    {"(1.34, x)", "1.34 | , x"},
    {"(1.34 x)", "1.34 | x"},
    {"(1)", RELEASE_ERROR "(<<1>>)"},
    {"(2.0)", RELEASE_ERROR "(<<2.0>>)"},
    {"(0.1)", RELEASE_ERROR "(<<0.1>>)"},
    {"(1.)", RELEASE_ERROR "(<<1.>>)"},
    {"(1.34f32)", RELEASE_ERROR "(<<1.34f32>>)"},
    {"(1.3_4)", RELEASE_ERROR "(<<1.3_4>>)"},
    {"(1.65536)", RELEASE_ERROR "(<<1.65536>>)"},
    {"(1.34.)", RELEASE_ERROR "(<<1.34>><<.>>)"},
    {"(1.34.x)", RELEASE_ERROR "(<<1.34>>.<<x>>)"},
    {"(1.34.65536)", RELEASE_ERROR "(<<1.34>>.<<65536>>)"},
    {"(1.34.2.1)", RELEASE_ERROR "(<<1.34>>.<<2.1>>)"},  // `2.1` lexes as one literal
    {"(1.34.2u8)", RELEASE_ERROR "(<<1.34>>.<<2u8>>)"},
    {"(1.34.-2)", RELEASE_ERROR "(<<1.34>>.-<<2>>) | 2"},
    {"(\"1.34\")", RELEASE_ERROR "(<<\"1.34\">>)"},
    {"(x)", RELEASE_ERROR "(<<x>>)"},
    {"()", RELEASE_ERROR "<<()>>"},
};

TEST_F(ReleaseTest, Parse) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.group);
    EXPECT_EQ(read(row.group), row.got);
  }
}

}  // namespace
}  // namespace kg
