#include "rustc.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure.hpp"

#ifdef _WIN32
#include <cstdio>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kg::tool {

namespace {

struct Ran {
  std::string out;
  std::string failure;  // why it could not run or did not succeed; empty on success
};

// Runs `program -vV` and collects what it prints on standard output; its
// standard error goes where ours goes.
Ran run_vv(const std::string& program) {
  Ran ran;
#ifdef _WIN32
  std::string command = "\"" + program + "\" -vV";
  FILE* pipe = _popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ran.failure = std::strerror(errno);
    return ran;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) ran.out.append(buf, n);
  int status = _pclose(pipe);
  if (status != 0) ran.failure = "exit code " + std::to_string(status);
#else
  int fds[2];
  if (pipe(fds) != 0) {
    ran.failure = std::strerror(errno);
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char> name(program.begin(), program.end());
  name.push_back('\0');
  char flag[] = "-vV";
  char* argv[] = {name.data(), flag, nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, name.data(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    ran.failure = std::strerror(spawned);
    return ran;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      ran.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ran.out.empty()) {
    ran.failure = "not found";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    ran.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    ran.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  }
#endif
  return ran;
}

}  // namespace

std::string rustc_program(const std::optional<std::string>& flag) {
  if (flag) return *flag;
  const char* env = std::getenv("RUSTC");
  if (env != nullptr && *env != '\0') return env;
  return "rustc";
}

Version rustc_version(const std::string& program) {
  Ran ran = run_vv(program);
  if (!ran.failure.empty()) throw Failure("cannot run `" + program + " -vV`: " + ran.failure);
  Optional<Version> v = version::read_rustc_vv(ran.out);
  if (!v)
    throw Failure("cannot read a compiler version from `" + program + " -vV`: no `release: 1.N.P` line it can read");
  return *v;
}

}  // namespace kg::tool
