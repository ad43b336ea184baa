/*
 * Turns a package's findings, changes and summary into text in one of five formats. make_reporter
 * picks the class: the text formats share TextReporter's change and summary lines and differ in
 * how a finding looks, while the two JSON formats share JsonReporter's fields and differ in the
 * record put around them. Reporters keep no running counts: these come in with the Summary, and
 * output is returned as strings, not written. Findings are located through the caller's Lines,
 * whose cursor moves even though the reporters' methods are const.
 */
#include "reporter.hpp"

#include "color.hpp"

namespace kg::tool {

// Names are matched exactly, case included, and an unknown one gives nullopt. `json` is cargo's
// stream, not the tool's own objects.
std::optional<Format> format_named(std::string_view name) {
  if (name == "human") return Format::human;
  if (name == "json") return Format::cargo_json;
  if (name == "kestrelgate-json") return Format::kestrelgate_json;
  if (name == "short") return Format::short_line;
  if (name == "github") return Format::github;
  return std::nullopt;
}

bool is_json(Format format) { return format == Format::cargo_json || format == Format::kestrelgate_json; }

// The value goes in as it stands, so it must already be JSON; the key is quoted here. out_ has its
// opening brace but no closing one, so more fields can follow: a = 1 and b = [] leave
// {"a":1,"b":[] in it.
Json& Json::raw(std::string_view key, const std::string& value) {
  out_ += out_.empty() ? "{" : ",";
  out_ += json_string(key);
  out_ += ':';
  out_ += value;
  return *this;
}

// Closes a copy, so the builder can go on taking fields. Before the first field out_ lacks even
// the opening brace, and the result is {}.
std::string Json::object() const {
  std::string out;
  out.reserve(out_.size() + 2);
  out += out_.empty() ? std::string_view("{") : std::string_view(out_);
  out += '}';
  return out;
}

std::string Json::line() const {
  std::string out = object();
  out += '\n';
  return out;
}

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The result ends in a space so that a noun can follow directly; a caller that ends a phrase with
// it has to cut the space off.
std::string channels_phrase(Channels c) {
  if (c.is_all()) return "";
  std::vector<const char*> names;
  if (c.stable) names.push_back("stable");
  if (c.beta) names.push_back("beta");
  if (c.nightly) names.push_back("nightly");
  if (c.dev) names.push_back("dev");
  std::string out;
  for (size_t k = 0; k < names.size(); ++k) {
    // Stable, beta and dev give "stable, beta or dev ".
    if (k > 0) out += k + 1 == names.size() ? " or " : ", ";
    out += names[k];
  }
  return out + " ";
}

// Gives the counter itself, so a caller can add to it in place. Depends leaves the switch for the
// last return, so no path ends without a value; with no default, the compiler can warn of a kind
// that has no case.
size_t& Tally::of(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::Always:
      return always;
    case Outcome::Kind::Never:
      return never;
    case Outcome::Kind::Malformed:
      return malformed;
    case Outcome::Kind::Skipped:
      return skipped;
    case Outcome::Kind::Unsure:
      return unsure;
    case Outcome::Kind::Depends:
      break;
  }
  return depends;
}

namespace {

// The finding's text in the compiler's style, with its note.
std::string rendered(const Finding& f, Lines& lines) {
  std::string text = render(f.d, lines);
  if (!f.note.empty())
    text += std::string(std::to_string(lines.locate(f.d.range).line).size(), ' ') + " = note: " + f.note + "\n";
  return text;
}

std::string code_of(const Finding& f) { return std::string("kestrelgate::") + f.kind; }

// The formats that print text: the changes and the summary as lines.
class TextReporter : public Reporter {
 public:
  explicit TextReporter(ReportedPackage package) : package_(std::move(package)) {}

  std::string change(const Change& c) const override {
    return c.file + ":" + std::to_string(c.at.line) + ": " + c.what + "\n";
  }

