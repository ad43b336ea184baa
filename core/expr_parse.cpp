// The selector grammar.
#include "expr.hpp"
#include "number.hpp"
#include "token.hpp"

namespace kg {

namespace expr {

namespace {

Result<Expr> parse_at(IterImpl& it, size_t depth);
Result<Vec<Expr>> parse_list_at(IterImpl& it, size_t depth);

constexpr Str kKeywordError = "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all`";

// `stable` and `nightly` take an argument only when a parenthesised group follows.
Optional<TokenTree> take_optional_paren(IterImpl& it) {
  const TokenTree* next = it.peek();
  if (next == nullptr || !next->is_group(Delimiter::Parenthesis)) return none;
  return it.next();
}

enum class Keyword { Stable, Beta, Nightly, Since, Before, Not, Any, All };

// Compared whole and case-sensitively; a raw identifier's text starts with
// "r#" and so matches nothing.
Optional<Keyword> keyword_of(Str word) {
  struct Entry {
    Str text;
    Keyword keyword;
  };
  constexpr Entry kKeywords[] = {
      {"stable", Keyword::Stable}, {"beta", Keyword::Beta}, {"nightly", Keyword::Nightly}, {"since", Keyword::Since},
      {"before", Keyword::Before}, {"not", Keyword::Not},   {"any", Keyword::Any},         {"all", Keyword::All},
  };
  for (const Entry& entry : kKeywords)
    if (word == entry.text) return entry.keyword;
  return none;
}

// The rest of a selector whose keyword needs its parenthesised `group`, read
// through `inner`, the cursor over its contents: the argument of `stable`,
// `nightly`, `since` and `before`, or the operands of `not`, `any` and `all`,
// which sit one level deeper.
Result<Expr> parse_group(Keyword keyword, TokenTree group, IterImpl& inner, size_t depth) {
  switch (keyword) {
    case Keyword::Stable:
      return parse_argument(Argument::Release, kg::move(group), inner);
    case Keyword::Nightly:
      return parse_argument(Argument::Date, kg::move(group), inner);
    case Keyword::Since:
      return parse_argument(Argument::Since, kg::move(group), inner);
    case Keyword::Before:
      return parse_argument(Argument::Before, kg::move(group), inner);
    case Keyword::Beta:
    case Keyword::Not:
    case Keyword::Any:
    case Keyword::All:
      break;
  }
  if (keyword == Keyword::Not) {
    KG_TRY(Expr operand, parse_at(inner, depth + 1));
    token::parse_optional_punct(inner, ',');
    KG_CHECK(token::parse_end(inner));
    return Expr::not_(kg::move(operand));
  }
  KG_TRY(Vec<Expr> list, parse_list_at(inner, depth + 1));
  return keyword == Keyword::Any ? Expr::any(kg::move(list)) : Expr::all(kg::move(list));
}

// `parse_group` on a group of the cursor, read through a cursor of its own.
Result<Expr> parse_group(Keyword keyword, TokenTree group, size_t depth) {
  IterImpl inner(group.trees());
  return parse_group(keyword, kg::move(group), inner, depth);
}

Result<Expr> parse_at(IterImpl& it, size_t depth) {
  Optional<TokenTree> ident = it.next();
  if (!ident) return Error::new_(Span::call_site(it.host()), kKeywordError);
  Optional<Keyword> keyword = ident->is_ident() ? keyword_of(ident->text()) : none;
  if (!keyword) return Error::new_(ident->span(), kKeywordError);

  switch (*keyword) {
    case Keyword::Beta:
      return Expr::beta();
    case Keyword::Stable:
    case Keyword::Nightly: {
      Optional<TokenTree> group = take_optional_paren(it);
      if (!group) return *keyword == Keyword::Stable ? Expr::stable() : Expr::nightly();
      return parse_group(*keyword, kg::move(*group), depth);
    }
    case Keyword::Since:
    case Keyword::Before: {
      KG_TRY(TokenTree group, token::parse_paren(*ident, it));
      return parse_group(*keyword, kg::move(group), depth);
    }
    case Keyword::Not:
    case Keyword::Any:
    case Keyword::All:
      break;
  }

  if (depth >= kMaxDepth) {
    String message("selector nests more than ");
    number::append_decimal(message, kMaxDepth).append(" levels deep");
    return Error::new_(ident->span(), message);
  }
  KG_TRY(TokenTree group, token::parse_paren(*ident, it));
  return parse_group(*keyword, kg::move(group), depth);
}

Result<Vec<Expr>> parse_list_at(IterImpl& it, size_t depth) {
  Vec<Expr> list;
  while (it.peek() != nullptr) {
    KG_TRY(Expr e, parse_at(it, depth));
    list.push_back(kg::move(e));
    if (it.peek() == nullptr) break;
    KG_CHECK(token::parse_punct(it, ','));
  }
  return list;
}

}  // namespace

Result<Expr> parse(IterImpl& it) { return parse_at(it, 0); }

Result<Expr> parse_attribute(Str keyword, TokenStream args) {
  // As if the selector `keyword(args)` had been written, with the keyword and
  // the parentheses at the call site: the attribute names the keyword, and
  // its arguments are empty both without parentheses and with empty ones.
  const kg_host* host = args.host();
  Optional<Keyword> kw = keyword_of(keyword);
  if (!kw) return Error::new_(Span::call_site(host), kKeywordError);
  TokenTree group = TokenTree::lazy_group(Delimiter::Parenthesis, kg::move(args));
  IntoIter trees = group.trees();
  Optional<TokenTree> first = trees.next();
  if (!first) {
    switch (*kw) {
      case Keyword::Stable:
        return Expr::stable();
      case Keyword::Beta:
        return Expr::beta();
      case Keyword::Nightly:
        return Expr::nightly();
      default:
        return Error::new_(Span::call_site(host), "expected `(` after `" + keyword + "`");
    }
  }
  // `beta` takes no argument: the parentheses are the first token too many.
  if (*kw == Keyword::Beta) return Error::new_(Span::call_site(host), "unexpected token");
  IterImpl inner(kg::move(trees), kg::move(*first));
  return parse_group(*kw, kg::move(group), inner, 0);
}

Result<Vec<Expr>> parse_comma_separated(IterImpl& it) { return parse_list_at(it, 0); }

}  // namespace expr
}  // namespace kg
