// What the macros return: the item kept, removed or rewritten.
#pragma once

#include "attr.hpp"
#include "error.hpp"
#include "expr.hpp"
#include "host.hpp"
#include "iter.hpp"
#include "version.hpp"

namespace kg::expand {

/// `#[allow(clippy::incompatible_msrv)]` followed by the item, which is not visited.
TokenStream allow_incompatible_msrv(TokenStream item);

/// One whole selector: the selector, then the end of the cursor.
Result<Expr> parse_selector(IterImpl& it);

/// The body of the selector attribute named `name`: the item behind the
/// allowance when the selector holds for `v`, nothing when it does not.
Result<TokenStream> cfg(const Version& v, Str name, TokenStream args, TokenStream item);

/// Decides `args.selector` for `v` and adds the attribute or `const` to the item.
Result<TokenStream> try_attr(const Version& v, AttrArgs args, TokenStream item);

}  // namespace kg::expand
