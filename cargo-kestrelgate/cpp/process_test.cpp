// Running a program: what it printed, and how it ended, within a cap.
#include "process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg::tool {
namespace {

// One line: how the run ended, then what it printed.
std::string dump(const Run& run) {
  switch (run.ending) {
    case Ending::exited:
      return "exit " + std::to_string(run.code) + ": " + run.out;
    case Ending::signalled:
      return "signal " + std::to_string(run.code) + ": " + run.out;
    case Ending::flooded:
      return "flooded: " + std::to_string(run.out.size()) + " bytes kept";
    case Ending::unstarted:
      return "unstarted: " + run.error;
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

TEST(RunProgram, MergesStandardErrorInTheOrderPrinted) {
  EXPECT_EQ(dump(run_program({"sh", "-c", "echo one; echo two >&2; echo three"}, 100, Stderr::merge)),
            "exit 0: one\ntwo\nthree\n");
  // What goes to standard error counts against the same cap.
  EXPECT_EQ(dump(run_program({"sh", "-c", "echo out; yes >&2"}, 1 << 12, Stderr::merge)), "flooded: 4096 bytes kept");
}

TEST(RunProgram, CapturesStandardErrorWithinItsCap) {
  // Much on both streams at once: neither pipe may fill while the other is read.
  const auto both =
      run_program({"sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo out; echo err >&2; i=$((i+1)); done; exit 4"},
                  1 << 20, Stderr::capture);
  EXPECT_EQ(dump(both).substr(0, 12), "exit 4: out\n");
  EXPECT_EQ(both.out.size(), 8000u);
  EXPECT_EQ(both.err.size(), 8000u);
  EXPECT_EQ(run_program({"sh", "-c", "echo oops >&2"}, 100, Stderr::capture).err, "oops\n");
  EXPECT_EQ(run_program({"sh", "-c", "echo oops >&2"}, 100, Stderr::discard).err, "");
  const auto flood = run_program({"sh", "-c", "yes >&2"}, 100, Stderr::capture);
  EXPECT_EQ(flood.ending, Ending::flooded);
  EXPECT_EQ(flood.err.size(), kStderrCap);
}

}  // namespace
}  // namespace kg::tool
