// The check around `--fix`: its command line, the builds it judges by, what
// it shows of a failure, and how a run of cargo ends it.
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

// The separator is left out while the result is still empty, so no parts and a single empty part
// both give an empty string.
std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

// Covers the variable unset, set but empty, and set to a path; the first two both fall back to the
// name looked up on PATH.
TEST(CargoCheck, RunsTheCargoThatRanTheTool) {
  EXPECT_EQ(cargo_program(std::nullopt), "cargo");
  EXPECT_EQ(cargo_program(std::string()), "cargo");
  EXPECT_EQ(cargo_program(std::string("/opt/rust/bin/cargo")), "/opt/rust/bin/cargo");
}

// The space in the manifest path must survive unquoted inside a single argument, as the command is
// a list and not a shell line. With no packages there is no `-p` at all.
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

TEST(CargoCheck, PassesTheFeaturesAsCargoSpellsThem) {
  CheckRequest request;
  request.manifest = "Cargo.toml";
  request.packages = {"p"};
  // `a b` is one value holding two features. The command passes it as one argument, while
  // feature_text puts quotes around it so that it can be typed in a shell.
  request.features.features = {"small", "a b"};
  request.features.all = true;
  request.features.no_default = true;
  EXPECT_EQ(joined(check_command(request), "|"),
            "cargo|check|--all-targets|--message-format|short|--color|never|--quiet|--manifest-path|Cargo.toml|-p|p|"
            "--features|small|--features|a b|--all-features|--no-default-features");
  EXPECT_EQ(feature_text(request.features), "--features small --features 'a b' --all-features --no-default-features");
  EXPECT_EQ(feature_text(FeatureFlags()), "");
  // The unit belongs to `q` although the request still names `p`: the expected command has only
  // `-p q`, and the unit's selection stands where `--all-targets` was.
  const CheckUnit unit{"q", "bin \"x\" test", {"--bin", "x", "--profile", "test"}};
  request.unit = &unit;
  request.features = FeatureFlags();
  EXPECT_EQ(joined(check_command(request), "|"),
            "cargo|check|--bin|x|--profile|test|--message-format|short|--color|never|--quiet|--manifest-path|"
            "Cargo.toml|-p|q");
}

// A package as cargo 1.95 describes it, cut to what the check reads.
PackageFacts package_of(const std::string& targets, const std::string& features) {
  // Wraps the two fragments in the smallest workspace the tests need, with `p` as its only member,
  // and reads it through read_metadata, so that the facts come from JSON and are not built by
  // hand.
  const Expected<Metadata> m = read_metadata(
      R"({"packages":[{"name":"p","id":"p","manifest_path":"/p/Cargo.toml","dependencies":[],"targets":[)" + targets +
      R"(],"features":{)" + features + R"(}}],"workspace_members":["p"],"workspace_root":"/p"})");
  // EXPECT and not ASSERT, which can only be used in a function returning void. After a failure
  // the empty facts returned below give no units, so the comparison in the caller fails too.
  EXPECT_TRUE(m) << m.failure().message;
  return m ? m->packages.front() : PackageFacts();
}

