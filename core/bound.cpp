/*
 * Peeks at the first token without consuming it: a literal that starts with a digit goes to the
 * release reader if it holds a dot, otherwise to the date reader, and anything else is an error on
 * the group.
 */
#include "bound.hpp"

#include "time.hpp"

namespace kg::bound {

Result<Bound> parse(const Group& group, IterImpl& it) {
  const TokenTree* next = it.peek();
  Str text = next != nullptr && next->is_literal() ? Str(next->text()) : Str();
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    Message message("expected rustc release number like 1.85, or nightly date like ");
    return Error::group(group, message.add(time::today().text()).str());
  }
  Bound bound;
  if (text.find('.') != Str::npos) {
    KG_TRY(bound.release, release::parse(group, it));
    bound.kind = Bound::Kind::Stable;
  } else {
    KG_TRY(bound.date, date::parse(group, it));
    bound.kind = Bound::Kind::Nightly;
  }
  return bound;
}

}  // namespace kg::bound
