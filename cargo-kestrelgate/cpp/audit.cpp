#include "audit.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "cargo_check.hpp"
#include "check.hpp"
#include "color.hpp"
#include "coverage.hpp"
#include "failure.hpp"
#include "file_audit.hpp"
#include "findings.hpp"
#include "fix.hpp"
#include "imports.hpp"
#include "leftovers.hpp"
#include "lexer.hpp"
#include "metadata.hpp"
#include "modules.hpp"
#include "report.hpp"
#include "reporter.hpp"
#include "scan.hpp"
#include "source_host.hpp"
#include "sources.hpp"
#include "suggest.hpp"
#include "transaction.hpp"
#include "vcs.hpp"
#include "write.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

// What every package that compiles one file agrees on: the lowest of their
// floors, and the names each of them knows kestrelgate by.
struct Shared {
  Floor floor;
  std::string floor_text;
  std::vector<std::string> crates;
};

void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

namespace {

// A file that `--fix` means to rewrite, held until the check decides
// whether the rewrite stays: its change in the run's transaction, and what
// its report needs.
struct Rewrite {
  size_t change = 0;  // in the transaction
  std::string name;
  std::vector<Gate> gates;
  Traps traps;
  Plan plan;
  std::vector<Round> later;  // the rounds after the first, over what it made, the last one's findings left
  std::string floor_text;    // the floor it was decided from, which its report names
};

class Auditor {
 public:
  Auditor(const Package& pkg, const AuditOptions& options, std::unique_ptr<Reporter> reporter, Transaction& transaction,
          size_t owner, std::FILE* out, std::FILE* err)
      : pkg_(pkg),
        options_(options),
        transaction_(&transaction),
        owner_(owner),
        reporter_(std::move(reporter)),
        out_(out),
        err_(err),
        interest_(interest_of(pkg.crates)) {
    for (const Toolchain& t : options_.toolchains) versions_.push_back(t.version ? *t.version : release_at(pkg_.floor));
    for (size_t t = 0; t < versions_.size(); ++t)
      if (below_floor(versions_[t], pkg_.floor) && reporter_->notes())
        put(err_, "note: the toolchain " + toolchain_text(options_.toolchains[t], versions_[t]) +
                      " of `--toolchains` is below " + pkg_.floor_text + ", the floor of `" + pkg_.name + "` (" +
                      pkg_.floor_from + "), which the audit starts from\n");
  }

  void error(const std::string& message) {
    ++tally_.errors;
    put(err_, "error: " + message + "\n");
  }

