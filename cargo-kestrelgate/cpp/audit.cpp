#include "audit.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "check.hpp"
#include "color.hpp"
#include "failure.hpp"
#include "fix.hpp"
#include "lexer.hpp"
#include "manifest.hpp"
#include "report.hpp"
#include "scan.hpp"
#include "source_host.hpp"
#include "vcs.hpp"
#include "workspace.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

struct Package {
  fs::path root;
  fs::path manifest;
  Manifest m;
  Floor floor;
  std::string floor_text;  // as written
  std::string floor_from;  // "rust-version" or "--msrv"
  std::vector<std::string> crates;
};

// A path as the user can open it from where the tool runs: relative to the
// working directory when that is inside `root` or the path is below it,
// absolute otherwise.
std::string shown(const fs::path& p, const fs::path& root = fs::path()) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) {
    fs::path rel = p.lexically_relative(cwd);
    fs::path up = root.empty() ? fs::path() : cwd.lexically_relative(root);
    bool inside = !up.empty() && *up.begin() != "..";
    if (!rel.empty() && (*rel.begin() != ".." || inside)) return rel.generic_string();
  }
  return p.generic_string();
}

// The offset of the first byte that breaks UTF-8, or npos.
size_t invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// What the kind of a file that is not a regular one is called.
const char* kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a directory";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

std::string too_large() { return "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB, more than any source"; }

// The whole of a regular file of at most kMaxFileSize bytes; nullopt with
// `why` set otherwise. Devices, FIFOs and sockets are never opened for
// reading, so nothing blocks or streams without end.
std::optional<std::string> read_file(const fs::path& p, std::string& why) {
  std::error_code ec;
  fs::file_status status = fs::status(p, ec);
  if (ec) {
    why = ec.message();
    return std::nullopt;
  }
  if (status.type() != fs::file_type::regular) {
    why = std::string(kind_of(status.type())) + ", not a regular file";
    return std::nullopt;
  }
  // The file may have been replaced since; what is opened is checked again.
#ifdef _WIN32
  std::FILE* f = std::fopen(p.string().c_str(), "rb");
#else
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    why = "not a regular file";
    return std::nullopt;
  }
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (f == nullptr && fd >= 0) ::close(fd);
#endif
  if (f == nullptr) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
#ifndef _WIN32
  // The whole file in one block: growing by doubling would hold two copies
  // at once, and up to twice the file.
  text.reserve(static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kMaxFileSize))) + 1);
#endif
  char buf[1 << 16];
  size_t n = 0;
  while (text.size() <= kMaxFileSize && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  int error = errno;
  std::fclose(f);
  if (failed) {
    why = std::strerror(error);
    return std::nullopt;
  }
  if (text.size() > kMaxFileSize) {
    why = too_large();
    return std::nullopt;
  }
  return text;
}

// A manifest's text, which must be readable UTF-8.
Manifest load_manifest(const fs::path& p) {
  std::string why;
  std::optional<std::string> text = read_file(p, why);
  if (!text) throw Failure("cannot read `" + shown(p) + "`: " + why);
  if (invalid_utf8(*text) != std::string_view::npos) throw Failure("`" + shown(p) + "` is not valid UTF-8");
  Manifest m = read_manifest(*text);
  if (!m.error.empty()) throw Failure("`" + shown(p) + ":" + std::to_string(m.error_line) + "`: " + m.error);
  return m;
}

// The workspace a package inherits from: the one it names, or the nearest
// manifest with `[workspace]` at or above it.
std::pair<fs::path, Manifest> workspace_of(const Package& pkg) {
  if (pkg.m.workspace_path) {
    fs::path p = (pkg.root / *pkg.m.workspace_path / "Cargo.toml").lexically_normal();
    return {p, load_manifest(p)};
  }
  if (pkg.m.workspace) return {pkg.manifest, pkg.m};
  for (fs::path dir = pkg.root.parent_path();; dir = dir.parent_path()) {
    fs::path p = dir / "Cargo.toml";
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      Manifest m = load_manifest(p);
      if (m.workspace) return {p, m};
    }
    if (dir == dir.root_path() || dir.empty()) break;
  }
  throw Failure("`" + shown(pkg.manifest) +
                "` inherits `rust-version` from its workspace, but no workspace is above it");
}

