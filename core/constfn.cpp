#include "constfn.hpp"

#include "base.hpp"
#include "iter.hpp"

namespace kg::constfn {

Qualifiers from_ident(const TokenTree& ident) {
  Str text = ident.text();
  if (text == "async") return Qualifiers::Async;
  if (text == "unsafe") return Qualifiers::Unsafe;
  if (text == "extern") return Qualifiers::Extern;
  return Qualifiers::None;
}

Result<TokenStream> insert_const(TokenStream item, Span const_span) {
  const kg_host* host = item.host();
  IterImpl it(kg::move(item));
  TokenStream out(host);
  // The qualifiers seen since the last tree that broke a run, held back so
  // that `const` can go in front of them.
  Vec<TokenTree> pending;
  Qualifiers level = Qualifiers::None;
  auto flush = [&] {
    for (TokenTree& tree : pending) out.push(kg::move(tree));
    pending.clear();
  };
  while (Optional<TokenTree> tree = it.next()) {
    if (tree->is_ident("fn")) {
      out.push(TokenTree::ident(host, "const", const_span));
      flush();
      out.push(kg::move(*tree));
      it.drain_into(out);
      return out;
    }
    Qualifiers next = Qualifiers::None;
    if (tree->is_ident())
      next = from_ident(*tree);
    else if (tree->is_literal() && level == Qualifiers::Extern)
      next = Qualifiers::ExternAbi;
    if (next > level) {
      pending.push_back(kg::move(*tree));
      level = next;
      continue;
    }
    flush();
    out.push(kg::move(*tree));
    level = Qualifiers::None;
  }
  return Error::new_(const_span, "only allowed on a fn item");
}

}  // namespace kg::constfn
