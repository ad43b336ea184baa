// The manifest as `migrate` leaves it: the dependency added where it goes,
// the `build` key gone with the script, every other byte kept.
#include "migrate.hpp"

#include <gtest/gtest.h>

namespace kg::tool {
namespace {

// The new line goes directly under an existing `[dependencies]` header, ahead of `libc`. With only
// `[dependencies.x]` present, a new table is appended instead, after the unfinished last line gets
// its newline and a blank line follows.
TEST(Migrate, ManifestGetsTheDependency) {
  const struct {
    const char* name;
    const char* before;
    // Two rows set this: `build` under `[package]` goes, while `build = 1` under `[profile.dev]`
    // stays, so the key's table matters and not just its name.
    bool drop_build;
    const char* after;
  } rows[] = {
      {"into the table", "[package]\nname = \"a\"\n\n[dependencies]\nlibc = \"0.2\"\n", false,
       "[package]\nname = \"a\"\n\n[dependencies]\nkestrelgate = \"0.1.0\"\nlibc = \"0.2\"\n"},
      {"a table of its own, the build key gone",
       "[package]\nname = \"a\"\nbuild = \"build.rs\"\n\n[dependencies.x]\nversion = \"1\"", true,
       "[package]\nname = \"a\"\n\n[dependencies.x]\nversion = \"1\"\n\n[dependencies]\nkestrelgate = \"0.1.0\"\n"},
      {"CRLF kept", "[package]\r\nname = \"a\"\r\n[dependencies]\r\n", false,
       "[package]\r\nname = \"a\"\r\n[dependencies]\r\nkestrelgate = \"0.1.0\"\r\n"},
      {"already there", "[dependencies]\nkestrelgate = { path = \"../kg\" }\n", false,
       "[dependencies]\nkestrelgate = { path = \"../kg\" }\n"},
      {"already there as a table", "[dependencies.kestrelgate]\nversion = \"0.1\"\n", false,
       "[dependencies.kestrelgate]\nversion = \"0.1\"\n"},
      {"a build key elsewhere stays", "[package]\nname = \"a\"\n[profile.dev]\nbuild = 1\n", true,
       "[package]\nname = \"a\"\n[profile.dev]\nbuild = 1\n\n[dependencies]\nkestrelgate = \"0.1.0\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Whole strings are compared, so a changed line ending, as in the CRLF row, would fail.
    EXPECT_EQ(migrated_manifest(row.before, "0.1.0", row.drop_build), row.after);
  }
}

}  // namespace
}  // namespace kg::tool
