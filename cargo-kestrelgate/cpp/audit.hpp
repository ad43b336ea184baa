// `cargo kestrelgate audit`: every gate of a package decided over every
// compiler from its minimum supported Rust version on.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "analysis.hpp"

namespace kg::tool {

struct AuditOptions {
  std::string path = ".";           // at or below the package's Cargo.toml
  std::optional<std::string> msrv;  // instead of `rust-version`
  Channels channels = Channels::all();
  bool json = false;
};

/// Runs the audit, printing findings to `out` and bad input to `err`.
/// Returns 0 when nothing was found, 1 when something was, and 2 when some
/// input could not be read; throws Failure when the audit cannot start.
int audit(const AuditOptions& options, std::FILE* out, std::FILE* err);

}  // namespace kg::tool
