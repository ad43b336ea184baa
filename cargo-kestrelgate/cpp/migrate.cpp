#include "migrate.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "check.hpp"
#include "condition.hpp"
#include "migrate_plan.hpp"
#include "probes.hpp"
#include "report.hpp"

namespace kg::tool {

namespace {

namespace fs = std::filesystem;

void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

// `NAME=SELECTOR` from `--cfg`, the selector read as `eval` reads one.
Expected<std::pair<std::string, std::string>> given_mapping(const std::string& arg) {
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  if (eq == std::string::npos || name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
    return Failure("`--cfg " + arg + "`: expected NAME=SELECTOR, such as `--cfg no_alloc='before(1.36)'`");
  const std::string selector = arg.substr(eq + 1);
  lexer::Lexed lexed = lexer::lex(selector);
  if (lexed.error) return Failure("`--cfg " + arg + "`: " + lexed.error->message);
  Parsed parsed = parse_selector(selector, lexed);
  if (!parsed.expr) return Failure("`--cfg " + arg + "`: " + parsed.message);
  return std::pair{name, one_line(selector)};
}

std::string lines_of(const std::vector<uint32_t>& lines, const std::string& script) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? ", " : "") + script + ":" + std::to_string(lines[i]);
  return out;
}

// One package: the mapping, every edit, and what becomes of the manifest
// and the build script. False when something could not be read.
bool migrate_package(const PackageSources& pkg, const MigrateOptions& options,
                     const std::vector<std::pair<std::string, std::string>>& given, std::FILE* out, std::FILE* err) {
  bool ok = true;
  put(out, "migrate `" + pkg.name + "`" + (options.dry_run ? " (dry run: nothing is written)" : "") + "\n");
  Probes probes;
  std::string script_name;
  if (pkg.build_script) {
    script_name = shown_path(*pkg.build_script, pkg.root);
    Expected<std::string> script = read_source(*pkg.build_script);
    if (!script) {
      put(err, "error: cannot read `" + script_name + "`: " + script.failure().message + "\n");
      return false;
    }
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
  for (const auto& [name, selector] : given) {
    map[name] = text_condition(selector);
    from[name] = "given";
  }
  put(out, "  mapping:\n");
  if (map.empty()) put(out, "    none: the build script sets no cfg from the compiler's version or channel alone\n");
  for (const auto& [name, c] : map) put(out, "    " + name + " = " + selector_of(c) + "    (" + from[name] + ")\n");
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
    Expected<std::string> text = read_source(path);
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
    auto at = [&](uint32_t offset) {
      const Location l = lines.locate(Range{offset, offset});
      return name + ":" + std::to_string(l.line) + ":" + std::to_string(l.column);
    };
    for (const MigrationNote& n : plan.changes) put(out, "    " + at(n.at) + ": " + n.what + "\n");
    for (const MigrationNote& n : plan.left) put(out, "    " + at(n.at) + ": left: " + n.what + "\n");
    edits += plan.edits.size();
    still_needed.insert(plan.still_needed.begin(), plan.still_needed.end());
  }
  for (const std::string& e : pkg.errors) {
    put(err, "error: " + e + "\n");
    ok = false;
  }
  if (!map.empty())
    put(out, "    " + shown_path(pkg.manifest, pkg.root) + ": `kestrelgate = \"" + options.version +
                 "\"` added to `[dependencies]` unless it is there\n");
  if (edits == 0 && map.empty()) put(out, "    none\n");

  if (pkg.build_script) {
    std::vector<const Remaining*> remaining;
    for (const Remaining& r : probes.remaining) remaining.push_back(&r);
    if (remaining.empty() && kept.empty() && still_needed.empty()) {
      put(out, "  `" + script_name + "` is accounted for: it goes, with the manifest's `build` key\n");
    } else {
      put(out, "  `" + script_name + "` stays, for:\n");
      for (const Remaining* r : remaining)
        put(out, "    " + script_name + ":" + std::to_string(r->line) + ": " + r->what + "\n");
      for (const KeptCfg* k : kept)
        put(out, "    " + script_name + ":" + std::to_string(k->line) + ": sets `" +
                     (k->name.empty() ? std::string("a cfg") : k->name) + "`\n");
      for (const std::string& n : still_needed) put(out, "    `" + n + "`, which an inner attribute tests\n");
      std::vector<uint32_t> idle;
      for (const MappedCfg& m : probes.mapped)
        if (!still_needed.count(m.name)) idle.insert(idle.end(), m.lines.begin(), m.lines.end());
      for (const CheckCfgLine& c : probes.check_cfg)
        if (!c.names.empty() && std::all_of(c.names.begin(), c.names.end(), [&](const std::string& n) {
              return map.count(n) && !still_needed.count(n);
            }))
          idle.push_back(c.line);
      std::sort(idle.begin(), idle.end());
      if (!idle.empty())
        put(out, "  lines of it that serve nothing once migrated: " + lines_of(idle, script_name) + "\n");
    }
  }
  return ok;
}

}  // namespace

Expected<int> migrate(const MigrateOptions& options, std::FILE* out, std::FILE* err) {
  if (!options.dry_run) return Failure("`migrate` writes nothing yet: pass `--dry-run` to see the migration it plans");
  std::vector<std::pair<std::string, std::string>> given;
  for (const std::string& arg : options.given) {
    KG_TOOL_TRY(auto mapping, given_mapping(arg));
    given.push_back(std::move(mapping));
  }
  KG_TOOL_TRY(const std::vector<PackageSources> packages, package_sources(options.packages));
  bool ok = true;
  for (const PackageSources& pkg : packages) ok = migrate_package(pkg, options, given, out, err) && ok;
  return ok ? 0 : 2;
}

}  // namespace kg::tool
