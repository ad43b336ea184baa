// What `--fix` leaves behind in a package besides its code: the dependency
// on kestrelgate once no source names the crate any more.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "metadata.hpp"

namespace kg::tool {

/// Reads one source file of the package.
using ReadSource = std::function<Expected<std::string>(const std::filesystem::path&)>;

/// The key of `dependencies` under which the package depends on kestrelgate
/// (its rename, else `kestrelgate`), when none of `files` names any of
/// `crates` as a word anywhere, comments and strings included, since a doc
/// test or a macro may be what uses it; nullopt when one does, when a file
/// cannot be read, or when there is no such dependency.
std::optional<std::string> unused_dependency(const std::vector<Dependency>& dependencies,
                                             const std::vector<std::string>& crates,
                                             const std::vector<std::filesystem::path>& files, const ReadSource& read);

}  // namespace kg::tool
