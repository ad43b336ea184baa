// The token primitives all parsing is built from.
#pragma once

#include "base.hpp"
#include "error.hpp"
#include "iter.hpp"

namespace kg::token {

/// The parenthesised group after `introducer`; a wrong token stays in the cursor.
Result<TokenTree> parse_paren(TokenTree introducer, IterImpl& it);
/// Consumes the next token, which must be the punct `ch`.
Status parse_punct(IterImpl& it, char ch);
/// Consumes the next token, which must be a literal.
Result<TokenTree> parse_literal(IterImpl& it);
/// Consumes the next token only if it is the punct `ch`.
bool parse_optional_punct(IterImpl& it, char ch);
/// Consumes the next token only if it is the ident `keyword`; gives its span.
Optional<Span> parse_optional_keyword(IterImpl& it, Str keyword);
/// Succeeds at the end of input; otherwise fails at the first token left.
Status parse_end(IterImpl& it);

}  // namespace kg::token
