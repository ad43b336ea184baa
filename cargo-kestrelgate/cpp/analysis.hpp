// Deciding a selector over every compiler at or above a minimum version,
// rather than against one: the question a raised `rust-version` asks of
// every gate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "expr.hpp"

namespace kg::tool {

/// The oldest compiler a package supports: `1.minor.patch`.
struct Floor {
  uint16_t minor = 0;
  uint16_t patch = 0;
};

/// The channels the compilers may be on.
struct Channels {
  bool stable = true;
  bool beta = true;
  bool nightly = true;
  bool dev = true;
  static Channels all() { return Channels{}; }
  static Channels stable_only() { return Channels{true, false, false, false}; }
  bool is_all() const { return stable && beta && nightly && dev; }
  bool is_none() const { return !stable && !beta && !nightly && !dev; }
};

enum class Verdict {
  Always,   // holds on every compiler in range: the gate can go, the code stays
  Never,    // holds on none: the code it guards is dead
  Depends,  // holds on some and not on others
};

/// The verdict on `selector` for every compiler whose release is at or above
/// `floor`, on the given channels. Exact for release numbers and channels.
/// A nightly's date is taken as unrelated to its release number, so a date
/// decides only when the answer follows from the selector alone (as for
/// `since(2025-01-01)` on stable, or `any(since(X), before(X))`); real
/// calendar dates only, so `nightly(2025-02-30)` never holds. Time and
/// memory are linear in the selector's size, but for selectors that tie many
/// release bounds to many dates on nightly; past some 64 million steps of
/// work the answer is Depends.
/// A `cfg(P)` operand is the compiler's to decide, so it is taken as holding
/// on some builds and not on others, as a channel is.
Verdict decide(const Expr& selector, Floor floor, Channels channels);

/// The text of P of a `cfg(P)` operand, the records of `range`.
using CfgText = std::function<std::string(RecordRange range)>;

/// The `#[cfg]` predicate that `selector` comes to on every compiler in
/// range, when its version operands are settled there and its `cfg(P)`
/// operands alone decide: `all(since(1.20), cfg(unix))` from 1.70 on is
/// `unix`. nullopt when the version still decides, or when nothing but the
/// version does.
std::optional<std::string> cfg_only(const Expr& selector, Floor floor, Channels channels, const CfgText& text);

/// `1.70` or `1.70.1`, without leading zeros as cargo writes it, as a floor;
/// nullopt for anything else.
std::optional<Floor> read_floor(std::string_view text);

}  // namespace kg::tool
