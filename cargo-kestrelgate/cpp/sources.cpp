/*
 * Turns an audit's options into the workspace packages to look at, and reads, checks and lexes
 * their source text. The path runs from the nearest `Cargo.toml` through `cargo metadata` to one
 * `Package` per chosen member, with its lowest compiler version and the crate names its code may
 * use. `package_sources` then follows each package's module tree, which opens files through
 * `read_source`. Failures travel back as `Expected` values carrying a message meant for the user,
 * so paths in them go through `shown_path`. The text checks stand apart from this path and take a
 * name that serves only for their messages.
 */
#include "sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "process.hpp"
#include "report.hpp"
#include "scan.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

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

// Shifting right by 20 bits divides by 1,048,576, so the byte limit reads as whole MiB.
std::string too_large() { return "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB, more than any source"; }

// `cargo metadata --no-deps` prints a few KiB a package: a workspace of
// thousands of members stays far below this.
constexpr size_t kMaxMetadata = size_t{64} << 20;

// The facts cargo gives for the workspace of `manifest`, from `$CARGO`
// (which cargo sets for its subcommands) or else `cargo` on PATH.
Expected<Metadata> cargo_metadata(const fs::path& manifest) {
  // An empty `CARGO` counts as unset; otherwise the program to run would have no name.
  const char* env = std::getenv("CARGO");
  const std::string cargo = env != nullptr && *env != '\0' ? env : "cargo";
  // Colour is off and stderr is captured because `cargo_first_error` picks cargo's own message out
  // of that text below. Format version 1 pins the layout that `read_metadata` parses.
  const Expected<Run> started = run_program({cargo, "metadata", "--no-deps", "--format-version", "1", "--color",
                                             "never", "--manifest-path", manifest.string()},
                                            kMaxMetadata, Stderr::capture);
  const std::string what = "`" + cargo + " metadata` for `" + shown_path(manifest) + "`";
  if (!started) return Failure("cannot run " + what + ": " + started.failure().message);
  const Run& run = *started;
  // Tested before success, so that output over the limit is never parsed as if it were whole. The
  // limit prints as 64, from 67,108,864 bytes.
  if (run.ending == Ending::flooded)
    return Failure(what + " printed more than " + std::to_string(kMaxMetadata >> 20) + " MiB");
  // Cargo's own error explains more than an exit status, so it wins when there is one. In the
  // fallback, `run.code` is the signal number or the exit status, depending on `run.ending`.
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
  // The part of a path that exists has its links resolved and the rest is only normalised, so one
  // manifest reached through two spellings compares equal.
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
  // `roots` and `edition2015` are parallel: index i of both describes the same target, so they
  // must grow together.
  for (const Target& t : facts.targets) {
    pkg.roots.emplace_back(t.src_path);
    pkg.edition2015.push_back(t.edition2015);
  }
  pkg.units = check_units(facts, options.features);
  pkg.dependencies = facts.dependencies;

  // `--msrv` wins over the manifest, whose `rust-version` is then not even looked at. The floor,
  // its text and its origin are set together, because messages quote all three.
  if (options.msrv) {
    std::optional<Floor> floor = read_floor(*options.msrv);
    if (!floor) return Failure("`--msrv " + *options.msrv + "` is not a release number like 1.70 or 1.70.1");
    pkg.floor = *floor;
    pkg.floor_text = *options.msrv;
    pkg.floor_from = "--msrv";
  } else {
    // Cargo has checked it and resolved an inherited one.
    if (!facts.rust_version)
      return Failure("`" + shown_path(pkg.manifest) + "` has no `rust-version`: add one, or pass --msrv 1.N");
    std::optional<Floor> floor = cargo_floor(*facts.rust_version);
    if (!floor)
      return Failure("`" + shown_path(pkg.manifest) + "`: `rust-version` is \"" + *facts.rust_version +
                     "\", not a release number like 1.70 or 1.70.1");
    pkg.floor = *floor;
    pkg.floor_text = *facts.rust_version;
    pkg.floor_from = "rust-version";
  }
  // No compiler below the library's own minimum builds a use of it.
  const Floor library = *read_floor(kLibraryRustVersion);
  // Minor decides first and patch only breaks a tie. Were the library's minimum 1.70.1, floors of
  // 1.69.5 and 1.70.0 would be raised and 1.71.0 kept.
  if (pkg.floor.minor < library.minor || (pkg.floor.minor == library.minor && pkg.floor.patch < library.patch)) {
    // The note quotes the package's own floor, so it has to be built before the fields below are
    // overwritten.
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
  // Rust code writes a crate's hyphens as underscores: a dependency `my-gate` is `my_gate` in a
  // path.
  auto code_name = [](std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
  };
  for (const Dependency& d : facts.dependencies) {
    const std::string as = code_name(d.rename ? *d.rename : d.name);
    if (d.name == "kestrelgate") {
      // Cargo lists a dependency once for each table it stands in, such as normal and dev, so the
      // same name can turn up again.
      if (std::find(names.begin(), names.end(), as) == names.end()) names.push_back(as);
    } else if (as == "kestrelgate") {
      taken = true;
    }
  }
  // With `kg = { package = "kestrelgate" }` alone, `crates` becomes `kestrelgate`, `kg`. If
  // another package is also renamed to `kestrelgate`, `taken` is set and only `kg` remains.
  if (!taken) pkg.crates.emplace_back("kestrelgate");
  for (const std::string& name : names)
    if (std::find(pkg.crates.begin(), pkg.crates.end(), name) == pkg.crates.end() && !(taken && name == "kestrelgate"))
      pkg.crates.push_back(name);
  return pkg;
}

// The nearest manifest at or above `options.path`.
Expected<fs::path> nearest_manifest(const AuditOptions& options) {
  std::error_code ec;
  // The path must exist. Resolving it first makes it absolute, so the climb below passes through
  // real parent folders and not through a link's.
  fs::path start = fs::canonical(options.path, ec);
  if (ec) return Failure("`" + options.path + "`: " + ec.message());
  if (!fs::is_directory(start, ec)) start = start.parent_path();
  for (fs::path dir = start;; dir = dir.parent_path()) {
    fs::path p = dir / "Cargo.toml";
    if (fs::is_regular_file(p, ec)) return p;
    // The parent of the root folder is the root itself, so without this test the loop would never
    // end.
    if (dir == dir.root_path() || dir.empty())
      return Failure("`" + options.path + "` is not inside a package: no `Cargo.toml` at or above it");
  }
}

// The offset of the first byte that breaks UTF-8, or npos.
size_t invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // A length of 0 marks a bad sequence; any other value moves on by a whole character. For `a`,
    // a two-byte `é` and then the byte FF, `i` goes 0, 1, 3, and 3 is returned.
    size_t n = utf8_sequence(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace

// The path is shown relative to the current folder if it lies below it, or if the current folder
// is itself inside `root`. From `/w/a`, `/w/b/lib.rs` stays whole without a root, but becomes
// `../b/lib.rs` with root `/w`. The comparison is on the text of the paths alone; where no
// relative form exists, the path is shown as given.
std::string shown_path(const fs::path& p, const fs::path& root) {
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

Expected<std::string> read_source(const fs::path& p, FileStamp* stamp) {
  std::error_code ec;
  fs::file_status status = fs::status(p, ec);
  if (ec) return Failure(ec.message());
  if (status.type() != fs::file_type::regular) {
    return Failure(std::string(kind_of(status.type())) + ", not a regular file");
  }
  // The file may have been replaced since; what is opened is checked again.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // `fstat` asks about the open descriptor, so the answer holds for the very file read below,
  // whatever the path names by now. `O_NONBLOCK` keeps the open from waiting for a writer should a
  // FIFO have taken its place.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return Failure("not a regular file");
  }
  // Taken from the same `fstat`, before any byte is read, so the stamp belongs to the opened file.
  // It may be set even when reading fails later.
  if (fd >= 0 && stamp != nullptr) *stamp = stamp_of(st);
  // From here the stream owns the descriptor and `fclose` closes both. When `fdopen` fails, the
  // descriptor is still ours to close.
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (f == nullptr && fd >= 0) ::close(fd);
  if (f == nullptr) return Failure(std::strerror(errno));
  std::string text;
  // The whole file in one block: growing by doubling would hold two copies
  // at once, and up to twice the file.
  text.reserve(static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kMaxFileSize))) + 1);
  char buf[1 << 16];
  // The loop goes on at exactly the limit, so one more read tells a file of that size, which
  // passes, from a longer one. The text can thus overshoot by at most one buffer, 65,536 bytes.
  size_t n = 0;
  while (text.size() <= kMaxFileSize && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // Both are saved before `fclose`, which ends the stream and may change `errno`.
  bool failed = std::ferror(f) != 0;
  int error = errno;
  std::fclose(f);
  if (failed) return Failure(std::strerror(error));
  // The bytes actually read are counted, not `st_size`, since a file can grow while it is read.
  if (text.size() > kMaxFileSize) return Failure(too_large());
  return text;
}

