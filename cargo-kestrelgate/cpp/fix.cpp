#include "fix.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "item.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kg::tool {

namespace {

namespace fs = std::filesystem;
using lexer::Kind;
using lexer::Token;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line that starts at `lo`, without its line break.
std::string_view line_at(std::string_view s, size_t lo) {
  size_t end = s.find('\n', lo);
  return s.substr(lo, (end == std::string_view::npos ? s.size() : end) - lo);
}

bool blank_line(std::string_view line) { return std::all_of(line.begin(), line.end(), blank); }

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

// The whole lines [lo, hi) removed, and with them one of the blank lines
// that set them apart, so that the blank line between two items does not
// become two, nor one stay just inside a brace.
Edit whole_lines(std::string_view s, size_t lo, size_t hi) {
  const bool first = lo == 0;
  size_t prev_start = 0;
  if (lo >= 2) {
    size_t nl = s.rfind('\n', lo - 2);
    prev_start = nl == std::string_view::npos ? 0 : nl + 1;
  }
  const std::string_view prev = first ? std::string_view() : line_at(s, prev_start);
  const std::string_view next = hi >= s.size() ? std::string_view() : line_at(s, hi);
  const bool next_blank = hi < s.size() && blank_line(next);
  const bool prev_blank = !first && blank_line(prev);
  const bool prev_opens = first || (!trimmed(prev).empty() && trimmed(prev).back() == '{');
  const bool next_closes = hi >= s.size() || (!trimmed(next).empty() && trimmed(next).front() == '}');
  if (next_blank && (prev_blank || prev_opens))
    hi = std::min(hi + next.size() + 1, s.size());
  else if (prev_blank && next_closes)
    lo = prev_start;
  return Edit{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), ""};
}

// The bytes [lo, hi) to remove, widened over the whitespace around them so
// that no empty line or double space is left: the whole line when nothing
// else is on it.
Edit removal(std::string_view s, uint32_t lo, uint32_t hi) {
  size_t line_start = s.rfind('\n', lo == 0 ? 0 : lo - 1);
  line_start = lo == 0 || line_start == std::string_view::npos ? 0 : line_start + 1;
  if (lo == 0) line_start = 0;
  size_t line_end = s.find('\n', hi);
  if (line_end == std::string_view::npos) line_end = s.size();
  bool before = std::all_of(s.begin() + line_start, s.begin() + lo, blank);
  bool after = std::all_of(s.begin() + hi, s.begin() + line_end, blank);
  if (before && after) return whole_lines(s, line_start, std::min(line_end + 1, s.size()));
  if (after) {
    while (lo > line_start && blank(s[lo - 1])) --lo;
    return Edit{lo, static_cast<uint32_t>(line_end), ""};
  }
  while (hi < line_end && blank(s[hi])) ++hi;
  return Edit{lo, hi, ""};
}

// The indentation of the line that `lo` is on, when only whitespace precedes
// `lo` there; nullopt otherwise.
std::optional<std::string_view> indentation(std::string_view s, uint32_t lo) {
  size_t line_start = lo == 0 ? 0 : s.rfind('\n', lo - 1);
  line_start = line_start == std::string_view::npos || lo == 0 ? 0 : line_start + 1;
  std::string_view indent = s.substr(line_start, lo - line_start);
  if (!std::all_of(indent.begin(), indent.end(), blank)) return std::nullopt;
  return indent;
}

std::string_view trim(std::string_view t) {
  while (!t.empty() && (blank(t.front()) || t.front() == '\n')) t.remove_prefix(1);
  while (!t.empty() && (blank(t.back()) || t.back() == '\n')) t.remove_suffix(1);
  return t;
}

class Planner {
 public:
  Planner(std::string_view source, const std::vector<Token>& tokens) : s_(source), t_(tokens) { macro_bodies(); }

