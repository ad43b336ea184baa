// The TOML reader for what cargo does not give: the keys of cargo's
// configuration files, such as `build.rustc`.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace kg::tool {

/// The string at `key` (such as {"build", "rustc"}), read as TOML reads
/// it: under a `[table]` header, as a dotted key, or in an inline table;
/// none when absent or no string. A Failure names the first thing TOML
/// forbids (a duplicate key or table included) and its line, from 1, as
/// in "line 3: duplicate key `name`".
Expected<std::optional<std::string>> toml_string(std::string_view text, std::initializer_list<std::string_view> key);

/// `build.rustc` from the TOML text of one of cargo's config files.
Expected<std::optional<std::string>> read_build_rustc(std::string_view text);

}  // namespace kg::tool