  /// Audits the file at `path`, which the roots `of` (by index) compile.
  /// `shared`, when given, is what every package that compiles it agrees on;
  /// `included`, the one `include!` that alone reaches it.
  void file(const fs::path& path, const std::vector<uint32_t>& of = {}, const Shared* shared = nullptr,
            const Inclusion* included = nullptr) {
    root_ = crate_root(of);
    floor_ = shared != nullptr ? shared->floor : pkg_.floor;
    floor_text_ = shared != nullptr ? shared->floor_text : pkg_.floor_text;
    crates_ = shared != nullptr ? shared->crates : pkg_.crates;
    if (included != nullptr) root_.lent = lent_by(*included);
    ++tally_.files;
    const std::string name = shown_path(path, pkg_.root);
    FileStamp stamp;
    Expected<std::string> text = read_source(path, &stamp);
    if (!text) {
      refused_ = true;
      return error("cannot read `" + name + "`: " + text.failure().message);
    }
    Lines lines(*text);
    if (std::optional<std::string> bad = utf8_error(name, *text)) return error(*bad);
    // Every use names the crate somewhere in its file, by path, `use` or
    // `extern crate`; a file that does not is neither lexed nor reported.
    // (Past a few renames, searching for each would cost more than lexing.)
    if (root_.lent.empty() && crates_.size() <= 8 &&
        std::none_of(crates_.begin(), crates_.end(),
                     [&](const std::string& c) { return text->find(c) != std::string::npos; }))
      return;
    Expected<lexer::Lexed> lexed_text = lex_source(name, *text, interest_);
    if (!lexed_text) return error(lexed_text.failure().message);
    lexer::Lexed lexed = std::move(*lexed_text);
    rules_ = FileRules{interest_, crates_, pkg_.crates, root_, floor_, options_.channels};
    Scan found = scan(*text, lexed.tokens, rules_.crates, rules_.root);
    if (!found.uses.empty()) ++tally_.files_with_gates;
    // A derive or an attribute macro above a gate is a trap whatever the
    // minimum version; which attributes are gates decides what lies above.
    std::optional<AttributeRuns> runs(std::in_place, *text, lexed.tokens, sites_of(found.uses));
    std::vector<Gate> gates;
    Traps traps;
    std::vector<std::pair<size_t, Outcome>> covered;  // with `--toolchains`: the gates decided, by use
    if (options_.fix || suggesting()) gates.reserve(found.uses.size());
    decide_gates(*text, lexed.tokens, found.uses, *runs, rules_, versions_,
                 [&](const Use& use, Outcome&& o, std::optional<TrapShown>&& trap) {
                   ++tally_.gates;
                   if (!o.kept.empty() && o.kind != Outcome::Kind::Unsure)
                     covered.emplace_back(static_cast<size_t>(&use - found.uses.data()), o);
                   ++tally_.of(o.kind);
                   if (!o.cfg_only.empty()) ++tally_.cfg_only;
                   if (trap) ++(trap->derive ? tally_.derive_order : tally_.macro_order);
                   report_exported(name, lines, *text, lexed.tokens, *runs, use, o);
                   // Without --fix a gate is done with once reported, so that a file of
                   // many gates keeps none of them.
                   if (!options_.fix && !suggesting()) {
                     if (reported(o)) report(name, lines, o);
                     if (trap) report_trap(name, lines, o, *trap);
                     return;
                   }
                   gates.push_back(Gate{use, std::move(o)});
                   traps.push_back(std::move(trap));
                 });
    if (!covered.empty()) cover(name, lines, *text, lexed.tokens, *runs, found.uses, covered);
    if (!options_.fix && !suggesting()) return;
    // The gates hold copies of the uses, and the planning walks runs of its own.
    runs.reset();
    std::vector<Use>().swap(found.uses);

    ImportContext imports{&found.imports, elsewhere(path)};
    Plan plan = plan_fixes(*text, lexed.tokens, gates, imports, pkg_.crates);
    // The gates hold what the report needs: the tokens and what was found
    // in them go before the next round lexes its own.
    std::vector<lexer::Token>().swap(lexed.tokens);
    found = Scan{};
    if (!options_.fix) return suggest(path, name, lines, *text, gates, traps, plan);
    if (plan.edits.empty()) return settle(name, lines, gates, traps, plan, std::nullopt);
    // Reported once the check has decided; until then the file's text is kept.
    std::string after = apply_edits(*text, plan.edits);
    std::vector<Round> later = later_rounds(after, rules_, elsewhere(path));
    pieces_.push_back(Piece{std::string(), rewrites_.size()});
    const size_t change = transaction_->plan(
        FileChange{pkg_.root, path, name, std::move(*text), std::move(after), stamp, owner_, {}, {}, {}});
    rewrites_.push_back(
        Rewrite{change, name, std::move(gates), std::move(traps), std::move(plan), std::move(later), floor_text_});
  }

  // Whether a file of the package other than the one at `path` may use
  // names from an import of it.
  UsedElsewhere elsewhere(const fs::path& path) {
    return [this, path](const std::vector<std::string_view>& names) { return used_elsewhere(path, names); };
  }

  /// An error writing a file of the package, or putting it back.
  void write_error(const std::string& message) {
    error(message);
    ++tally_.write_errors;
  }

  bool rewrites() const { return !rewrites_.empty(); }

  /// What ends the output of a run that ended with `code`.
  std::string end(int code) const { return reporter_->end(code); }

