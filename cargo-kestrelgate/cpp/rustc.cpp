#include "rustc.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "failure.hpp"
#include "metadata.hpp"
#include "process.hpp"

namespace kg::tool {

namespace {

// `rustc -vV` prints some 250 bytes; a program that prints more than this
// is not a compiler, and is stopped. Of its standard error this much is shown.
constexpr size_t kMaxOutput = size_t{64} << 10;

// It answers in milliseconds; one that has not answered by then never will.
constexpr std::chrono::seconds kMaxWait{10};

// Whether `program -vV` ran and succeeded; a Failure says why not.
Expected<void> succeeded(const Run& run) {
  switch (run.ending) {
    case Ending::flooded:
      return Failure("it printed more than " + std::to_string(kMaxOutput >> 10) + " KiB");
    case Ending::timed_out:
      return Failure("it did not answer within " + std::to_string(kMaxWait.count()) + " s, and was stopped");
    case Ending::signalled:
      return Failure("killed by signal " + std::to_string(run.code));
    case Ending::exited:
      // A spawn that cannot report a failed exec leaves the child to exit with 127.
      if (run.code == 127 && run.out.empty()) return Failure("not found");
      if (run.code != 0) return Failure("exit status " + std::to_string(run.code));
      break;
  }
  return {};
}

}  // namespace

std::string rustc_program(const std::optional<std::string>& flag) {
  if (flag) return *flag;
  const char* env = std::getenv("RUSTC");
  if (env != nullptr && *env != '\0') return env;
  return "rustc";
}

Expected<Version> rustc_version(const std::string& program) {
  // Its standard error goes where ours goes, up to a bound: what a broken
  // compiler says is the user's to read.
  const Expected<Run> started = run_program({program, "-vV"}, kMaxOutput, Stderr::capture, kMaxWait);
  if (!started) return Failure("cannot run `" + program + " -vV`: " + started.failure().message);
  const Run& run = *started;
  std::fwrite(run.err.data(), 1, run.err.size(), stderr);
  if (run.err_cut) {
    if (!run.err.empty() && run.err.back() != '\n') std::fputc('\n', stderr);
    const std::string note = "note: `" + program + " -vV` printed more than " + std::to_string(kMaxOutput >> 10) +
                             " KiB on its standard error; the rest is not shown\n";
    std::fwrite(note.data(), 1, note.size(), stderr);
  }
  if (Expected<void> ran = succeeded(run); !ran)
    return Failure("cannot run `" + program + " -vV`: " + ran.failure().message);
  Optional<Version> v = version::read_rustc_vv(run.out);
  if (!v)
    return Failure("cannot read a compiler version from `" + program + " -vV`: no `release: 1.N.P` line it can read");
  return *v;
}

Expected<Version> ask_version(std::vector<std::string> command) {
  command.emplace_back("-vV");
  KG_TOOL_TRY(const Run run, run_program(command, kMaxOutput, Stderr::capture, kMaxWait));
  if (Expected<void> ran = succeeded(run); !ran) {
    std::string why = ran.failure().message;
    if (const std::string said = cargo_first_error(run.err); !said.empty())
      why += ": " + said.substr(0, said.find('\n'));
    return Failure(why);
  }
  if (Optional<Version> v = version::read_rustc_vv(run.out)) return *v;
  return Failure("no `release: 1.N.P` line it can read");
}

}  // namespace kg::tool