// A version as cargo takes one for `rust-version`: one to three numbers
// without leading zeros, nothing else.
bool cargo_version(std::string_view text) {
  size_t parts = 0;
  for (size_t lo = 0;;) {
    size_t dot = std::min(text.find('.', lo), text.size());
    std::string_view part = text.substr(lo, dot - lo);
    if (part.empty() || (part.size() > 1 && part[0] == '0') ||
        part.find_first_not_of("0123456789") != std::string_view::npos || ++parts > 3)
      return false;
    if (dot == text.size()) return true;
    lo = dot + 1;
  }
}

// The package whose manifest `p` is, with its minimum version and the names
// it knows kestrelgate by.
Package load_package(const fs::path& p, Manifest m, const AuditOptions& options) {
  Package pkg;
  pkg.m = std::move(m);
  pkg.root = p.parent_path();
  pkg.manifest = p;

  // Cargo rejects a manifest whose own `rust-version` is no version, so the
  // audit does too, even when `--msrv` stands in for it.
  if (options.msrv && pkg.m.rust_version_present && !pkg.m.rust_version_inherited) {
    if (!pkg.m.rust_version)
      throw Failure("`" + shown(pkg.manifest) + "`: `rust-version` is not a string like \"1.70\"");
    if (!cargo_version(*pkg.m.rust_version))
      throw Failure("`" + shown(pkg.manifest) + "`: `rust-version` is \"" + *pkg.m.rust_version +
                    "\", not a version like 1.70 or 1.70.1");
  }

  if (options.msrv) {
    std::optional<Floor> floor = read_floor(*options.msrv);
    if (!floor) throw Failure("`--msrv " + *options.msrv + "` is not a release number like 1.70 or 1.70.1");
    pkg.floor = *floor;
    pkg.floor_text = *options.msrv;
    pkg.floor_from = "--msrv";
  } else {
    fs::path from = pkg.manifest;
    std::optional<std::string> text = pkg.m.rust_version;
    bool present = pkg.m.rust_version_present;
    const char* key = "rust-version";
    if (pkg.m.rust_version_inherited) {
      auto [ws_path, ws] = workspace_of(pkg);
      from = ws_path;
      text = ws.workspace_rust_version;
      present = ws.workspace_rust_version_present;
      key = "workspace.package.rust-version";
    }
    if (!present) throw Failure("`" + shown(from) + "` has no `" + key + "`: add one, or pass --msrv 1.N");
    if (!text) throw Failure("`" + shown(from) + "`: `" + key + "` is not a string like \"1.70\"");
    std::optional<Floor> floor = read_floor(*text);
    if (!floor)
      throw Failure("`" + shown(from) + "`: `" + key + "` is \"" + *text +
                    "\", not a release number like 1.70 or 1.70.1");
    pkg.floor = *floor;
    pkg.floor_text = *text;
    pkg.floor_from = "rust-version";
  }

  pkg.crates.emplace_back("kestrelgate");
  for (const std::string& alias : pkg.m.kestrelgate_aliases) pkg.crates.push_back(alias);
  return pkg;
}

// The nearest manifest at or above `options.path`.
std::pair<fs::path, Manifest> nearest_manifest(const AuditOptions& options) {
  std::error_code ec;
  fs::path start = fs::canonical(options.path, ec);
  if (ec) throw Failure("`" + options.path + "`: " + ec.message());
  if (!fs::is_directory(start, ec)) start = start.parent_path();
  for (fs::path dir = start;; dir = dir.parent_path()) {
    fs::path p = dir / "Cargo.toml";
    if (fs::is_regular_file(p, ec)) return {p, load_manifest(p)};
    if (dir == dir.root_path() || dir.empty())
      throw Failure("`" + options.path + "` is not inside a package: no `Cargo.toml` at or above it");
  }
}