  /// Whether notes go beside the report.
  bool notes() const { return reporter_->notes(); }

  /// Whether a file of the package was refused, which a build must not read either.
  bool refused() const { return refused_; }

  const std::string& package() const { return pkg_.name; }

  /// Whether a rewrite of the package is in its files.
  bool wrote() const { return transaction_->wrote(owner_); }

  /// Reported with the summary: the key of a dependency on kestrelgate that
  /// no source names since the fix.
  void unused_dependency(std::string key) { unused_ = std::move(key); }

  /// Whether `cargo check` judged this package's rewrite.
  bool checked() const { return options_.check && rewrites(); }

  int finish() {
    // The report held back for the check, in the order of the files.
    deferring_ = false;
    for (const Piece& piece : pieces_) {
      put(out_, piece.text);
      if (piece.rewrite < rewrites_.size()) settle(rewrites_[piece.rewrite]);
    }
    pieces_.clear();
    Summary summary{
        tally_,       pkg_.floor_text, pkg_.floor_from,   pkg_.floor_note, pkg_.floor,          options_.channels,
        options_.fix, checked(),       options_.features, unused_,         options_.toolchains, versions_};
    const auto [text, beside] = reporter_->summary(summary);
    put(out_, text);
    put(err_, beside);
    const Tally& t = tally_;
    if (t.errors > 0) return 2;
    if (options_.fix) return t.left > 0 ? 1 : 0;
    return t.always + t.never + t.malformed + t.unsure + t.derive_order + t.macro_order + t.macro_export + t.cfg_only +
                       t.never_built >
                   0
               ? 1
               : 0;
  }

  /// The files of the package, to look into for uses of an import.
  void package_files(std::vector<fs::path> files) { files_ = std::move(files); }

 private:
  // What the crate roots that compile a file (`of`, by index) decide for
  // it: the 2015 rules when any of them is of edition 2015, and then
  // kestrelgate only by a name every such root binds to it; another crate
  // under `#[macro_use]` in any of them.
  CrateRoot crate_root(const std::vector<uint32_t>& of) {
    CrateRoot r;
    for (uint32_t k : of) {
      if (k >= pkg_.roots.size()) continue;
      if (roots_.size() <= k) roots_.resize(pkg_.roots.size());
      if (!roots_[k]) {
        Expected<std::string> text = read_source(pkg_.roots[k]);
        lexer::Lexed lexed = text ? lexer::lex(*text, interest_) : lexer::Lexed{};
        roots_[k] = text && !lexed.error ? read_crate_root(*text, lexed.tokens, pkg_.crates) : CrateRoot{};
      }
      const CrateRoot& root = *roots_[k];
      if (r.macro_use_other.empty()) r.macro_use_other = root.macro_use_other;
      if (!pkg_.edition2015[k]) continue;
      if (!r.edition2015)
        r.bound = root.bound;
      else
        r.bound.erase(std::remove_if(r.bound.begin(), r.bound.end(),
                                     [&](const std::string& n) {
                                       return std::find(root.bound.begin(), root.bound.end(), n) == root.bound.end();
                                     }),
                      r.bound.end());
      r.edition2015 = true;
    }
    return r;
  }

  // The names the `include!` of `by` sees, which the file it includes sees
  // as its own; none when the including file does not read. Each including
  // file is read once for all its `include!`s.
  std::vector<std::pair<std::string, Macro>> lent_by(const Inclusion& by) {
    const std::string key = by.by.generic_string();
    auto it = lent_.find(key);
    if (it == lent_.end()) {
      std::vector<Lent> sites;
      Expected<std::string> text = read_source(by.by);
      Expected<lexer::Lexed> lexed = text ? lex_source(std::string(), *text, interest_) : Failure(std::string());
      if (lexed) sites = names_at_includes(*text, lexed->tokens, crates_, root_);
      it = lent_.emplace(key, std::move(sites)).first;
    }
    const std::vector<Lent>& sites = it->second;
    auto site =
        std::lower_bound(sites.begin(), sites.end(), by.at, [](const Lent& l, uint32_t at) { return l.at < at; });
    return site != sites.end() && site->at == by.at ? site->names : std::vector<std::pair<std::string, Macro>>{};
  }

