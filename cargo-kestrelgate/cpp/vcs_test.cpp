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
  const Expected<void> allowed = vcs_allows_fix(root, allow_no_vcs, allow_dirty);
  if (allowed) return "";
  const std::string& why = allowed.failure().message;
  const std::string path = "`" + root.generic_string() + "`";
  size_t at = why.find(path);
  return at == std::string::npos ? why : why.substr(0, at) + "ROOT" + why.substr(at + path.size());
}

const char* const kNoVcs =
    " and `cargo kestrelgate audit --fix` can potentially perform destructive changes; if you'd like to suppress "
    "this error pass `--allow-no-vcs`";

TEST(VcsRefusal, AsCargoFix) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_vcs";
  fs::remove_all(root);
  fs::create_directories(root / "plain/src");
  std::ofstream(root / "plain/Cargo.toml") << "";
  for (const char* pkg : {"repo/pkg", "repo/ignored/pkg", "repo/new"}) {
    fs::create_directories(root / pkg / "src");
    std::ofstream(root / pkg / "Cargo.toml") << "";
    std::ofstream(root / pkg / "src/lib.rs") << "fn f() {}\n";
  }
  std::ofstream(root / "repo/.gitignore") << "/ignored/\n";
  git(root / "repo", "init -q");
  git(root / "repo", "add .gitignore pkg");
  git(root / "repo", "commit -q -m init");
  const fs::path plain = root / "plain";
  const fs::path pkg = root / "repo/pkg";

  EXPECT_EQ(refusal(plain, false, false), std::string("no VCS found for ROOT") + kNoVcs);
  EXPECT_EQ(refusal(plain, true, false), "");
  EXPECT_EQ(refusal(pkg, false, false), "");
  // What the repository ignores, or does not track, git cannot give back.
  EXPECT_EQ(refusal(root / "repo/ignored/pkg", false, true),
            std::string("no VCS found for ROOT (git ignores its `Cargo.toml`)") + kNoVcs);
  EXPECT_EQ(refusal(root / "repo/new", false, true),
            std::string("no VCS found for ROOT (git does not track its `Cargo.toml`)") + kNoVcs);
  EXPECT_EQ(refusal(root / "repo/new", true, false), "");

  std::ofstream(pkg / "src/lib.rs") << "fn g() {}\n";
  std::ofstream(pkg / "src/new.rs") << "\n";
  std::ofstream(root / "repo/outside.txt") << "\n";  // not the package's
  EXPECT_EQ(refusal(pkg, false, false),
            "ROOT has uncommitted changes (pkg/src/lib.rs, pkg/src/new.rs), and `--fix` changes files in place: commit "
            "them first, or pass `--allow-dirty`");
  EXPECT_EQ(refusal(pkg, false, true), "");
  EXPECT_EQ(refusal(pkg, true, false), "") << "as in `cargo fix`, no VCS allowed is anything allowed";
  fs::remove_all(root);
}

// The repository is the one found from the package, as `cargo fix` finds
// it: one that the environment names elsewhere is not asked.
TEST(VcsRefusal, FindsTheRepositoryFromThePackage) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_vcs_env";
  fs::remove_all(root);
  fs::create_directories(root / "plain");
  fs::create_directories(root / "other/plain");
  std::ofstream(root / "plain/Cargo.toml") << "";
  std::ofstream(root / "other/plain/Cargo.toml") << "";
  // A repository whose index holds `plain/Cargo.toml`, which the environment
  // sets over the folder above both.
  git(root / "other", "init -q");
  git(root / "other", "add -A");
  git(root / "other", "commit -q -m init");
  setenv("GIT_DIR", (root / "other/.git").c_str(), 1);
  setenv("GIT_WORK_TREE", root.c_str(), 1);
  EXPECT_EQ(refusal(root / "plain", false, true), std::string("no VCS found for ROOT") + kNoVcs);
  unsetenv("GIT_DIR");
  unsetenv("GIT_WORK_TREE");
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
      {"exec yes", "git printed more than 64 MiB"},
      {"exit 1", "git failed"},
      {"kill -KILL $$", "git failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    // Asking whether git tracks the package, then whether it is clean; the
    // subcommand follows `-c core.fsmonitor=false -C ROOT`.
    std::ofstream(root / "bin/git") << "#!/bin/sh\n" << row.script << "\n";
    chmod((root / "bin/git").c_str(), 0755);
    EXPECT_EQ(refusal(root / "repo", false, false),
              std::string("no VCS found for ROOT (cannot ask git: ") + row.want + ")" + kNoVcs);
    std::ofstream(root / "bin/git") << "#!/bin/sh\ncase $5 in\n  ls-files) printf 'Cargo.toml\\0' ;;\n"
                                    << "  check-ignore) exit 1 ;;\n  *) " << row.script << " ;;\nesac\n";
    EXPECT_EQ(refusal(root / "repo", false, false),
              std::string("cannot ask git whether ROOT has uncommitted changes (") + row.want +
                  "): commit them and retry, or pass `--allow-dirty`");
  }
  setenv("PATH", saved.c_str(), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace kg::tool
