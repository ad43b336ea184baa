/*
 * Walks one file's tokens and plans the edits that turn cfgs set from the compiler version into
 * gates. `run` sends a `macro_rules!` body to `macro_body` and an attribute to `attribute`,
 * handles `cfg!` in place, and then jumps to the closing delimiter, so nothing inside is
 * dispatched on again. Rewrites go into the plan's `edits` and `changes`, refusals into `left` and
 * `still_needed`. Items that hold inner gates gather in `scoped_` during the walk and get their
 * scopes after it, which is why the edits are sorted last.
 */
#include "migrate_plan.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "check.hpp"

namespace kg::tool {

namespace {

using lexer::Kind;
using lexer::Token;

constexpr size_t kNone = static_cast<size_t>(-1);

// Good for one `run`, which moves the plan out. The source, tokens and map are held by view or
// reference, so they must outlive it. Token ranges are half-open, and the jumps rely on each
// delimiter's `partner`.
class Planner {
 public:
  Planner(std::string_view source, const std::vector<Token>& tokens, const CfgMap& map)
      : src_(source), t_(tokens), map_(map), parent_(tokens.size(), kNone) {
    // A closer pops before its parent is recorded and an opener is pushed after, so both
    // delimiters belong to the group outside: in `f(x)`, `(` and `)` share the parent of `f`,
    // while the parent of `x` is `(`.
    std::vector<size_t> open;
    for (size_t i = 0; i < t_.size(); ++i) {
      if (t_[i].kind == Kind::Close && !open.empty()) open.pop_back();
      parent_[i] = open.empty() ? kNone : open.back();
      if (t_[i].kind == Kind::Open) open.push_back(i);
    }
  }

  MigrationPlan run() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (ident(i, "macro_rules") && punct(i + 1, '!') && i + 3 < t_.size() && t_[i + 3].kind == Kind::Open) {
        macro_body(i, i + 3);
        // The loop's own `++i` then steps past the closer. Without the jump, a `#[cfg]` in the
        // body would be rewritten like one in plain code.
        i = t_[i + 3].partner;
      } else if (punct(i, '#') && open(i + 1, '[')) {
        attribute(i, i + 1, false);
        i = t_[i + 1].partner;
      } else if (punct(i, '#') && punct(i + 1, '!') && open(i + 2, '[')) {
        attribute(i, i + 2, true);
        i = t_[i + 2].partner;
      } else if (ident(i, "cfg") && punct(i + 1, '!') && open(i + 2, '(') && !(i > 0 && punct(i - 1, ':'))) {
        // A `cfg!` right after a `:` does not get here, so `kestrelgate::cfg!(nightly)` is left as
        // it is.
        const size_t g = i + 2;
        if (std::optional<Condition> c = condition(g + 1, t_[g].partner)) {
          change(i, t_[g].partner + 1, gate_expression(*c));
        }
        i = t_[g].partner;
      }
    }
    for (size_t item : scoped_) {
      // The scope goes on a line of its own, indented as the item is.
      const uint32_t lo = t_[item].lo;
      // For a `fn` indented by four spaces, `line` backs up to the line's start and `indent` is
      // those four. The insertion at `lo` is the scope, a newline and four spaces: the old indent
      // now precedes the scope and the copy precedes `fn`. An item with other text before it on
      // its line gets the scope and one space instead.
      uint32_t line = lo;
      while (line > 0 && (src_[line - 1] == ' ' || src_[line - 1] == '\t')) --line;
      const bool own_line = line == 0 || src_[line - 1] == '\n';
      const std::string indent = own_line ? std::string(src_.substr(line, lo - line)) : " ";
      plan_.edits.push_back(Edit{lo, lo, "#[kestrelgate::scope]" + std::string(own_line ? "\n" : "") + indent});
    }
    for (size_t item : scoped_) {
      plan_.changes.push_back(
          MigrationNote{t_[item].lo, "the item that holds inner gates gets `#[kestrelgate::scope]`"});
    }
    // Scopes were appended after all the gates, yet each belongs ahead of the gates inside its
    // item, so file order has to be restored here.
    std::stable_sort(plan_.edits.begin(), plan_.edits.end(), [](const Edit& a, const Edit& b) { return a.lo < b.lo; });
    std::stable_sort(plan_.changes.begin(), plan_.changes.end(),
                     [](const MigrationNote& a, const MigrationNote& b) { return a.at < b.at; });
    return std::move(plan_);
  }

