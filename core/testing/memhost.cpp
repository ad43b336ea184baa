#include "testing/memhost.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lexer.hpp"

namespace kg::testing {

namespace {

// Handles carry their table in the top bits, so a tree handle passed where a
// stream is expected is told apart from a merely dead one.
constexpr uint32_t kTagShift = 28;
constexpr uint32_t kSerialMask = (1u << kTagShift) - 1;
enum Tag : uint32_t { kStreamTag = 1, kTreeTag = 2, kIterTag = 3, kSpanTag = 4 };

constexpr uint32_t tag_of(uint32_t handle) { return handle >> kTagShift; }
constexpr uint32_t make_handle(Tag tag, uint32_t serial) { return tag << kTagShift | serial; }

const char* tag_name(uint32_t tag) {
  switch (tag) {
    case kStreamTag:
      return "a stream";
    case kTreeTag:
      return "a tree";
    case kIterTag:
      return "an iterator";
    case kSpanTag:
      return "a span";
    default:
      return "no handle";
  }
}

constexpr std::string_view kInvisibleOpen = "\xC2\xAB";   // «
constexpr std::string_view kInvisibleClose = "\xC2\xBB";  // »

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_continue(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_punct_char(uint32_t c) { return c < 128 && c != 0 && std::strchr("=<>!~+-*/%^&|@.,;:#$?'", int(c)) != nullptr; }

bool is_valid_ident(std::string_view text) {
  if (text.empty() || !is_ident_start(text[0])) return false;
  for (char c : text)
    if (!is_ident_continue(c)) return false;
  return true;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::string_view open_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return "(";
    case Delimiter::Brace:
      return "{";
    case Delimiter::Bracket:
      return "[";
    case Delimiter::None:
      return kInvisibleOpen;
  }
  return "?";
}

std::string_view close_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return ")";
    case Delimiter::Brace:
      return "}";
    case Delimiter::Bracket:
      return "]";
    case Delimiter::None:
      return kInvisibleClose;
  }
  return "?";
}

