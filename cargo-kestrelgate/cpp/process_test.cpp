// Running a program: what it printed, and how it ended, within a cap.
#include "process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kg::tool {
namespace {

// One line: how the run ended, then what it printed.
std::string dump(const Expected<Run>& started) {
  if (!started) return "unstarted: " + started.failure().message;
  const Run& run = *started;
  switch (run.ending) {
    case Ending::exited:
      return "exit " + std::to_string(run.code) + ": " + run.out;
    case Ending::signalled:
      return "signal " + std::to_string(run.code) + ": " + run.out;
    case Ending::flooded:
      return "flooded: " + std::to_string(run.out.size()) + " bytes kept";
    case Ending::timed_out:
      return "timed out: " + run.out;
  }
  return "?";
}

struct Row {
  std::vector<std::string> args;
  std::size_t cap;
  const char* want;
};

TEST(RunProgram, EndsAsTheChildDid) {
  const Row rows[] = {
      {{"sh", "-c", "printf 'a b'"}, 100, "exit 0: a b"},
      // No shell between: each argument arrives as written.
      {{"printf", "%s|", "$HOME", "a b;c", "*", "'q'"}, 100, "exit 0: $HOME|a b;c|*|'q'|"},
      {{"sh", "-c", "printf x; exit 3"}, 100, "exit 3: x"},
      {{"sh", "-c", "echo err >&2; echo out"}, 100, "exit 0: out\n"},
      // Exactly the cap is still a whole answer; one byte more is not.
      {{"printf", "abcd"}, 4, "exit 0: abcd"},
      {{"printf", "abcde"}, 4, "flooded: 4 bytes kept"},
      {{"yes"}, 1 << 16, "flooded: 65536 bytes kept"},
      {{"sh", "-c", "printf partial; kill -TERM $$"}, 100, "signal 15: partial"},
      {{"/nonexistent/program"}, 100, "unstarted: No such file or directory"},
      {{"kestrelgate-no-such-program"}, 100, "unstarted: No such file or directory"},
      {{}, 100, "unstarted: no program named"},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(dump(run_program(row.args, row.cap, Stderr::discard)), row.want);
  }
}

// With a time allowed: what it printed until then, and its standard error
// kept up to the cap.
struct TimedRow {
  std::vector<std::string> args;
  const char* want;
  const char* err;
  bool err_cut;
};

TEST(RunProgram, StopsAChildThatTakesTooLong) {
  const TimedRow rows[] = {
      {{"sh", "-c", "printf quick"}, "exit 0: quick", "", false},
      {{"sh", "-c", "printf early; exec sleep 60"}, "timed out: early", "", false},
      // Ended, but what it left behind keeps its output open.
      {{"sh", "-c", "sleep 60 & printf gone"}, "timed out: gone", "", false},
      // Its output closed, but still running.
      {{"sh", "-c", "exec >&- 2>&-; exec sleep 60"}, "timed out: ", "", false},
      {{"sh", "-c", "echo err >&2; echo out"}, "exit 0: out\n", "err\n", false},
      {{"sh", "-c", "printf 1234567890 >&2; printf x"}, "exit 0: x", "12345678", true},
      {{"sh", "-c", "yes >&2"}, "timed out: ", "y\ny\ny\ny\n", true},
  };
  for (const TimedRow& row : rows) {
    SCOPED_TRACE(row.args.back());
    const Expected<tool::Run> run = run_program(row.args, 8, Stderr::capture, std::chrono::milliseconds(1500));
    EXPECT_EQ(dump(run), row.want);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->err, row.err);
    EXPECT_EQ(run->err_cut, row.err_cut);
  }
}

// What a child started in the background is stopped with it.
TEST(RunProgram, StopsTheWholeProcessGroup) {
  const std::string file = ::testing::TempDir() + "kestrelgate-process-group-" + std::to_string(getpid());
  const Expected<tool::Run> run = run_program({"sh", "-c", "sleep 60 & echo $! >" + file + "; wait"}, 100,
                                              Stderr::discard, std::chrono::seconds(3));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->ending, Ending::timed_out);
  std::ifstream in(file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  std::remove(file.c_str());
  // Killed: gone, a zombie until its new parent reaps it, or (as a kill
  // takes effect a moment after it is sent) with SIGKILL pending.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string state;
  unsigned long long pending = 0;  // for the thread or the process
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) state = line;
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      pending |= std::stoull(line.substr(7), nullptr, 16);
  }
  if (!state.empty() && state.find("zombie") == std::string::npos && state.find("dead") == std::string::npos) {
    EXPECT_NE(pending & (1ull << (SIGKILL - 1)), 0u) << state;
  }
}

TEST(RunProgram, MergesStandardErrorInTheOrderPrinted) {
  EXPECT_EQ(dump(run_program({"sh", "-c", "echo one; echo two >&2; echo three"}, 100, Stderr::merge)),
            "exit 0: one\ntwo\nthree\n");
  // What goes to standard error counts against the same cap.
  EXPECT_EQ(dump(run_program({"sh", "-c", "echo out; yes >&2"}, 1 << 12, Stderr::merge)), "flooded: 4096 bytes kept");
}

TEST(RunProgram, CapturesBothStreamsAtOnce) {
  // Much on both streams at once: neither pipe may fill while the other is read.
  const auto both =
      run_program({"sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo out; echo err >&2; i=$((i+1)); done; exit 4"},
                  1 << 20, Stderr::capture);
  EXPECT_EQ(dump(both).substr(0, 12), "exit 4: out\n");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->out.size(), 8000u);
  EXPECT_EQ(both->err.size(), 8000u);
  const Expected<tool::Run> discarded = run_program({"sh", "-c", "echo oops >&2"}, 100, Stderr::discard);
  ASSERT_TRUE(discarded);
  EXPECT_EQ(discarded->err, "");
}

}  // namespace
}  // namespace kg::tool
