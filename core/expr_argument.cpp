// The value arguments of the selector grammar: a release for `stable`, a date
// for `nightly`, a bound for `since` and `before`.
#include "expr.hpp"
#include "token.hpp"

namespace kg::expr {

namespace {

// After the value: one optional trailing comma, then the end.
Status finish(IterImpl& inner) {
  token::parse_optional_punct(inner, ',');
  return token::parse_end(inner);
}

}  // namespace

Status parse_argument(Argument argument, const Group& group, IterImpl& inner, Expr& out) {
  Bound bound;
  Expr::Kind kind = Expr::Kind::Release;
  switch (argument) {
    case Argument::Release: {
      KG_TRY(bound.release, release::parse(group, inner));
      break;
    }
    case Argument::Date: {
      KG_TRY(bound.date, date::parse(group, inner));
      kind = Expr::Kind::Date;
      break;
    }
    case Argument::Since:
    case Argument::Before: {
      KG_TRY(bound, bound::parse(group, inner));
      kind = argument == Argument::Since ? Expr::Kind::Since : Expr::Kind::Before;
      break;
    }
  }
  KG_CHECK(finish(inner));
  out.leaf(kind, bound);
  return Ok{};
}

}  // namespace kg::expr
