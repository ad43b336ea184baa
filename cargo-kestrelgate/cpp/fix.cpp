#include "fix.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "imports.hpp"
#include "item.hpp"

namespace kg::tool {

namespace {

using lexer::Kind;
using lexer::Token;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The bytes of the whitespace, other than a line break, that starts at `i`:
// the compiler's whitespace holds U+0085, U+200E, U+200F, U+2028 and U+2029
// too, which end a line of code as a blank does. 0 when there is none.
size_t space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (blank(s[i]) || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c != 0xE2 || i + 2 >= s.size() || static_cast<unsigned char>(s[i + 1]) != 0x80) return 0;
  const unsigned char d = static_cast<unsigned char>(s[i + 2]);
  return d == 0x8E || d == 0x8F || d == 0xA8 || d == 0xA9 ? 3 : 0;
}

// The bytes of such whitespace that ends just before `i`; 0 when none does.
size_t space_before(std::string_view s, size_t i) {
  if (i >= 1 && space_at(s, i - 1) == 1) return 1;
  if (i >= 2 && space_at(s, i - 2) == 2) return 2;
  if (i >= 3 && space_at(s, i - 3) == 3) return 3;
  return 0;
}

// The lines of a text with where their first and last non-blank bytes are,
// each found when an edit asks for it: an index of every line would cost
// more than the text itself where lines are short. The last few found are
// kept, as the edits come in order and many may share a long line. A byte
// order mark stays at the very start: the first line begins after it.
class Layout {
 public:
  explicit Layout(std::string_view s) : s_(s), bom_(s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0) {}

  struct Line {
    size_t start = 0;  // its first byte
    size_t end = 0;    // its `\n`, or the end of the text
    size_t cr = 0;     // the `\r` of its CRLF, or `end`
    size_t text = 0;   // its first non-blank byte, or `end`
    size_t text_end = 0;
    bool blank() const { return text == end; }
  };

  /// The line that holds offset `at`.
  Line line_of(size_t at) const {
    for (const Line& l : recent_)
      if (l.start <= at && at <= l.end && l.end != kNone) return l;
    size_t lo = bom_;
    if (at > 0) {
      const size_t nl = s_.rfind('\n', at - 1);
      if (nl != std::string_view::npos) lo = nl + 1;
    }
    const size_t nl = s_.find('\n', lo);
    const size_t end = nl == std::string_view::npos ? s_.size() : nl;
    size_t a = lo;
    while (a < end && space_at(s_, a) != 0) a += space_at(s_, a);
    size_t b = end;
    while (b > a && space_before(s_, b) != 0) b -= space_before(s_, b);
    const size_t cr = nl != std::string_view::npos && end > lo && s_[end - 1] == '\r' ? end - 1 : end;
    const Line line{lo, end, cr, a, b};
    recent_[next_++ % kRecent] = line;
    return line;
  }

  /// The line break that `line` ends with: CRLF or LF as the line has it,
  /// and for a last line without one, as the line before it has it.
  std::string_view line_break(Line line) const {
    if (line.end == s_.size() && line.start > bom_) line = line_of(line.start - 1);
    return line.cr < line.end ? "\r\n" : "\n";
  }

  /// The bytes [lo, hi) to remove, widened over the whitespace around them
  /// so that no empty line or double space is left: the whole line when
  /// nothing else is on it. An `item` takes with it the comment that
  /// follows it on its last line, which speaks of it (a doc comment there
  /// is the next item's).
  Edit removal(uint32_t lo, uint32_t hi, bool item = false) const {
    if (item) {
      size_t k = hi;
      while (space_at(s_, k) != 0) k += space_at(s_, k);
      const std::string_view rest = s_.substr(k, 4);
      const bool doc = (rest.size() >= 3 && rest[2] == '!') || (rest.substr(0, 3) == "///" && rest != "////");
      if (rest.substr(0, 2) == "//" && !doc) hi = static_cast<uint32_t>(line_of(k).cr);
    }
    const Line a = line_of(lo);
    const Line b = line_of(hi == 0 ? 0 : hi - 1);
    const bool before = a.text >= lo;
    const bool after = b.text_end <= hi;
    if (before && after) return whole_lines(a, b);
    if (after) {
      // The line keeps its own line break, `\r` and all.
      while (lo > a.start && space_before(s_, lo) != 0) lo -= static_cast<uint32_t>(space_before(s_, lo));
      return Edit{lo, static_cast<uint32_t>(b.cr), ""};
    }
    while (hi < b.end && space_at(s_, hi) != 0) hi += static_cast<uint32_t>(space_at(s_, hi));
    return Edit{lo, hi, ""};
  }

