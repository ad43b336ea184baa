// The TOML reader for cargo's config files: strings in every form TOML
// writes them, nothing from places that only look like the key, and the
// first thing TOML forbids an error on its line.
#include "toml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

// At namespace scope the array behind an initializer_list lives as long as the list does, so `got`
// can take this one as a default argument without it dangling.
const std::initializer_list<std::string_view> kKey = {"package", "rust-version"};

// What the reader makes of `text`: the string in quotes, "none", or "error: " and why.
std::string got(std::string_view text, std::initializer_list<std::string_view> key = kKey) {
  const Expected<std::optional<std::string>> t = toml_string(text, key);
  if (!t) return "error: " + t.failure().message;
  // A string found comes back in quotes, so a value that reads `none` shows as `"none"` and stays
  // distinct from an absent key.
  return *t ? "\"" + **t + "\"" : "none";
}

TEST(TomlString, InEveryFormAndNowhereElse) {
  EXPECT_EQ(got("package.rust-version = \"1.60.1\"\n"), "\"1.60.1\"");
  EXPECT_EQ(got("[package]\n\"rust-version\" = \"1.60\"\n"), "\"1.60\"");
  EXPECT_EQ(got("package = { rust-version = \"1.61\" }\n"), "\"1.61\"");
  // A bare 1.70 and an array both reach `assign` as `Other`, and the strings inside an array are
  // not handed on. A header goes to the `table` callback, which `toml_string` ignores. The last
  // text has its look-alike line inside a multi-line string, so it is read as content and not as a
  // key.
  for (const char* text : {"[package]\nrust-version = 1.70\n", "[package]\nrust-version = [\"1.70\"]\n",
                           "[package.rust-version]\n", "[dependencies]\nrust-version = \"1.2\"\n",
                           "[package]\ndescription = \"\"\"\nrust-version = \"1.2\"\n\"\"\"\n"}) {
    EXPECT_EQ(got(text), "none") << text;
  }
}

TEST(TomlString, DecodedAsTomlDecodesThem) {
  struct Row {
    const char* value;  // as written after `rust-version = `
    const char* text;
  } rows[] = {
      {"\"1.7\\u0030\"", "1.70"},
      {"\"1.\\U00000037\\u0030\"", "1.70"},
      {"\"a\\tb\\\\c\\\"\\u00e9\"", "a\tb\\c\"\xc3\xa9"},
      {"'1.70\\u0030'", "1.70\\u0030"},
      {"\"\"\"\n1.\\\n   70\"\"\"", "1.70"},
      {"'''\n1.70'''", "1.70"},
      {"\"\"\"a\"\"\"\"\"", "a\"\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(got(std::string("[package]\nrust-version = ") + row.value + "\n"), "\"" + std::string(row.text) + "\"")
        << row.value;
  }
}

TEST(TomlString, WhatTomlForbidsIsAnErrorOnItsLine) {
  struct Row {
    const char* text;
    const char* error;
    uint32_t line;
  } rows[] = {
      {"[package]\nname = \"a\"\nname = \"b\"\n", "duplicate key `name`", 3},
      {"[package]\nrust-version = \"1.70\"\n\"rust-version\" = \"1.71\"\n", "duplicate key `rust-version`", 3},
      {"package.name = \"a\"\n[package]\n", "duplicate table `[package]`", 2},
      {"[package]\n[package]\n", "duplicate table `[package]`", 2},
      {"[dependencies]\nkg = { package = \"kestrelgate\" }\n[dependencies.kg]\n", "duplicate table `[dependencies.kg]`",
       3},
      {"x = { a = 1, a = 2 }\n", "duplicate key `a`", 1},
      {"x = 1\nx.y = 2\n", "duplicate key `x`", 2},
      {"x = [{ a = 1, a = 2 }]\n", "duplicate key `a`", 1},
      {"[[bin]]\nname = \"a\"\n[[bin]]\nname = \"b\"\n[bin]\n", "duplicate table `[bin]`", 5},
      {"[package]\nrust-version = \"1.7\\q\"\n", "invalid escape `\\q` in a string", 2},
      {"[package]\nrust-version = \"\\ud800\"\n", "the escape names no Unicode scalar value", 2},
      {"[package]\nrust-version = \"1.70\n", "unterminated string", 2},
      {"[package]\nrust-version = 1.70.x y\n", "expected a new line after the value, found `y`", 2},
      {"[package]\nname = gates\n", "`gates` is not a value; a string needs quotes", 2},
      {"[package\nname = \"a\"\n", "expected `]` after the table name", 1},
      {"x = { a = 1,\n b = 2 }\n", "expected a key", 1},
      {"x = [1, 2\n", "expected `,` or `]` in the array", 2},
      {"= 1\n", "expected a key", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(got(row.text), "error: line " + std::to_string(row.line) + ": " + row.error) << row.text;
  }
}

// Open values are frames in a vector and key nodes refer to each other by index, so neither
// reading nor destroying 200000 levels uses the call stack.
TEST(TomlString, DeepValuesNeedNoDeepStack) {
  const size_t depth = 200000;
  std::string deep = "[package]\nname = \"p\"\n[package.metadata]\nx = ";
  for (size_t k = 0; k < depth; ++k) deep += "{a = ";
  deep += "1";
  for (size_t k = 0; k < depth; ++k) deep += "}";
  deep += "\ny = " + std::string(depth, '[') + std::string(depth, ']') + "\nrust-version = \"1.70\"\n";
  // The key sits before the nested values, but a string comes back only after the whole text has
  // been read, so this also shows that both deep values parse.
  EXPECT_EQ(got(deep, {"package", "name"}), "\"p\"");
  EXPECT_EQ(got(deep), "none");  // that one is `package.metadata.rust-version`
}

TEST(ReadCargoConfig, BuildRustc) {
  auto rustc = [](std::string_view text) {
    const Expected<std::optional<std::string>> r = read_build_rustc(text);
    // Unlike `got`, this leaves a found string unquoted, so a compiler named `none` would look
    // like an absent one.
    return !r ? "error: " + r.failure().message : r->value_or("none");
  };
  EXPECT_EQ(rustc("[build]\nrustc = \"/opt/rust/bin/rustc\"\n"), "/opt/rust/bin/rustc");
  EXPECT_EQ(rustc("build.rustc = 'nightly-rustc'\n"), "nightly-rustc");
  EXPECT_EQ(rustc("build = { rustc = \"r\", jobs = 2 }\n"), "r");
  // Paths must match part for part: `rustc-wrapper` is a different key, and the second `rustc` is
  // `target.x.rustc`.
  EXPECT_EQ(rustc("[build]\nrustc-wrapper = \"sccache\"\n[target.x]\nrustc = \"no\"\n"), "none");
  // As cargo, a config file that is not TOML gives no compiler, not the one it named before the fault.
  EXPECT_EQ(rustc("[build]\nrustc = \"r\"\nrustc = \"s\"\n"), "error: line 3: duplicate key `rustc`");
}

}  // namespace
}  // namespace kg::tool
