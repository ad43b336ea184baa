/*
 * Splits the arguments at the comma after the selector and decides whether the remainder is the
 * lone keyword `const` or attribute tokens, which are kept as a range.
 */
#include "attr.hpp"

#include "token.hpp"

namespace kg::attr {

Result<AttrArgs> parse(TokenRange args) {
  IterImpl it(args);
  KG_TRY(Expr selector, expr::parse(it));
  KG_CHECK(token::parse_punct(it, ','));
  if (it.peek() == nullptr) return Error::new_(Span::call_site(), "expected one or more attrs");
  AttrAddition addition;
  if (Optional<Span> const_span = token::parse_optional_keyword(it, "const")) {
    // One trailing comma is accepted; in `stable, const,,` the second fails the end check.
    token::parse_optional_punct(it, ',');
    KG_CHECK(token::parse_end(it));
    addition.kind = AttrAddition::Kind::Const;
    addition.const_span = *const_span;
  } else {
    addition.kind = AttrAddition::Kind::Tokens;
    addition.tokens = it.rest();
  }
  return AttrArgs{kg::move(selector), addition};
}

}  // namespace kg::attr
