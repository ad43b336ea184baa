#include "scan.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kg::tool {

namespace {

constexpr std::array<std::string_view, 10> kNames = {"stable", "beta", "nightly", "since", "before",
                                                     "not",    "any",  "all",     "attr",  "cfg"};

std::optional<Macro> macro_of(std::string_view name) {
  for (size_t k = 0; k < kNames.size(); ++k)
    if (kNames[k] == name) return static_cast<Macro>(k);
  return std::nullopt;
}

// `r#since` names what `since` names.
std::string_view unraw(std::string_view name) { return name.substr(0, 2) == "r#" ? name.substr(2) : name; }

// The standard macros that evaluate their arguments as expressions, and the
// arguments [first, last] they do not: the format string, and for `write!`
// the destination before it.
struct Evaluating {
  std::string_view name;
  size_t first;
  size_t last;
};
constexpr size_t kNone = static_cast<size_t>(-1);
constexpr Evaluating kEvaluating[] = {
    {"assert", 1, 1},
    {"assert_eq", 2, 2},
    {"assert_ne", 2, 2},
    {"debug_assert", 1, 1},
    {"debug_assert_eq", 2, 2},
    {"debug_assert_ne", 2, 2},
    {"print", 0, 0},
    {"println", 0, 0},
    {"eprint", 0, 0},
    {"eprintln", 0, 0},
    {"format", 0, 0},
    {"format_args", 0, 0},
    {"write", 0, 1},
    {"writeln", 0, 1},
    {"panic", 0, 0},
    {"unreachable", 0, 0},
    {"todo", 0, 0},
    {"unimplemented", 0, 0},
    {"dbg", kNone, kNone},
    {"vec", kNone, kNone},
};

// What a name stands for in one scope: kestrelgate's (one of its macros, or
// the crate itself) or something else.
struct Name {
  bool ours = false;
  Macro macro = Macro::Cfg;
  size_t via = kNoImport;
};

// A glob import: of kestrelgate, of the module around (`super::*`), or of
// something the tool does not see into.
struct Glob {
  enum class Kind : uint8_t { Ours, Super, Unknown };
  Kind kind = Kind::Unknown;
  uint32_t lo = 0;  // the `use` item, for notes
  uint32_t hi = 0;
};

// What a name resolves to.
struct Found {
  enum class Kind : uint8_t { None, Ours, Other, Unknown, Unsure };
  Kind kind = Kind::None;
  Macro macro = Macro::Cfg;
  size_t via = kNoImport;
  bool glob = false;  // Ours: through a glob import, which a `#[macro_use]` crate's name makes ambiguous
  std::string why;    // Unsure: what else it may be
};

Found ours(Macro m, size_t via = kNoImport) {
  Found f;
  f.kind = Found::Kind::Ours;
  f.macro = m;
  f.via = via;
  return f;
}
Found of_kind(Found::Kind kind, std::string why = {}) {
  Found f;
  f.kind = kind;
  f.why = std::move(why);
  return f;
}

// The names one module or block brings in, wherever they stand in it: its
// imports and items, by namespace as far as the macros need them.
struct Frame {
  bool module = false;
  size_t home = 0;       // the frame of its module: itself for a module
  size_t outer = kNone;  // the frame of the module that `super` names, when it is in this file
  std::unordered_map<std::string_view, Name> macros;
  std::unordered_map<std::string_view, Name> types;  // modules, types, crates
  std::vector<Glob> globs;
  // What it and the frames out to its module make of a name, found once:
  // a frame is complete before anything inside it is looked up.
  mutable std::unordered_map<std::string_view, Found> macro_seen;
  mutable std::unordered_map<std::string_view, Found> crate_seen;
  mutable std::unordered_map<std::string_view, Found> module_macro_seen;  // itself alone, for `super::*`
  mutable std::unordered_map<std::string_view, Found> module_crate_seen;
  bool empty() const { return macros.empty() && types.empty() && globs.empty(); }
};

// A path as far as the macros need it: `a`, `a::b` or `::a::b`; longer
// paths name nothing of kestrelgate's and keep only their length.
struct PathRef {
  bool absolute = false;
  std::array<std::string_view, 2> segs;
  size_t count = 0;
  size_t first = 0;  // token index of the first segment
  size_t last = 0;   // token index of the last segment
  size_t end = 0;    // token index after the path
};

// The path of a `use` leaf as far as imports need it: its first two
// segments, its last, and its length, so that a long shared prefix is never
// copied per leaf.
struct UsePath {
  std::array<std::string_view, 2> head;
  std::string_view last;
  std::string_view before_last;
  size_t size = 0;

