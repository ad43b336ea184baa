// What the macros answer: the item kept, removed or rewritten, told as the
// plain answer of kestrelgate.h. The compiler's side builds the output from
// it, the allowance `#[allow(clippy::incompatible_msrv)]` included.
#pragma once

#include "attr.hpp"
#include "error.hpp"
#include "expr.hpp"
#include "host.hpp"
#include "iter.hpp"
#include "predicate.hpp"
#include "version.hpp"

namespace kg {

/// A macro's answer when it succeeds: the fields of kg_answer but the message.
struct Answer {
  int kind = KG_INVALID;
  uint32_t first = 0;   // KG_CFG_ATTR: the attribute's first record; KG_CONST: the item record
  uint32_t last = 0;    // KG_CFG_ATTR: one past the attribute's last record
  Span span;            // KG_CONST: the user's `const`
  uint32_t pieces = 0;  // the kinds with PRED: its pieces
};

namespace expand {

/// One whole selector: the selector, then the end of the cursor.
Result<Expr> parse_selector(IterImpl& it);

/// The body of the selector attribute named `name`: KG_KEEP (the item behind
/// the allowance) when the selector holds for `v`, KG_REMOVE when it does not;
/// with a `cfg(P)` operand, KG_CFG with the predicate written to `pieces`.
Result<Answer> cfg(const Version& v, Str name, TokenRange args, Pieces* pieces = nullptr);

/// Decides `args.selector` for `v`: KG_UNCHANGED when it does not hold, else
/// the attribute (KG_CFG_ATTR, one by one before 1.33) or `const`
/// (KG_CONST) added to the item; with a `cfg(P)` operand, the same under
/// the predicate written to `pieces`.
Result<Answer> try_attr(const Version& v, const AttrArgs& args, TokenRange item, Pieces* pieces = nullptr);

/// `answer` of `kind` with the predicate of `selector` in `pieces`, which a
/// selector with a `cfg(P)` operand needs.
Status with_predicate(const Version& v, const Expr& selector, Pieces* pieces, int kind, Answer& answer);

}  // namespace expand
}  // namespace kg
