// Which folders a workspace's member list names, as cargo reads it.
#include "workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

// The two `*a*b` rows exercise backtracking: in `xaxab` the first `a` is followed by no `b` at
// once, and in `xaxa` the retries run out of name. The empty name checks that a trailing `*` may
// match nothing.
TEST(GlobMatch, StarsAndQuestionMarks) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Row rows[] = {
      {"*", "anything", true},    {"*", "", true},
      {"a*", "abc", true},        {"a*", "ba", false},
      {"*-sys", "foo-sys", true}, {"*-sys", "foo-sy", false},
      {"a?c", "abc", true},       {"a?c", "ac", false},
      {"*a*b", "xaxab", true},    {"*a*b", "xaxa", false},
      {"exact", "exact", true},   {"exact", "exac", false},
  };
  for (const Row& r : rows) EXPECT_EQ(glob_match(r.pattern, r.name), r.matches) << r.pattern << " " << r.name;
}

// Builds one tree on disk and runs each member list against it, comparing folders and errors as
// joined strings, so order and repeats count too.
TEST(MemberDirs, GlobsPathsAndExclusions) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_workspace";
  fs::remove_all(root);
  for (const char* dir : {"crates/a", "crates/b", "crates/old", "crates/notes", "tools/gen", "loose"}) {
    fs::create_directories(root / dir);
    // `crates/notes` stays without a manifest: a glob passes over it silently, but naming it
    // outright is an error.
    if (std::string(dir) != "crates/notes") std::ofstream(root / dir / "Cargo.toml") << "[package]\n";
  }
  std::ofstream(root / "crates/file.txt") << "";
  // The `.` row needs this manifest, since the root counts as a member only if it holds one.
  std::ofstream(root / "Cargo.toml") << "[workspace]\n";
  // (members, exclude, the member folders found, the errors)
  struct Row {
    std::vector<std::string> members;
    std::vector<std::string> exclude;
    const char* found;
    const char* errors;
  };
  const Row rows[] = {
      {{"crates/*"}, {}, "crates/a crates/b crates/old", ""},
      {{"crates/*"}, {"crates/old/"}, "crates/a crates/b", ""},
      {{"crates/*", "crates/old"}, {"crates/old"}, "crates/a crates/b crates/old", ""},
      {{"./tools/gen", "crates/a", "crates/../crates/a", "crates/b/"}, {}, "crates/a crates/b tools/gen", ""},
      {{".", "loose"}, {}, ". loose", ""},
      {{"c*/?"}, {}, "crates/a crates/b", ""},
      {{"crates/notes", "missing"},
       {},
       "",
       "the workspace member `crates/notes` has no `Cargo.toml`; the workspace member `missing` has no `Cargo.toml`"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> errors;
    std::string found, why;
    for (const fs::path& p : member_dirs(root, r.members, r.exclude, errors))
      found += (found.empty() ? "" : " ") + p.lexically_relative(root).generic_string();
    for (const std::string& e : errors) why += (why.empty() ? "" : "; ") + e;
    // A failure is labelled with the row's first member, so a row must list at least one.
    EXPECT_EQ(found, r.found) << r.members[0];
    EXPECT_EQ(why, r.errors) << r.members[0];
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kg::tool
