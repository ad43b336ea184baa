// The token records of kestrelgate.h made from source text through the
// lexer, as the compiler's side makes them from its trees: the unit tests,
// the fuzzers and the subcommand drive the core through the very records
// the compiler's calls carry, with spans as byte ranges of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelgate.h"
#include "lexer.hpp"

namespace kg::records {

/// A byte range [lo, hi) of the source.
struct Range {
  uint32_t lo = 0;
  uint32_t hi = 0;
};

/// How groups are flattened: for a call's arguments every group holds its
/// contents; for an item only invisible groups do, as kestrelgate.h says.
enum class Rule { Arguments, Item };

/// Appends to `out` the records of the trees of `tokens` [begin, end) of
/// `source`, which should hold whole groups. Idents' and literals' texts are
/// appended to `text`, and each record's span to `spans` as a byte range of
/// `source`, so the caller's call-site span must already be there. As the
/// compiler hands them over, a lifetime becomes a joint `'` and an ident, a
/// doc comment `#[doc = "..."]` (`#![...]` for an inner one) spanned by the
/// comment. `«` and `»`, which start no Rust token, delimit an invisible
/// group; any other unknown character is an error. Builds without
/// recursion, however deep the groups nest. Nothing, or what is wrong.
std::optional<lexer::LexError> append(std::string_view source, const std::vector<lexer::Token>& tokens, size_t begin,
                                      size_t end, Rule rule, std::vector<kg_token>& out, std::string& text,
                                      std::vector<Range>& spans);

/// One macro call's records, ready to hand to an entry point.
struct Call {
  std::vector<kg_token> args;
  std::vector<kg_token> item;
  std::string text;
  std::vector<Range> spans;              // by span index; the first is the call site
  mutable std::vector<kg_piece> pieces;  // room for a predicate, as the compiler's side gives it

  /// The input that points into this call; valid while it is not changed.
  kg_input input() const {
    pieces.resize(KG_PIECES_FOR(args.size()));
    return kg_input{args.data(),   static_cast<uint32_t>(args.size()),
                    item.data(),   static_cast<uint32_t>(item.size()),
                    text.data(),   text.size(),
                    pieces.data(), static_cast<uint32_t>(pieces.size())};
  }
};

}  // namespace kg::records