  // Whether findings carry `--fix`'s rewrites as suggestions: in cargo's JSON.
  bool suggesting() const { return reporter_->suggests(); }

  // Without `--fix`, in cargo's JSON: the findings of the file at `path`,
  // each with the rewrites `--fix` would make of it, of all its rounds, as
  // suggestions rustfix applies.
  void suggest(const fs::path& path, const std::string& name, Lines& lines, const std::string& text,
               const std::vector<Gate>& gates, const Traps& traps, const Plan& plan) {
    std::vector<Edit> edits = plan.edits;
    std::string after = apply_edits(text, edits);
    if (!edits.empty())
      for (const Round& r : later_rounds(after, rules_, elsewhere(path)))
        // The last round changes nothing and keeps no text of its own.
        if (!r.plan.edits.empty()) edits = compose(edits, r.text, r.plan.edits);
    const std::vector<Suggested> findings =
        suggested_rewrites(text, name, lines, gates, traps, edits, after, pkg_.crates);
    size_t next = 0;
    for (size_t k = 0; k < gates.size(); ++k) {
      if (reported(gates[k].outcome)) report(name, lines, gates[k].outcome, "", findings[next++]);
      if (traps[k]) report_trap(name, lines, gates[k].outcome, *traps[k], "", findings[next++]);
    }
  }

  void report(const std::string& file, Lines& lines, const Outcome& o, const std::string& note = "",
              const Suggested& suggested = {}) {
    emit(verdict_finding(file, o, floors(), note, suggested), lines);
  }

  // For each of `names`, whether a file of the package other than `self`
  // may use it from an import of `self`. Each name is looked for once, in
  // one pass over the files with the others asked at the same time, and with
  // the ten macros' names on the first.
  std::vector<bool> used_elsewhere(const fs::path& self, const std::vector<std::string_view>& names) {
    std::vector<std::string_view> missing;
    for (std::string_view n : names)
      if (users_.find(std::string(n)) == users_.end()) missing.push_back(n);
    if (!missing.empty() && users_.empty())
      for (size_t k = 0; k < 10; ++k) missing.push_back(macro_name(static_cast<Macro>(k)));
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    for (std::string_view n : missing) users_.emplace(std::string(n), std::vector<fs::path>{});
    for (const fs::path& f : missing.empty() ? std::vector<fs::path>{} : files_) {
      Expected<std::string> text = read_source(f);
      std::vector<std::string_view> here;
      for (std::string_view n : missing)
        if (!text || text->find(n) != std::string::npos) here.push_back(n);
      if (here.empty()) continue;
      // The names asked about are looked for too: an alias is one only in
      // the file that binds it.
      lexer::Interest interest = interest_;
      interest.words.insert(interest.words.end(), here.begin(), here.end());
      Expected<lexer::Lexed> lexed = text ? lex_source(std::string(), *text, interest) : Failure(std::string());
      std::vector<bool> may =
          lexed ? may_use_from_above(*text, lexed->tokens, here) : std::vector<bool>(here.size(), true);
      for (size_t k = 0; k < here.size(); ++k)
        if (may[k]) users_[std::string(here[k])].push_back(f);
    }
    std::vector<bool> out;
    for (std::string_view n : names) {
      const std::vector<fs::path>& users = users_[std::string(n)];
      out.push_back(std::any_of(users.begin(), users.end(), [&](const fs::path& f) { return f != self; }));
    }
    return out;
  }

