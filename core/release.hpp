// A stable release number as written in a selector: `1.34` or `1.34.2`.
#pragma once

#include "base.hpp"
#include "error.hpp"
#include "iter.hpp"

namespace kg {

struct Release {
  uint16_t minor = 0;
  Optional<uint16_t> patch;
};

namespace release {
/// Reads a release number from the contents of the argument `group`.
Result<Release> parse(const Group& group, IterImpl& it);
}  // namespace release

}  // namespace kg
