// Where `--fix` may write and how: a regular file of the package, reached
// with no link, replaced whole through a temporary file no one could plant,
// and never over a change made since it was read.
#include "write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The stamp of the file at `p` as the audit takes it: through a descriptor.
FileStamp stamp(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  struct ::stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0) << p;
  ::close(fd);
  return stamp_of(st);
}

// "" when the file was rewritten; else "left: why" (by rule) or "failed: why".
std::string outcome(const Expected<Rewritten>& done) {
  if (!done) return "failed: " + done.failure().message;
  return done->left_alone.empty() ? "" : "left: " + done->left_alone;
}

// The names in `dir`, sorted.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Write : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::path(::testing::TempDir()) / ("kg_write_" + std::to_string(::getpid()));
    fs::remove_all(top_);
    root_ = top_ / "pkg";
    outside_ = top_ / "outside";
    fs::create_directories(root_ / "src");
    fs::create_directories(outside_);
    put(lib(), "old\n");
    // A stand-in for a file that a planted link would aim at.
    put(keys(), "ssh-ed25519 AAAA user\n");
  }
  void TearDown() override { fs::remove_all(top_); }

  fs::path lib() const { return root_ / "src/lib.rs"; }
  fs::path keys() const { return outside_ / "authorized_keys"; }

  std::string rewrite(const fs::path& p, const std::string& after, const WriteHooks& hooks = {}) {
    const std::string before = slurp(p);
    return outcome(rewrite_file(root_, p, stamp(p), before, after, hooks));
  }

  fs::path top_, root_, outside_;
};

