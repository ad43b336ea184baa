/*
 * Reads single tokens off a cursor and turns a mismatch into an error placed at a span. The
 * optional readers and `parse_paren` peek first and advance only on a match; the others take the
 * token before judging it, so a wrong one is gone from the cursor after the failure.
 */
#include "token.hpp"

namespace kg::token {

namespace {
// At the end of input there is no token to point at, so the error falls on the call site.
Span span_or_call_site(const Optional<TokenTree>& tree) { return tree ? tree->span() : Span::call_site(); }
}  // namespace

Result<TokenTree> parse_paren(TokenTree introducer, IterImpl& it) {
  const TokenTree* next = it.peek();
  if (next == nullptr) {
    Message message("expected `(` after `");
    message.add(introducer.text()).add("`");
    return Error::new_(introducer.span(), message.str());
  }
  if (!next->is_group(Delimiter::Parenthesis)) return Error::new_(next->span(), "expected `(`");
  return *it.next();
}

Status parse_punct(IterImpl& it, char ch) {
  Optional<TokenTree> tree = it.next();
  if (tree && tree->is_punct(ch)) return Ok{};
  Message message("expected `");
  message.add(Str(&ch, 1)).add("`");
  return Error::new_(span_or_call_site(tree), message.str());
}

Result<TokenTree> parse_literal(IterImpl& it) {
  Optional<TokenTree> tree = it.next();
  if (tree && tree->is_literal()) return *tree;
  return Error::new_(span_or_call_site(tree), "expected literal");
}

bool parse_optional_punct(IterImpl& it, char ch) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_punct(ch)) return false;
  it.next();
  return true;
}

Optional<Span> parse_optional_keyword(IterImpl& it, Str keyword) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_ident(keyword)) return none;
  // The span is read before the cursor moves on, while `next` still refers to this token.
  Span span = next->span();
  it.next();
  return span;
}

Status parse_end(IterImpl& it) {
  Optional<TokenTree> tree = it.next();
  if (!tree) return Ok{};
  return Error::new_(tree->span(), "unexpected token");
}

}  // namespace kg::token
