// The net under `--fix`, as `cargo fix` spreads it: `cargo check` on every
// target of the packages before the rewrite and after it, so that a rewrite
// that no longer builds is put back; a target that did not build before has
// no say.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "metadata.hpp"

namespace kg::tool {

/// At most this much of what cargo prints is read; a check that prints more
/// is stopped and counts as failed.
constexpr size_t kMaxCheckOutput = size_t{4} << 20;

/// How many of cargo's error lines a failed check shows.
constexpr size_t kShownErrors = 10;

/// The features to build, as given to the tool.
struct FeatureFlags {
  std::vector<std::string> features;  // each `--features` value, as written
  bool all = false;                   // `--all-features`
  bool no_default = false;            // `--no-default-features`
  bool empty() const { return features.empty() && !all && !no_default; }
};

/// The flags as cargo spells them, in the order the tool passes them.
std::vector<std::string> feature_args(const FeatureFlags& flags);

/// Those flags as one would type them, a value with a space quoted; empty
/// for none.
std::string feature_text(const FeatureFlags& flags);

/// One of the builds of `cargo check --all-targets`, alone.
struct CheckUnit {
  std::string package;
  std::string label;                   // as cargo names it: `lib`, `lib test`, `bin "x"`, `bench "b"`
  std::vector<std::string> selection;  // such as `--bin x --profile test`
};

/// The builds of `package` that `cargo check --all-targets` makes with
/// `flags`: each library, binary and example, the first two also as tests,
/// each test and each bench; not a target whose required features are off.
std::vector<CheckUnit> check_units(const PackageFacts& package, const FeatureFlags& flags);

/// What to check.
struct CheckRequest {
  std::string cargo = "cargo";
  std::string manifest;               // for `--manifest-path`: one in the workspace
  std::vector<std::string> packages;  // each for `-p`
  bool offline = false;               // pass `--offline`
  FeatureFlags features;
  const CheckUnit* unit = nullptr;  // this build alone, instead of every target of `packages`
};

/// The cargo to run: `$CARGO`, which cargo sets for its subcommands, when it
/// is set and not empty, else `cargo` on PATH.
std::string cargo_program(const std::optional<std::string>& env);

/// The check's command line: every target or the unit's, short messages, no
/// colour, in cargo's default target folder.
std::vector<std::string> check_command(const CheckRequest& request);

/// How a check that ran ended.
struct CheckResult {
  bool passed = false;
  std::string how;                  // how it did not pass, one phrase; empty when it passed
  std::vector<std::string> errors;  // cargo's first error lines, made safe to print
  bool by_unit = false;             // judged by each build that passed before, the others left out
};

/// Runs the check, its output captured within kMaxCheckOutput; cargo reads
/// `net.offline` and `CARGO_NET_OFFLINE` itself, from the environment it
/// inherits. A Failure: cargo could not be run at all.
Expected<CheckResult> run_check(const CheckRequest& request);

/// What built before the rewrite: everything, or the units that did.
struct Baseline {
  bool all = false;              // every target at once
  std::vector<CheckUnit> built;  // when not: each unit that built alone
  std::vector<CheckUnit> broke;  // and each that did not, which has no say after
};

/// The check before the rewrite: every target at once, and when that fails
/// each of `units` alone.
Expected<Baseline> check_before(const CheckRequest& request, const std::vector<CheckUnit>& units);

/// The check after the rewrite: every target at once, and when that fails
/// while some but not all units built before, each unit that built; the
/// first that fails ends it.
Expected<CheckResult> check_after(const CheckRequest& request, const Baseline& before);

/// The first `n` error lines of cargo's output (its own `error: ...`, the
/// compiler's short `file:line:column: error...`), else its last `n` lines;
/// control characters become `?` and long lines are cut.
std::vector<std::string> error_lines(std::string_view output, size_t n);

}  // namespace kg::tool
