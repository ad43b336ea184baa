// Whether `--fix` may change a package's files: as `cargo fix`, only when
// git keeps the package (it tracks its `Cargo.toml`, in a folder it does not
// ignore) and the package has no uncommitted changes, unless the user says
// otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kg::tool {

/// Why `--fix` must not change the files below `root`, or nullopt when it may.
std::optional<std::string> vcs_refusal(const std::filesystem::path& root, bool allow_no_vcs, bool allow_dirty);

}  // namespace kg::tool
