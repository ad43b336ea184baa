// The selector grammar. Each step appends its selector to one Expr.
#include "expr.hpp"
#include "number.hpp"
#include "token.hpp"

namespace kg {

namespace expr {

namespace {

Status parse_at(IterImpl& it, size_t depth, Expr& out);
Status parse_list_at(IterImpl& it, size_t depth, Expr& out);

constexpr Str kKeywordError = "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all`";
constexpr Str kCfgEmpty = "expected a `#[cfg]` predicate in `cfg(..)`";
constexpr Str kCfgOne = "`cfg(..)` takes one predicate: join several with `any(..)` or `all(..)`";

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
Status parse_group(Keyword keyword, const Group& group, IterImpl& inner, size_t depth, Expr& out) {
  switch (keyword) {
    case Keyword::Stable:
      return parse_argument(Argument::Release, group, inner, out);
    case Keyword::Nightly:
      return parse_argument(Argument::Date, group, inner, out);
    case Keyword::Since:
      return parse_argument(Argument::Since, group, inner, out);
    case Keyword::Before:
      return parse_argument(Argument::Before, group, inner, out);
    case Keyword::Beta:
    case Keyword::Not:
    case Keyword::Any:
    case Keyword::All:
      break;
  }
  if (keyword == Keyword::Not) {
    uint32_t node = out.open(Expr::Kind::Not);
    KG_CHECK(parse_at(inner, depth + 1, out));
    token::parse_optional_punct(inner, ',');
    KG_CHECK(token::parse_end(inner));
    out.close(node);
    return Ok{};
  }
  uint32_t node = out.open(keyword == Keyword::Any ? Expr::Kind::Any : Expr::Kind::All);
  KG_CHECK(parse_list_at(inner, depth + 1, out));
  out.close(node);
  return Ok{};
}

// `parse_group` on a group of the cursor, read through a cursor of its own.
Status parse_group(Keyword keyword, TokenTree tree, size_t depth, Expr& out) {
  Group group = group_of(tree);
  IterImpl inner(group.contents);
  return parse_group(keyword, group, inner, depth, out);
}

// `cfg(P)`. P goes to the compiler as written, which judges it, so only its
// shape is read here: one predicate, then at most one trailing comma.
Status parse_cfg(TokenTree keyword, IterImpl& it, Expr& out) {
  KG_TRY(TokenTree tree, token::parse_paren(keyword, it));
  const Group group = group_of(tree);
  IterImpl inner(group.contents);
  const TokenTree* first = inner.peek();
  if (first == nullptr) return Error::group(group, kCfgEmpty);
  if (first->is_punct(',')) return Error::new_(first->span(), kCfgEmpty);
  uint32_t end = group.contents.end;
  while (Optional<TokenTree> t = inner.next()) {
    if (!t->is_punct(',')) continue;
    end = t->index;
    const TokenTree* extra = inner.peek();
    if (extra == nullptr) break;
    const Span start = extra->span();
    Span last = start;
    while (Optional<TokenTree> rest = inner.next()) last = rest->span();
    return Error::new2(start, last, kCfgOne);
  }
  out.leaf_cfg(RecordRange{group.contents.begin, end});
  return Ok{};
}

Status parse_at(IterImpl& it, size_t depth, Expr& out) {
  Optional<TokenTree> ident = it.next();
  if (!ident) return Error::new_(Span::call_site(), kKeywordError);
  Optional<Keyword> keyword = ident->is_ident() ? keyword_of(ident->text()) : none;
  if (!keyword) {
    // Not among the keywords of the message: that message stays as it was.
    if (ident->is_ident("cfg")) return parse_cfg(*ident, it, out);
    return Error::new_(ident->span(), kKeywordError);
  }

  switch (*keyword) {
    case Keyword::Beta:
      out.leaf(Expr::Kind::Beta);
      return Ok{};
    case Keyword::Stable:
    case Keyword::Nightly: {
      // `stable` and `nightly` take an argument only when a parenthesised group follows.
      const TokenTree* next = it.peek();
      if (next == nullptr || !next->is_group(Delimiter::Parenthesis)) {
        out.leaf(*keyword == Keyword::Stable ? Expr::Kind::Stable : Expr::Kind::Nightly);
        return Ok{};
      }
      return parse_group(*keyword, *it.next(), depth, out);
    }
    case Keyword::Since:
    case Keyword::Before: {
      KG_TRY(TokenTree group, token::parse_paren(*ident, it));
      return parse_group(*keyword, group, depth, out);
    }
    case Keyword::Not:
    case Keyword::Any:
    case Keyword::All:
      break;
  }

  if (depth >= kMaxDepth) {
    number::ShortText depth_text;
    number::append_decimal(depth_text, kMaxDepth);
    Message message("selector nests more than ");
    return Error::new_(ident->span(), message.add(depth_text).add(" levels deep").str());
  }
  KG_TRY(TokenTree group, token::parse_paren(*ident, it));
  return parse_group(*keyword, group, depth, out);
}

Status parse_list_at(IterImpl& it, size_t depth, Expr& out) {
  while (it.peek() != nullptr) {
    KG_CHECK(parse_at(it, depth, out));
    if (it.peek() == nullptr) break;
    KG_CHECK(token::parse_punct(it, ','));
  }
  return Ok{};
}

}  // namespace

Result<Expr> parse(IterImpl& it) {
  Expr out;
  KG_CHECK(parse_at(it, 0, out));
  return out;
}

Result<Expr> parse_attribute(Str keyword, TokenRange args) {
  // As if the selector `keyword(args)` had been written, with the keyword and
  // the parentheses at the call site: the attribute names the keyword, and
  // its arguments are empty both without parentheses and with empty ones.
  Optional<Keyword> kw = keyword_of(keyword);
  if (!kw) return Error::new_(Span::call_site(), kKeywordError);
  Expr out;
  // Empty means no record at all: an empty invisible group is an argument.
  if (args.begin >= args.end) {
    switch (*kw) {
      case Keyword::Stable:
        out.leaf(Expr::Kind::Stable);
        return out;
      case Keyword::Beta:
        out.leaf(Expr::Kind::Beta);
        return out;
      case Keyword::Nightly:
        out.leaf(Expr::Kind::Nightly);
        return out;
      default: {
        Message message("expected `(` after `");
        return Error::new_(Span::call_site(), message.add(keyword).add("`").str());
      }
    }
  }
  // `beta` takes no argument: the parentheses are the first token too many.
  if (*kw == Keyword::Beta) return Error::new_(Span::call_site(), "unexpected token");
  IterImpl inner(args);
  KG_CHECK(parse_group(*kw, Group{args, Span::call_site()}, inner, 0, out));
  return out;
}

Status parse_comma_separated(IterImpl& it, Expr& out) { return parse_list_at(it, 0, out); }

}  // namespace expr
}  // namespace kg
