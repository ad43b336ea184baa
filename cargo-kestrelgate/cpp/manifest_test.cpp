// The few keys of a Cargo.toml the audit reads, in every form TOML allows
// them, and nothing from places that only look like them.
#include "manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

TEST(ReadManifest, PackageKeys) {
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
  EXPECT_EQ(m.build, std::optional<std::string>("tools/build.rs"));
  EXPECT_FALSE(m.build_disabled);
  EXPECT_TRUE(m.kestrelgate_aliases.empty());  // the one above is inside a string
}

TEST(ReadManifest, RustVersionInEveryForm) {
  EXPECT_TRUE(read_manifest("[package]\nrust-version.workspace = true\n").rust_version_inherited);
  EXPECT_TRUE(read_manifest("[package]\nrust-version = { workspace = true }\n").rust_version_inherited);
  EXPECT_EQ(read_manifest("package.rust-version = \"1.60.1\"\n").rust_version, std::optional<std::string>("1.60.1"));
  EXPECT_EQ(read_manifest("[package]\n\"rust-version\" = \"1.60\"\n").rust_version, std::optional<std::string>("1.60"));
  Manifest number = read_manifest("[package]\nrust-version = 1.70\n");
  EXPECT_TRUE(number.rust_version_present);
  EXPECT_FALSE(number.rust_version);
  Manifest none = read_manifest("[package]\nname = \"x\"\n[dependencies]\nrust-version = \"1.2\"\n");
  EXPECT_FALSE(none.rust_version_present);
  EXPECT_FALSE(read_manifest("[package]\nbuild = false\n").build.has_value());
  EXPECT_TRUE(read_manifest("[package]\nbuild = false\n").build_disabled);
}

TEST(ReadManifest, Workspaces) {
  Manifest root = read_manifest("[workspace]\nmembers = [\"a\"]\n\n[workspace.package]\nrust-version = \"1.65\"\n");
  EXPECT_FALSE(root.package);
  EXPECT_TRUE(root.workspace);
  EXPECT_EQ(root.workspace_rust_version, std::optional<std::string>("1.65"));
  Manifest member = read_manifest("[package]\nname = \"a\"\nworkspace = \"..\"\nrust-version.workspace = true\n");
  EXPECT_EQ(member.workspace_path, std::optional<std::string>(".."));
}

TEST(ReadManifest, RenamedDependencies) {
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
  EXPECT_EQ(m.kestrelgate_aliases, (std::vector<std::string>{"gate", "vers_gate", "unix_gate", "ws"}));
}

TEST(ReadManifest, WorkspaceMembers) {
  Manifest m = read_manifest(
      "[workspace]\n"
      "members = [\n  \"crates/*\",  # all of them\n  'tools/gen',\n]\n"
      "exclude = [\"crates/old\"]\n"
      "default-members = [\"crates/a\"]\n"
      "[workspace.metadata]\nmembers = [\"not/these\"]\n");
  EXPECT_EQ(m.members, (std::vector<std::string>{"crates/*", "tools/gen"}));
  EXPECT_EQ(m.exclude, (std::vector<std::string>{"crates/old"}));
  EXPECT_EQ(m.default_members, std::optional<std::vector<std::string>>({"crates/a"}));
  EXPECT_FALSE(read_manifest("[workspace]\nmembers = []\n").default_members.has_value());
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
