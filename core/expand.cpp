#include "expand.hpp"

#include "constfn.hpp"
#include "expr.hpp"
#include "token.hpp"

namespace kg::expand {

namespace {
// `#[name(body)]` made of fresh call-site tokens, appended to `out`.
void push_attribute(TokenStream& out, std::string_view name, TokenStream body) {
  const kg_host* host = out.host();
  TokenStream inner(host);
  inner.push(TokenTree::ident(host, name, Span::call_site(host)));
  inner.push(TokenTree::group(Delimiter::Parenthesis, std::move(body)));
  out.push(TokenTree::punct(host, '#', Spacing::Alone));
  out.push(TokenTree::group(Delimiter::Bracket, std::move(inner)));
}
}  // namespace

TokenStream allow_incompatible_msrv(TokenStream item) {
  const kg_host* host = item.host();
  const Span call_site = Span::call_site(host);
  TokenStream path(host);
  path.push(TokenTree::ident(host, "clippy", call_site));
  path.push(TokenTree::punct(host, ':', Spacing::Joint));
  path.push(TokenTree::punct(host, ':', Spacing::Alone));
  path.push(TokenTree::ident(host, "incompatible_msrv", call_site));
  TokenStream out(host);
  push_attribute(out, "allow", std::move(path));
  out.extend(std::move(item));
  return out;
}

Result<Expr> parse_selector(IterImpl& it) {
  KG_TRY(Expr expr, expr::parse(it));
  KG_CHECK(token::parse_end(it));
  return expr;
}

Result<TokenStream> cfg(const Version& v, std::string_view name, TokenStream args, TokenStream item) {
  const kg_host* host = item.host();
  // The attribute's own name and arguments are read back as the selector `name(args)`.
  TokenStream selector(TokenTree::ident(host, name, Span::call_site(host)));
  if (!args.is_empty()) selector.push(TokenTree::group(Delimiter::Parenthesis, std::move(args)));
  IterImpl it(std::move(selector));
  KG_TRY(Expr expr, parse_selector(it));
  if (!expr.eval(v)) return TokenStream(host);
  return allow_incompatible_msrv(std::move(item));
}

Result<TokenStream> try_attr(const Version& v, AttrArgs args, TokenStream item) {
  if (!args.selector.eval(v)) return item;
  if (args.addition.kind == AttrAddition::Kind::Const) {
    KG_TRY(TokenStream with_const, constfn::insert_const(std::move(item), args.addition.const_span));
    return allow_incompatible_msrv(std::move(with_const));
  }
  const kg_host* host = item.host();
  // `all()` always holds, so each attribute in the tokens applies as if written alone.
  TokenStream body(host);
  body.push(TokenTree::ident(host, "all", Span::call_site(host)));
  body.push(TokenTree::group(Delimiter::Parenthesis, TokenStream(host)));
  body.push(TokenTree::punct(host, ',', Spacing::Alone));
  body.extend(std::move(*args.addition.tokens));
  TokenStream out(host);
  push_attribute(out, "cfg_attr", std::move(body));
  out.extend(std::move(item));
  return allow_incompatible_msrv(std::move(out));
}

}  // namespace kg::expand
