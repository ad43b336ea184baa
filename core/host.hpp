// The core's view of the compiler's token interface: owning, move-only
// wrappers over the handles of kestrelgate.h. Every object remembers the host
// it came from, so nothing here is global and calls may run on any thread.
#pragma once

#include "base.hpp"
#include "kestrelgate.h"

namespace kg {

enum class Delimiter { Parenthesis = KG_PARENTHESIS, Brace = KG_BRACE, Bracket = KG_BRACKET, None = KG_NONE };
enum class Spacing { Alone = KG_ALONE, Joint = KG_JOINT };
enum class TreeKind { Invalid = 0, Group = KG_GROUP, Ident = KG_IDENT, Punct = KG_PUNCT, Literal = KG_LITERAL };

/// Thrown when the host cannot make a tree, stream or iterator; the entry
/// point's guard turns it into a compile error, so no half-built output escapes.
struct HostFailure {};

/// `handle`, which the host just made; none means it could not.
template <class Handle>
Handle made(Handle handle) {
  if (handle.id == 0) throw HostFailure();
  return handle;
}

/// Takes the handle out of `h`, leaving none behind.
template <class Handle>
Handle take(Handle& h) {
  return kg::exchange(h, Handle{});
}

/// A source range; a plain value.
struct Span {
  kg_span handle{};
  static Span call_site(const kg_host* host) { return Span{host->call_site(host->ctx)}; }
  friend bool operator==(Span a, Span b) { return a.handle.id == b.handle.id; }
  friend bool operator!=(Span a, Span b) { return a.handle.id != b.handle.id; }
};

class TokenTree;
class IntoIter;

/// An owned token stream; released when dropped.
class TokenStream {
 public:
  /// An empty stream.
  explicit TokenStream(const kg_host* host) : host_(host), h_(made(host->stream_new(host->ctx))) {}
  /// The core's own fixed `text` as tokens, all at the call site; never user tokens.
  static TokenStream parse(const kg_host* host, Str text) {
    return TokenStream(host, made(host->stream_parse(host->ctx, text.data(), text.size())));
  }
  /// Takes over a handle.
  TokenStream(const kg_host* host, kg_stream handle) : host_(host), h_(handle) {}
  explicit TokenStream(TokenTree tree);
  TokenStream(TokenStream&& o) noexcept : host_(o.host_), h_(take(o.h_)) {}
  TokenStream& operator=(TokenStream&& o) noexcept {
    if (this != &o) {
      reset();
      host_ = o.host_;
      h_ = take(o.h_);
    }
    return *this;
  }
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;
  ~TokenStream() { reset(); }

  void push(TokenTree tree);
  /// Appends the whole of `more` as the host's extend does; its trees are not visited.
  void extend(TokenStream more) { host_->stream_extend(host_->ctx, h_, more.release()); }

  const kg_host* host() const { return host_; }
  kg_stream handle() const { return h_; }
  /// Gives up ownership of the handle.
  kg_stream release() { return take(h_); }

 private:
  void reset() {
    if (h_.id != 0) host_->release_stream(host_->ctx, take(h_));
  }
  const kg_host* host_;
  kg_stream h_;
};

/// An owned token tree of any kind. What it is (kind, delimiter, character)
/// never changes, so it is asked of the host at most once, and not at all
/// when the tree came with its description or was made here.
class TokenTree {
 public:
  TokenTree(const kg_host* host, kg_tree handle) : host_(host), h_(handle) {}
  TokenTree(const kg_host* host, kg_tree handle, kg_tree_info info) : host_(host), h_(handle), info_(info) {}
  TokenTree(TokenTree&& o) noexcept : host_(o.host_), h_(take(o.h_)), pending_(take(o.pending_)), info_(o.info_) {
    keep_text(o);
  }
  TokenTree& operator=(TokenTree&& o) noexcept {
    if (this != &o) {
      reset();
      host_ = o.host_;
      h_ = take(o.h_);
      pending_ = take(o.pending_);
      info_ = o.info_;
      keep_text(o);
    }
    return *this;
  }
  TokenTree(const TokenTree&) = delete;
  TokenTree& operator=(const TokenTree&) = delete;
  ~TokenTree() { reset(); }

  static TokenTree ident(const kg_host* host, Str text, Span span) {
    return TokenTree(host, made(host->ident_new(host->ctx, text.data(), text.size(), span.handle)),
                     kg_tree_info{KG_IDENT, 0, 0});
  }
  static TokenTree punct(const kg_host* host, char ch, Spacing spacing) {
    uint32_t c = static_cast<unsigned char>(ch);
    return TokenTree(host, made(host->punct_new(host->ctx, c, static_cast<int>(spacing))),
                     kg_tree_info{KG_PUNCT, 0, c});
  }
  static TokenTree group(Delimiter delimiter, TokenStream stream) {
    const kg_host* host = stream.host();
    int d = static_cast<int>(delimiter);
    return TokenTree(host, made(host->group_new(host->ctx, d, stream.release())), kg_tree_info{KG_GROUP, d, 0});
  }
  /// A group around `stream` that the host makes only when the group itself is
  /// needed (its span, or handing it over); until then its contents are read
  /// straight from the stream, which costs the host less than a group.
  static TokenTree lazy_group(Delimiter delimiter, TokenStream stream) {
    const kg_host* host = stream.host();
    TokenTree tree(host, kg_tree{}, kg_tree_info{KG_GROUP, static_cast<int>(delimiter), 0});
    tree.pending_ = stream.release();
    return tree;
  }
  static TokenTree string_literal(const kg_host* host, Str text) {
    return TokenTree(host, made(host->literal_string(host->ctx, text.data(), text.size())),
                     kg_tree_info{KG_LITERAL, 0, 0});
  }

