// A rewrite as one transaction: each file written or left with its reason,
// and every file written put back, except one changed since.
#include "transaction.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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

FileStamp stamp(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  struct ::stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0) << p;
  ::close(fd);
  return stamp_of(st);
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kg_transaction_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "src");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file of the package holding `before`, planned to hold `after`.
  size_t plan(const std::string& name, const std::string& before, const std::string& after, size_t owner) {
    const fs::path p = root_ / "src" / name;
    put(p, before);
    return transaction_.plan(FileChange{root_, p, "src/" + name, before, after, stamp(p), owner, {}, {}, {}});
  }

  std::function<void(size_t, const std::string&)> record() {
    return [this](size_t owner, const std::string& m) { errors_.emplace_back(owner, m); };
  }

  fs::path root_;
  Transaction transaction_;
  std::vector<std::pair<size_t, std::string>> errors_;
};

TEST_F(TransactionTest, WritesWhatItCanAndPutsBackWhatItWrote) {
  const size_t a = plan("a.rs", "fn a() {}\n", "fn a2() {}\n", 0);
  const size_t b = plan("b.rs", "fn b() {}\n", "fn b2() {}\n", 1);
  const size_t c = plan("c.rs", "fn c() {}\n", "fn c2() {}\n", 1);
  put(root_ / "src/b.rs", "fn b() { changed(); }\n");  // saved since it was read
  fs::create_symlink("../outside.rs", root_ / "src/link.rs");
  const size_t d =
      transaction_.plan(FileChange{root_, root_ / "src/link.rs", "src/link.rs", "", "x", FileStamp{}, 0, {}, {}, {}});

  EXPECT_EQ(transaction_.write(record()), 2u);
  EXPECT_EQ(transaction_[a].state, FileChange::State::written);
  EXPECT_EQ(transaction_[b].state, FileChange::State::failed);
  EXPECT_EQ(transaction_[d].state, FileChange::State::failed);
  EXPECT_FALSE(transaction_[d].left_alone.empty());
  ASSERT_EQ(errors_.size(), 1u);  // the change since; a rule is no error
  EXPECT_EQ(errors_[0].first, 1u);
  EXPECT_EQ(errors_[0].second.rfind("cannot rewrite `src/b.rs`: ", 0), 0u) << errors_[0].second;
  EXPECT_EQ(slurp(root_ / "src/a.rs"), "fn a2() {}\n");
  EXPECT_EQ(slurp(root_ / "src/b.rs"), "fn b() { changed(); }\n");
  EXPECT_TRUE(transaction_.wrote(0));
  EXPECT_TRUE(transaction_.wrote(1));

  put(root_ / "src/c.rs", "fn c2() { edited(); }\n");  // saved after the write
  errors_.clear();
  transaction_.put_back(record());
  EXPECT_EQ(transaction_[a].state, FileChange::State::put_back);
  EXPECT_EQ(transaction_[c].state, FileChange::State::stuck);
  EXPECT_EQ(slurp(root_ / "src/a.rs"), "fn a() {}\n");
  EXPECT_EQ(slurp(root_ / "src/c.rs"), "fn c2() { edited(); }\n");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].second.rfind("cannot put `src/c.rs` back: ", 0), 0u) << errors_[0].second;
  EXPECT_FALSE(transaction_.wrote(0));
}

TEST_F(TransactionTest, UncheckedItIsWrittenAndKept) {
  EXPECT_TRUE(transaction_.commit(std::nullopt, {}, Wording{}, stderr, record()));  // nothing to do
  const size_t a = plan("a.rs", "fn a() {}\n", "fn a2() {}\n", 0);
  EXPECT_TRUE(transaction_.commit(std::nullopt, {}, Wording{}, stderr, record()));
  EXPECT_EQ(transaction_[a].state, FileChange::State::written);
  EXPECT_EQ(slurp(root_ / "src/a.rs"), "fn a2() {}\n");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TransactionTest, ACheckThatCannotRunWritesNothing) {
  const size_t a = plan("a.rs", "fn a() {}\n", "fn a2() {}\n", 0);
  CheckRequest check;
  check.cargo = (root_ / "no-such-cargo").string();
  check.manifest = (root_ / "Cargo.toml").string();
  std::FILE* err = std::tmpfile();
  Wording wording;
  wording.unchecked = ", so nothing was written";
  EXPECT_FALSE(transaction_.commit(check, {}, wording, err, record()));
  std::rewind(err);
  char buf[512] = {};
  const std::string told(buf, std::fread(buf, 1, sizeof buf - 1, err));
  std::fclose(err);
  EXPECT_EQ(told.rfind("error: `cargo check` could not start", 0), 0u) << told;
  EXPECT_NE(told.find(", so nothing was written\n"), std::string::npos) << told;
  EXPECT_EQ(transaction_[a].state, FileChange::State::planned);
  EXPECT_EQ(slurp(root_ / "src/a.rs"), "fn a() {}\n");
}

TEST_F(TransactionTest, AWholeOneIsPutBackAtTheFirstFileItCannotWrite) {
  plan("a.rs", "fn a() {}\n", "fn a2() {}\n", 0);
  plan("b.rs", "fn b() {}\n", "fn b2() {}\n", 0);
  std::vector<std::string> steps;
  transaction_.plan(Step{"remove", "build.rs",
                         [&] {
                           steps.emplace_back("made");
                           return Expected<void>();
                         },
                         [&] {
                           steps.emplace_back("undone");
                           return Expected<void>();
                         },
                         false});
  Terms whole;
  whole.whole = true;
  // All of it, the step after the files.
  EXPECT_TRUE(transaction_.commit(std::nullopt, {}, Wording{}, stderr, record(), whole));
  EXPECT_EQ(steps, std::vector<std::string>{"made"});
  EXPECT_EQ(slurp(root_ / "src/b.rs"), "fn b2() {}\n");

  Transaction second;
  put(root_ / "src/c.rs", "fn c() {}\n");
  second.plan(FileChange{
      root_, root_ / "src/c.rs", "src/c.rs", "fn c() {}\n", "fn c2() {}\n", stamp(root_ / "src/c.rs"), 0, {}, {}, {}});
  second.plan(FileChange{root_, root_ / "src/gone.rs", "src/gone.rs", "x", "y", FileStamp{}, 0, {}, {}, {}});
  steps.clear();
  second.plan(Step{"remove", "build.rs",
                   [&] {
                     steps.emplace_back("made");
                     return Expected<void>();
                   },
                   [&] {
                     steps.emplace_back("undone");
                     return Expected<void>();
                   },
                   false});
  Wording wording;
  wording.undone = ", so all is put back";
  EXPECT_FALSE(second.commit(std::nullopt, {}, wording, stderr, record(), whole));
  EXPECT_EQ(slurp(root_ / "src/c.rs"), "fn c() {}\n");
  EXPECT_EQ(second[0].state, FileChange::State::put_back);
  EXPECT_TRUE(steps.empty());  // never made, so never undone
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].second.rfind("cannot rewrite `src/gone.rs`: ", 0), 0u) << errors_[0].second;
  EXPECT_NE(errors_[0].second.find(", so all is put back"), std::string::npos);
}

}  // namespace
}  // namespace kg::tool