// The workspace root of the manifest `p`: itself when it has `[workspace]`,
// the one its `package.workspace` names, else the nearest above; a package
// in none is a workspace of its own.
std::pair<fs::path, Manifest> workspace_root(const fs::path& p, const Manifest& m) {
  if (m.workspace) return {p, m};
  if (m.workspace_path) {
    fs::path root = (p.parent_path() / *m.workspace_path / "Cargo.toml").lexically_normal();
    return {root, load_manifest(root)};
  }
  std::error_code ec;
  for (fs::path dir = p.parent_path().parent_path();; dir = dir.parent_path()) {
    fs::path up = dir / "Cargo.toml";
    if (fs::is_regular_file(up, ec)) {
      Manifest w = load_manifest(up);
      if (w.workspace) return {up, w};
    }
    if (dir == dir.root_path() || dir.empty()) break;
  }
  return {p, m};
}

// The packages to audit, chosen as cargo chooses them: `-p` names, or
// `--workspace`, or at a virtual root its default members (else all), or
// the package at or above the path.
std::vector<Package> select_packages(const AuditOptions& options) {
  auto [p, m] = nearest_manifest(options);
  const bool whole = options.workspace || !options.packages.empty();
  // At a root package, cargo takes the root alone unless `default-members` says otherwise.
  if (!whole && m.package && !(m.workspace && m.default_members)) return {load_package(p, m, options)};

  auto [root, ws] = workspace_root(p, m);
  std::vector<std::string> errors;
  std::vector<fs::path> dirs = member_dirs(root.parent_path(), ws.members, ws.exclude, errors);
  if (!errors.empty()) throw Failure("`" + shown(root) + "`: " + errors.front());
  std::vector<std::pair<fs::path, Manifest>> members;
  if (ws.package) members.emplace_back(root, ws);
  for (const fs::path& dir : dirs) {
    fs::path mp = dir / "Cargo.toml";
    if (mp == root) continue;
    Manifest mm = load_manifest(mp);
    if (mm.package) members.emplace_back(mp, std::move(mm));
  }
  if (members.empty()) throw Failure("`" + shown(root) + "` is a workspace without members");

  std::vector<Package> out;
  if (!options.packages.empty()) {
    for (const std::string& name : options.packages) {
      auto it = std::find_if(members.begin(), members.end(), [&](const auto& x) { return x.second.name == name; });
      if (it == members.end()) {
        std::string list;
        for (const auto& x : members) list += (list.empty() ? "" : ", ") + x.second.name;
        std::string message = "package `" + name + "` is not a member of the workspace at `" + shown(root);
        message += "`; its members are: ";
        message += list;
        throw Failure(message);
      }
      if (std::none_of(out.begin(), out.end(), [&](const Package& q) { return q.manifest == it->first; }))
        out.push_back(load_package(it->first, it->second, options));
    }
    return out;
  }
  if (!options.workspace && ws.default_members) {
    std::vector<fs::path> chosen = member_dirs(root.parent_path(), *ws.default_members, {}, errors);
    if (!errors.empty()) throw Failure("`" + shown(root) + "`: " + errors.front());
    for (const auto& [mp, mm] : members)
      if (std::find(chosen.begin(), chosen.end(), mp.parent_path()) != chosen.end())
        out.push_back(load_package(mp, mm, options));
    return out;
  }
  for (const auto& [mp, mm] : members) out.push_back(load_package(mp, mm, options));
  return out;
}

// A member may take its dependency from `[workspace.dependencies]`
// (`gate.workspace = true`), where the rename is written.
void add_workspace_aliases(Package& pkg) {
  auto [root, ws] = workspace_root(pkg.manifest, pkg.m);
  if (root == pkg.manifest) return;
  for (const std::string& alias : ws.kestrelgate_aliases)
    if (std::find(pkg.crates.begin(), pkg.crates.end(), alias) == pkg.crates.end()) pkg.crates.push_back(alias);
}