 private:
  std::string_view text(size_t i) const { return lexer::text(src_, t_[i]); }
  // An index past the end answers false here and in `punct` and `open`, so callers can look ahead
  // freely; `text` makes no such check.
  bool ident(size_t i, std::string_view s) const { return i < t_.size() && t_[i].kind == Kind::Ident && text(i) == s; }
  bool punct(size_t i, char c) const { return i < t_.size() && t_[i].kind == Kind::Punct && t_[i].ch == c; }
  bool open(size_t i, char c) const { return i < t_.size() && t_[i].kind == Kind::Open && t_[i].ch == c; }
  std::string written(size_t b, size_t e) const { return std::string(src_.substr(t_[b].lo, t_[e - 1].hi - t_[b].lo)); }

  std::optional<Condition> condition(size_t b, size_t e) const { return predicate_condition(src_, t_, b, e, map_); }

  void change(size_t b, size_t e, std::string replacement) {
    // The note has to be built first, since the edit below moves `replacement` away.
    plan_.changes.push_back(
        MigrationNote{t_[b].lo, "`" + one_line(written(b, e)) + "` becomes `" + one_line(replacement) + "`"});
    plan_.edits.push_back(Edit{t_[b].lo, t_[e - 1].hi, std::move(replacement)});
  }

  // `#[cfg(P)]` or `#[cfg_attr(P, A)]` whose `#` is `hash` and `[` is `bracket`.
  void attribute(size_t hash, size_t bracket, bool inner) {
    const size_t close = t_[bracket].partner;
    const size_t name = bracket + 1;
    const bool cfg = ident(name, "cfg"), cfg_attr = ident(name, "cfg_attr");
    // The parentheses must fill the brackets: in `#[cfg(unix)]` the token after `)` is the closing
    // `]`.
    if ((!cfg && !cfg_attr) || !open(name + 1, '(') || t_[name + 1].partner + 1 != close) return;
    const size_t args = name + 1, args_end = t_[args].partner;
    size_t comma = args + 1;
    // Nested groups are stepped over whole, so in `cfg_attr(all(a, b), c)` the comma found is the
    // one before `c`, not the one inside `all`.
    while (comma < args_end && !punct(comma, ','))
      comma = t_[comma].kind == Kind::Open ? t_[comma].partner + 1 : comma + 1;
    if (cfg_attr && comma >= args_end) return;
    std::optional<Condition> c = condition(args + 1, cfg ? args_end : comma);
    if (!c) return;
    if (inner) {
      // Names are matched token by token, so `all(no_alloc, feature = "std")` records `no_alloc`
      // and passes over `feature` unless the map has that name too.
      for (const auto& [n, _] : map_)
        for (size_t k = args + 1; k < args_end; ++k)
          if (ident(k, n)) plan_.still_needed.insert(n);
      plan_.left.push_back(MigrationNote{t_[hash].lo, "`" + one_line(written(hash, close + 1)) +
                                                          "` is an inner attribute, which no gate can be: the "
                                                          "build script goes on setting its cfgs"});
      return;
    }
    // Empty when the attribute sits on an item itself; otherwise the token its scope goes before.
    const std::optional<size_t> item = enclosing_item(hash);
    const char* why = nullptr;
    if (exported_macro(hash))
      why = "is on a `#[macro_export]` macro, which a gate would hide from the crate's own `$crate::` paths";
    else if (!item && file_module(close + 1))
      why = "is on a module of its own file, which the compiler hands no attribute macro";
    if (why != nullptr) {
      for (const auto& [n, _] : map_)
        for (size_t k = args + 1; k < args_end; ++k)
          if (ident(k, n)) plan_.still_needed.insert(n);
      plan_.left.push_back(MigrationNote{t_[hash].lo, "`" + one_line(written(hash, close + 1)) + "` " + why +
                                                          ": the build script goes on setting its cfgs"});
      return;
    }
    if (cfg) {
      change(hash, close + 1, gate_attribute(*c));
    } else {
      if (comma + 1 >= args_end) return;
      change(hash, close + 1, gate_attr(*c, written(comma + 1, args_end)));
    }
    if (item) {
      // Several gates within one item share a single scope.
      if (std::find(scoped_.begin(), scoped_.end(), *item) == scoped_.end()) scoped_.push_back(*item);
    }
  }

  // A `macro_rules!` body expands in the crates that call the macro, which
  // may not depend on kestrelgate: its cfgs stay, and are named.
  void macro_body(size_t name, size_t body) {
    std::set<std::string> tested;
    // Any identifier spelled like a mapped cfg counts, inside a `cfg` or not. The set drops
    // repeats and lists the names in sorted order.
    for (size_t k = body + 1; k < t_[body].partner; ++k)
      if (t_[k].kind == Kind::Ident && map_.count(text(k)) != 0) tested.insert(std::string(text(k)));
    if (tested.empty()) return;
    std::string names;
    for (const std::string& n : tested) names += (names.empty() ? "`" : ", `") + n + "`";
    plan_.still_needed.insert(tested.begin(), tested.end());
    plan_.left.push_back(MigrationNote{t_[name].lo, "`macro_rules! " + std::string(text(name + 2)) + "` tests " +
                                                        names +
                                                        " in its body, which expands where the macro is called: "
                                                        "the build script goes on setting them"});
  }