TEST_F(Write, ReplacesTheFileKeepingItsModeAndOwner) {
  for (const fs::perms mode : {fs::perms(0644), fs::perms(0640), fs::perms(0755), fs::perms(0600)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    put(lib(), "old\n");
    fs::permissions(lib(), mode);
    const uint64_t before = stamp(lib()).inode;
    EXPECT_EQ(rewrite(lib(), "new\n"), "");
    EXPECT_EQ(slurp(lib()), "new\n");
    EXPECT_EQ(fs::symlink_status(lib()).permissions(), mode);
    EXPECT_NE(stamp(lib()).inode, before) << "a new file, renamed over the old one";
    EXPECT_EQ(names(root_ / "src"), std::vector<std::string>{"lib.rs"}) << "no temporary file is left";
  }
  // Run as root, the owner and group stay whoever they were.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(lib().c_str(), 65534, 65534), 0);
    EXPECT_EQ(rewrite(lib(), "newer\n"), "");
    struct ::stat st {};
    ASSERT_EQ(::lstat(lib().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534U);
    EXPECT_EQ(st.st_gid, 65534U);
  }
}

// Whatever a checkout plants at the temporary file's name, a link to a file
// outside or one that leads nowhere, is never opened: the name is drawn at
// random and created only if it is new.
TEST_F(Write, NoPlantedLinkIsFollowed) {
  const fs::path dangling = outside_ / "created";
  for (const fs::path& target : {keys(), dangling}) {
    SCOPED_TRACE(target);
    put(lib(), "old\n");
    // At the name a former version used, and at the very name drawn.
    fs::create_symlink(target, root_ / "src/lib.rs.kestrelgate-fix");
    std::string planted;
    WriteHooks hooks;
    hooks.before_create = [&](const std::string& temp) {
      if (!planted.empty()) return;
      planted = temp;
      fs::create_symlink(target, root_ / "src" / temp);
    };
    EXPECT_EQ(rewrite(lib(), "new\n", hooks), "");
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(slurp(lib()), "new\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lib())));
    EXPECT_EQ(slurp(keys()), "ssh-ed25519 AAAA user\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
    EXPECT_EQ(fs::read_symlink(root_ / "src" / planted), target);
    std::vector<std::string> left{"lib.rs", "lib.rs.kestrelgate-fix", planted};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(root_ / "src"), left) << "only the links planted, and the file";
    fs::remove(root_ / "src" / planted);
    fs::remove(root_ / "src/lib.rs.kestrelgate-fix");
  }
}

// The stamp of the file as written is the one a put-back must find: with
// it the file goes back, with the stamp from before the rewrite it does not.
TEST_F(Write, TheStampOfTheFileAsWrittenLetsItBePutBack) {
  const FileStamp read = stamp(lib());
  const Expected<Rewritten> done = rewrite_file(root_, lib(), read, "old\n", "new\n");
  ASSERT_EQ(outcome(done), "");
  const FileStamp written = done->stamp;
  EXPECT_EQ(written, stamp(lib()));
  EXPECT_NE(outcome(rewrite_file(root_, lib(), read, "new\n", "old\n")), "");
  EXPECT_EQ(outcome(rewrite_file(root_, lib(), written, "new\n", "old\n")), "");
  EXPECT_EQ(slurp(lib()), "old\n");
}

// Two rewrites of one file draw two names.
TEST_F(Write, TheTemporaryNameIsNewEachTime) {
  std::vector<std::string> drawn;
  WriteHooks hooks;
  hooks.before_create = [&](const std::string& temp) { drawn.push_back(temp); };
  EXPECT_EQ(rewrite(lib(), "one\n", hooks), "");
  EXPECT_EQ(rewrite(lib(), "two\n", hooks), "");
  ASSERT_EQ(drawn.size(), 2U);
  EXPECT_NE(drawn[0], drawn[1]);
  EXPECT_EQ(drawn[0].rfind("lib.rs.kestrelgate-", 0), 0U) << drawn[0];
}

// What `--fix` leaves alone by rule, and why; each file stays as it was.
TEST_F(Write, LeavesWhatIsNotAFileOfThePackage) {
  put(outside_ / "build.rs", "outside\n");
  put(outside_ / "tests/t.rs", "outside\n");
  put(root_ / "src/real.rs", "real\n");
  fs::create_symlink(outside_ / "tests", root_ / "tests");
  fs::create_directories(root_ / "src/deep");
  fs::create_symlink(outside_, root_ / "src/deep/sub");
  fs::create_symlink("real.rs", root_ / "src/link.rs");
  fs::create_symlink(keys(), root_ / "src/keys.rs");
  put(root_ / "src/hard.rs", "hard\n");
  fs::create_hard_link(root_ / "src/hard.rs", outside_ / "hard.rs");
  put(root_ / "src/ro.rs", "ro\n");
  fs::permissions(root_ / "src/ro.rs", fs::perms(0444));
  put(root_ / "src/locked/x.rs", "locked\n");
  fs::permissions(root_ / "src/locked", fs::perms(0555));
  // `src/up/..` is `outside`, where the link leads: `src/x.rs` is a decoy.
  fs::create_directories(outside_ / "deep");
  fs::create_symlink(outside_ / "deep", root_ / "src/up");
  put(outside_ / "x.rs", "real\n");
  put(root_ / "src/x.rs", "decoy\n");

  const struct {
    fs::path path;
    const char* want;
  } rows[] = {
      {root_ / "../outside/build.rs",
       "left: it is outside the package, and `--fix` writes only inside it: edit it by hand"},
      {outside_ / "build.rs", "left: it is outside the package, and `--fix` writes only inside it: edit it by hand"},
      {root_ / "tests/t.rs",
       "left: it is reached through the symbolic link `tests`, and `--fix` follows no link: edit it by hand"},
      {root_ / "src/deep/sub/tests/t.rs",
       "left: it is reached through the symbolic link `src/deep/sub`, and `--fix` follows no link: edit it by hand"},
      {root_ / "src/link.rs",
       "left: it is a symbolic link, and `--fix` follows no link: edit the file it points to by hand"},
      {root_ / "src/keys.rs",
       "left: it is a symbolic link, and `--fix` follows no link: edit the file it points to by hand"},
      {root_ / "src/hard.rs", "left: it has 2 hard links, which a rewrite would part from each other: edit it by hand"},
      {root_ / "src/ro.rs", "failed: the file is read-only"},
      {root_ / "src/locked/x.rs", "failed: its folder is read-only"},
      {root_ / "src/up/../x.rs",
       "left: its path goes up with `..`, which leads where the links before it lead, and `--fix` follows no link: "
       "edit it by hand"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string before = slurp(row.path);
    EXPECT_EQ(rewrite(row.path, "new\n"), row.want);
    EXPECT_EQ(slurp(row.path), before);
  }
  EXPECT_EQ(slurp(keys()), "ssh-ed25519 AAAA user\n");
  EXPECT_EQ(names(root_ / "src/locked"), std::vector<std::string>{"x.rs"});
  fs::permissions(root_ / "src/locked", fs::perms(0755));
  EXPECT_TRUE(fs::is_symlink(root_ / "src/link.rs"));
  EXPECT_EQ(fs::hard_link_count(root_ / "src/hard.rs"), 2U);
  EXPECT_EQ(names(root_ / "src"), (std::vector<std::string>{"deep", "hard.rs", "keys.rs", "lib.rs", "link.rs", "locked",
                                                            "real.rs", "ro.rs", "up", "x.rs"}));
  EXPECT_EQ(slurp(root_ / "src/x.rs"), "decoy\n");
  EXPECT_EQ(names(outside_),
            (std::vector<std::string>{"authorized_keys", "build.rs", "deep", "hard.rs", "tests", "x.rs"}));
}

// A save between the read and the rename is never lost: whatever changed
// (the content, even at the same size and time; the size; the time; the
// file itself), the rewrite is refused, the save stays and the temporary
// file goes. The hook stands where a concurrent editor would save, after the
// temporary file is written and synced, before the last look.
TEST_F(Write, RefusesAChangeSinceTheRead) {
  auto same_time = [&](const std::function<void()>& change) {
    return [&, change] {
      struct ::stat st {};
      ::stat(lib().c_str(), &st);
      change();
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, lib().c_str(), times, 0);
    };
  };
  const fs::path saved = root_ / "saved";
  const struct {
    const char* what;
    std::function<void()> change;
    const char* want;  // what the file holds after
  } rows[] = {
      {"content", same_time([&] { put(lib(), "ed!\n"); }), "ed!\n"},
      {"size", [&] { put(lib(), "edited\n"); }, "edited\n"},
      {"time",
       [&] {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1, 5}};
         ::utimensat(AT_FDCWD, lib().c_str(), times, 0);
       },
       "old\n"},
      {"renamed over",
       [&] {
         put(saved, "old\n");
         fs::rename(saved, lib());
       },
       "old\n"},
      {"removed", [&] { fs::remove(lib()); }, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    put(lib(), "old\n");
    WriteHooks hooks;
    hooks.before_last_look = row.change;
    EXPECT_EQ(rewrite(lib(), "new\n", hooks), "failed: it has changed since it was read");
    if (row.want != nullptr) {
      EXPECT_EQ(slurp(lib()), row.want);
    }
    EXPECT_EQ(names(root_ / "src"),
              row.want != nullptr ? std::vector<std::string>{"lib.rs"} : std::vector<std::string>{});
  }
  // A link or a second name made meanwhile is left alone as one found at the start.
  put(lib(), "old\n");
  WriteHooks hooks;
  hooks.before_last_look = [&] { fs::create_hard_link(lib(), outside_ / "hard.rs"); };
  EXPECT_EQ(rewrite(lib(), "new\n", hooks),
            "left: it has 2 hard links, which a rewrite would part from each other: edit it by hand");
  EXPECT_EQ(slurp(lib()), "old\n");
  fs::remove(outside_ / "hard.rs");

  // A stamp taken before a change is refused before any temporary file is made.
  put(lib(), "old\n");
  const FileStamp read = stamp(lib());
  put(lib(), "edited\n");
  bool created = false;
  WriteHooks none;
  none.before_create = [&](const std::string&) { created = true; };
  EXPECT_EQ(outcome(rewrite_file(root_, lib(), read, "old\n", "new\n", none)),
            "failed: it has changed since it was read");
  EXPECT_FALSE(created);
  EXPECT_EQ(slurp(lib()), "edited\n");
}

}  // namespace
}  // namespace kg::tool
