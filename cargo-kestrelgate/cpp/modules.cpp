#include "modules.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lexer.hpp"

namespace kg::tool {

namespace fs = std::filesystem;

namespace {

using lexer::Kind;
using lexer::Token;

// Where the compiler looks for the files of the modules a place declares,
// as it tracks it: the folder, the name of the non-`mod.rs` file whose
// folder its modules go in, and whether the place is inside a block, where
// only a module with `#[path]` may be a file.
struct Place {
  fs::path dir;
  std::string relative;  // empty: none
  bool block = false;
  bool unsure = false;                  // inside an inline module whose `#[path]` depends on `cfg_attr`
  uint32_t included_at = kNotIncluded;  // a file's: the byte of the `include!` that reaches it
};

// The outer attributes read since the last item.
struct Attributes {
  std::optional<std::string> path;  // the first `#[path = "..."]`
  bool bad_path = false;            // a `#[path]` whose value is no plain string
  bool cfg = false;                 // a `#[cfg(...)]`: the compiler may never load it
  bool cfg_attr_path = false;       // a `path = ` inside `cfg_attr`
};

// An open delimiter while a file's tokens are walked.
struct Frame {
  uint32_t close = 0;
  Place place;
  bool in_macro = false;  // a macro invocation's arguments: their braces are no blocks
};

bool ident(std::string_view text, const Token& t, std::string_view want) {
  return t.kind == Kind::Ident && lexer::text(text, t) == want;
}

bool punct(const Token& t, char c) { return t.kind == Kind::Punct && t.ch == c; }

}  // namespace

fs::path opened_path(const fs::path& raw, bool* through_link) {
  *through_link = false;
  fs::path normal = raw.lexically_normal();
  if (std::none_of(raw.begin(), raw.end(), [](const fs::path& part) { return part == ".."; })) return normal;
  // The system resolves each name in turn: a `..` that takes back a link
  // leaves the folder the link points to, not the one it stands in.
  std::vector<bool> linked;
  fs::path prefix;
  for (const fs::path& part : raw) {
    if (part == ".") continue;
    prefix /= part;
    if (part == ".." && !linked.empty()) {
      if (linked.back()) {
        *through_link = true;
        return raw;
      }
      linked.pop_back();
      continue;
    }
    if (part == ".." || !part.has_filename()) continue;
    std::error_code ec;
    linked.push_back(fs::is_symlink(fs::symlink_status(prefix, ec)));
  }
  return normal;
}

namespace {

// A file's modules, and the files it includes, in the order written.
class Walk {
 public:
  Walk(const fs::path& file, std::string_view text, const std::vector<Token>& tokens, const ShowPath& show,
       ModuleTree& tree)
      : file_(file), text_(text), t_(tokens), show_(show), tree_(tree) {}

