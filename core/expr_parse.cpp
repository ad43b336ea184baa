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
Result<Expr> parse_group(Keyword keyword, const Group& group, IterImpl& inner, size_t depth) {
  switch (keyword) {
    case Keyword::Stable:
      return parse_argument(Argument::Release, group, inner);
    case Keyword::Nightly:
      return parse_argument(Argument::Date, group, inner);
    case Keyword::Since:
      return parse_argument(Argument::Since, group, inner);
    case Keyword::Before:
      return parse_argument(Argument::Before, group, inner);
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
Result<Expr> parse_group(Keyword keyword, TokenTree tree, size_t depth) {
  Group group = group_of(tree);
  IterImpl inner(group.contents);
  return parse_group(keyword, group, inner, depth);
}

Result<Expr> parse_at(IterImpl& it, size_t depth) {
  Optional<TokenTree> ident = it.next();
  if (!ident) return Error::new_(Span::call_site(), kKeywordError);
  Optional<Keyword> keyword = ident->is_ident() ? keyword_of(ident->text()) : none;
  if (!keyword) return Error::new_(ident->span(), kKeywordError);

  switch (*keyword) {
    case Keyword::Beta:
      return Expr::beta();
    case Keyword::Stable:
    case Keyword::Nightly: {
      Optional<TokenTree> group = take_optional_paren(it);
      if (!group) return *keyword == Keyword::Stable ? Expr::stable() : Expr::nightly();
      return parse_group(*keyword, *group, depth);
    }
    case Keyword::Since:
    case Keyword::Before: {
      KG_TRY(TokenTree group, token::parse_paren(*ident, it));
      return parse_group(*keyword, group, depth);
    }
    case Keyword::Not:
    case Keyword::Any:
    case Keyword::All:
      break;
  }

  if (depth >= kMaxDepth) {
    String depth_text;
    number::append_decimal(depth_text, kMaxDepth);
    Message message("selector nests more than ");
    return Error::new_(ident->span(), message.add(depth_text).add(" levels deep").str());
  }
  KG_TRY(TokenTree group, token::parse_paren(*ident, it));
  return parse_group(*keyword, group, depth);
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

Result<Expr> parse_attribute(Str keyword, TokenRange args) {
  // As if the selector `keyword(args)` had been written, with the keyword and
  // the parentheses at the call site: the attribute names the keyword, and
  // its arguments are empty both without parentheses and with empty ones.
  Optional<Keyword> kw = keyword_of(keyword);
  if (!kw) return Error::new_(Span::call_site(), kKeywordError);
  // Empty means no record at all: an empty invisible group is an argument.
  if (args.begin >= args.end) {
    switch (*kw) {
      case Keyword::Stable:
        return Expr::stable();
      case Keyword::Beta:
        return Expr::beta();
      case Keyword::Nightly:
        return Expr::nightly();
      default: {
        Message message("expected `(` after `");
        return Error::new_(Span::call_site(), message.add(keyword).add("`").str());
      }
    }
  }
  // `beta` takes no argument: the parentheses are the first token too many.
  if (*kw == Keyword::Beta) return Error::new_(Span::call_site(), "unexpected token");
  IterImpl inner(args);
  return parse_group(*kw, Group{args, Span::call_site()}, inner, 0);
}

Result<Vec<Expr>> parse_comma_separated(IterImpl& it) { return parse_list_at(it, 0); }

}  // namespace expr
}  // namespace kg
