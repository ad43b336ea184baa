// What a build script does, read from its text: the custom cfgs it sets from
// the compiler's version or channel and the selector each stands for; the
// cfgs it sets otherwise (a probe that compiles code, a test of the target
// or the environment), which it must go on setting; and everything else it
// does, which keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "condition.hpp"

namespace kg::tool {

/// A cfg set from the compiler's version or channel alone.
struct MappedCfg {
  std::string name;
  Condition when;               // the compiler it is set on
  std::vector<uint32_t> lines;  // where it is set, from 1
};

/// A cfg the script sets on something else too, and why it stays.
struct KeptCfg {
  std::string name;  // empty when the script names it by a rule of its own (autocfg's `has_...`)
  uint32_t line = 0;
  std::string reason;
};

/// A line of the script that does something besides setting cfgs.
struct Remaining {
  uint32_t line = 0;
  std::string what;  // such as "links a library"
};

/// A `rustc-check-cfg` line and the names it declares.
struct CheckCfgLine {
  uint32_t line = 0;
  std::vector<std::string> names;
};

struct Probes {
  std::vector<MappedCfg> mapped;  // in the order first set
  std::vector<KeptCfg> kept;
  std::vector<Remaining> remaining;
  std::vector<CheckCfgLine> check_cfg;
  std::optional<std::string> error;  // the script does not lex, or has no `fn main`
};

/// Reads the build script `source`.
Probes read_probes(std::string_view source);

}  // namespace kg::tool