  std::pair<std::string, std::string> summary(const Summary& s) const override {
    const Tally& t = s.tally;
    // The phrase's closing space goes before " only" is added: "stable " becomes "stable only".
    std::string scope = s.channels.is_all() ? "every channel" : channels_phrase(s.channels);
    if (!s.channels.is_all()) scope = scope.substr(0, scope.size() - 1) + " only";
    // Each line names its package: a workspace prints one summary a member.
    const std::string head = "kestrelgate: `" + package_.name + "`: ";
    std::string line = head + count(t.gates, "gate", "gates") + " in " + count(t.files_with_gates, "file", "files") +
                       " from " + s.floor_text + " on (" + s.floor_from + "), " + scope + ": " +
                       count(t.always, "always holds", "always hold") + ", " +
                       count(t.never, "never holds", "never hold") + ", " + std::to_string(t.malformed) +
                       " malformed, " + count(t.depends, "depends on the compiler", "depend on the compiler");
    // From here on a count of zero adds nothing. Commas carry on the list of outcomes; semicolons
    // begin what is told besides.
    if (t.skipped > 0) line += ", " + std::to_string(t.skipped) + " skipped inside macro definitions";
    if (t.unsure > 0)
      line += ", " + count(t.unsure, "whose name may not be kestrelgate's", "whose names may not be kestrelgate's");
    if (t.derive_order > 0)
      line += "; " + count(t.derive_order, "`#[derive]` above its gate", "`#[derive]`s above their gates");
    if (t.macro_order > 0)
      line += "; " + count(t.macro_order, "attribute macro above its gate", "attribute macros above their gates");
    if (t.cfg_only > 0)
      line += "; " + count(t.cfg_only, "that a `#[cfg]` alone decides", "that a `#[cfg]` alone decides");
    if (t.macro_export > 0)
      line += "; " + count(t.macro_export, "gate on a `#[macro_export]` macro", "gates on `#[macro_export]` macros");
    // errors is taken to include the write errors, which are told apart below: 3 errors with 1 of
    // them in writing print as 2 reading and 1 writing. The comparison also keeps the difference
    // from wrapping.
    if (t.errors > t.write_errors)
      line += "; " + count(t.errors - t.write_errors, "error", "errors") + " reading the package";
    if (t.write_errors > 0) line += "; " + count(t.write_errors, "error", "errors") + " writing its files";
    if (!s.versions.empty()) line += coverage_phrase(s);
    std::string out = line + "\n";
    // A fixing run adds a second line with the same head. It names the features if a check ran and
    // there are some to name.
    if (s.fix)
      out += head + "rewrote " + count(t.fixed, "gate", "gates") + " in " + count(t.fixed_files, "file", "files") +
             (s.checked && !s.features.empty() ? ", checked with `" + feature_text(s.features) + "`" : "") + "; " +
             (t.imports > 0 ? "removed " + count(t.imports, "unused import", "unused imports") + "; " : "") +
             (t.scopes > 0 ? "removed " + count(t.scopes, "scope", "scopes") + " with no gate; " : "") +
             count(t.left, "finding", "findings") + " left as " + (t.left == 1 ? "it was" : "they were") + "\n";
    // Kept apart from the summary as the second string, which stays empty when no dependency has
    // become unused.
    std::string err;
    if (!s.unused.empty())
      err = "note: no source of `" + package_.name + "` names `" + s.unused + "` any more: its dependency `" +
            s.unused + "` in `Cargo.toml` can go\n";
    return {out, err};
  }

 protected:
  ReportedPackage package_;

 private:
  static std::string coverage_phrase(const Summary& s) {
    std::string list;
    // versions and toolchains are read by one index, so they must be in the same order, with
    // toolchains no shorter.
    for (size_t t = 0; t < s.versions.size(); ++t)
      list += (list.empty() ? "" : ", ") + toolchain_text(s.toolchains[t], s.versions[t]);
    std::string out =
        "; on " + list + ": " + count(s.tally.never_built, "gate never compiled in CI", "gates never compiled in CI");
    if (s.tally.one_sided > 0) out += " (" + count(s.tally.one_sided, "twin", "twins") + " built on one side only)";
    return out;
  }
};

class HumanReporter : public TextReporter {
 public:
  HumanReporter(ReportedPackage package, bool color) : TextReporter(std::move(package)), color_(color) {}
  std::string finding(const Finding& f, Lines& lines) const override {
    // Colour goes on the finished text, so the widths that place the carets are worked out without
    // colour codes. The extra newline leaves a blank line after the finding.
    const std::string text = rendered(f, lines);
    return (color_ ? paint(text) : text) + "\n";
  }