TEST(CargoCheck, JudgesByTheBuildsOfAllTargets) {
  // The `test` flags differ on purpose. `off` has it false and yields nothing, `demo` has it false
  // and loses only its test build, and bench `b` has it false yet is still built. The build script
  // is there to show that it gets no unit.
  const std::string targets =
      R"({"kind":["lib"],"name":"p","src_path":"/p/src/lib.rs","test":true},)"
      R"({"kind":["custom-build"],"name":"build-script-build","src_path":"/p/build.rs","test":false},)"
      R"({"kind":["bin"],"name":"cli","src_path":"/p/src/main.rs","test":true},)"
      R"({"kind":["example"],"name":"demo","src_path":"/p/examples/demo.rs","test":false},)"
      R"({"kind":["test"],"name":"it","src_path":"/p/tests/it.rs","test":true},)"
      R"({"kind":["test"],"name":"off","src_path":"/p/tests/off.rs","test":false},)"
      R"({"kind":["bench"],"name":"b","src_path":"/p/benches/b.rs","test":false},)"
      R"({"kind":["bench"],"name":"small","src_path":"/p/benches/small.rs","test":false,"required-features":["small"]},)"
      R"({"kind":["bench"],"name":"serde","src_path":"/p/benches/serde.rs","required-features":["serde/std"]})";
  // `big` reaches `small` directly, but its `serde?/rc` must not satisfy the bench that requires
  // `serde/std`. Only `json` lists that exact entry.
  const std::string features = R"("default":["fast"],"fast":[],"small":[],"big":["small","serde?/rc"],)"
                               R"("json":["serde/std"],"serde":["dep:serde"])";
  const std::string small = "|p bench \"small\" = --bench small";
  const std::string serde = "|p bench \"serde\" = --bench serde";
  // Traced for `p/big`: the prefix goes, `big` turns on `small`, and the bench of that name
  // appears. For `big json` the value is split at the space, and both optional benches appear.
  // `other/small` concerns another package and adds none, and the row with `all` skips the
  // requirement test altogether.
  const struct {
    std::vector<std::string> features;
    bool all, no_default;
    std::string extra;  // the units a feature turns on, after those every row has
  } rows[] = {
      {{}, false, false, ""},
      {{"small"}, false, false, small},
      {{"p/big"}, false, false, small},
      {{"fast, json"}, false, false, serde},
      {{"big json"}, false, false, small + serde},
      {{"other/small"}, false, false, ""},
      {{}, true, false, small + serde},
      {{"small"}, false, true, small},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(joined(row.features, ";"));
    std::string got;
    for (const CheckUnit& u :
         check_units(package_of(targets, features), FeatureFlags{row.features, row.all, row.no_default}))
      got += (got.empty() ? "" : "|") + u.package + " " + u.label + " = " + joined(u.selection, " ");
    // Units are compared in the order of the targets in the metadata, with each plain build before
    // its test build, so a change of order fails here as well.
    EXPECT_EQ(got,
              "p lib = --lib|p lib test = --lib --profile test|p bin \"cli\" = --bin cli|"
              "p bin \"cli\" test = --bin cli --profile test|p example \"demo\" = --example demo|"
              "p test \"it\" = --test it|p bench \"b\" = --bench b" +
                  row.extra);
  }
}

TEST(CargoCheck, ShowsTheFirstErrorsElseTheLastLines) {
  // 407 bytes, well past the limit of 300 that a printed line is cut to.
  const std::string long_line = "error: " + std::string(400, 'x');
  // The first row also holds a warning and a summary of warnings, neither of which may be picked,
  // and a `\r` that must vanish. The second has three errors and `n` = 2, so the third is dropped.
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
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    std::string got = joined(error_lines(row.output, row.n), "|");
    // A null `want` marks the long line, whose expected text is computed: its first 300 bytes and
    // three dots.
    if (row.want != nullptr)
      EXPECT_EQ(got, row.want);
    else
      EXPECT_EQ(got, long_line.substr(0, 300) + "...");
  }
}

// A stand-in for cargo: a script that prints and exits as told.
std::string fake_cargo(const std::string& name, const std::string& body) {
  // The name is part of the path, so that scripts with different names do not overwrite each
  // other.
  const fs::path path = fs::path(::testing::TempDir()) / ("kg_cargo_check_" + name);
  // The stream is a temporary, closed at the end of this statement. The script is thus complete on
  // disk, and no longer open for writing, before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Puts the verdict, its phrase, the by-unit mark and the error lines into one string, so that one
// comparison covers the entire result. A check that could not start reads `not run`, distinct from
// one that failed.
std::string dump(const Expected<CheckResult>& check) {
  if (!check) return "not run: " + check.failure().message;
  const CheckResult& r = *check;
  return (r.passed ? "passed" : "failed: " + r.how) + (r.by_unit ? ", by unit" : "") +
         (r.errors.empty() ? "" : " | " + joined(r.errors, " | "));
}

// The warning of the passing row must not show up, since lines are collected for failures only.
// `kill -KILL $$` makes the shell end itself, so the run ends by a signal and not by an exit code.
// `yes` never stops on its own: only the output limit ends that row, and ten of its lines are
// shown.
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
  // A program that does not exist is a Failure, not a check that failed: nothing was built, so
  // there is no verdict to give.
  CheckRequest missing;
  missing.cargo = "/nonexistent/cargo";
  EXPECT_EQ(dump(run_check(missing)),
            "not run: `cargo check` could not start (`/nonexistent/cargo`: No such file or directory)");
}

