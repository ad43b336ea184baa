// What the audit says of a gate, as findings: its verdict, the trap above
// it, a gate on an exported macro, and which toolchains build it. Each is
// made from the gate's outcome alone; the reporter prints it.
#pragma once

#include <string>
#include <vector>

#include "analysis.hpp"
#include "check.hpp"
#include "coverage.hpp"
#include "file_audit.hpp"
#include "report.hpp"
#include "reporter.hpp"
#include "scan.hpp"

namespace kg::tool {

/// The floors and channels a file's findings name.
struct FindingFloors {
  std::string file;     // the floor the file was decided from
  std::string package;  // the package's own
  Channels channels;
};

/// The finding of a gate's verdict; `note` (empty: none) says more.
Finding verdict_finding(const std::string& file, const Outcome& o, const FindingFloors& at,
                        const std::string& note = "", const Suggested& suggested = {});

/// The finding of the trap above a gate.
Finding trap_finding(const std::string& file, const Outcome& o, const TrapShown& trap, const std::string& note = "",
                     const Suggested& suggested = {});

/// The finding of a gate on the `#[macro_export]` macro `macro`.
Finding export_finding(const std::string& file, const Use& use, const Outcome& o, const std::string& macro);

/// What to do with a gate that every compiler from the floor on decides
/// against the code it guards: what `--fix` does.
std::string settled_help(const Outcome& o, const FindingFloors& at);

/// One gate's coverage on `toolchains` (at `versions`): a note of those that
/// keep it, or with `warn` the warning that its code is never compiled in
/// CI. `twin`, when given, is the gate of the twin `name` that is built;
/// `true_side` false: the warning is of the side of a `cfg!` that needs it
/// `false`.
Finding coverage_finding(const std::string& file, Lines& lines, const Outcome& o, bool warn, const std::string* name,
                         const Outcome* twin, CfgBranches branches, bool true_side,
                         const std::vector<Toolchain>& toolchains, const std::vector<Version>& versions,
                         const FindingFloors& floors);

}  // namespace kg::tool
