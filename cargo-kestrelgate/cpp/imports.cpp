#include "imports.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kg::tool {

namespace {

using lexer::Kind;
using lexer::Token;

std::string_view unraw(std::string_view name) { return name.substr(0, 2) == "r#" ? name.substr(2) : name; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Token ranges (open, close) made disjoint and sorted: the outermost of any
// that nest.
Ranges outermost(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& x : r)
    if (out.empty() || x.first > out.back().second) out.push_back(x);
  return out;
}

// Whether token `i` lies strictly inside one of the disjoint, sorted `ranges`.
bool inside(const Ranges& ranges, size_t i) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(i, size_t{0}));
  if (it == ranges.begin()) return false;
  --it;
  return it->first < i && i < it->second;
}

// The standard macros: none of them uses an import of the file it is called in.
constexpr std::string_view kStandard[] = {
    "assert",          "assert_eq",     "assert_ne",     "debug_assert", "debug_assert_eq",
    "debug_assert_ne", "print",         "println",       "eprint",       "eprintln",
    "format",          "format_args",   "write",         "writeln",      "panic",
    "unreachable",     "todo",          "unimplemented", "dbg",          "vec",
    "stringify",       "concat",        "matches",       "env",          "option_env",
    "include_str",     "include_bytes", "file",          "line",         "column",
    "module_path",     "cfg",           "compile_error", "thread_local", "macro_rules",
};

class Tidier {
 public:
  Tidier(std::string_view source, const std::vector<Token>& tokens) : s_(source), t_(tokens) {
    for (size_t i = 0; i + 3 < t_.size(); ++i)
      if (is_ident(i, "macro_rules") && is_punct(i + 1, '!') && t_[i + 2].kind == Kind::Ident &&
          t_[i + 3].kind == Kind::Open) {
        defined_.insert(unraw(text(i + 2)));
        bodies_.emplace_back(i + 3, t_[i + 3].partner);
      }
    bodies_ = outermost(std::move(bodies_));
    // `#[cfg(any(..))]`, `cfg!(not(..))`: predicates, not paths.
    for (size_t k = 0; k + 1 < t_.size(); ++k) {
      if (!is_ident(k, "cfg") && !is_ident(k, "cfg_attr")) continue;
      const size_t open = t_[k + 1].kind == Kind::Open                                                ? k + 1
                          : is_punct(k + 1, '!') && k + 2 < t_.size() && t_[k + 2].kind == Kind::Open ? k + 2
                                                                                                      : 0;
      if (open == 0) continue;
      predicates_.emplace_back(open, t_[open].partner);
      k = t_[open].partner;
    }
  }

