// The TOML reader for what cargo does not give: the keys of cargo's
// configuration files, such as `build.rustc`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kg::tool {

/// A string at one dotted key of a TOML text, and whether the text is TOML.
struct TomlString {
  std::optional<std::string> value;  // the key's string, escapes decoded; none when absent or no string
  // Why the text is not TOML (a duplicate key or table included), and on
  // which line from 1; empty when it is.
  std::string error;
  uint32_t error_line = 0;
};

/// The string at `key` (such as {"build", "rustc"}), read as TOML reads
/// it: under a `[table]` header, as a dotted key, or in an inline table.
/// What precedes the first thing TOML forbids is still read.
TomlString toml_string(std::string_view text, std::initializer_list<std::string_view> key);

/// `build.rustc` from the TOML text of one of cargo's config files.
std::optional<std::string> read_build_rustc(std::string_view text);

}  // namespace kg::tool