  void push(std::string_view seg) {
    if (size < head.size()) head[size] = seg;
    before_last = last;
    last = seg;
    ++size;
  }
  // Only right after a push.
  void pop() {
    --size;
    last = before_last;
  }
  bool empty() const { return size == 0; }
  std::string_view operator[](size_t k) const { return head[k]; }
  std::string_view back() const { return last; }
};

// One leaf of a `use` tree: the path it imports and the name it binds.
struct Leaf {
  UsePath path;
  std::string_view alias;
  bool aliased = false;
  bool glob = false;
  bool absolute = false;  // `use ::a::b`
  size_t use = 0;         // token index of `use`
  size_t end = 0;         // of its `;`
  size_t token = 0;       // of the name it binds
  bool visible = false;
  std::string_view name() const { return aliased ? alias : path.back(); }
};

// Where the walk is: inside the arguments of a macro that may not evaluate
// them as expressions, and which.
struct Context {
  std::string_view inside;
};

bool standard(std::string_view crate) { return crate == "std" || crate == "core" || crate == "alloc"; }

// The standard library's macros whose names a `use` may bring in.
bool standard_macro(std::string_view name) {
  constexpr std::string_view kOthers[] = {"cfg",           "stringify", "concat",      "matches",       "env",
                                          "option_env",    "include",   "include_str", "file",          "line",
                                          "include_bytes", "column",    "module_path", "compile_error", "thread_local"};
  return std::any_of(std::begin(kEvaluating), std::end(kEvaluating),
                     [&](const Evaluating& e) { return e.name == name; }) ||
         std::find(std::begin(kOthers), std::end(kOthers), name) != std::end(kOthers);
}

class Scanner {
 public:
  Scanner(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<std::string>& crates,
          const CrateRoot& root)
      : s_(source),
        t_(tokens),
        edition2015_(root.edition2015),
        lent_(root.lent),
        macro_use_other_(root.macro_use_other) {
    for (const std::string& c : crates) crates_.emplace(c);
    for (const std::string& c : root.bound) bound_.emplace(c);
  }

  /// What each `include!` lends the file it includes.
  std::vector<Lent> probe() {
    probing_ = true;
    run();
    return std::move(probed_);
  }

  Scan run() {
    // The walks below recurse once per delimiter level.
    if (too_deep(t_)) return {};
    // Room for the uses at once, as each is a macro call or an attribute:
    // grown by doubling, they would be held twice while they move.
    size_t calls = 0;
    for (size_t i = 0; i + 2 < t_.size(); ++i)
      if ((ident(i, i + 2) && is_punct(i + 1, i + 2, '!') && t_[i + 2].kind == lexer::Kind::Open) ||
          (is_punct(i, i + 2, '#') && (is_open(i + 1, i + 2, '[') || is_punct(i + 1, i + 2, '!'))))
        ++calls;
    out_.uses.reserve(calls);
    scope(0, t_.size(), true, Context{}, false);
    // Sorting takes a buffer of half the uses, which mostly come in order.
    auto before = [](const Use& a, const Use& b) { return a.call_lo < b.call_lo; };
    if (!std::is_sorted(out_.uses.begin(), out_.uses.end(), before))
      std::stable_sort(out_.uses.begin(), out_.uses.end(), before);
    return std::move(out_);
  }

 private:
  std::string_view text(size_t i) const { return lexer::text(s_, t_[i]); }
  bool ident(size_t i, size_t end) const { return i < end && t_[i].kind == lexer::Kind::Ident; }
  bool is_ident(size_t i, size_t end, std::string_view word) const { return ident(i, end) && text(i) == word; }
  bool is_punct(size_t i, size_t end, char ch) const {
    return i < end && t_[i].kind == lexer::Kind::Punct && t_[i].ch == ch;
  }
  bool is_open(size_t i, size_t end, char ch) const {
    return i < end && t_[i].kind == lexer::Kind::Open && t_[i].ch == ch;
  }
  bool is_path_sep(size_t i, size_t end) const {
    return is_punct(i, end, ':') && t_[i].joint && is_punct(i + 1, end, ':');
  }
  // The index after a token, past its whole group when it opens one.
  size_t after(size_t i) const { return t_[i].kind == lexer::Kind::Open ? t_[i].partner + 1 : i + 1; }
  std::string_view bytes(uint32_t lo, uint32_t hi) const { return s_.substr(lo, hi - lo); }

  bool parse_path(size_t i, size_t end, PathRef& p) const {
    p = PathRef{};
    if (is_path_sep(i, end)) {
      p.absolute = true;
      i += 2;
    }
    if (!ident(i, end)) return false;
    p.first = i;
    for (;;) {
      if (p.count < p.segs.size()) p.segs[p.count] = unraw(text(i));
      ++p.count;
      p.last = i++;
      if (is_path_sep(i, end) && ident(i + 2, end)) {
        i += 2;
        continue;
      }
      break;
    }
    p.end = i;
    return true;
  }

