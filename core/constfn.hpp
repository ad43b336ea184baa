// Finds where `const` goes: in front of the qualifiers of an item's first
// top-level `fn`.
#pragma once

#include "error.hpp"
#include "host.hpp"

namespace kg::constfn {

/// The qualifier run in front of `fn` rises strictly through these levels.
enum class Qualifiers { None = 0, Async = 1, Unsafe = 2, Extern = 3, ExternAbi = 4 };

/// The level an identifier introduces: `async`, `unsafe`, `extern`, else None.
Qualifiers from_ident(TokenTree ident);

/// The item record in front of which `const` goes: the first of the
/// qualifiers just before the item's first top-level `fn`, or that `fn`; an
/// error at `const_span` when the item has no such `fn`.
Result<uint32_t> insert_const(TokenRange item, Span const_span);

}  // namespace kg::constfn
