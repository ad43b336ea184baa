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

// What a name in scope stands for.
struct Binding {
  std::string_view name;
  bool crate = false;  // kestrelgate itself; otherwise `macro`
  Macro macro = Macro::Cfg;
  bool crate_wide = false;  // from `extern crate`, seen in every module of the file
  uint32_t module = 0;      // the module it was bound in
};

// The names in scope, one table for the whole file: a scope's imports are
// logged as they change it and undone when the scope ends, so that entering
// and leaving a scope costs what its own imports cost. A module sees only
// the crate-wide names of the modules around it.
class Bindings {
 public:
  const Binding* lookup(std::string_view name) const {
    auto it = map_.find(name);
    if (it == map_.end()) return nullptr;
    const Binding& b = it->second;
    return b.module == module_ || b.crate_wide ? &b : nullptr;
  }
  void bind(Binding binding) {
    binding.module = module_;
    save(binding.name);
    map_[binding.name] = binding;
  }
  void unbind(std::string_view name) {
    if (lookup(name) == nullptr) return;
    save(name);
    map_.erase(name);
  }
  /// Where the log stands, to `undo` to when a scope ends.
  size_t mark() const { return log_.size(); }
  void undo(size_t mark) {
    for (; log_.size() > mark; log_.pop_back()) {
      auto& [name, old] = log_.back();
      if (old)
        map_[name] = *old;
      else
        map_.erase(name);
    }
  }
  /// Enters a new module and returns the one to go back to.
  uint32_t enter_module() {
    uint32_t outer = module_;
    module_ = ++modules_;
    return outer;
  }
  void leave_module(uint32_t outer) { module_ = outer; }

 private:
  void save(std::string_view name) {
    auto it = map_.find(name);
    log_.emplace_back(name, it == map_.end() ? std::nullopt : std::optional<Binding>(it->second));
  }

  std::unordered_map<std::string_view, Binding> map_;
  std::vector<std::pair<std::string_view, std::optional<Binding>>> log_;
  uint32_t module_ = 0;
  uint32_t modules_ = 0;
};

const Binding* lookup(const Bindings& b, std::string_view name) { return b.lookup(name); }
void unbind(Bindings& b, std::string_view name) { b.unbind(name); }
void bind(Bindings& b, Binding binding) { b.bind(binding); }

// A path as far as the macros need it: `a`, `a::b` or `::a::b`; longer
// paths name nothing of kestrelgate's and keep only their length.
struct PathRef {
  bool absolute = false;
  std::array<std::string_view, 2> segs;
  size_t count = 0;
  size_t last = 0;  // token index of the last segment
  size_t end = 0;   // token index after the path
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
};

class Scanner {
 public:
  Scanner(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<std::string>& crates)
      : s_(source), t_(tokens) {
    for (const std::string& c : crates) crates_.emplace(c);
  }