  std::vector<std::pair<fs::path, Place>> run(const Place& root) {
    std::vector<Frame> frames;
    const size_t n = t_.size();
    for (size_t i = 0; i < n;) {
      const Place& place = frames.empty() ? root : frames.back().place;
      const bool in_macro = !frames.empty() && frames.back().in_macro;
      const Token& t = t_[i];
      if (!frames.empty() && i == frames.back().close) {
        if (t.ch == '}') attrs_ = Attributes();
        frames.pop_back();
        ++i;
        continue;
      }
      if (punct(t, '#') && i + 1 < n && t_[i + 1].kind == Kind::Open && t_[i + 1].ch == '[') {
        attribute(i + 2, t_[i + 1].partner);
        i = t_[i + 1].partner + 1;
        continue;
      }
      if (punct(t, '#') && i + 2 < n && punct(t_[i + 1], '!') && t_[i + 2].kind == Kind::Open) {
        i = t_[i + 2].partner + 1;  // an inner attribute: the file's own, not a module's
        continue;
      }
      // A macro's rules are templates, not yet items.
      if (ident(text_, t, "macro_rules") && i + 3 < n && punct(t_[i + 1], '!') && t_[i + 2].kind == Kind::Ident &&
          t_[i + 3].kind == Kind::Open) {
        i = t_[i + 3].partner + 1;
        attrs_ = Attributes();
        continue;
      }
      if (t.kind == Kind::Ident && i + 2 < n && punct(t_[i + 1], '!') && t_[i + 2].kind == Kind::Open) {
        const uint32_t open = static_cast<uint32_t>(i + 2);
        if (lexer::text(text_, t) == "include") {
          include(open);
          attrs_ = Attributes();
          i = t_[open].partner + 1;
          continue;
        }
        attrs_ = Attributes();
        frames.push_back(Frame{t_[open].partner, place, true});
        i = open + 1;
        continue;
      }
      if (ident(text_, t, "mod") && i + 2 < n && t_[i + 1].kind == Kind::Ident) {
        std::string name(lexer::text(text_, t_[i + 1]));
        if (name.compare(0, 2, "r#") == 0) name.erase(0, 2);
        const Token& after = t_[i + 2];
        if (punct(after, ';')) {
          out_of_line(name, t, place);
          attrs_ = Attributes();
          i += 3;
          continue;
        }
        if (after.kind == Kind::Open && after.ch == '{') {
          frames.push_back(Frame{after.partner, inline_place(name, t, place), in_macro});
          attrs_ = Attributes();
          i += 3;
          continue;
        }
      }
      if (t.kind == Kind::Open) {
        Place inner = place;
        if (t.ch == '{') {
          attrs_ = Attributes();
          inner.block = inner.block || !in_macro;
        }
        frames.push_back(Frame{t.partner, inner, in_macro});
      } else if (punct(t, ';')) {
        attrs_ = Attributes();
      }
      ++i;
    }
    return std::move(children_);
  }

 private:
  // Tokens keep no line: it is counted from the text, for a message only.
  std::string where(const Token& t) const {
    const size_t line = 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + t.lo, '\n'));
    return "`" + show_(file_) + ":" + std::to_string(line) + "`";
  }

  // The attribute whose tokens are [lo, hi).
  void attribute(size_t lo, size_t hi) {
    if (lo >= hi || t_[lo].kind != Kind::Ident) return;
    const std::string_view name = lexer::text(text_, t_[lo]);
    if (name == "cfg") attrs_.cfg = true;
    if (name == "cfg_attr") {
      for (size_t k = lo + 1; k + 1 < hi; ++k)
        if (ident(text_, t_[k], "path") && punct(t_[k + 1], '=')) attrs_.cfg_attr_path = true;
    }
    if (name != "path" || attrs_.path || attrs_.bad_path) return;
    if (hi == lo + 3 && punct(t_[lo + 1], '=') && t_[lo + 2].kind == Kind::Literal)
      attrs_.path = string_literal(lexer::text(text_, t_[lo + 2]));
    if (!attrs_.path) attrs_.bad_path = true;
  }

  // What the compiler could not load, unless a `cfg` keeps it from trying.
  void problem(const std::string& message) {
    if (attrs_.cfg)
      tree_.notes.push_back(message + "; it is not read");
    else
      tree_.errors.push_back(message);
  }

