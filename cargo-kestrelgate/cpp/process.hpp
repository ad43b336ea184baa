// Running a program and reading what it prints, with a bound: the tool runs
// programs a checkout may name, so nothing they print is read unbounded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kg::tool {

/// How a run ended.
enum class Ending {
  exited,     ///< `code` is its exit status
  signalled,  ///< `code` is the signal that ended it
  flooded,    ///< it printed more than the cap, and was killed
  unstarted,  ///< it could not be started; `error` says why
};

/// What a run printed on standard output and how it ended.
struct Run {
  Ending ending = Ending::unstarted;
  int code = 0;
  std::string out;    ///< at most the cap
  std::string err;    ///< standard error, for `Stderr::capture`: at most its cap
  std::string error;  ///< why it could not start, for `Ending::unstarted`

  /// Whether it ran and exited with status 0.
  bool succeeded() const { return ending == Ending::exited && code == 0; }
};

/// Where the child's standard error goes: `merge` captures it with standard
/// output, in the order printed, under the same cap; `capture` keeps it
/// apart, under a cap of its own.
enum class Stderr { inherit, discard, merge, capture };

/// How much of its standard error `Stderr::capture` keeps; a child that
/// prints more is killed, as for standard output.
constexpr std::size_t kStderrCap = std::size_t{64} << 10;

/// Runs `args[0]` (found on PATH when it names no directory) with the rest
/// as its arguments, passed as they are: no shell reads them. Standard
/// output is captured up to `cap` bytes; a child that prints more is killed.
/// Standard error is captured too with `Stderr::capture`, up to kStderrCap.
Run run_program(const std::vector<std::string>& args, std::size_t cap, Stderr err);

}  // namespace kg::tool
