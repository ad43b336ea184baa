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

Status with_predicate(const Version& v, const Expr& selector, Pieces* pieces, int kind, Answer& answer) {
  // The compiler's side hands over room for a predicate whenever the
  // arguments hold the ident `cfg`, as every `cfg(P)` does.
  Pieces none;
  Pieces& out = pieces != nullptr ? *pieces : none;
  KG_CHECK(predicate::append(v, selector, out));
  answer.kind = kind;
  answer.pieces = out.len;
  return Ok{};
}

Result<Answer> cfg(const Version& v, Str name, TokenRange args, Pieces* pieces) {
  KG_TRY(Expr expr, expr::parse_attribute(name, args));
  Answer answer;
  if (expr.has_cfg()) {
    KG_CHECK(with_predicate(v, expr, pieces, KG_CFG, answer));
    return answer;
  }
  answer.kind = expr.eval(v) ? KG_KEEP : KG_REMOVE;
  return answer;
}

Result<Answer> try_attr(const Version& v, const AttrArgs& args, TokenRange item, Pieces* pieces) {
  Answer answer;
  // Several attributes in one `cfg_attr` came with 1.33.
  const bool one_by_one = v.minor < 33;
  if (args.selector.has_cfg()) {
    if (args.addition.kind == AttrAddition::Kind::Const) {
      KG_TRY(answer.first, constfn::insert_const(item, args.addition.const_span));
      answer.span = args.addition.const_span;
      KG_CHECK(with_predicate(v, args.selector, pieces, KG_CONST_WHEN, answer));
      return answer;
    }
    answer.first = args.addition.tokens.begin;
    answer.last = args.addition.tokens.end;
    KG_CHECK(with_predicate(v, args.selector, pieces, one_by_one ? KG_CFG_ATTR_WHEN_EACH : KG_CFG_ATTR_WHEN, answer));
    return answer;
  }
  if (!args.selector.eval(v)) {
    answer.kind = KG_UNCHANGED;
    return answer;
  }
  if (args.addition.kind == AttrAddition::Kind::Const) {
    KG_TRY(answer.first, constfn::insert_const(item, args.addition.const_span));
    answer.kind = KG_CONST;
    answer.span = args.addition.const_span;
    return answer;
  }
  // `#[cfg_attr(all(), tokens)]`: `all()` always holds, so each attribute in
  // the tokens applies as if written alone.
  answer.kind = one_by_one ? KG_CFG_ATTR_EACH : KG_CFG_ATTR;
  answer.first = args.addition.tokens.begin;
  answer.last = args.addition.tokens.end;
  return answer;
}

}  // namespace kg::expand