  // Whether the item whose first token after its visibility is `item`
  // carries the outer attribute `#[word]`.
  bool has_attribute(size_t item, std::string_view word) const {
    size_t k = item;
    if (k >= 1 && is_ident(k - 1, k, "pub"))
      --k;
    else if (k >= 2 && t_[k - 1].kind == lexer::Kind::Close && t_[k - 1].ch == ')' && t_[k - 1].partner >= 1 &&
             is_ident(t_[k - 1].partner - 1, k, "pub"))
      k = t_[k - 1].partner - 1;
    while (k >= 1) {
      if (t_[k - 1].kind == lexer::Kind::DocComment) {
        --k;
        continue;
      }
      if (k < 2 || t_[k - 1].kind != lexer::Kind::Close || t_[k - 1].ch != ']') break;
      size_t open = t_[k - 1].partner;
      if (open == 0 || !is_punct(open - 1, k, '#')) break;
      if (is_ident(open + 1, k, word) && open + 2 == k - 1) return true;
      k = open - 1;
    }
    return false;
  }

  // ---- Resolution ----

  // `name` among the globs of `f`: two that may both bring it leave it ambiguous.
  Found glob_macro(const Frame& f, std::string_view name, size_t depth) const {
    bool mine = false;
    Found found;
    std::string other;  // a glob that may bring something else
    for (const Glob& g : f.globs) {
      Found r;
      if (g.kind == Glob::Kind::Ours) {
        if (std::optional<Macro> m = macro_of(name)) r = ours(*m);
      } else if (g.kind == Glob::Kind::Super && f.outer != kNone && depth < kMaxNesting) {
        r = module_macro(f.outer, name, depth + 1);
      } else {
        r = of_kind(Found::Kind::Unknown);
      }
      if (r.kind == Found::Kind::Unsure) return r;
      if (r.kind == Found::Kind::Ours) {
        if (!mine) found = r;
        mine = true;
      } else if (r.kind != Found::Kind::None && other.empty()) {
        other = std::string(bytes(g.lo, g.hi));
      }
    }
    found.glob = mine;
    if (mine && !other.empty()) {
      found.kind = Found::Kind::Unsure;
      found.why = "`" + std::string(name) + "` may also come from `" + other + "`, which the tool cannot see into";
    }
    if (mine) return found;
    return of_kind(other.empty() ? Found::Kind::None : Found::Kind::Unknown);
  }

  // `name` as the module of frame `m` has it, for a `use super::*` below it.
  Found module_macro(size_t m, std::string_view name, size_t depth) const {
    const Frame& f = frames_[m];
    auto seen = f.module_macro_seen.find(name);
    if (seen != f.module_macro_seen.end()) return seen->second;
    Found r;
    auto it = f.macros.find(name);
    if (it != f.macros.end())
      r = it->second.ours ? ours(it->second.macro, it->second.via) : of_kind(Found::Kind::Other);
    else
      r = glob_macro(f, name, depth);
    f.module_macro_seen.emplace(name, r);
    return r;
  }

  // What the frame busy_[k] and those below it out to its module make of
  // `name`. A glob that would clash with a name further out is an error, so
  // one that only may bring it yields.
  Found macro_from(size_t k, std::string_view name) const {
    const Frame& f = frames_[busy_[k]];
    auto seen = f.macro_seen.find(name);
    if (seen != f.macro_seen.end()) return seen->second;
    Found r;
    auto it = f.macros.find(name);
    if (it != f.macros.end()) {
      r = it->second.ours ? ours(it->second.macro, it->second.via) : of_kind(Found::Kind::Other);
    } else {
      r = glob_macro(f, name, 0);
      if (r.kind == Found::Kind::None || r.kind == Found::Kind::Unknown)
        r = k > 0 && busy_[k - 1] >= f.home ? macro_from(k - 1, name) : Found{};
    }
    f.macro_seen.emplace(name, r);
    return r;
  }

  // A path-less macro name where the walk is: the scopes out to the module,
  // then the `#[macro_use]` prelude.
  Found lookup_macro(std::string_view name) const {
    if (!busy_.empty() && busy_.back() >= module_) {
      Found r = macro_from(busy_.size() - 1, name);
      // The compiler calls a name both a glob and the `#[macro_use]` prelude
      // bring ambiguous (E0659), and picks neither.
      if (r.kind == Found::Kind::Ours && r.glob && !macro_use_other_.empty()) {
        r.kind = Found::Kind::Unsure;
        r.why = "`#[macro_use] extern crate " + std::string(macro_use_other_) + ";` may bring a `" + std::string(name) +
                "` of its own, which makes the glob's ambiguous";
      }
      if (r.kind != Found::Kind::None) return r;
    }
    std::optional<Macro> m = macro_of(name);
    if (m && macro_use_ours_) {
      // Of two `#[macro_use]` crates, the later one's macro wins.
      Found f = ours(*m);
      if (!macro_use_other_.empty()) {
        f.kind = Found::Kind::Unsure;
        f.why = "`#[macro_use] extern crate " + std::string(macro_use_other_) + ";` may bring a `" + std::string(name) +
                "` of its own";
      }
      return f;
    }
    return {};
  }