  // Whether the outer attribute at `hash` is one of a `#[macro_export]`
  // macro's, among the attributes and doc comments written with it.
  bool exported_macro(size_t hash) const {
    // `#[macro_export]` may stand before or after the cfg, so `k` first backs up to the start of
    // the run of attributes and doc comments, and the loop below reads forward from there. An
    // inner `#![...]` ends the backward walk, because a `!` and not a `#` precedes its bracket.
    size_t k = hash;
    while (k > 0) {
      const size_t prev = k - 1;
      if (t_[prev].kind == Kind::DocComment && !t_[prev].inner) {
        k = prev;
      } else if (t_[prev].kind == Kind::Close && t_[prev].ch == ']' && t_[prev].partner > 0 &&
                 punct(t_[prev].partner - 1, '#')) {
        k = t_[prev].partner - 1;
      } else {
        break;
      }
    }
    for (;;) {
      if (k < t_.size() && t_[k].kind == Kind::DocComment) {
        ++k;
      } else if (punct(k, '#') && open(k + 1, '[')) {
        if (ident(k + 2, "macro_export")) return true;
        k = t_[k + 1].partner + 1;
      } else {
        break;
      }
    }
    return false;
  }

  // Whether the item from `k` on, past its other attributes and doc
  // comments, is `mod name;` with its body in another file.
  bool file_module(size_t k) const {
    for (;;) {
      if (k < t_.size() && t_[k].kind == Kind::DocComment) {
        ++k;
      } else if (punct(k, '#') && open(k + 1, '[')) {
        k = t_[k + 1].partner + 1;
      } else {
        break;
      }
    }
    // For `pub(crate) mod old;` this skips `pub` and the whole `(crate)` group, leaving `k` at
    // `mod`. The `;` after the name then tells it from `mod old {}`, which can take a gate.
    if (ident(k, "pub")) k = open(k + 1, '(') ? t_[k + 1].partner + 1 : k + 1;
    return ident(k, "mod") && k + 2 < t_.size() && t_[k + 1].kind == Kind::Ident && punct(k + 2, ';');
  }

  // Whether the group `g` holds items: a file's top level, or the body of
  // a `mod`, `impl`, `trait` or `extern` block.
  bool holds_items(size_t g) const {
    if (g == kNone) return true;
    if (!open(g, '{')) return false;
    // Reads the header backwards from the brace. For `impl S {` it passes `S` and meets `impl`;
    // for `match x {` inside a function it passes `x` and `match`, then stops at the function's
    // own `{`.
    for (size_t k = g; k-- > 0;) {
      if (punct(k, ';') || (t_[k].kind == Kind::Close && t_[k].ch == '}') || t_[k].kind == Kind::Open) return false;
      if (ident(k, "mod") || ident(k, "impl") || ident(k, "trait") || ident(k, "extern")) return true;
      // Lands on the opener, and the loop's decrement then moves before it, so parameters and
      // other closed groups are not searched for keywords.
      if (t_[k].kind == Kind::Close) k = t_[k].partner;
    }
    return false;
  }

  // For an attribute inside an item: the first token of that item, where
  // its scope goes; nullopt for an attribute on an item.
  std::optional<size_t> enclosing_item(size_t hash) const {
    size_t g = parent_[hash];
    // Past this test `g` is a real token, since `kNone` counts as holding items. The climb below
    // ends for the same reason: for an arm in a `match` it goes from the `match` brace to the
    // function's, whose parent is the top level.
    if (holds_items(g)) return std::nullopt;
    while (!holds_items(parent_[g])) g = parent_[g];
    // Backs up from the body's brace over the header, taking `()` and `[]` groups whole, until a
    // `;`, a `}` or an opener. Doc comments and attributes are crossed as well, so the scope lands
    // above `/// Doc.`.
    size_t k = g;
    while (k > 0) {
      const size_t prev = k - 1;
      if (punct(prev, ';') || t_[prev].kind == Kind::Open || (t_[prev].kind == Kind::Close && t_[prev].ch == '}'))
        break;
      k = t_[prev].kind == Kind::Close ? t_[prev].partner : prev;
    }
    return k;
  }

  std::string_view src_;
  const std::vector<Token>& t_;
  const CfgMap& map_;
  std::vector<size_t> parent_;  // each token's innermost open delimiter, or kNone
  // Token indices, without repeats, in the order their first inner gate was met.
  std::vector<size_t> scoped_;
  MigrationPlan plan_;
};

}  // namespace

MigrationPlan plan_migration(std::string_view source, const std::vector<lexer::Token>& tokens, const CfgMap& map) {
  return Planner(source, tokens, map).run();
}

}  // namespace kg::tool
