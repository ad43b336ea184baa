#include "iter.hpp"

namespace kg {

IterImpl::IterImpl(TokenStream stream) : host_(stream.host()) { stack_.emplace_back(kg::move(stream)); }

IterImpl::IterImpl(IntoIter trees) : host_(trees.host()) { stack_.push_back(kg::move(trees)); }

IterImpl::IterImpl(IntoIter trees, TokenTree first) : host_(trees.host()) {
  stack_.push_back(kg::move(trees));
  if (first.is_group(Delimiter::None))
    stack_.push_back(first.trees());
  else
    slot_ = kg::move(first);
}

Optional<TokenTree> IterImpl::next() {
  if (slot_) return slot_.take();
  while (!stack_.empty()) {
    auto tree = stack_.back().next();
    if (!tree) {
      stack_.pop_back();
      continue;
    }
    if (tree->is_group(Delimiter::None)) {
      // An invisible group (such as a macro variable's tokens) reads as its contents.
      stack_.push_back(tree->trees());
      continue;
    }
    return kg::move(*tree);
  }
  return none;
}

const TokenTree* IterImpl::peek() {
  if (!slot_) slot_ = next();
  return slot_ ? &*slot_ : nullptr;
}

void IterImpl::drain_into(TokenStream& out) {
  while (Optional<TokenTree> tree = next()) out.push(kg::move(*tree));
}

TokenStream IterImpl::drain() {
  TokenStream out(host_);
  drain_into(out);
  return out;
}

}  // namespace kg
