#include "bound.hpp"

#include "time.hpp"

namespace kg::bound {

Result<Bound> parse(TokenTree group, IterImpl& it) {
  const TokenTree* next = it.peek();
  std::string_view text = next != nullptr && next->is_literal() ? next->text() : std::string_view();
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return Error::group(std::move(group),
                        "expected rustc release number like 1.85, or nightly date like " + time::today().text());
  Bound bound;
  if (text.find('.') != std::string_view::npos) {
    KG_TRY(bound.release, release::parse(std::move(group), it));
    bound.kind = Bound::Kind::Stable;
  } else {
    KG_TRY(bound.date, date::parse(std::move(group), it));
    bound.kind = Bound::Kind::Nightly;
  }
  return bound;
}

}  // namespace kg::bound