// The `.rs` files below `dir`, leaving out build output, packages of their
// own and linked folders; folder by folder from a list, however deep.
void collect(const fs::path& top, std::vector<fs::path>& files, std::vector<std::string>& errors) {
  std::vector<fs::path> dirs{top};
  while (!dirs.empty()) {
    fs::path dir = std::move(dirs.back());
    dirs.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      errors.push_back("cannot read `" + shown(dir) + "`: " + ec.message());
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::error_code kind;
      if (it->is_directory(kind)) {
        // A linked folder could lead back up the tree; the package's own folders are real ones.
        if (p.filename() == "target" || it->is_symlink(kind) || fs::exists(p / "Cargo.toml", kind)) continue;
        dirs.push_back(p);
      } else if (p.extension() == ".rs") {
        files.push_back(p);
      }
    }
    if (ec) errors.push_back("cannot read `" + shown(dir) + "`: " + ec.message());
  }
}

std::vector<fs::path> package_files(const Package& pkg, std::vector<std::string>& errors) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const char* dir : {"src", "tests", "examples", "benches"})
    if (fs::is_directory(pkg.root / dir, ec)) collect(pkg.root / dir, files, errors);
  if (!pkg.m.build_disabled) {
    fs::path build = pkg.root / (pkg.m.build ? *pkg.m.build : "build.rs");
    if (fs::is_regular_file(build, ec))
      files.push_back(build.lexically_normal());
    else if (pkg.m.build)
      errors.push_back("cannot read `" + shown(build) + "`, the build script `" + shown(pkg.manifest) + "` names");
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::string channels_phrase(Channels c) {
  if (c.is_all()) return "";
  std::vector<const char*> names;
  if (c.stable) names.push_back("stable");
  if (c.beta) names.push_back("beta");
  if (c.nightly) names.push_back("nightly");
  if (c.dev) names.push_back("dev");
  std::string out;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += k + 1 == names.size() ? " or " : ", ";
    out += names[k];
  }
  return out + " ";
}

// A selector as a report shows it: no longer than a source line is shown,
// cut at a character with `...`.
std::string shortened(const std::string& selector) {
  size_t chars = 0;
  for (size_t i = 0; i < selector.size(); ++i) {
    if ((static_cast<unsigned char>(selector[i]) & 0xC0) == 0x80) continue;
    if (++chars > kShownChars) return selector.substr(0, i) + "...";
  }
  return selector;
}

std::string help_for(const Outcome& o) {
  const bool always = o.kind == Outcome::Kind::Always;
  switch (o.macro) {
    case Macro::Cfg:
      return always ? "it is always `true`: replace it with `true`"
                    : "it is always `false`: replace it with `false` and remove the code it guards";
    case Macro::Attr:
      if (o.constness)
        return always ? "the function is always `const`: write `const fn` and remove the attribute"
                      : "the function is never `const`: remove the attribute";
      return always ? "the attribute always applies: write it without `kestrelgate::attr`"
                    : "the attribute never applies: remove it";
    default:
      return always ? "the item is always kept: remove the attribute"
                    : "the item is never compiled: remove it together with the attribute";
  }
}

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
  size_t derive_order = 0;  // derives above their gates
  size_t fixed = 0;         // gates rewritten
  size_t fixed_files = 0;
  size_t left = 0;  // findings `--fix` left as they were

  size_t& of(Outcome::Kind kind) {
    switch (kind) {
      case Outcome::Kind::Always:
        return always;
      case Outcome::Kind::Never:
        return never;
      case Outcome::Kind::Malformed:
        return malformed;
      case Outcome::Kind::Skipped:
        return skipped;
      case Outcome::Kind::Depends:
        break;
    }
    return depends;
  }
};

