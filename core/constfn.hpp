// Puts `const` in front of the qualifiers of an item's first top-level `fn`.
#pragma once

#include "error.hpp"
#include "host.hpp"

namespace kg::constfn {

/// The qualifier run in front of `fn` rises strictly through these levels.
enum class Qualifiers { None = 0, Async = 1, Unsafe = 2, Extern = 3, ExternAbi = 4 };

/// The level an identifier introduces: `async`, `unsafe`, `extern`, else None.
Qualifiers from_ident(const TokenTree& ident);

/// The item with `const` (spanned `const_span`) in front of its first
/// top-level `fn` and the qualifiers just before it; an error at
/// `const_span` when the item has no such `fn`.
Result<TokenStream> insert_const(TokenStream item, Span const_span);

}  // namespace kg::constfn