 private:
  bool color_;
};

class ShortReporter : public TextReporter {
 public:
  using TextReporter::TextReporter;
  std::string finding(const Finding& f, Lines& lines) const override {
    return render_short(f.d, lines.locate(f.d.range));
  }
};

class GithubReporter : public TextReporter {
 public:
  using TextReporter::TextReporter;
  std::string finding(const Finding& f, Lines& lines) const override {
    // render_github knows of help but not of notes, so the note joins the help of a copy and the
    // finding stays unchanged. Help "h" and note "n" come out as "help: h" and "note: n", parted
    // by an escaped line break.
    Diagnostic g = f.d;
    if (!f.note.empty()) g.help += (g.help.empty() ? "note: " : "\nnote: ") + f.note;
    return render_github(g, lines.locate(f.d.range), code_of(f));
  }
};

// The tool's own objects, one a line.
class JsonReporter : public Reporter {
 public:
  JsonReporter(ReportedPackage package, bool fix) : package_(std::move(package)), fix_(fix) {}

  std::string finding(const Finding& f, Lines& lines) const override { return object(f, lines).line(); }

  std::string change(const Change& c) const override {
    Json json;
    json.text("kind", c.kind).text("file", c.file).number("line", c.at.line).number("column", c.at.column);
    // Both keys are absent when the change has no macro.
    if (c.macro) json.text("macro", macro_name(*c.macro)).text("selector", c.selector);
    json.text("change", c.what);
    return wrapped("kestrelgate-fix", json);
  }

  std::pair<std::string, std::string> summary(const Summary& s) const override {
    const Tally& t = s.tally;
    std::string channels;
    const Channels c = s.channels;
    for (auto [on, name] : {std::pair{c.stable, "stable"}, {c.beta, "beta"}, {c.nightly, "nightly"}, {c.dev, "dev"}})
      if (on) channels += std::string(channels.empty() ? "" : ",") + json_string(name);
    Json summary;
    // These counts are written even at zero, unlike in the text form. files and files_scanned
    // carry the same number, and errors is the whole count, write errors not told apart.
    summary.text("kind", "summary")
        .text("package", package_.name)
        .text("rust_version", s.floor_text)
        .text("from", s.floor_from)
        .raw("channels", "[" + channels + "]")
        .number("files", t.files)
        .number("files_scanned", t.files)
        .number("files_with_gates", t.files_with_gates)
        .number("gates", t.gates)
        .number("always", t.always)
        .number("never", t.never)
        .number("malformed", t.malformed)
        .number("depends", t.depends)
        .number("skipped", t.skipped)
        .number("unsure", t.unsure)
        .number("errors", t.errors)
        .number("cfg_only", t.cfg_only)
        .number("macro_export", t.macro_export)
        .number("derive_order", t.derive_order)
        .number("macro_order", t.macro_order);
    // Without a fixing run these keys are absent rather than zero, so a reader can tell "nothing
    // fixed" from "not asked to fix".
    if (s.fix) {
      summary.number("fixed", t.fixed).number("imports_removed", t.imports);
      if (t.scopes > 0) summary.number("scopes_removed", t.scopes);
      summary.number("left", t.left);
    }
    if (s.checked) summary.text("check_features", feature_text(s.features));
    if (!s.unused.empty()) summary.text("unused_dependency", s.unused);
    if (!s.floor_note.empty()) summary.text("floor_note", s.floor_note);
    if (!s.versions.empty()) add_coverage(summary, s);
    // The second string stays empty: the unused dependency is a field of the record instead of a
    // note.
    return {wrapped("kestrelgate-summary", summary), std::string()};
  }

  bool notes() const override { return false; }

 protected:
  // The finding's own fields.
  Json object(const Finding& f, Lines& lines) const {
    // Serves both JSON formats: here the object is the whole line, in CargoJsonReporter it is the
    // value under `kestrelgate`.
    const Location at = lines.locate(f.d.range);
    Json json;
    json.text("kind", f.kind)
        .text("level", f.d.level)
        .text("file", f.d.file)
        .number("line", at.line)
        .number("column", at.column)
        .number("end_line", at.end_line)
        .number("end_column", at.end_column)
        .text("macro", macro_name(f.macro))
        .text("selector", f.selector)
        .text("message", f.d.message)
        .raw("help", f.d.help.empty() ? std::string("null") : json_string(f.d.help));
    // A record with fields of its own (the toolchains of a coverage record) keeps every field.
    if (fix_ || !f.note.empty() || !f.extra.empty())
      json.raw("note", f.note.empty() ? std::string("null") : json_string(f.note));
    // Extra values go in raw, so they must be JSON already, and their keys must differ from those
    // above, as raw does not look for duplicates.
    for (const auto& [key, value] : f.extra) json.raw(key, value);
    return json;
  }

