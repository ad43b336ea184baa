// What `migrate` makes of one source file: every `#[cfg]`, `cfg!` and
// `#[cfg_attr]` that tests a migrated cfg becomes a gate; an attribute
// inside an item (on a statement, an arm, a field) becomes an inner gate and
// the item gets a scope; an inner attribute, which no gate can be, is left.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cfg_gate.hpp"
#include "fix.hpp"
#include "lexer.hpp"

namespace kg::tool {

/// One change or refusal, at a byte offset of the file.
struct MigrationNote {
  uint32_t at = 0;
  std::string what;
};

struct MigrationPlan {
  std::vector<Edit> edits;  // disjoint, in order
  std::vector<MigrationNote> changes;
  std::vector<MigrationNote> left;
  std::set<std::string> still_needed;  // mapped cfgs that what is left still tests
};

/// The migration of `source`, whose tokens are `tokens`, for the cfgs of `map`.
MigrationPlan plan_migration(std::string_view source, const std::vector<lexer::Token>& tokens, const CfgMap& map);

}  // namespace kg::tool