  Plan run(const std::vector<Gate>& gates) {
    struct Candidate {
      Edit edit;
      Note note;
      bool extra = false;  // a second edit of the same change
    };
    std::vector<Candidate> candidates;
    for (size_t g = 0; g < gates.size(); ++g) {
      const Gate& gate = gates[g];
      Note note{gate.use.call_lo, g, ""};
      std::vector<Edit> edits;
      std::string why = plan(gate, edits, note.what);
      if (!why.empty()) {
        plan_.left.push_back(Note{gate.use.call_lo, g, why});
        continue;
      }
      for (size_t k = 0; k < edits.size(); ++k) candidates.push_back(Candidate{edits[k], note, k > 0});
    }
    // An edit inside another goes with it (the `cfg!` in a removed
    // function); one that overlaps another only in part waits for the next run.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.edit.lo != b.edit.lo ? a.edit.lo < b.edit.lo : a.edit.hi > b.edit.hi;
    });
    std::vector<size_t> dropped;
    std::vector<size_t> subsumed;
    uint32_t end = 0;
    for (const Candidate& c : candidates) {
      if (c.edit.lo < end && c.edit.hi <= end) {
        if (!c.extra) subsumed.push_back(c.note.gate);
        continue;
      }
      if (c.edit.lo < end) {
        dropped.push_back(c.note.gate);
        continue;
      }
      plan_.edits.push_back(c.edit);
      end = c.edit.hi;
    }
    auto among = [](const std::vector<size_t>& v, size_t g) { return std::find(v.begin(), v.end(), g) != v.end(); };
    for (Candidate& c : candidates) {
      if (c.extra || among(dropped, c.note.gate)) continue;
      if (among(subsumed, c.note.gate))
        c.note.what = "`" + gates[c.note.gate].outcome.selector + "`: went with the code around it";
      plan_.changes.push_back(c.note);
    }
    // A change that lost one of its edits is undone whole.
    for (size_t gate : dropped) {
      plan_.edits.erase(
          std::remove_if(plan_.edits.begin(), plan_.edits.end(),
                         [&](const Edit& e) {
                           for (const Candidate& c : candidates)
                             if (c.note.gate == gate && c.edit.lo == e.lo && c.edit.hi == e.hi && c.edit.text == e.text)
                               return true;
                           return false;
                         }),
          plan_.edits.end());
      plan_.left.push_back(
          Note{gates[gate].use.call_lo, gate, "it overlaps another change: run `--fix` again to rewrite it"});
    }
    std::sort(plan_.changes.begin(), plan_.changes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    std::sort(plan_.left.begin(), plan_.left.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    return std::move(plan_);
  }

 private:
  std::string_view text(size_t i) const { return lexer::text(s_, t_[i]); }
  bool is_ident(size_t i, std::string_view w) const {
    return i < t_.size() && t_[i].kind == Kind::Ident && text(i) == w;
  }
  size_t after(size_t i) const { return t_[i].kind == Kind::Open ? t_[i].partner + 1 : i + 1; }

  // The byte ranges of every `macro_rules!` body.
  void macro_bodies() {
    for (size_t i = 0; i + 3 < t_.size(); ++i)
      if (is_ident(i, "macro_rules") && t_[i + 1].kind == Kind::Punct && t_[i + 1].ch == '!' &&
          t_[i + 2].kind == Kind::Ident && t_[i + 3].kind == Kind::Open)
        bodies_.push_back(Range{t_[i + 3].lo, t_[t_[i + 3].partner].hi});
  }

  bool in_macro_body(uint32_t at) const {
    return std::any_of(bodies_.begin(), bodies_.end(), [&](const Range& r) { return r.lo <= at && at < r.hi; });
  }

  // The edits that settle `gate`, or why there are none.
  std::string plan(const Gate& gate, std::vector<Edit>& edits, std::string& what) {
    const Outcome& o = gate.outcome;
    const Use& use = gate.use;
    if (o.kind == Outcome::Kind::Malformed) return "it is malformed: correct it by hand";
    if (in_macro_body(use.call_lo))
      return "it is inside a `macro_rules!` body, whose tokens are a template and not yet items: edit it by hand";
    const bool decided = o.kind == Outcome::Kind::Always || o.kind == Outcome::Kind::Never;
    const bool always = o.kind == Outcome::Kind::Always;
    const std::string sel = "`" + o.selector + "` " + (always ? "always holds: " : "never holds: ");

    if (use.macro == Macro::Cfg) {
      if (!decided) return "";
      edits.push_back(Edit{use.call_lo, use.call_hi, always ? "true" : "false"});
      what = sel + "wrote `" + edits.back().text + "`";
      return "";
    }
    if (s_[use.call_lo] != '#')
      return "it is inside another attribute, which decides whether it applies: edit it by hand";
    std::optional<size_t> hash = token_at(t_, use.call_lo);
    if (!hash) return "its place in the file is unclear";
    if (!is_outer_attribute(t_, *hash))
      return "it is an inner attribute, which gates its whole module: edit it by hand";
    std::optional<ItemSpan> item = item_at(s_, t_, *hash);
    if (!item) return "the item it is on has no end the tool can find: edit it by hand";
    const size_t close = t_[*hash + 1].partner;
    const uint32_t attr_lo = t_[*hash].lo;
    const uint32_t attr_hi = t_[close].hi;

    if (!decided) {
      std::optional<size_t> derive = derive_above(s_, t_, use);
      if (!derive) return "";
      // The gate goes where the first derive was, and what lay between moves below it.
      const uint32_t prev_hi = t_[*hash - 1].hi;
      std::string moved(s_.substr(attr_lo, attr_hi - attr_lo));
      moved += s_.substr(prev_hi, attr_lo - prev_hi);
      moved += s_.substr(t_[*derive].lo, prev_hi - t_[*derive].lo);
      edits.push_back(Edit{t_[*derive].lo, attr_hi, moved});
      what = "moved the gate above `#[derive]`";
      return "";
    }

    if (use.macro != Macro::Attr) {
      if (always) {
        edits.push_back(removal(s_, attr_lo, attr_hi));
        what = sel + "removed the attribute, the item stays";
      } else {
        edits.push_back(removal(s_, t_[item->first].lo, t_[item->end - 1].hi));
        what = sel + "removed the item with its attributes and doc comments";
      }
      return "";
    }

    if (!always) {
      edits.push_back(removal(s_, attr_lo, attr_hi));
      what = sel + "removed the attribute";
      return "";
    }
    if (o.constness) {
      std::optional<uint32_t> at = const_place(item->body);
      if (!at) return "the item has no `fn` that is not `const` yet: edit it by hand";
      edits.push_back(removal(s_, attr_lo, attr_hi));
      edits.push_back(Edit{*at, *at, "const "});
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
      edits.push_back(removal(s_, attr_lo, attr_hi));
      what = sel + "removed the attribute, which adds nothing";
      return "";
    }
    std::optional<std::string_view> indent = indentation(s_, attr_lo);
    std::string out;
    for (std::string_view a : attributes) {
      if (!out.empty()) out += indent ? "\n" + std::string(*indent) : std::string(" ");
      out += "#[" + std::string(a) + "]";
    }
    edits.push_back(Edit{attr_lo, attr_hi, out});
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
  std::vector<Range> bodies_;
  Plan plan_;
};

}  // namespace

