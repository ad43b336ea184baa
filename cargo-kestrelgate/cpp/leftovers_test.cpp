// When a package no longer uses its dependency on kestrelgate.
#include "leftovers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg::tool {
namespace {

TEST(Leftovers, TheDependencyGoesOnceNoSourceNamesTheCrate) {
  const std::vector<Dependency> plain{{"serde", std::nullopt}, {"kestrelgate", std::nullopt}};
  const std::vector<Dependency> renamed{{"kestrelgate", std::string("gate")}};
  const struct {
    const char* second;  // the other file of the package, beside `pub fn f() {}`
    std::vector<Dependency> dependencies;
    std::vector<std::string> crates;
    const char* unused;  // the key that can go, or "" when none
  } rows[] = {
      {"pub fn g() {}\n", plain, {"kestrelgate"}, "kestrelgate"},
      {"use kestrelgate::*;\n", plain, {"kestrelgate"}, ""},
      {"extern crate kestrelgate;\n", plain, {"kestrelgate"}, ""},
      // A doc test or a comment may be what still uses it.
      {"/// ```\n/// kestrelgate::cfg!(stable);\n/// ```\npub fn g() {}\n", plain, {"kestrelgate"}, ""},
      {"// see kestrelgate's README\n", plain, {"kestrelgate"}, ""},
      // Other words that hold the name are no mention of it.
      {"pub fn kestrelgates() {}\nconst MY_KESTRELGATE: u8 = 0; fn _kestrelgate() {}\n",
       plain,
       {"kestrelgate"},
       "kestrelgate"},
      {"pub fn gatekeeper() {}\n", renamed, {"gate"}, "gate"},
      {"#[gate::since(1.80)]\npub fn g() {}\n", renamed, {"gate"}, ""},
      {"pub fn g() {}\n", {{"serde", std::nullopt}}, {"kestrelgate"}, ""},
      // A file that cannot be read may name it.
      {nullptr, plain, {"kestrelgate"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.second == nullptr ? "unreadable" : row.second);
    const std::vector<std::filesystem::path> files{"src/lib.rs", "src/other.rs"};
    auto read = [&](const std::filesystem::path& p) -> Expected<std::string> {
      if (p == "src/lib.rs") return std::string("pub fn f() {}\n");
      if (row.second == nullptr) return Failure("permission denied");
      return std::string(row.second);
    };
    const std::optional<std::string> got = unused_dependency(row.dependencies, row.crates, files, read);
    EXPECT_EQ(got.value_or(""), row.unused);
  }
}

}  // namespace
}  // namespace kg::tool
