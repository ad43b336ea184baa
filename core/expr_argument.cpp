// The value arguments of the selector grammar: a release for `stable`, a date
// for `nightly`, a bound for `since` and `before`.
#include "expr.hpp"
#include "token.hpp"

namespace kg::expr {

namespace {

// The reader, one optional trailing comma, the end.
template <class T, class Reader>
Result<T> read(const Group& group, IterImpl& inner, Reader reader) {
  KG_TRY(T value, reader(group, inner));
  token::parse_optional_punct(inner, ',');
  KG_CHECK(token::parse_end(inner));
  return value;
}

}  // namespace

Result<Expr> parse_argument(Argument argument, const Group& group, IterImpl& inner) {
  if (argument == Argument::Release) {
    KG_TRY(Release r, read<Release>(group, inner, release::parse));
    return Expr::release(r);
  }
  if (argument == Argument::Date) {
    KG_TRY(Date d, read<Date>(group, inner, date::parse));
    return Expr::date(d);
  }
  KG_TRY(Bound b, read<Bound>(group, inner, bound::parse));
  return argument == Argument::Since ? Expr::since(b) : Expr::before(b);
}

}  // namespace kg::expr
