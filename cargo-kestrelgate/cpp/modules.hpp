// A target's files as the compiler loads them: from its root file, every
// `mod x;` (`x.rs` or `x/mod.rs`, or its `#[path]`) and every `include!` of
// a literal path, so that a `.rs` file that is data (an `include_str!`
// sample, a test fixture) is never taken for code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"

namespace kg::tool {

/// An `include!` that reaches a file: the file it stands in, and its byte there.
struct Inclusion {
  std::filesystem::path by;
  uint32_t at = 0;
};

constexpr uint32_t kNotIncluded = static_cast<uint32_t>(-1);

/// A source file of the package's targets.
struct SourceFile {
  std::filesystem::path path;       // as the module tree names it, lexically normal unless a `..` takes back a link
  bool outside = false;             // resolves to a place outside the package root: read, never rewritten
  std::vector<uint32_t> roots;      // the roots whose module trees hold it, by index
  std::vector<Inclusion> includes;  // the `include!`s that reach it, each once, up to two
  bool module = false;              // reached as a root or a module too
};

/// The files of the module trees, and what could not be followed.
struct ModuleTree {
  std::vector<SourceFile> files;    // sorted, each file once however many names it has
  std::vector<std::string> errors;  // modules the compiler could not load either
  std::vector<std::string> notes;   // modules left unread because where they are depends on more than the text
};

/// Reads a source file; a Failure says why it cannot.
using ReadSource = std::function<Expected<std::string>(const std::filesystem::path&)>;

/// A path as messages show it.
using ShowPath = std::function<std::string(const std::filesystem::path&)>;

/// The files reached from `roots` (the targets' root files) below the
/// package folder `package`. A file that cannot be read or lexed is listed,
/// for its reader to report, and its modules are not followed. `mod` inside
/// `macro_rules!` bodies is no module; inside other macro invocations it is
/// taken as written there, as `cfg_if!` writes them.
ModuleTree follow_modules(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& package,
                          const ReadSource& read, const ShowPath& show);

/// The path the system opens for `raw`, lexically normal when that is the
/// same file; else `raw` as it is, and `through_link` is set: a `..` in it
/// takes back a symbolic link, so it leaves the folder the link points to.
std::filesystem::path opened_path(const std::filesystem::path& raw, bool* through_link);

/// The value of a string literal's token text (`"a\\n"`, `r#"a"#`);
/// nullopt for other literals and escapes a path cannot hold.
std::optional<std::string> string_literal(std::string_view token);

}  // namespace kg::tool
