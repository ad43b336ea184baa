// The cfgs a build script sets from the compiler, read from its text: each
// shape of probe with the selector it stands for, what stays and why, and
// what else a script does.
#include "probes.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kg::tool {
namespace {

// One line a fact: `name = selector @line`, `kept name @line: reason`,
// `remaining @line: what`, `check-cfg @line: names`.
std::string dump(const Probes& p) {
  // An error is dumped alone and with no final newline, so the expected text of a script that
  // cannot be read is one line, such as "error: no `fn main`", and whatever else the result holds
  // stays unseen.
  if (p.error) return "error: " + *p.error;
  std::string out;
  for (const MappedCfg& m : p.mapped) {
    out += m.name + " = " + selector_of(m.when) + " @";
    for (size_t i = 0; i < m.lines.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(m.lines[i]);
    out += "\n";
  }
  // An empty name leaves two spaces after "kept", as in "kept  @8: ...". The expected texts count
  // on both of them for cfgs whose name the script makes as it runs.
  for (const KeptCfg& k : p.kept) out += "kept " + k.name + " @" + std::to_string(k.line) + ": " + k.reason + "\n";
  for (const Remaining& r : p.remaining) out += "remaining @" + std::to_string(r.line) + ": " + r.what + "\n";
  for (const CheckCfgLine& c : p.check_cfg) {
    out += "check-cfg @" + std::to_string(c.line) + ":";
    // Each name brings its own leading space, giving "check-cfg @3: no_x has_y"; a declaration
    // with no names would end at the colon.
    for (const std::string& n : c.names) out += " " + n;
    out += "\n";
  }
  return out;
}

// Rust text that is read and never run. It splits the version at the dots, so "rustc 1.70.0" gives
// "rustc 1", which must match, and then "70", the number returned. Scripts append it after their
// main, which leaves the line numbers in the expected texts counted from the first line of main.
// The raw string opens with a newline, so the helper starts after a blank line.
constexpr const char* kMinorHelper = R"(
fn rustc_minor() -> Option<u32> {
    let rustc = env::var_os("RUSTC")?;
    let output = Command::new(rustc).arg("--version").output().ok()?;
    let version = str::from_utf8(&output.stdout).ok()?;
    let mut pieces = version.split('.');
    if pieces.next() != Some("rustc 1") { return None; }
    pieces.next()?.parse().ok()
}
)";

// One script and the exact dump wanted for it. The comparison is of whole strings, so a fact too
// many, one too few or a changed order fails the row.
struct Row {
  const char* name;
  // Owned, unlike the two literals beside it, because several scripts are joined at run time from
  // a main and the shared helper.
  std::string script;
  const char* expected;
};

// Returns the text of the named file from the first directory that is the crate prefix followed by
// a version. Directory order is unspecified, so with two versions of a crate present either may be
// the one read.
std::optional<std::string> registry_file(const std::string& crate_prefix, const char* file) {
  const std::string root = "/usr/share/cargo/registry/";
  std::error_code ec;
  // With the error code passed, a registry directory that cannot be opened gives an empty range
  // instead of an exception, and the function falls through to nullopt.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    // The digit test keeps a prefix from matching a longer crate name: "serde-" takes serde-1.0.0
    // but not serde-value-0.7.0, where a "v" follows. The cast is needed because isdigit is
    // undefined for negative char values.
    if (name.rfind(crate_prefix, 0) != 0 || name.size() <= crate_prefix.size() ||
        !std::isdigit(static_cast<unsigned char>(name[crate_prefix.size()])))
      continue;
    std::ifstream in(entry.path() / file);
    std::stringstream text;
    // The file is copied whole, newlines included, so line numbers in the dump are those of the
    // file itself.
    text << in.rdbuf();
    return text.str();
  }
  return std::nullopt;
}