Plan plan_fixes(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<Gate>& gates) {
  return Planner(source, tokens).run(gates);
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

std::optional<size_t> derive_above(std::string_view source, const std::vector<lexer::Token>& tokens, const Use& use) {
  if (use.macro == Macro::Cfg || source[use.call_lo] != '#') return std::nullopt;
  std::optional<size_t> hash = token_at(tokens, use.call_lo);
  if (!hash || !is_outer_attribute(tokens, *hash)) return std::nullopt;
  std::optional<size_t> first;
  for (size_t i = *hash;;) {
    if (std::optional<size_t> prev = attribute_before(tokens, i)) {
      i = *prev;
      size_t path = i + 2;
      if (tokens[path].kind == Kind::Ident && lexer::text(source, tokens[path]) == "derive" &&
          tokens[path + 1].kind == Kind::Open && tokens[path + 1].ch == '(')
        first = i;
    } else if (i > 0 && tokens[i - 1].kind == Kind::DocComment && !tokens[i - 1].inner) {
      --i;
    } else {
      break;
    }
  }
  return first;
}

std::optional<std::string> rewrite_file(const fs::path& path, std::string_view before, std::string_view after) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  // Root may write anything; a file without write permission is still one
  // its owner meant to keep as it is.
  if ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) return std::string("the file is read-only");
#endif
  fs::path temp = path;
  temp += ".kestrelgate-fix";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return "cannot write `" + temp.filename().string() + "`: " + std::strerror(errno);
  bool ok = std::fwrite(after.data(), 1, after.size(), f) == after.size();
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (!ok) {
    fs::remove(temp, ec);
    return "cannot write `" + temp.filename().string() + "`";
  }
#ifndef _WIN32
  ::chmod(temp.c_str(), st.st_mode & 07777);
#endif
  // The last look before the rename: what is there must still be what was read.
  std::string now;
  if (std::FILE* g = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, g)) > 0 && now.size() <= before.size()) now.append(buf, n);
    std::fclose(g);
  }
  if (now != before) {
    fs::remove(temp, ec);
    return std::string("the file has changed since it was read");
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return "cannot replace the file: " + ec.message();
  }
  return std::nullopt;
}

}  // namespace kg::tool
