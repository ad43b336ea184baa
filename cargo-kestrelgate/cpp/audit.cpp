#include "audit.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>
#include <unordered_map>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cargo_check.hpp"
#include "check.hpp"
#include "color.hpp"
#include "coverage.hpp"
#include "failure.hpp"
#include "fix.hpp"
#include "imports.hpp"
#include "leftovers.hpp"
#include "lexer.hpp"
#include "metadata.hpp"
#include "modules.hpp"
#include "process.hpp"
#include "report.hpp"
#include "scan.hpp"
#include "source_host.hpp"
#include "suggest.hpp"
#include "vcs.hpp"
#include "write.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

struct Package {
  fs::path root;
  fs::path manifest;
  std::string name;
  std::string id;  // cargo's package id
  Target target;   // the first target, which cargo's messages name
  Floor floor;
  std::string floor_text;  // as written
  std::string floor_from;  // "rust-version", "--msrv", or "kestrelgate" when its own minimum is higher
  std::string floor_note;  // why the floor is not the one asked for; empty when it is
  std::vector<std::string> crates;
  std::vector<fs::path> roots;    // the targets' root files
  std::vector<bool> edition2015;  // by root: whether its target is of edition 2015
  std::vector<CheckUnit> units;   // the builds of `cargo check --all-targets`, for `--fix`
  std::vector<Dependency> dependencies;
};

// What every package that compiles one file agrees on: the lowest of their
// floors, and the names each of them knows kestrelgate by.
struct Shared {
  Floor floor;
  std::string floor_text;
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

// The whole of a regular file of at most kMaxFileSize bytes; a Failure
// says why not. Devices, FIFOs and sockets are never opened for reading, so
// nothing blocks or streams without end. `stamp`, when given, is set to the
// stamp of the file that was read.
Expected<std::string> read_file(const fs::path& p, FileStamp* stamp = nullptr) {
  std::error_code ec;
  fs::file_status status = fs::status(p, ec);
  if (ec) return Failure(ec.message());
  if (status.type() != fs::file_type::regular) {
    return Failure(std::string(kind_of(status.type())) + ", not a regular file");
  }
  // The file may have been replaced since; what is opened is checked again.
#ifdef _WIN32
  (void)stamp;
  std::FILE* f = std::fopen(p.string().c_str(), "rb");
#else
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return Failure("not a regular file");
  }
  if (fd >= 0 && stamp != nullptr) *stamp = stamp_of(st);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (f == nullptr && fd >= 0) ::close(fd);
#endif
  if (f == nullptr) return Failure(std::strerror(errno));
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
  if (failed) return Failure(std::strerror(error));
  if (text.size() > kMaxFileSize) return Failure(too_large());
  return text;
}

// `cargo metadata --no-deps` prints a few KiB a package: a workspace of
// thousands of members stays far below this.
constexpr size_t kMaxMetadata = size_t{64} << 20;

// The facts cargo gives for the workspace of `manifest`, from `$CARGO`
// (which cargo sets for its subcommands) or else `cargo` on PATH.
Expected<Metadata> cargo_metadata(const fs::path& manifest) {
  const char* env = std::getenv("CARGO");
  const std::string cargo = env != nullptr && *env != '\0' ? env : "cargo";
  const Expected<Run> started = run_program({cargo, "metadata", "--no-deps", "--format-version", "1", "--color",
                                             "never", "--manifest-path", manifest.string()},
                                            kMaxMetadata, Stderr::capture);
  const std::string what = "`" + cargo + " metadata` for `" + shown(manifest) + "`";
  if (!started) return Failure("cannot run " + what + ": " + started.failure().message);
  const Run& run = *started;
  if (run.ending == Ending::flooded)
    return Failure(what + " printed more than " + std::to_string(kMaxMetadata >> 20) + " MiB");
  if (!run.succeeded()) {
    std::string error = cargo_first_error(run.err);
    if (!error.empty()) return Failure(error);
    return Failure(what + (run.ending == Ending::signalled ? " was ended by signal " : " failed with exit status ") +
                   std::to_string(run.code));
  }
  Expected<Metadata> m = read_metadata(run.out);
  if (!m) return Failure("cannot read what " + what + " printed: " + m.failure().message);
  return m;
}

// Whether two paths name the same file, links resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The package as cargo describes it, with its minimum version and the
// names it knows kestrelgate by.
Expected<Package> load_package(const PackageFacts& facts, const AuditOptions& options) {
  Package pkg;
  pkg.manifest = fs::path(facts.manifest_path);
  pkg.root = pkg.manifest.parent_path();
  pkg.name = facts.name;
  pkg.id = facts.id;
  if (!facts.targets.empty()) pkg.target = facts.targets.front();
  for (const Target& t : facts.targets) {
    pkg.roots.emplace_back(t.src_path);
    pkg.edition2015.push_back(t.edition2015);
  }
  pkg.units = check_units(facts, options.features);
  pkg.dependencies = facts.dependencies;

  if (options.msrv) {
    std::optional<Floor> floor = read_floor(*options.msrv);
    if (!floor) return Failure("`--msrv " + *options.msrv + "` is not a release number like 1.70 or 1.70.1");
    pkg.floor = *floor;
    pkg.floor_text = *options.msrv;
    pkg.floor_from = "--msrv";
  } else {
    // Cargo has checked it and resolved an inherited one.
    if (!facts.rust_version)
      return Failure("`" + shown(pkg.manifest) + "` has no `rust-version`: add one, or pass --msrv 1.N");
    std::optional<Floor> floor = cargo_floor(*facts.rust_version);
    if (!floor)
      return Failure("`" + shown(pkg.manifest) + "`: `rust-version` is \"" + *facts.rust_version +
                     "\", not a release number like 1.70 or 1.70.1");
    pkg.floor = *floor;
    pkg.floor_text = *facts.rust_version;
    pkg.floor_from = "rust-version";
  }
  // No compiler below the library's own minimum builds a use of it.
  const Floor library = *read_floor(kLibraryRustVersion);
  if (pkg.floor.minor < library.minor || (pkg.floor.minor == library.minor && pkg.floor.patch < library.patch)) {
    pkg.floor_note = "`" + pkg.floor_from + "` " + pkg.floor_text + " of `" + pkg.name + "` is below " +
                     kLibraryRustVersion + ", the lowest compiler kestrelgate builds on: the audit starts from " +
                     kLibraryRustVersion;
    pkg.floor = library;
    pkg.floor_text = kLibraryRustVersion;
    pkg.floor_from = "kestrelgate";
  }

  // Each dependency on kestrelgate by the name the code uses; `kestrelgate`
  // itself unless a dependency of that name is another package.
  bool taken = false;
  std::vector<std::string> names;
  auto code_name = [](std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
  };
  for (const Dependency& d : facts.dependencies) {
    const std::string as = code_name(d.rename ? *d.rename : d.name);
    if (d.name == "kestrelgate") {
      if (std::find(names.begin(), names.end(), as) == names.end()) names.push_back(as);
    } else if (as == "kestrelgate") {
      taken = true;
    }
  }
  if (!taken) pkg.crates.emplace_back("kestrelgate");
  for (const std::string& name : names)
    if (std::find(pkg.crates.begin(), pkg.crates.end(), name) == pkg.crates.end() && !(taken && name == "kestrelgate"))
      pkg.crates.push_back(name);
  return pkg;
}

// The nearest manifest at or above `options.path`.
Expected<fs::path> nearest_manifest(const AuditOptions& options) {
  std::error_code ec;
  fs::path start = fs::canonical(options.path, ec);
  if (ec) return Failure("`" + options.path + "`: " + ec.message());
  if (!fs::is_directory(start, ec)) start = start.parent_path();
  for (fs::path dir = start;; dir = dir.parent_path()) {
    fs::path p = dir / "Cargo.toml";
    if (fs::is_regular_file(p, ec)) return p;
    if (dir == dir.root_path() || dir.empty())
      return Failure("`" + options.path + "` is not inside a package: no `Cargo.toml` at or above it");
  }
}

