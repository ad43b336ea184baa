// The token cursor every reader walks: it reads invisibly delimited groups as
// if they were absent, and keeps one token of look-ahead.
#pragma once

#include "base.hpp"
#include "host.hpp"

namespace kg {

class IterImpl {
 public:
  /// A cursor over `stream`, which it takes over.
  explicit IterImpl(TokenStream stream);
  /// A cursor over what the host's iterator `trees` gives.
  explicit IterImpl(IntoIter trees);
  /// The same when the host's iterator already gave `first`.
  IterImpl(IntoIter trees, TokenTree first);
  IterImpl(IterImpl&&) = default;
  IterImpl(const IterImpl&) = delete;
  IterImpl& operator=(const IterImpl&) = delete;

  /// The next tree, handed over; nothing at the end of input, for good.
  Optional<TokenTree> next();
  /// The tree `next` would give, left in place; nullptr at the end of input.
  /// Valid until the next call on the cursor.
  const TokenTree* peek();
  /// Moves every remaining tree, in `next` order, onto the end of `out`.
  void drain_into(TokenStream& out);
  /// Every remaining tree, in `next` order, as a new stream.
  TokenStream drain();

  const kg_host* host() const { return host_; }

 private:
  // Steps into `tree` when it is an invisible group; false for any other tree.
  bool entered(const TokenTree& tree);

  const kg_host* host_;
  Vec<IntoIter> stack_;  // outermost first; one per invisible group entered
  Optional<TokenTree> slot_;
};

}  // namespace kg
