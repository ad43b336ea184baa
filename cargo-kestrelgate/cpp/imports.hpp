// After `--fix`: the names that `use kestrelgate::{...}` brings in and that
// only the rewritten gates used, removed with what holds them together, so
// that no `unused_imports` warning is left. Glob imports and imports of the
// crate itself stay.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "fix.hpp"
#include "lexer.hpp"
#include "scan.hpp"

namespace kg::tool {

/// What the clean-up of one file's imports needs besides its gates.
struct ImportContext {
  const std::vector<Import>* imports = nullptr;  // as the scan of the file found them
  /// For each of `names`, whether another file of the package may use it
  /// from an import of this one: a module below it, or a macro defined there.
  std::function<std::vector<bool>(const std::vector<std::string_view>& names)> elsewhere;
};

/// Adds to `plan`, made for `gates` of the file `source` with `tokens`, the
/// edits that remove each private import no use is left of, and a note for
/// each; an import that may still be used, or whose `use` another edit
/// touches, stays.
void tidy_imports(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates,
                  const ImportContext& context, Plan& plan);

/// For each of `names`, whether the file `source` with `tokens` may use it
/// from a module above it: by a path from `super` or `crate`, after a glob
/// import of one, or in a `macro_rules!` body, which may expand anywhere.
std::vector<bool> may_use_from_above(std::string_view source, const std::vector<lexer::Token>& tokens,
                                     const std::vector<std::string_view>& names);

}  // namespace kg::tool
