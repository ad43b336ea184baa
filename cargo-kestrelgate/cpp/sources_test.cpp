// How the commands open a user's file and name it: only a regular file of a
// bounded size is read, a path is shown as the user can open it, and a text
// that is not UTF-8, does not lex or nests too deep is an error naming where.
#include "sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "scan.hpp"

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::weakly_canonical(fs::path(::testing::TempDir())) / ("kg_sources_" + std::to_string(::getpid()));
    fs::remove_all(top_);
    fs::create_directories(top_ / "pkg/src");
    fs::create_directories(top_ / "elsewhere");
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    fs::remove_all(top_);
  }

  // What reading `p` gives: its text, or "refused: why".
  static std::string read(const fs::path& p) {
    Expected<std::string> text = read_source(p);
    return text ? *text : "refused: " + text.failure().message;
  }

  fs::path top_;
  fs::path cwd_;
};

TEST_F(Sources, OnlyARegularFileOfBoundedSizeIsRead) {
  const fs::path lib = top_ / "pkg/src/lib.rs";
  std::ofstream(lib, std::ios::binary) << "fn f() {}\n";
  // Opening a FIFO for reading would block until a writer came.
  const fs::path fifo = top_ / "pkg/src/fifo.rs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: as large as claimed without the disk it would take.
  const fs::path huge = top_ / "pkg/src/huge.rs";
  std::ofstream(huge, std::ios::binary) << "";
  fs::resize_file(huge, kMaxFileSize + 1);
  const fs::path exact = top_ / "pkg/src/exact.rs";
  std::ofstream(exact, std::ios::binary) << "";
  fs::resize_file(exact, kMaxFileSize);

  EXPECT_EQ(read(lib), "fn f() {}\n");
  EXPECT_EQ(read(fifo), "refused: a FIFO, not a regular file");
  EXPECT_EQ(read(top_ / "pkg/src"), "refused: a directory, not a regular file");
  EXPECT_EQ(read(huge), "refused: larger than 64 MiB, more than any source");
  EXPECT_EQ(read(exact).size(), kMaxFileSize);
}

TEST_F(Sources, APathIsShownAsTheUserCanOpenItFromWhereTheToolRuns) {
  const fs::path pkg = top_ / "pkg";
  struct Case {
    fs::path cwd;
    fs::path path;
    fs::path root;
    std::string shown;
  } cases[] = {
      {pkg, pkg / "src/lib.rs", pkg, "src/lib.rs"},
      // From inside the package, a file of it above the working directory.
      {pkg / "src", pkg / "Cargo.toml", pkg, "../Cargo.toml"},
      // From outside the package, the path as it is.
      {top_ / "elsewhere", pkg / "src/lib.rs", pkg, (pkg / "src/lib.rs").generic_string()},
      {top_ / "elsewhere", pkg / "src/lib.rs", fs::path(), (pkg / "src/lib.rs").generic_string()},
  };
  for (const Case& c : cases) {
    fs::current_path(c.cwd);
    EXPECT_EQ(shown_path(c.path, c.root), c.shown) << c.cwd << " " << c.path;
  }
}

TEST_F(Sources, AFileThatIsNotValidUtf8DoesNotLexOrNestsTooDeepIsAnErrorNamingWhere) {
  const std::string deep =
      "fn f() {}\n" + std::string(kMaxNesting + 1, '(') + "kestrelgate" + std::string(kMaxNesting + 1, ')');
  struct Case {
    std::string text;
    std::string error;  // empty: it reads
  } cases[] = {
      {"fn f() {}\n", ""},
      {"fn f() {}\nfn g() { \"\xff\" }\n", "`src/lib.rs` is not valid UTF-8 (at 2:11)"},
      {"fn f() {}\n\"open\n", "`src/lib.rs:2:1`: "},
      {deep, "`src/lib.rs:2:" + std::to_string(kMaxNesting + 1) + "`: delimiters nest more than " +
                 std::to_string(kMaxNesting) + " levels deep"},
  };
  for (const Case& c : cases) {
    std::string error;
    if (std::optional<std::string> bad = utf8_error("src/lib.rs", c.text)) {
      error = *bad;
    } else {
      Expected<lexer::Lexed> lexed = lex_source("src/lib.rs", c.text, lexer::Interest{{"kestrelgate"}});
      if (!lexed) error = lexed.failure().message;
    }
    // A lex error goes on with the lexer's own words.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text.substr(0, 40);
    EXPECT_EQ(error.empty(), c.error.empty()) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace kg::tool
