/*
 * Plans and writes the move from cfgs that a build script sets to conditions in the source itself,
 * for one or more packages. For each package it builds a map from cfg name to condition, has every
 * source file's edits planned against that map, and decides whether the build script can go.
 * Planning only reads: all changes gather in one Transaction shared by the packages. They are
 * committed together at the end, and only if no package had an error and it is no dry run.
 * Removing a script is a step with its own undo, beside the file changes.
 */
#include "migrate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "cargo_check.hpp"
#include "check.hpp"
#include "condition.hpp"
#include "migrate_plan.hpp"
#include "probes.hpp"
#include "report.hpp"
#include "sources.hpp"
#include "transaction.hpp"
#include "vcs.hpp"
#include "write.hpp"

namespace kg::tool {

namespace {

namespace fs = std::filesystem;

void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

// `NAME=SELECTOR` from `--cfg`, the selector read as `eval` reads one.
Expected<std::pair<std::string, std::string>> given_mapping(const std::string& arg) {
  const size_t eq = arg.find('=');
  // Without an `=` this is the whole argument, so the test for npos below is what refuses it.
  const std::string name = arg.substr(0, eq);
  if (eq == std::string::npos || name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
    return Failure("`--cfg " + arg + "`: expected NAME=SELECTOR, such as `--cfg no_alloc='before(1.36)'`");
  const std::string selector = arg.substr(eq + 1);
  lexer::Lexed lexed = lexer::lex(selector);
  if (lexed.error) return Failure("`--cfg " + arg + "`: " + lexed.error->message);
  // Parsed only to refuse a bad selector early, before any package is read; the text is what goes
  // on, and migrate_package makes the condition from it.
  Parsed parsed = parse_selector(selector, lexed);
  if (!parsed.expr) return Failure("`--cfg " + arg + "`: " + parsed.message);
  return std::pair{name, one_line(selector)};
}

std::string lines_of(const std::vector<uint32_t>& lines, const std::string& script) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? ", " : "") + script + ":" + std::to_string(lines[i]);
  return out;
}

// A file the migration means to change, held until the check decides.
// A build script the migration removes, as it was read.
struct Script {
  fs::path root;  // its package's folder
  fs::path path;
  std::string name;
  // The whole text, held in memory so that restore_script can write it back.
  std::string before;
  // The file's stamp when it was read; remove_script refuses if it has changed since.
  FileStamp read;
};

// Declared ahead because migrate_package binds both into a step; the bodies follow further down.
Expected<void> remove_script(const Script& script);
Expected<void> restore_script(const Script& script);

// One package: the mapping, every edit, and what becomes of the manifest
// and the build script, with what is to be written added to `writes`.
// False when something could not be read.
bool migrate_package(const PackageSources& pkg, const MigrateOptions& options,
                     const std::vector<std::pair<std::string, std::string>>& given, Transaction& writes, std::FILE* out,
                     std::FILE* err) {
  // An unreadable build script or manifest returns at once, while a bad source file only clears
  // this flag, so that one run reports all such files.
  bool ok = true;
  std::string script_text;
  FileStamp script_stamp;
  put(out, "migrate `" + pkg.name + "`" + (options.dry_run ? " (dry run: nothing is written)" : "") + "\n");
  Probes probes;
  std::string script_name;
  if (pkg.build_script) {
    script_name = shown_path(*pkg.build_script, pkg.root);
    Expected<std::string> script = read_source(*pkg.build_script, &script_stamp);
    if (!script) {
      put(err, "error: cannot read `" + script_name + "`: " + script.failure().message + "\n");
      return false;
    }
    script_text = *script;
    // Without a build script `probes` stays empty, and the mapping comes from `--cfg` alone.
    probes = read_probes(*script);
    if (probes.error) {
      put(err, "error: `" + script_name + "`: " + *probes.error + "\n");
      return false;
    }
  }
  CfgMap map;
  std::map<std::string, std::string> from;
  for (const MappedCfg& m : probes.mapped) {
    map[m.name] = m.when;
    from[m.name] = "inferred at " + lines_of(m.lines, script_name);
  }
  // Runs after the inferred ones, so that a given selector replaces an inferred one of the same
  // name; of two given for one name the later wins.
  for (const auto& [name, selector] : given) {
    map[name] = text_condition(selector);
    from[name] = "given";
  }
  put(out, "  mapping:\n");
  if (map.empty()) put(out, "    none: the build script sets no cfg from the compiler's version or channel alone\n");
  for (const auto& [name, c] : map) put(out, "    " + name + " = " + selector_of(c) + "    (" + from[name] + ")\n");
  // A cfg that the probes could not map drops out of this list once `--cfg` gives it a selector,
  // and then no longer holds the build script back. The pointers lead into `probes`, which lives
  // to the end of the function.
  std::vector<const KeptCfg*> kept;
  for (const KeptCfg& k : probes.kept)
    if (!map.count(k.name)) kept.push_back(&k);
  if (!kept.empty()) {
    put(out, "  kept, the build script goes on setting them:\n");
    for (const KeptCfg* k : kept)
      put(out, "    " + (k->name.empty() ? std::string("a cfg") : k->name) + " (" + script_name + ":" +
                   std::to_string(k->line) + "): " + k->reason + "\n");
  }

  put(out, "  edits:\n");
  std::set<std::string> still_needed;
  size_t edits = 0;
  for (const fs::path& path : pkg.files) {
    const std::string name = shown_path(path, pkg.root);
    FileStamp stamp;
    Expected<std::string> text = read_source(path, &stamp);
    if (!text) {
      put(err, "error: cannot read `" + name + "`: " + text.failure().message + "\n");
      ok = false;
      continue;
    }
    lexer::Lexed lexed = lexer::lex(*text);
    if (lexed.error) {
      put(err, "error: `" + name + ":" + std::to_string(lexed.error->line) + ":" + std::to_string(lexed.error->column) +
                   "`: " + lexed.error->message + "\n");
      ok = false;
      continue;
    }
    MigrationPlan plan = plan_migration(*text, lexed.tokens, map);
    Lines lines(*text);
    // Notes carry byte offsets; this makes them `name:line:column` in the original text, before
    // any edit.
    auto at = [&](uint32_t offset) {
      const Location l = lines.locate(Range{offset, offset});
      return name + ":" + std::to_string(l.line) + ":" + std::to_string(l.column);
    };
    for (const MigrationNote& n : plan.changes) put(out, "    " + at(n.at) + ": " + n.what + "\n");
    for (const MigrationNote& n : plan.left) put(out, "    " + at(n.at) + ": left: " + n.what + "\n");
    edits += plan.edits.size();
    if (!plan.edits.empty()) {
      // Made first, because the next statement moves the original text away.
      std::string after = apply_edits(*text, plan.edits);
      writes.plan(FileChange{pkg.root, path, name, std::move(*text), std::move(after), stamp, 0, {}, {}, {}});
    }
    // Gathered over all files: one attribute in one file that still tests a name is enough to keep
    // the script.
    still_needed.insert(plan.still_needed.begin(), plan.still_needed.end());
  }
  // Errors from collecting the sources; they fail the package too, but only after the readable
  // files were reported.
  for (const std::string& e : pkg.errors) {
    put(err, "error: " + e + "\n");
    ok = false;
  }
  // The script goes only if nothing depends on it: no other work left in it, no cfg it must go on
  // setting, and no mapped name still tested. A single leftover of any kind keeps the whole file.
  const bool script_goes = pkg.build_script && probes.remaining.empty() && kept.empty() && still_needed.empty();
  // The dependency is needed only once some source was edited, so a mapping that no file uses
  // leaves the manifest alone.
  if (!map.empty() && edits > 0) {
    put(out, "    " + shown_path(pkg.manifest, pkg.root) + ": `kestrelgate = \"" + options.version +
                 "\"` added to `[dependencies]` unless it is there" +
                 (script_goes ? ", and its `build` key removed" : "") + "\n");
    FileStamp stamp;
    Expected<std::string> manifest = read_source(pkg.manifest, &stamp);
    if (!manifest) {
      put(err, "error: cannot read `" + shown_path(pkg.manifest, pkg.root) + "`: " + manifest.failure().message + "\n");
      return false;
    }
    std::string after = migrated_manifest(*manifest, options.version, script_goes);
    // Equal when the dependency is already there and no `build` key was dropped; then there is
    // nothing to write.
    if (after != *manifest) {
      writes.plan(FileChange{pkg.root,
                             pkg.manifest,
                             shown_path(pkg.manifest, pkg.root),
                             std::move(*manifest),
                             std::move(after),
                             stamp,
                             0,
                             {},
                             {},
                             {}});
    }
    if (script_goes) {
      // The lambdas below hold copies of this, since they run during the commit, after this
      // function has returned.
      const Script script{pkg.root, *pkg.build_script, script_name, script_text, script_stamp};
      writes.plan(Step{"remove", script_name, [script] { return remove_script(script); },
                       [script] { return restore_script(script); }, false});
    }
  }
  if (edits == 0 && map.empty()) put(out, "    none\n");

  if (pkg.build_script) {
    std::vector<const Remaining*> remaining;
    for (const Remaining& r : probes.remaining) remaining.push_back(&r);
    if (script_goes) {
      put(out, "  `" + script_name + "` is accounted for: it goes, with the manifest's `build` key\n");
    } else {
      put(out, "  `" + script_name + "` stays, for:\n");
      for (const Remaining* r : remaining)
        put(out, "    " + script_name + ":" + std::to_string(r->line) + ": " + r->what + "\n");
      for (const KeptCfg* k : kept)
        put(out, "    " + script_name + ":" + std::to_string(k->line) + ": sets `" +
                     (k->name.empty() ? std::string("a cfg") : k->name) + "`\n");
      for (const std::string& n : still_needed) put(out, "    `" + n + "`, which an inner attribute tests\n");
      // Lines that could be deleted by hand from a script that stays: those that set a mapped cfg
      // no longer needed, and those that declare only such names. A line declaring one mapped and
      // one unmapped name is not listed.
      std::vector<uint32_t> idle;
      for (const MappedCfg& m : probes.mapped)
        if (!still_needed.count(m.name)) idle.insert(idle.end(), m.lines.begin(), m.lines.end());
      // The test for empty matters, as all_of is true of an empty list.
      for (const CheckCfgLine& c : probes.check_cfg)
        if (!c.names.empty() && std::all_of(c.names.begin(), c.names.end(), [&](const std::string& n) {
              return map.count(n) && !still_needed.count(n);
            }))
          idle.push_back(c.line);
      // Two lists were joined, so they are put back into line order.
      std::sort(idle.begin(), idle.end());
      if (!idle.empty())
        put(out, "  lines of it that serve nothing once migrated: " + lines_of(idle, script_name) + "\n");
    }
  }
  return ok;
}

}  // namespace

