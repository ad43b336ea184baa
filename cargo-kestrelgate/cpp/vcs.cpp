#include "vcs.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

// A status listing this long is cut; its first entries say enough.
constexpr size_t kMaxStatus = 1 << 20;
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
  int fds[2];
  if (pipe(fds) != 0) {
    s.failure = std::strerror(errno);
    return s;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string dir = root.string();
  std::vector<std::string> args = {"git", "-C", dir, "status", "--porcelain", "-z", "--untracked-files=all", "--", "."};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    s.failure = std::strerror(spawned);
    return s;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      // Read on to the end so that git is not stopped by a full pipe, but keep only the start.
      if (s.out.size() < kMaxStatus) s.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    s.failure = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "git not found" : "git failed";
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
