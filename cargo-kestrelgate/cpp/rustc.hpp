// Asking a compiler for its version at run time, read by the same code that
// gives the library its compiled-in version.
#pragma once

#include <optional>
#include <string>

#include "failure.hpp"
#include "version.hpp"

namespace kg::tool {

/// The compiler to ask: `flag` when given, else $RUSTC when set, else `rustc`.
std::string rustc_program(const std::optional<std::string>& flag);

/// The version `program -vV` reports, passing on at most 64 KiB of what it
/// prints on standard error; a Failure when the program cannot be run,
/// fails, does not answer within 10 s, or prints something that is no version.
Expected<Version> rustc_version(const std::string& program);

}  // namespace kg::tool