  TreeKind kind() const { return static_cast<TreeKind>(info().kind); }
  bool is_ident() const { return kind() == TreeKind::Ident; }
  bool is_literal() const { return kind() == TreeKind::Literal; }
  bool is_group() const { return kind() == TreeKind::Group; }
  /// True for a punct of character `ch`, whatever its spacing.
  bool is_punct(char ch) const { return kind() == TreeKind::Punct && info().ch == static_cast<unsigned char>(ch); }
  /// True for an ident whose text (with "r#" when raw) is exactly `word`.
  bool is_ident(Str word) const { return is_ident() && text() == word; }

  Span span() const { return Span{host_->tree_span(host_->ctx, handle())}; }
  void set_span(Span span) { host_->tree_set_span(host_->ctx, handle(), span.handle); }
  /// The text of an ident or literal; valid until the next host operation or
  /// until this tree moves or dies. A short text is kept, since readers often
  /// look at a literal twice and each look would cross into the compiler.
  Str text() const {
    if (text_len_ != kNoText) return Str(text_, text_len_);
    const char* data = nullptr;
    size_t len = host_->tree_text(host_->ctx, h_, &data);
    if (data == nullptr) return Str();
    if (len > sizeof text_) return Str(data, len);
    for (size_t i = 0; i < len; ++i) text_[i] = data[i];
    text_len_ = static_cast<unsigned char>(len);
    return Str(text_, len);
  }
  Optional<Delimiter> delimiter() const {
    if (kind() != TreeKind::Group) return none;
    return static_cast<Delimiter>(info().delimiter);
  }
  bool is_group(Delimiter d) const { return delimiter() == d; }
  /// The host's iterator over the group's contents; the group is unchanged.
  IntoIter trees() const;

  const kg_host* host() const { return host_; }
  kg_tree release() {
    handle();
    return take(h_);
  }

 private:
  void reset() {
    if (h_.id != 0) host_->release_tree(host_->ctx, take(h_));
    if (pending_.id != 0) host_->release_stream(host_->ctx, take(pending_));
  }
  // The host's tree, made now if it was left for later.
  kg_tree handle() const {
    if (pending_.id != 0) h_ = made(host_->group_new(host_->ctx, info_.delimiter, take(pending_)));
    return h_;
  }
  void keep_text(const TokenTree& o) {
    text_len_ = o.text_len_;
    if (text_len_ != kNoText)
      for (size_t i = 0; i < text_len_; ++i) text_[i] = o.text_[i];
  }
  // The description, asked of the host the first time it is needed.
  const kg_tree_info& info() const {
    if (info_.kind == 0 && h_.id != 0) {
      info_.kind = host_->tree_kind(host_->ctx, h_);
      if (info_.kind == KG_GROUP) info_.delimiter = host_->group_delimiter(host_->ctx, h_);
      if (info_.kind == KG_PUNCT) info_.ch = host_->punct_char(host_->ctx, h_);
    }
    return info_;
  }
  static constexpr unsigned char kNoText = 0xff;
  const kg_host* host_;
  mutable kg_tree h_;
  mutable kg_stream pending_{};  // a lazy group's contents, until the group is made
  mutable kg_tree_info info_{};
  mutable unsigned char text_len_ = kNoText;
  mutable char text_[23];
};

/// The host's iterator over the top-level trees of one stream.
class IntoIter {
 public:
  explicit IntoIter(TokenStream stream)
      : host_(stream.host()), h_(made(host_->stream_into_iter(host_->ctx, stream.release()))) {}
  /// Takes over a handle.
  IntoIter(const kg_host* host, kg_iter handle) : host_(host), h_(handle) {}
  IntoIter(IntoIter&& o) noexcept : host_(o.host_), h_(take(o.h_)) {}
  IntoIter& operator=(IntoIter&&) = delete;
  IntoIter(const IntoIter&) = delete;
  IntoIter& operator=(const IntoIter&) = delete;
  ~IntoIter() {
    if (h_.id != 0) host_->release_iter(host_->ctx, h_);
  }

  const kg_host* host() const { return host_; }

  /// The next tree; at the end the host has released the iterator itself.
  Optional<TokenTree> next() {
    if (h_.id == 0) return none;
    kg_tree_info info{};
    kg_tree t = host_->iter_next(host_->ctx, h_, &info);
    if (t.id == 0) {
      h_ = kg_iter{};
      return none;
    }
    return TokenTree(host_, t, info);
  }

 private:
  const kg_host* host_;
  kg_iter h_;
};

inline IntoIter TokenTree::trees() const {
  if (pending_.id != 0) return IntoIter(host_, made(host_->stream_iter(host_->ctx, pending_)));
  return IntoIter(host_, made(host_->group_iter(host_->ctx, h_)));
}

inline TokenStream::TokenStream(TokenTree tree)
    : host_(tree.host()), h_(made(host_->stream_from_tree(host_->ctx, tree.release()))) {}

inline void TokenStream::push(TokenTree tree) { host_->stream_push(host_->ctx, h_, tree.release()); }

}  // namespace kg
