// `cargo kestrelgate audit`: every gate of a package decided over every
// compiler from its minimum supported Rust version on.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "cargo_check.hpp"
#include "coverage.hpp"
#include "failure.hpp"
#include "file_audit.hpp"
#include "lexer.hpp"
#include "reporter.hpp"
#include "write.hpp"

namespace kg::tool {

/// The lowest compiler that builds kestrelgate: the library's `rust-version`.
constexpr const char* kLibraryRustVersion = "1.31";

/// No file larger than this is read: no source comes near it.
constexpr size_t kMaxFileSize = size_t{64} << 20;

struct AuditOptions {
  std::string path = ".";           // at or below the package's Cargo.toml
  std::optional<std::string> msrv;  // instead of `rust-version`
  Channels channels = Channels::all();
  Format format = Format::human;
  bool color = false;                 // paint human reports as cargo does on a terminal
  bool workspace = false;             // every member of the workspace
  std::vector<std::string> packages;  // these members, by name
  bool fix = false;                   // rewrite the gates that are decided
  bool allow_dirty = false;           // fix even with uncommitted changes
  bool allow_no_vcs = false;          // fix even outside version control
  bool check = true;                  // `cargo check` before and after the rewrite
  bool offline = false;               // that check with `--offline`
  FeatureFlags features;              // that check with these features
  std::string cargo = "cargo";        // the cargo that runs it
  std::vector<Toolchain> toolchains;  // which of them build each gate; empty: not asked
};

/// Runs the audit, printing findings to `out` and bad input to `err`.
/// Returns 0 when nothing was found, 1 when something was, and 2 when some
/// input could not be read; a Failure when the audit cannot start.
Expected<int> audit(const AuditOptions& options, std::FILE* out, std::FILE* err);

}  // namespace kg::tool
