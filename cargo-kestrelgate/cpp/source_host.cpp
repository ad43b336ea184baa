#include "source_host.hpp"

#include <memory>
#include <utility>

namespace kg::tool {

namespace {

// The trees of the tokens [begin, end) of a fixed text of the core's own,
// every one at the call site.
void build_fixed(std::string_view text, const std::vector<lexer::Token>& tokens, size_t begin, size_t end,
                 std::vector<SourceHost::Node>& out) {
  for (size_t i = begin; i < end; ++i) {
    const lexer::Token& t = tokens[i];
    SourceHost::Node n;
    n.span = kg_span{1};
    switch (t.kind) {
      case lexer::Kind::Open:
        n.kind = TreeKind::Group;
        n.delimiter = t.ch == '(' ? Delimiter::Parenthesis : t.ch == '[' ? Delimiter::Bracket : Delimiter::Brace;
        build_fixed(text, tokens, i + 1, t.partner, n.inner);
        i = t.partner;
        break;
      case lexer::Kind::Ident:
        n.kind = TreeKind::Ident;
        n.text = std::string(lexer::text(text, t));
        break;
      case lexer::Kind::Punct:
        n.kind = TreeKind::Punct;
        n.ch = static_cast<unsigned char>(t.ch);
        n.spacing = t.joint ? Spacing::Joint : Spacing::Alone;
        break;
      default:
        continue;  // the core's fixed texts hold nothing else
    }
    out.push_back(std::move(n));
  }
}

// A handle is its index plus one, so that 0 stays "none".
template <class T>
T* slot(std::vector<std::unique_ptr<T>>& table, uint32_t handle) {
  if (handle == 0 || handle > table.size() || !table[handle - 1]) return nullptr;
  return &*table[handle - 1];
}

}  // namespace

SourceHost::SourceHost(std::string_view source, const std::vector<lexer::Token>& tokens)
    : source_(source), tokens_(tokens) {
  spans_.push_back(Range{});
  table_.ctx = this;
  table_.call_site = [](void*) noexcept -> kg_span { return kg_span{1}; };
  table_.stream_new = [](void* c) noexcept { return self(c).add_stream({}); };
  table_.stream_parse = [](void* c, const char* text, size_t len) noexcept -> kg_stream {
    std::string_view fixed = text == nullptr ? std::string_view() : std::string_view(text, len);
    lexer::Lexed lexed = lexer::lex(fixed);
    if (lexed.error) return {};
    std::vector<Node> trees;
    build_fixed(fixed, lexed.tokens, 0, lexed.tokens.size(), trees);
    return self(c).add_stream(std::move(trees));
  };
  table_.stream_from_tree = [](void* c, kg_tree t) noexcept -> kg_stream {
    SourceHost& h = self(c);
    Node* node = h.tree(t);
    if (node == nullptr) return {};
    std::vector<Node> trees;
    trees.push_back(std::move(*node));
    h.trees_[t.id - 1].reset();
    return h.add_stream(std::move(trees));
  };
  table_.stream_push = [](void* c, kg_stream s, kg_tree t) noexcept {
    SourceHost& h = self(c);
    std::vector<Node>* trees = h.stream_of(s);
    Node* node = h.tree(t);
    if (trees == nullptr || node == nullptr) return;
    trees->push_back(std::move(*node));
    h.trees_[t.id - 1].reset();
  };
  table_.stream_extend = [](void* c, kg_stream s, kg_stream more) noexcept {
    SourceHost& h = self(c);
    std::vector<Node>* trees = h.stream_of(s);
    std::vector<Node>* extra = h.stream_of(more);
    if (trees == nullptr || extra == nullptr || s.id == more.id) return;
    for (Node& node : *extra) trees->push_back(std::move(node));
    h.streams_[more.id - 1].reset();
  };
  table_.stream_into_iter = [](void* c, kg_stream s) noexcept -> kg_iter {
    SourceHost& h = self(c);
    std::vector<Node>* trees = h.stream_of(s);
    if (trees == nullptr) return {};
    Iter it{std::move(*trees), 0};
    h.streams_[s.id - 1].reset();
    h.iters_.push_back(std::make_unique<Iter>(std::move(it)));
    return kg_iter{static_cast<uint32_t>(h.iters_.size())};
  };
  table_.stream_iter = [](void* c, kg_stream s) noexcept -> kg_iter {
    SourceHost& h = self(c);
    std::vector<Node>* trees = h.stream_of(s);
    if (trees == nullptr) return {};
    h.iters_.push_back(std::make_unique<Iter>(Iter{*trees, 0}));
    return kg_iter{static_cast<uint32_t>(h.iters_.size())};
  };
  table_.iter_next = [](void* c, kg_iter i, kg_tree_info* info) noexcept -> kg_tree {
    if (info == nullptr) return {};
    *info = kg_tree_info{};
    SourceHost& h = self(c);
    Iter* it = slot(h.iters_, i.id);
    if (it == nullptr) return {};
    if (it->pos >= it->trees.size()) {
      h.iters_[i.id - 1].reset();
      return {};
    }
    const Node& node = it->trees[it->pos];
    info->kind = static_cast<int>(node.kind);
    if (node.kind == TreeKind::Group) info->delimiter = static_cast<int>(node.delimiter);
    if (node.kind == TreeKind::Punct) info->ch = node.ch;
    return h.add_tree(std::move(it->trees[it->pos++]));
  };
  table_.tree_kind = [](void* c, kg_tree t) noexcept {
    Node* node = self(c).tree(t);
    return node == nullptr ? 0 : static_cast<int>(node->kind);
  };
  table_.tree_span = [](void* c, kg_tree t) noexcept -> kg_span {
    Node* node = self(c).tree(t);
    return node == nullptr ? kg_span{} : node->span;
  };
  table_.tree_set_span = [](void* c, kg_tree t, kg_span span) noexcept {
    Node* node = self(c).tree(t);
    if (node != nullptr && span.id != 0 && span.id <= self(c).spans_.size()) node->span = span;
  };
  table_.tree_text = [](void* c, kg_tree t, const char** text) noexcept -> size_t {
    if (text == nullptr) return 0;
    *text = nullptr;
    Node* node = self(c).tree(t);
    if (node == nullptr || (node->kind != TreeKind::Ident && node->kind != TreeKind::Literal)) return 0;
    *text = node->text.c_str();
    return node->text.size();
  };
  table_.punct_char = [](void* c, kg_tree t) noexcept -> uint32_t {
    Node* node = self(c).tree(t);
    return node != nullptr && node->kind == TreeKind::Punct ? node->ch : 0;
  };
  table_.group_delimiter = [](void* c, kg_tree t) noexcept {
    Node* node = self(c).tree(t);
    return node != nullptr && node->kind == TreeKind::Group ? static_cast<int>(node->delimiter) : 0;
  };
  table_.group_iter = [](void* c, kg_tree t) noexcept -> kg_iter {
    SourceHost& h = self(c);
    Node* node = h.tree(t);
    if (node == nullptr || node->kind != TreeKind::Group) return {};
    std::vector<Node> trees = node->from_source ? h.build(node->first, node->last) : node->inner;
    h.iters_.push_back(std::make_unique<Iter>(Iter{std::move(trees), 0}));
    return kg_iter{static_cast<uint32_t>(h.iters_.size())};
  };
  table_.group_new = [](void* c, int delimiter, kg_stream s) noexcept -> kg_tree {
    SourceHost& h = self(c);
    std::vector<Node>* trees = h.stream_of(s);
    if (trees == nullptr || delimiter < KG_PARENTHESIS || delimiter > KG_NONE) return {};
    Node group;
    group.kind = TreeKind::Group;
    group.delimiter = static_cast<Delimiter>(delimiter);
    group.span = kg_span{1};
    group.inner = std::move(*trees);
    h.streams_[s.id - 1].reset();
    return h.add_tree(std::move(group));
  };
  table_.ident_new = [](void* c, const char* text, size_t len, kg_span span) noexcept -> kg_tree {
    if (text == nullptr || len == 0) return {};
    Node n;
    n.kind = TreeKind::Ident;
    n.text.assign(text, len);
    n.span = span;
    return self(c).add_tree(std::move(n));
  };
  table_.punct_new = [](void* c, uint32_t ch, int spacing) noexcept -> kg_tree {
    Node n;
    n.kind = TreeKind::Punct;
    n.ch = ch;
    n.spacing = spacing == KG_JOINT ? Spacing::Joint : Spacing::Alone;
    n.span = kg_span{1};
    return self(c).add_tree(std::move(n));
  };
  table_.literal_string = [](void* c, const char* text, size_t len) noexcept -> kg_tree {
    Node n;
    n.kind = TreeKind::Literal;
    n.text = lexer::quote_string(text == nullptr ? std::string_view() : std::string_view(text, len));
    n.span = kg_span{1};
    return self(c).add_tree(std::move(n));
  };
  table_.release_stream = [](void* c, kg_stream s) noexcept {
    SourceHost& h = self(c);
    if (h.stream_of(s) != nullptr) h.streams_[s.id - 1].reset();
  };
  table_.release_tree = [](void* c, kg_tree t) noexcept {
    SourceHost& h = self(c);
    if (h.tree(t) != nullptr) h.trees_[t.id - 1].reset();
  };
  table_.release_iter = [](void* c, kg_iter i) noexcept {
    SourceHost& h = self(c);
    if (slot(h.iters_, i.id) != nullptr) h.iters_[i.id - 1].reset();
  };
}

kg_span SourceHost::add_span(uint32_t lo, uint32_t hi) {
  spans_.push_back(Range{lo, hi});
  return kg_span{static_cast<uint32_t>(spans_.size())};
}

kg_tree SourceHost::add_tree(Node node) {
  trees_.push_back(std::make_unique<Node>(std::move(node)));
  return kg_tree{static_cast<uint32_t>(trees_.size())};
}

kg_stream SourceHost::add_stream(std::vector<Node> trees) {
  streams_.push_back(std::make_unique<std::vector<Node>>(std::move(trees)));
  return kg_stream{static_cast<uint32_t>(streams_.size())};
}

SourceHost::Node* SourceHost::tree(kg_tree t) { return slot(trees_, t.id); }

std::vector<SourceHost::Node>* SourceHost::stream_of(kg_stream s) { return slot(streams_, s.id); }

void SourceHost::set_call_site(Range range) { spans_[0] = range; }

Range SourceHost::range(Span span) const {
  if (span.handle.id == 0 || span.handle.id > spans_.size()) return spans_[0];
  return spans_[span.handle.id - 1];
}

void SourceHost::clear() {
  spans_.resize(1);
  trees_.clear();
  streams_.clear();
  iters_.clear();
}

TokenStream SourceHost::stream(size_t begin, size_t end) { return TokenStream(&table_, add_stream(build(begin, end))); }

std::vector<SourceHost::Node> SourceHost::build(size_t begin, size_t end) {
  std::vector<Node> out;
  auto punct = [&](char ch, Spacing spacing, kg_span span) {
    Node n;
    n.kind = TreeKind::Punct;
    n.ch = static_cast<unsigned char>(ch);
    n.spacing = spacing;
    n.span = span;
    out.push_back(std::move(n));
  };
  for (size_t i = begin; i < end; ++i) {
    const lexer::Token& t = tokens_[i];
    Node n;
    switch (t.kind) {
      case lexer::Kind::Open: {
        const lexer::Token& close = tokens_[t.partner];
        n.kind = TreeKind::Group;
        n.delimiter = t.ch == '(' ? Delimiter::Parenthesis : t.ch == '[' ? Delimiter::Bracket : Delimiter::Brace;
        n.span = add_span(t.lo, close.hi);
        n.from_source = true;
        n.first = static_cast<uint32_t>(i + 1);
        n.last = t.partner;
        i = t.partner;
        break;
      }
      case lexer::Kind::Ident:
        n.kind = TreeKind::Ident;
        n.text = std::string(lexer::text(source_, t));
        n.span = add_span(t.lo, t.hi);
        break;
      case lexer::Kind::Lifetime:
        // The compiler hands a lifetime over as a joint `'` and an identifier.
        punct('\'', Spacing::Joint, add_span(t.lo, t.lo + 1));
        n.kind = TreeKind::Ident;
        n.text = std::string(source_.substr(t.lo + 1, t.hi - t.lo - 1));
        n.span = add_span(t.lo + 1, t.hi);
        break;
      case lexer::Kind::Literal:
        n.kind = TreeKind::Literal;
        n.text = std::string(lexer::text(source_, t));
        n.span = add_span(t.lo, t.hi);
        break;
      case lexer::Kind::Punct:
        punct(t.ch, t.joint ? Spacing::Joint : Spacing::Alone, add_span(t.lo, t.hi));
        continue;
      case lexer::Kind::DocComment: {
        // `/// text` reaches a macro as `#[doc = " text"]`.
        kg_span span = add_span(t.lo, t.hi);
        punct('#', Spacing::Alone, span);
        if (t.inner) punct('!', Spacing::Alone, span);
        n.kind = TreeKind::Group;
        n.delimiter = Delimiter::Bracket;
        n.span = span;
        Node doc;
        doc.kind = TreeKind::Ident;
        doc.text = "doc";
        doc.span = span;
        n.inner.push_back(std::move(doc));
        Node eq;
        eq.kind = TreeKind::Punct;
        eq.ch = '=';
        eq.span = span;
        n.inner.push_back(std::move(eq));
        Node text;
        text.kind = TreeKind::Literal;
        text.text = lexer::quote_string(lexer::doc_text(source_, t));
        text.span = span;
        n.inner.push_back(std::move(text));
        break;
      }
      case lexer::Kind::Close:
      case lexer::Kind::Unknown:
        continue;  // the caller hands over whole groups and no unknown characters
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace kg::tool
