// A parsed selector, its evaluation, and the selector grammar.
#pragma once

#include "base.hpp"
#include "bound.hpp"
#include "error.hpp"
#include "iter.hpp"
#include "version.hpp"

namespace kg {

/// A parsed selector; owns its whole tree.
class Expr {
 public:
  enum class Kind { Stable, Beta, Nightly, Date, Since, Before, Release, Not, Any, All };

  static Expr stable() { return Expr(Kind::Stable); }
  static Expr beta() { return Expr(Kind::Beta); }
  static Expr nightly() { return Expr(Kind::Nightly); }
  static Expr date(Date d);
  static Expr since(Bound b);
  static Expr before(Bound b);
  static Expr release(Release r);
  static Expr not_(Expr operand);
  static Expr any(Vec<Expr> list);
  static Expr all(Vec<Expr> list);

  Kind kind() const { return kind_; }
  /// Whether the selector holds for a compiler of version `v`.
  bool eval(const Version& v) const;
  /// A compact one-line form, such as `any(since(1.34),not(beta))`; for the
  /// tests and the subcommand, not in the library's build.
  String dump() const;

 private:
  explicit Expr(Kind kind) : kind_(kind) {}
  Kind kind_;
  Date date_;        // Date
  Bound bound_;      // Since, Before
  Release release_;  // Release
  Vec<Expr> list_;   // Any, All; Not: its one operand
};

namespace expr {

/// How deeply `not`, `any` and `all` may nest; far above any real selector,
/// and low enough that parsing, evaluating and dropping stay shallow.
constexpr size_t kMaxDepth = 256;

/// Reads one selector from the cursor; does not check what follows.
Result<Expr> parse(IterImpl& it);
/// The keywords whose argument is a value, by what the value is.
enum class Argument { Release, Date, Since, Before };
/// The selector of `stable(release)`, `nightly(date)`, `since(bound)` or
/// `before(bound)`, its argument read from `inner`, the cursor over the
/// contents of `group`: the value, one optional trailing comma, the end. A
/// step of the grammar, in a source of its own so that the library's longest
/// compile stays short.
Result<Expr> parse_argument(Argument argument, const Group& group, IterImpl& inner);
/// The selector of the attribute named `keyword` with arguments `args`:
/// the same selector, errors and spans as `keyword(args)` read by `parse`
/// and checked for its end, with the keyword and parentheses at the call site.
Result<Expr> parse_attribute(Str keyword, TokenRange args);
/// Reads comma-separated selectors up to the end of the cursor.
Result<Vec<Expr>> parse_comma_separated(IterImpl& it);

}  // namespace expr
}  // namespace kg