  // `name` as a module, type or crate: the frame's own names, then what
  // `super::*` brings.
  Found own_crate(const Frame& f, std::string_view name, size_t depth) const {
    auto it = f.types.find(name);
    if (it != f.types.end()) return of_kind(it->second.ours ? Found::Kind::Ours : Found::Kind::Other);
    for (const Glob& g : f.globs)
      if (g.kind == Glob::Kind::Super && f.outer != kNone && depth < kMaxNesting) {
        Found r = module_crate(f.outer, name, depth + 1);
        if (r.kind != Found::Kind::None) return r;
      }
    return {};
  }

  Found module_crate(size_t m, std::string_view name, size_t depth) const {
    const Frame& f = frames_[m];
    auto seen = f.module_crate_seen.find(name);
    if (seen != f.module_crate_seen.end()) return seen->second;
    Found r = own_crate(f, name, depth);
    f.module_crate_seen.emplace(name, r);
    return r;
  }

  Found crate_from(size_t k, std::string_view name) const {
    const Frame& f = frames_[busy_[k]];
    auto seen = f.crate_seen.find(name);
    if (seen != f.crate_seen.end()) return seen->second;
    Found r = own_crate(f, name, 0);
    if (r.kind == Found::Kind::None && k > 0 && busy_[k - 1] >= f.home) r = crate_from(k - 1, name);
    f.crate_seen.emplace(name, r);
    return r;
  }

  // The first segment of a path: a local name before the crates, unless
  // the path begins with `::`.
  bool is_crate(std::string_view name, bool absolute) const {
    if (absolute && edition2015_) return bound_.count(name) != 0;
    if (!absolute && !busy_.empty() && busy_.back() >= module_) {
      Found r = crate_from(busy_.size() - 1, name);
      if (r.kind != Found::Kind::None) return r.kind == Found::Kind::Ours;
    }
    auto it = crate_wide_.find(name);
    if (it != crate_wide_.end()) return it->second;
    return crates_.count(name) != 0;
  }

  Found two_segments(const PathRef& p) const {
    // `self::since` and `super::since`: what that module of this file binds.
    if (p.count == 2 && !p.absolute && (p.segs[0] == "self" || p.segs[0] == "super")) {
      const size_t m = p.segs[0] == "self" ? module_ : frames_[module_].outer;
      if (m == kNone || m >= frames_.size()) return {};
      Found r = module_macro(m, p.segs[1], 0);
      return r.kind == Found::Kind::Ours || r.kind == Found::Kind::Unsure ? r : Found{};
    }
    if (p.count == 2 && is_crate(p.segs[0], p.absolute))
      if (std::optional<Macro> m = macro_of(p.segs[1])) return ours(*m);
    return {};
  }

  Found resolve_attribute(const PathRef& p) const {
    // `macro_rules!` macros are never attributes, so only imports count.
    if (p.count == 1 && !p.absolute) return lookup_macro(p.segs[0]);
    return two_segments(p);
  }

  Found resolve_bang(const PathRef& p) const {
    if (p.count != 1 || p.absolute) return two_segments(p);
    std::string_view name = p.segs[0];
    // A `macro_rules!` in scope comes before any import.
    if (textual_count_.count(name) != 0) return of_kind(Found::Kind::Other);
    Found f = lookup_macro(name);
    if (f.kind == Found::Kind::Ours && !textual_unknown_.empty()) {
      f.kind = Found::Kind::Unsure;
      f.why = "`#[macro_use] mod " + std::string(textual_unknown_.back()) + ";` may define a `" + std::string(name) +
              "!` of its own in another file";
    }
    return f;
  }

  // The standard macro `p` names when it evaluates its arguments, or none.
  const Evaluating* evaluating(const PathRef& p) const {
    std::string_view name;
    if (p.count == 1 && !p.absolute) {
      name = p.segs[0];
      if (textual_count_.count(name) != 0 || !textual_unknown_.empty() || !macro_use_other_.empty()) return nullptr;
      if (lookup_macro(name).kind != Found::Kind::None) return nullptr;
    } else if (p.count == 2 && standard(p.segs[0])) {
      name = p.segs[1];
    } else {
      return nullptr;
    }
    for (const Evaluating& e : kEvaluating)
      if (e.name == name) return &e;
    return nullptr;
  }

  // ---- Scopes ----

  // The items of one module or block: the names its `use`s and items bring
  // in hold for all of it, wherever they stand; a module sees none of its
  // parent's. `macro_rules!` names hold from their definition to the end of
  // the block or module, or further after a `#[macro_use]` module.
  void scope(size_t begin, size_t end, bool module, Context ctx, bool macro_use) {
    const size_t frame = frames_.size();
    Frame f;
    f.module = module;
    f.home = module ? frame : module_;
    if (!frames_.empty()) f.outer = module ? module_ : frames_[module_].outer;
    frames_.push_back(std::move(f));
    const size_t saved_module = module_;
    if (module) module_ = frame;
    busy_.push_back(frame);
    build(begin, end, frame);
    if (frame == 0)
      for (const auto& [name, m] : lent_) frames_[0].macros.emplace(name, Name{true, m, kNoImport});
    // What was looked up while its names were still coming in is forgotten.
    frames_[frame].macro_seen.clear();
    frames_[frame].crate_seen.clear();
    frames_[frame].module_macro_seen.clear();
    frames_[frame].module_crate_seen.clear();
    if (frames_[frame].empty()) busy_.pop_back();
    const size_t textual = textual_.size();
    walk(begin, end, ctx);
    if (!(module && macro_use)) pop_textual(textual);
    if (!busy_.empty() && busy_.back() == frame) busy_.pop_back();
    frames_.pop_back();
    module_ = saved_module;
  }

