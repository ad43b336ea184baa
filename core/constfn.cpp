#include "constfn.hpp"

#include "base.hpp"
#include "iter.hpp"

namespace kg::constfn {

Qualifiers from_ident(TokenTree ident) {
  Str text = ident.text();
  if (text == "async") return Qualifiers::Async;
  if (text == "unsafe") return Qualifiers::Unsafe;
  if (text == "extern") return Qualifiers::Extern;
  return Qualifiers::None;
}

Result<uint32_t> insert_const(TokenRange item, Span const_span) {
  IterImpl it(item);
  // The first record of the qualifiers seen since the last tree that broke a
  // run: `const` goes in front of them.
  Optional<uint32_t> run;
  Qualifiers level = Qualifiers::None;
  while (Optional<TokenTree> tree = it.next()) {
    if (tree->is_ident("fn")) return run.value_or(tree->index);
    Qualifiers next = Qualifiers::None;
    if (tree->is_ident())
      next = from_ident(*tree);
    else if (tree->is_literal() && level == Qualifiers::Extern)
      next = Qualifiers::ExternAbi;
    if (next > level) {
      if (!run) run = tree->index;
      level = next;
      continue;
    }
    run = none;
    level = Qualifiers::None;
  }
  return Error::new_(const_span, "only allowed on a fn item");
}

}  // namespace kg::constfn
