#include "expand.hpp"

#include "constfn.hpp"
#include "expr.hpp"
#include "token.hpp"

namespace kg::expand {

namespace {
// The library's own texts cross as text, one host operation each; their
// tokens carry the call-site span, as fresh tokens of the macro must.
constexpr std::string_view kAllowance = "#[allow(clippy::incompatible_msrv)]";
constexpr std::string_view kAllowanceThenHash = "#[allow(clippy::incompatible_msrv)] #";
}  // namespace

TokenStream allow_incompatible_msrv(TokenStream item) {
  TokenStream out = TokenStream::parse(item.host(), kAllowance);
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
  KG_TRY(Expr expr, expr::parse_attribute(name, std::move(args)));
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
  TokenStream body = TokenStream::parse(host, "all(),");
  body.extend(std::move(*args.addition.tokens));
  TokenStream attribute = TokenStream::parse(host, "cfg_attr");
  attribute.push(TokenTree::group(Delimiter::Parenthesis, std::move(body)));
  TokenStream out = TokenStream::parse(host, kAllowanceThenHash);
  out.push(TokenTree::group(Delimiter::Bracket, std::move(attribute)));
  out.extend(std::move(item));
  return out;
}

}  // namespace kg::expand
