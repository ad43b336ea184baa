// The one-line form of a selector. Only the tests and the subcommand use it,
// so the library's build leaves this source out.
#include "expr.hpp"
#include "number.hpp"

namespace kg {

namespace {

// Writes the leading `1.` as fixed text, so only the minor and an optional patch come from `r`:
// minor 34 gives `1.34`, and with patch 2 `1.34.2`.
void dump_release(const Release& r, String& out) {
  number::append_decimal(out.append("1."), r.minor);
  // Tests whether a patch is present, not its value, so a patch of 0 still prints, as in `1.34.0`.
  if (r.patch) number::append_decimal(out.append("."), *r.patch);
}

// Adds only the value; the caller writes the keyword and both parentheses around it.
void dump_bound(const Bound& b, String& out) {
  if (b.kind == Bound::Kind::Stable)
    dump_release(b.release, out);
  else
    out += b.date.text();
}

}  // namespace

String Expr::dump() const {
  String out;
  switch (kind_) {
    case Kind::Stable:
      return String("stable");
    case Kind::Beta:
      return String("beta");
    case Kind::Nightly:
      return String("nightly");
    // Spelled as the grammar reads it: a date is the argument of `nightly`, as a release is of
    // `stable`.
    case Kind::Date:
      return "nightly(" + date_.text() + ")";
    case Kind::Since:
    case Kind::Before:
      out.append(kind_ == Kind::Since ? "since(" : "before(");
      dump_bound(bound_, out);
      out.append(")");
      return out;
    case Kind::Release:
      out.append("stable(");
      dump_release(release_, out);
      out.append(")");
      return out;
    case Kind::Not:
      return "not(" + list_[0].dump() + ")";
    case Kind::Any:
    case Kind::All:
      out.append(kind_ == Kind::Any ? "any(" : "all(");
      for (size_t i = 0; i < list_.size(); ++i) {
        // The comma goes before every operand but the first, so none trails, and an empty list
        // gives `any()` or `all()`.
        if (i > 0) out.push_back(',');
        out.append(list_[i].dump());
      }
      out.append(")");
      return out;
  }
  return out;
}

}  // namespace kg
