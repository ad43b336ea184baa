/*
 * Reads a cfg predicate from a range of lexer tokens into a condition by recursive descent, and
 * prints conditions as gates. Each level of the reader returns its condition with a flag for a
 * mapped name inside it; a subtree without one is kept whole as `cfg(...)` text. The entry point
 * drops a result whose flag is false, so callers get a condition to print just when a mapped name
 * is involved.
 */
#include "cfg_gate.hpp"

#include <utility>

namespace kg::tool {

namespace {

using lexer::Kind;
using lexer::Token;

// Predicates nest no deeper than this in any real crate; deeper ones are left.
constexpr int kMaxDepth = 64;

// Holds a view and references, so it must not outlive the source, tokens and map it reads.
struct Reading {
  std::string_view source;
  const std::vector<Token>& tokens;
  const CfgMap& map;

  std::string_view text(size_t i) const { return lexer::text(source, tokens[i]); }
  std::string written(size_t b, size_t e) const {
    return std::string(source.substr(tokens[b].lo, tokens[e - 1].hi - tokens[b].lo));
  }

  // The condition of [b, e), and whether a mapped name is in it; nullopt when
  // it is no predicate.
  std::optional<std::pair<Condition, bool>> read(size_t b, size_t e, int depth) const {
    if (b >= e || depth > kMaxDepth || tokens[b].kind != Kind::Ident) return std::nullopt;
    const std::string_view name = text(b);
    const bool list = b + 1 < e && tokens[b + 1].kind == Kind::Open && tokens[b + 1].ch == '(';
    if (list && (name == "not" || name == "any" || name == "all")) {
      if (tokens[b + 1].partner + 1 != e) return std::nullopt;
      std::vector<std::pair<Condition, bool>> parts;
      const size_t close = tokens[b + 1].partner;
      for (size_t i = b + 2; i < close;) {
        size_t j = i;
        // A nested group is stepped over whole through `partner`, so only commas of this list
        // split it: in `all(not(a, b), c)` the first part ends after `not(a, b)`.
        while (j < close && !(tokens[j].kind == Kind::Punct && tokens[j].ch == ',')) {
          j = tokens[j].kind == Kind::Open ? tokens[j].partner + 1 : j + 1;
        }
        std::optional<std::pair<Condition, bool>> part = read(i, j, depth + 1);
        if (!part) return std::nullopt;
        parts.push_back(std::move(*part));
        // Stepping past the comma lands on `close` after a trailing one, which adds no part; two
        // commas in a row give an empty range, which `read` refuses.
        i = j + 1;
      }
      bool mapped = false;
      for (const auto& p : parts) mapped = mapped || p.second;
      if (!mapped) return std::pair{text_condition("cfg(" + written(b, e) + ")"), false};
      if (name == "not") {
        if (parts.size() != 1) return std::nullopt;
        return std::pair{negate(std::move(parts.front().first)), true};
      }
      // The fold starts from its neutral value, always for `all` and never for `any`; swapped,
      // that value alone would settle the result.
      Condition c = channel(name == "all" ? Condition::Kind::Always : Condition::Kind::Never);
      for (auto& p : parts)
        c = name == "all" ? both(std::move(c), std::move(p.first)) : either(std::move(c), std::move(p.first));
      return std::pair{std::move(c), true};
    }
    if (b + 1 == e) {
      auto it = map.find(name);
      if (it != map.end()) return std::pair{it->second, true};
    }
    // `name = "value"` and any other option is the compiler's to decide.
    if (b + 1 == e || (b + 3 == e && tokens[b + 1].kind == Kind::Punct && tokens[b + 1].ch == '=' &&
                       tokens[b + 2].kind == Kind::Literal))
      return std::pair{text_condition("cfg(" + written(b, e) + ")"), false};
    // One unreadable operand, such as `a b`, passes nullopt up through the enclosing lists and so
    // leaves the whole predicate alone.
    return std::nullopt;
  }
};

// `all()` and `any()` alone have no attribute form: an empty argument list
// is read as none.
std::string gate_selector(const Condition& c) {
  // `all(any())` is still never and `all(all())` still always, so the wrapping keeps the value.
  std::string s = selector_of(c);
  if (s == "all()" || s == "any()") return "all(" + s + ")";
  return s;
}

}  // namespace

std::optional<Condition> predicate_condition(std::string_view source, const std::vector<lexer::Token>& tokens,
                                             size_t begin, size_t end, const CfgMap& map) {
  std::optional<std::pair<Condition, bool>> r = Reading{source, tokens, map}.read(begin, end, 0);
  if (!r || !r->second) return std::nullopt;
  return std::move(r->first);
}

std::string gate_attribute(const Condition& c) { return "#[kestrelgate::" + gate_selector(c) + "]"; }

std::string gate_expression(const Condition& c) { return "kestrelgate::cfg!(" + selector_of(c) + ")"; }

std::string gate_attr(const Condition& c, std::string_view attributes) {
  return "#[kestrelgate::attr(" + selector_of(c) + ", " + std::string(attributes) + ")]";
}

}  // namespace kg::tool