  // A gate on a `#[macro_export]` macro: `--fix` has no rewrite for it, so
  // it is reported as soon as it is found, in every mode.
  void report_exported(const std::string& file, Lines& lines, std::string_view text,
                       const std::vector<lexer::Token>& tokens, const AttributeRuns& runs, const Use& use,
                       const Outcome& o) {
    if (o.kind == Outcome::Kind::Unsure || !gate_site(use)) return;
    std::optional<size_t> hash = token_at(tokens, use.call_lo);
    if (!hash) return;
    std::optional<std::string> macro = exported_macro(text, tokens, runs, *hash);
    if (!macro) return;
    ++tally_.macro_export;
    if (options_.fix) ++tally_.left;
    emit(export_finding(file, use, o, *macro), lines);
  }

  void report_trap(const std::string& file, Lines& lines, const Outcome& o, const TrapShown& trap,
                   const std::string& note = "", const Suggested& suggested = {}) {
    emit(trap_finding(file, o, trap, note, suggested), lines);
  }

  // With `--toolchains`: each gate decided, with where its code is built.
  void cover(const std::string& file, Lines& lines, std::string_view text, const std::vector<lexer::Token>& tokens,
             const AttributeRuns& runs, const std::vector<Use>& uses,
             const std::vector<std::pair<size_t, Outcome>>& covered) {
    const std::vector<GateCoverage> found = group_coverage(text, tokens, runs, uses, covered);
    for (size_t k = 0; k < covered.size(); ++k) {
      const GateCoverage& c = found[k];
      const Outcome* twin = c.twin == GateCoverage::kNoTwin ? nullptr : &covered[c.twin].second;
      report_coverage(file, lines, covered[k].second, c.warn, twin == nullptr ? nullptr : &*c.twin_name, twin,
                      c.branches, c.true_side);
    }
  }

  // One gate's coverage, counted: a note of the toolchains that keep it,
  // or the warning that its code is never compiled in CI.
  void report_coverage(const std::string& file, Lines& lines, const Outcome& o, bool warn, const std::string* name,
                       const Outcome* twin, CfgBranches branches, bool true_side = true) {
    if (warn) ++tally_.never_built;
    if (twin != nullptr) ++tally_.one_sided;
    emit(coverage_finding(file, lines, o, warn, name, twin, branches, true_side, options_.toolchains, versions_,
                          floors()),
         lines);
  }

  // The floors and channels the findings of the file being audited name.
  FindingFloors floors() const { return FindingFloors{floor_text_, pkg_.floor_text, options_.channels}; }

  void emit(const Finding& f, Lines& lines) { say(reporter_->finding(f, lines)); }

  // Report text, held back in order while a rewrite waits for the check.
  void say(const std::string& text) {
    if (!deferring_) return put(out_, text);
    if (pieces_.empty() || pieces_.back().rewrite != kNone) pieces_.push_back(Piece{std::string(), kNone});
    pieces_.back().text += text;
  }

  // What became of a rewrite held for the check.
  void settle(const Rewrite& r) {
    floor_text_ = r.floor_text;
    const FileChange& f = (*transaction_)[r.change];
    Lines lines(f.before);
    std::optional<std::string> undone;
    if (f.state == FileChange::State::planned) undone = "`cargo check` could not run, so the fix could not be checked";
    if (f.state == FileChange::State::failed) undone = f.left_alone;
    if (f.state == FileChange::State::put_back) undone = "`cargo check` failed after the fix, so the file was put back";
    if (undone || r.later.empty()) return settle(r.name, lines, r.gates, r.traps, r.plan, undone);
    // Each round's changes on the text it made them to; what is left, as the
    // last round found it.
    settle(r.name, lines, r.gates, r.traps, r.plan, std::nullopt, false);
    for (size_t k = 0; k < r.later.size(); ++k) {
      const Round& round = r.later[k];
      Lines at(round.text.empty() ? f.after : round.text);
      settle(r.name, at, round.gates, round.traps, round.plan, std::nullopt, k + 1 == r.later.size(), false);
    }
  }