// Real scripts from Debian's packaged crates (librust-NAME-dev), skipped
// where they are not installed.
TEST(Probes, DebianCrates) {
  // The crate prefix ends in its hyphen, since registry_file looks for the version's first digit
  // right after it.
  const struct {
    const char* crate;
    const char* expected;
  } rows[] = {
      {"semver-",
       "no_exhaustive_int_match = before(1.33) @15\n"
       "no_alloc_crate = before(1.36) @21\n"
       "no_const_vec_new = before(1.39) @27\n"
       "no_non_exhaustive = before(1.40) @33\n"
       "no_str_strip_prefix = before(1.45) @39\n"
       "no_track_caller = before(1.46) @45\n"
       "no_unsafe_op_in_unsafe_fn_lint = before(1.52) @51\n"
       "no_nonzero_bitscan = before(1.53) @60\n"},
      {"serde-",
       "no_ops_bound = before(1.26) @23\n"
       "no_collections_bound = before(1.17) @25\n"
       "no_core_reverse = before(1.19) @32\n"
       "no_de_boxed_c_str = before(1.20) @39\n"
       "no_de_boxed_path = before(1.20) @40\n"
       "no_de_rc_dst = before(1.21) @47\n"
       "no_core_duration = before(1.25) @53\n"
       "no_range_inclusive = before(1.27) @71\n"
       "no_iterator_try_fold = before(1.27) @72\n"
       "no_num_nonzero = before(1.28) @78\n"
       "no_serde_derive = before(1.31) @83\n"
       "no_core_try_from = before(1.34) @91\n"
       "no_num_nonzero_signed = before(1.34) @92\n"
       "no_systemtime_checked_add = before(1.34) @93\n"
       "no_relaxed_trait_bounds = before(1.34) @94\n"
       "no_target_has_atomic = before(1.60) @99\n"
       "kept no_integer128 @63: set on more than the compiler: it also tests `target`\n"
       "kept no_std_atomic64 @111: set on more than the compiler: it also tests `target`\n"
       "kept no_std_atomic @114: set on more than the compiler: it also tests `target`\n"
       "remaining @16: reads the environment\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.crate);
    std::optional<std::string> script = registry_file(row.crate, "build.rs");
    if (!script) GTEST_SKIP() << "no " << row.crate << " in /usr/share/cargo/registry";
    EXPECT_EQ(dump(read_probes(*script)), row.expected);
  }
}

// Conditions build up along the path to each println. In the nested row, compiler < 17 inside
// compiler < 26 comes down to before(1.17), the tighter bound; the else-if branch adds the failed
// first test, giving since(1.26) with before(1.30); the last else keeps since(1.30) alone. A
// return under compiler < 20 limits all that follows it, so from_20 is since(1.20) without any if
// of its own. A match works alike: the beta arm comes after the nightly one and so carries
// not(nightly).
TEST(Probes, EachShapeOfProbe) {
  // Made a std::string so that a script literal can be joined to it with +; two character pointers
  // cannot be added.
  const std::string minor = kMinorHelper;
  // Bounds are whole minor versions, from inclusive and before exclusive: minor > 50 && minor <=
  // 60 becomes since(1.51) and before(1.61), and minor == 70 becomes since(1.70) and before(1.71).
  // Comparing full versions differs from comparing minors. By semver order 1.36.0-nightly is below
  // 1.36.0, so version() >= 1.36.0 holds on any 1.37, but on 1.36 only for stable, hence the
  // any(...) expected for semver_36. One foreign test is enough to keep a cfg: no_x also depends
  // on emscripten, so its minor bounds are not reported at all.
  const Row rows[] = {
      {"minor version below and from",
       "fn main() {\n"
       "    let minor = match rustc_minor() { Some(m) => m, None => return };\n"
       "    if minor < 36 {\n"
       "        println!(\"cargo:rustc-cfg=no_alloc\");\n"
       "    }\n"
       "    if minor >= 40 { println!(\"cargo::rustc-cfg=has_non_exhaustive\"); }\n"
       "    if 45 <= minor { println!(\"cargo:rustc-cfg=has_strip\"); }\n"
       "    if minor > 50 && minor <= 60 { println!(\"cargo:rustc-cfg=between\"); }\n"
       "    if minor == 70 { println!(\"cargo:rustc-cfg=exactly\"); }\n"
       "}\n" +
           minor,
       "no_alloc = before(1.36) @4\n"
       "has_non_exhaustive = since(1.40) @6\n"
       "has_strip = since(1.45) @7\n"
       "between = all(since(1.51), before(1.61)) @8\n"
       "exactly = all(since(1.70), before(1.71)) @9\n"},
      {"nested ifs, else branches, a negation and early return",
       "fn main() {\n"
       "    let compiler = rustc_minor().unwrap();\n"
       "    if compiler < 26 {\n"
       "        println!(\"cargo:rustc-cfg=no_ops_bound\");\n"
       "        if compiler < 17 { println!(\"cargo:rustc-cfg=no_collections_bound\"); }\n"
       "    } else if compiler < 30 {\n"
       "        println!(\"cargo:rustc-cfg=mid\");\n"
       "    } else {\n"
       "        println!(\"cargo:rustc-cfg=late\");\n"
       "    }\n"
       "    if !(compiler >= 33) { println!(\"cargo:rustc-cfg=no_int_match\"); }\n"
       "    if compiler < 20 { return; }\n"
       "    println!(\"cargo:rustc-cfg=from_20\");\n"
       "}\n" +
           minor,
       "no_ops_bound = before(1.26) @4\n"
       "no_collections_bound = before(1.17) @5\n"
       "mid = all(since(1.26), before(1.30)) @7\n"
       "late = since(1.30) @9\n"
       "no_int_match = before(1.33) @11\n"
       "from_20 = since(1.20) @13\n"},
      {"a helper that emits, and a cfg set in two places",
       "fn main() {\n"
       "    let v = rustc_minor().unwrap();\n"
       "    if v < 30 { emit(\"old\"); }\n"
       "    if v >= 60 { emit(\"old\"); }\n"
       "    probe_more(v);\n"
       "}\n"
       "fn emit(cfg: &str) { println!(\"cargo:rustc-cfg={}\", cfg); }\n"
       "fn probe_more(v: u32) { if v < 40 { println!(\"cargo:rustc-cfg={name}\", name = \"x\"); } }\n" +
           minor,
       "old = any(before(1.30), since(1.60)) @7,7\n"
       "kept  @8: the script makes the cfg's name as it runs\n"},
      {"nightly from the version text, a struct of the script",
       "struct RustcVersion { minor: u32, nightly: bool }\n"
       "fn main() {\n"
       "    let version = match rustc_version() { Some(v) => v, None => return };\n"
       "    if version.nightly { println!(\"cargo:rustc-cfg=nightly_features\"); }\n"
       "    if version.minor < 45 || !version.nightly { println!(\"cargo:rustc-cfg=no_feature\"); }\n"
       "}\n"
       "fn rustc_version() -> Option<RustcVersion> {\n"
       "    let rustc = env::var_os(\"RUSTC\")?;\n"
       "    let output = Command::new(rustc).arg(\"--version\").output().ok()?;\n"
       "    let version = str::from_utf8(&output.stdout).ok()?;\n"
       "    let nightly = version.contains(\"nightly\") || version.contains(\"dev\");\n"
       "    Some(RustcVersion { minor: 0, nightly })\n"
       "}\n",
       "nightly_features = nightly @4\n"
       "no_feature = any(before(1.45), not(nightly)) @5\n"},
      {"the version read in main itself",
       "fn main() {\n"
       "    let rustc = std::env::var(\"RUSTC\").unwrap();\n"
       "    let out = Command::new(rustc).arg(\"-vV\").output().unwrap();\n"
       "    let text = String::from_utf8(out.stdout).unwrap();\n"
       "    if text.contains(\"nightly\") { println!(\"cargo:rustc-cfg=is_nightly\"); }\n"
       "}\n",
       "is_nightly = nightly @5\n"},
      {"autocfg",
       "fn main() {\n"
       "    let ac = autocfg::new();\n"
       "    autocfg::rerun_path(\"build.rs\");\n"
       "    if ac.probe_rustc_version(1, 36) { autocfg::emit(\"has_alloc\"); }\n"
       "    if !ac.probe_rustc_version(1, 51) { println!(\"cargo:rustc-cfg=no_const_generics\"); }\n"
       "    ac.emit_rustc_version(1, 60);\n"
       "    ac.emit_has_type(\"i128\");\n"
       "    ac.emit_expression_cfg(\"1f64.total_cmp(&2f64)\", \"has_total_cmp\");\n"
       "    if ac.probe_path(\"std::ptr::addr_of\") { autocfg::emit(\"has_addr_of\"); }\n"
       "    autocfg::emit_possibility(\"has_alloc\");\n"
       "}\n",
       "has_alloc = since(1.36) @4\n"
       "no_const_generics = before(1.51) @5\n"
       "rustc_1_60 = since(1.60) @6\n"
       "kept  @7: autocfg's `emit_has_type` compiles code: a feature probe\n"
       "kept has_total_cmp @8: autocfg's `emit_expression_cfg` compiles code: a feature probe\n"
       "kept has_addr_of @9: set by autocfg's `probe_path`, which compiles code: a feature probe\n"
       "check-cfg @10: has_alloc\n"},
      {"version_check",
       "fn main() {\n"
       "    if let Some(true) = version_check::is_min_version(\"1.36.0\") { println!(\"cargo:rustc-cfg=a\"); }\n"
       "    if version_check::is_min_version(\"1.40\").unwrap_or(false) { println!(\"cargo:rustc-cfg=b\"); }\n"
       "    match version_check::is_feature_flaggable() {\n"
       "        Some(true) => println!(\"cargo:rustc-cfg=flaggable\"),\n"
       "        _ => println!(\"cargo:rustc-cfg=not_flaggable\"),\n"
       "    }\n"
       "    if version_check::Channel::read().map_or(false, |c| c.is_nightly()) { println!(\"cargo:rustc-cfg=n\"); }\n"
       "    if let Some(false) = version_check::Version::read().map(|v| v.at_least(\"1.50.2\")) {\n"
       "        println!(\"cargo:rustc-cfg=before_patch\");\n"
       "    }\n"
       "}\n",
       "a = since(1.36) @2\n"
       "b = since(1.40) @3\n"
       "flaggable = nightly @5\n"
       "not_flaggable = not(nightly) @6\n"
       "n = nightly @8\n"
       "before_patch = before(1.50.2) @10\n"},
      {"rustc_version",
       "use rustc_version::{version, version_meta, Channel, Version};\n"
       "fn main() {\n"
       "    if version().unwrap() >= Version::parse(\"1.36.0\").unwrap() { println!(\"cargo:rustc-cfg=semver_36\"); }\n"
       "    if version().unwrap().minor < 40 { println!(\"cargo:rustc-cfg=minor_40\"); }\n"
       "    match version_meta().unwrap().channel {\n"
       "        Channel::Nightly | Channel::Dev => println!(\"cargo:rustc-cfg=unstable\"),\n"
       "        Channel::Beta => println!(\"cargo:rustc-cfg=beta\"),\n"
       "        _ => {}\n"
       "    }\n"
       "    if rustc_version::version_meta().unwrap().channel == Channel::Stable {\n"
       "        println!(\"cargo:rustc-cfg=stable\");\n"
       "    }\n"
       "}\n",
       "semver_36 = any(since(1.37), all(since(1.36), stable)) @3\n"
       "minor_40 = before(1.40) @4\n"
       "unstable = nightly @6\n"
       "beta = all(not(nightly), beta) @7\n"
       "stable = stable @11\n"},
      {"what else a script does",
       "fn main() {\n"
       "    println!(\"cargo:rerun-if-changed=build.rs\");\n"
       "    println!(\"cargo:rustc-check-cfg=cfg(no_x, has_y)\");\n"
       "    let target = env::var(\"TARGET\").unwrap();\n"
       "    let emscripten = target == \"wasm32-unknown-emscripten\";\n"
       "    let minor = rustc_minor().unwrap();\n"
       "    if minor < 26 || emscripten && minor < 40 { println!(\"cargo:rustc-cfg=no_x\"); }\n"
       "    println!(\"cargo:rustc-link-lib=z\");\n"
       "    std::fs::write(\"out.rs\", \"\").unwrap();\n"
       "    println!(\"cargo:rustc-cfg=always\");\n"
       "    if probe(\"fn f() {}\") { println!(\"cargo:rustc-cfg=has_f\"); }\n"
       "}\n"
       "fn probe(code: &str) -> bool {\n"
       "    let rustc = env::var_os(\"RUSTC\").unwrap();\n"
       "    Command::new(rustc).arg(\"--emit=metadata\").arg(\"-\").status().unwrap().success()\n"
       "}\n" +
           minor,
       "kept no_x @7: set on more than the compiler: it also tests `emscripten`\n"
       "kept always @10: set on every compiler\n"
       "kept has_f @11: set by `fn probe`, which compiles code with rustc: a feature probe\n"
       "remaining @4: reads the environment\n"
       "remaining @8: links a library\n"
       "remaining @9: writes a file\n"
       "check-cfg @3: no_x has_y\n"},
      {"no main", "fn helper() {}\n", "error: no `fn main`"},
      {"does not lex", "fn main() { \"open }\n", "error: 1:13: unterminated double quote string"},
  };
  for (const Row& row : rows) {
    // Names the row in each failure message, as all rows share the one expectation below.
    SCOPED_TRACE(row.name);
    // EXPECT_EQ does not stop the test, so one run reports every failing row. The script is
    // printed with the failure because the line numbers in the dump mean little without it.
    EXPECT_EQ(dump(read_probes(row.script)), row.expected) << row.script;
  }
}

}  // namespace
}  // namespace kg::tool
