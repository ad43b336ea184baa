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

bool AttributeRuns::member(size_t i) const {
  return is_outer_attribute(tokens_, i) ||
         (i < tokens_.size() && tokens_[i].kind == lexer::Kind::DocComment && !tokens_[i].inner);
}

// The member just before member `i` in its run.
std::optional<size_t> AttributeRuns::previous(size_t i) const {
  std::optional<size_t> prev = attribute_before(tokens_, i);
  if (!prev && i > 0 && tokens_[i - 1].kind == lexer::Kind::DocComment && !tokens_[i - 1].inner) prev = i - 1;
  if (prev && !member(*prev)) return std::nullopt;
  return prev;
}

// The token just after member `i`.
size_t AttributeRuns::next(size_t i) const {
  return tokens_[i].kind == lexer::Kind::DocComment ? i + 1 : tokens_[i + 1].partner + 1;
}

const AttributeRuns::Back& AttributeRuns::back(size_t i) const {
  // Back to a member already answered or to the run's start, then the
  // answers forward again: no recursion, and no member walked twice.
  std::vector<size_t> chain;
  size_t at = i;
  std::optional<Back> known;
  for (;;) {
    auto it = back_.find(at);
    if (it != back_.end()) {
      known = it->second;
      break;
    }
    chain.push_back(at);
    std::optional<size_t> prev = previous(at);
    if (!prev) break;
    at = *prev;
  }
  auto is_derive = [&](size_t hash) {
    return is_outer_attribute(tokens_, hash) && hash + 3 < tokens_.size() &&
           tokens_[hash + 2].kind == lexer::Kind::Ident && lexer::text(source_, tokens_[hash + 2]) == "derive" &&
           is_open(tokens_, hash + 3, '(');
  };
  for (size_t k = chain.size(); k-- > 0;) {
    Back b;
    if (k + 1 < chain.size() || known) {
      const size_t prev = k + 1 < chain.size() ? chain[k + 1] : at;
      const Back& p = k + 1 < chain.size() ? back_[chain[k + 1]] : *known;
      b.first = p.first;
      b.derive = p.derive ? p.derive : is_derive(prev) ? std::optional<size_t>(prev) : std::nullopt;
    } else {
      b.first = chain[k];
    }
    back_[chain[k]] = b;
  }
  return back_[i];
}

size_t AttributeRuns::end(size_t i) const {
  std::vector<size_t> chain;
  size_t at = i;
  size_t found = 0;
  for (;;) {
    auto it = end_.find(at);
    if (it != end_.end()) {
      found = it->second;
      break;
    }
    chain.push_back(at);
    const size_t n = next(at);
    if (n >= tokens_.size() || !member(n)) {
      found = n;
      break;
    }
    at = n;
  }
  for (size_t m : chain) end_[m] = found;
  return found;
}

std::optional<size_t> AttributeRuns::derive_above(size_t i) const {
  if (!member(i)) return std::nullopt;
  return back(i).derive;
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