// The packages to audit, chosen as cargo chooses them: `-p` names, or
// `--workspace`, or at the workspace root its default members, or the
// package at or above the path.
// The packages asked for; `others` gets the workspace's other members,
// which may compile some of the same files.
Expected<std::vector<Package>> select_packages(const AuditOptions& options, std::vector<Package>& others) {
  KG_TOOL_TRY(const fs::path manifest, nearest_manifest(options));
  KG_TOOL_TRY(const Metadata md, cargo_metadata(manifest));
  const fs::path root = fs::path(md.workspace_root) / "Cargo.toml";
  std::vector<const PackageFacts*> members;
  for (const std::string& id : md.workspace_members)
    for (const PackageFacts& p : md.packages)
      if (p.id == id) members.push_back(&p);
  if (members.empty()) return Failure("`" + shown(root) + "` is a workspace without members");
  // Folder by folder, the root first, whatever order cargo lists them in.
  std::stable_sort(members.begin(), members.end(), [](const PackageFacts* a, const PackageFacts* b) {
    return fs::path(a->manifest_path).parent_path() < fs::path(b->manifest_path).parent_path();
  });

  auto chosen = [&]() -> Expected<std::vector<Package>> {
    std::vector<Package> out;
    auto add = [&](const PackageFacts& p) -> Expected<void> {
      if (std::none_of(out.begin(), out.end(), [&](const Package& q) { return q.name == p.name; })) {
        KG_TOOL_TRY(Package pkg, load_package(p, options));
        out.push_back(std::move(pkg));
      }
      return {};
    };
    if (!options.packages.empty()) {
      for (const std::string& name : options.packages) {
        auto it = std::find_if(members.begin(), members.end(), [&](const PackageFacts* p) { return p->name == name; });
        if (it == members.end()) {
          std::vector<std::string> names;
          for (const PackageFacts* p : members) names.push_back(p->name);
          std::sort(names.begin(), names.end());
          std::string message = "package `" + name + "` is not a member of the workspace at `" + shown(root);
          message += "`; its members are: ";
          for (size_t k = 0; k < names.size(); ++k) message += (k > 0 ? ", " : "") + names[k];
          return Failure(message);
        }
        KG_TOOL_CHECK(add(**it));
      }
      return out;
    }
    if (options.workspace) {
      for (const PackageFacts* p : members) KG_TOOL_CHECK(add(*p));
      return out;
    }
    if (!same_path(manifest, root)) {
      for (const PackageFacts* p : members) {
        if (!same_path(p->manifest_path, manifest)) continue;
        KG_TOOL_CHECK(add(*p));
        return out;
      }
      return Failure("`" + shown(manifest) + "` is not a member of the workspace at `" + shown(root) + "`");
    }
    const PackageFacts* root_package = nullptr;
    for (const PackageFacts* p : members)
      if (same_path(p->manifest_path, root)) root_package = p;
    if (md.workspace_default_members) {
      const std::vector<std::string>& ids = *md.workspace_default_members;
      for (const PackageFacts* p : members)
        if (std::find(ids.begin(), ids.end(), p->id) != ids.end()) KG_TOOL_CHECK(add(*p));
    } else if (root_package != nullptr) {
      // Cargo before 1.71 does not say; without `default-members` it took the root package.
      KG_TOOL_CHECK(add(*root_package));
    } else {
      for (const PackageFacts* p : members) KG_TOOL_CHECK(add(*p));
    }
    return out;
  };
  KG_TOOL_TRY(std::vector<Package> out, chosen());
  for (const PackageFacts* p : members) {
    if (std::any_of(out.begin(), out.end(), [&](const Package& q) { return q.name == p->name; })) continue;
    // Its own floor, not one `--msrv` gives those asked for; one that
    // cannot be read may be any compiler the library builds on.
    AuditOptions own = options;
    own.msrv.reset();
    Expected<Package> pkg = load_package(*p, own);
    if (!pkg) {
      own.msrv = kLibraryRustVersion;
      pkg = load_package(*p, own);
    }
    if (pkg) others.push_back(std::move(*pkg));
  }
  return out;
}

// Every file of the package's targets, found by following their module trees.
ModuleTree package_files(const Package& pkg) {
  return follow_modules(
      pkg.roots, pkg.root, [](const fs::path& p) { return read_file(p); },
      [&](const fs::path& p) { return shown(p, pkg.root); });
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

// What a gate whose `cfg(P)` operands alone decide comes to.
std::string cfg_only_form(const Outcome& o) {
  switch (o.macro) {
    case Macro::Cfg:
      return "cfg!(" + o.cfg_only + ")";
    case Macro::Attr:
      return "#[cfg_attr(" + o.cfg_only + ", ..)]";
    default:
      return "#[cfg(" + o.cfg_only + ")]";
  }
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
      case Outcome::Kind::Unsure:
        return unsure;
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
  // Appended in place and copied once: a field may hold a source line of
  // many MiB.
  Json& raw(std::string_view key, const std::string& value) {
    out_ += out_.empty() ? "{" : ",";
    out_ += json_string(key);
    out_ += ':';
    out_ += value;
    return *this;
  }
  std::string object() const {
    std::string out;
    out.reserve(out_.size() + 2);
    out += out_.empty() ? std::string_view("{") : std::string_view(out_);
    out += '}';
    return out;
  }
  std::string line() const {
    std::string out = object();
    out += '\n';
    return out;
  }

 private:
  std::string out_;
};

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

// A trap above a gate as a report shows it, found while the tokens are at hand.
struct TrapShown {
  Range range;          // the whole attribute
  bool derive = false;  // a `derive`, itself or inside `cfg_attr` or `attr`
  std::string name;     // `#[test]`, `#[cfg_attr(.., derive)]`
};

// The traps above a file's gates, by gate: only those there are, as few
// gates have one and a file may have millions of gates.
class Traps {
 public:
  void push_back(std::optional<TrapShown> trap) {
    if (trap) held_.emplace_back(gates_, std::move(*trap));
    ++gates_;
  }
  // The trap above gate `k`; null when there is none.
  const TrapShown* operator[](size_t k) const {
    const auto it = std::lower_bound(held_.begin(), held_.end(), k,
                                     [](const std::pair<size_t, TrapShown>& t, size_t gate) { return t.first < gate; });
    return it != held_.end() && it->first == k ? &it->second : nullptr;
  }

 private:
  size_t gates_ = 0;
  std::vector<std::pair<size_t, TrapShown>> held_;  // by gate
};

// One planning of `--fix` over a file's text: the gates it holds, the traps
// above them and the edits that settle them.
struct Round {
  // The text it planned over; empty for a file's first round, whose text is
  // the file's, and for a last round that changed nothing, whose text is
  // the rewrite's.
  std::string text;
  std::vector<Gate> gates;
  Traps traps;
  Plan plan;
};

// How many times `--fix` plans a file over what it has made of it: a fix can
// leave what the next one settles (a gate that `attr` adds, two gates below
// one derive), and as `cargo fix` it goes on until nothing is left to do.
constexpr int kRounds = 8;

// The attributes of `uses` that are gates, for the runs of attributes.
std::vector<GateSite> sites_of(const std::vector<Use>& uses) {
  std::vector<GateSite> sites;
  for (const Use& use : uses)
    if (std::optional<GateSite> site = gate_site(use)) sites.push_back(*site);
  return sites;
}

// The trap above the gate `use` as a report shows it, if there is one.
std::optional<TrapShown> trap_shown(std::string_view text, const std::vector<lexer::Token>& tokens,
                                    const AttributeRuns& runs, const Use& use, const Outcome& o) {
  if (o.kind == Outcome::Kind::Unsure) return std::nullopt;
  std::optional<Trap> trap = trap_above(text, tokens, runs, use);
  if (!trap) return std::nullopt;
  const Range range{tokens[trap->hash].lo, tokens[tokens[trap->hash + 1].partner].hi};
  return TrapShown{range, trap->derive, std::move(trap->name)};
}

// A use read and decided, marked unsure when its name may not be the
// library's.
Outcome decide_use(std::string_view text, const std::vector<lexer::Token>& tokens, const Use& use, SourceHost& host,
                   Floor floor, Channels channels, const std::vector<Version>& versions = {}) {
  Outcome o = check_use(text, tokens, use, host, floor, channels, versions);
  if (!use.unsure().empty()) {
    o.kind = Outcome::Kind::Unsure;
    o.message = std::string(use.unsure());
    o.mark = Range{tokens[use.name].lo, tokens[use.name].hi};
  }
  return o;
}

// A file from this size on is lexed without the tokens of the groups that
// hold nothing the audit looks for: a table of numbers would otherwise
// take sixteen bytes a byte.
constexpr size_t kSparseFrom = size_t{256} << 10;

}  // namespace

