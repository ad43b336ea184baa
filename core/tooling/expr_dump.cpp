// The one-line form of a selector. Only the tests and the subcommand use it,
// so the library's build leaves this source out.
#include "expr.hpp"
#include "number.hpp"

namespace kg {

namespace {

// The patch is written just when it is set: minor 93 gives "1.93", and with patch 1 "1.93.1".
void dump_release(const Release& r, String& out) {
  number::append_decimal(out.append("1."), r.minor);
  if (r.patch) number::append_decimal(out.append("."), *r.patch);
}

void dump_bound(const Bound& b, String& out) {
  if (b.kind == Bound::Kind::Stable)
    dump_release(b.release, out);
  else
    out += b.date.text().str();
}

}  // namespace

String Expr::dump() const {
  String out;
  // An empty selector dumps as an empty string; otherwise node 0 is the root.
  if (len_ > 0) dump_at(0, out);
  return out;
}

// Nodes lie flat, a parent before its children, and `size` counts a node with all below it.
void Expr::dump_at(uint32_t index, String& out) const {
  const Node& node = nodes_[index];
  switch (node.kind) {
    case Kind::Stable:
      out.append("stable");
      return;
    case Kind::Beta:
      out.append("beta");
      return;
    case Kind::Nightly:
      out.append("nightly");
      return;
    case Kind::Date:
      out.append("nightly(").append(node.bound.date.text().str()).append(")");
      return;
    case Kind::Since:
    case Kind::Before:
      out.append(node.kind == Kind::Since ? "since(" : "before(");
      dump_bound(node.bound, out);
      out.append(")");
      return;
    case Kind::Release:
      out.append("stable(");
      dump_release(node.bound.release, out);
      out.append(")");
      return;
    case Kind::Not:
    case Kind::Any:
    case Kind::All:
      out.append(node.kind == Kind::Not ? "not(" : node.kind == Kind::Any ? "any(" : "all(");
      // For `any(beta,not(stable))` the sizes are 4, 1, 2 and 1: the children of node 0 are found
      // at 1 and 2, and the next step reaches 4 and stops.
      for (uint32_t i = index + 1; i < index + node.size; i += nodes_[i].size) {
        if (i > index + 1) out.push_back(',');
        dump_at(i, out);
      }
      out.append(")");
      return;
    case Kind::Cfg:
      // The condition is left out, so selectors that differ just there dump alike.
      out.append("cfg(..)");
      return;
  }
}

}  // namespace kg
