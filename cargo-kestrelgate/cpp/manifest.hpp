// What the audit needs from a `Cargo.toml`: whether it holds a package or a
// workspace, the package's minimum supported Rust version, its build script,
// and the names under which it depends on kestrelgate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg::tool {

struct Manifest {
  bool package = false;    // has a `[package]` table
  bool workspace = false;  // has a `[workspace]` table
  std::string name;        // `package.name`
  // `package.rust-version`, when it is a string.
  std::optional<std::string> rust_version;
  bool rust_version_present = false;    // the key is there, of any type
  bool rust_version_inherited = false;  // `rust-version.workspace = true`
  // `package.workspace`: the path of the workspace root, when given.
  std::optional<std::string> workspace_path;
  // `workspace.package.rust-version`, for members that inherit it.
  std::optional<std::string> workspace_rust_version;
  bool workspace_rust_version_present = false;
  // `workspace.members`, `workspace.exclude`, `workspace.default-members`.
  std::vector<std::string> members;
  std::vector<std::string> exclude;
  std::optional<std::vector<std::string>> default_members;
  // `package.build`: a path, or false for none.
  std::optional<std::string> build;
  bool build_disabled = false;
  // Dependency names whose `package` is "kestrelgate", as the code writes them.
  std::vector<std::string> kestrelgate_aliases;
  // Why the text is not TOML (a duplicate key or table included), and on
  // which line from 1; empty when it is.
  std::string error;
  uint32_t error_line = 0;
};

/// Reads the keys above from TOML text, which it reads as TOML: strings
/// with their escapes decoded, and the first thing TOML forbids an error.
/// Of cargo's own rules it checks none.
Manifest read_manifest(std::string_view text);

/// `build.rustc` from the TOML text of one of cargo's config files.
std::optional<std::string> read_build_rustc(std::string_view text);

}  // namespace kg::tool
