#include "iter.hpp"

namespace kg {

IterImpl::IterImpl(TokenStream stream) : host_(stream.host()) { stack_.emplace_back(kg::move(stream)); }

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
      TokenStream inner = tree->stream();
      stack_.emplace_back(kg::move(inner));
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
