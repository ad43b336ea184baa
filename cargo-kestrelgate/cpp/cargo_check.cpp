/*
 * Turns a check request into a `cargo check` argument list, runs it, and maps how the process
 * ended to a pass or to a phrase with a few lines of evidence. The captured text goes through
 * error_lines only when the check did not pass. The functions share no state, so each can be
 * called and tested alone.
 */
#include "cargo_check.hpp"

#include <deque>

#include "process.hpp"

namespace kg::tool {

namespace {

// A line as long as this shows any message the compiler prints in short form.
constexpr size_t kMaxLine = 300;

// The `[` or `:` after `: error` tells a diagnostic's level from the bare word: `a.rs:1:1:
// warning: unused` matches none of the three forms.
bool is_error(std::string_view line) {
  return line.rfind("error", 0) == 0 || line.find(": error[") != std::string_view::npos ||
         line.find(": error:") != std::string_view::npos;
}

// A line of cargo's output fit for the terminal: what a checkout put in its
// messages cannot move the cursor or recolour it, nor run on without end.
std::string printable(std::string_view line) {
  std::string out;
  for (char byte : line) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    const auto c = static_cast<unsigned char>(byte);
    // The cut waits for a byte that starts a character, so UTF-8 is not split: a two-byte
    // character begun at byte 300 is completed, giving 301 bytes before the dots.
    if (out.size() >= kMaxLine && (c & 0xC0) != 0x80) return out + "...";
    out += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string cargo_program(const std::optional<std::string>& env) { return env && !env->empty() ? *env : "cargo"; }

std::vector<std::string> check_command(const CheckRequest& request) {
  std::vector<std::string> args{request.cargo, "check", "--all-targets", "--message-format", "short",
                                "--color",     "never", "--quiet",       "--manifest-path",  request.manifest};
  for (const std::string& p : request.packages) {
    args.emplace_back("-p");
    args.push_back(p);
  }
  if (request.offline) args.emplace_back("--offline");
  return args;
}

Expected<CheckResult> run_check(const CheckRequest& request) {
  CheckResult result;
  // Cargo reports errors on standard error, so both streams must be captured together.
  Expected<Run> started = run_program(check_command(request), kMaxCheckOutput, Stderr::merge);
  if (!started)
    return Failure("`cargo check` could not start (`" + request.cargo + "`: " + started.failure().message + ")");
  const Run& run = *started;
  switch (run.ending) {
    case Ending::exited:
      result.passed = run.code == 0;
      if (!result.passed) result.how = "`cargo check` failed";
      break;
    case Ending::signalled:
      result.how = "`cargo check` was ended by signal " + std::to_string(run.code);
      break;
    case Ending::timed_out:  // no time limit is set: a build takes what it takes
      result.how = "`cargo check` was stopped";
      break;
    case Ending::flooded:
      result.how = "`cargo check` printed more than " + std::to_string(kMaxCheckOutput >> 20) + " MiB and was stopped";
      break;
  }
  if (!result.passed) result.errors = error_lines(run.out, kShownErrors);
  return result;
}

std::vector<std::string> error_lines(std::string_view output, size_t n) {
  std::vector<std::string> errors;
  // Views into `output`, cleaned by printable only if they end up being shown.
  std::deque<std::string_view> last;
  for (size_t lo = 0; lo < output.size();) {
    size_t end = output.find('\n', lo);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(lo, end - lo);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lo = end + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (is_error(line) && errors.size() < n) errors.push_back(printable(line));
    last.push_back(line);
    // With `n` of 0 the line just added is dropped again, so the result stays empty.
    if (last.size() > n) last.pop_front();
  }
  if (errors.empty())
    for (std::string_view line : last) errors.push_back(printable(line));
  return errors;
}

}  // namespace kg::tool
