#include "vcs.hpp"

#include <string>
#include <system_error>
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

bool under_git(const fs::path& root) {
  std::error_code ec;
  for (fs::path dir = root;; dir = dir.parent_path()) {
    if (fs::exists(dir / ".git", ec)) return true;
    if (dir == dir.root_path() || dir.empty() || dir.parent_path() == dir) return false;
  }
}

struct Status {
  std::string out;
  std::string failure;  // empty when git ran and succeeded
};

// `git -C root status --porcelain -z --untracked-files=all -- .`
Status git_status(const fs::path& root) {
  Status s;
#ifdef _WIN32
  (void)root;
  s.failure = "not supported on this platform";
#else
  Run run = run_program({"git", "-C", root.string(), "status", "--porcelain", "-z", "--untracked-files=all", "--", "."},
                        kMaxStatus, Stderr::discard);
  if (run.ending == Ending::unstarted)
    s.failure = run.error;
  else if (run.ending == Ending::flooded)
    s.failure = "git printed more than " + std::to_string(kMaxStatus >> 20) + " MiB";
  else if (!run.succeeded())
    s.failure = run.ending == Ending::exited && run.code == 127 ? "git not found" : "git failed";
  s.out = std::move(run.out);
#endif
  return s;
}

}  // namespace

std::optional<std::string> vcs_refusal(const fs::path& root, bool allow_no_vcs, bool allow_dirty) {
  const std::string where = "`" + root.generic_string() + "`";
  if (!under_git(root)) {
    if (allow_no_vcs) return std::nullopt;
    return "no version control found for " + where +
           ", and `--fix` changes files in place: put it under git first, or pass `--allow-no-vcs`";
  }
  if (allow_dirty) return std::nullopt;
  Status s = git_status(root);
  if (!s.failure.empty())
    return "cannot ask git whether " + where + " has uncommitted changes (" + s.failure +
           "): commit them and retry, or pass `--allow-dirty`";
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
  if (count == 0) return std::nullopt;
  std::string list;
  for (const std::string& d : dirty) list += (list.empty() ? "" : ", ") + d;
  if (count > dirty.size()) list += " and " + std::to_string(count - dirty.size()) + " more";
  return where + " has uncommitted changes (" + list +
         "), and `--fix` changes files in place: commit them first, or pass `--allow-dirty`";
}

}  // namespace kg::tool