// What the scan, the traps and the clean-up of imports look at in a file:
// the names of the crate and of its macros, the items that bring in or
// hide names, and paths up the module tree.
lexer::Interest interest_of(const std::vector<std::string>& crates) {
  lexer::Interest interest;
  interest.words.assign(crates.begin(), crates.end());
  for (size_t k = 0; k < 10; ++k) interest.words.push_back(macro_name(static_cast<Macro>(k)));
  for (std::string_view w :
       {"use", "mod", "extern", "crate", "super", "self", "macro", "macro_rules", "macro_use", "cfg_attr", "include"})
    interest.words.push_back(w);
  interest.depth = kMaxNesting;
  interest.from = kSparseFrom;
  return interest;
}

namespace {

// A file that `--fix` means to rewrite, held until the check decides
// whether the rewrite stays; `before` is what a failed check puts back.
struct Rewrite {
  enum class State {
    planned,   // not written, as cargo could not be run to check it
    written,   // and kept
    failed,    // could not be written
    put_back,  // written, then put back after the check failed
    stuck,     // written, then could not be put back
  };
  fs::path path;
  std::string name;
  std::string before;
  std::string after;
  std::vector<Gate> gates;
  Traps traps;
  Plan plan;
  State state = State::planned;
  FileStamp read;            // the file as it was read
  FileStamp written;         // the file as the tool wrote it, which a put-back must find
  std::string left_alone;    // why a rule kept the tool from writing it, for State::failed
  std::vector<Round> later;  // the rounds after the first, over what it made, the last one's findings left
  std::string floor_text;    // the floor it was decided from, which its report names
};

class Auditor {
 public:
  Auditor(const Package& pkg, const AuditOptions& options, std::FILE* out, std::FILE* err)
      : pkg_(pkg), options_(options), out_(out), err_(err), interest_(interest_of(pkg.crates)) {
    for (const Toolchain& t : options_.toolchains) versions_.push_back(t.version ? *t.version : release_at(pkg_.floor));
    for (size_t t = 0; t < versions_.size(); ++t)
      if (below_floor(versions_[t], pkg_.floor) && !options_.json)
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
    const std::string name = shown(path, pkg_.root);
    FileStamp stamp;
    Expected<std::string> text = read_file(path, &stamp);
    if (!text) {
      refused_ = true;
      return error("cannot read `" + name + "`: " + text.failure().message);
    }
    Lines lines(*text);
    if (size_t bad = invalid_utf8(*text); bad != std::string_view::npos) {
      Location at = lines.locate(Range{static_cast<uint32_t>(bad), static_cast<uint32_t>(bad)});
      return error("`" + name + "` is not valid UTF-8 (at " + std::to_string(at.line) + ":" +
                   std::to_string(at.column) + ")");
    }
    // Every use names the crate somewhere in its file, by path, `use` or
    // `extern crate`; a file that does not is neither lexed nor reported.
    // (Past a few renames, searching for each would cost more than lexing.)
    if (root_.lent.empty() && crates_.size() <= 8 &&
        std::none_of(crates_.begin(), crates_.end(),
                     [&](const std::string& c) { return text->find(c) != std::string::npos; }))
      return;
    lexer::Lexed lexed = lexer::lex(*text, interest_);
    if (lexed.error)
      return error("`" + name + ":" + std::to_string(lexed.error->line) + ":" + std::to_string(lexed.error->column) +
                   "`: " + lexed.error->message);
    if (std::optional<size_t> deep = too_deep(lexed.tokens)) {
      const Location at = lines.locate(Range{lexed.tokens[*deep].lo, lexed.tokens[*deep].lo});
      return error("`" + name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                   "`: delimiters nest more than " + std::to_string(kMaxNesting) + " levels deep");
    }
    Scan found = scan(*text, lexed.tokens, crates_, root_);
    if (!found.uses.empty()) ++tally_.files_with_gates;
    SourceHost host(*text, lexed.tokens);
    // A derive or an attribute macro above a gate is a trap whatever the
    // minimum version; which attributes are gates decides what lies above.
    std::optional<AttributeRuns> runs(std::in_place, *text, lexed.tokens, sites_of(found.uses));
    std::vector<Gate> gates;
    Traps traps;
    std::vector<std::pair<size_t, Outcome>> covered;  // with `--toolchains`: the gates decided, by use
    if (options_.fix || suggesting()) gates.reserve(found.uses.size());
    for (const Use& use : found.uses) {
      ++tally_.gates;
      Outcome o = decide_use(*text, lexed.tokens, use, host, floor_, options_.channels, versions_);
      if (!o.kept.empty() && o.kind != Outcome::Kind::Unsure)
        covered.emplace_back(static_cast<size_t>(&use - found.uses.data()), o);
      ++tally_.of(o.kind);
      if (!o.cfg_only.empty()) ++tally_.cfg_only;
      std::optional<TrapShown> trap = trap_shown(*text, lexed.tokens, *runs, use, o);
      if (trap) ++(trap->derive ? tally_.derive_order : tally_.macro_order);
      report_exported(name, lines, *text, lexed.tokens, *runs, use, o);
      // Without --fix a gate is done with once reported, so that a file of
      // many gates keeps none of them.
      if (!options_.fix && !suggesting()) {
        if (reported(o)) report(name, lines, o);
        if (trap) report_trap(name, lines, o, *trap);
        continue;
      }
      gates.push_back(Gate{use, std::move(o)});
      traps.push_back(std::move(trap));
    }
    if (!covered.empty()) cover(name, lines, *text, lexed.tokens, *runs, found.uses, covered);
    if (!options_.fix && !suggesting()) return;
    // The gates hold copies of the uses, and the planning walks runs of its own.
    runs.reset();
    std::vector<Use>().swap(found.uses);

    ImportContext imports{&found.imports,
                          [&](const std::vector<std::string_view>& names) { return used_elsewhere(path, names); }};
    Plan plan = plan_fixes(*text, lexed.tokens, gates, imports, pkg_.crates);
    // The gates hold what the report needs: the tokens and what was found
    // in them go before the next round lexes its own.
    std::vector<lexer::Token>().swap(lexed.tokens);
    found = Scan{};
    if (!options_.fix) return suggest(path, name, lines, *text, gates, traps, plan);
    if (plan.edits.empty()) return settle(name, lines, gates, traps, plan, std::nullopt);
    // Reported once the check has decided; until then the file's text is kept.
    std::string after = apply_edits(*text, plan.edits);
    std::vector<Round> later = later_rounds(path, after);
    pieces_.push_back(Piece{std::string(), rewrites_.size()});
    rewrites_.push_back(Rewrite{path, name, std::move(*text), std::move(after), std::move(gates), std::move(traps),
                                std::move(plan), Rewrite::State::planned, stamp, FileStamp{}, std::string(),
                                std::move(later), floor_text_});
  }

  // The rounds of `--fix` after the first over `after`, what the first
  // made of the file at `path`; `after` becomes what the last one makes.
  std::vector<Round> later_rounds(const fs::path& path, std::string& after) {
    std::vector<Round> later;
    for (int round = 1; round < kRounds; ++round) {
      std::optional<Round> next = replan(path, after);
      if (!next) break;
      const bool done = next->plan.edits.empty();
      // The text a round planned over; the last one's is `after` itself.
      if (!done) {
        std::string made = apply_edits(after, next->plan.edits);
        next->text = std::move(after);
        after = std::move(made);
      }
      later.push_back(std::move(*next));
      if (done) break;
    }
    return later;
  }

