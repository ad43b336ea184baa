// A condition on the compiler, as a build script tests it, and the selector
// it stands for: release bounds and channels joined by `not`, `any` and
// `all`, with operands taken as written (a selector given by the user, a
// `cfg(...)` predicate) and tests the tool cannot read as the compiler's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kg::tool {

struct Condition {
  enum class Kind : uint8_t {
    Always,
    Never,
    Since,    // the release `minor` (and `patch`, when not 0) or later
    Stable,   // a stable compiler
    Beta,     // a beta
    Nightly,  // a nightly or a development build
    Text,     // `text`, a selector as written
    Unknown,  // a test of something else than the compiler; `text` says what
    Not,
    Any,
    All,
  };
  Kind kind = Kind::Always;
  uint32_t minor = 0;
  uint32_t patch = 0;
  std::string text;
  std::vector<Condition> operands;
};

Condition since(uint32_t minor, uint32_t patch = 0);
Condition channel(Condition::Kind kind);
Condition text_condition(std::string text);
Condition unknown(std::string what);
/// The negation, `not(not(x))` being `x`.
Condition negate(Condition c);
/// Both, with `all()` and `any()` folded away and nested `all` flattened.
Condition both(Condition a, Condition b);
/// Either, folded likewise.
Condition either(Condition a, Condition b);

/// The first test in `c` that is not of the compiler, or nullopt when all are.
std::optional<std::string> first_unknown(const Condition& c);

/// The selector `c` stands for: `before(1.N)` for a negated release bound,
/// `all()` and `any()` for the constants; an Unknown shows as its text.
std::string selector_of(const Condition& c);

}  // namespace kg::tool
