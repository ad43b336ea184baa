#include "iter.hpp"

namespace kg {

Optional<TokenTree> IterImpl::next() {
  if (has_slot_) {
    has_slot_ = false;
    return slot_;
  }
  while (pos_ < end_) {
    const kg_token& record = records_->tokens[pos_];
    TokenTree tree{records_, pos_};
    // An invisible group (such as a macro variable's tokens) reads as its contents.
    if (record.kind == KG_GROUP && record.delimiter == KG_NONE) {
      ++pos_;
      continue;
    }
    pos_ = record.end;
    return tree;
  }
  return none;
}

const TokenTree* IterImpl::peek() {
  if (!has_slot_) {
    Optional<TokenTree> tree = next();
    if (!tree) return nullptr;
    slot_ = *tree;
    has_slot_ = true;
  }
  return &slot_;
}

}  // namespace kg