  void pop_textual(size_t mark) {
    for (; textual_.size() > mark; textual_.pop_back()) {
      auto& [name, unknown] = textual_.back();
      if (unknown) {
        textual_unknown_.pop_back();
      } else if (--textual_count_[name] == 0) {
        textual_count_.erase(name);
      }
    }
  }

  bool visible(size_t use) const {
    if (use >= 1 && is_ident(use - 1, use, "pub")) return true;
    return use >= 2 && t_[use - 1].kind == lexer::Kind::Close && t_[use - 1].ch == ')' && t_[use - 1].partner >= 1 &&
           is_ident(t_[use - 1].partner - 1, use, "pub");
  }

  void build(size_t begin, size_t end, size_t frame) {
    std::vector<Leaf> leaves;
    for (size_t i = begin; i < end; i = after(i)) {
      if (is_ident(i, end, "use")) {
        size_t stop = i + 1;
        while (stop < end && !is_punct(stop, end, ';')) stop = after(stop);
        const size_t first = leaves.size();
        use_tree(i + 1, stop, {}, leaves);
        const bool shown = visible(i);
        for (size_t k = first; k < leaves.size(); ++k) {
          leaves[k].use = i;
          leaves[k].end = stop;
          leaves[k].visible = shown;
        }
      } else if (is_ident(i, end, "extern") && is_ident(i + 1, end, "crate") && ident(i + 2, end)) {
        extern_crate(i, end);
      } else if ((is_ident(i, end, "mod") || is_ident(i, end, "struct") || is_ident(i, end, "enum") ||
                  is_ident(i, end, "union") || is_ident(i, end, "trait") || is_ident(i, end, "type")) &&
                 ident(i + 1, end)) {
        frames_[frame].types.emplace(unraw(text(i + 1)), Name{});
      } else if (is_ident(i, end, "macro") && ident(i + 1, end)) {
        frames_[frame].macros.emplace(unraw(text(i + 1)), Name{});
      }
    }
    if (leaves.empty()) return;

    // Aliases of the crate first, as later leaves may go through them: each
    // name found to be the crate is followed once through the leaves it starts.
    std::unordered_map<std::string_view, std::vector<const Leaf*>> renames;
    for (const Leaf& leaf : leaves)
      if (!leaf.glob && leaf.path.size == 1) renames[leaf.path[0]].push_back(&leaf);
    std::vector<std::string_view> found;
    for (const auto& entry : renames)
      for (const Leaf* leaf : entry.second)
        if (is_crate(entry.first, leaf->absolute || edition2015_)) {
          found.push_back(entry.first);
          break;
        }
    std::unordered_set<std::string_view> aliases;
    while (!found.empty()) {
      std::string_view from = found.back();
      found.pop_back();
      auto it = renames.find(from);
      if (it == renames.end()) continue;
      for (const Leaf* leaf : it->second) {
        std::string_view name = leaf->aliased ? leaf->alias : leaf->path[0];
        if (name != "_" && aliases.insert(name).second) {
          frames_[frame].types[name] = Name{true};
          found.push_back(name);
        }
      }
    }
    Frame& f = frames_[frame];
    // What was looked up before the aliases came in is forgotten.
    auto forget = [&f] {
      f.macro_seen.clear();
      f.crate_seen.clear();
      f.module_macro_seen.clear();
      f.module_crate_seen.clear();
    };
    // Another import of the name, in whichever namespace it is; the compiler
    // refuses two of one name in one namespace, so kestrelgate's keeps its
    // own. Of the standard library the tool knows which are macros: `use
    // std::any;` is a module.
    auto other = [&f](const Leaf& leaf) {
      if (!standard(leaf.path[0]) || standard_macro(leaf.path.back())) f.macros.emplace(leaf.name(), Name{});
      f.types.emplace(leaf.name(), Name{});
    };
    auto named = [&](const Leaf& leaf) {
      return !leaf.glob && !leaf.path.empty() && leaf.name() != "_" &&
             !(leaf.path.size == 1 && aliases.count(leaf.name()) != 0);
    };
    auto of_macro = [](const Leaf& leaf) { return leaf.path.size == 2 && macro_of(leaf.path[1]).has_value(); };
    // The names that cannot be kestrelgate's first, as they may hide the
    // crate from the other leaves (`use other as kestrelgate;`).
    forget();
    for (const Leaf& leaf : leaves)
      if (named(leaf) && !of_macro(leaf)) other(leaf);
    forget();
    for (const Leaf& leaf : leaves) {
      if (!named(leaf) || !of_macro(leaf)) continue;
      if (!is_crate(leaf.path[0], leaf.absolute || edition2015_)) {
        other(leaf);
        continue;
      }
      Import import;
      import.use = leaf.use;
      import.end = leaf.end;
      import.leaf = leaf.token;
      import.name = leaf.name();
      import.scope_begin = begin;
      import.scope_end = end;
      import.visible = leaf.visible;
      f.macros[leaf.name()] = Name{true, *macro_of(leaf.path[1]), out_.imports.size()};
      out_.imports.push_back(import);
    }
    for (const Leaf& leaf : leaves) {
      if (!leaf.glob) continue;
      Glob g;
      g.lo = t_[leaf.use].lo;
      g.hi = t_[leaf.end < t_.size() ? leaf.end : leaf.use].hi;
      if (leaf.path.size == 1 && leaf.path[0] == "super")
        g.kind = Glob::Kind::Super;
      else if (leaf.path.size == 1 && is_crate(leaf.path[0], leaf.absolute || edition2015_))
        g.kind = Glob::Kind::Ours;
      f.globs.push_back(g);
    }
  }

