// Running a program and reading what it prints, with a bound: the tool runs
// programs a checkout may name, so nothing they print is read unbounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"

namespace kg::tool {

/// How a run ended.
enum class Ending {
  exited,     ///< `code` is its exit status
  signalled,  ///< `code` is the signal that ended it
  flooded,    ///< it printed more than the cap, and was killed
  timed_out,  ///< it did not end within the time allowed, and was killed with its process group
};

/// What a run printed on standard output and how it ended.
struct Run {
  Ending ending = Ending::exited;
  int code = 0;
  std::string out;       ///< at most the cap
  std::string err;       ///< with `Stderr::capture`: its standard error, at most the cap
  bool err_cut = false;  ///< with `Stderr::capture`: it printed more there, which is dropped

  /// Whether it ran and exited with status 0.
  bool succeeded() const { return ending == Ending::exited && code == 0; }
};

/// Where the child's standard error goes: `merge` captures it with standard
/// output, in the order printed, under the same cap; `capture` keeps it
/// apart, in `Run::err`.
enum class Stderr { inherit, discard, merge, capture };

/// The most of its standard error that `Stderr::capture` keeps: what a
/// message shows of a program's complaint.
constexpr std::size_t kStderrKept = std::size_t{64} << 10;

/// Runs `args[0]` (found on PATH when it names no directory) with the rest
/// as its arguments, passed as they are: no shell reads them. Standard
/// output is captured up to `cap` bytes; a child that prints more is killed.
/// With `Stderr::capture` its standard error is kept up to `cap` bytes, and
/// at most kStderrKept, and the rest read and dropped. With a `timeout`, the child runs in a
/// process group of its own, which is killed when the child has not ended
/// and closed its output by then (on POSIX systems; elsewhere the timeout
/// is not applied and a captured standard error is discarded). A Failure
/// says why the program could not be started.
Expected<Run> run_program(const std::vector<std::string>& args, std::size_t cap, Stderr err,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace kg::tool