  std::vector<Use> run() {
    // The walks below recurse once per delimiter level.
    if (too_deep(t_)) return {};
    scope(0, t_.size(), true);
    std::stable_sort(out_.begin(), out_.end(), [](const Use& a, const Use& b) { return a.call_lo < b.call_lo; });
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

  bool is_crate(std::string_view name, const Bindings& b) const {
    if (crates_.count(name) != 0) return true;
    const Binding* x = lookup(b, name);
    return x != nullptr && x->crate;
  }

  bool parse_path(size_t i, size_t end, PathRef& p) const {
    p = PathRef{};
    if (is_path_sep(i, end)) {
      p.absolute = true;
      i += 2;
    }
    if (!ident(i, end)) return false;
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

  std::optional<Macro> resolve(const PathRef& p, const Bindings& b) const {
    if (p.count == 1 && !p.absolute) {
      const Binding* x = lookup(b, p.segs[0]);
      if (x != nullptr && !x->crate) return x->macro;
      return std::nullopt;
    }
    if (p.count == 2) {
      // After a leading `::` only crates count, which `extern crate` aliases are.
      const Binding* x = lookup(b, p.segs[0]);
      bool crate = crates_.count(p.segs[0]) != 0 || (x != nullptr && x->crate && (!p.absolute || x->crate_wide));
      if (crate) return macro_of(p.segs[1]);
    }
    return std::nullopt;
  }

  // The items of one module or block: the names its `use`s bring in hold
  // for all of it, wherever they stand; a module sees none of its parent's.
  void scope(size_t begin, size_t end, bool module) {
    const size_t mark = bindings_.mark();
    const uint32_t outer = module ? bindings_.enter_module() : 0;
    imports(begin, end, bindings_);
    walk(begin, end, bindings_);
    bindings_.undo(mark);
    if (module) bindings_.leave_module(outer);
  }

  void imports(size_t begin, size_t end, Bindings& b) {
    std::vector<Leaf> leaves;
    for (size_t i = begin; i < end; i = after(i)) {
      if (is_ident(i, end, "use")) {
        size_t stop = i + 1;
        while (stop < end && !is_punct(stop, end, ';')) stop = after(stop);
        use_tree(i + 1, stop, {}, leaves);
      } else if (is_ident(i, end, "extern") && is_ident(i + 1, end, "crate") && ident(i + 2, end)) {
        extern_crate(i, end, b);
      }
    }
    if (leaves.empty()) return;

    // Aliases of the crate first, as later leaves may go through them: each
    // name found to be the crate is followed once through the leaves it starts.
    std::unordered_set<std::string_view> crates;
    auto known = [&](std::string_view name) { return is_crate(name, b) || crates.count(name) != 0; };
    std::unordered_map<std::string_view, std::vector<const Leaf*>> renames;
    for (const Leaf& leaf : leaves)
      if (!leaf.glob && leaf.path.size == 1) renames[leaf.path[0]].push_back(&leaf);
    std::vector<std::string_view> found;
    for (const auto& entry : renames)
      if (is_crate(entry.first, b)) found.push_back(entry.first);
    std::vector<std::string_view> aliases;
    while (!found.empty()) {
      std::string_view from = found.back();
      found.pop_back();
      auto it = renames.find(from);
      if (it == renames.end()) continue;
      for (const Leaf* leaf : it->second) {
        std::string_view name = leaf->aliased ? leaf->alias : leaf->path[0];
        if (name != "_" && !known(name)) {
          crates.insert(name);
          aliases.push_back(name);
          found.push_back(name);
        }
      }
    }
    auto name_of = [](const Leaf& leaf) { return leaf.aliased ? leaf.alias : leaf.path.back(); };
    auto ours = [&](const Leaf& leaf) {
      return (leaf.path.size == 1 && known(leaf.path[0])) ||
             (leaf.path.size == 2 && known(leaf.path[0]) && macro_of(leaf.path[1]));
    };
    // Another import of the same name hides an inherited one.
    for (const Leaf& leaf : leaves)
      if (!leaf.glob && !leaf.path.empty() && !ours(leaf)) unbind(b, name_of(leaf));
    for (std::string_view name : aliases) bind(b, Binding{name, true, Macro::Cfg, false});
    // A glob yields to a name imported by itself.
    for (const Leaf& leaf : leaves)
      if (leaf.glob && leaf.path.size == 1 && known(leaf.path[0]))
        for (size_t k = 0; k < kNames.size(); ++k) bind(b, Binding{kNames[k], false, static_cast<Macro>(k), false});
    for (const Leaf& leaf : leaves) {
      if (leaf.glob || leaf.path.size != 2 || !known(leaf.path[0])) continue;
      std::optional<Macro> m = macro_of(leaf.path[1]);
      if (m && name_of(leaf) != "_") bind(b, Binding{name_of(leaf), false, *m, false});
    }
  }

  // One `use` tree in [i, end) under `prefix`.
  void use_tree(size_t i, size_t end, UsePath prefix, std::vector<Leaf>& leaves) {
    if (prefix.empty() && is_path_sep(i, end)) i += 2;
    while (i < end) {
      if (ident(i, end)) {
        prefix.push(unraw(text(i++)));
        if (is_path_sep(i, end)) {
          i += 2;
          continue;
        }
        Leaf leaf;
        // `kestrelgate::{self}` imports the crate itself.
        if (prefix.size > 1 && prefix.back() == "self") prefix.pop();
        leaf.path = prefix;
        if (is_ident(i, end, "as") && ident(i + 1, end)) {
          leaf.aliased = true;
          leaf.alias = unraw(text(i + 1));
        }
        leaves.push_back(leaf);
        return;
      }
      if (is_punct(i, end, '*')) {
        Leaf leaf;
        leaf.path = prefix;
        leaf.glob = true;
        leaves.push_back(leaf);
        return;
      }
      if (is_open(i, end, '{')) {
        size_t close = t_[i].partner;
        size_t lo = i + 1;
        for (size_t j = lo; j <= close; j = j < close ? after(j) : close + 1) {
          if (j == close || is_punct(j, close, ',')) {
            if (j > lo) use_tree(lo, j, prefix, leaves);
            lo = j + 1;
          }
        }
      }
      return;
    }
  }

  // `extern crate kestrelgate as kg;` names the crate anew in every module,
  // and `#[macro_use]` in front of it brings in all ten macros.
  void extern_crate(size_t i, size_t end, Bindings& b) {
    std::string_view name = unraw(text(i + 2));
    if (!is_crate(name, b)) return;
    if (is_ident(i + 3, end, "as") && ident(i + 4, end)) bind(b, Binding{unraw(text(i + 4)), true, Macro::Cfg, true});
    bool macro_use = false;
    for (size_t k = i; k >= 2 && t_[k - 1].kind == lexer::Kind::Close && t_[k - 1].ch == ']';) {
      size_t open = t_[k - 1].partner;
      if (open == 0 || !is_punct(open - 1, k, '#')) break;
      if (is_ident(open + 1, k, "macro_use") && open + 2 == k - 1) macro_use = true;
      k = open - 1;
    }
    if (macro_use)
      for (size_t k = 0; k < kNames.size(); ++k) bind(b, Binding{kNames[k], false, static_cast<Macro>(k), true});
  }

  void walk(size_t begin, size_t end, const Bindings& b) {
    PathRef p;
    for (size_t i = begin; i < end;) {
      const lexer::Token& t = t_[i];
      if (t.kind == lexer::Kind::Punct && t.ch == '#') {
        size_t j = is_punct(i + 1, end, '!') ? i + 2 : i + 1;
        if (is_open(j, end, '[')) {
          size_t close = t_[j].partner;
          attribute(j + 1, close, t.lo, t_[close].hi, b);
          i = close + 1;
          continue;
        }
      }
      if (is_ident(i, end, "mod") && ident(i + 1, end) && is_open(i + 2, end, '{')) {
        scope(i + 3, t_[i + 2].partner, true);
        i = t_[i + 2].partner + 1;
        continue;
      }
      if (parse_path(i, end, p)) {
        size_t bang = p.end;
        if (is_punct(bang, end, '!') && bang + 1 < end && t_[bang + 1].kind == lexer::Kind::Open) {
          size_t open = bang + 1;
          size_t close = t_[open].partner;
          if (resolve(p, b) == Macro::Cfg) {
            out_.push_back(Use{Macro::Cfg, t.lo, t_[close].hi, p.last, open});
          } else {
            walk(open + 1, close, b);  // another macro's input may hold gates too
          }
          i = close + 1;
        } else {
          i = p.end;
        }
        continue;
      }
      if (t.kind == lexer::Kind::Open) {
        if (t.ch == '{')
          scope(i + 1, t.partner, false);
        else
          walk(i + 1, t.partner, b);
        i = t.partner + 1;
        continue;
      }
      ++i;
    }
  }

  // The contents [begin, end) of one attribute, whose call site is [lo, hi).
  void attribute(size_t begin, size_t end, uint32_t lo, uint32_t hi, const Bindings& b) {
    PathRef p;
    if (!parse_path(begin, end, p)) return;
    size_t k = p.end;
    bool args = k < end && t_[k].kind == lexer::Kind::Open && t_[k].partner == end - 1;
    if (k != end && !args) return;  // `#[path = value]`: a form none of the ten takes
    std::optional<Macro> m = resolve(p, b);
    if (m && *m != Macro::Cfg) {
      out_.push_back(Use{*m, lo, hi, p.last, args ? k : kNoArgs});
      // What `attr` adds is attributes too, and may be gates of their own.
      if (*m == Macro::Attr && args) attribute_list(k + 1, end - 1, b);
    } else if (!m && p.count == 1 && !p.absolute && p.segs[0] == "cfg_attr" && args) {
      attribute_list(k + 1, end - 1, b);
    }
  }

  // The attributes after the first comma of `cfg_attr(...)` or `attr(...)`.
  void attribute_list(size_t begin, size_t end, const Bindings& b) {
    bool first = true;
    size_t lo = begin;
    for (size_t j = begin; j <= end; j = j < end ? after(j) : end + 1) {
      if (j == end || is_punct(j, end, ',')) {
        if (!first && j > lo) attribute(lo, j, t_[lo].lo, t_[j - 1].hi, b);
        first = false;
        lo = j + 1;
      }
    }
  }

  std::string_view s_;
  const std::vector<lexer::Token>& t_;
  std::unordered_set<std::string_view> crates_;
  Bindings bindings_;
  std::vector<Use> out_;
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

std::vector<Use> find_uses(std::string_view source, const std::vector<lexer::Token>& tokens,
                           const std::vector<std::string>& crates) {
  return Scanner(source, tokens, crates).run();
}

}  // namespace kg::tool