  void run(const std::vector<Gate>& gates, const ImportContext& context, Plan& plan) {
    const std::vector<Import>& imports = *context.imports;
    std::vector<bool> changed(gates.size(), false);
    for (const Note& n : plan.changes) changed[n.gate] = true;
    // A gate is gone when it was rewritten; one moved above a derive, or
    // taken away with the code around it while it depends, is counted as
    // still there, which at worst keeps an import.
    std::vector<bool> used(imports.size(), false);
    std::vector<bool> freed(imports.size(), false);  // a gone gate used it: what was unused before stays
    std::unordered_set<size_t> gone_names;
    for (size_t g = 0; g < gates.size(); ++g) {
      const Outcome::Kind k = gates[g].outcome.kind;
      const bool gone = changed[g] && (k == Outcome::Kind::Always || k == Outcome::Kind::Never);
      const size_t via = gates[g].use.via;
      if (gone) gone_names.insert(gates[g].use.name);
      if (gone && via != kNoImport && via < imports.size())
        freed[via] = true;
      else if (via != kNoImport && via < imports.size())
        used[via] = true;
      if (gates[g].use.args != kNoArgs) selectors_.emplace_back(gates[g].use.args, t_[gates[g].use.args].partner);
    }
    selectors_ = outermost(std::move(selectors_));
    std::unordered_set<size_t> leaves;
    for (const Import& i : imports) leaves.insert(i.leaf);
    // Where each name that may go is written, found in one pass.
    for (size_t k = 0; k < imports.size(); ++k)
      if (freed[k] && !used[k]) written_.emplace(imports[k].name, std::vector<size_t>{});
    for (size_t k = 0; k < t_.size() && !written_.empty(); ++k)
      if (t_[k].kind == Kind::Ident) {
        auto it = written_.find(unraw(text(k)));
        if (it != written_.end()) it->second.push_back(k);
      }

    // Removable leaves, by their `use` item; other files are asked about
    // all the names at once.
    std::vector<size_t> candidates;
    std::vector<std::string_view> ask;
    for (size_t k = 0; k < imports.size(); ++k) {
      const Import& i = imports[k];
      if (!freed[k] || used[k] || i.visible || inside_body(i.use)) continue;
      if (referenced(i, gone_names, leaves)) continue;
      const Escape escape = escapes(i);
      if (escape == Escape::Unseen) continue;
      if (escape == Escape::Elsewhere) ask.push_back(i.name);
      candidates.push_back(k);
    }
    std::unordered_set<std::string_view> used_elsewhere;
    if (!ask.empty()) {
      std::vector<bool> answers = context.elsewhere ? context.elsewhere(ask) : std::vector<bool>(ask.size(), true);
      for (size_t a = 0; a < ask.size(); ++a)
        if (a >= answers.size() || answers[a]) used_elsewhere.insert(ask[a]);
    }
    std::unordered_map<size_t, std::vector<size_t>> by_item;
    std::vector<size_t> items;
    for (size_t k : candidates) {
      const Import& i = imports[k];
      if (used_elsewhere.count(i.name) != 0 && escapes(i) == Escape::Elsewhere) continue;
      if (by_item.find(i.use) == by_item.end()) items.push_back(i.use);
      by_item[i.use].push_back(k);
    }
    std::vector<Edit> added;
    for (size_t use : items) {
      std::unordered_set<size_t> remove;
      for (size_t k : by_item[use]) remove.insert(imports[k].leaf);
      const size_t end = imports[by_item[use].front()].end;
      std::vector<Edit> edits;
      if (!item_edits(use, end, remove, edits)) continue;
      if (std::any_of(edits.begin(), edits.end(), [&](const Edit& e) { return overlaps(e, plan.edits); })) continue;
      added.insert(added.end(), edits.begin(), edits.end());
      for (size_t k : by_item[use])
        plan.imports.push_back(
            Note{t_[imports[k].leaf].lo, 0, "removed the unused import `" + std::string(imports[k].name) + "`"});
    }
    plan.edits.insert(plan.edits.end(), added.begin(), added.end());
    // Stable: the planning orders edits of one start, such as two gates
    // moved above one trap.
    std::stable_sort(plan.edits.begin(), plan.edits.end(), [](const Edit& a, const Edit& b) { return a.lo < b.lo; });
    std::sort(plan.imports.begin(), plan.imports.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
  }

 private:
  std::string_view text(size_t i) const { return lexer::text(s_, t_[i]); }
  bool is_ident(size_t i, std::string_view w) const {
    return i < t_.size() && t_[i].kind == Kind::Ident && text(i) == w;
  }
  bool is_punct(size_t i, char ch) const { return i < t_.size() && t_[i].kind == Kind::Punct && t_[i].ch == ch; }
  bool is_path_sep(size_t i) const { return is_punct(i, ':') && t_[i].joint && is_punct(i + 1, ':'); }
  size_t after(size_t i) const { return t_[i].kind == Kind::Open ? t_[i].partner + 1 : i + 1; }

  bool inside_body(size_t i) const { return inside(bodies_, i); }

  static bool overlaps(const Edit& e, const std::vector<Edit>& edits) {
    return std::any_of(edits.begin(), edits.end(), [&](const Edit& x) { return e.lo < x.hi && x.lo < e.hi; });
  }

  // Whether the name of `i` is still written where it may mean the import:
  // in its scope outside the gates that go, the selectors, `cfg` predicates,
  // other paths and other imports; or in any macro body.
  bool referenced(const Import& i, const std::unordered_set<size_t>& gone, const std::unordered_set<size_t>& leaves) {
    for (size_t k : written_[i.name]) {
      if (inside(bodies_, k)) return true;
      if (k < i.scope_begin || k >= i.scope_end) continue;
      if (inside(predicates_, k) || inside(selectors_, k)) continue;
      if (k == i.leaf || gone.count(k) != 0 || leaves.count(k) != 0) continue;
      if (k >= 1 && is_punct(k - 1, '.')) continue;  // a field or method
      if (k >= 2 && is_path_sep(k - 2)) {
        // Only a path from here can reach the import: `self::`, `super::`, `crate::`.
        size_t head = k;
        while (head >= 3 && is_path_sep(head - 2) && t_[head - 3].kind == Kind::Ident) head -= 3;
        std::string_view first = text(head);
        if (first != "self" && first != "super" && first != "crate") continue;
      }
      return true;
    }
    return false;
  }

  // Whether code that the tool does not see may use the import: a module
  // in another file below its scope, or a macro defined elsewhere called in it.
  // `include!` brings in a file that may be no file of the package.
  enum class Escape { None, Elsewhere, Unseen };
  Escape escapes(const Import& i) {
    auto cached = escapes_.find(i.scope_begin);
    if (cached == escapes_.end()) cached = escapes_.emplace(i.scope_begin, scope_escapes(i)).first;
    return cached->second;
  }
  Escape scope_escapes(const Import& i) const {
    Escape found = Escape::None;
    for (size_t k = i.scope_begin; k < i.scope_end; ++k) {
      if (is_ident(k, "mod") && k + 2 < i.scope_end && t_[k + 1].kind == Kind::Ident && is_punct(k + 2, ';')) {
        found = Escape::Elsewhere;
        continue;
      }
      if (t_[k].kind != Kind::Ident || !is_punct(k + 1, '!') || k + 2 >= i.scope_end) continue;
      if (t_[k + 2].kind != Kind::Open && !(is_ident(k, "macro_rules") && t_[k + 2].kind == Kind::Ident)) continue;
      std::string_view name = unraw(text(k));
      if (k >= 2 && is_path_sep(k - 2)) continue;  // a path: another crate's macro, or one of the ten
      if (defined_.count(name) != 0) continue;
      if (std::find(std::begin(kStandard), std::end(kStandard), name) != std::end(kStandard)) continue;
      if (name == "include") return Escape::Unseen;
      found = Escape::Elsewhere;
    }
    return found;
  }

  // ---- The `use` tree ----

  enum class State { Keep, Gone, Changed };

  // The entry [lo, hi) of a `use` tree with the leaves `remove` taken out:
  // its edits appended to `edits`.
  State entry(size_t lo, size_t hi, const std::unordered_set<size_t>& remove, std::vector<Edit>& edits) const {
    if (hi <= lo) return State::Keep;
    const Token& last = t_[hi - 1];
    if (!(last.kind == Kind::Close && last.ch == '}' && last.partner >= lo)) {
      for (size_t k = lo; k < hi; ++k)
        if (remove.count(k) != 0) return State::Gone;
      return State::Keep;
    }
    const size_t open = last.partner;
    const size_t close = hi - 1;
    struct Part {
      size_t lo, hi;
      State state;
      std::vector<Edit> edits;
    };
    std::vector<Part> parts;
    size_t from = open + 1;
    for (size_t j = from; j <= close; j = j < close ? after(j) : close + 1) {
      if (j == close || is_punct(j, ',')) {
        if (j > from) {
          Part p{from, j, State::Keep, {}};
          p.state = entry(from, j, remove, p.edits);
          parts.push_back(std::move(p));
        }
        from = j + 1;
      }
    }
    size_t kept = 0;
    bool touched = false;
    for (const Part& p : parts) {
      kept += p.state != State::Gone ? 1 : 0;
      touched = touched || p.state != State::Keep;
    }
    if (!touched) return State::Keep;
    if (kept == 0) return State::Gone;
    const std::string_view inside = s_.substr(t_[open].hi, t_[close].lo - t_[open].hi);
    const bool comments = inside.find("//") != std::string_view::npos || inside.find("/*") != std::string_view::npos;
    if (kept == 1 && !comments) {
      // `a::{b}` is written `a::b`, as rustfmt writes it, unless `b` is `self`.
      const Part& p = *std::find_if(parts.begin(), parts.end(), [](const Part& q) { return q.state != State::Gone; });
      if (!is_ident(p.lo, "self")) {
        const uint32_t base = t_[p.lo].lo;
        std::string keep(s_.substr(base, t_[p.hi - 1].hi - base));
        for (auto e = p.edits.rbegin(); e != p.edits.rend(); ++e) keep.replace(e->lo - base, e->hi - e->lo, e->text);
        edits.push_back(Edit{t_[open].lo, t_[close].hi, keep});
        return State::Changed;
      }
    }
    for (size_t a = 0; a < parts.size();) {
      if (parts[a].state != State::Gone) {
        edits.insert(edits.end(), parts[a].edits.begin(), parts[a].edits.end());
        ++a;
        continue;
      }
      size_t b = a;
      while (b + 1 < parts.size() && parts[b + 1].state == State::Gone) ++b;
      if (b + 1 < parts.size())
        edits.push_back(Edit{t_[parts[a].lo].lo, t_[parts[b + 1].lo].lo, ""});
      else
        edits.push_back(Edit{t_[parts[a - 1].hi - 1].hi, t_[parts[b].hi - 1].hi, ""});
      a = b + 1;
    }
    return State::Changed;
  }

  // The edits for the `use` item from token `use` to its `;` at `end`;
  // false when it is better left as it is.
  bool item_edits(size_t use, size_t end, const std::unordered_set<size_t>& remove, std::vector<Edit>& edits) const {
    if (end >= t_.size() || !is_punct(end, ';')) return false;
    std::vector<Edit> inner;
    State state = entry(use + 1, end, remove, inner);
    if (state == State::Keep) return false;
    const std::string_view all = s_.substr(t_[use].lo, t_[end].hi - t_[use].lo);
    if (state == State::Gone && (all.find("//") != std::string_view::npos || all.find("/*") != std::string_view::npos))
      return false;
    if (state == State::Changed) {
      for (const Edit& e : inner) {
        std::string_view gone = s_.substr(e.lo, e.hi - e.lo);
        if (gone.find("//") != std::string_view::npos || gone.find("/*") != std::string_view::npos) return false;
      }
      edits = std::move(inner);
      return true;
    }
    // The whole item goes, with its attributes, unless one of them is a gate
    // or more than the lint and `cfg` attributes that imports carry.
    size_t first = use;
    while (first >= 1 && t_[first - 1].kind == Kind::Close && t_[first - 1].ch == ']') {
      const size_t open = t_[first - 1].partner;
      if (open == 0 || !is_punct(open - 1, '#')) break;
      std::string_view name = open + 1 < first - 1 ? text(open + 1) : std::string_view();
      if (name != "allow" && name != "cfg" && name != "expect") return false;
      first = open - 1;
    }
    edits.push_back(removal(t_[first].lo, t_[end].hi));
    return true;
  }

  // The bytes [lo, hi) to remove, with the line they leave empty and one of
  // the blank lines that set it apart, as the gates' removals do.
  Edit removal(uint32_t lo, uint32_t hi) const {
    size_t start = s_.rfind('\n', lo == 0 ? 0 : lo - 1);
    start = lo == 0 || start == std::string_view::npos ? 0 : start + 1;
    size_t stop = std::min(s_.find('\n', hi), s_.size());
    bool before = true;
    for (size_t k = start; k < lo; ++k) before = before && blank(s_[k]);
    bool after_ = true;
    for (size_t k = hi; k < stop; ++k) after_ = after_ && blank(s_[k]);
    if (before && after_) {
      size_t a = start;
      size_t b = std::min(stop + 1, s_.size());
      auto line_blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
          if (!blank(s_[k])) return false;
        return true;
      };
      const bool has_prev = a > 0;
      const size_t prev_start = has_prev ? (a >= 2 ? s_.rfind('\n', a - 2) : std::string_view::npos) : 0;
      const size_t ps = !has_prev ? 0 : prev_start == std::string_view::npos ? 0 : prev_start + 1;
      const bool has_next = b < s_.size();
      const size_t ns = b;
      const size_t ne = has_next ? std::min(s_.find('\n', ns), s_.size()) : s_.size();
      const bool prev_blank = has_prev && line_blank(ps, a - 1);
      const bool next_blank = has_next && line_blank(ns, ne);
      std::string_view prev = has_prev ? s_.substr(ps, a - 1 - ps) : std::string_view();
      while (!prev.empty() && blank(prev.back())) prev.remove_suffix(1);
      std::string_view next = has_next ? s_.substr(ns, ne - ns) : std::string_view();
      while (!next.empty() && blank(next.front())) next.remove_prefix(1);
      const bool prev_opens = !has_prev || (!prev_blank && !prev.empty() && prev.back() == '{');
      const bool next_closes = !has_next || (!next_blank && !next.empty() && next.front() == '}');
      if (next_blank && (prev_blank || prev_opens))
        b = std::min(ne + 1, s_.size());
      else if (prev_blank && next_closes)
        a = ps;
      return Edit{static_cast<uint32_t>(a), static_cast<uint32_t>(b), ""};
    }
    if (after_) {
      while (lo > start && blank(s_[lo - 1])) --lo;
      return Edit{lo, static_cast<uint32_t>(stop), ""};
    }
    while (hi < stop && blank(s_[hi])) ++hi;
    return Edit{lo, hi, ""};
  }

