// An in-memory host for the core's unit tests: a second implementation of
// `kg_host` whose trees come from Rust source text and whose spans are byte
// ranges of that text, so a test can say "the error points at the second
// comma" by comparing text. It checks the core's side of the contract: every
// dead, wrong-kind or null handle it is handed counts as a misuse, and every
// live handle is counted so a test can assert that a call leaked nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "kestrelgate.h"

namespace kg::testing {

/// The live handles of each table.
struct Live {
  size_t streams = 0;
  size_t trees = 0;
  size_t iters = 0;
  size_t total() const { return streams + trees + iters; }
};

/// What a test sees of one tree, without touching any handle.
struct View {
  TreeKind kind = TreeKind::Invalid;
  std::string text;  // ident (with "r#" when raw), literal source form, punct character
  Delimiter delimiter = Delimiter::None;
  Spacing spacing = Spacing::Alone;
  std::string span;   // text_of the tree's span; for a group the whole group
  std::string open;   // a group's opening span
  std::string close;  // a group's closing span
  Span at;            // the span itself
  Span open_at;
  Span close_at;
  std::vector<View> inner;
};

class MemHost {
 public:
  MemHost();
  MemHost(const MemHost&) = delete;
  MemHost& operator=(const MemHost&) = delete;
  ~MemHost();

  /// The operation table handed to the core; valid while this host lives.
  const kg_host* host() const { return &table_; }

  /// The trees of Rust source `source`, spanned by byte ranges of it. `«`
  /// and `»` delimit an invisible group. Throws std::invalid_argument on text
  /// that does not lex.
  TokenStream lex(std::string_view source);
  /// The single tree of `source`; throws unless it lexes to exactly one.
  TokenTree lex_tree(std::string_view source);

  /// The source text `span` covers, "<call_site>" for the call site.
  std::string text_of(Span span) const;
  /// Trees as compact text: one space between trees, none after a joint
  /// punct or inside delimiters; invisible groups as «...». Handles stay live.
  std::string dump(const TokenStream& stream) const;
  std::string dump(const TokenTree& tree) const;
  /// The trees of `stream` for inspection of kinds, spacing and spans.
  std::vector<View> view(const TokenStream& stream) const;
  View view(const TokenTree& tree) const;

  /// The fixture that holds `start` and `end`, with each marked as <<...>>;
  /// one mark when they are the same span, "<call_site>" for the call site.
  std::string mark(Span start, Span end) const;
  std::string mark(Span span) const { return mark(span, span); }

  /// A span of its own over `text`, as if the user had written it.
  Span span_of(std::string_view text);

  Live live() const;
  /// Operations that got a dead, null or wrong-kind handle, or bad arguments.
  size_t misuses() const { return misuse_log_.size(); }
  /// One line per misuse, for the failure message.
  std::string misuse_log() const;

  /// Makes the `n`th allocating operation from now on (1 = the next one)
  /// answer 0, as a host out of resources would; 0 turns this off.
  void fail_allocation(size_t n) { fail_at_ = n == 0 ? 0 : allocations_ + n; }
  /// How many allocating operations have run: new streams, trees, iterators.
  size_t allocations() const { return allocations_; }

  /// One tree as the host keeps it.
  struct Node {
    TreeKind kind = TreeKind::Invalid;
    std::string text;  // ident name without "r#", or literal source form
    bool raw = false;
    uint32_t ch = 0;
    Spacing spacing = Spacing::Alone;
    Delimiter delimiter = Delimiter::None;
    kg_span span{};  // for a group the whole group
    kg_span open{};
    kg_span close{};
    std::vector<Node> inner;
  };

 private:
  struct Iter {
    std::vector<Node> trees;
    size_t pos = 0;
  };

  // The kg_host operations, as members.
  kg_span call_site();
  kg_stream stream_new();
  kg_stream stream_parse(const char* text, size_t len);
  kg_stream stream_from_tree(kg_tree t);
  void stream_push(kg_stream s, kg_tree t);
  void stream_extend(kg_stream s, kg_stream more);
  kg_iter stream_into_iter(kg_stream s);
  kg_iter stream_iter(kg_stream s);
  kg_tree iter_next(kg_iter it, kg_tree_info* info);
  int tree_kind(kg_tree t);
  kg_span tree_span(kg_tree t);
  void tree_set_span(kg_tree t, kg_span span);
  size_t tree_text(kg_tree t, const char** text);
  uint32_t punct_char(kg_tree t);
  int group_delimiter(kg_tree t);
  kg_iter group_iter(kg_tree t);
  kg_tree group_new(int delimiter, kg_stream s);
  kg_tree ident_new(const char* text, size_t len, kg_span span);
  kg_tree punct_new(uint32_t ch, int spacing);
  kg_tree literal_string(const char* text, size_t len);
  void release_stream(kg_stream s);
  void release_tree(kg_tree t);
  void release_iter(kg_iter it);

  static MemHost& self(void* ctx) { return *static_cast<MemHost*>(ctx); }
  void begin_op();
  bool allocate();
  void misuse(const char* op, uint32_t handle, const char* why);
  std::vector<Node>* find_stream(const char* op, kg_stream s);
  Node* find_tree(const char* op, kg_tree t);
  Iter* find_iter(const char* op, kg_iter it);
  bool known_span(kg_span span) const;
  kg_stream add_stream(std::vector<Node> trees);
  kg_iter add_iter(std::vector<Node> trees);
  kg_tree add_tree(Node node);
  kg_span add_span(size_t lo, size_t hi);
  std::vector<Node> lex_nodes(std::string_view source);
  void dump_node(const Node& node, std::string& out) const;
  View view_node(const Node& node) const;

  kg_host table_;
  size_t add_piece(std::string_view text);

  std::string source_;                             // every lexed fixture, one after another
  std::vector<std::pair<size_t, size_t>> pieces_;  // [lo, hi) of each fixture in source_
  std::vector<std::pair<size_t, size_t>> spans_;   // [lo, hi) by span index
  std::map<uint32_t, std::vector<Node>> streams_;
  std::map<uint32_t, Node> trees_;
  std::map<uint32_t, Iter> iters_;
  uint32_t next_handle_ = 1;
  // The text handed out by tree_text; freed by the next operation so that a
  // caller holding it too long reads freed memory (and a sanitizer says so).
  std::unique_ptr<char[]> scratch_;
  std::vector<std::string> misuse_log_;
  size_t allocations_ = 0;
  size_t fail_at_ = 0;
};

}  // namespace kg::testing