  // One `use` tree in [i, end) under `prefix`.
  void use_tree(size_t i, size_t end, UsePath prefix, std::vector<Leaf>& leaves) {
    bool absolute = false;
    if (prefix.empty() && is_path_sep(i, end)) {
      i += 2;
      absolute = true;
    }
    size_t last = i;
    while (i < end) {
      if (ident(i, end)) {
        last = i;
        prefix.push(unraw(text(i++)));
        if (is_path_sep(i, end)) {
          i += 2;
          continue;
        }
        Leaf leaf;
        leaf.absolute = absolute;
        leaf.token = last;
        // `kestrelgate::{self}` imports the crate itself.
        if (prefix.size > 1 && prefix.back() == "self") prefix.pop();
        leaf.path = prefix;
        if (is_ident(i, end, "as") && ident(i + 1, end)) {
          leaf.aliased = true;
          leaf.alias = unraw(text(i + 1));
          leaf.token = i + 1;
        }
        leaves.push_back(leaf);
        return;
      }
      if (is_punct(i, end, '*')) {
        Leaf leaf;
        leaf.path = prefix;
        leaf.glob = true;
        leaf.absolute = absolute;
        leaf.token = i;
        leaves.push_back(leaf);
        return;
      }
      if (is_open(i, end, '{')) {
        size_t close = t_[i].partner;
        size_t lo = i + 1;
        for (size_t j = lo; j <= close; j = j < close ? after(j) : close + 1) {
          if (j == close || is_punct(j, close, ',')) {
            if (j > lo) {
              const size_t first = leaves.size();
              use_tree(lo, j, prefix, leaves);
              for (size_t k = first; k < leaves.size(); ++k) leaves[k].absolute = leaves[k].absolute || absolute;
            }
            lo = j + 1;
          }
        }
      }
      return;
    }
  }

  // `extern crate kestrelgate as kg;` names the crate anew in every module,
  // and `#[macro_use]` in front of it brings in all ten macros; another
  // crate's `#[macro_use]` may bring names of its own.
  void extern_crate(size_t i, size_t end) {
    std::string_view name = unraw(text(i + 2));
    auto wide = crate_wide_.find(name);
    const bool mine = wide != crate_wide_.end() ? wide->second : crates_.count(name) != 0;
    if (is_ident(i + 3, end, "as") && ident(i + 4, end)) crate_wide_[unraw(text(i + 4))] = mine;
    if (!has_attribute(i, "macro_use")) return;
    if (mine)
      macro_use_ours_ = true;
    else
      macro_use_other_ = name;
  }