  void out_of_line(const std::string& name, const Token& at, const Place& place) {
    if (attrs_.cfg_attr_path || place.unsure) {
      tree_.notes.push_back(where(at) + ": the file of module `" + name +
                            "` depends on a `cfg_attr(.., path = ..)`, so it is not read");
      return;
    }
    if (attrs_.bad_path) {
      tree_.notes.push_back(where(at) + ": the `#[path]` of module `" + name +
                            "` is not a plain string literal, so its file is not read");
      return;
    }
    if (attrs_.path) {
      // A file named by `#[path]` holds its modules as a `mod.rs` does.
      const fs::path target = opened(place.dir / *attrs_.path, at, "module `" + name + "`");
      std::error_code ec;
      if (!fs::exists(target, ec))
        return problem(where(at) + ": file not found for module `" + name + "`: `" + show_(target) + "`");
      children_.emplace_back(target, Place{target.parent_path(), "", false, false});
      return;
    }
    if (place.block) return problem(where(at) + ": module `" + name + "` is declared inside a block without `#[path]`");
    const fs::path prefix = place.relative.empty() ? place.dir : place.dir / place.relative;
    bool flat_linked = false;
    bool folder_linked = false;
    const fs::path flat = opened_path(prefix / (name + ".rs"), &flat_linked);
    const fs::path folder = opened_path(prefix / name / "mod.rs", &folder_linked);
    std::error_code ec;
    const bool has_flat = fs::exists(flat, ec);
    const bool has_folder = fs::exists(folder, ec);
    if (has_flat && has_folder)
      return problem(where(at) + ": file for module `" + name + "` found at both `" + show_(flat) + "` and `" +
                     show_(folder) + "`");
    if (!has_flat && !has_folder)
      return problem(where(at) + ": file not found for module `" + name + "`: neither `" + show_(flat) + "` nor `" +
                     show_(folder) + "` exists");
    if (has_flat ? flat_linked : folder_linked) through_link(at, "module `" + name + "`");
    if (has_flat)
      children_.emplace_back(flat, Place{flat.parent_path(), name, false, false});
    else
      children_.emplace_back(folder, Place{folder.parent_path(), "", false, false});
  }

  Place inline_place(const std::string& name, const Token& at, const Place& place) {
    Place inner = place;
    inner.relative.clear();
    if (attrs_.cfg_attr_path) {
      inner.unsure = true;
    } else if (attrs_.path) {
      // An inline module's `#[path]` names the folder of its modules.
      inner.dir = opened(place.dir / *attrs_.path, at, "module `" + name + "`");
      inner.block = false;
    } else {
      if (!place.block && !place.relative.empty()) inner.dir /= place.relative;
      inner.dir /= name;
    }
    return inner;
  }

  // `include!("file")`: the file, relative to this one, is code; the modules it declares are beside it, as
  // if it were a `mod.rs`.
  void include(uint32_t open) {
    const uint32_t close = t_[open].partner;
    if (close != open + 2 || t_[open + 1].kind != Kind::Literal) return;  // such as `concat!(env!("OUT_DIR"), ..)`
    std::optional<std::string> path = string_literal(lexer::text(text_, t_[open + 1]));
    if (!path) return;
    const fs::path target = opened(file_.parent_path() / *path, t_[open], "`include!`");
    std::error_code ec;
    if (!fs::exists(target, ec))
      return problem(where(t_[open]) + ": `include!` names `" + show_(target) + "`, which does not exist");
    children_.emplace_back(target, Place{target.parent_path(), "", false, false, t_[open - 2].lo});
  }

  // The path the compiler opens for `raw`; one whose `..` takes back a
  // link is kept as written, so that it reaches the file the compiler
  // reads, and is noted, since which file that is depends on the link.
  fs::path opened(const fs::path& raw, const Token& at, const std::string& what) {
    bool linked = false;
    fs::path path = opened_path(raw, &linked);
    if (linked) through_link(at, what);
    return path;
  }

  void through_link(const Token& at, const std::string& what) {
    tree_.notes.push_back(where(at) + ": the path of " + what +
                          " goes up with `..` out of a symbolic link, so it is read where the link leads and is "
                          "not rewritten");
  }

  const fs::path& file_;
  std::string_view text_;
  const std::vector<Token>& t_;
  const ShowPath& show_;
  ModuleTree& tree_;
  Attributes attrs_;
  std::vector<std::pair<fs::path, Place>> children_;
};

