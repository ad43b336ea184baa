// What the audit needs from a `Cargo.toml`: whether it holds a package or a
// workspace, the package's minimum supported Rust version, its build script,
// and the names under which it depends on kestrelgate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg::tool {

struct Manifest {
  bool package = false;    // has a `[package]` table
  bool workspace = false;  // has a `[workspace]` table
  std::string name;        // `package.name`
  // `package.rust-version` as written, when it is a string.
  std::optional<std::string> rust_version;
  bool rust_version_present = false;    // the key is there, string or not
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
};

/// Reads the keys above from TOML text. It reads only what it needs and
/// lets everything else pass; it does not validate the manifest.
Manifest read_manifest(std::string_view text);

/// `build.rustc` from the TOML text of one of cargo's config files.
std::optional<std::string> read_build_rustc(std::string_view text);

}  // namespace kg::tool
