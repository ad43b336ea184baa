#include "cargo_config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "failure.hpp"
#include "toml.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

// Config files are small; anything larger is not one cargo would read either.
constexpr size_t kMaxConfig = 1 << 20;

// `build.rustc` of the config file `p`, when it exists and names one.
Expected<std::optional<std::string>> build_rustc_in(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::optional<std::string>();
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return Failure("cannot read `" + p.generic_string() + "`: " + std::strerror(errno));
  std::string text;
  char buf[1 << 14];
  size_t n = 0;
  while (text.size() <= kMaxConfig && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Failure("cannot read `" + p.generic_string() + "`");
  if (text.size() > kMaxConfig) return Failure("`" + p.generic_string() + "` is larger than 1 MiB");
  // Cargo refuses a config file that is not TOML, whatever it names before the fault.
  Expected<std::optional<std::string>> rustc = read_build_rustc(text);
  if (!rustc) return Failure("cannot read `" + p.generic_string() + "`: " + rustc.failure().message);
  return rustc;
}

// The first `build.rustc` in the folder `cargo_dir` (a `.cargo` folder or
// `$CARGO_HOME`): cargo prefers `config` to `config.toml` when both exist.
Expected<std::optional<CompilerChoice>> in_folder(const fs::path& cargo_dir, const fs::path& base) {
  for (const char* name : {"config", "config.toml"}) {
    const fs::path p = cargo_dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    KG_TOOL_TRY(const std::optional<std::string> rustc, build_rustc_in(p));
    if (!rustc) return std::optional<CompilerChoice>();
    std::string program = *rustc;
    if (program.find('/') != std::string::npos && fs::path(program).is_relative())
      program = (base / program).lexically_normal().generic_string();
    return std::optional<CompilerChoice>(CompilerChoice{program, "build.rustc in `" + p.generic_string() + "`"});
  }
  return std::optional<CompilerChoice>();
}

}  // namespace

Env process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

Expected<CompilerChoice> choose_rustc(const std::optional<std::string>& flag, const fs::path& cwd, const Env& env) {
  if (flag) return CompilerChoice{*flag, "--rustc"};
  if (std::optional<std::string> v = env("RUSTC")) return CompilerChoice{*v, "RUSTC"};
  if (std::optional<std::string> v = env("CARGO_BUILD_RUSTC")) return CompilerChoice{*v, "CARGO_BUILD_RUSTC"};
  for (fs::path dir = cwd.lexically_normal();; dir = dir.parent_path()) {
    KG_TOOL_TRY(const std::optional<CompilerChoice> c, in_folder(dir / ".cargo", dir));
    if (c) return *c;
    if (dir == dir.root_path() || dir.empty() || dir.parent_path() == dir) break;
  }
  std::optional<std::string> home = env("CARGO_HOME");
  if (!home) {
    if (std::optional<std::string> user = env("HOME")) home = (fs::path(*user) / ".cargo").generic_string();
  }
  if (home) {
    // Paths in `$CARGO_HOME/config.toml` are relative to the folder above it, as for a `.cargo` folder.
    const fs::path h(*home);
    KG_TOOL_TRY(const std::optional<CompilerChoice> c, in_folder(h, h.parent_path()));
    if (c) return *c;
  }
  return CompilerChoice{"rustc", "the default"};
}

}  // namespace kg::tool