  // `--fix` planned again over `text`, what an earlier round made of the
  // file at `path`; nullopt when it no longer reads, which a round never
  // makes of a file that read. The round's text is left to the caller.
  std::optional<Round> replan(const fs::path& path, std::string_view text) {
    lexer::Lexed lexed = lexer::lex(text, interest_);
    if (lexed.error || too_deep(lexed.tokens)) return std::nullopt;
    Scan found = scan(text, lexed.tokens, crates_, root_);
    SourceHost host(text, lexed.tokens);
    std::optional<AttributeRuns> runs(std::in_place, text, lexed.tokens, sites_of(found.uses));
    Round r;
    r.gates.reserve(found.uses.size());
    for (const Use& use : found.uses) {
      Outcome o = decide_use(text, lexed.tokens, use, host, floor_, options_.channels);
      r.traps.push_back(trap_shown(text, lexed.tokens, *runs, use, o));
      r.gates.push_back(Gate{use, std::move(o)});
    }
    runs.reset();
    std::vector<Use>().swap(found.uses);
    ImportContext imports{&found.imports,
                          [&](const std::vector<std::string_view>& names) { return used_elsewhere(path, names); }};
    r.plan = plan_fixes(text, lexed.tokens, r.gates, imports, pkg_.crates);
    return r;
  }

  /// Writes every rewrite of the package; returns how many were written.
  size_t write() {
    size_t written = 0;
    for (Rewrite& r : rewrites_) {
      Expected<Rewritten> done = rewrite_file(pkg_.root, r.path, r.read, r.before, r.after);
      if (!done) {
        error("cannot rewrite `" + r.name + "`: " + done.failure().message + "; it is left as it was");
        ++tally_.write_errors;
        r.state = Rewrite::State::failed;
      } else if (!done->left_alone.empty()) {
        r.left_alone = done->left_alone;
        r.state = Rewrite::State::failed;
      } else {
        r.written = done->stamp;
        r.state = Rewrite::State::written;
        ++written;
      }
    }
    return written;
  }

  /// Puts every file written back as it was; one that has changed since is
  /// left as it is and reported.
  void put_back() {
    for (Rewrite& r : rewrites_) {
      if (r.state != Rewrite::State::written) continue;
      // The bytes as they were, whatever the file's line breaks.
      Expected<Rewritten> done = rewrite_file(pkg_.root, r.path, r.written, r.after, r.before);
      if (!done || !done->left_alone.empty()) {
        error("cannot put `" + r.name + "` back: " + (done ? done->left_alone : done.failure().message) +
              "; it is left as it is");
        ++tally_.write_errors;
        r.state = Rewrite::State::stuck;
      } else {
        r.state = Rewrite::State::put_back;
      }
    }
  }

  bool rewrites() const { return !rewrites_.empty(); }

  /// Whether a file of the package was refused, which a build must not read either.
  bool refused() const { return refused_; }

  const std::string& package() const { return pkg_.name; }

  /// Whether a rewrite of the package is in its files.
  bool wrote() const {
    return std::any_of(rewrites_.begin(), rewrites_.end(),
                       [](const Rewrite& r) { return r.state == Rewrite::State::written; });
  }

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
    const Tally& t = tally_;
    if (options_.json) {
      std::string channels;
      const Channels c = options_.channels;
      for (auto [on, name] : {std::pair{c.stable, "stable"}, {c.beta, "beta"}, {c.nightly, "nightly"}, {c.dev, "dev"}})
        if (on) channels += std::string(channels.empty() ? "" : ",") + json_string(name);
      Json summary;
      summary.text("kind", "summary")
          .text("package", pkg_.name)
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
          .number("unsure", t.unsure)
          .number("errors", t.errors)
          .number("cfg_only", t.cfg_only)
          .number("macro_export", t.macro_export)
          .number("derive_order", t.derive_order)
          .number("macro_order", t.macro_order);
      if (options_.fix) {
        summary.number("fixed", t.fixed).number("imports_removed", t.imports);
        if (t.scopes > 0) summary.number("scopes_removed", t.scopes);
        summary.number("left", t.left);
      }
      if (checked()) summary.text("check_features", feature_text(options_.features));
      if (!unused_.empty()) summary.text("unused_dependency", unused_);
      if (!pkg_.floor_note.empty()) summary.text("floor_note", pkg_.floor_note);
      if (!versions_.empty()) add_coverage(summary);
      // Cargo's readers pass over a reason they do not know.
      if (options_.format == "json")
        put(out_, Json()
                      .text("reason", "kestrelgate-summary")
                      .text("package_id", pkg_.id)
                      .text("manifest_path", pkg_.manifest.string())
                      .raw("kestrelgate", summary.object())
                      .line());
      else
        put(out_, summary.line());
    } else {
      std::string scope = options_.channels.is_all() ? "every channel" : channels_phrase(options_.channels);
      if (!options_.channels.is_all()) scope = scope.substr(0, scope.size() - 1) + " only";
      // Each line names its package: a workspace prints one summary a member.
      const std::string head = "kestrelgate: `" + pkg_.name + "`: ";
      std::string line = head + count(t.gates, "gate", "gates") + " in " + count(t.files_with_gates, "file", "files") +
                         " from " + pkg_.floor_text + " on (" + pkg_.floor_from + "), " + scope + ": " +
                         count(t.always, "always holds", "always hold") + ", " +
                         count(t.never, "never holds", "never hold") + ", " + std::to_string(t.malformed) +
                         " malformed, " + count(t.depends, "depends on the compiler", "depend on the compiler");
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
      if (t.errors > t.write_errors)
        line += "; " + count(t.errors - t.write_errors, "error", "errors") + " reading the package";
      if (t.write_errors > 0) line += "; " + count(t.write_errors, "error", "errors") + " writing its files";
      if (!versions_.empty()) line += coverage_phrase();
      put(out_, line + "\n");
      if (options_.fix)
        put(out_,
            head + "rewrote " + count(t.fixed, "gate", "gates") + " in " + count(t.fixed_files, "file", "files") +
                (checked() && !options_.features.empty() ? ", checked with `" + feature_text(options_.features) + "`"
                                                         : "") +
                "; " + (t.imports > 0 ? "removed " + count(t.imports, "unused import", "unused imports") + "; " : "") +
                (t.scopes > 0 ? "removed " + count(t.scopes, "scope", "scopes") + " with no gate; " : "") +
                count(t.left, "finding", "findings") + " left as " + (t.left == 1 ? "it was" : "they were") + "\n");
      if (!unused_.empty())
        put(err_, "note: no source of `" + pkg_.name + "` names `" + unused_ + "` any more: its dependency `" +
                      unused_ + "` in `Cargo.toml` can go\n");
    }
    if (t.errors > 0) return 2;
    if (options_.fix) return t.left > 0 ? 1 : 0;
    return t.always + t.never + t.malformed + t.unsure + t.derive_order + t.macro_order + t.macro_export + t.cfg_only +
                       t.never_built >
                   0
               ? 1
               : 0;
  }

  /// The summary's part on `--toolchains`: the toolchains, and what none of them builds.
  void add_coverage(Json& summary) const {
    std::string list;
    for (size_t t = 0; t < versions_.size(); ++t)
      list += std::string(list.empty() ? "" : ",") +
              Json().text("name", options_.toolchains[t].name).text("version", version_text(versions_[t])).object();
    std::string below;
    for (size_t t = 0; t < versions_.size(); ++t)
      if (below_floor(versions_[t], pkg_.floor))
        below += (below.empty() ? "" : ",") + json_string(options_.toolchains[t].name);
    summary.raw("toolchains", "[" + list + "]")
        .number("never_built", tally_.never_built)
        .number("one_sided_twins", tally_.one_sided);
    if (!below.empty()) summary.raw("toolchains_below_floor", "[" + below + "]");
  }

