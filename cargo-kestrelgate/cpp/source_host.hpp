// The token records of one source text, so that the core's own grammar reads
// selectors out of users' files and command lines: the records come from the
// lexer's tokens through the core's own producer, as the compiler's side
// makes them from its trees, and their spans are byte ranges of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host.hpp"
#include "kestrelgate.h"
#include "lexer.hpp"
#include "records.hpp"

namespace kg::tool {

/// A byte range [lo, hi) of the source.
using Range = records::Range;

class SourceHost {
 public:
  /// Records over `source` and its `tokens`; both must outlive this.
  SourceHost(std::string_view source, const std::vector<lexer::Token>& tokens);
  SourceHost(const SourceHost&) = delete;
  SourceHost& operator=(const SourceHost&) = delete;

  /// The trees of the tokens [begin, end), which should hold whole groups
  /// and no Unknown token, as a macro's arguments reach it; valid until the
  /// next call of `arguments` or `clear`. Or what is wrong with them.
  std::variant<TokenRange, lexer::LexError> arguments(size_t begin, size_t end);
  /// Where the call site is from now on: the whole attribute or invocation.
  void set_call_site(Range range);
  /// The bytes a span covers; the call site's for the call site.
  Range range(Span span) const;
  /// Forgets every record and span, before the next use.
  void clear();

 private:
  std::string_view source_;
  const std::vector<lexer::Token>& tokens_;
  std::vector<kg_token> tokens_out_;
  std::string text_;
  std::vector<Range> spans_;  // by span index; the first is the call site
  Records records_;
};

}  // namespace kg::tool
