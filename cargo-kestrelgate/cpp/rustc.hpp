// Asking a compiler for its version at run time, read by the same code that
// gives the library its compiled-in version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "version.hpp"

namespace kg::tool {

/// The compiler to ask: `flag` when given, else $RUSTC when set, else `rustc`.
std::string rustc_program(const std::optional<std::string>& flag);

/// The version `program -vV` reports, passing on at most 64 KiB of what it
/// prints on standard error; a Failure when the program cannot be run,
/// fails, does not answer within 10 s, or prints something that is no version.
Expected<Version> rustc_version(const std::string& program);

/// The version `command`, run with `-vV` added, reports, under the same
/// bounds; a Failure when it cannot be run, fails (its first error line then
/// included) or prints no version.
Expected<Version> ask_version(std::vector<std::string> command);

}  // namespace kg::tool