  std::string coverage_phrase() const {
    std::string list;
    for (size_t t = 0; t < versions_.size(); ++t)
      list += (list.empty() ? "" : ", ") + toolchain_text(options_.toolchains[t], versions_[t]);
    std::string out =
        "; on " + list + ": " + count(tally_.never_built, "gate never compiled in CI", "gates never compiled in CI");
    if (tally_.one_sided > 0) out += " (" + count(tally_.one_sided, "twin", "twins") + " built on one side only)";
    return out;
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
        Expected<std::string> text = read_file(pkg_.roots[k]);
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
      Expected<std::string> text = read_file(by.by);
      lexer::Lexed lexed = text ? lexer::lex(*text, interest_) : lexer::Lexed{};
      if (text && !lexed.error && !too_deep(lexed.tokens))
        sites = names_at_includes(*text, lexed.tokens, crates_, root_);
      it = lent_.emplace(key, std::move(sites)).first;
    }
    const std::vector<Lent>& sites = it->second;
    auto site =
        std::lower_bound(sites.begin(), sites.end(), by.at, [](const Lent& l, uint32_t at) { return l.at < at; });
    return site != sites.end() && site->at == by.at ? site->names : std::vector<std::pair<std::string, Macro>>{};
  }

  // Whether findings carry `--fix`'s rewrites as suggestions: in cargo's JSON.
  bool suggesting() const { return options_.format == "json"; }

  // Without `--fix`, in cargo's JSON: the findings of the file at `path`,
  // each with the rewrites `--fix` would make of it as suggestions rustfix
  // applies. The rewrites of all rounds are one set of edits of the file as
  // it is; each goes to the first finding whose place it changes, and those
  // of none (imports left unused) to the first finding that has one.
  void suggest(const fs::path& path, const std::string& name, Lines& lines, const std::string& text,
               const std::vector<Gate>& gates, const Traps& traps, const Plan& plan) {
    std::vector<Edit> edits = plan.edits;
    std::string after = apply_edits(text, edits);
    if (!edits.empty())
      for (const Round& r : later_rounds(path, after))
        // The last round changes nothing and keeps no text of its own.
        if (!r.plan.edits.empty()) edits = compose(edits, r.text, r.plan.edits);
    // On a line longer than a report shows, a span's text is a window of it,
    // not the line rustfix cuts its snippet from and `rustfix_reads` judges:
    // such rewrites are left to `--fix`.
    auto windowed = [&](uint32_t lo, uint32_t hi) { return lines.windowed(Range{lo, hi}); };
    std::optional<std::vector<Replacement>> shaped;
    if (std::none_of(edits.begin(), edits.end(), [&](const Edit& e) { return windowed(e.lo, e.hi); }))
      shaped = for_rustfix(text, edits);
    // What the suggestions make is what `--fix` writes, or there are none.
    std::vector<Edit> made;
    for (const Replacement& r : shaped ? *shaped : std::vector<Replacement>{}) made.push_back(Edit{r.lo, r.hi, r.text});
    if (apply_edits(text, made) != after) shaped = std::nullopt;
    if (shaped &&
        std::any_of(shaped->begin(), shaped->end(), [&](const Replacement& r) { return windowed(r.lo, r.hi); }))
      shaped = std::nullopt;

    struct Finding {
      size_t gate = 0;
      bool trap = false;
      Range range;
      Suggested rewrites;
    };
    std::vector<Finding> findings;  // in the order reported
    for (size_t k = 0; k < gates.size(); ++k) {
      if (reported(gates[k].outcome)) findings.push_back(Finding{k, false, gates[k].outcome.mark, {}});
      if (traps[k]) findings.push_back(Finding{k, true, traps[k]->range, {}});
    }
    // The edits that change the text of `at`: edits are disjoint and in order.
    auto first_edit = [&](Range at) {
      const auto it =
          std::upper_bound(edits.begin(), edits.end(), at.lo, [](uint32_t lo, const Edit& e) { return lo < e.hi; });
      return static_cast<size_t>(it - edits.begin());
    };
    auto changes = [&](size_t e, Range at) { return e < edits.size() && edits[e].lo < at.hi && at.lo < edits[e].hi; };
    const std::vector<Replacement> none;
    const std::vector<Replacement>& replacements = shaped ? *shaped : none;
    std::vector<size_t> of_edit(edits.size(), replacements.size());  // the replacement that makes each edit
    for (size_t r = 0; r < replacements.size(); ++r)
      for (size_t e : replacements[r].parts) of_edit[e] = r;
    // Each replacement to the first finding it changes, in the order reported.
    std::vector<size_t> owner(replacements.size(), findings.size());
    for (size_t f = 0; f < findings.size(); ++f)
      for (size_t e = first_edit(findings[f].range); changes(e, findings[f].range); ++e)
        if (of_edit[e] < replacements.size() && owner[of_edit[e]] == findings.size()) owner[of_edit[e]] = f;
    size_t first = owner.empty() ? findings.size() : *std::min_element(owner.begin(), owner.end());
    if (first == findings.size() && !findings.empty()) first = 0;
    std::vector<size_t> of_gate(gates.size(), findings.size());  // each gate's own finding
    for (size_t f = 0; f < findings.size(); ++f)
      if (!findings[f].trap) of_gate[findings[f].gate] = f;
    for (size_t r = 0; r < replacements.size(); ++r) {
      if (owner[r] == findings.size()) owner[r] = first;
      if (owner[r] < findings.size())
        findings[owner[r]].rewrites.suggestions.push_back(
            Suggestion{Range{replacements[r].lo, replacements[r].hi}, replacements[r].text});
    }
    for (Finding& f : findings) {
      std::sort(f.rewrites.suggestions.begin(), f.rewrites.suggestions.end(),
                [](const Suggestion& a, const Suggestion& b) { return a.range.lo < b.range.lo; });
      if (!f.rewrites.suggestions.empty()) continue;
      const size_t e = first_edit(f.range);
      if (changes(e, f.range) && !shaped) {
        f.rewrites.elsewhere =
            "`cargo kestrelgate audit --fix` rewrites this, in edits that cannot be given here as suggestions "
            "rustfix applies: run it";
        continue;
      }
      // Settled by another finding's rewrite: one that changes its text, or
      // that of its gate when it is the trap above it.
      size_t by = changes(e, f.range) ? owner[of_edit[e]] : findings.size();
      if (by == findings.size() && f.trap && of_gate[f.gate] < findings.size() &&
          !findings[of_gate[f.gate]].rewrites.suggestions.empty())
        by = of_gate[f.gate];
      // Else, for a name that may not be kestrelgate's, a guess.
      const Outcome& o = gates[f.gate].outcome;
      if (by == findings.size() && o.kind == Outcome::Kind::Unsure && !f.trap)
        if (std::optional<Suggestion> s = written_path(text, gates[f.gate].use, o))
          f.rewrites.suggestions.push_back(*s);
      if (by == findings.size()) continue;
      const Location at = lines.locate(findings[by].range);
      f.rewrites.elsewhere = "the suggestion of the finding at " + name + ":" + std::to_string(at.line) + ":" +
                             std::to_string(at.column) + " rewrites this too";
    }
    size_t next = 0;
    for (size_t k = 0; k < gates.size(); ++k) {
      if (reported(gates[k].outcome)) report(name, lines, gates[k].outcome, "", findings[next++].rewrites);
      if (traps[k]) report_trap(name, lines, gates[k].outcome, *traps[k], "", findings[next++].rewrites);
    }
  }

  // For a name that may not be kestrelgate's, the rewrite its help asks
  // for: the path written out. Maybe wrong, as the name may be another's.
  std::optional<Suggestion> written_path(std::string_view text, const Use& use, const Outcome& o) const {
    if (pkg_.crates.empty()) return std::nullopt;
    size_t lo = use.call_lo;
    if (use.macro != Macro::Cfg) {
      // `#[` or `#![`, spaced as may be, before the path.
      if (text[lo] != '#') return std::nullopt;
      ++lo;
      while (lo < o.mark.lo && (text[lo] == ' ' || text[lo] == '\t' || text[lo] == '!')) ++lo;
      if (lo >= o.mark.lo || text[lo] != '[') return std::nullopt;
      ++lo;
      while (lo < o.mark.lo && (text[lo] == ' ' || text[lo] == '\t')) ++lo;
    }
    const std::string path = pkg_.crates.front() + "::" + macro_name(o.macro);
    if (lo > o.mark.lo || text.substr(lo, o.mark.hi - lo) == path) return std::nullopt;
    return Suggestion{Range{static_cast<uint32_t>(lo), o.mark.hi}, path, "MaybeIncorrect"};
  }

  void report(const std::string& file, Lines& lines, const Outcome& o, const std::string& note = "",
              const Suggested& suggested = {}) {
    const std::string selector = shortened(o.selector);
    Diagnostic d;
    d.file = file;
    d.range = o.mark;
    const char* kind = "malformed";
    std::string why = note;
    if (o.kind == Outcome::Kind::Malformed) {
      d.level = "error";
      d.message = o.message;
    } else if (o.kind == Outcome::Kind::Unsure) {
      kind = "unsure";
      d.level = "warning";
      d.message = "cannot tell whether `" + selector + "` is a gate of kestrelgate's";
      d.help = "write its path, `kestrelgate::" + std::string(macro_name(o.macro)) + "`, for the tool to decide it";
      if (why.empty()) why = o.message;
    } else if (o.kind == Outcome::Kind::Depends) {
      // Only the `cfg(P)` operands decide: the compiler's own attribute will do.
      kind = "cfg-only";
      d.level = "warning";
      const std::string written = cfg_only_form(o);
      d.message = "`" + selector + "` comes to `" + written + "` on every " + channels_phrase(options_.channels) +
                  "compiler from " + pkg_.floor_text + " on";
      d.help = "its version part always settles the same way: write `" + written + "`";
    } else {
      const bool always = o.kind == Outcome::Kind::Always;
      kind = always ? "always" : "never";
      d.level = "warning";
      d.message = "`" + selector + "` holds on " + (always ? "every " : "no ") + channels_phrase(options_.channels) +
                  "compiler from " + floor_text_ + " on";
      d.help = help_for(o);
    }
    emit(kind, d, selector, o, lines, why, suggested);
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
      Expected<std::string> text = read_file(f);
      std::vector<std::string_view> here;
      for (std::string_view n : missing)
        if (!text || text->find(n) != std::string::npos) here.push_back(n);
      if (here.empty()) continue;
      // The names asked about are looked for too: an alias is one only in
      // the file that binds it.
      lexer::Interest interest = interest_;
      interest.words.insert(interest.words.end(), here.begin(), here.end());
      lexer::Lexed lexed = text ? lexer::lex(*text, interest) : lexer::Lexed{};
      const bool unreadable = !text || lexed.error || too_deep(lexed.tokens);
      std::vector<bool> may =
          unreadable ? std::vector<bool>(here.size(), true) : may_use_from_above(*text, lexed.tokens, here);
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
    Diagnostic d;
    d.file = file;
    d.range = Range{use.call_lo, use.call_hi};
    d.level = "warning";
    const std::string selector = shortened(o.selector);
    d.message = "the gate `" + selector + "` is on the `#[macro_export]` macro `" + *macro + "`";
    d.help = "a macro that an attribute macro makes cannot be reached by path in its own crate: `$crate::" + *macro +
             "!`, `crate::" + *macro +
             "!` and `local_inner_macros` fail (`macro_expanded_macro_exports_accessed_by_absolute_paths`); leave "
             "the macro ungated and put the gates inside its expansion, as `#[$crate::__kestrelgate::since(..)]` "
             "through a hidden `pub mod __kestrelgate { pub use kestrelgate::{..}; }` (docs/migrating.md, "
             "\"Exported macros\")";
    emit("macro-export", d, selector, o, lines, "");
  }

  void report_trap(const std::string& file, Lines& lines, const Outcome& o, const TrapShown& trap,
                   const std::string& note = "", const Suggested& suggested = {}) {
    Diagnostic d;
    d.file = file;
    d.range = trap.range;
    d.level = "warning";
    const std::string selector = shortened(o.selector);
    const std::string name = shortened(trap.name);
    d.message = "`" + name + "` is written above the gate `" + selector + "`";
    if (trap.derive)
      d.help =
          "the derive expands first, on the item as written, so its impls stay even where the gate removes or "
          "changes the item: put the gate above the `" +
          name + "`";
    else
      d.help =
          "the attribute macro expands first, on the item as written, so what it makes of the item stays even where "
          "the gate removes or changes it: put the gate above the `" +
          name + "`";
    emit(trap.derive ? "derive-order" : "macro-order", d, selector, o, lines, note, suggested);
  }

  // With `--toolchains`: for each gate decided, which of the toolchains keep
  // it; a warning for each that none keeps, and for each side of twins
  // (gated items of one name in one scope) that is never built while the
  // other is. An item under several gates is built where all of them hold.
  void cover(const std::string& file, Lines& lines, std::string_view text, const std::vector<lexer::Token>& tokens,
             const AttributeRuns& runs, const std::vector<Use>& uses,
             const std::vector<std::pair<size_t, Outcome>>& covered) {
    std::map<size_t, CoveredItem> items;  // by first token, in source order
    std::vector<size_t> item_of(covered.size(), SIZE_MAX);
    for (size_t k = 0; k < covered.size(); ++k) {
      const Use& use = uses[covered[k].first];
      if (use.macro == Macro::Attr || use.macro == Macro::Cfg || text[use.call_lo] != '#') continue;
      std::optional<size_t> hash = token_at(tokens, use.call_lo);
      if (!hash || !is_outer_attribute(tokens, *hash)) continue;
      std::optional<ItemSpan> span = item_at(text, tokens, runs, *hash);
      if (!span) continue;
      auto [it, fresh] =
          items.try_emplace(span->first, CoveredItem{*span, may_hold(covered[k].second), {}, std::nullopt, 0});
      if (!fresh)
        for (size_t t = 0; t < it->second.built.size(); ++t)
          it->second.built[t] = it->second.built[t] && may_hold(covered[k].second)[t];
      it->second.gates.push_back(k);
      item_of[k] = span->first;
    }
    std::vector<size_t> firsts;
    for (const auto& [first, item] : items) firsts.push_back(first);
    const std::vector<size_t> scopes = scopes_of(tokens, firsts);
    std::map<std::pair<size_t, std::string>, std::vector<size_t>> twins;  // by scope and name: the items
    for (size_t k = 0; k < firsts.size(); ++k) {
      CoveredItem& item = items[firsts[k]];
      item.scope = scopes[k];
      item.twin_name = twin_name(text, tokens, item.span);
      if (item.twin_name) twins[{item.scope, *item.twin_name}].push_back(firsts[k]);
    }
    auto none = [](const std::vector<bool>& v) { return std::none_of(v.begin(), v.end(), [](bool b) { return b; }); };
    auto all = [](const std::vector<bool>& v) { return std::all_of(v.begin(), v.end(), [](bool b) { return b; }); };
    for (size_t k = 0; k < covered.size(); ++k) {
      const Outcome& o = covered[k].second;
      const CoveredItem* item = item_of[k] == SIZE_MAX ? nullptr : &items[item_of[k]];
      // A `cfg!` has two sides: the code that needs it `false` never runs
      // where it always holds, unless it only skips an `if` block.
      const Use& use = uses[covered[k].first];
      const CfgBranches branches =
          use.macro == Macro::Cfg ? cfg_branches(text, tokens, use.call_lo, use.call_hi) : CfgBranches::Value;
      if (use.macro == Macro::Cfg && all(o.kept) && branches != CfgBranches::If) {
        report_coverage(file, lines, o, true, nullptr, nullptr, branches, false);
        continue;
      }
      // An item never built is reported once: on its first gate that holds
      // nowhere, else on its last.
      bool warn = none(may_hold(o));
      if (item != nullptr) {
        size_t on = item->gates.back();
        for (size_t g : item->gates)
          if (none(may_hold(covered[g].second))) {
            on = g;
            break;
          }
        warn = none(item->built) && on == k;
      }
      const Outcome* twin = nullptr;
      if (warn && item != nullptr && item->twin_name)
        for (size_t other : twins[{item->scope, *item->twin_name}])
          if (!none(items[other].built)) {
            twin = &covered[items[other].gates.front()].second;
            break;
          }
      report_coverage(file, lines, o, warn, twin == nullptr ? nullptr : &*item->twin_name, twin, branches);
    }
  }

  // One gate's coverage: a note of the toolchains that keep it, or the
  // warning that its code is never compiled in CI.
  // `twin`, when given, is the gate of the twin `name` that is built;
  // `true_side` false: the warning is of the side of a `cfg!` that needs it `false`.
  void report_coverage(const std::string& file, Lines& lines, const Outcome& o, bool warn, const std::string* name,
                       const Outcome* twin, CfgBranches branches, bool true_side = true) {
    const std::string selector = shortened(o.selector);
    std::string on, open, off, all, holds;
    for (size_t t = 0; t < versions_.size(); ++t) {
      const std::string shown = toolchain_text(options_.toolchains[t], versions_[t]);
      const bool decides = t < o.open.size() && o.open[t];
      std::string& list = o.kept[t] ? on : decides ? open : off;
      list += (list.empty() ? "" : ", ") + shown;
      all += (all.empty() ? "" : ", ") + shown;
      const std::string entry = Json()
                                    .text("name", options_.toolchains[t].name)
                                    .text("version", version_text(versions_[t]))
                                    .raw("holds", o.kept[t] ? "true"
                                                  : decides ? "null"
                                                            : "false")
                                    .object();
      holds += (holds.empty() ? "" : ",") + entry;
    }
    Diagnostic d;
    d.file = file;
    d.range = o.mark;
    std::string note;
    const char* kind = "coverage";
    std::vector<std::pair<std::string, std::string>> extra{{"toolchains", "[" + holds + "]"}};
    if (!warn) {
      d.level = "note";
      d.message = "`" + selector + "` " + holds_phrase(on, open, off);
    } else {
      ++tally_.never_built;
      kind = "never-built";
      d.level = "warning";
      const std::vector<bool> may = may_hold(o);
      const bool alone = std::none_of(may.begin(), may.end(), [](bool b) { return b; });
      const std::string head = "`" + selector + "` " +
                               (!true_side ? "holds on every toolchain listed"
                                : alone    ? "holds on no toolchain listed"
                                           : "and the other gates of its item hold together on no toolchain listed");
      if (o.macro == Macro::Cfg && branches != CfgBranches::Value)
        d.message = head + ": its `" + (true_side ? "if" : "else") + "` block never runs in CI";
      else if (o.macro == Macro::Cfg)
        d.message = head + ": the code that needs it `" + (true_side ? "true" : "false") + "` never runs in CI";
      else if (o.macro == Macro::Attr)
        d.message = head + ": the item is never compiled with what `attr` adds in CI";
      else if (twin != nullptr)
        d.message = head + ": this side of the twins `" + *name + "` is never compiled in CI";
      else
        d.message = head + ": the item it gates is never compiled in CI";
      note = "the toolchains listed: " + all;
      d.help = std::string("add a toolchain on which it ") + (true_side ? "holds" : "does not hold") +
               " to the CI matrix, or remove the code if no user needs it";
      // No toolchain can build what no compiler from the floor on does.
      const bool settled = o.kind == (true_side ? Outcome::Kind::Never : Outcome::Kind::Always);
      if (settled) d.help = settled_help(o);
      if (twin != nullptr) {
        ++tally_.one_sided;
        kind = "one-sided-twin";
        const Location at = lines.locate(twin->mark);
        const std::string where = file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
        d.help = "its twin under `" + shortened(twin->selector) + "` at " + where + " is the only side built: " +
                 (settled ? settled_help(o) : "add a toolchain on which `" + selector + "` holds to the CI matrix");
        extra.emplace_back("twin", Json()
                                       .text("item", *name)
                                       .text("selector", shortened(twin->selector))
                                       .text("file", file)
                                       .number("line", at.line)
                                       .number("column", at.column)
                                       .object());
      }
    }
    emit(kind, d, selector, o, lines, note, {}, extra);
  }

  // What to do with a gate that every compiler from the floor on decides
  // against the code it guards: what `--fix` does.
  std::string settled_help(const Outcome& o) const {
    const bool always = o.kind == Outcome::Kind::Always;
    return "it holds on " + std::string(always ? "every " : "no ") + channels_phrase(options_.channels) +
           "compiler from " + pkg_.floor_text + " on, so no toolchain can cover it: " +
           (o.macro == Macro::Cfg    ? (always ? "replace it with `true`" : "replace it with `false`")
            : o.macro == Macro::Attr ? "remove the attribute"
                                     : "remove the item together with the attribute") +
           ", as `audit --fix` does";
  }

  void emit(const char* kind, const Diagnostic& d, const std::string& selector, const Outcome& o, Lines& lines,
            const std::string& note, const Suggested& suggested = {},
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    const std::string code = std::string("kestrelgate::") + kind;
    if (options_.format == "short") return say(render_short(d, lines.locate(d.range)));
    if (options_.format == "github") {
      Diagnostic g = d;
      if (!note.empty()) g.help += (g.help.empty() ? "note: " : "\nnote: ") + note;
      return say(render_github(g, lines.locate(d.range), code));
    }
    std::string text = render(d, lines);
    if (!note.empty())
      text += std::string(std::to_string(lines.locate(d.range).line).size(), ' ') + " = note: " + note + "\n";
    if (!options_.json) return say((options_.color ? paint(text) : text) + "\n");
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
    // A record with fields of its own (the toolchains of a coverage record) keeps every field.
    if (options_.fix || !note.empty() || !extra.empty())
      json.raw("note", note.empty() ? std::string("null") : json_string(note));
    for (const auto& [key, value] : extra) json.raw(key, value);
    if (options_.format != "json") return say(json.line());
    say(cargo_record("compiler-message")
            .raw("message", rustc_json(d, lines, code, note, text, suggested))
            .raw("kestrelgate", json.object())
            .line());
  }

  // A record of cargo's `--message-format json`, its package and target filled in.
  Json cargo_record(std::string_view reason) const {
    std::string kinds;
    for (const std::string& k : pkg_.target.kinds) kinds += (kinds.empty() ? "" : ",") + json_string(k);
    const Target& t = pkg_.target;
    Json target;
    target.raw("kind", "[" + kinds + "]")
        .raw("crate_types", "[" + kinds + "]")
        .text("name", t.name)
        .text("src_path", t.src_path);
    Json record;
    record.text("reason", reason)
        .text("package_id", pkg_.id)
        .text("manifest_path", pkg_.manifest.string())
        .raw("target", target.object());
    return record;
  }

  // Report text, held back in order while a rewrite waits for the check.
  void say(const std::string& text) {
    if (!deferring_) return put(out_, text);
    if (pieces_.empty() || pieces_.back().rewrite != kNone) pieces_.push_back(Piece{std::string(), kNone});
    pieces_.back().text += text;
  }

  static bool reported(const Outcome& o) {
    return (o.kind != Outcome::Kind::Depends || !o.cfg_only.empty()) && o.kind != Outcome::Kind::Skipped;
  }

  // What became of a rewrite held for the check.
  void settle(const Rewrite& r) {
    floor_text_ = r.floor_text;
    Lines lines(r.before);
    std::optional<std::string> undone;
    if (r.state == Rewrite::State::planned) undone = "`cargo check` could not run, so the fix could not be checked";
    if (r.state == Rewrite::State::failed) undone = r.left_alone;
    if (r.state == Rewrite::State::put_back) undone = "`cargo check` failed after the fix, so the file was put back";
    if (undone || r.later.empty()) return settle(r.name, lines, r.gates, r.traps, r.plan, undone);
    // Each round's changes on the text it made them to; what is left, as the
    // last round found it.
    settle(r.name, lines, r.gates, r.traps, r.plan, std::nullopt, false);
    for (size_t k = 0; k < r.later.size(); ++k) {
      const Round& round = r.later[k];
      Lines at(round.text.empty() ? r.after : round.text);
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
      Location at = lines.locate(Range{n.at, n.at});
      if (options_.json) {
        say(fix_record(Json()
                           .text("kind", "fixed")
                           .text("file", name)
                           .number("line", at.line)
                           .number("column", at.column)
                           .text("macro", macro_name(gates[n.gate].use.macro))
                           .text("selector", gates[n.gate].outcome.selector)
                           .text("change", n.what)));
      } else {
        say(name + ":" + std::to_string(at.line) + ": " + n.what + "\n");
      }
    }
    for (const auto* notes : {&plan.imports, &plan.scopes}) {
      for (const Note& n : *notes) {
        if (undone) break;
        ++(notes == &plan.imports ? tally_.imports : tally_.scopes);
        Location at = lines.locate(Range{n.at, n.at});
        if (options_.json)
          say(fix_record(Json()
                             .text("kind", notes == &plan.imports ? "import" : "scope")
                             .text("file", name)
                             .number("line", at.line)
                             .number("column", at.column)
                             .text("change", n.what)));
        else
          say(name + ":" + std::to_string(at.line) + ": " + n.what + "\n");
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

  // A change `--fix` made, as a line of JSON: in cargo's stream a record of
  // the tool's own reason, which cargo's readers pass over.
  std::string fix_record(const Json& change) const {
    if (options_.format != "json") return change.line();
    return Json()
        .text("reason", "kestrelgate-fix")
        .text("package_id", pkg_.id)
        .text("manifest_path", pkg_.manifest.string())
        .raw("kestrelgate", change.object())
        .line();
  }

  // An item under gates, for `--toolchains`: where all of them hold.
  struct CoveredItem {
    ItemSpan span;
    std::vector<bool> built;    // on each toolchain
    std::vector<size_t> gates;  // its gates, in source order
    std::optional<std::string> twin_name;
    size_t scope = 0;  // the delimiter around it
  };

  // A piece of the held-back report: text, then the rewrite whose report
  // follows it, if any.
  static constexpr size_t kNone = SIZE_MAX;
  struct Piece {
    std::string text;
    size_t rewrite = kNone;
  };

  const Package& pkg_;
  const AuditOptions& options_;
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

void tell(std::FILE* err, const std::string& message, const std::vector<std::string>& lines = {}) {
  std::string text = "error: " + message + "\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  put(err, text);
}

// A file refused as a FIFO, a device or a huge file would hang or flood
// the compiler just as it would the tool: no check builds its package.
void tell_refused(std::FILE* err, const std::string& package) {
  tell(err, "`" + package + "` has files that were not read, which `cargo check` would read, so the fix could " +
                "not be checked and nothing was rewritten: pass `--no-check` to fix without it");
}

// Writes every rewrite of the run, checked: put back when a target that
// built before does not build after it. A target that did not build before
// has no say; when none did, what `--fix` repairs (a derive or a test above
// its gate) can be what broke them, so only a build of every target that
// passes afterwards keeps the rewrite. False when the check could not run or
// undid the rewrite. The check runs only when something is to be written.
bool write_checked(std::vector<Auditor>& auditors, const std::vector<Package>& packages, const AuditOptions& options,
                   std::FILE* err) {
  if (std::none_of(auditors.begin(), auditors.end(), [](const Auditor& a) { return a.rewrites(); })) return true;
  for (const Auditor& auditor : auditors) {
    if (!options.check || !auditor.refused()) continue;
    tell_refused(err, auditor.package());
    return false;
  }
  const CheckRequest request = check_request(packages, options);
  Baseline before;
  before.all = true;
  if (options.check) {
    std::vector<CheckUnit> units;
    for (const Package& pkg : packages) units.insert(units.end(), pkg.units.begin(), pkg.units.end());
    Expected<Baseline> checked = check_before(request, units);
    if (!checked) {
      tell(err, checked.failure().message +
                    ", so the fix could not be checked and nothing was rewritten: pass `--no-check` to fix without it");
      return false;
    }
    before = std::move(*checked);
  }
  size_t written = 0;
  for (Auditor& auditor : auditors) written += auditor.write();
  if (written == 0 || !options.check) return true;
  Expected<CheckResult> after = check_after(request, before);
  if (after && after->by_unit)
    for (const CheckUnit& u : before.broke)
      put(err, "note: `cargo check` of `" + u.package + "` (" + u.label +
                   ") failed before `--fix`, so the fix is checked without it\n");
  if (after && after->passed) return true;
  const bool built_before = before.all || !before.built.empty();
  tell(err,
       (after ? after->how : after.failure().message) + " after `--fix`" + (built_before ? "" : ", as it did before") +
           ", so every file it rewrote is put back as it was",
       after ? after->errors : std::vector<std::string>{});
  for (Auditor& auditor : auditors) auditor.put_back();
  return false;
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
    if (!pkg.floor_note.empty() && !options.json) put(err, "note: " + pkg.floor_note + "\n");
    ModuleTree& tree = trees[index];
    Auditor& auditor = auditors.emplace_back(pkg, options, out, err);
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
        if (!options.json)
          put(err, "note: `" + shown(f.path, pkg.root) + "` is compiled by " + names +
                       ": it is audited once, here, from " + shared->floor_text +
                       " on, the lowest of their minimum versions\n");
      }
      // What a file costs is bounded by its size; a file that still does
      // not fit is one error naming it, and the others are audited.
      try {
        const bool included = !f.module && f.includes.size() == 1;
        auditor.file(f.path, f.roots, shared ? &*shared : nullptr, included ? &f.includes.front() : nullptr);
      } catch (const std::bad_alloc&) {
        auditor.error("cannot audit `" + shown(f.path, pkg.root) + "`: out of memory");
      } catch (const std::exception& e) {
        auditor.error("cannot audit `" + shown(f.path, pkg.root) + "`: " + e.what());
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
        if (refused.empty() && options.check && !read_file(f.path)) refused = all[k]->name;
    }
    if (!refused.empty()) tell_refused(err, refused);
    const bool kept = refused.empty() && write_checked(auditors, checked, options, err);
    for (size_t k = 0; k < auditors.size() && kept; ++k) {
      if (!auditors[k].wrote()) continue;
      const Package& pkg = packages[k];
      std::optional<std::string> unused =
          unused_dependency(pkg.dependencies, pkg.crates, sources[k], [](const fs::path& p) { return read_file(p); });
      if (unused) auditors[k].unused_dependency(*unused);
    }
    for (Auditor& auditor : auditors) code = std::max(code, auditor.finish());
    if (!kept) code = 2;
  }
  // Cargo's stream ends so; a finding is no failed build, an unread file is.
  if (options.format == "json")
    put(out, std::string("{\"reason\":\"build-finished\",\"success\":") + (code == 2 ? "false" : "true") + "}\n");
  return code;
}

}  // namespace kg::tool