// One JSON object on one line, its fields in the order they are added.
class Json {
 public:
  Json& text(std::string_view key, std::string_view value) { return raw(key, json_string(value)); }
  Json& number(std::string_view key, size_t value) { return raw(key, std::to_string(value)); }
  Json& raw(std::string_view key, const std::string& value) {
    out_ += out_.empty() ? "{" : ",";
    out_ += json_string(key) + ":" + value;
    return *this;
  }
  std::string line() const { return out_ + "}\n"; }

 private:
  std::string out_;
};

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

class Auditor {
 public:
  Auditor(const Package& pkg, const AuditOptions& options, std::FILE* out, std::FILE* err)
      : pkg_(pkg), options_(options), out_(out), err_(err) {}

  void error(const std::string& message) {
    ++tally_.errors;
    put(err_, "error: " + message + "\n");
  }

  void file(const fs::path& path) {
    ++tally_.files;
    const std::string name = shown(path, pkg_.root);
    std::string why;
    std::optional<std::string> text = read_file(path, why);
    if (!text) return error("cannot read `" + name + "`: " + why);
    Lines lines(*text);
    if (size_t bad = invalid_utf8(*text); bad != std::string_view::npos) {
      Location at = lines.locate(Range{static_cast<uint32_t>(bad), static_cast<uint32_t>(bad)});
      return error("`" + name + "` is not valid UTF-8 (at " + std::to_string(at.line) + ":" +
                   std::to_string(at.column) + ")");
    }
    // Every use names the crate somewhere in its file, by path, `use` or
    // `extern crate`; a file that does not is neither lexed nor reported.
    // (Past a few renames, searching for each would cost more than lexing.)
    if (pkg_.crates.size() <= 8 && std::none_of(pkg_.crates.begin(), pkg_.crates.end(), [&](const std::string& c) {
          return text->find(c) != std::string::npos;
        }))
      return;
    lexer::Lexed lexed = lexer::lex(*text);
    if (lexed.error)
      return error("`" + name + ":" + std::to_string(lexed.error->line) + ":" + std::to_string(lexed.error->column) +
                   "`: " + lexed.error->message);
    if (std::optional<size_t> deep = too_deep(lexed.tokens)) {
      const Location at = lines.locate(Range{lexed.tokens[*deep].lo, lexed.tokens[*deep].lo});
      return error("`" + name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                   "`: delimiters nest more than " + std::to_string(kMaxNesting) + " levels deep");
    }
    std::vector<Use> uses = find_uses(*text, lexed.tokens, pkg_.crates);
    if (!uses.empty()) ++tally_.files_with_gates;
    SourceHost host(*text, lexed.tokens);
    // A derive above a gate is a trap whatever the minimum version.
    const AttributeRuns runs(*text, lexed.tokens);
    const bool may_derive = text->find("derive") != std::string::npos;
    auto derive_of = [&](const Use& use) -> std::optional<Range> {
      std::optional<size_t> d = may_derive ? derive_above(*text, lexed.tokens, runs, use) : std::nullopt;
      if (!d) return std::nullopt;
      ++tally_.derive_order;
      return Range{lexed.tokens[*d].lo, lexed.tokens[lexed.tokens[*d + 1].partner].hi};
    };
    auto reported = [](const Outcome& o) {
      return o.kind != Outcome::Kind::Depends && o.kind != Outcome::Kind::Skipped;
    };
    std::vector<Gate> gates;
    std::vector<std::optional<Range>> derives;
    for (const Use& use : uses) {
      ++tally_.gates;
      Outcome o = check_use(*text, lexed.tokens, use, host, pkg_.floor, options_.channels);
      ++tally_.of(o.kind);
      std::optional<Range> derive = derive_of(use);
      // Without --fix a gate is done with once reported, so that a file of
      // many gates keeps none of them.
      if (!options_.fix) {
        if (reported(o)) report(name, lines, o);
        if (derive) report_derive(name, lines, o, *derive);
        continue;
      }
      gates.push_back(Gate{use, std::move(o)});
      derives.push_back(derive);
    }
    if (!options_.fix) return;

    Plan plan = plan_fixes(*text, lexed.tokens, gates);
    std::vector<bool> changed(gates.size(), false);
    for (const Note& n : plan.changes) changed[n.gate] = true;
    if (!plan.edits.empty()) {
      if (std::optional<std::string> why = rewrite_file(path, *text, apply_edits(*text, plan.edits))) {
        error("cannot rewrite `" + name + "`: " + *why + "; it is left as it was");
        std::fill(changed.begin(), changed.end(), false);
        plan.changes.clear();
      } else {
        ++tally_.fixed_files;
      }
    }
    for (const Note& n : plan.changes) {
      ++tally_.fixed;
      Location at = lines.locate(Range{n.at, n.at});
      if (options_.json) {
        put(out_, Json()
                      .text("kind", "fixed")
                      .text("file", name)
                      .number("line", at.line)
                      .number("column", at.column)
                      .text("macro", macro_name(gates[n.gate].use.macro))
                      .text("selector", gates[n.gate].outcome.selector)
                      .text("change", n.what)
                      .line());
      } else {
        put(out_, name + ":" + std::to_string(at.line) + ": " + n.what + "\n");
      }
    }
    // What is still there is still reported, with the reason it stayed.
    for (size_t k = 0; k < gates.size(); ++k) {
      if (changed[k]) continue;
      std::string why;
      for (const Note& n : plan.left)
        if (n.gate == k) why = "not rewritten: " + n.what;
      if (reported(gates[k].outcome)) {
        ++tally_.left;
        report(name, lines, gates[k].outcome, why);
      }
      if (derives[k]) {
        ++tally_.left;
        report_derive(name, lines, gates[k].outcome, *derives[k], why);
      }
    }
  }

