// The selector tree and its evaluation. The grammar (expr_parse.cpp, its value
// arguments in expr_argument.cpp) and the one-line form (expr_dump.cpp) are
// sources of their own, so that the longest compile of the library's build
// stays short.
#include "expr.hpp"

namespace kg {

Expr Expr::date(Date d) {
  Expr e(Kind::Date);
  e.date_ = d;
  return e;
}

Expr Expr::since(Bound b) {
  Expr e(Kind::Since);
  e.bound_ = b;
  return e;
}

Expr Expr::before(Bound b) {
  Expr e(Kind::Before);
  e.bound_ = b;
  return e;
}

Expr Expr::release(Release r) {
  Expr e(Kind::Release);
  e.release_ = r;
  return e;
}

Expr Expr::not_(Expr operand) {
  Expr e(Kind::Not);
  e.list_.push_back(kg::move(operand));
  return e;
}

Expr Expr::any(Vec<Expr> list) {
  Expr e(Kind::Any);
  e.list_ = kg::move(list);
  return e;
}

Expr Expr::all(Vec<Expr> list) {
  Expr e(Kind::All);
  e.list_ = kg::move(list);
  return e;
}

namespace {

// `since` with a release ignores the channel.
bool since_release(const Release& r, const Version& v) {
  if (v.minor != r.minor) return v.minor > r.minor;
  return !r.patch || v.patch >= *r.patch;
}

bool holds_since(const Bound& b, const Version& v) {
  if (b.kind == Bound::Kind::Stable) return since_release(b.release, v);
  switch (v.channel.kind) {
    case Channel::Kind::Nightly:
      return v.channel.date >= b.date;
    case Channel::Kind::Dev:
      return true;
    case Channel::Kind::Stable:
    case Channel::Kind::Beta:
      break;
  }
  return false;
}

}  // namespace

bool Expr::eval(const Version& v) const {
  const Channel::Kind channel = v.channel.kind;
  switch (kind_) {
    case Kind::Stable:
      return channel == Channel::Kind::Stable;
    case Kind::Beta:
      return channel == Channel::Kind::Beta;
    case Kind::Nightly:
      return channel == Channel::Kind::Nightly || channel == Channel::Kind::Dev;
    case Kind::Date:
      return channel == Channel::Kind::Nightly && v.channel.date == date_;
    case Kind::Since:
      return holds_since(bound_, v);
    case Kind::Before:
      return !holds_since(bound_, v);
    case Kind::Release:
      return channel == Channel::Kind::Stable && v.minor == release_.minor &&
             (!release_.patch || v.patch == *release_.patch);
    case Kind::Not:
      return !list_[0].eval(v);
    case Kind::Any:
      for (const Expr& e : list_)
        if (e.eval(v)) return true;
      return false;
    case Kind::All:
      for (const Expr& e : list_)
        if (!e.eval(v)) return false;
      return true;
  }
  return false;
}

}  // namespace kg