Expected<std::vector<Package>> select_packages(const AuditOptions& options, std::vector<Package>& others) {
  KG_TOOL_TRY(const fs::path manifest, nearest_manifest(options));
  KG_TOOL_TRY(const Metadata md, cargo_metadata(manifest));
  const fs::path root = fs::path(md.workspace_root) / "Cargo.toml";
  // These point into `md.packages`, so `md` must stay alive and unchanged while they are used.
  std::vector<const PackageFacts*> members;
  for (const std::string& id : md.workspace_members)
    for (const PackageFacts& p : md.packages)
      if (p.id == id) members.push_back(&p);
  if (members.empty()) return Failure("`" + shown_path(root) + "` is a workspace without members");
  // Folder by folder, the root first, whatever order cargo lists them in.
  std::stable_sort(members.begin(), members.end(), [](const PackageFacts* a, const PackageFacts* b) {
    // Folders are compared, not manifests: `/w` sorts before `/w/Api`, whereas `/w/Api/Cargo.toml`
    // would sort before `/w/Cargo.toml`.
    return fs::path(a->manifest_path).parent_path() < fs::path(b->manifest_path).parent_path();
  });

  // The first case that applies decides: packages asked for by name, the whole workspace, the
  // single member whose manifest was found, and last the workspace's defaults.
  auto chosen = [&]() -> Expected<std::vector<Package>> {
    std::vector<Package> out;
    auto add = [&](const PackageFacts& p) -> Expected<void> {
      // A name asked for twice yields one package.
      if (std::none_of(out.begin(), out.end(), [&](const Package& q) { return q.name == p.name; })) {
        KG_TOOL_TRY(Package pkg, load_package(p, options));
        out.push_back(std::move(pkg));
      }
      return {};
    };
    if (!options.packages.empty()) {
      // Here the result follows the order of the request; the other cases keep the folder order of
      // `members`.
      for (const std::string& name : options.packages) {
        auto it = std::find_if(members.begin(), members.end(), [&](const PackageFacts* p) { return p->name == name; });
        if (it == members.end()) {
          std::vector<std::string> names;
          for (const PackageFacts* p : members) names.push_back(p->name);
          std::sort(names.begin(), names.end());
          std::string message = "package `" + name + "` is not a member of the workspace at `" + shown_path(root);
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
      return Failure("`" + shown_path(manifest) + "` is not a member of the workspace at `" + shown_path(root) + "`");
    }
    // Stays null when the root manifest holds a workspace but no package of its own.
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
      // Neither defaults nor a root package: every member is taken.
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
      // Only the floor differs on this second try, so a missing or unreadable `rust-version` no
      // longer matters. A member that fails even so is left out of `others` and does not stop the
      // run.
      own.msrv = kLibraryRustVersion;
      pkg = load_package(*p, own);
    }
    if (pkg) others.push_back(std::move(*pkg));
  }
  return out;
}

std::optional<std::string> utf8_error(const std::string& name, std::string_view text) {
  const size_t bad = invalid_utf8(text);
  if (bad == std::string_view::npos) return std::nullopt;
  // An empty range, since only the position of the bad byte is wanted, as line and column.
  const Location at = Lines(text).locate(Range{static_cast<uint32_t>(bad), static_cast<uint32_t>(bad)});
  return "`" + name + "` is not valid UTF-8 (at " + std::to_string(at.line) + ":" + std::to_string(at.column) + ")";
}

Expected<lexer::Lexed> lex_source(const std::string& name, std::string_view text, const lexer::Interest& interest) {
  lexer::Lexed lexed = lexer::lex(text, interest);
  if (lexed.error)
    return Failure("`" + name + ":" + std::to_string(lexed.error->line) + ":" + std::to_string(lexed.error->column) +
                   "`: " + lexed.error->message);
  // Asked only once lexing has succeeded. The result is an index into the tokens, and that token's
  // start gives the place to report.
  if (std::optional<size_t> deep = too_deep(lexed.tokens)) {
    const Location at = Lines(text).locate(Range{lexed.tokens[*deep].lo, lexed.tokens[*deep].lo});
    return Failure("`" + name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                   "`: delimiters nest more than " + std::to_string(kMaxNesting) + " levels deep");
  }
  return lexed;
}

// Every file of the package's targets, found by following their module trees.
ModuleTree package_files(const Package& pkg) {
  // The walk does no reading or naming of its own here: it is handed `read_source` for the text
  // and `shown_path` for messages. Passing the package root lets those names start with `..` when
  // run from a subfolder.
  return follow_modules(
      pkg.roots, pkg.root, [](const fs::path& p) { return read_source(p); },
      [&](const fs::path& p) { return shown_path(p, pkg.root); });
}

Expected<std::vector<PackageSources>> package_sources(const AuditOptions& options) {
  std::vector<Package> others;  // the workspace's other members, which a migration leaves alone
  KG_TOOL_TRY(const std::vector<Package> packages, select_packages(options, others));
  KG_TOOL_TRY(const fs::path manifest, nearest_manifest(options));
  // Cargo is asked again because `Package` does not keep the kinds of its targets, and the build
  // script can be told only by its kind, `custom-build`.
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
    // The build script is a target too, so the walk finds it; it is kept apart in `build_script`
    // and not repeated here. Only the script's own file is dropped, not modules it declares.
    for (const SourceFile& f : tree.files)
      if (!f.outside && !(p.build_script && same_path(f.path, *p.build_script))) p.files.push_back(f.path);
    // Errors of the walk do not fail the call: they go along with the package for the caller to
    // judge, beside the files that were found.
    p.errors = std::move(tree.errors);
    p.units = pkg.units;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kg::tool