  std::string_view s_;
  const std::vector<Token>& t_;
  std::unordered_set<std::string_view> defined_;  // the macros `macro_rules!` defines in the file
  Ranges bodies_;                                 // their bodies, as the tokens that open and close them
  Ranges predicates_;                             // the arguments of `cfg` and `cfg_attr`, likewise
  Ranges selectors_;                              // the gates' arguments, likewise
  std::unordered_map<std::string_view, std::vector<size_t>> written_;  // where each name that may go is written
  std::unordered_map<size_t, Escape> escapes_;                         // by the scope's first token
};

}  // namespace

void tidy_imports(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates,
                  const ImportContext& context, Plan& plan) {
  if (context.imports == nullptr || context.imports->empty()) return;
  // Only an import that a rewritten gate used may go: without one, a file of
  // many gates is not walked again.
  const size_t imports = context.imports->size();
  if (std::none_of(plan.changes.begin(), plan.changes.end(), [&](const Note& n) {
        const Gate& g = gates[n.gate];
        const Outcome::Kind k = g.outcome.kind;
        return (k == Outcome::Kind::Always || k == Outcome::Kind::Never) && g.use.via != kNoImport &&
               g.use.via < imports;
      }))
    return;
  Tidier(source, tokens).run(gates, context, plan);
}

