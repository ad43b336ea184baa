#include "process.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <thread>
#endif

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kg::tool {

namespace {

// Keeps what fits under `cap`; true when the child printed past it.
bool append(std::string& out, const char* data, std::size_t n, std::size_t cap) {
  const std::size_t room = cap - out.size();
  out.append(data, n < room ? n : room);
  return n > room;
}

#ifdef _WIN32

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal except before a quote, which they escape.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + "\"";
}

std::string system_message(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

Run spawn_and_read(const std::vector<std::string>& args, std::size_t cap, Stderr err) {
  Run run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    run.error = system_message(GetLastError());
    return run;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (err == Stderr::capture) {
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
      run.error = system_message(GetLastError());
      CloseHandle(read_end);
      CloseHandle(write_end);
      return run;
    }
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE null_out = INVALID_HANDLE_VALUE;
  if (err == Stderr::discard)
    null_out =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = err == Stderr::discard   ? null_out
                      : err == Stderr::merge   ? write_end
                      : err == Stderr::capture ? err_write
                                               : GetStdHandle(STD_ERROR_HANDLE);
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + quoted(a);
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  const DWORD why = started ? 0 : GetLastError();
  CloseHandle(write_end);
  if (err_write != nullptr) CloseHandle(err_write);
  if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  if (!started) {
    CloseHandle(read_end);
    if (err_read != nullptr) CloseHandle(err_read);
    run.error = system_message(why);
    return run;
  }
  CloseHandle(child.hThread);
  // Standard error is read on a thread of its own, so that neither pipe fills while the other is read.
  bool err_flooded = false;
  std::thread err_reader;
  if (err_read != nullptr)
    err_reader = std::thread([&] {
      char ebuf[4096];
      DWORD en = 0;
      while (ReadFile(err_read, ebuf, sizeof ebuf, &en, nullptr) && en > 0) {
        if (append(run.err, ebuf, en, kStderrCap)) {
          err_flooded = true;
          TerminateProcess(child.hProcess, 1);
          break;
        }
      }
    });
  char buf[4096];
  DWORD n = 0;
  bool flooded = false;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
    if (append(run.out, buf, n, cap)) {
      flooded = true;
      TerminateProcess(child.hProcess, 1);
      break;
    }
  }
  CloseHandle(read_end);
  WaitForSingleObject(child.hProcess, INFINITE);
  if (err_reader.joinable()) err_reader.join();
  if (err_read != nullptr) CloseHandle(err_read);
  flooded = flooded || err_flooded;
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  run.ending = flooded ? Ending::flooded : Ending::exited;
  run.code = static_cast<int>(code);
  return run;
}

#else

Run spawn_and_read(const std::vector<std::string>& args, std::size_t cap, Stderr err) {
  Run run;
  int fds[2];
  int errs[2] = {-1, -1};
  if (pipe(fds) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  if (err == Stderr::capture && pipe(errs) != 0) {
    run.error = std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (err == Stderr::discard) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (err == Stderr::merge) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (err == Stderr::capture) {
    posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errs[0]);
    posix_spawn_file_actions_addclose(&actions, errs[1]);
  }
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> owned = args;  // argv is `char* const*`; these outlive the spawn
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (errs[1] >= 0) close(errs[1]);
  if (spawned != 0) {
    close(fds[0]);
    if (errs[0] >= 0) close(errs[0]);
    run.error = std::strerror(spawned);
    return run;
  }
  // Both pipes are read as they fill, so a child blocked on one never waits for the other.
  struct pollfd open_fds[2] = {{fds[0], POLLIN, 0}, {errs[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  const std::size_t caps[2] = {cap, kStderrCap};
  char buf[4096];
  bool flooded = false;
  while (!flooded && (open_fds[0].fd >= 0 || open_fds[1].fd >= 0)) {
    if (poll(open_fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2 && !flooded; ++k) {
      if (open_fds[k].fd < 0 || open_fds[k].revents == 0) continue;
      const ssize_t n = read(open_fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        flooded = append(*into[k], buf, static_cast<std::size_t>(n), caps[k]);
      } else if (n == 0 || errno != EINTR) {
        close(open_fds[k].fd);
        open_fds[k].fd = -1;  // poll skips negative descriptors
      }
    }
  }
  if (flooded) kill(pid, SIGKILL);
  for (const struct pollfd& p : open_fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (flooded) {
    run.ending = Ending::flooded;
  } else if (WIFSIGNALED(status)) {
    run.ending = Ending::signalled;
    run.code = WTERMSIG(status);
  } else {
    run.ending = Ending::exited;
    run.code = WEXITSTATUS(status);
  }
  return run;
}

#endif

}  // namespace

Run run_program(const std::vector<std::string>& args, std::size_t cap, Stderr err) {
  if (args.empty()) {
    Run run;
    run.error = "no program named";
    return run;
  }
  return spawn_and_read(args, cap, err);
}

}  // namespace kg::tool
