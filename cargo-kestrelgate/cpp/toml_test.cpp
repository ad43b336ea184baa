// The TOML reader for cargo's config files: strings in every form TOML
// writes them, nothing from places that only look like the key, and the
// first thing TOML forbids an error on its line.
#include "toml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

const std::initializer_list<std::string_view> kKey = {"package", "rust-version"};

TEST(TomlString, InEveryFormAndNowhereElse) {
  EXPECT_EQ(toml_string("package.rust-version = \"1.60.1\"\n", kKey).value, std::optional<std::string>("1.60.1"));
  EXPECT_EQ(toml_string("[package]\n\"rust-version\" = \"1.60\"\n", kKey).value, std::optional<std::string>("1.60"));
  EXPECT_EQ(toml_string("package = { rust-version = \"1.61\" }\n", kKey).value, std::optional<std::string>("1.61"));
  for (const char* text : {"[package]\nrust-version = 1.70\n", "[package]\nrust-version = [\"1.70\"]\n",
                           "[package.rust-version]\n", "[dependencies]\nrust-version = \"1.2\"\n",
                           "[package]\ndescription = \"\"\"\nrust-version = \"1.2\"\n\"\"\"\n"}) {
    SCOPED_TRACE(text);
    TomlString t = toml_string(text, kKey);
    EXPECT_EQ(t.error, "");
    EXPECT_FALSE(t.value);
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
    SCOPED_TRACE(row.value);
    TomlString t = toml_string(std::string("[package]\nrust-version = ") + row.value + "\n", kKey);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.value, std::optional<std::string>(row.text));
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
    SCOPED_TRACE(row.text);
    TomlString t = toml_string(row.text, kKey);
    EXPECT_EQ(t.error, row.error);
    EXPECT_EQ(t.error_line, row.line);
  }
}

TEST(TomlString, DeepValuesNeedNoDeepStack) {
  const size_t depth = 200000;
  std::string deep = "[package]\nname = \"p\"\n[package.metadata]\nx = ";
  for (size_t k = 0; k < depth; ++k) deep += "{a = ";
  deep += "1";
  for (size_t k = 0; k < depth; ++k) deep += "}";
  deep += "\ny = " + std::string(depth, '[') + std::string(depth, ']') + "\nrust-version = \"1.70\"\n";
  TomlString t = toml_string(deep, {"package", "name"});
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.value, std::optional<std::string>("p"));
  EXPECT_FALSE(toml_string(deep, kKey).value);  // that one is `package.metadata.rust-version`
}

TEST(ReadCargoConfig, BuildRustc) {
  EXPECT_EQ(read_build_rustc("[build]\nrustc = \"/opt/rust/bin/rustc\"\n"),
            std::optional<std::string>("/opt/rust/bin/rustc"));
  EXPECT_EQ(read_build_rustc("build.rustc = 'nightly-rustc'\n"), std::optional<std::string>("nightly-rustc"));
  EXPECT_EQ(read_build_rustc("build = { rustc = \"r\", jobs = 2 }\n"), std::optional<std::string>("r"));
  EXPECT_FALSE(read_build_rustc("[build]\nrustc-wrapper = \"sccache\"\n[target.x]\nrustc = \"no\"\n"));
}

}  // namespace
}  // namespace kg::tool
