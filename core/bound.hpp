// The argument of `since` and `before`: a nightly date or a release.
#pragma once

#include "date.hpp"
#include "release.hpp"

namespace kg {

struct Bound {
  enum class Kind { Nightly, Stable };
  Kind kind = Kind::Stable;
  Date date;        // when Nightly
  Release release;  // when Stable
};

namespace bound {
/// Reads a date or a release, telling them apart by the first literal.
Result<Bound> parse(const Group& group, IterImpl& it);
}  // namespace bound

}  // namespace kg
