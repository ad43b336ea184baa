// `cargo kestrelgate migrate`: from a build script's version probes to
// gates. It reads the script, maps each cfg it sets from the compiler to a
// selector, and plans every rewrite of the package's sources, its manifest
// and its script.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "audit.hpp"
#include "failure.hpp"

namespace kg::tool {

struct MigrateOptions {
  AuditOptions packages;           // path, -p, --workspace
  std::vector<std::string> given;  // `NAME=SELECTOR`, each from `--cfg`
  bool dry_run = false;            // report the plan, write nothing
  std::string version;             // the kestrelgate the manifest is to depend on
};

/// Reports the migration of each package selected to `out`, and bad input
/// to `err`. Returns 0 when every package was read, 2 when one could not.
Expected<int> migrate(const MigrateOptions& options, std::FILE* out, std::FILE* err);

}  // namespace kg::tool