// Goes line by line and copies what it does not change byte for byte, so comments, order and
// spacing survive. It may leave out the `build` key and may add one dependency line.
std::string migrated_manifest(std::string_view manifest, std::string_view version, bool drop_build) {
  // One CRLF anywhere decides the ending of the added lines; copied lines keep their own.
  const std::string eol = manifest.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  std::string table;  // the table the line is in
  bool depends = false;
  size_t dependencies_end = std::string::npos;  // where the `[dependencies]` header's line ends in `out`
  for (size_t at = 0; at < manifest.size();) {
    const size_t nl = manifest.find('\n', at);
    const size_t next = nl == std::string_view::npos ? manifest.size() : nl + 1;
    const std::string_view line = manifest.substr(at, next - at);
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    auto key_is = [&](std::string_view key) {
      if (trimmed.substr(0, key.size()) != key) return false;
      std::string_view rest = trimmed.substr(key.size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // What follows the key must be `=` or `.`, so `build = "x"` and `kestrelgate.workspace =
      // true` match, while `build-x = 1` does not match `build`.
      return !rest.empty() && (rest.front() == '=' || rest.front() == '.');
    };
    const bool header = !trimmed.empty() && trimmed.front() == '[';
    if (header) {
      table = std::string(trimmed);
      if (table == "[dependencies.kestrelgate]") depends = true;
    } else if (table == "[dependencies]" && key_is("kestrelgate")) {
      depends = true;
    }
    at = next;
    // Skipped only directly in `[package]`; a key named `build` in another table is copied.
    if (drop_build && !header && table == "[package]" && key_is("build")) continue;
    out += line;
    if (header && table == "[dependencies]") {
      // A header on the last line may lack its newline, and the entry would then land on the same
      // line.
      if (out.back() != '\n') out += eol;
      // An offset into `out`, not into `manifest`: the two differ once a `build` line was dropped.
      dependencies_end = out.size();
    }
  }
  // The dependency is there already, so only the dropped key, if any, makes a difference.
  if (depends) return out;
  const std::string entry = "kestrelgate = \"" + std::string(version) + "\"" + eol;
  if (dependencies_end != std::string::npos) return out.insert(dependencies_end, entry);
  // No `[dependencies]` table: one is added at the end, after an empty line, which needs the last
  // line to be ended first.
  if (!out.empty() && out.back() != '\n') out += eol;
  return out + eol + "[dependencies]" + eol + entry;
}

namespace {

// Removes the build script if it is still the regular file of one link,
// inside `root`, that was read; a Failure says why it was not.
Expected<void> remove_script(const Script& script) {
  std::error_code ec;
  // Resolves the folder and not the script itself, so that a script that is a link is still seen
  // as one by lstat below.
  const fs::path parent = fs::canonical(script.path.parent_path(), ec);
  // Not called after an error, because a success here would clear `ec` and hide it.
  const fs::path inside = ec ? fs::path() : fs::canonical(script.root, ec);
  const fs::path rel = parent.lexically_relative(inside);
  // With the root at `/w/app`, a script in `/w` gives `..` and is refused, while one directly in
  // the root gives `.` and passes.
  if (ec || rel.empty() || *rel.begin() == "..") return Failure("it is outside the package");
  struct stat st;
  if (::lstat(script.path.c_str(), &st) != 0) return Failure(std::strerror(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Failure("it is a link, or has other names");
  // Somebody may have edited the script between planning and now; removing it would lose that
  // work, and the undo would bring back the older text.
  if (stamp_of(st) != script.read) return Failure("it changed since it was read");
  if (::unlink(script.path.c_str()) != 0) return Failure(std::strerror(errno));
  return {};
}

// Puts a removed build script back, never over a file that has come in its place.
Expected<void> restore_script(const Script& script) {
  // O_EXCL makes this fail if anything exists at the path, a link included.
  const int fd = ::open(script.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Failure(std::strerror(errno));
  size_t done = 0;
  while (done < script.before.size()) {
    // write may take fewer bytes than asked, so the loop goes on from `done`.
    const ssize_t n = ::write(fd, script.before.data() + done, script.before.size() - done);
    if (n <= 0) {
      ::close(fd);
      return Failure(std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Kept in a variable so that the file is closed whether or not the sync worked.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) return Failure(std::strerror(errno));
  return {};
}

// Writes the migration as one transaction, checked; false when it was not
// written, or was put back.
bool write_checked(Transaction& w, const std::vector<PackageSources>& packages, const MigrateOptions& options,
                   std::FILE* out, std::FILE* err) {
  // Nothing to change counts as success, and no check is run. Past this line at least one package
  // planned something, so `packages.front()` exists.
  if (w.empty()) return true;
  // Stays empty with `--no-check`, which is how commit is told that there is nothing to check.
  std::optional<CheckRequest> request;
  std::vector<CheckUnit> units;
  if (options.check) {
    request.emplace();
    request->cargo = options.packages.cargo;
    request->manifest = packages.front().manifest.string();
    for (const PackageSources& pkg : packages) request->packages.push_back(pkg.name);
    request->offline = options.packages.offline;
    request->features = options.packages.features;
    for (const PackageSources& pkg : packages) units.insert(units.end(), pkg.units.begin(), pkg.units.end());
  }
  Wording wording;
  wording.command = "the migration";
  wording.unchecked =
      ", so the migration could not be checked and nothing was written: pass `--no-check` to write without it";
  wording.without = ", so it is checked without it";
  wording.put_back = ", so every file it wrote is put back as it was";
  wording.nothing_built = "`cargo check` fails before the migration, on every target, so nothing was written";
  Terms terms;
  terms.whole = true;
  terms.needs_a_build = true;
  if (!w.commit(
          request, units, wording, err, [&](size_t, const std::string& message) { tell(err, message); }, terms))
    return false;
  // One file and one script give `migrated: 1 file written, 1 build script removed`, followed by
  // the word on `cargo check` if it ran.
  std::string done = "migrated: " + std::to_string(w.size()) + (w.size() == 1 ? " file" : " files") + " written";
  if (w.steps() > 0) done += ", " + std::to_string(w.steps()) + " build script removed";
  if (options.check) done += ", and `cargo check` passes";
  put(out, done + "\n");
  return true;
}

}  // namespace

// Gives 0 when all went well, dry runs included, and 2 when a package had errors or the writing
// failed. A bad `--cfg`, sources that cannot be collected, or a refusal over version control come
// back as a Failure before any package is planned.
Expected<int> migrate(const MigrateOptions& options, std::FILE* out, std::FILE* err) {
  std::vector<std::pair<std::string, std::string>> given;
  for (const std::string& arg : options.given) {
    KG_TOOL_TRY(auto mapping, given_mapping(arg));
    given.push_back(std::move(mapping));
  }
  KG_TOOL_TRY(const std::vector<PackageSources> packages, package_sources(options.packages));
  // A dry run writes nothing, so the state of version control does not matter to it.
  if (!options.dry_run) {
    // Every package is checked before any file changes.
    for (const PackageSources& pkg : packages)
      KG_TOOL_CHECK(vcs_allows_fix(pkg.root, options.allow_no_vcs, options.allow_dirty, "migrate"));
  }
  bool ok = true;
  Transaction writes;
  // The call stands before `&& ok`, so that later packages are still planned and reported after
  // one has failed.
  for (const PackageSources& pkg : packages) ok = migrate_package(pkg, options, given, writes, out, err) && ok;
  // An error in one package stops the writing for all of them; the planned changes are dropped
  // with `writes`.
  if (!ok) return 2;
  if (options.dry_run) return 0;
  return write_checked(writes, packages, options, out, err) ? 0 : 2;
}

}  // namespace kg::tool
