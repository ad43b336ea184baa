// The arguments of `attr`: a selector, a comma, then `const` or attributes.
#pragma once

#include "base.hpp"
#include "error.hpp"
#include "expr.hpp"
#include "host.hpp"

namespace kg {

struct AttrAddition {
  enum class Kind { Const, Tokens };
  Kind kind = Kind::Tokens;
  Span const_span;    // Const: the `const` the user wrote
  TokenRange tokens;  // Tokens: the records of the attribute, at least one tree
};

struct AttrArgs {
  Expr selector;
  AttrAddition addition;
};

namespace attr {
/// Reads the arguments as the user wrote them.
Result<AttrArgs> parse(TokenRange args);
}  // namespace attr

}  // namespace kg
