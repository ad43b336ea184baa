/*
 * Starts a child with its output on pipes, reads them until they close or a bound is passed, then
 * reaps the child and reports how it ended. run_program turns away an empty argument list, which
 * would leave no program to spawn, and spawn_and_read does the rest in a fixed order: pipes,
 * spawn, poll loop, wait, kill, reap. The flags flooded and timed_out carry the outcome of the
 * loops to the kill and to the ending. A child that starts and then fails still gives a Run, not a
 * Failure.
 */
#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Children are bounded in time and output with POSIX calls alone.
#ifdef _WIN32
#error "cargo-kestrelgate runs on Unix only: it bounds the programs it runs (cargo, rustc, git) with POSIX calls"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;

namespace kg::tool {

namespace {

// Keeps what fits under `cap`; true when the child printed past it.
bool append(std::string& out, const char* data, std::size_t n, std::size_t cap) {
  // Cannot wrap below zero, since out never grows past cap. Output of exactly cap bytes is no
  // overflow: with 10 bytes of room, 10 fit and 11 return true.
  const std::size_t room = cap - out.size();
  out.append(data, n < room ? n : room);
  return n > room;
}

void close_both(int fds[2]) {
  close(fds[0]);
  close(fds[1]);
}

Expected<Run> spawn_and_read(const std::vector<std::string>& args, std::size_t cap, Stderr err,
                             std::optional<std::chrono::milliseconds> timeout) {
  Run run;
  int out_fds[2];
  int err_fds[2] = {-1, -1};
  if (pipe(out_fds) != 0) return Failure(std::strerror(errno));
  if (err == Stderr::capture && pipe(err_fds) != 0) {
    // The message is taken before the closes, which may change errno.
    Failure failure(std::strerror(errno));
    close_both(out_fds);
    return failure;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  if (err == Stderr::discard) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (err == Stderr::capture) posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
  if (err == Stderr::merge) posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDERR_FILENO);
  for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]})
    if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
  // A group of its own, so that whatever it starts is stopped with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (timeout) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<std::string> owned = args;  // argv is `char* const*`; these outlive the spawn
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its write ends, or the reads would never see end of file.
  close(out_fds[1]);
  if (err_fds[1] >= 0) close(err_fds[1]);
  if (spawned != 0) {
    close(out_fds[0]);
    if (err_fds[0] >= 0) close(err_fds[0]);
    return Failure(std::strerror(spawned));
  }
  // The child leads its own group when there is a timeout, so pid also names the group.
  auto stop = [&] { timeout ? killpg(pid, SIGKILL) : kill(pid, SIGKILL); };

  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  pollfd polled[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  const nfds_t count = err_fds[0] >= 0 ? 2 : 1;
  char buf[4096];
  bool flooded = false;
  bool timed_out = false;
  while (!flooded && !timed_out && (polled[0].fd >= 0 || (count > 1 && polled[1].fd >= 0))) {
    int wait = -1;
    if (timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int ready = poll(polled, count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timed_out = true;
      break;
    }
    if (ready < 0) break;
    for (nfds_t k = 0; k < count; ++k) {
      // Any event counts, not just POLLIN: a hang-up may come alone, and the read then returns 0
      // and retires the stream. poll ignores the -1 left in its place.
      if (polled[k].fd < 0 || polled[k].revents == 0) continue;
      const ssize_t n = read(polled[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(polled[k].fd);
        polled[k].fd = -1;
      } else if (k == 0) {
        flooded = append(run.out, buf, static_cast<std::size_t>(n), cap);
      } else if (append(run.err, buf, static_cast<std::size_t>(n), std::min(cap, kStderrKept))) {
        // Too much standard error does not end the run; reading goes on so that the child never
        // blocks on a full pipe.
        run.err_cut = true;
      }
    }
  }
  for (const pollfd& p : polled)
    if (p.fd >= 0) close(p.fd);
  // Its output closed, it has until the deadline to end. Waiting without
  // reaping keeps its process id, and so its group's, from being reused
  // while the group may still be killed.
  while (timeout && !flooded && !timed_out) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    // With WNOHANG a child still running also gives 0, and si_pid then stays zero.
    if (info.si_pid == pid) break;
    if (std::chrono::steady_clock::now() >= deadline)
      timed_out = true;
    else
      usleep(2000);
  }
  if (flooded || timed_out) stop();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the status, because a child killed here would otherwise be reported as
  // signalled.
  if (flooded) {
    run.ending = Ending::flooded;
  } else if (timed_out) {
    run.ending = Ending::timed_out;
  } else if (WIFSIGNALED(status)) {
    run.ending = Ending::signalled;
    run.code = WTERMSIG(status);
  } else {
    run.ending = Ending::exited;
    run.code = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace

Expected<Run> run_program(const std::vector<std::string>& args, std::size_t cap, Stderr err,
                          std::optional<std::chrono::milliseconds> timeout) {
  if (args.empty()) return Failure("no program named");
  return spawn_and_read(args, cap, err, timeout);
}

}  // namespace kg::tool
