#include "suggest.hpp"

#include <algorithm>

#include "report.hpp"

namespace kg::tool {

std::vector<Edit> compose(const std::vector<Edit>& a, std::string_view between, const std::vector<Edit>& b) {
  // Every edit as the range of `between` it covers: an edit of `a` the text
  // it wrote, one of `b` the bytes it replaces.
  struct Item {
    uint32_t lo = 0;
    uint32_t hi = 0;
    bool from_a = false;
    size_t index = 0;
  };
  std::vector<Item> items;
  std::vector<int64_t> growth;  // what each edit of `a` adds to the length
  int64_t shift = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    const auto lo = static_cast<uint32_t>(a[k].lo + shift);
    items.push_back(Item{lo, static_cast<uint32_t>(lo + a[k].text.size()), true, k});
    growth.push_back(static_cast<int64_t>(a[k].text.size()) - static_cast<int64_t>(a[k].hi - a[k].lo));
    shift += growth.back();
  }
  for (size_t k = 0; k < b.size(); ++k) items.push_back(Item{b[k].lo, b[k].hi, false, k});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& x, const Item& y) { return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi; });

  // Edits that share a byte go together, and so do an edit of `b` and a
  // removal of `a` at its end, where `between` does not tell which side
  // the removal lay on; each group becomes one edit. Outside the groups
  // `between` is the original, shifted by what the groups before added.
  std::vector<Edit> out;
  int64_t added = 0;
  for (size_t i = 0; i < items.size();) {
    const uint32_t lo = items[i].lo;
    uint32_t hi = lo;
    bool end_removal = false;  // a removal of `a` is where the group ends
    bool end_b = false;        // an edit of `b` ends there
    int64_t grows = 0;
    std::vector<size_t> bs;
    size_t j = i;
    for (; j < items.size(); ++j) {
      const Item& it = items[j];
      const bool empty = it.lo == it.hi;
      const bool meets = it.lo < hi || (it.lo == hi && (it.from_a ? empty && end_b : end_removal || empty));
      if (j > i && !meets) break;
      if (it.from_a)
        grows += growth[it.index];
      else
        bs.push_back(it.index);
      if (j == i || it.hi > hi) {
        hi = it.hi;
        end_removal = it.from_a && empty;
        end_b = !it.from_a;
      } else if (it.hi == hi) {
        end_removal = end_removal || (it.from_a && empty);
        end_b = end_b || !it.from_a;
      }
    }
    i = j;
    const auto source_lo = static_cast<uint32_t>(lo - added);
    added += grows;
    const auto source_hi = static_cast<uint32_t>(hi - added);
    std::string text;
    uint32_t at = lo;
    for (size_t k : bs) {
      text.append(between.substr(at, b[k].lo - at));
      text += b[k].text;
      at = b[k].hi;
    }
    text.append(between.substr(at, hi - at));
    out.push_back(Edit{source_lo, source_hi, std::move(text)});
  }
  return out;
}

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether the character at `s[i]` is whitespace as Rust's `char::is_whitespace`
// has it; `n` is set to its length in bytes.
bool whitespace_at(std::string_view s, size_t i, size_t& n) {
  n = std::max<size_t>(1, utf8_sequence(s, i));
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  uint32_t cp = 0;
  if (n == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
  if (n == 3)
    cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

size_t chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += continuation(c) ? 0 : 1;
  return n;
}

size_t line_start(std::string_view s, size_t at) {
  if (at == 0) return 0;
  const size_t nl = s.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// The end of the text of the line at `start`: its `\r\n` or `\n`, or the end.
size_t line_end(std::string_view s, size_t start) {
  size_t nl = s.find('\n', start);
  if (nl == std::string_view::npos) return s.size();
  if (nl > start && s[nl - 1] == '\r') --nl;
  return nl;
}

}  // namespace

bool rustfix_reads(std::string_view s, uint32_t lo, uint32_t hi) {
  // rustfix 0.6 unindents the lines of a span by the least of each line's
  // indentation and its highlight's start column, counted from 1, and then
  // slices them from there to the highlight; what follows mirrors it.
  struct Line {
    std::string_view text;
    size_t chars = 0;
    size_t start = 1;  // highlight_start
    size_t end = 1;    // highlight_end
  };
  std::vector<Line> lines;
  const size_t last = line_start(s, hi);
  for (size_t at = line_start(s, lo);;) {
    Line l;
    l.text = s.substr(at, line_end(s, at) - at);
    l.chars = chars(l.text);
    l.start = lines.empty() ? chars(s.substr(at, lo - at)) + 1 : 1;
    l.end = at == last ? chars(s.substr(at, hi - at)) + 1 : l.chars + 1;
    lines.push_back(l);
    if (at >= last) break;
    at = s.find('\n', at);
    if (at == std::string_view::npos) break;
    ++at;
  }
  size_t indent = SIZE_MAX;
  for (const Line& l : lines) {
    size_t ws = 0;
    size_t n = 1;
    for (size_t i = 0; i < l.text.size() && whitespace_at(l.text, i, n); i += n) ++ws;
    indent = std::min(indent, std::min(ws, l.start));
  }
  const Line& first = lines.front();
  const size_t start = std::min(first.start - 1, first.chars);
  if (indent > start || start > std::min(first.end - 1, first.chars)) return false;
  if (lines.size() == 1) return true;
  for (size_t k = 1; k + 1 < lines.size(); ++k) {
    // The middle lines are cut by bytes.
    const std::string_view t = lines[k].text;
    if (indent > t.size() || (indent < t.size() && continuation(t[indent]))) return false;
  }
  const Line& end = lines.back();
  const size_t tail = std::min(end.end, end.text.size());
  return indent <= (tail == 0 ? 0 : tail - 1);
}

std::optional<std::vector<Replacement>> for_rustfix(std::string_view s, const std::vector<Edit>& edits) {
  struct Group {
    size_t first = 0;  // the edits [first, last]
    size_t last = 0;
    bool moved = false;  // its line break moved to the front even though it reads as it is
  };
  std::vector<Group> groups;
  for (size_t k = 0; k < edits.size(); ++k) groups.push_back(Group{k, k, false});

  // A group as one replacement that rustfix reads, or nullopt.
  auto shape = [&](const Group& g) -> std::optional<Replacement> {
    const uint32_t lo = edits[g.first].lo;
    const uint32_t hi = edits[g.last].hi;
    std::string text;
    for (size_t k = g.first; k <= g.last; ++k) {
      if (k > g.first) text.append(s.substr(edits[k - 1].hi, edits[k].lo - edits[k - 1].hi));
      text += edits[k].text;
    }
    Replacement r{lo, hi, text, {}};
    for (size_t k = g.first; k <= g.last; ++k) r.parts.push_back(k);
    if (!g.moved && rustfix_reads(s, lo, hi)) return r;
    // A span that ends with a line break may start with the one before it
    // instead: the removal of whole lines then runs from the end of the line
    // above to the end of the last line removed.
    if (hi >= 1 && s[hi - 1] == '\n') {
      const uint32_t k = hi >= 2 && s[hi - 2] == '\r' ? 2 : 1;
      const std::string_view line_break = s.substr(hi - k, k);
      if (lo >= k) {
        std::string moved = std::string(s.substr(lo - k, k)) + text;
        if (moved.size() >= k && std::string_view(moved).substr(moved.size() - k) == line_break &&
            rustfix_reads(s, lo - k, hi - k)) {
          moved.resize(moved.size() - k);
          return Replacement{lo - k, hi - k, std::move(moved), r.parts};
        }
      }
    }
    // Else wider: from the end of the line above, to the ends of the lines below.
    std::vector<uint32_t> starts{lo};
    const size_t own = line_start(s, lo);
    if (own > 0) starts.push_back(static_cast<uint32_t>(line_end(s, line_start(s, own - 1))));
    for (uint32_t from : starts) {
      uint32_t to = hi;
      for (int more = 0; more < 4; ++more) {
        if (rustfix_reads(s, from, to)) {
          std::string wide = std::string(s.substr(from, lo - from)) + text + std::string(s.substr(hi, to - hi));
          return Replacement{from, to, std::move(wide), r.parts};
        }
        if (to >= s.size()) break;
        size_t next = line_end(s, line_start(s, to));
        if (next == to) {
          const size_t nl = s.find('\n', to);
          if (nl == std::string_view::npos) break;
          next = line_end(s, nl + 1);
        }
        to = static_cast<uint32_t>(next);
      }
    }
    return std::nullopt;
  };

  std::vector<Replacement> out;
  for (const Group& g : groups) {
    std::optional<Replacement> r = shape(g);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  // Two that now overlap become one, which is shaped again and may then meet
  // the one before it.
  for (size_t k = 1; k < out.size();) {
    if (out[k].lo >= out[k - 1].hi) {
      ++k;
      continue;
    }
    // A removal of whole lines that meets the next one, whose line break went
    // to its front, may move its own too, and the two only touch.
    if (!groups[k - 1].moved) {
      Group moved = groups[k - 1];
      moved.moved = true;
      std::optional<Replacement> r = shape(moved);
      if (r && r->hi <= out[k].lo && (k < 2 || out[k - 2].hi <= r->lo)) {
        groups[k - 1] = moved;
        out[k - 1] = std::move(*r);
        ++k;
        continue;
      }
    }
    groups[k - 1].last = groups[k].last;
    groups[k - 1].moved = false;
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(k));
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(k));
    std::optional<Replacement> r = shape(groups[k - 1]);
    if (!r) return std::nullopt;
    out[k - 1] = std::move(*r);
    if (k >= 2) --k;
  }
  return out;
}