  int finish() {
    const Tally& t = tally_;
    if (options_.json) {
      std::string channels;
      const Channels c = options_.channels;
      for (auto [on, name] : {std::pair{c.stable, "stable"}, {c.beta, "beta"}, {c.nightly, "nightly"}, {c.dev, "dev"}})
        if (on) channels += std::string(channels.empty() ? "" : ",") + json_string(name);
      Json summary;
      summary.text("kind", "summary")
          .text("package", pkg_.m.name)
          .text("rust_version", pkg_.floor_text)
          .text("from", pkg_.floor_from)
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
          .number("errors", t.errors)
          .number("derive_order", t.derive_order);
      if (options_.fix) summary.number("fixed", t.fixed).number("left", t.left);
      put(out_, summary.line());
    } else {
      std::string scope = options_.channels.is_all() ? "every channel" : channels_phrase(options_.channels);
      if (!options_.channels.is_all()) scope = scope.substr(0, scope.size() - 1) + " only";
      // Each line names its package: a workspace prints one summary a member.
      const std::string head = "kestrelgate: `" + pkg_.m.name + "`: ";
      std::string line = head + count(t.gates, "gate", "gates") + " in " + count(t.files_with_gates, "file", "files") +
                         " from " + pkg_.floor_text + " on (" + pkg_.floor_from + "), " + scope + ": " +
                         count(t.always, "always holds", "always hold") + ", " +
                         count(t.never, "never holds", "never hold") + ", " + std::to_string(t.malformed) +
                         " malformed, " + count(t.depends, "depends on the compiler", "depend on the compiler");
      if (t.skipped > 0) line += ", " + std::to_string(t.skipped) + " skipped inside macro definitions";
      if (t.derive_order > 0)
        line += "; " + count(t.derive_order, "`#[derive]` above its gate", "`#[derive]`s above their gates");
      if (t.errors > 0) line += "; " + count(t.errors, "error", "errors") + " reading the package";
      put(out_, line + "\n");
      if (options_.fix)
        put(out_, head + "rewrote " + count(t.fixed, "gate", "gates") + " in " + count(t.fixed_files, "file", "files") +
                      "; " + count(t.left, "finding", "findings") + " left as " +
                      (t.left == 1 ? "it was" : "they were") + "\n");
    }
    if (t.errors > 0) return 2;
    if (options_.fix) return t.left > 0 ? 1 : 0;
    return t.always + t.never + t.malformed + t.derive_order > 0 ? 1 : 0;
  }