  // A record of the tool's own: its object alone.
  virtual std::string wrapped(std::string_view, const Json& object) const { return object.line(); }

  ReportedPackage package_;
  bool fix_;

 private:
  // The summary's part on `--toolchains`: the toolchains, and what none of them builds.
  static void add_coverage(Json& summary, const Summary& s) {
    std::string list;
    for (size_t t = 0; t < s.versions.size(); ++t)
      list += std::string(list.empty() ? "" : ",") +
              Json().text("name", s.toolchains[t].name).text("version", version_text(s.versions[t])).object();
    // Names the toolchains older than the floor; with none, the key is left out.
    std::string below;
    for (size_t t = 0; t < s.versions.size(); ++t)
      if (below_floor(s.versions[t], s.floor)) below += (below.empty() ? "" : ",") + json_string(s.toolchains[t].name);
    summary.raw("toolchains", "[" + list + "]")
        .number("never_built", s.tally.never_built)
        .number("one_sided_twins", s.tally.one_sided);
    if (!below.empty()) summary.raw("toolchains_below_floor", "[" + below + "]");
  }
};

// Cargo's `--message-format json`: findings as `compiler-message` records
// with rustc's diagnostic, the tool's own records under reasons of its own,
// which cargo's readers pass over.
class CargoJsonReporter : public JsonReporter {
 public:
  using JsonReporter::JsonReporter;

  std::string finding(const Finding& f, Lines& lines) const override {
    // The record carries the finding twice: as rustc's diagnostic under `message`, and with the
    // tool's own fields under `kestrelgate`. Of the reporters here, this one alone passes on
    // f.suggested.
    const Json own = object(f, lines);
    return cargo_record("compiler-message")
        .raw("message", rustc_json(f.d, lines, code_of(f), f.note, rendered(f, lines), f.suggested))
        .raw("kestrelgate", own.object())
        .line();
  }

  bool suggests() const override { return true; }

  // Cargo's stream ends so; a finding is no failed build, an unread file is.
  std::string end(int code) const override {
    // Code 2 gives success false; any other code, 1 included, gives true.
    return std::string("{\"reason\":\"build-finished\",\"success\":") + (code == 2 ? "false" : "true") + "}\n";
  }

 protected:
  std::string wrapped(std::string_view reason, const Json& object) const override {
    // Unlike a record from cargo_record, this one has no target.
    return Json()
        .text("reason", reason)
        .text("package_id", package_.id)
        .text("manifest_path", package_.manifest)
        .raw("kestrelgate", object.object())
        .line();
  }

 private:
  // A record of cargo's `--message-format json`, its package and target filled in.
  Json cargo_record(std::string_view reason) const {
    std::string kinds;
    // One list serves as both kind and crate_types below.
    for (const std::string& k : package_.target.kinds) kinds += (kinds.empty() ? "" : ",") + json_string(k);
    const Target& t = package_.target;
    Json target;
    target.raw("kind", "[" + kinds + "]")
        .raw("crate_types", "[" + kinds + "]")
        .text("name", t.name)
        .text("src_path", t.src_path);
    Json record;
    record.text("reason", reason)
        .text("package_id", package_.id)
        .text("manifest_path", package_.manifest)
        .raw("target", target.object());
    return record;
  }
};

}  // namespace

// color matters to the human format alone, and fix to the two JSON ones. Human leaves the switch
// for the last return, which also serves a value outside the enum. The other cases return at once,
// so package is moved from a single time.
std::unique_ptr<Reporter> make_reporter(Format format, ReportedPackage package, bool color, bool fix) {
  switch (format) {
    case Format::cargo_json:
      return std::make_unique<CargoJsonReporter>(std::move(package), fix);
    case Format::kestrelgate_json:
      return std::make_unique<JsonReporter>(std::move(package), fix);
    case Format::short_line:
      return std::make_unique<ShortReporter>(std::move(package));
    case Format::github:
      return std::make_unique<GithubReporter>(std::move(package));
    case Format::human:
      break;
  }
  return std::make_unique<HumanReporter>(std::move(package), color);
}

}  // namespace kg::tool
