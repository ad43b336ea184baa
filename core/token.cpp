#include "token.hpp"

#include <string>

namespace kg::token {

namespace {
Span span_or_call_site(const TokenTree* tree, const kg_host* host) {
  return tree != nullptr ? tree->span() : Span::call_site(host);
}
}  // namespace

Result<TokenTree> parse_paren(const TokenTree& introducer, IterImpl& it) {
  const TokenTree* next = it.peek();
  if (next == nullptr) {
    std::string message = "expected `(` after `";
    message += introducer.text();
    message += '`';
    return Error::new_(introducer.span(), message);
  }
  if (!next->is_group(Delimiter::Parenthesis)) return Error::new_(next->span(), "expected `(`");
  return std::move(*it.next());
}

Status parse_punct(IterImpl& it, char ch) {
  std::optional<TokenTree> tree = it.next();
  if (tree && tree->is_punct(ch)) return Ok{};
  std::string message = "expected `";
  message += ch;
  message += '`';
  return Error::new_(span_or_call_site(tree ? &*tree : nullptr, it.host()), message);
}

Result<TokenTree> parse_literal(IterImpl& it) {
  std::optional<TokenTree> tree = it.next();
  if (tree && tree->is_literal()) return std::move(*tree);
  return Error::new_(span_or_call_site(tree ? &*tree : nullptr, it.host()), "expected literal");
}

bool parse_optional_punct(IterImpl& it, char ch) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_punct(ch)) return false;
  it.next();
  return true;
}

std::optional<Span> parse_optional_keyword(IterImpl& it, std::string_view keyword) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_ident(keyword)) return std::nullopt;
  Span span = next->span();
  it.next();
  return span;
}

Status parse_end(IterImpl& it) {
  std::optional<TokenTree> tree = it.next();
  if (!tree) return Ok{};
  return Error::new_(tree->span(), "unexpected token");
}

}  // namespace kg::token
