#include "rustc.hpp"

#include <cstdlib>

#include "failure.hpp"
#include "process.hpp"

namespace kg::tool {

namespace {

// `rustc -vV` prints some 250 bytes; a program that prints more than this
// is not a compiler, and is stopped.
constexpr size_t kMaxOutput = size_t{64} << 10;

// Why `program -vV` did not run and succeed, or empty when it did.
std::string failure_of(const Run& run) {
  switch (run.ending) {
    case Ending::unstarted:
      return run.error;
    case Ending::flooded:
      return "it printed more than " + std::to_string(kMaxOutput >> 10) + " KiB";
    case Ending::signalled:
      return "killed by signal " + std::to_string(run.code);
    case Ending::exited:
      // A spawn that cannot report a failed exec leaves the child to exit with 127.
      if (run.code == 127 && run.out.empty()) return "not found";
      if (run.code != 0) return "exit status " + std::to_string(run.code);
      return "";
  }
  return "";
}

}  // namespace

std::string rustc_program(const std::optional<std::string>& flag) {
  if (flag) return *flag;
  const char* env = std::getenv("RUSTC");
  if (env != nullptr && *env != '\0') return env;
  return "rustc";
}

Version rustc_version(const std::string& program) {
  // Its standard error goes where ours goes: what a broken compiler says is the user's to read.
  const Run run = run_program({program, "-vV"}, kMaxOutput, Stderr::inherit);
  const std::string failure = failure_of(run);
  if (!failure.empty()) throw Failure("cannot run `" + program + " -vV`: " + failure);
  Optional<Version> v = version::read_rustc_vv(run.out);
  if (!v)
    throw Failure("cannot read a compiler version from `" + program + " -vV`: no `release: 1.N.P` line it can read");
  return *v;
}

}  // namespace kg::tool
