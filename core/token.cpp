#include "token.hpp"

namespace kg::token {

namespace {
Span span_or_call_site(const TokenTree* tree, const kg_host* host) {
  return tree != nullptr ? tree->span() : Span::call_site(host);
}
}  // namespace

Result<TokenTree> parse_paren(const TokenTree& introducer, IterImpl& it) {
  const TokenTree* next = it.peek();
  if (next == nullptr) {
    String message("expected `(` after `");
    message.append(introducer.text()).push_back('`');
    return Error::new_(introducer.span(), message);
  }
  if (!next->is_group(Delimiter::Parenthesis)) return Error::new_(next->span(), "expected `(`");
  return *it.next();
}

Status parse_punct(IterImpl& it, char ch) {
  Optional<TokenTree> tree = it.next();
  if (tree && tree->is_punct(ch)) return Ok{};
  String message("expected `");
  message.push_back(ch).push_back('`');
  return Error::new_(span_or_call_site(tree ? &*tree : nullptr, it.host()), message);
}

Result<TokenTree> parse_literal(IterImpl& it) {
  Optional<TokenTree> tree = it.next();
  if (tree && tree->is_literal()) return kg::move(*tree);
  return Error::new_(span_or_call_site(tree ? &*tree : nullptr, it.host()), "expected literal");
}

bool parse_optional_punct(IterImpl& it, char ch) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_punct(ch)) return false;
  it.next();
  return true;
}

Optional<Span> parse_optional_keyword(IterImpl& it, Str keyword) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_ident() || Str(next->text()) != keyword) return none;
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