  /// The indentation of the line that `lo` is on, when only whitespace
  /// precedes `lo` there; nullopt otherwise.
  std::optional<std::string_view> indentation(uint32_t lo) const {
    const Line l = line_of(lo);
    if (l.text < lo) return std::nullopt;
    return s_.substr(l.start, lo - l.start);
  }

 private:
  // The lines [first, last] removed, and with them one of the blank lines
  // that set them apart, so that the blank line between two items does not
  // become two, nor one stay just inside a brace.
  Edit whole_lines(const Line& first, const Line& last) const {
    size_t lo = first.start;
    size_t hi = std::min(last.end + 1, s_.size());
    const bool has_prev = first.start > bom_;
    const bool has_next = last.end < s_.size() && hi < s_.size();
    const std::optional<Line> prev = has_prev ? std::optional<Line>(line_of(first.start - 1)) : std::nullopt;
    const std::optional<Line> next = has_next ? std::optional<Line>(line_of(last.end + 1)) : std::nullopt;
    const bool prev_blank = prev && prev->blank();
    const bool next_blank = next && next->blank();
    const bool prev_opens = !prev || (!prev->blank() && s_[prev->text_end - 1] == '{');
    const bool next_closes = !next || (!next->blank() && s_[next->text] == '}');
    if (next_blank && (prev_blank || prev_opens))
      hi = std::min(next->end + 1, s_.size());
    else if (prev_blank && next_closes)
      lo = prev->start;
    return Edit{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), ""};
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kRecent = 4;
  std::string_view s_;
  size_t bom_ = 0;
  mutable Line recent_[kRecent] = {{0, kNone}, {0, kNone}, {0, kNone}, {0, kNone}};
  mutable size_t next_ = 0;
};

std::string_view trim(std::string_view t) {
  while (!t.empty() && (blank(t.front()) || t.front() == '\n')) t.remove_prefix(1);
  while (!t.empty() && (blank(t.back()) || t.back() == '\n')) t.remove_suffix(1);
  return t;
}

class Planner {
 public:
  Planner(std::string_view source, const std::vector<Token>& tokens, const std::vector<Gate>& gates)
      : s_(source), t_(tokens), runs_(source, tokens, gate_sites(gates)), layout_(source) {
    macro_bodies();
  }

