#include "expand.hpp"

#include "constfn.hpp"
#include "expr.hpp"
#include "token.hpp"

namespace kg::expand {

namespace {
// The library's own texts cross as text, one host operation each; their
// tokens carry the call-site span, as fresh tokens of the macro must.
constexpr Str kAllowance = "#[allow(clippy::incompatible_msrv)]";
constexpr Str kAllowanceThenHash = "#[allow(clippy::incompatible_msrv)] #";
}  // namespace

TokenStream allow_incompatible_msrv(TokenStream item) {
  TokenStream out = TokenStream::parse(item.host(), kAllowance);
  out.extend(kg::move(item));
  return out;
}

Result<Expr> parse_selector(IterImpl& it) {
  KG_TRY(Expr expr, expr::parse(it));
  KG_CHECK(token::parse_end(it));
  return expr;
}

Result<TokenStream> cfg(const Version& v, Str name, TokenStream args, TokenStream item) {
  const kg_host* host = item.host();
  KG_TRY(Expr expr, expr::parse_attribute(name, kg::move(args)));
  if (!expr.eval(v)) return TokenStream(host);
  return allow_incompatible_msrv(kg::move(item));
}

Result<TokenStream> try_attr(const Version& v, AttrArgs args, TokenStream item) {
  if (!args.selector.eval(v)) return item;
  if (args.addition.kind == AttrAddition::Kind::Const) {
    KG_TRY(TokenStream with_const, constfn::insert_const(kg::move(item), args.addition.const_span));
    return allow_incompatible_msrv(kg::move(with_const));
  }
  const kg_host* host = item.host();
  // `all()` always holds, so each attribute in the tokens applies as if written alone.
  TokenStream body = TokenStream::parse(host, "all(),");
  body.extend(kg::move(*args.addition.tokens));
  TokenStream attribute = TokenStream::parse(host, "cfg_attr");
  attribute.push(TokenTree::group(Delimiter::Parenthesis, kg::move(body)));
  TokenStream out = TokenStream::parse(host, kAllowanceThenHash);
  out.push(TokenTree::group(Delimiter::Bracket, kg::move(attribute)));
  out.extend(kg::move(item));
  return out;
}

}  // namespace kg::expand
