#include "iter.hpp"

namespace kg {

IterImpl::IterImpl(TokenStream stream) : host_(stream.host()) { stack_.emplace_back(std::move(stream)); }

std::optional<TokenTree> IterImpl::next() {
  if (slot_) return std::exchange(slot_, std::nullopt);
  while (!stack_.empty()) {
    std::optional<TokenTree> tree = stack_.back().next();
    if (!tree) {
      stack_.pop_back();
      continue;
    }
    if (tree->is_group(Delimiter::None)) {
      // An invisible group (such as a macro variable's tokens) reads as its contents.
      TokenStream inner = tree->stream();
      stack_.emplace_back(std::move(inner));
      continue;
    }
    return tree;
  }
  return std::nullopt;
}

const TokenTree* IterImpl::peek() {
  if (!slot_) slot_ = next();
  return slot_ ? &*slot_ : nullptr;
}

void IterImpl::drain_into(TokenStream& out) {
  while (std::optional<TokenTree> tree = next()) out.push(std::move(*tree));
}

TokenStream IterImpl::drain() {
  TokenStream out(host_);
  drain_into(out);
  return out;
}

}  // namespace kg
