// The few keys of a Cargo.toml the audit reads, in every form TOML allows
// them, and nothing from places that only look like them.
#include "manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

TEST(ReadManifest, PackageKeys) {
  // Two values here span lines: an array with brackets inside a string, and a multi-line string
  // that looks like a dependency table. Losing the end of either would shift what is read after
  // it.
  Manifest m = read_manifest(
      "# a package\n"
      "[package]\n"
      "name = \"gates\"   # trailing comment\n"
      "version = \"0.1.0\"\n"
      "rust-version = \"1.70\"\n"
      "build = 'tools/build.rs'\n"
      "authors = [\n  \"a [b]\",\n  'c',\n]\n"
      "description = \"\"\"\n[dependencies]\nkg = { package = \"kestrelgate\" }\n\"\"\"\n"
      "\n[dependencies]\nserde = \"1\"\n");
  EXPECT_TRUE(m.package);
  EXPECT_FALSE(m.workspace);
  EXPECT_EQ(m.name, "gates");
  EXPECT_EQ(m.rust_version, std::optional<std::string>("1.70"));
  // Written in single quotes in the text, which must make no difference to the value.
  EXPECT_EQ(m.build, std::optional<std::string>("tools/build.rs"));
  EXPECT_FALSE(m.build_disabled);
  EXPECT_TRUE(m.kestrelgate_aliases.empty());  // the one above is inside a string
}

TEST(ReadManifest, RustVersionInEveryForm) {
  // The dotted key and the inline table below are two spellings of one path, so both must set the
  // flag.
  EXPECT_TRUE(read_manifest("[package]\nrust-version.workspace = true\n").rust_version_inherited);
  EXPECT_TRUE(read_manifest("[package]\nrust-version = { workspace = true }\n").rust_version_inherited);
  // No `[package]` header at all: the dotted key carries the whole path.
  EXPECT_EQ(read_manifest("package.rust-version = \"1.60.1\"\n").rust_version, std::optional<std::string>("1.60.1"));
  EXPECT_EQ(read_manifest("[package]\n\"rust-version\" = \"1.60\"\n").rust_version, std::optional<std::string>("1.60"));
  // Without quotes 1.70 is a TOML float, whose trailing zero would carry no meaning, so it counts
  // as present but gives no version text.
  Manifest number = read_manifest("[package]\nrust-version = 1.70\n");
  EXPECT_TRUE(number.rust_version_present);
  EXPECT_FALSE(number.rust_version);
  // The key sits under `[dependencies]` here, where it would name a crate, so it must not count as
  // the package's version.
  Manifest none = read_manifest("[package]\nname = \"x\"\n[dependencies]\nrust-version = \"1.2\"\n");
  EXPECT_FALSE(none.rust_version_present);
  // `false` is no path: `build` stays empty and the separate flag tells it from a missing key.
  EXPECT_FALSE(read_manifest("[package]\nbuild = false\n").build.has_value());
  EXPECT_TRUE(read_manifest("[package]\nbuild = false\n").build_disabled);
}

TEST(ReadManifest, Workspaces) {
  Manifest root = read_manifest("[workspace]\nmembers = [\"a\"]\n\n[workspace.package]\nrust-version = \"1.65\"\n");
  // `[workspace.package]` has `package` as its second part, and just the first part decides what
  // the manifest holds.
  EXPECT_FALSE(root.package);
  EXPECT_TRUE(root.workspace);
  EXPECT_EQ(root.workspace_rust_version, std::optional<std::string>("1.65"));
  // `workspace` is a key of `[package]` here, a path to the root, and not a table of its own.
  Manifest member = read_manifest("[package]\nname = \"a\"\nworkspace = \"..\"\nrust-version.workspace = true\n");
  EXPECT_EQ(member.workspace_path, std::optional<std::string>(".."));
}

TEST(ReadManifest, RenamedDependencies) {
  // Covers an inline table, a table of its own per dependency, a target-specific table whose
  // quoted part holds brackets, and the workspace's table. `other` names a different package and
  // must be left out.
  Manifest m = read_manifest(
      "[package]\nname = \"x\"\n"
      "[dependencies]\n"
      "gate = { package = \"kestrelgate\", path = \"../kestrelgate\" }\n"
      "other = { package = \"something-else\" }\n"
      "[dev-dependencies.vers-gate]\n"
      "package = \"kestrelgate\"\n"
      "[target.'cfg(unix)'.build-dependencies]\n"
      "unix_gate = { version = \"0.1\", package = \"kestrelgate\" }\n"
      "[workspace.dependencies]\n"
      "ws = { package = \"kestrelgate\" }\n");
  // The order is that of the text, and `vers-gate` is expected with an underscore, as Rust code
  // has to write it.
  EXPECT_EQ(m.kestrelgate_aliases, (std::vector<std::string>{"gate", "vers_gate", "unix_gate", "ws"}));
}
TEST(ReadManifest, StringsAsTomlDecodesThem) {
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
    // Names the row in a failure message, since the expectations are shared by all rows.
    SCOPED_TRACE(row.value);
    Manifest m = read_manifest(std::string("[package]\nrust-version = ") + row.value + "\n");
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.rust_version, std::optional<std::string>(row.text));
  }
}

