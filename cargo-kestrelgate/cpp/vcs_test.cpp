// When `--fix` may touch a package: under git and clean, or when allowed.
#include "vcs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

void git(const fs::path& dir, const std::string& args) {
  // A fixture repository of its own, whatever the user's git configuration says.
  std::string command = "git -C '" + dir.string() +
                        "' -c user.name=kestrelgate -c user.email=kg@example.invalid -c commit.gpgsign=false " + args +
                        " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string refusal(const fs::path& root, bool allow_no_vcs, bool allow_dirty) {
  std::optional<std::string> why = vcs_refusal(root, allow_no_vcs, allow_dirty);
  if (!why) return "";
  const std::string path = "`" + root.generic_string() + "`";
  size_t at = why->find(path);
  return at == std::string::npos ? *why : why->substr(0, at) + "ROOT" + why->substr(at + path.size());
}

TEST(VcsRefusal, AsCargoFix) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_vcs";
  fs::remove_all(root);
  fs::create_directories(root / "plain/src");
  fs::create_directories(root / "repo/pkg/src");
  std::ofstream(root / "repo/pkg/src/lib.rs") << "fn f() {}\n";
  git(root / "repo", "init -q");
  git(root / "repo", "add -A");
  git(root / "repo", "commit -q -m init");
  const fs::path plain = root / "plain";
  const fs::path pkg = root / "repo/pkg";

  EXPECT_EQ(refusal(plain, false, false),
            "no version control found for ROOT, and `--fix` changes files in place: put it under git first, or pass "
            "`--allow-no-vcs`");
  EXPECT_EQ(refusal(plain, true, false), "");
  EXPECT_EQ(refusal(pkg, false, false), "");

  std::ofstream(pkg / "src/lib.rs") << "fn g() {}\n";
  std::ofstream(pkg / "src/new.rs") << "\n";
  std::ofstream(root / "repo/outside.txt") << "\n";  // not the package's
  EXPECT_EQ(refusal(pkg, false, false),
            "ROOT has uncommitted changes (pkg/src/lib.rs, pkg/src/new.rs), and `--fix` changes files in place: commit "
            "them first, or pass `--allow-dirty`");
  EXPECT_EQ(refusal(pkg, false, true), "");
  fs::remove_all(root);
}

// A git that misbehaves never lets `--fix` through: each is a refusal that names what went wrong.
TEST(VcsRefusal, WhenGitMisbehaves) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_vcs_git";
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "repo/.git");
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", ((root / "bin").string() + ":" + saved).c_str(), 1);
  const struct {
    const char* script;
    const char* want;
  } rows[] = {
      {"exec yes", "(git printed more than 64 MiB)"},
      {"exit 1", "(git failed)"},
      {"kill -KILL $$", "(git failed)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    std::ofstream(root / "bin/git") << "#!/bin/sh\n" << row.script << "\n";
    chmod((root / "bin/git").c_str(), 0755);
    EXPECT_EQ(refusal(root / "repo", false, false),
              std::string("cannot ask git whether ROOT has uncommitted changes ") + row.want +
                  ": commit them and retry, or pass `--allow-dirty`");
  }
  setenv("PATH", saved.c_str(), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace kg::tool
