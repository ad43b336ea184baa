#include "iter.hpp"

namespace kg {

IterImpl::IterImpl(TokenStream stream) : IterImpl(IntoIter(kg::move(stream))) {}

IterImpl::IterImpl(IntoIter trees) : host_(trees.host()) { stack_.push_back(kg::move(trees)); }

IterImpl::IterImpl(IntoIter trees, TokenTree first) : IterImpl(kg::move(trees)) {
  if (!entered(first)) slot_ = kg::move(first);
}

bool IterImpl::entered(const TokenTree& tree) {
  // An invisible group (such as a macro variable's tokens) reads as its contents.
  if (!tree.is_group(Delimiter::None)) return false;
  stack_.push_back(tree.trees());
  return true;
}

Optional<TokenTree> IterImpl::next() {
  if (slot_) return slot_.take();
  while (!stack_.empty()) {
    auto tree = stack_.back().next();
    if (!tree) {
      stack_.pop_back();
      continue;
    }
    if (entered(*tree)) continue;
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
