#include "error.hpp"

namespace kg {

Error Error::group(TokenTree group, Str message) {
  // Top-level trees through the host's iterator: an invisible group counts whole.
  IntoIter trees = group.trees();
  Optional<TokenTree> first = trees.next();
  if (!first) return new_(group.span(), message);
  Span start = first->span();
  Span end = start;
  while (Optional<TokenTree> tree = trees.next()) end = tree->span();
  return new2(start, end, message);
}

TokenStream Error::into_compile_error(const kg_host* host) && {
  TokenStream out(host);
  // The path through `core` reaches the compiler's macro even where the user
  // defines a `compile_error!` of their own; `::core` would fail in 2015 crates.
  out.push(TokenTree::ident(host, "core", start_));
  const Spacing kColons[] = {Spacing::Joint, Spacing::Alone};
  for (Spacing spacing : kColons) {
    TokenTree colon = TokenTree::punct(host, ':', spacing);
    colon.set_span(start_);
    out.push(kg::move(colon));
  }
  out.push(TokenTree::ident(host, "compile_error", start_));
  TokenTree bang = TokenTree::punct(host, '!', Spacing::Alone);
  bang.set_span(start_);
  out.push(kg::move(bang));
  TokenTree text = TokenTree::string_literal(host, message_);
  text.set_span(end_);
  TokenTree braces = TokenTree::group(Delimiter::Brace, TokenStream(kg::move(text)));
  braces.set_span(end_);
  out.push(kg::move(braces));
  return out;
}

}  // namespace kg