namespace kg::tool {

Expected<std::vector<PackageSources>> package_sources(const AuditOptions& options) {
  std::vector<Package> others;  // the workspace's other members, which a migration leaves alone
  KG_TOOL_TRY(const std::vector<Package> packages, select_packages(options, others));
  KG_TOOL_TRY(const fs::path manifest, nearest_manifest(options));
  KG_TOOL_TRY(const Metadata md, cargo_metadata(manifest));
  std::vector<PackageSources> out;
  for (const Package& pkg : packages) {
    PackageSources p;
    p.name = pkg.name;
    p.root = pkg.root;
    p.manifest = pkg.manifest;
    for (const PackageFacts& facts : md.packages)
      if (facts.id == pkg.id)
        for (const Target& t : facts.targets)
          if (std::find(t.kinds.begin(), t.kinds.end(), "custom-build") != t.kinds.end()) p.build_script = t.src_path;
    ModuleTree tree = package_files(pkg);
    for (const SourceFile& f : tree.files)
      if (!f.outside && !(p.build_script && same_path(f.path, *p.build_script))) p.files.push_back(f.path);
    p.errors = std::move(tree.errors);
    p.units = pkg.units;
    out.push_back(std::move(p));
  }
  return out;
}

Expected<std::string> read_source(const fs::path& path, FileStamp* stamp) { return read_file(path, stamp); }

std::string shown_path(const fs::path& path, const fs::path& root) { return shown(path, root); }

}  // namespace kg::tool