  Plan run(const std::vector<Gate>& gates, const std::vector<std::string>& crates = {}) {
    // One edit per gate, so that a gate is rewritten whole or not at all.
    struct Candidate {
      Edit edit;
      Note note;
      bool keeps_inside = false;  // the edit writes the text it covers anew (a move)
    };
    std::vector<Candidate> candidates;
    for (size_t g = 0; g < gates.size(); ++g) {
      const Gate& gate = gates[g];
      Note note{gate.use.call_lo, g, ""};
      std::optional<Edit> edit;
      bool keeps_inside = false;
      std::string why = plan(gate, edit, note.what, keeps_inside);
      if (!why.empty())
        plan_.left.push_back(Note{gate.use.call_lo, g, why});
      else if (edit)
        candidates.push_back(Candidate{std::move(*edit), note, keeps_inside});
    }
    // An edit inside a removal goes with it (the `cfg!` in a removed
    // function); one that overlaps another in part, or lies inside text that
    // is moved, waits for the next run. Sorted by start, each edit can only
    // meet the last one taken.
    // At one start the edits that may hold others come first, the widest
    // first; then the moves, of which the upper gate's goes first, so that
    // gates moved above one trap keep their order over the rounds.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.edit.lo != b.edit.lo) return a.edit.lo < b.edit.lo;
      if (a.keeps_inside != b.keeps_inside) return !a.keeps_inside;
      return a.keeps_inside ? a.edit.hi < b.edit.hi : a.edit.hi > b.edit.hi;
    });
    const Candidate* last = nullptr;
    for (Candidate& c : candidates) {
      const bool meets = last != nullptr && c.edit.lo < last->edit.hi;
      if (meets && c.edit.hi <= last->edit.hi && !last->keeps_inside) {
        c.note.what = "`" + gates[c.note.gate].outcome.selector + "`: went with the code around it";
        plan_.changes.push_back(c.note);
      } else if (meets) {
        plan_.left.push_back(
            Note{c.note.at, c.note.gate, "it overlaps another change: run `--fix` again to rewrite it"});
      } else {
        plan_.edits.push_back(c.edit);
        plan_.changes.push_back(c.note);
        last = &c;
      }
    }
    if (!crates.empty()) drop_idle_scopes(gates, crates);
    std::sort(plan_.changes.begin(), plan_.changes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    std::sort(plan_.left.begin(), plan_.left.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    return std::move(plan_);
  }

  // A scope whose item holds no gate changes nothing, so it goes; the gates
  // a round rewrites leave their scope to the next round. Only a scope of
  // the package's own names, that knows its gates by the same name, and on
  // an item whose end is certain; no edit may touch it.
  void drop_idle_scopes(const std::vector<Gate>& gates, const std::vector<std::string>& crates) {
    for (size_t h = 0; h + 1 < t_.size(); ++h) {
      if (!is_outer_attribute(t_, h) || !is_scope(h + 1, crates)) continue;
      std::optional<ItemSpan> item = item_at(s_, t_, runs_, h);
      if (!item) continue;
      const uint32_t lo = t_[item->first].lo;
      const uint32_t hi = t_[item->end - 1].hi;
      if (std::any_of(gates.begin(), gates.end(),
                      [&](const Gate& g) { return g.use.call_lo < hi && g.use.call_hi > lo; }))
        continue;
      const Edit gone = layout_.removal(t_[h].lo, t_[t_[h + 1].partner].hi);
      auto at = std::lower_bound(plan_.edits.begin(), plan_.edits.end(), gone.lo,
                                 [](const Edit& e, uint32_t x) { return e.hi <= x; });
      if (at != plan_.edits.end() && at->lo < gone.hi) continue;
      plan_.edits.insert(at, gone);
      plan_.scopes.push_back(Note{t_[h].lo, 0,
                                  "removed `#[" +
                                      std::string(s_.substr(t_[h + 2].lo, t_[t_[h + 1].partner].lo - t_[h + 2].lo)) +
                                      "]`, which holds no gate"});
    }
  }

  // Whether the brackets at `open` hold `name::scope`, `::name::scope`, and
  // at most the arguments `(name)` or `(::name)`, `name` one of `crates`.
  bool is_scope(size_t open, const std::vector<std::string>& crates) const {
    const size_t close = t_[open].partner;
    size_t i = open + 1;
    auto path_sep = [&](size_t k) {
      return k + 1 < close && t_[k].kind == Kind::Punct && t_[k].ch == ':' && t_[k + 1].kind == Kind::Punct &&
             t_[k + 1].ch == ':';
    };
    auto crate_at = [&](size_t k) {
      return k < close && t_[k].kind == Kind::Ident && std::find(crates.begin(), crates.end(), text(k)) != crates.end();
    };
    if (path_sep(i)) i += 2;
    if (!crate_at(i)) return false;
    const std::string_view name = text(i);
    if (!path_sep(i + 1) || !is_ident(i + 3, "scope")) return false;
    i += 4;
    if (i == close) return true;
    if (t_[i].kind != Kind::Open || t_[i].ch != '(' || t_[i].partner + 1 != close) return false;
    size_t k = i + 1;
    if (path_sep(k)) k += 2;
    return k + 1 == t_[i].partner && is_ident(k, name);
  }

 private:
  std::string_view text(size_t i) const { return lexer::text(s_, t_[i]); }
  bool is_ident(size_t i, std::string_view w) const {
    return i < t_.size() && t_[i].kind == Kind::Ident && text(i) == w;
  }
  size_t after(size_t i) const { return t_[i].kind == Kind::Open ? t_[i].partner + 1 : i + 1; }

  // The byte ranges of the outermost `macro_rules!` bodies, in order.
  void macro_bodies() {
    for (size_t i = 0; i + 3 < t_.size(); ++i) {
      if (!(is_ident(i, "macro_rules") && t_[i + 1].kind == Kind::Punct && t_[i + 1].ch == '!' &&
            t_[i + 2].kind == Kind::Ident && t_[i + 3].kind == Kind::Open))
        continue;
      bodies_.push_back(Range{t_[i + 3].lo, t_[t_[i + 3].partner].hi});
      i = t_[i + 3].partner;  // one inside it is inside it
    }
  }

  bool in_macro_body(uint32_t at) const {
    auto it = std::upper_bound(bodies_.begin(), bodies_.end(), at, [](uint32_t a, const Range& r) { return a < r.lo; });
    return it != bodies_.begin() && at < std::prev(it)->hi;
  }

  // Each item once, however many gates it carries.
  std::optional<ItemSpan> item(size_t hash) {
    const size_t first = runs_.first(hash);
    auto it = items_.find(first);
    if (it == items_.end()) it = items_.emplace(first, item_at(s_, t_, runs_, hash)).first;
    return it->second;
  }

  // The edit that settles `gate` (none when it stays as it is), or why there is none.
  std::string plan(const Gate& gate, std::optional<Edit>& edit, std::string& what, bool& keeps_inside) {
    const Outcome& o = gate.outcome;
    const Use& use = gate.use;
    if (std::string why = hands_off(use); !why.empty()) return why;
    if (o.kind == Outcome::Kind::Malformed) return "it is malformed: correct it by hand";
    if (in_macro_body(use.call_lo))
      return "it is inside a `macro_rules!` body, whose tokens are a template and not yet items: edit it by hand";
    const bool decided = o.kind == Outcome::Kind::Always || o.kind == Outcome::Kind::Never;
    const bool always = o.kind == Outcome::Kind::Always;
    const std::string sel = "`" + o.selector + "` " + (always ? "always holds: " : "never holds: ");

    const bool cfg_only = !decided && !o.cfg_only.empty();
    if (use.macro == Macro::Cfg) {
      // The `cfg!` in scope may be kestrelgate's own, imported.
      if (cfg_only) return "write `cfg!(" + o.cfg_only + ")` by hand, where no other `cfg!` is in scope";
      if (!decided) return "";
      edit = Edit{use.call_lo, use.call_hi, always ? "true" : "false"};
      what = sel + "wrote `" + edit->text + "`";
      return "";
    }
    if (s_[use.call_lo] != '#')
      return "it is inside another attribute, which decides whether it applies: edit it by hand";
    std::optional<size_t> hash = token_at(t_, use.call_lo);
    if (!hash) return "its place in the file is unclear";
    if (!is_outer_attribute(t_, *hash))
      return "it is an inner attribute, which gates its whole module: edit it by hand";
    std::optional<ItemSpan> item = this->item(*hash);
    if (!item) return "the item it is on has no end the tool can find: edit it by hand";
    const size_t close = t_[*hash + 1].partner;
    const uint32_t attr_lo = t_[*hash].lo;
    const uint32_t attr_hi = t_[close].hi;

    if (cfg_only) {
      // The compiler's own attribute, which expands before any macro above it.
      if (use.macro == Macro::Attr && o.constness)
        return "the function is `const` where `" + o.cfg_only + "` holds: write its two forms by hand";
      std::string written = "#[cfg(" + o.cfg_only + ")]";
      if (use.macro == Macro::Attr) {
        const size_t args_end = t_[use.args].partner;
        size_t comma = use.args + 1;
        while (comma < args_end && !(t_[comma].kind == Kind::Punct && t_[comma].ch == ',')) comma = after(comma);
        if (comma + 1 >= args_end) return "it adds no attribute: edit it by hand";
        written = "#[cfg_attr(" + o.cfg_only + ", " +
                  std::string(trim(s_.substr(t_[comma + 1].lo, t_[args_end - 1].hi - t_[comma + 1].lo))) + ")]";
      }
      edit = Edit{attr_lo, attr_hi, written};
      what = "`" + o.selector + "` comes to `cfg(" + o.cfg_only + ")`: wrote `" + written + "`";
      return "";
    }
    if (!decided) {
      std::optional<Trap> trap = runs_.trap_above(*hash);
      if (!trap) return "";
      // The gate goes where the first trap was, and what lay between moves
      // below it, each with the spacing and line breaks it had.
      const uint32_t trap_lo = t_[trap->hash].lo;
      const uint32_t prev_hi = t_[*hash - 1].hi;
      const std::string_view between = s_.substr(prev_hi, attr_lo - prev_hi);
      std::string moved(s_.substr(attr_lo, attr_hi - attr_lo));
      moved += between;
      moved += s_.substr(trap_lo, prev_hi - trap_lo);
      uint32_t hi = attr_hi;
      // What followed the gate on its line now follows the last of the moved
      // attributes; after a `///` comment it would be part of the comment, so
      // it goes to a line of its own, indented as the gate was.
      const std::string_view last = text(*hash - 1);
      if (t_[*hash - 1].kind == Kind::DocComment && last.substr(0, 2) == "//") {
        while (hi < s_.size() && (s_[hi] == ' ' || s_[hi] == '\t')) ++hi;
        if (hi < s_.size() && s_[hi] != '\n' && s_[hi] != '\r')
          moved += between;
        else
          hi = attr_hi;
      }
      edit = Edit{trap_lo, hi, moved};
      keeps_inside = true;
      what = "moved the gate above `" + trap->name + "`";
      return "";
    }

    if (use.macro != Macro::Attr) {
      if (always) {
        edit = layout_.removal(attr_lo, attr_hi);
        what = sel + "removed the attribute, the item stays";
      } else {
        edit = layout_.removal(t_[item->first].lo, t_[item->end - 1].hi, true);
        what = sel + "removed the item with its attributes and doc comments";
      }
      return "";
    }

    if (!always) {
      edit = layout_.removal(attr_lo, attr_hi);
      what = sel + "removed the attribute";
      return "";
    }
    if (o.constness) {
      auto cached = const_places_.find(item->body);
      if (cached == const_places_.end()) cached = const_places_.emplace(item->body, const_place(item->body)).first;
      std::optional<uint32_t> at = cached->second;
      if (!at) return "the item has no `fn` that is not `const` yet: edit it by hand";
      // The attribute goes and `const` comes in one edit, up to where `const` goes.
      Edit gone = layout_.removal(attr_lo, attr_hi);
      if (gone.hi > *at) return "the item has no `fn` after the attribute: edit it by hand";
      edit = Edit{gone.lo, *at, std::string(s_.substr(gone.hi, *at - gone.hi)) + "const "};
      what = sel + "made the function `const`";
      return "";
    }
    // `attr(selector, A, B)` becomes `#[A]` and `#[B]`, each on its own line
    // when the gate had a line of its own.
    std::vector<std::string_view> attributes;
    const size_t args = use.args;
    const size_t args_end = t_[args].partner;
    bool first = true;
    size_t lo = args + 1;
    for (size_t j = args + 1; j <= args_end; j = j < args_end ? after(j) : args_end + 1) {
      if (j == args_end || (t_[j].kind == Kind::Punct && t_[j].ch == ',')) {
        if (!first && j > lo) attributes.push_back(trim(s_.substr(t_[lo].lo, t_[j - 1].hi - t_[lo].lo)));
        first = false;
        lo = j + 1;
      }
    }
    if (attributes.empty()) {
      edit = layout_.removal(attr_lo, attr_hi);
      what = sel + "removed the attribute, which adds nothing";
      return "";
    }
    std::optional<std::string_view> indent = layout_.indentation(attr_lo);
    const std::string_view line_break = layout_.line_break(layout_.line_of(attr_hi));
    std::string out;
    for (std::string_view a : attributes) {
      if (!out.empty()) out += indent ? std::string(line_break) + std::string(*indent) : std::string(" ");
      out += "#[" + std::string(a) + "]";
    }
    edit = Edit{attr_lo, attr_hi, out};
    what = sel + "wrote ";
    for (size_t k = 0; k < attributes.size(); ++k)
      what += (k > 0 ? ", `#[" : "`#[") + std::string(attributes[k]) + "]`";
    return "";
  }

  // Where `attr(.., const)` puts `const`: before the qualifiers in front of
  // the item's top-level `fn`, after its visibility.
  std::optional<uint32_t> const_place(size_t body) const {
    for (size_t k = body; k < t_.size(); k = after(k)) {
      if (t_[k].kind == Kind::Open && t_[k].ch == '{') return std::nullopt;
      if (t_[k].kind == Kind::Punct && t_[k].ch == ';') return std::nullopt;
      if (t_[k].kind == Kind::Close) return std::nullopt;
      if (!is_ident(k, "fn")) continue;
      size_t j = k;
      if (j > body && t_[j - 1].kind == Kind::Literal && j - 1 > body && is_ident(j - 2, "extern"))
        j -= 2;
      else if (j > body && is_ident(j - 1, "extern"))
        j -= 1;
      if (j > body && is_ident(j - 1, "unsafe")) --j;
      if (j > body && is_ident(j - 1, "async")) --j;
      if (j > body && is_ident(j - 1, "const")) return std::nullopt;
      return t_[j].lo;
    }
    return std::nullopt;
  }

  std::string_view s_;
  const std::vector<Token>& t_;
  AttributeRuns runs_;
  Layout layout_;
  std::vector<Range> bodies_;
  std::unordered_map<size_t, std::optional<ItemSpan>> items_;         // by the item's first token
  std::unordered_map<size_t, std::optional<uint32_t>> const_places_;  // by the item's body
  Plan plan_;
};

}  // namespace

