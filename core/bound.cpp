#include "bound.hpp"

#include "time.hpp"

namespace kg::bound {

Result<Bound> parse(TokenTree group, IterImpl& it) {
  const TokenTree* next = it.peek();
  Str text = next != nullptr && next->is_literal() ? Str(next->text()) : Str();
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return Error::group(kg::move(group),
                        "expected rustc release number like 1.85, or nightly date like " + time::today().text());
  Bound bound;
  if (text.find('.') != Str::npos) {
    KG_TRY(bound.release, release::parse(kg::move(group), it));
    bound.kind = Bound::Kind::Stable;
  } else {
    KG_TRY(bound.date, date::parse(kg::move(group), it));
    bound.kind = Bound::Kind::Nightly;
  }
  return bound;
}

}  // namespace kg::bound
