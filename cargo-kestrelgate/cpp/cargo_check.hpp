// The net under `--fix`, as `cargo fix` spreads it: `cargo check` on every
// target of the packages before the rewrite and after it, so that a rewrite
// that no longer builds is put back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"

namespace kg::tool {

/// At most this much of what cargo prints is read; a check that prints more
/// is stopped and counts as failed.
constexpr size_t kMaxCheckOutput = size_t{4} << 20;

/// How many of cargo's error lines a failed check shows.
constexpr size_t kShownErrors = 10;

/// What to check.
struct CheckRequest {
  std::string cargo = "cargo";
  std::string manifest;               // for `--manifest-path`: one in the workspace
  std::vector<std::string> packages;  // each for `-p`
  bool offline = false;               // pass `--offline`
};

/// The cargo to run: `$CARGO`, which cargo sets for its subcommands, when it
/// is set and not empty, else `cargo` on PATH.
std::string cargo_program(const std::optional<std::string>& env);

/// The check's command line: every target, short messages, no colour, in
/// cargo's default target folder.
std::vector<std::string> check_command(const CheckRequest& request);

/// How a check that ran ended.
struct CheckResult {
  bool passed = false;
  std::string how;                  // how it did not pass, one phrase; empty when it passed
  std::vector<std::string> errors;  // cargo's first error lines, made safe to print
};

/// Runs the check, its output captured within kMaxCheckOutput; cargo reads
/// `net.offline` and `CARGO_NET_OFFLINE` itself, from the environment it
/// inherits. A Failure: cargo could not be run at all.
Expected<CheckResult> run_check(const CheckRequest& request);

/// The first `n` error lines of cargo's output (its own `error: ...`, the
/// compiler's short `file:line:column: error...`), else its last `n` lines;
/// control characters become `?` and long lines are cut.
std::vector<std::string> error_lines(std::string_view output, size_t n);

}  // namespace kg::tool
