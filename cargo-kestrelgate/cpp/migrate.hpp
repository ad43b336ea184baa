// `cargo kestrelgate migrate`: from a build script's version probes to
// gates. It reads the script, maps each cfg it sets from the compiler to a
// selector, and plans every rewrite of the package's sources, its manifest
// and its script.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "audit.hpp"
#include "failure.hpp"

namespace kg::tool {

struct MigrateOptions {
  AuditOptions packages;           // path, -p, --workspace
  std::vector<std::string> given;  // `NAME=SELECTOR`, each from `--cfg`
  bool dry_run = false;            // report the plan, write nothing
  bool allow_dirty = false;        // write even with uncommitted changes
  bool allow_no_vcs = false;       // write even outside version control
  bool check = true;               // `cargo check` before and after, put back on a new error
  std::string version;             // the kestrelgate the manifest is to depend on
};

/// Reports the migration of each package selected to `out`, and bad input
/// to `err`, and unless a dry run makes it, checked as `audit --fix` is.
/// Returns 0 when every package was read (and the migration written), 2
/// when one could not be, or the check put everything back.
Expected<int> migrate(const MigrateOptions& options, std::FILE* out, std::FILE* err);

/// `manifest` with `kestrelgate = "VERSION"` in its `[dependencies]`, unless
/// it depends on kestrelgate already, and without its `build` key when
/// `drop_build`; every other byte as it was.
std::string migrated_manifest(std::string_view manifest, std::string_view version, bool drop_build);

}  // namespace kg::tool