Plan plan_fixes(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates) {
  return Planner(source, tokens, gates).run(gates);
}

Plan plan_fixes(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates,
                const ImportContext& imports, const std::vector<std::string>& crates) {
  Planner planner(source, tokens, gates);
  Plan plan = planner.run(gates, crates);
  tidy_imports(source, tokens, gates, imports, plan);
  return plan;
}

std::string apply_edits(std::string_view source, const std::vector<Edit>& edits) {
  std::string out;
  out.reserve(source.size());
  uint32_t at = 0;
  for (const Edit& e : edits) {
    out.append(source.substr(at, e.lo - at));
    out += e.text;
    at = e.hi;
  }
  out.append(source.substr(at));
  return out;
}

std::optional<GateSite> gate_site(const Use& use) {
  if (use.macro == Macro::Cfg) return std::nullopt;
  return GateSite{use.call_lo, use.macro == Macro::Attr};
}

std::vector<GateSite> gate_sites(const std::vector<Gate>& gates) {
  std::vector<GateSite> sites;
  for (const Gate& g : gates)
    if (std::optional<GateSite> site = gate_site(g.use)) sites.push_back(*site);
  return sites;
}

std::optional<Trap> trap_above(std::string_view source, const std::vector<lexer::Token>& tokens,
                               const AttributeRuns& runs, const Use& use) {
  if (use.macro == Macro::Cfg || source[use.call_lo] != '#') return std::nullopt;
  std::optional<size_t> hash = token_at(tokens, use.call_lo);
  if (!hash || !is_outer_attribute(tokens, *hash)) return std::nullopt;
  return runs.trap_above(*hash);
}

}  // namespace kg::tool
