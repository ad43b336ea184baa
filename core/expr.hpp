// A parsed selector, its evaluation, and the selector grammar.
#pragma once

#include "base.hpp"
#include "bound.hpp"
#include "error.hpp"
#include "iter.hpp"
#include "version.hpp"

namespace kg {

/// The records [first, last) of the array a selector was read from; plain,
/// so that it can share a node's storage.
struct RecordRange {
  uint32_t first;
  uint32_t last;
};

/// A parsed selector; owns its whole tree, kept as one array of nodes in
/// prefix order, each followed by its operands, so that the grammar builds
/// it in place and nothing but the array is ever allocated.
class Expr {
 public:
  // Cfg is `cfg(P)`, a predicate the compiler decides, not the version.
  enum class Kind { Stable, Beta, Nightly, Date, Since, Before, Release, Not, Any, All, Cfg };

  struct Node {
    Kind kind = Kind::Stable;
    uint32_t size = 1;  // the nodes of this subtree, itself included
    // One or the other, so that a node stays as small as before `cfg(P)`.
    union {
      Bound bound = Bound{};  // Since, Before; Date: its date; Release: its release
      RecordRange cfg;        // Cfg: the records of P, without a trailing comma
    };
  };

  Expr() = default;
  Expr(Expr&& o) noexcept
      : nodes_(kg::exchange(o.nodes_, nullptr)),
        len_(kg::exchange(o.len_, 0)),
        cap_(kg::exchange(o.cap_, 0)),
        has_cfg_(kg::exchange(o.has_cfg_, false)) {}
  Expr& operator=(Expr&& o) noexcept;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();

  /// Appends a node whose operands follow it; gives its index for `close`.
  uint32_t open(Kind kind);
  /// Ends the operands of the node at `index`.
  void close(uint32_t index) { nodes_[index].size = len_ - index; }
  /// Appends a node without operands.
  void leaf(Kind kind, Bound bound = Bound{});
  /// Appends the operand `cfg(P)`, P being the records `predicate`.
  void leaf_cfg(RecordRange predicate);
  /// Appends a copy of the subtree at `index` of `from`.
  void append(const Expr& from, uint32_t index);

  /// The kind of the whole selector, which must not be empty.
  Kind kind() const { return nodes_[0].kind; }
  /// Whether the selector holds for a compiler of version `v`; a `cfg(P)`
  /// operand counts as false, since only the compiler knows it.
  bool eval(const Version& v) const { return eval_at(0, v); }
  /// The same for the subtree at `index`.
  bool eval_at(uint32_t index, const Version& v) const;
  /// Whether any operand is `cfg(P)`.
  bool has_cfg() const { return has_cfg_; }
  /// The nodes in prefix order, each followed by its operands.
  uint32_t size() const { return len_; }
  const Node& node(uint32_t index) const { return nodes_[index]; }
  /// A compact one-line form, such as `any(since(1.34),not(beta))`; for the
  /// tests and the subcommand, not in the library's build.
  String dump() const;
  /// The same of the subtree at `index`; `cfg(P)` is `cfg(..)`.
  void dump_at(uint32_t index, String& out) const;

 private:
  void push(const Node& node);
  void grow();
  Node* nodes_ = nullptr;
  uint32_t len_ = 0;
  uint32_t cap_ = 0;
  bool has_cfg_ = false;
};

namespace expr {

/// How deeply `not`, `any` and `all` may nest; far above any real selector,
/// and low enough that parsing, evaluating and dropping stay shallow.
constexpr size_t kMaxDepth = 256;

/// Reads one selector from the cursor; does not check what follows.
Result<Expr> parse(IterImpl& it);
/// The keywords whose argument is a value, by what the value is.
enum class Argument { Release, Date, Since, Before };
/// Appends to `out` the selector of `stable(release)`, `nightly(date)`,
/// `since(bound)` or `before(bound)`, its argument read from `inner`, the
/// cursor over the contents of `group`: the value, one optional trailing
/// comma, the end. A step of the grammar, in a source of its own so that the
/// library's longest compile stays short.
Status parse_argument(Argument argument, const Group& group, IterImpl& inner, Expr& out);
/// The selector of the attribute named `keyword` with arguments `args`:
/// the same selector, errors and spans as `keyword(args)` read by `parse`
/// and checked for its end, with the keyword and parentheses at the call site.
Result<Expr> parse_attribute(Str keyword, TokenRange args);
/// Appends to `out` the comma-separated selectors up to the end of the cursor.
Status parse_comma_separated(IterImpl& it, Expr& out);

}  // namespace expr
}  // namespace kg