  // A file's changes, then what is still reported, with the reason it
  // stayed; `undone` says why the changes are not in the file, when they are
  // not (empty: no note).
  // `left` false: the changes alone, as an earlier round of several made
  // them; `first` false: a later round, of a file already counted.
  void settle(const std::string& name, Lines& lines, const std::vector<Gate>& gates, const Traps& traps,
              const Plan& plan, const std::optional<std::string>& undone, bool left = true, bool first = true) {
    std::vector<bool> changed(gates.size(), false);
    for (const Note& n : plan.changes) changed[n.gate] = true;
    if (!undone && !plan.edits.empty() && first) ++tally_.fixed_files;
    for (const Note& n : plan.changes) {
      if (undone) break;
      ++tally_.fixed;
      const Gate& g = gates[n.gate];
      say(reporter_->change(
          Change{"fixed", name, lines.locate(Range{n.at, n.at}), g.use.macro, g.outcome.selector, n.what}));
    }
    for (const auto* notes : {&plan.imports, &plan.scopes}) {
      for (const Note& n : *notes) {
        if (undone) break;
        ++(notes == &plan.imports ? tally_.imports : tally_.scopes);
        say(reporter_->change(Change{notes == &plan.imports ? "import" : "scope", name, lines.locate(Range{n.at, n.at}),
                                     std::nullopt, std::string(), n.what}));
      }
    }
    for (size_t k = 0; k < gates.size() && left; ++k) {
      if (changed[k] && !undone) continue;
      std::string why;
      for (const Note& n : plan.left)
        if (n.gate == k) why = "not rewritten: " + n.what;
      if (changed[k] && !undone->empty()) why = "not rewritten: " + *undone;
      if (reported(gates[k].outcome)) {
        ++tally_.left;
        report(name, lines, gates[k].outcome, why);
      }
      if (traps[k]) {
        ++tally_.left;
        report_trap(name, lines, gates[k].outcome, *traps[k], why);
      }
    }
  }

  // A piece of the held-back report: text, then the rewrite whose report
  // follows it, if any.
  static constexpr size_t kNone = SIZE_MAX;
  struct Piece {
    std::string text;
    size_t rewrite = kNone;
  };

