// The unit tests' producer of calls: token records made from Rust source
// text by the same producer the subcommand and the fuzzers use, with spans
// as byte ranges of that text, so a test can say "the error points at the
// second comma" by comparing text. `«` and `»` delimit an invisible group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "iter.hpp"
#include "kestrelgate.h"
#include "records.hpp"

namespace kg::testing {

class MemHost {
 public:
  MemHost();
  MemHost(const MemHost&) = delete;
  MemHost& operator=(const MemHost&) = delete;
  ~MemHost();

  /// One call: `args` by the arguments' rule and `item` by the item's, in
  /// one text. Valid while this host lives. Throws std::invalid_argument on
  /// text that does not lex.
  const kg_input& call(std::string_view args, std::string_view item = "");
  /// The records of `source` by the arguments' rule.
  const Records& lex(std::string_view source);
  /// The records of `source` by the item's rule.
  const Records& lex_item(std::string_view source);
  /// The single tree of `source`; throws unless it lexes to exactly one.
  TokenTree lex_tree(std::string_view source);
  /// The records of the last call's item, all of them: what the compiler
  /// keeps of the item and builds the output from.
  const Records& item_trees(const kg_input& input) const;
  /// The records the arguments of `input` were made of.
  const Records& args_of(const kg_input& input) const;
  /// The records the item of `input` was made of, by the item's rule.
  const Records& item_of(const kg_input& input) const;

  /// A span of its own over `text`, as if the user had written it.
  Span span_of(std::string_view text);
  /// The source text `span` covers, "<call_site>" for the call site.
  std::string text_of(Span span) const;
  /// The fixture that holds `start` and `end`, with each marked as <<...>>;
  /// one mark when they are the same span, "<call_site>" for the call site.
  std::string mark(Span start, Span end) const;
  std::string mark(Span span) const { return mark(span, span); }

  /// Trees as compact text: one space between trees, none after a joint
  /// punct or inside delimiters; invisible groups as «...».
  std::string dump(TokenTree tree) const;
  /// The sibling trees of `range`, invisible groups kept.
  std::string dump(TokenRange range) const;
  std::string dump(const Records& records) const { return dump(all_of(records)); }
  /// Every tree the cursor has still to give, which it then has given.
  std::string dump_rest(IterImpl& it) const;

  /// The span table, by span index.
  const std::vector<records::Range>& spans() const { return spans_; }

 private:
  struct Call {
    std::vector<kg_token> args;
    std::vector<kg_token> item;
    std::vector<kg_token> item_trees;  // the item by the arguments' rule
    std::vector<kg_piece> pieces;      // room for a predicate
    std::string text;
    Records args_records;
    Records item_records;
    Records item_tree_records;
    kg_input input{};
  };
  void append(std::string_view source, records::Rule rule, std::vector<kg_token>& out, std::string& text);
  size_t add_piece(std::string_view text);
  const Call& call_of(const kg_input& input) const;

  std::string source_;                             // every fixture, one after another
  std::vector<std::pair<size_t, size_t>> pieces_;  // [lo, hi) of each fixture in source_
  std::vector<records::Range> spans_;              // by span index; the first is the call site
  std::vector<std::unique_ptr<Call>> calls_;
};

}  // namespace kg::testing