 private:
  void report(const std::string& file, Lines& lines, const Outcome& o, const std::string& note = "") {
    const std::string selector = shortened(o.selector);
    Diagnostic d;
    d.file = file;
    d.range = o.mark;
    const char* kind = "malformed";
    if (o.kind == Outcome::Kind::Malformed) {
      d.level = "error";
      d.message = o.message;
    } else {
      const bool always = o.kind == Outcome::Kind::Always;
      kind = always ? "always" : "never";
      d.level = "warning";
      d.message = "`" + selector + "` holds on " + (always ? "every " : "no ") + channels_phrase(options_.channels) +
                  "compiler from " + pkg_.floor_text + " on";
      d.help = help_for(o);
    }
    emit(kind, d, selector, o, lines, note);
  }

  void report_derive(const std::string& file, Lines& lines, const Outcome& o, Range derive,
                     const std::string& note = "") {
    Diagnostic d;
    d.file = file;
    d.range = derive;
    d.level = "warning";
    const std::string selector = shortened(o.selector);
    d.message = "`#[derive]` is written above the gate `" + selector + "`";
    d.help =
        "the derive expands first, on the item as written, so its impls stay even where the gate removes or changes "
        "the item: put the gate above the `#[derive]`";
    emit("derive-order", d, selector, o, lines, note);
  }

  void emit(const char* kind, const Diagnostic& d, const std::string& selector, const Outcome& o, Lines& lines,
            const std::string& note) {
    if (!options_.json) {
      std::string text = render(d, lines);
      if (!note.empty())
        text += std::string(std::to_string(lines.locate(d.range).line).size(), ' ') + " = note: " + note + "\n";
      put(out_, (options_.color ? paint(text) : text) + "\n");
      return;
    }
    Location at = lines.locate(d.range);
    Json json;
    json.text("kind", kind)
        .text("level", d.level)
        .text("file", d.file)
        .number("line", at.line)
        .number("column", at.column)
        .number("end_line", at.end_line)
        .number("end_column", at.end_column)
        .text("macro", macro_name(o.macro))
        .text("selector", selector)
        .text("message", d.message)
        .raw("help", d.help.empty() ? std::string("null") : json_string(d.help));
    if (options_.fix) json.raw("note", note.empty() ? std::string("null") : json_string(note));
    put(out_, json.line());
  }

  const Package& pkg_;
  const AuditOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  Tally tally_;
};

}  // namespace

int audit(const AuditOptions& options, std::FILE* out, std::FILE* err) {
  std::vector<Package> packages = select_packages(options);
  if (options.fix) {
    // Every package is checked before any file changes.
    for (const Package& pkg : packages)
      if (std::optional<std::string> why = vcs_refusal(pkg.root, options.allow_no_vcs, options.allow_dirty))
        throw Failure(*why);
  }
  int code = 0;
  for (Package& pkg : packages) {
    add_workspace_aliases(pkg);
    std::vector<std::string> errors;
    std::vector<fs::path> files = package_files(pkg, errors);
    Auditor auditor(pkg, options, out, err);
    for (const std::string& e : errors) auditor.error(e);
    for (const fs::path& f : files) {
      // What a file costs is bounded by its size; a file that still does
      // not fit is one error naming it, and the others are audited.
      try {
        auditor.file(f);
      } catch (const Failure&) {
        throw;
      } catch (const std::bad_alloc&) {
        auditor.error("cannot audit `" + shown(f, pkg.root) + "`: out of memory");
      } catch (const std::exception& e) {
        auditor.error("cannot audit `" + shown(f, pkg.root) + "`: " + e.what());
      }
    }
    code = std::max(code, auditor.finish());
  }
  return code;
}

}  // namespace kg::tool
