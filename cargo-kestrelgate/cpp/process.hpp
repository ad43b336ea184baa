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
  std::string error;  ///< why it could not start, for `Ending::unstarted`

  /// Whether it ran and exited with status 0.
  bool succeeded() const { return ending == Ending::exited && code == 0; }
};

/// Where the child's standard error goes: `merge` captures it with standard
/// output, in the order printed, under the same cap.
enum class Stderr { inherit, discard, merge };

/// Runs `args[0]` (found on PATH when it names no directory) with the rest
/// as its arguments, passed as they are: no shell reads them. Standard
/// output is captured up to `cap` bytes; a child that prints more is killed.
Run run_program(const std::vector<std::string>& args, std::size_t cap, Stderr err);

}  // namespace kg::tool
