// String literals both ways: Rust as the compiler prints and reads them,
// JSON as cargo and its readers do.
#include "quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::quote {
namespace {

TEST(Quote, WritesEachDialectsEscapes) {
  // The explicit length keeps the bytes after the embedded NUL, which a plain C string would lose.
  // The last byte, FF, is no UTF-8: Rust output keeps it and JSON output replaces it.
  const std::string value = std::string("a \"b\" \\ c\n\t\x01\x7f\0 \xc3\xa9\xff", 18);
  EXPECT_EQ(quoted(value, Dialect::rust), "\"a \\\"b\\\" \\\\ c\\n\\t\\u{1}\\u{7f}\\0 \xc3\xa9\xff\"");
  EXPECT_EQ(quoted(value, Dialect::json), "\"a \\\"b\\\" \\\\ c\\n\\t\\u0001\x7f\\u0000 \xc3\xa9\xef\xbf\xbd\"");
}

TEST(Quote, ReadsWhatItWritesInJson) {
  // The round trip holds only for well-formed UTF-8, since a bad byte would come back as U+FFFD.
  const std::string value = "tab\t \"q\" back\\slash \x01 é 😀";
  const std::string text = quoted(value, Dialect::json);
  size_t i = 0;
  std::string out;
  EXPECT_EQ(read_json(text, i, out), std::nullopt);
  EXPECT_EQ(out, value);
  EXPECT_EQ(i, text.size());
}

TEST(Quote, ReadsJsonsOwnEscapesAndSaysWhereItFails) {
  const struct {
    const char* text;
    const char* value;  // or the failure
    size_t at;          // where reading ends
  } rows[] = {
      {"\"\\/\\b\\f\\u00e9\\ud83d\\ude00\"", "/\b\f\xc3\xa9\xf0\x9f\x98\x80", 26},
      {"\"open", "unterminated string", 5},
      {"\"a\nb\"", "a control character in a string", 3},
      {"\"\\x\"", "invalid escape in a string", 2},
      {"\"\\'\"", "invalid escape in a string", 2},
      {"\"\\u12g4\"", "`\\u` needs 4 hex digits", 5},
      {"\"\\ud83d\"", "a lone surrogate in a string", 7},
      {"\"\\ude00\"", "a lone surrogate in a string", 7},
  };
  for (const auto& row : rows) {
    size_t i = 0;
    std::string out;
    const std::optional<std::string> wrong = read_json(row.text, i, out);
    // One comparison serves both outcomes: a row's value is the message on failure and the decoded
    // text on success. What was decoded before a failure is not checked.
    EXPECT_EQ(wrong ? *wrong : out, row.value) << row.text;
    // The first row reads 1 + 3 * 2 + 3 * 6 + 1 = 26 bytes, both quotes included.
    EXPECT_EQ(i, row.at) << row.text;
  }
}

TEST(Quote, ReadsARustStringAsAPathHoldsIt) {
  const struct {
    const char* token;
    const char* value;  // null: none
  } rows[] = {
      {"\"a/b.rs\"", "a/b.rs"},
      {"\"a\\\\b \\\"q\\\" \\t\"", "a\\b \"q\" \t"},
      {"\"one\\\n     two\"", "onetwo"},
      {"r\"raw\\n\"", "raw\\n"},
      {"r#\"has \"quotes\"\"#", "has \"quotes\""},
      {"r##\"x\"##", "x"},
      {"\"\\u{41}\"", nullptr},
      {"b\"bytes\"", nullptr},
      {"\"suffix\"x", nullptr},
      {"r#\"unbalanced\"", nullptr},
      {"1", nullptr},
  };
  for (const auto& row : rows) {
    // The refused rows fail at different tests: `b"bytes"` at its first character, `"suffix"x` at
    // its last, and `r#"unbalanced"` because no quote stands one place before its end.
    std::optional<std::string> v = rust_value(row.token);
    if (row.value == nullptr)
      EXPECT_FALSE(v) << row.token;
    else
      EXPECT_EQ(v, std::optional<std::string>(row.value)) << row.token;
  }
}

}  // namespace
}  // namespace kg::quote
