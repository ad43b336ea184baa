// A `kg_host` over one source text, so that the core's own grammar reads
// selectors out of users' files and command lines: its trees come from the
// lexer's tokens and its spans are byte ranges of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "kestrelgate.h"
#include "lexer.hpp"

namespace kg::tool {

/// A byte range [lo, hi) of the source.
struct Range {
  uint32_t lo = 0;
  uint32_t hi = 0;
};

class SourceHost {
 public:
  /// A host over `source` and its `tokens`; both must outlive it.
  SourceHost(std::string_view source, const std::vector<lexer::Token>& tokens);
  SourceHost(const SourceHost&) = delete;
  SourceHost& operator=(const SourceHost&) = delete;

  /// The operation table handed to the core; valid while this host lives.
  const kg_host* host() const { return &table_; }

  /// The trees of the tokens [begin, end), which hold whole groups and no
  /// Unknown token.
  TokenStream stream(size_t begin, size_t end);
  /// Where the call site is from now on: the whole attribute or invocation.
  void set_call_site(Range range);
  /// The bytes a span covers; the call site's for the call site.
  Range range(Span span) const;
  /// Forgets every handle, before the next use.
  void clear();

  /// One tree as the host keeps it.
  struct Node {
    TreeKind kind = TreeKind::Invalid;
    Delimiter delimiter = Delimiter::None;
    Spacing spacing = Spacing::Alone;
    uint32_t ch = 0;
    std::string text;  // ident (with "r#" when raw) or literal source form
    kg_span span{};
    std::vector<Node> inner;
    // A group read from the source keeps the token range of its contents and
    // builds them only when asked, one level at a time: no walk over the
    // source's trees recurses, however deep they nest.
    bool from_source = false;
    uint32_t first = 0;  // token index of the first inner token
    uint32_t last = 0;   // token index of the closing delimiter
  };

 private:
  struct Iter {
    std::vector<Node> trees;
    size_t pos = 0;
  };

  static SourceHost& self(void* ctx) { return *static_cast<SourceHost*>(ctx); }
  kg_span add_span(uint32_t lo, uint32_t hi);
  kg_tree add_tree(Node node);
  kg_stream add_stream(std::vector<Node> trees);
  Node* tree(kg_tree t);
  std::vector<Node>* stream_of(kg_stream s);
  std::vector<Node> build(size_t begin, size_t end);

  std::string_view source_;
  const std::vector<lexer::Token>& tokens_;
  kg_host table_{};
  // By handle - 1. A handle the core has let go of keeps only an empty
  // pointer, so that a selector of many tokens costs little more than them.
  std::vector<Range> spans_;  // the first is the call site
  std::vector<std::unique_ptr<Node>> trees_;
  std::vector<std::unique_ptr<std::vector<Node>>> streams_;
  std::vector<std::unique_ptr<Iter>> iters_;
};

}  // namespace kg::tool