namespace {

// For a name that may not be kestrelgate's, the rewrite its help asks
// for: the path written out. Maybe wrong, as the name may be another's.
std::optional<Suggestion> written_path(std::string_view text, const Use& use, const Outcome& o,
                                       const std::vector<std::string>& crates) {
  if (crates.empty()) return std::nullopt;
  size_t lo = use.call_lo;
  if (use.macro != Macro::Cfg) {
    // `#[` or `#![`, spaced as may be, before the path.
    if (text[lo] != '#') return std::nullopt;
    ++lo;
    while (lo < o.mark.lo && (text[lo] == ' ' || text[lo] == '\t' || text[lo] == '!')) ++lo;
    if (lo >= o.mark.lo || text[lo] != '[') return std::nullopt;
    ++lo;
    while (lo < o.mark.lo && (text[lo] == ' ' || text[lo] == '\t')) ++lo;
  }
  const std::string path = crates.front() + "::" + macro_name(o.macro);
  if (lo > o.mark.lo || text.substr(lo, o.mark.hi - lo) == path) return std::nullopt;
  return Suggestion{Range{static_cast<uint32_t>(lo), o.mark.hi}, path, "MaybeIncorrect"};
}

}  // namespace

std::vector<Suggested> suggested_rewrites(std::string_view text, const std::string& name, Lines& lines,
                                          const std::vector<Gate>& gates, const Traps& traps,
                                          const std::vector<Edit>& edits, const std::string& after,
                                          const std::vector<std::string>& crates) {
  // On a line longer than a report shows, a span's text is a window of it,
  // not the line rustfix cuts its snippet from and `rustfix_reads` judges:
  // such rewrites are left to `--fix`.
  auto windowed = [&](uint32_t lo, uint32_t hi) { return lines.windowed(Range{lo, hi}); };
  std::optional<std::vector<Replacement>> shaped;
  if (std::none_of(edits.begin(), edits.end(), [&](const Edit& e) { return windowed(e.lo, e.hi); }))
    shaped = for_rustfix(text, edits);
  // What the suggestions make is what `--fix` writes, or there are none.
  std::vector<Edit> made;
  for (const Replacement& r : shaped ? *shaped : std::vector<Replacement>{}) made.push_back(Edit{r.lo, r.hi, r.text});
  if (apply_edits(text, made) != after) shaped = std::nullopt;
  if (shaped && std::any_of(shaped->begin(), shaped->end(), [&](const Replacement& r) { return windowed(r.lo, r.hi); }))
    shaped = std::nullopt;

  struct Finding {
    size_t gate = 0;
    bool trap = false;
    Range range;
    Suggested rewrites;
  };
  std::vector<Finding> findings;  // in the order reported
  for (size_t k = 0; k < gates.size(); ++k) {
    if (reported(gates[k].outcome)) findings.push_back(Finding{k, false, gates[k].outcome.mark, {}});
    if (traps[k]) findings.push_back(Finding{k, true, traps[k]->range, {}});
  }
  // The edits that change the text of `at`: edits are disjoint and in order.
  auto first_edit = [&](Range at) {
    const auto it =
        std::upper_bound(edits.begin(), edits.end(), at.lo, [](uint32_t lo, const Edit& e) { return lo < e.hi; });
    return static_cast<size_t>(it - edits.begin());
  };
  auto changes = [&](size_t e, Range at) { return e < edits.size() && edits[e].lo < at.hi && at.lo < edits[e].hi; };
  const std::vector<Replacement> none;
  const std::vector<Replacement>& replacements = shaped ? *shaped : none;
  std::vector<size_t> of_edit(edits.size(), replacements.size());  // the replacement that makes each edit
  for (size_t r = 0; r < replacements.size(); ++r)
    for (size_t e : replacements[r].parts) of_edit[e] = r;
  // Each replacement to the first finding it changes, in the order reported.
  std::vector<size_t> owner(replacements.size(), findings.size());
  for (size_t f = 0; f < findings.size(); ++f)
    for (size_t e = first_edit(findings[f].range); changes(e, findings[f].range); ++e)
      if (of_edit[e] < replacements.size() && owner[of_edit[e]] == findings.size()) owner[of_edit[e]] = f;
  size_t first = owner.empty() ? findings.size() : *std::min_element(owner.begin(), owner.end());
  if (first == findings.size() && !findings.empty()) first = 0;
  std::vector<size_t> of_gate(gates.size(), findings.size());  // each gate's own finding
  for (size_t f = 0; f < findings.size(); ++f)
    if (!findings[f].trap) of_gate[findings[f].gate] = f;
  for (size_t r = 0; r < replacements.size(); ++r) {
    if (owner[r] == findings.size()) owner[r] = first;
    if (owner[r] < findings.size())
      findings[owner[r]].rewrites.suggestions.push_back(
          Suggestion{Range{replacements[r].lo, replacements[r].hi}, replacements[r].text});
  }
  for (Finding& f : findings) {
    std::sort(f.rewrites.suggestions.begin(), f.rewrites.suggestions.end(),
              [](const Suggestion& a, const Suggestion& b) { return a.range.lo < b.range.lo; });
    if (!f.rewrites.suggestions.empty()) continue;
    const size_t e = first_edit(f.range);
    if (changes(e, f.range) && !shaped) {
      f.rewrites.elsewhere =
          "`cargo kestrelgate audit --fix` rewrites this, in edits that cannot be given here as suggestions "
          "rustfix applies: run it";
      continue;
    }
    // Settled by another finding's rewrite: one that changes its text, or
    // that of its gate when it is the trap above it.
    size_t by = changes(e, f.range) ? owner[of_edit[e]] : findings.size();
    if (by == findings.size() && f.trap && of_gate[f.gate] < findings.size() &&
        !findings[of_gate[f.gate]].rewrites.suggestions.empty())
      by = of_gate[f.gate];
    // Else, for a name that may not be kestrelgate's, a guess.
    const Outcome& o = gates[f.gate].outcome;
    if (by == findings.size() && o.kind == Outcome::Kind::Unsure && !f.trap)
      if (std::optional<Suggestion> s = written_path(text, gates[f.gate].use, o, crates))
        f.rewrites.suggestions.push_back(*s);
    if (by == findings.size()) continue;
    const Location at = lines.locate(findings[by].range);
    f.rewrites.elsewhere = "the suggestion of the finding at " + name + ":" + std::to_string(at.line) + ":" +
                           std::to_string(at.column) + " rewrites this too";
  }
  std::vector<Suggested> out;
  out.reserve(findings.size());
  for (Finding& f : findings) out.push_back(std::move(f.rewrites));
  return out;
}

}  // namespace kg::tool