  void walk(size_t begin, size_t end, Context ctx) {
    PathRef p;
    for (size_t i = begin; i < end;) {
      const lexer::Token& t = t_[i];
      if (t.kind == lexer::Kind::Punct && t.ch == '#') {
        size_t j = is_punct(i + 1, end, '!') ? i + 2 : i + 1;
        if (is_open(j, end, '[')) {
          size_t close = t_[j].partner;
          attribute(j + 1, close, t.lo, t_[close].hi, ctx);
          i = close + 1;
          continue;
        }
      }
      if (is_ident(i, end, "macro_rules") && is_punct(i + 1, end, '!') && ident(i + 2, end) && i + 3 < end &&
          t_[i + 3].kind == lexer::Kind::Open) {
        std::string_view name = unraw(text(i + 2));
        textual_.emplace_back(name, false);
        ++textual_count_[name];
        scope(i + 4, t_[i + 3].partner, false, ctx, false);
        i = t_[i + 3].partner + 1;
        continue;
      }
      if (is_ident(i, end, "mod") && ident(i + 1, end) && is_open(i + 2, end, '{')) {
        scope(i + 3, t_[i + 2].partner, true, ctx, has_attribute(i, "macro_use"));
        i = t_[i + 2].partner + 1;
        continue;
      }
      if (is_ident(i, end, "mod") && ident(i + 1, end) && is_punct(i + 2, end, ';')) {
        // Its macros are in another file, and hold from here on.
        if (has_attribute(i, "macro_use")) {
          textual_.emplace_back(text(i + 1), true);
          textual_unknown_.push_back(text(i + 1));
        }
        i += 3;
        continue;
      }
      if (parse_path(i, end, p)) {
        size_t bang = p.end;
        if (is_punct(bang, end, '!') && bang + 1 < end && t_[bang + 1].kind == lexer::Kind::Open) {
          size_t open = bang + 1;
          size_t close = t_[open].partner;
          if (probing_ && p.count == 1 && p.segs[0] == "include") lend(t.lo);
          Found f = resolve_bang(p);
          if ((f.kind == Found::Kind::Ours || f.kind == Found::Kind::Unsure) && f.macro == Macro::Cfg)
            push(Macro::Cfg, t.lo, t_[close].hi, p.last, open, f, ctx);
          else
            arguments(p, open, close, ctx);  // another macro's input may hold gates too
          i = close + 1;
        } else {
          i = p.end;
        }
        continue;
      }
      if (t.kind == lexer::Kind::Open) {
        if (t.ch == '{')
          scope(i + 1, t.partner, false, ctx, false);
        else
          walk(i + 1, t.partner, ctx);
        i = t.partner + 1;
        continue;
      }
      ++i;
    }
  }

  // The macros' names that surely reach them where the walk is, for the
  // `include!` at byte `at`.
  void lend(uint32_t at) {
    Lent lent{at, {}};
    // Only what a scope binds by name: the prelude holds in the included
    // file anyway, and what a glob brings would rank below its own globs.
    for (size_t k = 0; k < kNames.size() && !busy_.empty() && busy_.back() >= module_; ++k) {
      const std::string_view name = kNames[k];
      // A `macro_rules!` of that name, or one a `#[macro_use] mod` may bring, comes first for `name!`.
      if (name == "cfg" && (textual_count_.count(name) != 0 || !textual_unknown_.empty())) continue;
      Found f = macro_from(busy_.size() - 1, name);
      if (f.kind == Found::Kind::Ours && f.why.empty() && !f.glob) lent.names.emplace_back(std::string(name), f.macro);
    }
    probed_.push_back(std::move(lent));
  }

  void push(Macro m, uint32_t lo, uint32_t hi, size_t name, size_t args, const Found& f, Context ctx) {
    Use use{m, lo, hi, static_cast<uint32_t>(name), static_cast<uint32_t>(args), static_cast<uint32_t>(f.via), {}};
    const bool unsure = f.kind == Found::Kind::Unsure && !f.why.empty();
    if (unsure || !ctx.inside.empty())
      use.doubts = Doubts(UseDoubts{unsure ? f.why : std::string(), std::string(ctx.inside)});
    out_.uses.push_back(std::move(use));
  }

  // The input of macro `p` in (open, close): its arguments stay expressions
  // only where a standard macro evaluates them.
  void arguments(const PathRef& p, size_t open, size_t close, Context ctx) {
    const Evaluating* e = ctx.inside.empty() ? evaluating(p) : nullptr;
    if (e == nullptr) {
      if (ctx.inside.empty()) ctx.inside = bytes(t_[p.first].lo, t_[p.last].hi);
      walk(open + 1, close, ctx);
      return;
    }
    const Context opaque{bytes(t_[p.first].lo, t_[p.last].hi)};
    size_t arg = 0;
    size_t lo = open + 1;
    for (size_t j = lo; j <= close; j = j < close ? after(j) : close + 1) {
      if (j == close || is_punct(j, close, ',')) {
        walk(lo, j, e->first != kNone && arg >= e->first && arg <= e->last ? opaque : ctx);
        ++arg;
        lo = j + 1;
      }
    }
  }

  // The contents [begin, end) of one attribute, whose call site is [lo, hi).
  void attribute(size_t begin, size_t end, uint32_t lo, uint32_t hi, Context ctx) {
    PathRef p;
    if (!parse_path(begin, end, p)) return;
    size_t k = p.end;
    bool args = k < end && t_[k].kind == lexer::Kind::Open && t_[k].partner == end - 1;
    if (k != end && !args) return;  // `#[path = value]`: a form none of the ten takes
    Found f = resolve_attribute(p);
    if ((f.kind == Found::Kind::Ours || f.kind == Found::Kind::Unsure) && f.macro != Macro::Cfg) {
      push(f.macro, lo, hi, p.last, args ? k : kNoArgs, f, ctx);
      // What `attr` adds is attributes too, and may be gates of their own.
      if (f.macro == Macro::Attr && args) attribute_list(k + 1, end - 1, ctx);
    } else if (f.kind == Found::Kind::None && p.count == 1 && !p.absolute && p.segs[0] == "cfg_attr" && args) {
      attribute_list(k + 1, end - 1, ctx);
    }
  }

