// Where an item begins and ends in a file's tokens, found with the lexer
// alone: its outer attributes and doc comments, then its top-level tokens up
// to the `;` or the body that ends it, as the compiler's parser finds them;
// and the attributes above a gate that expand before it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

/// A gate written as an attribute: where its call site starts (the `#`, or
/// its path inside `cfg_attr(...)` or `attr(...)`), and whether it is `attr`,
/// whose arguments after the selector are attributes it adds.
struct GateSite {
  uint32_t lo = 0;
  bool adds = false;
};

/// An attribute above a gate that expands before the gate does, on the item
/// as written: a `derive`, or an attribute macro such as `#[test]`.
struct Trap {
  size_t hash = 0;      // its `#`
  bool derive = false;  // a `derive`, itself or inside `cfg_attr` or `attr`
  std::string name;     // as a report names it: `#[test]`, `#[cfg_attr(.., derive)]`
};

/// The runs of outer attributes and outer doc comments in a file's tokens,
/// each member's answer found once and kept, so that each of many gates on
/// one item finds the item's first attribute, its body and a trap above it
/// without walking the run again.
class AttributeRuns {
 public:
  /// The runs of `tokens` of `source`, whose gates written as attributes are
  /// `gates`; `source` and `tokens` must outlive it.
  AttributeRuns(std::string_view source, const std::vector<lexer::Token>& tokens, std::vector<GateSite> gates = {});

  /// Whether token `i` is an outer attribute's `#` or an outer doc comment.
  bool member(size_t i) const;
  /// The first token of the run that holds member `i`.
  size_t first(size_t i) const { return back(i).first; }
  /// The first token after the run that holds member `i`.
  size_t end(size_t i) const;
  /// The first attribute above member `i` in its run that expands before it:
  /// a derive or an attribute macro, and no gate but one that adds such.
  std::optional<Trap> trap_above(size_t i) const;

 private:
  struct Back {
    size_t first = 0;
    std::optional<size_t> trap;
  };
  // What an attribute's contents expand as: whether a derive, and its path.
  struct Expands {
    bool derive = false;
    std::string path;
  };
  const Back& back(size_t i) const;
  std::optional<size_t> previous(size_t i) const;
  size_t next(size_t i) const;
  std::optional<Expands> expands(size_t begin, size_t end, uint32_t site) const;
  std::optional<Expands> expands_list(size_t begin, size_t end) const;
  const std::optional<Expands>& expands_at(size_t hash) const;

  std::string_view source_;
  const std::vector<lexer::Token>& tokens_;
  std::vector<GateSite> gates_;  // by `lo`
  // Answers already found, by member; each member is walked over once.
  mutable std::unordered_map<size_t, Back> back_;
  mutable std::unordered_map<size_t, size_t> end_;
  mutable std::unordered_map<size_t, std::optional<Expands>> expands_;  // by `#`, those that expand
  const std::optional<Expands> none_;                                   // what the others expand as
};

/// The item that carries the outer attribute whose `#` is token `hash`;
/// nullopt when the item ends nowhere before its enclosing group does, or
/// is nothing whose end the tool can be sure of: an expression, a field.
std::optional<ItemSpan> item_at(std::string_view source, const std::vector<lexer::Token>& tokens,
                                const AttributeRuns& runs, size_t hash);

/// The name of the `macro_rules!` macro that the outer attribute whose `#`
/// is token `hash` is on, when the macro's attributes hold `macro_export`
/// (also inside `cfg_attr`); nullopt for any other item.
std::optional<std::string> exported_macro(std::string_view source, const std::vector<lexer::Token>& tokens,
                                          const AttributeRuns& runs, size_t hash);

/// Whether token `hash` starts an outer attribute `#[...]`.
bool is_outer_attribute(const std::vector<lexer::Token>& tokens, size_t hash);

/// The `#` of the outer attribute that ends just before token `i`, or nullopt.
std::optional<size_t> attribute_before(const std::vector<lexer::Token>& tokens, size_t i);

/// The index of the token that starts at byte `lo`, or nullopt.
std::optional<size_t> token_at(const std::vector<lexer::Token>& tokens, uint32_t lo);

}  // namespace kg::tool