  const Package& pkg_;
  const AuditOptions& options_;
  Transaction* transaction_;  // the run's, shared by every package
  size_t owner_;              // this package's index in it
  std::unique_ptr<Reporter> reporter_;
  std::FILE* out_;
  std::FILE* err_;
  Tally tally_;
  std::vector<Rewrite> rewrites_;
  std::vector<Piece> pieces_;
  bool deferring_ = options_.fix;
  std::vector<Version> versions_;  // of `--toolchains`, `msrv` as the package's floor
  std::vector<fs::path> files_;
  std::string unused_;                                            // a dependency no longer used, once the fix is kept
  std::unordered_map<std::string, std::vector<fs::path>> users_;  // by name: the files that may use it
  const lexer::Interest interest_;
  bool refused_ = false;
  // Of the file being audited.
  CrateRoot root_;
  Floor floor_;
  std::string floor_text_;
  std::vector<std::string> crates_;
  FileRules rules_;                                          // what decides its gates
  std::vector<std::optional<CrateRoot>> roots_;              // by root, once read
  std::unordered_map<std::string, std::vector<Lent>> lent_;  // by including file, once read
};

// `cargo check` on the packages being fixed, all in one run.
CheckRequest check_request(const std::vector<Package>& packages, const AuditOptions& options) {
  CheckRequest request;
  request.cargo = options.cargo;
  request.manifest = packages.front().manifest.string();
  for (const Package& pkg : packages) request.packages.push_back(pkg.name);
  request.offline = options.offline;
  request.features = options.features;
  return request;
}

// A file refused as a FIFO, a device or a huge file would hang or flood
// the compiler just as it would the tool: no check builds its package.
void tell_refused(std::FILE* err, const std::string& package) {
  tell(err, "`" + package + "` has files that were not read, which `cargo check` would read, so the fix could " +
                "not be checked and nothing was rewritten: pass `--no-check` to fix without it");
}

// Writes every rewrite of the run as one transaction, checked unless
// `--no-check`; no check builds a package whose files were refused. False
// when the check could not run or undid the rewrite.
bool write_checked(Transaction& transaction, std::vector<Auditor>& auditors, const std::vector<Package>& packages,
                   const AuditOptions& options, std::FILE* err) {
  if (transaction.empty()) return true;
  for (const Auditor& auditor : auditors) {
    if (!options.check || !auditor.refused()) continue;
    tell_refused(err, auditor.package());
    return false;
  }
  std::optional<CheckRequest> request;
  std::vector<CheckUnit> units;
  if (options.check) {
    request = check_request(packages, options);
    for (const Package& pkg : packages) units.insert(units.end(), pkg.units.begin(), pkg.units.end());
  }
  return transaction.commit(request, units, Wording{}, err,
                            [&](size_t owner, const std::string& message) { auditors[owner].write_error(message); });
}

// Whether the folder `root` holds the canonical path `real`.
bool holds(const fs::path& root, const fs::path& real) {
  std::error_code ec;
  const fs::path home = fs::weakly_canonical(root, ec);
  const fs::path rel = real.lexically_relative(ec ? root : home);
  return !rel.empty() && *rel.begin() != "..";
}

// The packages of `all` that compile each file, by the file it resolves to;
// `trees` are their module trees, in the same order.
std::unordered_map<std::string, std::vector<size_t>> owners_of(const std::vector<ModuleTree>& trees) {
  std::unordered_map<std::string, std::vector<size_t>> owners;
  for (size_t k = 0; k < trees.size(); ++k)
    for (const SourceFile& f : trees[k].files) {
      std::error_code ec;
      fs::path real = fs::weakly_canonical(f.path, ec);
      std::vector<size_t>& list = owners[(ec ? f.path : real).generic_string()];
      if (list.empty() || list.back() != k) list.push_back(k);
    }
  return owners;
}

// A file several packages compile is decided from the lowest of their
// floors, by the names all of them know kestrelgate by.
Shared shared_by(const std::vector<const Package*>& packages) {
  Shared s;
  const Package* low = packages.front();
  for (const Package* p : packages)
    if (p->floor.minor < low->floor.minor || (p->floor.minor == low->floor.minor && p->floor.patch < low->floor.patch))
      low = p;
  s.floor = low->floor;
  s.floor_text = low->floor_text;
  for (const std::string& c : packages.front()->crates)
    if (std::all_of(packages.begin(), packages.end(), [&](const Package* p) {
          return std::find(p->crates.begin(), p->crates.end(), c) != p->crates.end();
        }))
      s.crates.push_back(c);
  return s;
}

}  // namespace

