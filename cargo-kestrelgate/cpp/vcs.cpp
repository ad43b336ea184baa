#include "vcs.hpp"

#include <string>
#include <utility>
#include <vector>

#include "process.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

// Far more than the status of any real package; git printing more is
// refused rather than read in part, since a cut listing could end inside a
// path.
constexpr size_t kMaxStatus = size_t{64} << 20;
constexpr size_t kShown = 10;

struct Git {
  std::string out;
  int code = 0;  // git's exit status
};

// `git -C root ARGS...` in the repository found from `root`, as `cargo fix`
// finds it: the variables that would point git at another repository, index
// or work tree (the ones git itself drops when it enters a submodule) are
// unset, by `env`, which no shell stands between. A Failure: git did not
// run to its end.
Expected<Git> git(const fs::path& root, std::vector<std::string> args) {
  std::vector<std::string> command{"/usr/bin/env"};
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                           "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
                           "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX",
                           "GIT_SHALLOW_FILE", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"}) {
    command.emplace_back("-u");
    command.emplace_back(name);
  }
  // A repository's own configuration may name a program for git to run on
  // `status` (`core.fsmonitor`); a checkout that ships its `.git` folder
  // should not make asking it run anything.
  command.insert(command.end(), {"git", "-c", "core.fsmonitor=false", "-C", root.string()});
  command.insert(command.end(), args.begin(), args.end());
  KG_TOOL_TRY(Run run, run_program(command, kMaxStatus, Stderr::discard));
  if (run.ending == Ending::flooded)
    return Failure("git printed more than " + std::to_string(kMaxStatus >> 20) + " MiB");
  if (run.ending == Ending::signalled) return Failure("git failed");
  if (run.code == 127) return Failure("git not found");  // from `env`
  return Git{std::move(run.out), run.code};
}

// Whether git keeps the package at `root`; a Failure says why not, empty
// outside any repository. Its `Cargo.toml` must be tracked, and not in a
// folder (or under a name) that the repository ignores, since what git
// ignores it cannot give back.
Expected<void> tracked(const fs::path& root) {
  Expected<Git> listed = git(root, {"ls-files", "-z", "--", "Cargo.toml"});
  if (!listed) return Failure("cannot ask git: " + listed.failure().message);
  // 128 is git's fatal error, which outside any repository is what it says.
  if (listed->code == 128) return Failure("");
  if (listed->code != 0) return Failure("cannot ask git: git failed");
  Expected<Git> ignored = git(root, {"check-ignore", "-q", "--no-index", "--", "Cargo.toml"});
  if (!ignored) return Failure("cannot ask git: " + ignored.failure().message);
  if (ignored->code == 0) return Failure("git ignores its `Cargo.toml`");
  if (ignored->code != 1) return Failure("cannot ask git: git failed");
  if (listed->out != std::string("Cargo.toml") + '\0') return Failure("git does not track its `Cargo.toml`");
  return {};
}

}  // namespace

Expected<void> vcs_allows_fix(const fs::path& root, bool allow_no_vcs, bool allow_dirty, std::string_view command) {
  // As in `cargo fix`, allowing no version control allows anything.
  if (allow_no_vcs) return {};
  const std::string where = "`" + root.generic_string() + "`";
  if (Expected<void> kept = tracked(root); !kept) {
    const std::string& why = kept.failure().message;
    return Failure("no VCS found for " + where + (why.empty() ? "" : " (" + why + ")") + " and `cargo kestrelgate " +
                   std::string(command) +
                   "` can potentially perform destructive changes; if you'd like "
                   "to suppress this error pass `--allow-no-vcs`");
  }
  if (allow_dirty) return {};
  Expected<Git> status = git(root, {"status", "--porcelain", "-z", "--untracked-files=all", "--", "."});
  if (!status || status->code != 0)
    return Failure("cannot ask git whether " + where + " has uncommitted changes (" +
                   (status ? std::string("git failed") : status.failure().message) +
                   "): commit them and retry, or pass `--allow-dirty`");
  const Git& s = *status;
  // Entries are `XY path`, each ending in a NUL; a rename carries its old path as one more.
  std::vector<std::string> dirty;
  size_t count = 0;
  for (size_t at = 0; at + 3 < s.out.size();) {
    size_t end = s.out.find('\0', at);
    if (end == std::string::npos) end = s.out.size();
    const char x = s.out[at];
    ++count;
    if (dirty.size() < kShown) dirty.push_back(s.out.substr(at + 3, end - at - 3));
    at = end + 1;
    if (x == 'R' || x == 'C') {
      size_t old = s.out.find('\0', at);
      at = old == std::string::npos ? s.out.size() : old + 1;
    }
  }
  if (count == 0) return {};
  std::string list;
  for (const std::string& d : dirty) list += (list.empty() ? "" : ", ") + d;
  if (count > dirty.size()) list += " and " + std::to_string(count - dirty.size()) + " more";
  return Failure(where + " has uncommitted changes (" + list + "), and `" +
                 (command == "audit --fix" ? std::string("--fix") : std::string(command)) +
                 "` changes files in place: commit them first, or pass `--allow-dirty`");
}

}  // namespace kg::tool