std::vector<bool> may_use_from_above(std::string_view source, const std::vector<lexer::Token>& tokens,
                                     const std::vector<std::string_view>& names) {
  std::vector<bool> out(names.size(), false);
  std::unordered_map<std::string_view, size_t> index;
  for (size_t k = 0; k < names.size(); ++k) index.emplace(names[k], k);
  auto word = [&](size_t i, std::string_view w) {
    return i < tokens.size() && tokens[i].kind == Kind::Ident && lexer::text(source, tokens[i]) == w;
  };
  auto sep = [&](size_t i) {
    return i + 1 < tokens.size() && tokens[i].kind == Kind::Punct && tokens[i].ch == ':' && tokens[i].joint &&
           tokens[i + 1].kind == Kind::Punct && tokens[i + 1].ch == ':';
  };
  // The `use` items from `super` or `crate`, and whether one is a glob.
  Ranges upward;
  Ranges bodies;
  bool glob = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (word(i, "use")) {
      size_t head = sep(i + 1) ? i + 3 : i + 1;
      size_t end = i + 1;
      while (end < tokens.size() && !(tokens[end].kind == Kind::Punct && tokens[end].ch == ';'))
        end = tokens[end].kind == Kind::Open ? tokens[end].partner + 1 : end + 1;
      if (word(head, "super") || word(head, "crate") || word(head, "self")) {
        upward.emplace_back(i, end);
        for (size_t k = i; k < end && k < tokens.size(); ++k)
          glob = glob || (tokens[k].kind == Kind::Punct && tokens[k].ch == '*');
      }
    } else if (word(i, "macro_rules") && i + 3 < tokens.size() && tokens[i + 3].kind == Kind::Open) {
      bodies.emplace_back(i + 3, tokens[i + 3].partner);
    }
  }
  upward = outermost(std::move(upward));
  bodies = outermost(std::move(bodies));
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::Ident) continue;
    auto it = index.find(unraw(lexer::text(source, tokens[i])));
    if (it == index.end() || out[it->second]) continue;
    if (inside(upward, i) || inside(bodies, i)) {
      out[it->second] = true;
    } else if (i >= 2 && sep(i - 2)) {
      size_t head = i;
      while (head >= 3 && sep(head - 2) && tokens[head - 3].kind == Kind::Ident) head -= 3;
      out[it->second] = word(head, "super") || word(head, "crate");
    } else {
      out[it->second] = glob;
    }
  }
  return out;
}

}  // namespace kg::tool
