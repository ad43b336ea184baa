#include "item.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace kg::tool {

namespace {

using lexer::Kind;
using lexer::Token;

bool is_punct(const std::vector<Token>& t, size_t i, char ch) {
  return i < t.size() && t[i].kind == Kind::Punct && t[i].ch == ch;
}

bool is_open(const std::vector<Token>& t, size_t i, char ch) {
  return i < t.size() && t[i].kind == Kind::Open && t[i].ch == ch;
}

bool is_path_sep(const std::vector<Token>& t, size_t i) {
  return is_punct(t, i, ':') && t[i].joint && is_punct(t, i + 1, ':');
}

size_t after(const std::vector<Token>& t, size_t i) { return t[i].kind == Kind::Open ? t[i].partner + 1 : i + 1; }

// How long a trap's name grows before it is cut short, in bytes.
constexpr size_t kLongestName = 100;

// The attributes the compiler reads and leaves in place, which expand into
// nothing: the built-in attributes that are not macros. Any other path may
// name a macro, which expands first, on the item as written.
bool is_inert(std::string_view name) {
  static constexpr std::string_view kInert[] = {
      // Conditional compilation, testing, derives, macros.
      "cfg", "ignore", "should_panic", "automatically_derived", "macro_export", "macro_use", "proc_macro",
      "proc_macro_derive", "proc_macro_attribute", "collapse_debuginfo",
      // Diagnostics.
      "allow", "expect", "warn", "deny", "forbid", "deprecated", "must_use",
      // ABI, linking, symbols, code generation.
      "link", "link_name", "link_ordinal", "no_link", "repr", "crate_type", "crate_name", "no_main", "export_name",
      "link_section", "no_mangle", "used", "inline", "cold", "naked", "no_builtins", "target_feature", "track_caller",
      "instruction_set",
      // Documentation, preludes, modules, limits, runtime, features, types, debuggers.
      "doc", "no_std", "no_implicit_prelude", "path", "recursion_limit", "type_length_limit", "panic_handler",
      "windows_subsystem", "feature", "non_exhaustive", "debugger_visualizer",
      // Nightly's, seen in stable crates behind `cfg_attr`.
      "coverage", "optimize", "thread_local"};
  return std::find(std::begin(kInert), std::end(kInert), name) != std::end(kInert);
}

// The tools whose attributes the compiler keeps for them: `#[rustfmt::skip]`.
bool is_tool(std::string_view name) {
  return name == "rustfmt" || name == "clippy" || name == "diagnostic" || name == "rust_analyzer";
}

// One past the block that opens at `open`, and past a `;` that follows it
// (`macro_rules! m { .. };`).
size_t past_block(const std::vector<Token>& t, size_t open) {
  size_t end = t[open].partner + 1;
  return is_punct(t, end, ';') ? end + 1 : end;
}

// One past the first top-level `;` from `k` on: items that hold an
// expression or a path end there whatever blocks they hold.
std::optional<size_t> to_semicolon(const std::vector<Token>& t, size_t k) {
  for (; k < t.size(); k = after(t, k)) {
    if (t[k].kind == Kind::Close) return std::nullopt;
    if (is_punct(t, k, ';')) return k + 1;
  }
  return std::nullopt;
}

// The end of an item whose top-level tokens from `k` on run to a `;` or to
// the block that is its body. With `generics`, `<` and `>` nest at the top
// level, and a block inside them is a const argument, not the body:
// `fn pick() -> W<{ 1 }> { W }`. Only types stand there, so every `<` and
// `>` is a bracket except the `>` of `->`; those inside `()`, `[]` and `{}`
// are passed whole with their group.
std::optional<size_t> signature_end(const std::vector<Token>& t, size_t k, bool generics) {
  size_t depth = 0;
  for (; k < t.size(); k = after(t, k)) {
    const Token& x = t[k];
    if (x.kind == Kind::Close) return std::nullopt;
    if (generics && x.kind == Kind::Punct && x.ch == '<') ++depth;
    if (generics && x.kind == Kind::Punct && x.ch == '>') {
      const bool arrow =
          k > 0 && t[k - 1].kind == Kind::Punct && t[k - 1].joint && (t[k - 1].ch == '-' || t[k - 1].ch == '=');
      if (!arrow && depth == 0) return std::nullopt;  // a `>` that closes nothing: no signature the tool knows
      if (!arrow) --depth;
    }
    if (is_punct(t, k, ';')) return depth == 0 ? std::optional<size_t>(k + 1) : std::nullopt;
    if (depth == 0 && x.kind == Kind::Open && x.ch == '{') return past_block(t, k);
  }
  return std::nullopt;
}

// The end of the item whose first token after its outer attributes is `i`,
// read as the compiler's parser reads an item: its visibility, qualifiers
// and keyword say which tokens end it. What is no item (an expression, a
// statement, a field) has no end the tool can be sure of, and the compiler
// takes no attribute macro there anyway.
std::optional<size_t> item_end(std::string_view source, const std::vector<Token>& t, size_t i) {
  auto word = [&](size_t k) {
    return k < t.size() && t[k].kind == Kind::Ident ? lexer::text(source, t[k]) : std::string_view();
  };
  size_t k = i;
  if (word(k) == "pub") k = is_open(t, k + 1, '(') ? t[k + 1].partner + 1 : k + 1;
  for (;;) {
    const std::string_view w = word(k);
    const std::string_view next = word(k + 1);
    if (w == "extern") {
      size_t j = k + 1;
      if (j < t.size() && t[j].kind == Kind::Literal) ++j;  // the ABI
      if (word(j) == "crate") return to_semicolon(t, j);
      if (is_open(t, j, '{')) return past_block(t, j);
      k = j;
      continue;
    }
    const bool function = next == "fn" || next == "unsafe" || next == "async" || next == "extern";
    const bool qualifier = (w == "const" && function) || (w == "async" && function) ||
                           (w == "unsafe" && (function || next == "impl" || next == "trait" || next == "mod")) ||
                           (w == "safe" && (next == "fn" || next == "static")) || (w == "auto" && next == "trait") ||
                           (w == "default" && (function || next == "impl" || next == "type" || next == "const"));
    if (!qualifier) break;
    ++k;
  }
  const std::string_view w = word(k);
  const std::string_view name = word(k + 1);
  if (w == "use" || w == "type" || w == "let" || w == "static") return to_semicolon(t, k);
  if (w == "const") return name.empty() ? std::nullopt : to_semicolon(t, k);  // not `const { .. }`
  if (w == "fn" || w == "struct" || w == "enum" || w == "trait" || w == "impl") return signature_end(t, k, true);
  if (w == "union" && !name.empty()) return signature_end(t, k, true);
  if (w == "mod" || (w == "macro" && !name.empty())) return signature_end(t, k, false);

  // A macro invocation, `macro_rules!` among them: a block, or a group and `;`.
  size_t j = k;
  if (is_path_sep(t, j)) j += 2;
  while (!word(j).empty() && is_path_sep(t, j + 1)) j += 3;
  if (word(j).empty() || !is_punct(t, j + 1, '!')) return std::nullopt;
  size_t open = j + 2;
  if (word(j) == "macro_rules" && j == k && !word(open).empty()) ++open;
  if (open >= t.size() || t[open].kind != Kind::Open) return std::nullopt;
  if (t[open].ch == '{') return past_block(t, open);
  if (is_punct(t, t[open].partner + 1, ';')) return t[open].partner + 2;
  return std::nullopt;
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

AttributeRuns::AttributeRuns(std::string_view source, const std::vector<lexer::Token>& tokens,
                             std::vector<GateSite> gates)
    : source_(source), tokens_(tokens), gates_(std::move(gates)) {
  std::sort(gates_.begin(), gates_.end(), [](const GateSite& a, const GateSite& b) { return a.lo < b.lo; });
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

// What the attribute contents [begin, end) expand as, when they may expand
// at all; `site` is where their call site starts, as a gate's is recorded.
std::optional<AttributeRuns::Expands> AttributeRuns::expands(size_t begin, size_t end, uint32_t site) const {
  const std::vector<Token>& t = tokens_;
  // The path as a report names it, cut short where it is long: each of many
  // gates below keeps a copy.
  std::string path;
  bool cut = false;
  auto add = [&](std::string_view piece) {
    if (cut) return;
    cut = path.size() + piece.size() > kLongestName;
    path += cut ? std::string_view("...") : piece;
  };
  size_t k = begin;
  if (k < end && is_path_sep(t, k)) {
    add("::");
    k += 2;
  }
  std::string_view first;
  std::string_view last;
  size_t segments = 0;
  for (;;) {
    if (k >= end || t[k].kind != Kind::Ident) return std::nullopt;  // no path, so no macro
    last = lexer::text(source_, t[k]);
    if (segments++ == 0) first = last;
    add(last);
    ++k;
    if (k + 1 < end && is_path_sep(t, k)) {
      add("::");
      k += 2;
      continue;
    }
    break;
  }
  const bool args = k < end && t[k].kind == Kind::Open && t[k].partner + 1 == end;
  if (k < end && !args) return std::nullopt;  // `#[name = value]`, a form no attribute macro takes
  auto gate =
      std::lower_bound(gates_.begin(), gates_.end(), site, [](const GateSite& g, uint32_t lo) { return g.lo < lo; });
  if (gate != gates_.end() && gate->lo == site) {
    // A gate removes the item or leaves it as it is; `attr` also adds attributes.
    if (!gate->adds || !args) return std::nullopt;
    std::optional<Expands> added = expands_list(k + 1, end - 1);
    if (added) added->path = path + "(.., " + (added->path.size() > kLongestName ? ".." : added->path) + ")";
    return added;
  }
  const bool plain = segments == 1 && !is_path_sep(t, begin);
  if (plain && args && (last == "cfg_attr" || last == "unsafe")) {
    // `cfg_attr(predicate, a, b)` may become `a` and `b`; `unsafe(no_mangle)` is `no_mangle`.
    std::optional<Expands> inner =
        last == "cfg_attr" ? expands_list(k + 1, end - 1) : expands(k + 1, end - 1, t[k + 1].lo);
    if (inner)
      inner->path =
          path + (last == "cfg_attr" ? "(.., " : "(") + (inner->path.size() > kLongestName ? ".." : inner->path) + ")";
    return inner;
  }
  if (plain && is_inert(last)) return std::nullopt;
  if (segments > 1 && !is_path_sep(t, begin) && is_tool(first)) return std::nullopt;
  return Expands{last == "derive", path};
}

// The first that may expand of the attributes after the first top-level
// comma of [begin, end), as in `cfg_attr(predicate, a, b)`.
std::optional<AttributeRuns::Expands> AttributeRuns::expands_list(size_t begin, size_t end) const {
  bool first = true;
  size_t lo = begin;
  for (size_t j = begin; j <= end; j = j < end ? after(tokens_, j) : end + 1) {
    if (j == end || is_punct(tokens_, j, ',')) {
      if (!first && j > lo)
        if (std::optional<Expands> e = expands(lo, j, tokens_[lo].lo)) return e;
      first = false;
      lo = j + 1;
    }
  }
  return std::nullopt;
}

// Each attribute read once, however many gates below it ask. Only those
// that expand are kept: a member is asked about otherwise only once, as the
// one before another whose run is walked, and a run of gates keeps nothing.
const std::optional<AttributeRuns::Expands>& AttributeRuns::expands_at(size_t hash) const {
  auto it = expands_.find(hash);
  if (it != expands_.end()) return it->second;
  std::optional<Expands> e;
  if (is_outer_attribute(tokens_, hash)) e = expands(hash + 2, tokens_[hash + 1].partner, tokens_[hash].lo);
  if (!e) return none_;
  return expands_.emplace(hash, std::move(e)).first->second;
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
  for (size_t k = chain.size(); k-- > 0;) {
    Back b;
    if (k + 1 < chain.size() || known) {
      const size_t prev = k + 1 < chain.size() ? chain[k + 1] : at;
      const Back& p = k + 1 < chain.size() ? back_[chain[k + 1]] : *known;
      b.first = p.first;
      b.trap = p.trap ? p.trap : expands_at(prev) ? std::optional<size_t>(prev) : std::nullopt;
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

std::optional<Trap> AttributeRuns::trap_above(size_t i) const {
  if (!member(i)) return std::nullopt;
  std::optional<size_t> hash = back(i).trap;
  if (!hash) return std::nullopt;
  const std::optional<Expands>& e = expands_at(*hash);
  return Trap{*hash, e->derive, "#[" + e->path + "]"};
}

std::optional<std::string> exported_macro(std::string_view source, const std::vector<lexer::Token>& tokens,
                                          const AttributeRuns& runs, size_t hash) {
  if (!is_outer_attribute(tokens, hash)) return std::nullopt;
  const size_t first = runs.first(hash);
  const size_t body = runs.end(hash);
  auto is_ident = [&](size_t i, std::string_view word) {
    return i < tokens.size() && tokens[i].kind == lexer::Kind::Ident && lexer::text(source, tokens[i]) == word;
  };
  if (!is_ident(body, "macro_rules") || body + 2 >= tokens.size() || tokens[body + 1].kind != lexer::Kind::Punct ||
      tokens[body + 1].ch != '!' || tokens[body + 2].kind != lexer::Kind::Ident)
    return std::nullopt;
  for (size_t k = first; k < body; ++k) {
    if (!is_outer_attribute(tokens, k)) continue;
    for (size_t j = k + 2; j < tokens[k + 1].partner; ++j)
      if (is_ident(j, "macro_export")) return std::string(lexer::text(source, tokens[body + 2]));
  }
  return std::nullopt;
}

std::optional<ItemSpan> item_at(std::string_view source, const std::vector<lexer::Token>& tokens,
                                const AttributeRuns& runs, size_t hash) {
  if (!is_outer_attribute(tokens, hash)) return std::nullopt;
  ItemSpan item;
  item.first = runs.first(hash);
  item.body = runs.end(hash);
  if (item.body >= tokens.size() || tokens[item.body].kind == lexer::Kind::Close) return std::nullopt;
  std::optional<size_t> end = item_end(source, tokens, item.body);
  if (!end) return std::nullopt;
  item.end = *end;
  return item;
}

}  // namespace kg::tool
