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
  /// Whether another file of the package may use `name` from an import of
  /// this one: a module below it, or a macro defined there.
  std::function<bool(std::string_view name)> elsewhere;
};

/// Adds to `plan`, made for `gates` of the file `source` with `tokens`, the
/// edits that remove each private import no use is left of, and a note for
/// each; an import that may still be used, or whose `use` another edit
/// touches, stays.
void tidy_imports(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates,
                  const ImportContext& context, Plan& plan);

/// Whether the file `source` with `tokens` may use `name` from a module
/// above it: by a path from `super` or `crate`, after a glob import of one,
/// or in a `macro_rules!` body, which may expand anywhere.
bool may_use_from_above(std::string_view source, const std::vector<lexer::Token>& tokens, std::string_view name);

}  // namespace kg::tool
