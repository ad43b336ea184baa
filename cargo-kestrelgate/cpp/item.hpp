// Where an item begins and ends in a file's tokens, found with the lexer
// alone: its outer attributes and doc comments, then its top-level tokens up
// to the `;` or the closing `}` that ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lexer.hpp"

namespace kg::tool {

/// An item as token indices.
struct ItemSpan {
  size_t first = 0;  // its first outer attribute or doc comment
  size_t body = 0;   // the first token after its outer attributes
  size_t end = 0;    // one past its last token
};

/// The item that carries the outer attribute whose `#` is token `hash`;
/// nullopt when the item ends nowhere before its enclosing group does.
std::optional<ItemSpan> item_at(std::string_view source, const std::vector<lexer::Token>& tokens, size_t hash);

/// Whether token `hash` starts an outer attribute `#[...]`.
bool is_outer_attribute(const std::vector<lexer::Token>& tokens, size_t hash);

/// The `#` of the outer attribute that ends just before token `i`, or nullopt.
std::optional<size_t> attribute_before(const std::vector<lexer::Token>& tokens, size_t i);

/// The index of the token that starts at byte `lo`, or nullopt.
std::optional<size_t> token_at(const std::vector<lexer::Token>& tokens, uint32_t lo);

}  // namespace kg::tool
