// A workspace's members as cargo finds them: the paths and globs of
// `workspace.members`, less what `workspace.exclude` leaves out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kg::tool {

/// Whether `name` matches `pattern`, in which `*` stands for any run of
/// characters and `?` for one.
bool glob_match(std::string_view pattern, std::string_view name);

/// The folders below `root` that `members` name, each holding a
/// `Cargo.toml`, sorted and without repeats. A glob component matches
/// folders only, and its matches may be left out by `exclude` (paths below
/// `root`); a member named without a glob stays. A member named without a
/// glob that holds no `Cargo.toml` is added to `errors`.
std::vector<std::filesystem::path> member_dirs(const std::filesystem::path& root,
                                               const std::vector<std::string>& members,
                                               const std::vector<std::string>& exclude,
                                               std::vector<std::string>& errors);

}  // namespace kg::tool
