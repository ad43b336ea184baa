/*
 * Feeds compiler version texts to the reader and compares a printable form of the result, so that
 * refusals and parsed versions fit in one table. The first table varies the release and commit
 * date inside a full `rustc -vV` output; later tests vary the text itself, such as line endings
 * and missing or repeated keys, and the last one runs the reader in a constant expression.
 */
#include "version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg {
namespace {

std::string show(const Optional<Version>& v) {
  if (!v) return "<unreadable>";
  // Indexed by `Channel::Kind`, so the names must keep the order of its enumerators.
  static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
  std::string out = std::string(kChannels[static_cast<int>(v->channel.kind)]) + " 1." + std::to_string(v->minor) + "." +
                    std::to_string(v->patch);
  if (v->channel.kind == Channel::Kind::Nightly) out += " " + v->channel.date.text();
  return out;
}

// `rustc -vV` around one release line and one commit-date line.
std::string rustc_vv(const std::string& release, const std::string& commit_date) {
  // The first line also holds the release and the date, but it starts with neither key, so the
  // reader has to pass over it.
  return "rustc " + release + " (01f6ddf75 " + commit_date +
         ")\nbinary: rustc\ncommit-hash: 01f6ddf7588f42ae2d7eb0a2f21d44e8e96674cf\ncommit-date: " + commit_date +
         "\nhost: x86_64-unknown-linux-gnu\nrelease: " + release + "\nLLVM version: 21.1.8\n";
}

struct Row {
  const char* release;
  const char* commit_date;
  const char* version;
};

// Both numbers must fit 16 bits: 65535 passes, 65536 does not. The beta number is read and then
// dropped, so `-beta.3` and `-beta.12` show alike. The years 2100 and 2000 check the century rule:
// after 28 February comes 1 March in the first and 29 February in the second.
constexpr Row kRows[] = {
    {"1.93.1", "2026-02-11", "stable 1.93.1"},
    {"1.0.0", "2015-05-15", "stable 1.0.0"},
    {"1.65535.65535", "2026-02-11", "stable 1.65535.65535"},
    {"1.94.0-beta", "2026-02-20", "beta 1.94.0"},
    {"1.94.0-beta.3", "2026-02-20", "beta 1.94.0"},
    {"1.94.0-beta.12", "2026-02-20", "beta 1.94.0"},
    // A nightly is dated the day after its last commit.
    {"1.95.0-nightly", "2025-01-01", "nightly 1.95.0 2025-01-02"},
    {"1.95.0-nightly", "2025-01-31", "nightly 1.95.0 2025-02-01"},
    {"1.95.0-nightly", "2025-04-30", "nightly 1.95.0 2025-05-01"},
    {"1.95.0-nightly", "2024-12-31", "nightly 1.95.0 2025-01-01"},
    {"1.95.0-nightly", "2024-02-28", "nightly 1.95.0 2024-02-29"},
    {"1.95.0-nightly", "2024-02-29", "nightly 1.95.0 2024-03-01"},
    {"1.95.0-nightly", "2023-02-28", "nightly 1.95.0 2023-03-01"},
    {"1.95.0-nightly", "2100-02-28", "nightly 1.95.0 2100-03-01"},
    {"1.95.0-nightly", "2000-02-28", "nightly 1.95.0 2000-02-29"},
    {"1.95.0-nightly", "unknown", "dev 1.95.0"},
    {"1.95.0-dev", "unknown", "dev 1.95.0"},
    {"1.95.0-dev", "2025-01-01", "dev 1.95.0"},
    {"1.95.0-nightly", "2025-02-30", "<unreadable>"},
    {"1.95.0-nightly", "2025-00-10", "<unreadable>"},
    {"1.95.0-nightly", "2025-1-01", "<unreadable>"},
    {"1.95.0-nightly", "", "<unreadable>"},
    {"1.94.0-beta.", "2026-02-20", "<unreadable>"},
    {"1.94.0-beta.x", "2026-02-20", "<unreadable>"},
    {"1.94.0-beta3", "2026-02-20", "<unreadable>"},
    {"1.93.1-stable", "2026-02-11", "<unreadable>"},
    {"1.93.1 ", "2026-02-11", "<unreadable>"},
    {"1.93", "2026-02-11", "<unreadable>"},
    {"2.0.0", "2026-02-11", "<unreadable>"},
    {"1.65536.0", "2026-02-11", "<unreadable>"},
    {"1.93.65536", "2026-02-11", "<unreadable>"},
    {"1.x.1", "2026-02-11", "<unreadable>"},
};

TEST(ReadRustcVv, EveryForm) {
  for (const Row& row : kRows) {
    std::string text = rustc_vv(row.release, row.commit_date);
    SCOPED_TRACE(text);
    EXPECT_EQ(show(version::read_rustc_vv(text)), row.version);
  }
}

TEST(ReadRustcVv, CrlfLines) {
  // The carriage return has to be stripped from each value, or `-nightly\r` would match no channel
  // and the date would be eleven characters long.
  std::string text = "rustc 1.95.0-nightly\r\nbinary: rustc\r\ncommit-date: 2024-02-29\r\nrelease: 1.95.0-nightly\r\n";
  EXPECT_EQ(show(version::read_rustc_vv(text)), "nightly 1.95.0 2024-03-01");
  EXPECT_EQ(show(version::read_rustc_vv("release: 1.93.1\r\n")), "stable 1.93.1");
}

struct TextRow {
  const char* text;
  const char* version;
};

// The key must open its line with the colon right behind it, so `releases:` and an indented
// `release:` do not count. Of two release lines the first wins, and the commit date may come
// before the release.
constexpr TextRow kTextRows[] = {
    {"", "<unreadable>"},
    {"garbage", "<unreadable>"},
    {"\n\n\n", "<unreadable>"},
    {"rustc 1.93.1 (01f6ddf75 2026-02-11)\nbinary: rustc\nhost: x86_64-unknown-linux-gnu\n", "<unreadable>"},
    {"release:", "<unreadable>"},
    {"release: ", "<unreadable>"},
    {"releases: 1.93.1\n", "<unreadable>"},
    {"  release: 1.93.1\n", "<unreadable>"},
    {"release: 1.93.1", "stable 1.93.1"},
    {"release:1.93.1\n", "stable 1.93.1"},
    {"release: 1.93.1\nrelease: 1.94.0-beta\n", "stable 1.93.1"},
    {"release: 1.95.0-nightly\n", "<unreadable>"},  // no commit-date
    {"commit-date: 2025-01-01\nrelease: 1.95.0-nightly", "nightly 1.95.0 2025-01-02"},
};

TEST(ReadRustcVv, UnusualText) {
  for (const TextRow& row : kTextRows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(show(version::read_rustc_vv(row.text)), row.version);
  }
}

TEST(ReadRustcVv, WorksAtCompileTime) {
  constexpr Optional<Version> v = version::read_rustc_vv("release: 1.93.1\n");
  static_assert(v.has_value() && v->minor == 93 && v->patch == 1, "read while compiling");
  EXPECT_EQ(show(v), "stable 1.93.1");
}

}  // namespace
}  // namespace kg