TEST(ReadManifest, WhatTomlForbidsIsAnErrorOnItsLine) {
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
    Manifest m = read_manifest(row.text);
    // Compares the whole message, so a change of wording has to be made in the rows too.
    EXPECT_EQ(m.error, row.error);
    EXPECT_EQ(m.error_line, row.line);
  }
}

TEST(ReadManifest, RustVersionOfTheWrongTypeIsThere) {
  // In turn a float, an array, an empty inline table, a `workspace` key that is false, a table
  // header and a boolean. None of them gives a version or inherits one, yet each shows that the
  // author wrote the key.
  for (const char* text : {"[package]\nrust-version = 1.70\n", "[package]\nrust-version = [\"1.70\"]\n",
                           "[package]\nrust-version = {}\n", "[package]\nrust-version.workspace = false\n",
                           "[package.rust-version]\n", "[package]\nrust-version = true\n"}) {
    SCOPED_TRACE(text);
    Manifest m = read_manifest(text);
    EXPECT_EQ(m.error, "");
    EXPECT_TRUE(m.rust_version_present);
    EXPECT_FALSE(m.rust_version);
    EXPECT_FALSE(m.rust_version_inherited);
  }
}

TEST(ReadManifest, DeepValuesNeedNoDeepStack) {
  const size_t depth = 200000;
  std::string deep = "[package]\nname = \"p\"\n[package.metadata]\nx = ";
  for (size_t k = 0; k < depth; ++k) deep += "{a = ";
  deep += "1";
  for (size_t k = 0; k < depth; ++k) deep += "}";
  // The last key follows both nested values, still under `[package.metadata]`. It checks that
  // their ends were found and that the current table is unchanged after them.
  deep += "\ny = " + std::string(depth, '[') + std::string(depth, ']') + "\nrust-version = \"1.70\"\n";
  Manifest m = read_manifest(deep);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.name, "p");
  EXPECT_FALSE(m.rust_version);  // that one is `package.metadata.rust-version`
}

TEST(ReadManifest, WorkspaceMembers) {
  // The array mixes both quote styles and has a comment between items and a trailing comma. The
  // second `members` has the path `workspace.metadata.members` and must not replace the first.
  Manifest m = read_manifest(
      "[workspace]\n"
      "members = [\n  \"crates/*\",  # all of them\n  'tools/gen',\n]\n"
      "exclude = [\"crates/old\"]\n"
      "default-members = [\"crates/a\"]\n"
      "[workspace.metadata]\nmembers = [\"not/these\"]\n");
  EXPECT_EQ(m.members, (std::vector<std::string>{"crates/*", "tools/gen"}));
  EXPECT_EQ(m.exclude, (std::vector<std::string>{"crates/old"}));
  EXPECT_EQ(m.default_members, std::optional<std::vector<std::string>>({"crates/a"}));
  // An empty `members` list must not make `default-members` look present.
  EXPECT_FALSE(read_manifest("[workspace]\nmembers = []\n").default_members.has_value());
}

TEST(ReadCargoConfig, BuildRustc) {
  // The header, dotted and inline forms all lead to the path `build.rustc`.
  EXPECT_EQ(read_build_rustc("[build]\nrustc = \"/opt/rust/bin/rustc\"\n"),
            std::optional<std::string>("/opt/rust/bin/rustc"));
  EXPECT_EQ(read_build_rustc("build.rustc = 'nightly-rustc'\n"), std::optional<std::string>("nightly-rustc"));
  EXPECT_EQ(read_build_rustc("build = { rustc = \"r\", jobs = 2 }\n"), std::optional<std::string>("r"));
  // Near misses: `rustc-wrapper` is another key, and `rustc` under `[target.x]` has another path,
  // so the result stays empty.
  EXPECT_FALSE(read_build_rustc("[build]\nrustc-wrapper = \"sccache\"\n[target.x]\nrustc = \"no\"\n"));
}

}  // namespace
}  // namespace kg::tool
