// `audit --fix`: the edits that settle the gates the analysis has decided,
// and that put a gate above the `#[derive]` or attribute macro written over
// it. Everything outside the edits stays byte for byte, line ends and a
// byte order mark included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "item.hpp"
#include "lexer.hpp"
#include "scan.hpp"

namespace kg::tool {

/// One use and what the audit made of it.
struct Gate {
  Use use;
  Outcome outcome;
};

/// Replace the bytes [lo, hi) with `text`.
struct Edit {
  uint32_t lo = 0;
  uint32_t hi = 0;
  std::string text;
};

/// A gate that was rewritten, or one left as it is and why; `at` is the
/// offset of the gate's call site.
struct Note {
  uint32_t at = 0;
  size_t gate = 0;  // index into the gates given
  std::string what;
};

struct Plan {
  std::vector<Edit> edits;  // disjoint, in order
  std::vector<Note> changes;
  std::vector<Note> left;
  std::vector<Note> imports;  // imports removed; `gate` means nothing
  std::vector<Note> scopes;   // scopes removed, which held no gate; `gate` means nothing
};

struct ImportContext;

/// The edits for `gates`, uses in the file `source` with `tokens`. Decided
/// gates are rewritten; "depends" gates stay, but move above a derive or an
/// attribute macro.
Plan plan_fixes(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates);

/// The same, and then the edits that remove the imports only the rewritten
/// gates used, and each `#[crate::scope]` that holds no gate, `crate` one of
/// `crates`, the names the package knows kestrelgate by.
Plan plan_fixes(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates,
                const ImportContext& imports, const std::vector<std::string>& crates = {});

/// `source` with `edits` made.
std::string apply_edits(std::string_view source, const std::vector<Edit>& edits);

/// Where `use` is written as an attribute, for AttributeRuns; nullopt for
/// `cfg!`.
std::optional<GateSite> gate_site(const Use& use);

/// Where `gates` are written as attributes, for AttributeRuns.
std::vector<GateSite> gate_sites(const std::vector<Gate>& gates);

/// The first derive or attribute macro written above the attribute gate
/// `use` on the same item, or nullopt; `runs` are those of the same file.
std::optional<Trap> trap_above(std::string_view source, const std::vector<lexer::Token>& tokens,
                               const AttributeRuns& runs, const Use& use);

}  // namespace kg::tool
