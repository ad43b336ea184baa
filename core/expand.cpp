/*
 * Evaluates a selector against a compiler version and reports the verdict as an `Answer` of record
 * indexes and spans, building no tokens itself; a parse error travels up as the Result's error
 * instead.
 */
#include "expand.hpp"

#include "constfn.hpp"
#include "expr.hpp"
#include "token.hpp"

namespace kg::expand {

Result<Expr> parse_selector(IterImpl& it) {
  KG_TRY(Expr expr, expr::parse(it));
  KG_CHECK(token::parse_end(it));
  return expr;
}

Result<Answer> cfg(const Version& v, Str name, TokenRange args) {
  KG_TRY(Expr expr, expr::parse_attribute(name, args));
  Answer answer;
  answer.kind = expr.eval(v) ? KG_KEEP : KG_REMOVE;
  return answer;
}

Result<Answer> try_attr(const Version& v, const AttrArgs& args, TokenRange item) {
  Answer answer;
  if (!args.selector.eval(v)) {
    answer.kind = KG_UNCHANGED;
    return answer;
  }
  if (args.addition.kind == AttrAddition::Kind::Const) {
    // Reached only when the selector holds, so an item that `insert_const` refuses is an error
    // just for matching versions.
    KG_TRY(answer.first, constfn::insert_const(item, args.addition.const_span));
    answer.kind = KG_CONST;
    answer.span = args.addition.const_span;
    return answer;
  }
  // `#[cfg_attr(all(), tokens)]`: `all()` always holds, so each attribute in
  // the tokens applies as if written alone.
  answer.kind = KG_CFG_ATTR;
  answer.first = args.addition.tokens.begin;
  answer.last = args.addition.tokens.end;
  return answer;
}

}  // namespace kg::expand