// Whether `p` is `root` or below it; both canonical.
bool below(const fs::path& p, const fs::path& root) {
  const fs::path rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<std::string> string_literal(std::string_view token) {
  const std::string_view s = token;
  if (s.size() >= 3 && s[0] == 'r' && (s[1] == '"' || s[1] == '#')) {
    size_t hashes = 1;
    while (hashes < s.size() && s[hashes] == '#') ++hashes;
    hashes -= 1;
    const size_t lo = 2 + hashes;
    if (s.size() < lo + 1 + hashes || s[lo - 1] != '"' || s[s.size() - 1 - hashes] != '"') return std::nullopt;
    for (size_t k = s.size() - hashes; k < s.size(); ++k)
      if (s[k] != '#') return std::nullopt;
    return std::string(s.substr(lo, s.size() - 1 - hashes - lo));
  }
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const char e = s[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
      case '\'':
      case '"':
        out += e;
        break;
      case '\n':
        // A line continuation drops the break and the blanks that follow.
        while (i + 2 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t' || s[i + 1] == '\n' || s[i + 1] == '\r')) ++i;
        break;
      default:
        return std::nullopt;  // `\0`, `\x..` and `\u{..}`: no path a crate writes needs them
    }
  }
  return out;
}

ModuleTree follow_modules(const std::vector<fs::path>& roots, const fs::path& package, const ReadSource& read,
                          const ShowPath& show) {
  ModuleTree tree;
  std::error_code ec;
  fs::path home = fs::weakly_canonical(package, ec);
  if (ec) home = package.lexically_normal();
  struct Work {
    fs::path path;
    Place place;
    uint32_t root;
    fs::path parent;  // the file that declares or includes it; empty for a root
  };
  std::vector<Work> work;
  for (size_t k = roots.size(); k-- > 0;) {
    const fs::path root = roots[k].lexically_normal();
    work.push_back(Work{root, Place{root.parent_path(), "", false, false}, static_cast<uint32_t>(k), fs::path()});
  }
  // Each file once, by what it resolves to, so that links and `#[path]` make
  // no cycle; walked again for each other root that reaches it, as each
  // target compiles it on its own.
  std::unordered_map<std::string, size_t> index;
  std::unordered_set<std::string> seen;
  while (!work.empty()) {
    Work w = std::move(work.back());
    work.pop_back();
    fs::path real = fs::weakly_canonical(w.path, ec);
    if (ec) real = w.path;
    const std::string key = real.generic_string();
    auto [at, fresh] = index.emplace(key, tree.files.size());
    if (fresh) tree.files.push_back(SourceFile{w.path, !below(real, home), {}, {}, false});
    SourceFile& file = tree.files[at->second];
    // How it is reached counts however often: the names an `include!` lends
    // hold only where nothing else reaches the file.
    if (w.place.included_at == kNotIncluded) {
      file.module = true;
    } else {
      const Inclusion by{w.parent, w.place.included_at};
      // Two tell all there is to know: the file is not reached by one alone.
      if (file.includes.size() < 2 && std::none_of(file.includes.begin(), file.includes.end(),
                                                   [&](const Inclusion& i) { return i.by == by.by && i.at == by.at; }))
        file.includes.push_back(by);
    }
    if (!seen.insert(key + '\0' + std::to_string(w.root)).second) continue;
    file.roots.push_back(w.root);
    // A file another root reached has said what it cannot follow already.
    const size_t notes = tree.notes.size();
    const size_t errors = tree.errors.size();
    Expected<std::string> text = read(w.path);
    // Unreadable: its reader says so when it reads it again.
    if (!text || (text->find("mod") == std::string::npos && text->find("include") == std::string::npos)) continue;
    // In a large file, a group that holds no `mod` and no `include!` is
    // read without its tokens.
    lexer::Lexed lexed = lexer::lex(*text, lexer::Interest{{"mod", "include"}, 0, size_t{256} << 10});
    if (lexed.error) {
      if (fresh)
        tree.notes.push_back("`" + show(w.path) + ":" + std::to_string(lexed.error->line) + ":" +
                             std::to_string(lexed.error->column) + "`: " + lexed.error->message +
                             ", so the modules it declares are not read");
      continue;
    }
    std::vector<std::pair<fs::path, Place>> children = Walk(w.path, *text, lexed.tokens, show, tree).run(w.place);
    if (!fresh) {
      tree.notes.resize(notes);
      tree.errors.resize(errors);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      work.push_back(Work{std::move(it->first), std::move(it->second), w.root, w.path});
  }
  std::sort(tree.files.begin(), tree.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return tree;
}

}  // namespace kg::tool
