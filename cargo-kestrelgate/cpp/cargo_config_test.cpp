// Which compiler the tool asks, in cargo's order of precedence.
#include "cargo_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

// Builds a small tree of folders and asks for the compiler from several of them. Each row adds or
// removes one source, so the expected `from` shows which step of the search answered.
TEST(ChooseRustc, InCargosOrder) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_cargo_config";
  // Clears what an interrupted run may have left, since a stray config file would change the
  // answers.
  fs::remove_all(root);
  fs::create_directories(root / "ws/.cargo");
  fs::create_directories(root / "ws/member/src");
  fs::create_directories(root / "ws/member/.cargo");
  fs::create_directories(root / "home");
  fs::create_directories(root / "plain/.cargo");
  fs::create_directories(root / "old/.cargo");
  std::ofstream(root / "ws/.cargo/config.toml") << "[build]\nrustc = \"tools/rustc\"\n";
  // Has a `[build]` table but no `rustc`, so the search from `ws/member/src` must pass over it and
  // go on up to `ws`.
  std::ofstream(root / "ws/member/.cargo/config.toml") << "[build]\njobs = 2\n";
  std::ofstream(root / "home/config.toml") << "build.rustc = \"home-rustc\"\n";
  std::ofstream(root / "plain/.cargo/config.toml") << "[term]\ncolor = \"never\"\n";
  // Both file names exist in this folder with different compilers; `config` is tried first, so
  // `/abs/old` is expected.
  std::ofstream(root / "old/.cargo/config") << "[build]\nrustc = \"/abs/old\"\n";
  std::ofstream(root / "old/.cargo/config.toml") << "[build]\nrustc = \"/abs/new\"\n";
  const std::string r = root.generic_string();
  // (flag, environment, working folder, program, where from)
  struct Row {
    std::optional<std::string> flag;
    std::map<std::string, std::string> env;
    // Relative to `root`.
    std::string cwd;
    std::string program;
    std::string from;
  };
  const Row rows[] = {
      {"/x/rustc", {{"RUSTC", "env-rustc"}}, "ws", "/x/rustc", "--rustc"},
      {{}, {{"RUSTC", "env-rustc"}, {"CARGO_BUILD_RUSTC", "b"}}, "ws", "env-rustc", "RUSTC"},
      {{}, {{"CARGO_BUILD_RUSTC", "b"}}, "ws", "b", "CARGO_BUILD_RUSTC"},
      // The nearest file that names one wins; a relative path is from the folder holding `.cargo`.
      {{},
       {{"CARGO_HOME", r + "/home"}},
       "ws/member/src",
       r + "/ws/tools/rustc",
       "build.rustc in `" + r + "/ws/.cargo/config.toml`"},
      {{}, {{"CARGO_HOME", r + "/home"}}, "plain", "home-rustc", "build.rustc in `" + r + "/home/config.toml`"},
      {{}, {{"HOME", r + "/nohome"}}, "plain", "rustc", "the default"},
      {{}, {}, "old", "/abs/old", "build.rustc in `" + r + "/old/.cargo/config`"},
  };
  for (const Row& row : rows) {
    // Stands in for the process environment, so variables set on the machine running the test
    // cannot decide a row. It holds `row` by reference and is used only within this pass of the
    // loop.
    Env env = [&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    const Expected<CompilerChoice> c = choose_rustc(row.flag, root / row.cwd, env);
    // Must stop the test here, as the lines below read the value.
    ASSERT_TRUE(c) << c.failure().message;
    EXPECT_EQ(c->program, row.program) << row.cwd;
    EXPECT_EQ(c->from, row.from) << row.cwd;
  }
  fs::remove_all(root);
}

TEST(ChooseRustc, AConfigFileThatIsNotTomlIsAnError) {
  const fs::path root = fs::path(::testing::TempDir()) / "kg_cargo_config_bad";
  fs::remove_all(root);
  fs::create_directories(root / ".cargo");
  std::ofstream(root / ".cargo/config.toml") << "[build]\nrustc = \"a\"\nrustc = \"b\"\n";
  // Every variable reads as unset, so nothing answers before the config file is opened.
  const Expected<CompilerChoice> c = choose_rustc({}, root, [](const char*) { return std::optional<std::string>(); });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.failure().message,
            "cannot read `" + (root / ".cargo/config.toml").generic_string() + "`: line 3: duplicate key `rustc`");
  fs::remove_all(root);
}

}  // namespace
}  // namespace kg::tool
