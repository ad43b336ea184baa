/*
 * Runs `cargo check` around a rewrite and decides whether a failure counts against it.
 * check_before tries every target at once and, if that fails, each unit alone, sorting the units
 * into built and broke; check_after repeats the whole check and falls back to the built ones. Both
 * go through run_check, which turns a request into an argument list, captures the output and maps
 * the way the process ended to a CheckResult. check_units lists the units from the package's
 * targets and the features that are on. No state is kept between calls, so the caller carries the
 * Baseline from the first check to the second.
 */
#include "cargo_check.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "process.hpp"

namespace kg::tool {

namespace {

// A line as long as this shows any message the compiler prints in short form.
constexpr size_t kMaxLine = 300;

// Matches `error` at the start of a line for cargo's own messages, and after a `: ` for the
// compiler's `file:line:column: ` prefix. A warning that merely mentions an error further on does
// not match.
bool is_error(std::string_view line) {
  return line.rfind("error", 0) == 0 || line.find(": error[") != std::string_view::npos ||
         line.find(": error:") != std::string_view::npos;
}

// A line of cargo's output fit for the terminal: what a checkout put in its
// messages cannot move the cursor or recolour it, nor run on without end.
std::string printable(std::string_view line) {
  std::string out;
  for (char byte : line) {
    const auto c = static_cast<unsigned char>(byte);
    // The cut waits for a byte that is not a UTF-8 continuation byte, so no character is split: a
    // two-byte one whose first byte is the 300th is finished at 301. A line of exactly 300 bytes
    // gets no dots.
    if (out.size() >= kMaxLine && (c & 0xC0) != 0x80) return out + "...";
    out += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return out;
}

bool is_library(const Target& t) {
  static const char* const kinds[] = {"lib", "rlib", "dylib", "cdylib", "staticlib", "proc-macro"};
  return std::any_of(t.kinds.begin(), t.kinds.end(), [](const std::string& k) {
    return std::find(std::begin(kinds), std::end(kinds), k) != std::end(kinds);
  });
}

bool has_kind(const Target& t, const char* kind) {
  return std::find(t.kinds.begin(), t.kinds.end(), kind) != t.kinds.end();
}

// The features `flags` turn on in `package`, with what they enable in turn:
// its own by name, a dependency's as `dep/feature`, as `[features]` writes them.
std::set<std::string> enabled_features(const PackageFacts& package, const FeatureFlags& flags) {
  // A worklist: names wait in `queue` until they are moved into `on` and what they enable is
  // queued in turn.
  std::vector<std::string> queue;
  if (!flags.no_default) queue.emplace_back("default");
  for (const std::string& value : flags.features) {
    size_t lo = 0;
    // Splits at commas and spaces alike. `fast, json` gives `fast`, an empty piece and `json`;
    // empty pieces are dropped below, so an empty value adds nothing.
    while (lo <= value.size()) {
      size_t end = value.find_first_of(", ", lo);
      if (end == std::string::npos) end = value.size();
      std::string name = value.substr(lo, end - lo);
      // `p/big` given for package `p` means its own `big`. Another package's `other/small` keeps
      // its prefix and so cannot turn on a feature called `small` here.
      if (name.rfind(package.name + "/", 0) == 0) name.erase(0, package.name.size() + 1);
      if (!name.empty()) queue.push_back(name);
      lo = end + 1;
    }
  }
  std::set<std::string> on;
  while (!queue.empty()) {
    std::string name = std::move(queue.back());
    queue.pop_back();
    // A name already seen is not expanded again, which ends the loop even when features enable
    // each other in a circle.
    if (!on.insert(name).second) continue;
    for (const auto& [feature, enables] : package.features) {
      if (feature != name) continue;
      for (const std::string& e : enables) {
        const size_t slash = e.find('/');
        // `dep:x` and `x?/f` turn on no feature of this package; `x/f` turns on `x` too.
        if (slash != std::string::npos && slash > 0 && e[slash - 1] != '?') queue.push_back(e.substr(0, slash));
        // The entry also goes in whole, because a target may list `serde/std` itself among its
        // required features.
        queue.push_back(e);
      }
    }
  }
  return on;
}

// The build's name in cargo's words: `p` (bench "b").
std::string check_name(const CheckRequest& request) {
  if (request.unit == nullptr) return "`cargo check`";
  return "`cargo check` of `" + request.unit->package + "` (" + request.unit->label + ")";
}

}  // namespace

std::vector<std::string> feature_args(const FeatureFlags& flags) {
  std::vector<std::string> args;
  for (const std::string& f : flags.features) {
    args.emplace_back("--features");
    args.push_back(f);
  }
  if (flags.all) args.emplace_back("--all-features");
  if (flags.no_default) args.emplace_back("--no-default-features");
  return args;
}

std::string feature_text(const FeatureFlags& flags) {
  std::string out;
  for (const std::string& a : feature_args(flags))
    out += (out.empty() ? "" : " ") + (a.find(' ') == std::string::npos ? a : "'" + a + "'");
  return out;
}

std::vector<CheckUnit> check_units(const PackageFacts& package, const FeatureFlags& flags) {
  // With `--all-features` the set stays empty and is not consulted: the filter below is skipped.
  const std::set<std::string> on = flags.all ? std::set<std::string>() : enabled_features(package, flags);
  std::vector<CheckUnit> units;
  auto add = [&](std::string label, std::vector<std::string> selection) {
    units.push_back(CheckUnit{package.name, std::move(label), std::move(selection)});
  };
  for (const Target& t : package.targets) {
    // One required feature that is off is enough to drop the target. Asking cargo for such a
    // target by name would be an error, and would be mistaken for a build that broke.
    if (!flags.all && std::any_of(t.required_features.begin(), t.required_features.end(),
                                  [&](const std::string& f) { return on.count(f) == 0; }))
      continue;
    const std::string quoted = "\"" + t.name + "\"";
    // Cargo builds a library and binaries as tests for `--tests` and
    // `--benches`; metadata does not say whether `bench = false`.
    if (is_library(t)) {
      add("lib", {"--lib"});
      add("lib test", {"--lib", "--profile", "test"});
    } else if (has_kind(t, "bin")) {
      add("bin " + quoted, {"--bin", t.name});
      add("bin " + quoted + " test", {"--bin", t.name, "--profile", "test"});
    } else if (has_kind(t, "example")) {
      add("example " + quoted, {"--example", t.name});
      if (t.test) add("example " + quoted + " test", {"--example", t.name, "--profile", "test"});
    } else if (has_kind(t, "test")) {
      // A target of another kind, such as a build script, matches no branch and gets no unit.
      if (t.test) add("test " + quoted, {"--test", t.name});
    } else if (has_kind(t, "bench")) {
      add("bench " + quoted, {"--bench", t.name});
    }
  }
  return units;
}

std::string cargo_program(const std::optional<std::string>& env) { return env && !env->empty() ? *env : "cargo"; }

std::vector<std::string> check_command(const CheckRequest& request) {
  std::vector<std::string> args{request.cargo, "check"};
  if (request.unit != nullptr)
    args.insert(args.end(), request.unit->selection.begin(), request.unit->selection.end());
  else
    args.emplace_back("--all-targets");
  // Short format puts each message on one line, and no colour keeps escape codes from its front;
  // is_error depends on both.
  for (const char* a : {"--message-format", "short", "--color", "never", "--quiet", "--manifest-path"})
    args.emplace_back(a);
  args.push_back(request.manifest);
  // A unit replaces the whole package list with its own package, since `--lib` would otherwise
  // select the library of each package named by `-p`.
  const std::vector<std::string> one{request.unit != nullptr ? request.unit->package : std::string()};
  for (const std::string& p : request.unit != nullptr ? one : request.packages) {
    args.emplace_back("-p");
    args.push_back(p);
  }
  for (std::string& a : feature_args(request.features)) args.push_back(std::move(a));
  if (request.offline) args.emplace_back("--offline");
  return args;
}

Expected<CheckResult> run_check(const CheckRequest& request) {
  CheckResult result;
  // Standard error is merged in because the compiler's messages arrive there.
  Expected<Run> started = run_program(check_command(request), kMaxCheckOutput, Stderr::merge);
  if (!started)
    return Failure("`cargo check` could not start (`" + request.cargo + "`: " + started.failure().message + ")");
  const Run& run = *started;
  const std::string name = check_name(request);
  switch (run.ending) {
    case Ending::exited:
      result.passed = run.code == 0;
      if (!result.passed) result.how = name + " failed";
      break;
    case Ending::signalled:
      result.how = name + " was ended by signal " + std::to_string(run.code);
      break;
    case Ending::timed_out:  // no time limit is set: a build takes what it takes
      result.how = name + " was stopped";
      break;
    case Ending::flooded:
      result.how = name + " printed more than " + std::to_string(kMaxCheckOutput >> 20) + " MiB and was stopped";
      break;
  }
  // Also filled after a signal or a flood, from whatever was captured until then.
  if (!result.passed) result.errors = error_lines(run.out, kShownErrors);
  return result;
}

Expected<Baseline> check_before(const CheckRequest& request, const std::vector<CheckUnit>& units) {
  Baseline baseline;
  KG_TOOL_TRY(const CheckResult whole, run_check(request));
  baseline.all = whole.passed;
  if (baseline.all) return baseline;
  // As `cargo fix` judges each build by itself: one that fails here, such
  // as a nightly-only bench on stable, cannot tell whether the rewrite broke it.
  for (const CheckUnit& unit : units) {
    // A copy, so that the caller's request stays a check of every target. It points at `unit`,
    // which outlives the call.
    CheckRequest one = request;
    one.unit = &unit;
    KG_TOOL_TRY(const CheckResult alone, run_check(one));
    (alone.passed ? baseline.built : baseline.broke).push_back(unit);
  }
  return baseline;
}

Expected<CheckResult> check_after(const CheckRequest& request, const Baseline& before) {
  KG_TOOL_TRY(CheckResult whole, run_check(request));
  // The whole check's result stands in three cases: it passed, everything built before so the
  // failure is new, or no unit built before and there is nothing to compare with.
  if (whole.passed || before.all || before.built.empty()) return whole;
  CheckResult passed;
  passed.passed = true;
  passed.by_unit = true;
  for (const CheckUnit& unit : before.built) {
    CheckRequest one = request;
    one.unit = &unit;
    KG_TOOL_TRY(CheckResult alone, run_check(one));
    alone.by_unit = true;
    // The first unit that used to build and no longer does settles the verdict; later ones are not
    // run.
    if (!alone.passed) return alone;
  }
  return passed;
}

std::vector<std::string> error_lines(std::string_view output, size_t n) {
  std::vector<std::string> errors;
  // Views into `output`, so remembering the latest lines copies no text.
  std::deque<std::string_view> last;
  for (size_t lo = 0; lo < output.size();) {
    size_t end = output.find('\n', lo);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(lo, end - lo);
    // Without this a line ending in `\r\n` would be shown with a trailing `?`.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lo = end + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (is_error(line) && errors.size() < n) errors.push_back(printable(line));
    last.push_back(line);
    // Keeps the latest `n` lines: with `n` = 2, `one`, `two`, `three` leave `two` and `three`.
    if (last.size() > n) last.pop_front();
  }
  if (errors.empty())
    for (std::string_view line : last) errors.push_back(printable(line));
  return errors;
}

}  // namespace kg::tool
