// A parsed selector, its evaluation, and the selector grammar.
#pragma once

#include "base.hpp"
#include "bound.hpp"
#include "error.hpp"
#include "iter.hpp"
#include "version.hpp"

namespace kg {

/// A parsed selector; owns its whole tree, kept as one array of nodes in
/// prefix order, each followed by its operands, so that the grammar builds
/// it in place and nothing but the array is ever allocated.
class Expr {
 public:
  enum class Kind { Stable, Beta, Nightly, Date, Since, Before, Release, Not, Any, All };

  struct Node {
    Kind kind = Kind::Stable;
    uint32_t size = 1;  // the nodes of this subtree, itself included
    Bound bound;        // Since, Before; Date: its date; Release: its release
  };

  Expr() = default;
  Expr(Expr&& o) noexcept
      : nodes_(kg::exchange(o.nodes_, nullptr)), len_(kg::exchange(o.len_, 0)), cap_(kg::exchange(o.cap_, 0)) {}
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

  /// The kind of the whole selector, which must not be empty.
  Kind kind() const { return nodes_[0].kind; }
  /// Whether the selector holds for a compiler of version `v`.
  bool eval(const Version& v) const { return eval_at(0, v); }
  /// A compact one-line form, such as `any(since(1.34),not(beta))`; for the
  /// tests and the subcommand, not in the library's build.
  String dump() const;

 private:
  bool eval_at(uint32_t index, const Version& v) const;
  void dump_at(uint32_t index, String& out) const;
  Node* nodes_ = nullptr;
  uint32_t len_ = 0;
  uint32_t cap_ = 0;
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
