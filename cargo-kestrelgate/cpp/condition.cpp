/*
 * Builds conditions on the compiler's release and channel and writes them out as selectors.
 * Simplification happens while a condition is being built: negation and the two joins drop
 * constants, flatten nested groups and fold release bounds, so the writer just walks the tree.
 * There is no kind for `before`; it is a negated `since` throughout, and only the writer gives it
 * its name. Parts that could not be understood travel in the tree with a text, for a caller to
 * look up.
 */
#include "condition.hpp"

#include <utility>

namespace kg::tool {

using Kind = Condition::Kind;

Condition since(uint32_t minor, uint32_t patch) {
  Condition c;
  c.kind = Kind::Since;
  c.minor = minor;
  c.patch = patch;
  return c;
}

// For the kinds that carry no data, which includes the constants Always and Never.
Condition channel(Kind kind) {
  Condition c;
  c.kind = kind;
  return c;
}

Condition text_condition(std::string text) {
  Condition c;
  c.kind = Kind::Text;
  c.text = std::move(text);
  return c;
}

Condition unknown(std::string what) {
  Condition c;
  c.kind = Kind::Unknown;
  c.text = std::move(what);
  return c;
}

// Constants swap and a double negation unwraps, so a Not made here never holds a constant or
// another Not. An Unknown is wrapped like any other, so first_unknown still finds it.
Condition negate(Condition c) {
  if (c.kind == Kind::Always) return channel(Kind::Never);
  if (c.kind == Kind::Never) return channel(Kind::Always);
  if (c.kind == Kind::Not) return std::move(c.operands.front());
  Condition n;
  n.kind = Kind::Not;
  n.operands.push_back(std::move(c));
  return n;
}

namespace {

// `a` and `b` under `kind` (Any or All), whose unit is `unit` and whose
// absorbing constant is the other one.
Condition join(Kind kind, Condition a, Condition b) {
  const Kind unit = kind == Kind::All ? Kind::Always : Kind::Never;
  const Kind absorbing = kind == Kind::All ? Kind::Never : Kind::Always;
  // The absorbing constant decides alone, and the other side is dropped even if it is Unknown:
  // `both` of Never and an Unknown is plain Never.
  if (a.kind == absorbing || b.kind == absorbing) return channel(absorbing);
  if (a.kind == unit) return b;
  if (b.kind == unit) return a;
  Condition out;
  out.kind = kind;
  for (Condition* part : {&a, &b}) {
    // A group of the same kind is opened up: any(any(x, y), z) becomes any(x, y, z).
    if (part->kind == kind) {
      for (Condition& o : part->operands) out.operands.push_back(std::move(o));
    } else {
      out.operands.push_back(std::move(*part));
    }
  }
  // Release bounds of one direction fold into the one that decides:
  // `all(before(1.26), before(1.17))` is `before(1.17)`.
  auto later = [](const Condition& x, const Condition& y) {
    return x.minor != y.minor ? x.minor > y.minor : x.patch > y.patch;
  };
  std::vector<Condition> folded;
  std::optional<size_t> from, until;  // the kept `since` and `not(since)`, in `folded`
  for (Condition& o : out.operands) {
    const bool negated = o.kind == Kind::Not && o.operands.front().kind == Kind::Since;
    if (o.kind != Kind::Since && !negated) {
      folded.push_back(std::move(o));
      continue;
    }
    std::optional<size_t>& slot = negated ? until : from;
    if (!slot) {
      // The first bound of each direction keeps its place in the order; later ones can only
      // replace it there.
      slot = folded.size();
      folded.push_back(std::move(o));
      continue;
    }
    // Compares the bare releases, inside the Not for a `before`. For `any` of since(1.26) and
    // since(1.17), the second is not later, so it takes the slot and since(1.17) remains. A
    // `since` is never weighed against a `before`.
    const Condition& now = negated ? folded[*slot].operands.front() : folded[*slot];
    const Condition& next = negated ? o.operands.front() : o;
    // `all` keeps the latest `since` and the earliest `before`; `any` the other way.
    if (later(next, now) == ((kind == Kind::All) != negated)) folded[*slot] = std::move(o);
  }
  // Two bounds folded into one need no group around them.
  if (folded.size() == 1) return std::move(folded.front());
  out.operands = std::move(folded);
  return out;
}

std::string release(const Condition& c) {
  // A patch of 0 is left out: 1.36, but 1.36.1.
  return "1." + std::to_string(c.minor) + (c.patch != 0 ? "." + std::to_string(c.patch) : "");
}

}  // namespace

Condition both(Condition a, Condition b) { return join(Kind::All, std::move(a), std::move(b)); }
Condition either(Condition a, Condition b) { return join(Kind::Any, std::move(a), std::move(b)); }

std::optional<std::string> first_unknown(const Condition& c) {
  if (c.kind == Kind::Unknown) return c.text;
  // Depth first and from left to right, so the result is the unknown part that comes first in the
  // written selector.
  for (const Condition& o : c.operands)
    if (std::optional<std::string> u = first_unknown(o)) return u;
  return std::nullopt;
}

std::string selector_of(const Condition& c) {
  switch (c.kind) {
    case Kind::Always:
      // An `all` of nothing holds and an `any` of nothing does not, which gives the constants a
      // spelling.
      return "all()";
    case Kind::Never:
      return "any()";
    case Kind::Since:
      return "since(" + release(c) + ")";
    case Kind::Stable:
      return "stable";
    case Kind::Beta:
      return "beta";
    case Kind::Nightly:
      return "nightly";
    case Kind::Text:
    case Kind::Unknown:
      return c.text;
    case Kind::Not: {
      const Condition& o = c.operands.front();
      if (o.kind == Kind::Since) return "before(" + release(o) + ")";
      return "not(" + selector_of(o) + ")";
    }
    case Kind::Any:
    case Kind::All: {
      std::string out = c.kind == Kind::Any ? "any(" : "all(";
      for (size_t i = 0; i < c.operands.size(); ++i) out += (i > 0 ? ", " : "") + selector_of(c.operands[i]);
      return out + ")";
    }
  }
  return "";
}

}  // namespace kg::tool
