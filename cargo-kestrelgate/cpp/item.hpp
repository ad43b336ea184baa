// Where an item begins and ends in a file's tokens, found with the lexer
// alone: its outer attributes and doc comments, then its top-level tokens up
// to the `;` or the closing `}` that ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lexer.hpp"

namespace kg::tool {

/// An item as token indices.
struct ItemSpan {
  size_t first = 0;  // its first outer attribute or doc comment
  size_t body = 0;   // the first token after its outer attributes
  size_t end = 0;    // one past its last token
};

/// The runs of outer attributes and outer doc comments in a file's tokens,
/// each member's answer found once and kept, so that each of many gates on
/// one item finds the item's first attribute, its body and a derive above
/// it without walking the run again.
class AttributeRuns {
 public:
  /// The runs of `tokens` of `source`; both must outlive it.
  AttributeRuns(std::string_view source, const std::vector<lexer::Token>& tokens) : source_(source), tokens_(tokens) {}

  /// Whether token `i` is an outer attribute's `#` or an outer doc comment.
  bool member(size_t i) const;
  /// The first token of the run that holds member `i`.
  size_t first(size_t i) const { return back(i).first; }
  /// The first token after the run that holds member `i`.
  size_t end(size_t i) const;
  /// The `#` of the first `#[derive(...)]` above member `i` in its run.
  std::optional<size_t> derive_above(size_t i) const;

 private:
  struct Back {
    size_t first = 0;
    std::optional<size_t> derive;
  };
  const Back& back(size_t i) const;
  std::optional<size_t> previous(size_t i) const;
  size_t next(size_t i) const;

  std::string_view source_;
  const std::vector<lexer::Token>& tokens_;
  // Answers already found, by member; each member is walked over once.
  mutable std::unordered_map<size_t, Back> back_;
  mutable std::unordered_map<size_t, size_t> end_;
};

/// The item that carries the outer attribute whose `#` is token `hash`;
/// nullopt when the item ends nowhere before its enclosing group does.
std::optional<ItemSpan> item_at(std::string_view source, const std::vector<lexer::Token>& tokens,
                                const AttributeRuns& runs, size_t hash);

/// Whether token `hash` starts an outer attribute `#[...]`.
bool is_outer_attribute(const std::vector<lexer::Token>& tokens, size_t hash);

/// The `#` of the outer attribute that ends just before token `i`, or nullopt.
std::optional<size_t> attribute_before(const std::vector<lexer::Token>& tokens, size_t i);

/// The index of the token that starts at byte `lo`, or nullopt.
std::optional<size_t> token_at(const std::vector<lexer::Token>& tokens, uint32_t lo);

}  // namespace kg::tool
