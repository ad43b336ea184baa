#include "item.hpp"

#include <algorithm>
#include <string_view>

namespace kg::tool {

namespace {

bool is_punct(const std::vector<lexer::Token>& t, size_t i, char ch) {
  return i < t.size() && t[i].kind == lexer::Kind::Punct && t[i].ch == ch;
}

bool is_open(const std::vector<lexer::Token>& t, size_t i, char ch) {
  return i < t.size() && t[i].kind == lexer::Kind::Open && t[i].ch == ch;
}

size_t after(const std::vector<lexer::Token>& t, size_t i) {
  return t[i].kind == lexer::Kind::Open ? t[i].partner + 1 : i + 1;
}

}  // namespace

bool is_outer_attribute(const std::vector<lexer::Token>& tokens, size_t hash) {
  return is_punct(tokens, hash, '#') && is_open(tokens, hash + 1, '[');
}

std::optional<size_t> attribute_before(const std::vector<lexer::Token>& tokens, size_t i) {
  if (i == 0 || tokens[i - 1].kind != lexer::Kind::Close || tokens[i - 1].ch != ']') return std::nullopt;
  size_t open = tokens[i - 1].partner;
  if (open == 0 || !is_punct(tokens, open - 1, '#')) return std::nullopt;
  return open - 1;
}

std::optional<size_t> token_at(const std::vector<lexer::Token>& tokens, uint32_t lo) {
  auto it =
      std::lower_bound(tokens.begin(), tokens.end(), lo, [](const lexer::Token& t, uint32_t at) { return t.lo < at; });
  if (it == tokens.end() || it->lo != lo) return std::nullopt;
  return static_cast<size_t>(it - tokens.begin());
}

AttributeRuns::AttributeRuns(std::string_view source, const std::vector<lexer::Token>& tokens)
    : tokens_(tokens), first_(tokens.size(), kNone), end_(tokens.size(), kNone), derive_(tokens.size(), kNone) {
  auto is_derive = [&](size_t hash) {
    return hash + 3 < tokens.size() && tokens[hash + 2].kind == lexer::Kind::Ident &&
           lexer::text(source, tokens[hash + 2]) == "derive" && is_open(tokens, hash + 3, '(');
  };
  // Forward: each member continues the run of the member just before it.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!member(i)) continue;
    std::optional<size_t> prev = attribute_before(tokens, i);
    if (!prev && i > 0 && tokens[i - 1].kind == lexer::Kind::DocComment && !tokens[i - 1].inner) prev = i - 1;
    if (!prev || !member(*prev)) {
      first_[i] = static_cast<uint32_t>(i);
      continue;
    }
    first_[i] = first_[*prev];
    derive_[i] = derive_[*prev] != kNone ? derive_[*prev] : is_derive(*prev) ? static_cast<uint32_t>(*prev) : kNone;
  }
  // Backward: each member's run ends where the run of the member after it does.
  for (size_t i = tokens.size(); i-- > 0;) {
    if (!member(i)) continue;
    size_t next = tokens[i].kind == lexer::Kind::DocComment ? i + 1 : tokens[i + 1].partner + 1;
    end_[i] = next < tokens.size() && member(next) ? end_[next] : static_cast<uint32_t>(next);
  }
}

bool AttributeRuns::member(size_t i) const {
  return is_outer_attribute(tokens_, i) ||
         (i < tokens_.size() && tokens_[i].kind == lexer::Kind::DocComment && !tokens_[i].inner);
}

std::optional<size_t> AttributeRuns::derive_above(size_t i) const {
  if (!member(i) || derive_[i] == kNone) return std::nullopt;
  return derive_[i];
}

std::optional<ItemSpan> item_at(std::string_view source, const std::vector<lexer::Token>& tokens,
                                const AttributeRuns& runs, size_t hash) {
  if (!is_outer_attribute(tokens, hash)) return std::nullopt;
  ItemSpan item;
  item.first = runs.first(hash);
  size_t i = runs.end(hash);
  item.body = i;
  if (i >= tokens.size() || tokens[i].kind == lexer::Kind::Close) return std::nullopt;

  auto word = [&](size_t k) {
    return k < tokens.size() && tokens[k].kind == lexer::Kind::Ident ? lexer::text(source, tokens[k])
                                                                     : std::string_view();
  };
  // Items that hold an expression or a path end only at their `;`, whatever
  // blocks they hold: `const X: T = { .. };`, `use a::{b, c};`, `type A = ..;`.
  // `const fn`, `const unsafe fn` and the like are functions.
  bool to_semicolon = false;
  for (size_t k = i; k < tokens.size(); k = after(tokens, k)) {
    std::string_view w = word(k);
    if (w == "pub") {
      if (is_open(tokens, k + 1, '(')) k = k + 1;
      continue;
    }
    if (w == "use" || w == "type" || w == "let") {
      to_semicolon = true;
    } else if (w == "const" || w == "static") {
      std::string_view next = word(k + 1);
      to_semicolon = !(next == "fn" || next == "unsafe" || next == "async" || next == "extern");
    }
    break;
  }

  // Otherwise the item ends at its first top-level `;`, or at its first
  // top-level block, which a `;` may follow (`macro_rules! m { .. };`).
  // Parentheses and brackets are passed whole: `struct S(u8);`.
  for (size_t k = i; k < tokens.size(); k = after(tokens, k)) {
    const lexer::Token& t = tokens[k];
    if (t.kind == lexer::Kind::Close) return std::nullopt;
    if (is_punct(tokens, k, ';')) {
      item.end = k + 1;
      return item;
    }
    if (!to_semicolon && t.kind == lexer::Kind::Open && t.ch == '{') {
      item.end = t.partner + 1;
      if (is_punct(tokens, item.end, ';')) ++item.end;
      return item;
    }
  }
  return std::nullopt;
}

}  // namespace kg::tool
