// The token cursor every reader walks: it reads invisibly delimited groups as
// if they were absent, and keeps one token of look-ahead.
#pragma once

#include "base.hpp"
#include "host.hpp"

namespace kg {

class IterImpl {
 public:
  /// A cursor over the trees of `range`.
  explicit IterImpl(TokenRange range) : records_(range.records), pos_(range.begin), end_(range.end) {}

  /// The next tree; nothing at the end of input, for good.
  Optional<TokenTree> next();
  /// The tree `next` would give, left in place; nullptr at the end of input.
  /// Valid until the next call on the cursor.
  const TokenTree* peek();
  /// The trees that `next` has still to give, the waiting one first.
  TokenRange rest() const { return TokenRange{records_, has_slot_ ? slot_.index : pos_, end_}; }

 private:
  const Records* records_;
  // An invisible group's contents follow its record and end where the next
  // tree after it begins, so stepping into one is one step: no stack.
  uint32_t pos_;
  uint32_t end_;
  TokenTree slot_;
  bool has_slot_ = false;
};

}  // namespace kg