  // The attributes after the first comma of `cfg_attr(...)` or `attr(...)`.
  void attribute_list(size_t begin, size_t end, Context ctx) {
    bool first = true;
    size_t lo = begin;
    for (size_t j = begin; j <= end; j = j < end ? after(j) : end + 1) {
      if (j == end || is_punct(j, end, ',')) {
        if (!first && j > lo) attribute(lo, j, t_[lo].lo, t_[j - 1].hi, ctx);
        first = false;
        lo = j + 1;
      }
    }
  }

  std::string_view s_;
  const std::vector<lexer::Token>& t_;
  std::unordered_set<std::string_view> crates_;
  const bool edition2015_;
  const std::vector<std::pair<std::string, Macro>>& lent_;
  bool probing_ = false;  // what each `include!` lends is asked for
  std::vector<Lent> probed_;
  std::unordered_set<std::string_view> bound_;
  std::unordered_map<std::string_view, bool> crate_wide_;  // `extern crate x as y`: whether `y` is kestrelgate
  bool macro_use_ours_ = false;
  std::string_view macro_use_other_;  // the last other crate under `#[macro_use]`
  std::vector<Frame> frames_;         // the scopes the walk is in, outermost first
  std::vector<size_t> busy_;          // those of them that bind anything
  size_t module_ = 0;                 // the innermost module's frame
  // The `macro_rules!` names in scope, and the `#[macro_use] mod x;` whose
  // macros the tool cannot see.
  std::vector<std::pair<std::string_view, bool>> textual_;
  std::unordered_map<std::string_view, size_t> textual_count_;
  std::vector<std::string_view> textual_unknown_;
  Scan out_;
};

}  // namespace

std::string_view macro_name(Macro m) { return kNames[static_cast<size_t>(m)]; }

std::optional<size_t> too_deep(const std::vector<lexer::Token>& tokens) {
  size_t depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == lexer::Kind::Open && ++depth > kMaxNesting) return i;
    if (tokens[i].kind == lexer::Kind::Close && depth > 0) --depth;
  }
  return std::nullopt;
}

CrateRoot read_crate_root(std::string_view source, const std::vector<lexer::Token>& tokens,
                          const std::vector<std::string>& crates) {
  CrateRoot out;
  auto word = [&](size_t i, std::string_view w) {
    return i < tokens.size() && tokens[i].kind == lexer::Kind::Ident && lexer::text(source, tokens[i]) == w;
  };
  auto name = [&](size_t i) {
    return i < tokens.size() && tokens[i].kind == lexer::Kind::Ident ? unraw(lexer::text(source, tokens[i]))
                                                                     : std::string_view();
  };
  // `#[macro_use]` just before the item at `i`.
  auto macro_use = [&](size_t i) {
    if (i < 4 || tokens[i - 1].kind != lexer::Kind::Close || tokens[i - 1].ch != ']') return false;
    const size_t open = tokens[i - 1].partner;
    return open + 3 == i && open >= 1 && tokens[open - 1].kind == lexer::Kind::Punct && tokens[open - 1].ch == '#' &&
           word(open + 1, "macro_use");
  };
  for (size_t i = 0; i + 2 < tokens.size();
       i = tokens[i].kind == lexer::Kind::Open ? static_cast<size_t>(tokens[i].partner) + 1 : i + 1) {
    if (!word(i, "extern") || !word(i + 1, "crate")) continue;
    const std::string_view crate = name(i + 2);
    if (std::find(crates.begin(), crates.end(), crate) == crates.end()) {
      if (!crate.empty() && out.macro_use_other.empty() && macro_use(i)) out.macro_use_other = std::string(crate);
      continue;
    }
    const std::string_view as = word(i + 3, "as") ? name(i + 4) : crate;
    if (!as.empty() && as != "_") out.bound.emplace_back(as);
  }
  return out;
}

std::vector<Lent> names_at_includes(std::string_view source, const std::vector<lexer::Token>& tokens,
                                    const std::vector<std::string>& crates, const CrateRoot& root) {
  return Scanner(source, tokens, crates, root).probe();
}

Scan scan(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<std::string>& crates,
          const CrateRoot& root) {
  return Scanner(source, tokens, crates, root).run();
}

std::vector<Use> find_uses(std::string_view source, const std::vector<lexer::Token>& tokens,
                           const std::vector<std::string>& crates) {
  return scan(source, tokens, crates).uses;
}

std::string hands_off(const Use& use) {
  if (!use.unsure().empty()) return "the tool cannot tell that the name is kestrelgate's: " + std::string(use.unsure());
  if (!use.inside().empty())
    return "it is inside the arguments of `" + std::string(use.inside()) +
           "!`, which may not evaluate it: edit it by hand";
  return "";
}

}  // namespace kg::tool