[[noreturn]] void lex_error(std::string_view source, size_t at, std::string_view what) {
  std::ostringstream out;
  out << "cannot lex fixture `" << source << "` at byte " << at << ": " << what;
  throw std::invalid_argument(out.str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Trees from the core's lexer, the same one that reads users' files; `«` and
// `»`, which start no Rust token, delimit invisible groups.

namespace {

class TreeBuilder {
 public:
  using Node = MemHost::Node;
  using SpanMaker = kg_span (*)(void* host, size_t lo, size_t hi);

  TreeBuilder(std::string_view source, const std::vector<lexer::Token>& tokens, size_t base, void* host,
              SpanMaker make_span)
      : s_(source), t_(tokens), base_(base), host_(host), make_span_(make_span) {}

  std::vector<Node> run() {
    size_t i = 0;
    std::vector<Node> out = sequence(i, t_.size(), false);
    return out;
  }

 private:
  kg_span span(size_t lo, size_t hi) { return make_span_(host_, base_ + lo, base_ + hi); }
  bool is_unknown(size_t i, std::string_view text) const {
    return t_[i].kind == lexer::Kind::Unknown && lexer::text(s_, t_[i]) == text;
  }

  // The trees from token `i` up to `end`, or up to the `»` that closes an
  // invisible group when `invisible`, which is then consumed.
  std::vector<Node> sequence(size_t& i, size_t end, bool invisible) {
    std::vector<Node> out;
    while (i < end) {
      if (is_unknown(i, kInvisibleClose)) {
        if (!invisible) lex_error(s_, t_[i].lo, "unexpected closing delimiter");
        ++i;
        return out;
      }
      tree(i, end, out);
    }
    if (invisible) lex_error(s_, end < t_.size() ? t_[end].lo : s_.size(), "unclosed group");
    return out;
  }

  void tree(size_t& i, size_t end, std::vector<Node>& out) {
    const lexer::Token& t = t_[i];
    switch (t.kind) {
      case lexer::Kind::Open: {
        Node group;
        group.kind = TreeKind::Group;
        group.delimiter = t.ch == '(' ? Delimiter::Parenthesis : t.ch == '[' ? Delimiter::Bracket : Delimiter::Brace;
        const lexer::Token& close = t_[t.partner];
        group.open = span(t.lo, t.hi);
        group.close = span(close.lo, close.hi);
        group.span = span(t.lo, close.hi);
        size_t inner = i + 1;
        group.inner = sequence(inner, t.partner, false);
        i = t.partner + 1;
        out.push_back(std::move(group));
        return;
      }
      case lexer::Kind::Unknown: {
        if (!is_unknown(i, kInvisibleOpen)) lex_error(s_, t.lo, "unexpected character");
        Node group;
        group.kind = TreeKind::Group;
        group.delimiter = Delimiter::None;
        group.open = span(t.lo, t.hi);
        ++i;
        group.inner = sequence(i, end, true);
        const lexer::Token& close = t_[i - 1];
        group.close = span(close.lo, close.hi);
        group.span = span(t.lo, close.hi);
        out.push_back(std::move(group));
        return;
      }
      case lexer::Kind::Ident:
        out.push_back(ident(t.lo, t.hi));
        break;
      case lexer::Kind::Lifetime:
        // The compiler hands a lifetime over as a joint `'` and an identifier.
        out.push_back(punct_node('\'', Spacing::Joint, span(t.lo, t.lo + 1)));
        out.push_back(ident(t.lo + 1, t.hi));
        break;
      case lexer::Kind::Literal: {
        Node n;
        n.kind = TreeKind::Literal;
        n.text = std::string(lexer::text(s_, t));
        n.span = span(t.lo, t.hi);
        out.push_back(std::move(n));
        break;
      }
      case lexer::Kind::Punct:
        out.push_back(punct_node(t.ch, t.joint ? Spacing::Joint : Spacing::Alone, span(t.lo, t.hi)));
        break;
      case lexer::Kind::DocComment:
        doc_comment(t, out);
        break;
      case lexer::Kind::Close:
        lex_error(s_, t.lo, "unexpected closing delimiter");
    }
    ++i;
  }

  Node ident(size_t lo, size_t hi) {
    std::string_view text = s_.substr(lo, hi - lo);
    Node n;
    n.kind = TreeKind::Ident;
    n.raw = text.substr(0, 2) == "r#";
    n.text = std::string(n.raw ? text.substr(2) : text);
    n.span = span(lo, hi);
    return n;
  }

  // `/// text` is the attribute `#[doc = " text"]`, all of it spanned by the comment.
  void doc_comment(const lexer::Token& t, std::vector<Node>& out) {
    kg_span sp = span(t.lo, t.hi);
    out.push_back(punct_node('#', Spacing::Alone, sp));
    if (t.inner) out.push_back(punct_node('!', Spacing::Alone, sp));
    Node group;
    group.kind = TreeKind::Group;
    group.delimiter = Delimiter::Bracket;
    group.span = group.open = group.close = sp;
    Node doc;
    doc.kind = TreeKind::Ident;
    doc.text = "doc";
    doc.span = sp;
    group.inner.push_back(std::move(doc));
    group.inner.push_back(punct_node('=', Spacing::Alone, sp));
    Node lit;
    lit.kind = TreeKind::Literal;
    lit.text = lexer::quote_string(lexer::doc_text(s_, t));
    lit.span = sp;
    group.inner.push_back(std::move(lit));
    out.push_back(std::move(group));
  }

  static Node punct_node(char ch, Spacing spacing, kg_span sp) {
    Node n;
    n.kind = TreeKind::Punct;
    n.ch = static_cast<unsigned char>(ch);
    n.spacing = spacing;
    n.span = sp;
    return n;
  }

  std::string_view s_;
  const std::vector<lexer::Token>& t_;
  size_t base_;
  void* host_;
  SpanMaker make_span_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The host.

MemHost::MemHost() {
  spans_.emplace_back(0, 0);  // index 0: the call site
  table_.ctx = this;
  table_.call_site = [](void* c) noexcept { return self(c).call_site(); };
  table_.stream_new = [](void* c) noexcept { return self(c).stream_new(); };
  table_.stream_parse = [](void* c, const char* text, size_t len) noexcept { return self(c).stream_parse(text, len); };
  table_.stream_from_tree = [](void* c, kg_tree t) noexcept { return self(c).stream_from_tree(t); };
  table_.stream_push = [](void* c, kg_stream s, kg_tree t) noexcept { self(c).stream_push(s, t); };
  table_.stream_extend = [](void* c, kg_stream s, kg_stream more) noexcept { self(c).stream_extend(s, more); };

  table_.stream_into_iter = [](void* c, kg_stream s) noexcept { return self(c).stream_into_iter(s); };
  table_.stream_iter = [](void* c, kg_stream s) noexcept { return self(c).stream_iter(s); };
  table_.iter_next = [](void* c, kg_iter it, kg_tree_info* info) noexcept { return self(c).iter_next(it, info); };
  table_.tree_kind = [](void* c, kg_tree t) noexcept { return self(c).tree_kind(t); };
  table_.tree_span = [](void* c, kg_tree t) noexcept { return self(c).tree_span(t); };
  table_.tree_set_span = [](void* c, kg_tree t, kg_span sp) noexcept { self(c).tree_set_span(t, sp); };
  table_.tree_text = [](void* c, kg_tree t, const char** text) noexcept { return self(c).tree_text(t, text); };
  table_.punct_char = [](void* c, kg_tree t) noexcept { return self(c).punct_char(t); };
  table_.group_delimiter = [](void* c, kg_tree t) noexcept { return self(c).group_delimiter(t); };
  table_.group_iter = [](void* c, kg_tree t) noexcept { return self(c).group_iter(t); };
  table_.group_new = [](void* c, int d, kg_stream s) noexcept { return self(c).group_new(d, s); };
  table_.ident_new = [](void* c, const char* text, size_t len, kg_span sp) noexcept {
    return self(c).ident_new(text, len, sp);
  };
  table_.punct_new = [](void* c, uint32_t ch, int spacing) noexcept { return self(c).punct_new(ch, spacing); };
  table_.literal_string = [](void* c, const char* text, size_t len) noexcept {
    return self(c).literal_string(text, len);
  };
  table_.release_stream = [](void* c, kg_stream s) noexcept { self(c).release_stream(s); };
  table_.release_tree = [](void* c, kg_tree t) noexcept { self(c).release_tree(t); };
  table_.release_iter = [](void* c, kg_iter it) noexcept { self(c).release_iter(it); };
}

MemHost::~MemHost() = default;

void MemHost::begin_op() { scratch_.reset(); }

bool MemHost::allocate() {
  ++allocations_;
  return !(fail_at_ != 0 && allocations_ == fail_at_);
}

void MemHost::misuse(const char* op, uint32_t handle, const char* why) {
  std::ostringstream line;
  line << op << "(0x" << std::hex << handle << "): " << why;
  misuse_log_.push_back(line.str());
}

std::vector<MemHost::Node>* MemHost::find_stream(const char* op, kg_stream s) {
  if (tag_of(s.id) != kStreamTag) {
    misuse(op, s.id, s.id == 0 ? "null stream" : tag_name(tag_of(s.id)));
    return nullptr;
  }
  auto found = streams_.find(s.id);
  if (found == streams_.end()) {
    misuse(op, s.id, "dead stream");
    return nullptr;
  }
  return &found->second;
}

MemHost::Node* MemHost::find_tree(const char* op, kg_tree t) {
  if (tag_of(t.id) != kTreeTag) {
    misuse(op, t.id, t.id == 0 ? "null tree" : tag_name(tag_of(t.id)));
    return nullptr;
  }
  auto found = trees_.find(t.id);
  if (found == trees_.end()) {
    misuse(op, t.id, "dead tree");
    return nullptr;
  }
  return &found->second;
}

MemHost::Iter* MemHost::find_iter(const char* op, kg_iter it) {
  if (tag_of(it.id) != kIterTag) {
    misuse(op, it.id, it.id == 0 ? "null iterator" : tag_name(tag_of(it.id)));
    return nullptr;
  }
  auto found = iters_.find(it.id);
  if (found == iters_.end()) {
    misuse(op, it.id, "dead iterator");
    return nullptr;
  }
  return &found->second;
}

bool MemHost::known_span(kg_span span) const {
  return tag_of(span.id) == kSpanTag && (span.id & kSerialMask) < spans_.size();
}

kg_stream MemHost::add_stream(std::vector<Node> trees) {
  kg_stream h{make_handle(kStreamTag, next_handle_++)};
  streams_.emplace(h.id, std::move(trees));
  return h;
}

kg_tree MemHost::add_tree(Node node) {
  kg_tree h{make_handle(kTreeTag, next_handle_++)};
  trees_.emplace(h.id, std::move(node));
  return h;
}

kg_span MemHost::add_span(size_t lo, size_t hi) {
  spans_.emplace_back(lo, hi);
  return kg_span{make_handle(kSpanTag, static_cast<uint32_t>(spans_.size() - 1))};
}

kg_span MemHost::call_site() {
  begin_op();
  return kg_span{make_handle(kSpanTag, 0)};
}

kg_stream MemHost::stream_new() {
  begin_op();
  if (!allocate()) return {};
  return add_stream({});
}

kg_stream MemHost::stream_parse(const char* text, size_t len) {
  begin_op();
  std::string_view source = text == nullptr ? std::string_view() : std::string_view(text, len);
  std::vector<Node> trees;
  try {
    lexer::Lexed lexed = lexer::lex(source);
    if (lexed.error) throw std::invalid_argument("does not lex");
    auto call_site = [](void*, size_t, size_t) { return kg_span{make_handle(kSpanTag, 0)}; };
    trees = TreeBuilder(source, lexed.tokens, 0, this, call_site).run();
  } catch (const std::exception&) {
    misuse("stream_parse", 0, "text that does not lex");
    return {};
  }
  if (!allocate()) return {};
  return add_stream(std::move(trees));
}

kg_stream MemHost::stream_from_tree(kg_tree t) {
  begin_op();
  Node* node = find_tree("stream_from_tree", t);
  if (node == nullptr) return {};
  std::vector<Node> trees;
  trees.push_back(std::move(*node));
  trees_.erase(t.id);
  // A failing host still takes what it was given, so leak counts stay exact.
  if (!allocate()) return {};
  return add_stream(std::move(trees));
}

void MemHost::stream_push(kg_stream s, kg_tree t) {
  begin_op();
  std::vector<Node>* trees = find_stream("stream_push", s);
  Node* node = find_tree("stream_push", t);
  if (trees == nullptr || node == nullptr) return;
  trees->push_back(std::move(*node));
  trees_.erase(t.id);
}

void MemHost::stream_extend(kg_stream s, kg_stream more) {
  begin_op();
  if (s.id == more.id) {
    misuse("stream_extend", s.id, "a stream extended by itself");
    return;
  }
  std::vector<Node>* trees = find_stream("stream_extend", s);
  std::vector<Node>* extra = find_stream("stream_extend", more);
  if (trees == nullptr || extra == nullptr) return;
  for (Node& node : *extra) trees->push_back(std::move(node));
  streams_.erase(more.id);
}

kg_iter MemHost::stream_into_iter(kg_stream s) {
  begin_op();
  std::vector<Node>* trees = find_stream("stream_into_iter", s);
  if (trees == nullptr) return {};
  std::vector<Node> taken = std::move(*trees);
  streams_.erase(s.id);
  if (!allocate()) return {};
  return add_iter(std::move(taken));
}

kg_iter MemHost::stream_iter(kg_stream s) {
  begin_op();
  std::vector<Node>* trees = find_stream("stream_iter", s);
  if (trees == nullptr) return {};
  if (!allocate()) return {};
  return add_iter(*trees);
}

kg_iter MemHost::add_iter(std::vector<Node> trees) {
  Iter iter;
  iter.trees = std::move(trees);
  kg_iter h{make_handle(kIterTag, next_handle_++)};
  iters_.emplace(h.id, std::move(iter));
  return h;
}

kg_tree MemHost::iter_next(kg_iter it, kg_tree_info* info) {
  begin_op();
  if (info == nullptr) {
    misuse("iter_next", it.id, "null info pointer");
    return {};
  }
  *info = kg_tree_info{};
  Iter* iter = find_iter("iter_next", it);
  if (iter == nullptr) return {};
  if (iter->pos >= iter->trees.size()) {
    iters_.erase(it.id);
    return {};
  }
  const Node& node = iter->trees[iter->pos];
  info->kind = static_cast<int>(node.kind);
  if (node.kind == TreeKind::Group) info->delimiter = static_cast<int>(node.delimiter);
  if (node.kind == TreeKind::Punct) info->ch = node.ch;
  return add_tree(std::move(iter->trees[iter->pos++]));
}

int MemHost::tree_kind(kg_tree t) {
  begin_op();
  Node* node = find_tree("tree_kind", t);
  return node == nullptr ? 0 : static_cast<int>(node->kind);
}

kg_span MemHost::tree_span(kg_tree t) {
  begin_op();
  Node* node = find_tree("tree_span", t);
  return node == nullptr ? kg_span{} : node->span;
}

void MemHost::tree_set_span(kg_tree t, kg_span span) {
  begin_op();
  Node* node = find_tree("tree_set_span", t);
  if (node == nullptr) return;
  if (!known_span(span)) {
    misuse("tree_set_span", span.id, "not a span");
    return;
  }
  node->span = span;
  if (node->kind == TreeKind::Group) node->open = node->close = span;
}

size_t MemHost::tree_text(kg_tree t, const char** text) {
  begin_op();
  if (text == nullptr) {
    misuse("tree_text", t.id, "null text pointer");
    return {};
  }
  *text = nullptr;
  Node* node = find_tree("tree_text", t);
  if (node == nullptr || (node->kind != TreeKind::Ident && node->kind != TreeKind::Literal)) return {};
  std::string value = node->raw ? "r#" + node->text : node->text;
  scratch_ = std::make_unique<char[]>(value.size() + 1);
  std::memcpy(scratch_.get(), value.c_str(), value.size() + 1);
  *text = scratch_.get();
  return value.size();
}

uint32_t MemHost::punct_char(kg_tree t) {
  begin_op();
  Node* node = find_tree("punct_char", t);
  return node != nullptr && node->kind == TreeKind::Punct ? node->ch : 0;
}

int MemHost::group_delimiter(kg_tree t) {
  begin_op();
  Node* node = find_tree("group_delimiter", t);
  return node != nullptr && node->kind == TreeKind::Group ? static_cast<int>(node->delimiter) : 0;
}

kg_iter MemHost::group_iter(kg_tree t) {
  begin_op();
  Node* node = find_tree("group_iter", t);
  if (node == nullptr) return {};
  if (node->kind != TreeKind::Group) {
    misuse("group_iter", t.id, "not a group");
    return {};
  }
  if (!allocate()) return {};
  return add_iter(node->inner);
}

kg_tree MemHost::group_new(int delimiter, kg_stream s) {
  begin_op();
  if (delimiter < KG_PARENTHESIS || delimiter > KG_NONE) {
    misuse("group_new", s.id, "bad delimiter");
    return {};
  }
  std::vector<Node>* trees = find_stream("group_new", s);
  if (trees == nullptr) return {};
  Node group;
  group.kind = TreeKind::Group;
  group.delimiter = static_cast<Delimiter>(delimiter);
  group.span = group.open = group.close = kg_span{make_handle(kSpanTag, 0)};
  group.inner = std::move(*trees);
  streams_.erase(s.id);
  if (!allocate()) return {};
  return add_tree(std::move(group));
}

kg_tree MemHost::ident_new(const char* text, size_t len, kg_span span) {
  begin_op();
  std::string_view word = text == nullptr ? std::string_view() : std::string_view(text, len);
  if (!is_valid_ident(word)) {
    misuse("ident_new", span.id, "not a plain identifier");
    return {};
  }
  if (!known_span(span)) {
    misuse("ident_new", span.id, "not a span");
    return {};
  }
  if (!allocate()) return {};
  Node n;
  n.kind = TreeKind::Ident;
  n.text = std::string(word);
  n.span = span;
  return add_tree(std::move(n));
}

kg_tree MemHost::punct_new(uint32_t ch, int spacing) {
  begin_op();
  if (!is_punct_char(ch) || (spacing != KG_ALONE && spacing != KG_JOINT)) {
    misuse("punct_new", ch, "not a punct character and spacing");
    return {};
  }
  if (!allocate()) return {};
  Node n;
  n.kind = TreeKind::Punct;
  n.ch = ch;
  n.spacing = static_cast<Spacing>(spacing);
  n.span = kg_span{make_handle(kSpanTag, 0)};
  return add_tree(std::move(n));
}

kg_tree MemHost::literal_string(const char* text, size_t len) {
  begin_op();
  std::string_view value = text == nullptr ? std::string_view() : std::string_view(text, len);
  if ((text == nullptr && len != 0) || !is_valid_utf8(value)) {
    misuse("literal_string", 0, "not UTF-8 text");
    return {};
  }
  if (!allocate()) return {};
  Node n;
  n.kind = TreeKind::Literal;
  n.text = lexer::quote_string(value);
  n.span = kg_span{make_handle(kSpanTag, 0)};
  return add_tree(std::move(n));
}

void MemHost::release_stream(kg_stream s) {
  begin_op();
  if (find_stream("release_stream", s) != nullptr) streams_.erase(s.id);
}

void MemHost::release_tree(kg_tree t) {
  begin_op();
  if (find_tree("release_tree", t) != nullptr) trees_.erase(t.id);
}

void MemHost::release_iter(kg_iter it) {
  begin_op();
  if (find_iter("release_iter", it) != nullptr) iters_.erase(it.id);
}

// ---------------------------------------------------------------------------
// What tests use.

size_t MemHost::add_piece(std::string_view text) {
  if (!source_.empty()) source_ += '\n';
  size_t base = source_.size();
  source_ += text;
  pieces_.emplace_back(base, source_.size());
  return base;
}

std::vector<MemHost::Node> MemHost::lex_nodes(std::string_view source) {
  size_t base = add_piece(source);
  std::string_view text = std::string_view(source_).substr(base);
  lexer::Lexed lexed = lexer::lex(text);
  if (lexed.error) lex_error(text, lexed.error->offset, lexed.error->message);
  auto make_span = [](void* host, size_t lo, size_t hi) { return static_cast<MemHost*>(host)->add_span(lo, hi); };
  return TreeBuilder(text, lexed.tokens, base, this, make_span).run();
}

TokenStream MemHost::lex(std::string_view source) { return TokenStream(&table_, add_stream(lex_nodes(source))); }

TokenTree MemHost::lex_tree(std::string_view source) {
  std::vector<Node> nodes = lex_nodes(source);
  if (nodes.size() != 1) throw std::invalid_argument("fixture `" + std::string(source) + "` is not one tree");
  return TokenTree(&table_, add_tree(std::move(nodes[0])));
}

Span MemHost::span_of(std::string_view text) {
  size_t lo = add_piece(text);
  return Span{add_span(lo, source_.size())};
}

namespace {
// ASCII, so that a failing test prints them as they are.
constexpr std::string_view kMarkOpen = "<<";
constexpr std::string_view kMarkClose = ">>";
}  // namespace

std::string MemHost::mark(Span start, Span end) const {
  if (!known_span(start.handle) || !known_span(end.handle)) return "<not a span>";
  auto range = [&](Span s) { return spans_[s.handle.id & kSerialMask]; };
  auto piece_of = [&](Span s) -> std::pair<size_t, size_t> {
    size_t lo = range(s).first;
    for (auto piece : pieces_)
      if (lo >= piece.first && lo <= piece.second) return piece;
    return {0, 0};
  };
  bool start_call = (start.handle.id & kSerialMask) == 0;
  bool end_call = (end.handle.id & kSerialMask) == 0;
  if (start_call || end_call || piece_of(start) != piece_of(end)) {
    auto one = [&](Span s, bool call) {
      if (call) return std::string("<call_site>");
      auto piece = piece_of(s);
      auto [lo, hi] = range(s);
      return source_.substr(piece.first, lo - piece.first) + std::string(kMarkOpen) + source_.substr(lo, hi - lo) +
             std::string(kMarkClose) + source_.substr(hi, piece.second - hi);
    };
    if (start == end) return one(start, start_call);
    return one(start, start_call) + " .. " + one(end, end_call);
  }
  auto piece = piece_of(start);
  std::string text = source_.substr(piece.first, piece.second - piece.first);
  // Inserted from the back so earlier offsets stay right; where start ends
  // at end's beginning the close mark stays first.
  std::vector<std::pair<size_t, std::string_view>> marks;
  marks.emplace_back(range(start).first - piece.first, kMarkOpen);
  marks.emplace_back(range(start).second - piece.first, kMarkClose);
  if (start != end) {
    marks.emplace_back(range(end).first - piece.first, kMarkOpen);
    marks.emplace_back(range(end).second - piece.first, kMarkClose);
  }
  std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = marks.size(); k-- > 0;) text.insert(marks[k].first, marks[k].second);
  return text;
}

std::string MemHost::text_of(Span span) const {
  if (!known_span(span.handle)) return "<not a span>";
  uint32_t index = span.handle.id & kSerialMask;
  if (index == 0) return "<call_site>";
  auto [lo, hi] = spans_[index];
  return source_.substr(lo, hi - lo);
}

void MemHost::dump_node(const Node& node, std::string& out) const {
  switch (node.kind) {
    case TreeKind::Group: {
      out += open_text(node.delimiter);
      bool joint = false;
      for (size_t k = 0; k < node.inner.size(); ++k) {
        if (k > 0 && !joint) out += ' ';
        dump_node(node.inner[k], out);
        joint = node.inner[k].kind == TreeKind::Punct && node.inner[k].spacing == Spacing::Joint;
      }
      out += close_text(node.delimiter);
      break;
    }
    case TreeKind::Ident:
      if (node.raw) out += "r#";
      out += node.text;
      break;
    case TreeKind::Punct:
      out += static_cast<char>(node.ch);
      break;
    case TreeKind::Literal:
      out += node.text;
      break;
    case TreeKind::Invalid:
      out += "<invalid>";
      break;
  }
}

std::string MemHost::dump(const TokenStream& stream) const {
  auto found = streams_.find(stream.handle().id);
  if (found == streams_.end()) return "<dead stream>";
  Node group;
  group.kind = TreeKind::Group;
  group.inner = found->second;
  std::string out;
  dump_node(group, out);
  // Drop the invisible delimiters of the wrapper.
  return out.substr(kInvisibleOpen.size(), out.size() - kInvisibleOpen.size() - kInvisibleClose.size());
}

namespace {
// TokenTree shows no handle; take it out and put it straight back.
kg_tree handle_of(const TokenTree& tree) {
  TokenTree& t = const_cast<TokenTree&>(tree);
  kg_tree h = t.release();
  t = TokenTree(t.host(), h);
  return h;
}
}  // namespace

std::string MemHost::dump(const TokenTree& tree) const {
  auto found = trees_.find(handle_of(tree).id);
  if (found == trees_.end()) return "<dead tree>";
  std::string out;
  dump_node(found->second, out);
  return out;
}

View MemHost::view_node(const Node& node) const {
  View v;
  v.kind = node.kind;
  v.text = node.kind == TreeKind::Punct ? std::string(1, static_cast<char>(node.ch))
           : node.raw                   ? "r#" + node.text
                                        : node.text;
  v.delimiter = node.delimiter;
  v.spacing = node.spacing;
  v.span = text_of(Span{node.span});
  v.at = Span{node.span};
  v.open_at = Span{node.open};
  v.close_at = Span{node.close};
  if (node.kind == TreeKind::Group) {
    v.open = text_of(Span{node.open});
    v.close = text_of(Span{node.close});
    for (const Node& inner : node.inner) v.inner.push_back(view_node(inner));
  }
  return v;
}

std::vector<View> MemHost::view(const TokenStream& stream) const {
  std::vector<View> out;
  auto found = streams_.find(stream.handle().id);
  if (found == streams_.end()) return out;
  for (const Node& node : found->second) out.push_back(view_node(node));
  return out;
}

View MemHost::view(const TokenTree& tree) const {
  auto found = trees_.find(handle_of(tree).id);
  if (found == trees_.end()) return View{};
  return view_node(found->second);
}

Live MemHost::live() const { return Live{streams_.size(), trees_.size(), iters_.size()}; }

std::string MemHost::misuse_log() const {
  std::string out;
  for (const std::string& line : misuse_log_) out += line + "\n";
  return out;
}

}  // namespace kg::testing
