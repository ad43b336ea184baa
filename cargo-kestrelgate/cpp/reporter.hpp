// The audit's findings, the changes `--fix` made and a package's summary,
// in each format of `--message-format`: one reporter a format, chosen once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis.hpp"
#include "cargo_check.hpp"
#include "check.hpp"
#include "coverage.hpp"
#include "metadata.hpp"
#include "report.hpp"

namespace kg::tool {

/// The formats of `--message-format`.
enum class Format {
  human,             // the compiler's style
  cargo_json,        // `json`: cargo's records, rustc's diagnostics inside
  kestrelgate_json,  // the tool's own objects, one a line
  short_line,        // `short`: `file:line:col: level: message`
  github,            // GitHub Actions workflow commands
};

/// The format `--message-format` names; nullopt for none of them.
std::optional<Format> format_named(std::string_view name);

/// Whether the format is JSON records, where no note goes beside them.
bool is_json(Format format);

/// One JSON object on one line, its fields in the order they are added.
class Json {
 public:
  Json& text(std::string_view key, std::string_view value) { return raw(key, json_string(value)); }
  Json& number(std::string_view key, size_t value) { return raw(key, std::to_string(value)); }
  // Appended in place and copied once: a field may hold a source line of
  // many MiB.
  Json& raw(std::string_view key, const std::string& value);
  std::string object() const;
  std::string line() const;

 private:
  std::string out_;
};

/// `n` and the noun that fits it: "1 gate", "2 gates".
std::string count(size_t n, const char* one, const char* many);

/// "stable or nightly " for the channels asked for; empty for all of them.
std::string channels_phrase(Channels c);

/// What the audit counted in a package.
struct Tally {
  size_t files = 0;             // read, or looked at and passed over
  size_t files_with_gates = 0;  // holding at least one gate
  size_t gates = 0;
  size_t always = 0;
  size_t never = 0;
  size_t malformed = 0;
  size_t depends = 0;
  size_t skipped = 0;
  size_t errors = 0;
  size_t write_errors = 0;  // of `errors`: files that could not be rewritten or put back
  size_t derive_order = 0;  // derives above their gates
  size_t macro_order = 0;   // other attribute macros above their gates
  size_t macro_export = 0;  // gates on a `#[macro_export]` macro
  size_t cfg_only = 0;      // gates that their `cfg(P)` operands alone decide
  size_t fixed = 0;         // gates rewritten
  size_t fixed_files = 0;
  size_t unsure = 0;   // names that may not be kestrelgate's
  size_t imports = 0;  // unused imports removed
  size_t scopes = 0;   // scopes removed that held no gate
  size_t left = 0;     // findings `--fix` left as they were
  // With `--toolchains`: the gates none of them keeps, and of those the
  // sides of twins whose other side is built.
  size_t never_built = 0;
  size_t one_sided = 0;

  size_t& of(Outcome::Kind kind);
};

/// The package a report is of, as cargo's records name it.
struct ReportedPackage {
  std::string name;
  std::string id;        // cargo's package id
  std::string manifest;  // its Cargo.toml
  Target target;         // the first target, which cargo's messages name
};

/// One finding: `kind` names it (`always`, `derive-order`, ...), `note`
/// (empty: none) says more, `extra` are JSON fields of its own.
struct Finding {
  const char* kind = "";
  Diagnostic d;
  std::string selector;  // as shown
  Macro macro = Macro::Cfg;
  std::string note;
  Suggested suggested;  // cargo's JSON only
  std::vector<std::pair<std::string, std::string>> extra;
};

/// A change `--fix` made at `at` in `file`: of a gate (`macro` and
/// `selector` given), an import or a scope, as `kind` says.
struct Change {
  const char* kind = "fixed";  // "fixed", "import" or "scope"
  std::string file;
  Location at;
  std::optional<Macro> macro;
  std::string selector;
  std::string what;
};

/// What a package's summary reports.
struct Summary {
  Tally tally;
  std::string floor_text;
  std::string floor_from;
  std::string floor_note;  // empty: none
  Floor floor;
  Channels channels;
  bool fix = false;
  bool checked = false;  // `cargo check` judged the rewrite
  FeatureFlags features;
  std::string unused;  // a dependency no source names since the fix; empty: none
  // With `--toolchains`: each of them and its version.
  std::vector<Toolchain> toolchains;
  std::vector<Version> versions;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  /// The finding as this format prints it.
  virtual std::string finding(const Finding& f, Lines& lines) const = 0;
  /// The change as this format prints it.
  virtual std::string change(const Change& c) const = 0;
  /// The summary, and what goes beside it on standard error.
  virtual std::pair<std::string, std::string> summary(const Summary& s) const = 0;
  /// Whether notes go to standard error: none beside JSON records.
  virtual bool notes() const { return true; }
  /// Whether findings carry `--fix`'s rewrites as suggestions.
  virtual bool suggests() const { return false; }
  /// What ends the output of a whole run that ended with `code`.
  virtual std::string end(int) const { return ""; }
};

/// The reporter of `format` for `package`; `color` paints human reports,
/// `fix` says that `--fix` runs.
std::unique_ptr<Reporter> make_reporter(Format format, ReportedPackage package, bool color, bool fix);

}  // namespace kg::tool
