// Whether `--fix` may change a package's files: as `cargo fix`, only when
// git keeps the package (it tracks its `Cargo.toml`, in a folder it does not
// ignore) and the package has no uncommitted changes, unless the user says
// otherwise.
#pragma once

#include <filesystem>
#include <string_view>

#include "failure.hpp"

namespace kg::tool {

/// Whether `command` (`audit --fix`, `migrate`) may change the files below
/// `root`; a Failure says why not.
Expected<void> vcs_allows_fix(const std::filesystem::path& root, bool allow_no_vcs, bool allow_dirty,
                              std::string_view command = "audit --fix");

}  // namespace kg::tool