Expected<int> audit(const AuditOptions& options, std::FILE* out, std::FILE* err) {
  std::vector<Package> others;
  KG_TOOL_TRY(std::vector<Package> packages, select_packages(options, others));
  if (options.fix) {
    // Every package is checked before any file changes.
    for (const Package& pkg : packages)
      KG_TOOL_CHECK(vcs_allows_fix(pkg.root, options.allow_no_vcs, options.allow_dirty));
  }
  int code = 0;
  std::vector<Auditor> auditors;
  auditors.reserve(packages.size());
  Transaction transaction;
  // Every member's trees, as a file another member compiles too is decided for both.
  std::vector<const Package*> all;
  std::vector<ModuleTree> trees;
  for (const Package& pkg : packages) all.push_back(&pkg);
  for (const Package& pkg : others) all.push_back(&pkg);
  for (const Package* pkg : all) trees.push_back(package_files(*pkg));
  const std::unordered_map<std::string, std::vector<size_t>> owners = owners_of(trees);
  std::vector<std::vector<fs::path>> sources;  // of each package
  for (size_t index = 0; index < packages.size(); ++index) {
    const Package& pkg = packages[index];
    std::unique_ptr<Reporter> reporter =
        make_reporter(options.format, ReportedPackage{pkg.name, pkg.id, pkg.manifest.string(), pkg.target},
                      options.color, options.fix);
    if (!pkg.floor_note.empty() && reporter->notes()) put(err, "note: " + pkg.floor_note + "\n");
    ModuleTree& tree = trees[index];
    Auditor& auditor = auditors.emplace_back(pkg, options, std::move(reporter), transaction, index, out, err);
    std::vector<fs::path> paths;
    for (const SourceFile& f : tree.files) paths.push_back(f.path);
    auditor.package_files(paths);
    sources.push_back(paths);
    for (const std::string& e : tree.errors) auditor.error(e);
    for (const std::string& n : tree.notes) put(err, "note: " + n + "\n");
    for (const SourceFile& f : tree.files) {
      std::error_code ec;
      const fs::path real = fs::weakly_canonical(f.path, ec);
      const std::vector<size_t>& by = owners.at((ec ? f.path : real).generic_string());
      // Audited once, by the package asked for whose folder holds it, where
      // `--fix` may write it; else by the first asked for that compiles it.
      size_t auditing = by.front();
      for (auto k = by.rbegin(); by.size() > 1 && k != by.rend(); ++k)
        if (*k < packages.size() && holds(all[*k]->root, real)) auditing = *k;
      if (auditing != index) continue;
      std::optional<Shared> shared;
      if (by.size() > 1) {
        std::vector<const Package*> of;
        std::vector<std::string> sorted;
        for (size_t k : by) {
          of.push_back(all[k]);
          sorted.push_back(all[k]->name);
        }
        std::sort(sorted.begin(), sorted.end());
        std::string names;
        for (const std::string& n : sorted) names += (names.empty() ? "`" : ", `") + n + "`";
        shared = shared_by(of);
        if (auditor.notes())
          put(err, "note: `" + shown_path(f.path, pkg.root) + "` is compiled by " + names +
                       ": it is audited once, here, from " + shared->floor_text +
                       " on, the lowest of their minimum versions\n");
      }
      // What a file costs is bounded by its size; a file that still does
      // not fit is one error naming it, and the others are audited.
      try {
        const bool included = !f.module && f.includes.size() == 1;
        auditor.file(f.path, f.roots, shared ? &*shared : nullptr, included ? &f.includes.front() : nullptr);
      } catch (const std::bad_alloc&) {
        auditor.error("cannot audit `" + shown_path(f.path, pkg.root) + "`: out of memory");
      } catch (const std::exception& e) {
        auditor.error("cannot audit `" + shown_path(f.path, pkg.root) + "`: " + e.what());
      }
    }
    // Without `--fix` a package is reported as soon as it is read.
    if (!options.fix) code = std::max(code, auditor.finish());
  }
  if (options.fix) {
    // A member that compiles a file of those asked for is built by the check
    // too, unless a file of it would hang or flood the compiler.
    std::vector<bool> sharing(all.size(), false);
    for (const auto& entry : owners)
      if (entry.second.front() < packages.size())
        for (size_t k : entry.second) sharing[k] = true;
    std::vector<Package> checked = packages;
    std::string refused;
    for (size_t k = packages.size(); k < all.size(); ++k) {
      if (!sharing[k]) continue;
      checked.push_back(*all[k]);
      for (const SourceFile& f : trees[k].files)
        if (refused.empty() && options.check && !read_source(f.path)) refused = all[k]->name;
    }
    if (!refused.empty()) tell_refused(err, refused);
    const bool kept = refused.empty() && write_checked(transaction, auditors, checked, options, err);
    for (size_t k = 0; k < auditors.size() && kept; ++k) {
      if (!auditors[k].wrote()) continue;
      const Package& pkg = packages[k];
      std::optional<std::string> unused =
          unused_dependency(pkg.dependencies, pkg.crates, sources[k], [](const fs::path& p) { return read_source(p); });
      if (unused) auditors[k].unused_dependency(*unused);
    }
    for (Auditor& auditor : auditors) code = std::max(code, auditor.finish());
    if (!kept) code = 2;
  }
  if (!auditors.empty()) put(out, auditors.front().end(code));
  return code;
}

}  // namespace kg::tool
