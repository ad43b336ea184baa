// The check around `--fix`: its command line, what it shows of a failure,
// and how a run of cargo ends it.
#include "cargo_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

// Separators make the boundaries between parts visible, so one comparison checks both the text and
// how it was split.
std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

// An unset variable and an empty one must both fall back to the bare name, which leaves the lookup
// to PATH.
TEST(CargoCheck, RunsTheCargoThatRanTheTool) {
  EXPECT_EQ(cargo_program(std::nullopt), "cargo");
  EXPECT_EQ(cargo_program(std::string()), "cargo");
  EXPECT_EQ(cargo_program(std::string("/opt/rust/bin/cargo")), "/opt/rust/bin/cargo");
}

// The manifest path holds a space to show that it stays one argument, with no quoting added. The
// second half reuses the request, so the manifest carries over while the program, packages and
// offline flag change.
TEST(CargoCheck, ChecksEveryTargetOfEachPackageChosen) {
  CheckRequest request;
  request.manifest = "/w/a b/Cargo.toml";
  EXPECT_EQ(joined(check_command(request), "|"),
            "cargo|check|--all-targets|--message-format|short|--color|never|--quiet|--manifest-path|/w/a b/Cargo.toml");
  request.cargo = "/c/cargo";
  request.packages = {"a", "b-c"};
  request.offline = true;
  EXPECT_EQ(joined(check_command(request), "|"),
            "/c/cargo|check|--all-targets|--message-format|short|--color|never|--quiet|--manifest-path|"
            "/w/a b/Cargo.toml|-p|a|-p|b-c|--offline");
}

TEST(CargoCheck, ShowsTheFirstErrorsElseTheLastLines) {
  // 407 bytes, well past the 300 at which a line is cut.
  const std::string long_line = "error: " + std::string(400, 'x');
  const struct {
    std::string output;
    size_t n;
    const char* want;
  } rows[] = {
      {"src/lib.rs:1:5: warning: unused variable: `x`\n"
       "src/lib.rs:4:5: error[E0425]: cannot find function `old` in this scope\r\n"
       "warning: `p` (lib) generated 1 warning\n"
       "error: could not compile `p` (lib) due to 1 previous error; 1 warning emitted\n",
       10,
       "src/lib.rs:4:5: error[E0425]: cannot find function `old` in this scope|"
       "error: could not compile `p` (lib) due to 1 previous error; 1 warning emitted"},
      {"a.rs:1:1: error: one\na.rs:2:1: error: two\na.rs:3:1: error: three\n", 2,
       "a.rs:1:1: error: one|a.rs:2:1: error: two"},
      // No line says `error`: what cargo said last.
      {"one\n\n  \ntwo\nthree", 2, "two|three"},
      // A checkout's text cannot reach the terminal as control codes.
      {"error: \x1b[2Jgone\x07\tx\n", 10, "error: ?[2Jgone?\tx"},
      {long_line + "\n", 10, nullptr},
      {"", 10, ""},
  };
  // A null `want` marks the long line, whose expected text is computed: its first 300 bytes and
  // three dots. In the first row the `\r` before the newline must vanish, and the warning lines
  // are left out although one of them sits between two errors.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    std::string got = joined(error_lines(row.output, row.n), "|");
    if (row.want != nullptr)
      EXPECT_EQ(got, row.want);
    else
      EXPECT_EQ(got, long_line.substr(0, 300) + "...");
  }
}

// A stand-in for cargo: a script that prints and exits as told.
std::string fake_cargo(const std::string& name, const std::string& body) {
  // The row's name is part of the file name, so one script does not overwrite another.
  const fs::path path = fs::path(::testing::TempDir()) / ("kg_cargo_check_" + name);
  // The temporary stream closes at the end of this statement. The script must be complete and no
  // longer open for writing when it is run, or Linux refuses to execute it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Flattens the three possible results, not run, passed and failed, into one string, so a row can
// state its whole expectation. Errors are appended even after a pass, which would expose lines
// that should not be there.
std::string dump(const Expected<CheckResult>& check) {
  if (!check) return "not run: " + check.failure().message;
  const CheckResult& r = *check;
  return (r.passed ? "passed" : "failed: " + r.how) + (r.errors.empty() ? "" : " | " + joined(r.errors, " | "));
}

// Each script ends in a different way. `$$` is the shell's own process id, so `killed` dies by
// signal 9 with nothing printed and no error lines follow. `floods` writes `error` until the 4 MiB
// limit stops it, and only the first ten of those lines are kept.
TEST(CargoCheck, EndsAsCargoDid) {
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } rows[] = {
      {"passes", "echo 'src/lib.rs:1:1: warning: unused' >&2", "passed"},
      // Its errors go to standard error, which is read.
      {"fails", "echo 'src/lib.rs:2:5: error[E0425]: cannot find value `x`' >&2; exit 101",
       "failed: `cargo check` failed | src/lib.rs:2:5: error[E0425]: cannot find value `x`"},
      {"killed", "kill -KILL $$", "failed: `cargo check` was ended by signal 9"},
      {"floods", "yes error >&2",
       "failed: `cargo check` printed more than 4 MiB and was stopped | " +
           joined(std::vector<std::string>(kShownErrors, "error"), " | ")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CheckRequest request;
    request.cargo = fake_cargo(row.name, row.body);
    request.manifest = "Cargo.toml";
    EXPECT_EQ(dump(run_check(request)), row.want);
  }
  // A program that cannot be started gives a Failure, not a CheckResult that did not pass.
  CheckRequest missing;
  missing.cargo = "/nonexistent/cargo";
  EXPECT_EQ(dump(run_check(missing)),
            "not run: `cargo check` could not start (`/nonexistent/cargo`: No such file or directory)");
}

}  // namespace
}  // namespace kg::tool
