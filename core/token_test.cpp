/*
 * Runs each token primitive over small inputs and compares both its outcome and the tokens left in
 * the cursor, so what a primitive consumes is tested as strictly as what it returns. Inputs are
 * lexed by the fixture, and results come back as text in which `<<` and `>>` enclose the span an
 * error points at. Guillemets in the inputs mark groups without visible delimiters, and the rows
 * expect the primitives to look straight through them.
 */
#include "token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "testing/fixture.hpp"

namespace kg {
namespace {

// One primitive on one input: what it gave (a dump, "yes"/"no", or
// "message @ span") and what the cursor still holds afterwards.
struct Row {
  const char* input;
  const char* got;
  const char* rest;
};

class TokenTest : public testing::HostTest {
 protected:
  // Flattens a result to one string: the error's description on failure, the token's dump and span
  // text for a `TokenTree`, and plain `ok` for a result that carries no token.
  template <class T>
  std::string outcome(Result<T>&& r) {
    if (!r) return describe(r.error());
    if constexpr (std::is_same_v<T, TokenTree>) {
      return dump(r.value()) + " @ " + text(r.value().span());
    } else {
      return "ok";
    }
  }
};

// On a mismatch the wrong token is still in the rest, as with `[x] y`, because `parse_paren` has
// only peeked. An empty input blames the introducer `since`, there being no other token to blame.
constexpr Row kParenRows[] = {
    {"", "expected `(` after `since` @ <<since>>", ""},
    {"«»", "expected `(` after `since` @ <<since>>", ""},
    {"(1.34) x", "(1.34) @ (1.34)", "x"},
    {"«(1.34)» x", "(1.34) @ (1.34)", "x"},
    {"() x", "() @ ()", "x"},
    {"[x] y", "expected `(` @ <<[x]>> y", "[x] y"},
    {"{x}", "expected `(` @ <<{x}>>", "{x}"},
    {"x (y)", "expected `(` @ <<x>> (y)", "x (y)"},
    {"1.34", "expected `(` @ <<1.34>>", "1.34"},
    {"«[x]»", "expected `(` @ «<<[x]>>»", "[x]"},
};

TEST_F(TokenTest, ParseParen) {
  for (const Row& row : kParenRows) {
    SCOPED_TRACE(row.input);
    TokenTree since = lex_tree("since");
    IterImpl it(lex(row.input));
    EXPECT_EQ(outcome(token::parse_paren(since, it)), row.got);
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

TEST_F(TokenTest, ParseParenNamesTheIntroducerAsTheHostRendersIt) {
  TokenTree raw = lex_tree("r#not");
  IterImpl it(lex(""));
  EXPECT_EQ(outcome(token::parse_paren(raw, it)), "expected `(` after `r#not` @ <<r#not>>");
}

// A mismatch eats the offending token: `x ,` fails at `x` and leaves only the comma. In `(,) x`
// the whole group goes as one tree, so its inner comma does not count.
constexpr Row kPunctCommaRows[] = {
    {", x", "ok", "x"},
    {",, x", "ok", ", x"},
    {"«,» x", "ok", "x"},
    {"", "expected `,` @ <call_site>", ""},
    {"x ,", "expected `,` @ <<x>> ,", ","},
    {"; ,", "expected `,` @ <<;>> ,", ","},
    {"(,) x", "expected `,` @ <<(,)>> x", "x"},
    {"\",\"", "expected `,` @ <<\",\">>", ""},
};

TEST_F(TokenTest, ParsePunctConsumesWhateverComes) {
  for (const Row& row : kPunctCommaRows) {
    SCOPED_TRACE(row.input);
    IterImpl it(lex(row.input));
    EXPECT_EQ(outcome(token::parse_punct(it, ',')), row.got);
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

constexpr Row kPunctMinusRows[] = {
    {"->", "ok", ">"},  // a joint punct matches like an alone one
    {"- 1", "ok", "1"},
    {"-1", "ok", "1"},
    {"+", "expected `-` @ <<+>>", ""},
};

TEST_F(TokenTest, ParsePunctIgnoresSpacing) {
  for (const Row& row : kPunctMinusRows) {
    SCOPED_TRACE(row.input);
    IterImpl it(lex(row.input));
    EXPECT_EQ(outcome(token::parse_punct(it, '-')), row.got);
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

// `-1` is a punct followed by a literal, so it fails at the minus and leaves `1`. A suffix such as
// `f32` is part of the literal and goes with it.
constexpr Row kLiteralRows[] = {
    {"1.34 x", "1.34 @ 1.34", "x"},
    {"1.34f32", "1.34f32 @ 1.34f32", ""},
    {"\"s\"", "\"s\" @ \"s\"", ""},
    {"'c' b'x' 1u8", "'c' @ 'c'", "b'x' 1u8"},
    {"«2025» -", "2025 @ 2025", "-"},
    {"", "expected literal @ <call_site>", ""},
    {"x 1", "expected literal @ <<x>> 1", "1"},
    {"-1", "expected literal @ <<->>1", "1"},
    {"(1)", "expected literal @ <<(1)>>", ""},
};

TEST_F(TokenTest, ParseLiteral) {
  for (const Row& row : kLiteralRows) {
    SCOPED_TRACE(row.input);
    IterImpl it(lex(row.input));
    EXPECT_EQ(outcome(token::parse_literal(it)), row.got);
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

constexpr Row kOptionalPunctRows[] = {
    {"", "no", ""},        {"«»", "no", ""},     {", x", "yes", "x"},  {",, x", "yes", ", x"},
    {"«,» x", "yes", "x"}, {"x ,", "no", "x ,"}, {"; ,", "no", "; ,"}, {"(,)", "no", "(,)"},
};

TEST_F(TokenTest, ParseOptionalPunctConsumesOnlyAMatch) {
  for (const Row& row : kOptionalPunctRows) {
    SCOPED_TRACE(row.input);
    IterImpl it(lex(row.input));
    EXPECT_EQ(token::parse_optional_punct(it, ',') ? "yes" : "no", std::string(row.got));
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

// A raw identifier, another case, a longer or shorter word and a string literal of the same text
// must all fail to match and stay in the cursor.
constexpr Row kOptionalKeywordRows[] = {
    {"const x", "const", "x"},        {"«const» x", "const", "x"},    {"r#const", "no", "r#const"},
    {"Const", "no", "Const"},         {"constant", "no", "constant"}, {"cons", "no", "cons"},
    {"\"const\"", "no", "\"const\""}, {"(const)", "no", "(const)"},   {"", "no", ""},
};

TEST_F(TokenTest, ParseOptionalKeywordMatchesTheWholeText) {
  for (const Row& row : kOptionalKeywordRows) {
    SCOPED_TRACE(row.input);
    IterImpl it(lex(row.input));
    Optional<Span> span = token::parse_optional_keyword(it, "const");
    EXPECT_EQ(span ? text(*span) : "no", row.got);
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

// Empty invisible groups count as the end, even when nested. On failure just the first token is
// taken, so `a b c` leaves `b c`.
constexpr Row kEndRows[] = {
    {"", "ok", ""},
    {"«» «««»»»", "ok", ""},
    {"a b c", "unexpected token @ <<a>> b c", "b c"},
    {"«» «x» y", "unexpected token @ «» «<<x>>» y", "y"},
    {"(a) b", "unexpected token @ <<(a)>> b", "b"},
    {",", "unexpected token @ <<,>>", ""},
};

TEST_F(TokenTest, ParseEnd) {
  for (const Row& row : kEndRows) {
    SCOPED_TRACE(row.input);
    IterImpl it(lex(row.input));
    EXPECT_EQ(outcome(token::parse_end(it)), row.got);
    EXPECT_EQ(rest_of(it), row.rest);
  }
}

TEST_F(TokenTest, AWrongTokenLeftByParseParenIsStillReadable) {
  TokenTree since = lex_tree("since");
  IterImpl it(lex("[x]"));
  Result<TokenTree> group = token::parse_paren(since, it);
  ASSERT_FALSE(group);
  // The failed parse only peeked, so this read must return the same group with its own span.
  Optional<TokenTree> next = it.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(dump(*next), "[x]");
  EXPECT_EQ(text(next->span()), "[x]");
}

}  // namespace
}  // namespace kg