// Before and after a rewrite, through a stand-in for cargo that fails the
// builds it is told to, and logs what it was asked to build.
TEST(CargoCheck, LeavesOutTheBuildsThatFailedBefore) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kg_cargo_check_state";
  // The script appends to its log, so leftovers of an earlier run in this folder are removed
  // first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string log = (dir / "log").string();
  const std::string broken = (dir / "broken").string();  // a build, by its first flags, that fails
  // `$1` is `check`, so `$2 $3` are the first two words that select the build: `--test it` for the
  // test, `--lib --message-format` for the library, which has a single flag. `grep -x` wants a
  // whole line equal to that pair or to `$2 all`, which is how `--all-targets all` fails the whole
  // check. The log is written before the test, so failing builds are recorded too. When nothing
  // matches, the script ends with 0.
  const std::string cargo =
      fake_cargo("units", "echo \"$2 $3\" >> '" + log + "'\n" + "if grep -qx -e \"$2 $3\" -e \"$2 all\" '" + broken +
                              "'; then echo \"src/x.rs:1:1: error: $2 $3\" >&2; exit 101; fi");
  const std::vector<CheckUnit> units{
      {"p", "lib", {"--lib"}}, {"p", "test \"it\"", {"--test", "it"}}, {"p", "bench \"b\"", {"--bench", "b"}}};
  // A file that does not exist reads as an empty string, so a log that was never written shows as
  // a mismatch and not as a crash.
  auto lines = [](const std::string& path) {
    std::ifstream in(path);
    std::string all, line;
    while (std::getline(in, line)) all += (all.empty() ? "" : "|") + line;
    return all;
  };
  // `ran_after` pins down which builds are tried, not just the verdict. In the second row bench
  // `b` is absent from it, having failed before. In the fourth the library fails and `it` is never
  // tried. In the first and last only the whole check runs, because everything or nothing had
  // built.
  const struct {
    const char* name;
    const char* before;  // the builds that fail before the rewrite, one a line
    const char* after;   // and after it
    const char* baseline;
    const char* ran_after;
    const char* want;
  } rows[] = {
      {"all build", "", "--all-targets all\n", "all", "--all-targets --message-format",
       "failed: `cargo check` failed | src/x.rs:1:1: error: --all-targets --message-format"},
      {"a bench that never built", "--all-targets all\n--bench b\n", "--all-targets all\n--bench b\n",
       "built lib, test \"it\"; broke bench \"b\"", "--all-targets --message-format|--lib --message-format|--test it",
       "passed, by unit"},
      {"a bench the rewrite repaired", "--all-targets all\n--bench b\n", "",
       "built lib, test \"it\"; broke bench \"b\"", "--all-targets --message-format", "passed"},
      {"the library broken by the rewrite", "--all-targets all\n--bench b\n",
       "--all-targets all\n--lib --message-format\n", "built lib, test \"it\"; broke bench \"b\"",
       "--all-targets --message-format|--lib --message-format",
       "failed: `cargo check` of `p` (lib) failed, by unit | src/x.rs:1:1: error: --lib --message-format"},
      {"nothing built before", "--all-targets all\n--lib --message-format\n--test it\n--bench b\n",
       "--all-targets all\n", "built ; broke lib, test \"it\", bench \"b\"", "--all-targets --message-format",
       "failed: `cargo check` failed | src/x.rs:1:1: error: --all-targets --message-format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CheckRequest request;
    request.cargo = cargo;
    request.manifest = "Cargo.toml";
    request.packages = {"p"};
    // Opening the file truncates it, so no broken build of the previous row remains; an empty text
    // means that every build passes.
    std::ofstream(broken) << row.before;
    fs::remove(log);
    Expected<Baseline> before = check_before(request, units);
    // ASSERT, since the lines below dereference `before`.
    ASSERT_TRUE(before) << before.failure().message;
    std::string baseline = "all";
    if (!before->all) {
      auto names = [](const std::vector<CheckUnit>& list) {
        std::string out;
        for (const CheckUnit& u : list) out += (out.empty() ? "" : ", ") + u.label;
        return out;
      };
      baseline = "built " + names(before->built) + "; broke " + names(before->broke);
    }
    EXPECT_EQ(baseline, row.baseline);
    std::ofstream(broken) << row.after;
    // Drops what the first check logged, so that the log compared below holds only the builds run
    // by check_after.
    fs::remove(log);
    EXPECT_EQ(dump(check_after(request, *before)), row.want);
    EXPECT_EQ(lines(log), row.ran_after);
  }
}

}  // namespace
}  // namespace kg::tool
