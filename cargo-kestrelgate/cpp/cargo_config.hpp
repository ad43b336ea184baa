// The compiler cargo would use: `RUSTC`, else `build.rustc` from cargo's
// configuration (its environment form, then the `.cargo/config.toml` files
// from the working folder up, then `$CARGO_HOME/config.toml`), else `rustc`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "failure.hpp"

namespace kg::tool {

/// A compiler and where the choice came from, for `eval --verbose`.
struct CompilerChoice {
  std::string program;
  std::string from;  // such as "RUSTC", "build.rustc in `/p/.cargo/config.toml`", "the default"
};

/// Reads an environment variable; empty values count as unset.
using Env = std::function<std::optional<std::string>(const char*)>;

/// The process environment as an Env.
Env process_env();

/// The compiler to ask from `cwd`: `flag` when given, else as cargo chooses.
/// A relative `build.rustc` with a `/` in it is relative to the folder that
/// holds the `.cargo` folder; one without is looked up on `PATH`. A Failure
/// when a config file that names one cannot be read.
Expected<CompilerChoice> choose_rustc(const std::optional<std::string>& flag, const std::filesystem::path& cwd,
                                      const Env& env);

}  // namespace kg::tool
