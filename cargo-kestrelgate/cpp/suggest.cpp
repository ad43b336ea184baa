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

}  // namespace kg::tool
