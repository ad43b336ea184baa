/*
 * Turns a diagnostic's byte range into lines and character columns, and prints the diagnostic as
 * compiler-style text, a one-line form, a GitHub workflow command or rustc's JSON. Lines does the
 * lookup with a movable cursor, a sparse index built on first use and the last two places located,
 * so asking it a question changes its state. render and rustc_json take the Lines and cut long
 * source lines to the same window; render_short and render_github take a Location already looked
 * up. Offsets count bytes, columns count UTF-8 characters.
 */
#include "report.hpp"

#include <algorithm>
#include <cstring>

namespace kg::tool {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters:
// "é" is C3 A9 and counts once.
bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

uint32_t chars(std::string_view text) {
  uint32_t n = 0;
  for (char c : text) n += starts_char(c) ? 1 : 0;
  return n;
}

// How wide `text` shows: a tab as four columns, as the compiler shows it.
size_t width(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '\t' ? 4 : starts_char(c) ? 1 : 0;
  return n;
}

// The offset `n` characters before or after `at` in `text`, at most to its ends.
size_t chars_back(std::string_view text, size_t at, size_t n) {
  // n goes down only on a byte that starts a character, so the walk does not stop inside one: in
  // "aé" from offset 3 with n = 1 it passes the byte at 2 and returns 1.
  while (at > 0 && n > 0)
    if (starts_char(text[--at])) --n;
  return at;
}
size_t chars_ahead(std::string_view text, size_t at, size_t n) {
  // Reads no further than n characters, so comparing the result with the text's size tells whether
  // a line is too long without walking all of it.
  for (; at < text.size() && n > 0; --n) do
      ++at;
    while (at < text.size() && !starts_char(text[at]));
  return at;
}

// Must agree with width, or the carets shift: both give a tab four columns wherever it stands.
std::string expand_tabs(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "    ";
    else
      out += c;
  }
  return out;
}

}  // namespace

void Lines::index() {
  if (!starts_.empty()) return;
  starts_.push_back(0);
  lines_ = 1;
  for (const char* p = text_.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', text_.size() - static_cast<size_t>(p - text_.data())))) !=
       nullptr;) {
    ++p;
    if (lines_++ % kStride == 0) starts_.push_back(static_cast<uint32_t>(p - text_.data()));
  }
}

void Lines::seek_line(uint32_t line) {
  index();
  // Without the clamp, a line past the last would make the find below give npos, and npos + 1
  // wraps to offset 0.
  line = std::max<uint32_t>(1, std::min(line, lines_));
  if (line < cursor_line_ || line - cursor_line_ > kStride) {
    cursor_line_ = (line - 1) / kStride * kStride + 1;
    cursor_start_ = starts_[(line - 1) / kStride];
  }
  while (cursor_line_ < line) {
    cursor_start_ = static_cast<uint32_t>(text_.find('\n', cursor_start_) + 1);
    ++cursor_line_;
  }
}

void Lines::seek_offset(uint32_t offset) {
  index();
  if (offset < cursor_start_ || (offset - cursor_start_ > 4096 && starts_.size() > 1)) {
    // starts_[0] is 0, so upper_bound passes at least one entry and the subtraction cannot wrap.
    const size_t k =
        static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    // Going forward, a kept start at or before the cursor is no gain, so the cursor stays and the
    // scan goes on from it.
    if (starts_[k] > cursor_start_ || offset < cursor_start_) {
      cursor_line_ = static_cast<uint32_t>(k * kStride + 1);
      cursor_start_ = starts_[k];
    }
  }
  for (;;) {
    const size_t nl = text_.find('\n', cursor_start_);
    if (nl == std::string_view::npos || nl >= offset) return;
    cursor_start_ = static_cast<uint32_t>(nl + 1);
    ++cursor_line_;
  }
}

Location Lines::locate(Range range) {
  auto at = [&](uint32_t offset, uint32_t& line, uint32_t& column) {
    offset = std::min<uint32_t>(offset, static_cast<uint32_t>(text_.size()));
    seek_offset(offset);
    line = cursor_line_;
    // Findings come in source order, so counting on from the nearest of
    // the last two places keeps many of them on one long line linear, each
    // range located again (a report, then its JSON) included.
    uint32_t from = cursor_start_;
    uint32_t base = 1;
    for (const Place& p : last_)
      if (p.line == line && p.offset <= offset && p.offset >= from) {
        from = p.offset;
        base = p.column;
      }
    column = base + chars(text_.substr(from, offset - from));
    // Locating the same range again finds lo in last_[1]; this shift then moves hi there, so
    // neither end counts a character.
    last_[1] = last_[0];
    last_[0] = Place{line, offset, column};
  };
  Location loc;
  at(range.lo, loc.line, loc.column);
  at(range.hi, loc.end_line, loc.end_column);
  return loc;
}

bool Lines::windowed(Range range) {
  seek_offset(std::min<uint32_t>(range.lo, static_cast<uint32_t>(text_.size())));
  for (size_t lo = cursor_start_;;) {
    const size_t nl = text_.find('\n', lo);
    const size_t hi = nl == std::string_view::npos ? text_.size() : nl;
    const std::string_view line = text_.substr(lo, hi - lo);
    // A final CR does not count, as line() drops it too: 120 ASCII characters and a CR compare 120
    // < 120.
    if (chars_ahead(line, 0, kShownChars) < line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0)) return true;
    if (nl == std::string_view::npos || nl >= range.hi) return false;
    lo = nl + 1;
  }
}

uint32_t Lines::start(uint32_t line) {
  index();
  if (line == 0 || line > lines_) return 0;
  seek_line(line);
  return cursor_start_;
}

std::string_view Lines::line(uint32_t line) {
  index();
  if (line == 0 || line > lines_) return {};
  seek_line(line);
  const uint32_t lo = cursor_start_;
  const size_t nl = text_.find('\n', lo);
  const uint32_t hi = nl == std::string_view::npos ? static_cast<uint32_t>(text_.size()) : static_cast<uint32_t>(nl);
  std::string_view text = text_.substr(lo, hi - lo);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

std::string render(const Diagnostic& d, Lines& lines) {
  const Location loc = lines.locate(d.range);
  const std::string number = std::to_string(loc.line);
  const std::string pad(number.size(), ' ');
  std::string out;
  out += d.level;
  out += ": " + d.message + "\n";
  if (!d.file.empty())
    out += pad + "--> " + d.file + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + "\n";
  out += pad + " |\n";
  const std::string_view line = lines.line(loc.line);
  // The caret runs to the end of the range, or of its first line.
  const uint32_t line_start = lines.start(loc.line);
  // line() has dropped the line break, so an offset on or past it is cut to the line's size. hi is
  // kept from falling below lo, as hi - lo would wrap.
  size_t lo = std::min<size_t>(d.range.lo - line_start, line.size());
  size_t hi = std::max(lo, std::min<size_t>(d.range.hi - line_start, line.size()));
  // A long line shows only a window of it around the range, cut where
  // `...` says so: a report never grows with the line it is on.
  std::string_view source = line;
  std::string cut_before, cut_after;
  if (chars_ahead(line, 0, kShownChars) < line.size()) {
    // Up to 40 of the 120 characters stand before the range. On a 300-character ASCII line with
    // range 150 to 160 the window is 110 to 230, both sides get dots, and lo and hi become 40 and
    // 50.
    const size_t from = chars_back(line, lo, kShownChars / 3);
    const size_t to = chars_ahead(line, from, kShownChars);
    source = line.substr(from, to - from);
    if (from > 0) cut_before = "...";
    if (to < line.size()) cut_after = "...";
    lo -= from;
    hi = std::min(hi - from, source.size());
  }
  out += number + " | " + cut_before + expand_tabs(source) + cut_after + "\n";
  const std::string_view before = source.substr(0, lo);
  const std::string_view marked = source.substr(lo, hi - lo);
  // The dots take columns too: in that case 43 blanks, then ten carets. An empty range still gets
  // one caret.
  out += pad + " | " + std::string(cut_before.size() + width(before), ' ') +
         std::string(std::max<size_t>(1, width(marked)), '^') + "\n";
  if (!d.help.empty()) out += pad + " |\n" + pad + " = help: " + d.help + "\n";
  return out;
}

std::string render_short(const Diagnostic& d, const Location& at) {
  std::string out;
  if (!d.file.empty()) out += d.file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
  return out + std::string(d.level) + ": " + d.message + "\n";
}

namespace {

// GitHub's escapes: `%`, CR and LF in the message, and `:` and `,` too in a
// property, where they would end it.
std::string github_escape(std::string_view text, bool property) {
  std::string out;
  // A single pass, so the `%` of an escape just written is not escaped again, while "%0A" already
  // in the text becomes "%250A" and stays literal.
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else if (property && c == ':')
      out += "%3A";
    else if (property && c == ',')
      out += "%2C";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string render_github(const Diagnostic& d, const Location& at, std::string_view title) {
  std::string out = "::" + std::string(d.level == "error" ? "error" : d.level == "note" ? "notice" : "warning") + " ";
  if (!d.file.empty())
    out += "file=" + github_escape(d.file, true) + ",line=" + std::to_string(at.line) +
           ",col=" + std::to_string(at.column) + ",endLine=" + std::to_string(at.end_line) +
           ",endColumn=" + std::to_string(at.end_column) + ",";
  out += "title=" + github_escape(title, true) + "::" + github_escape(d.message, false);
  if (!d.help.empty()) out += github_escape("\nhelp: " + d.help, false);
  return out + "\n";
}

namespace {

// A span of rustc's JSON, primary as rustc marks a suggestion's too: the
// source lines of the range, each with the columns it marks, and the
// replacement a suggestion makes of it.
std::string span_json(const std::string& file, Range range, Lines& lines, const Suggestion* suggestion) {
  const Location at = lines.locate(range);
  std::string text;
  // The first line is marked from lo and the last up to hi; those between are marked whole. A
  // range ending just after a line break adds a last line with highlights 1 and 1.
  for (uint32_t l = at.line; l <= at.end_line; ++l) {
    std::string_view line = lines.line(l);
    const uint32_t start = lines.start(l);
    size_t lo = l == at.line ? std::min<size_t>(range.lo - start, line.size()) : 0;
    size_t hi = l == at.end_line ? std::max(lo, std::min<size_t>(range.hi - start, line.size())) : line.size();
    // A long line gives the window of it a report shows, with the columns
    // counted in that window: the output never grows with the line.
    if (chars_ahead(line, 0, kShownChars) < line.size()) {
      const size_t from = chars_back(line, lo, kShownChars / 3);
      line = line.substr(from, chars_ahead(line, from, kShownChars) - from);
      lo -= from;
      hi = std::min(hi - from, line.size());
    }
    const uint32_t from = 1 + chars(line.substr(0, lo));
    const uint32_t to = from + chars(line.substr(lo, hi - lo));
    text += std::string(text.empty() ? "" : ",") + "{\"text\":" + json_string(line) +
            ",\"highlight_start\":" + std::to_string(from) + ",\"highlight_end\":" + std::to_string(to) + "}";
  }
  // These columns count from the start of the source line, even where the text below is a window
  // of it.
  return "{\"file_name\":" + json_string(file) + ",\"byte_start\":" + std::to_string(range.lo) +
         ",\"byte_end\":" + std::to_string(range.hi) + ",\"line_start\":" + std::to_string(at.line) +
         ",\"line_end\":" + std::to_string(at.end_line) + ",\"column_start\":" + std::to_string(at.column) +
         ",\"column_end\":" + std::to_string(at.end_column) + ",\"is_primary\":true,\"text\":[" + text +
         "],\"label\":null,\"suggested_replacement\":" +
         (suggestion != nullptr ? json_string(suggestion->text) : "null") +
         ",\"suggestion_applicability\":" + (suggestion != nullptr ? json_string(suggestion->applicability) : "null") +
         ",\"expansion\":null}";
}

}  // namespace

std::string rustc_json(const Diagnostic& d, Lines& lines, std::string_view code, std::string_view note,
                       const std::string& rendered, const Suggested& suggested) {
  auto child = [](std::string_view level, std::string_view message, const std::string& spans = "") {
    return "{\"message\":" + json_string(message) + ",\"code\":null,\"level\":" + json_string(level) + ",\"spans\":[" +
           spans + "],\"children\":[],\"rendered\":null}";
  };
  const std::string spans = d.file.empty() ? "" : span_json(d.file, d.range, lines, nullptr);
  std::string children;
  if (!note.empty()) children += child("note", note);
  std::string rewrites;
  for (const Suggestion& s : d.file.empty() ? std::vector<Suggestion>{} : suggested.suggestions)
    rewrites += (rewrites.empty() ? "" : ",") + span_json(d.file, s.range, lines, &s);
  // Rewrites hang on a help child, so one is made for them when the diagnostic has no help text.
  if (!d.help.empty() || !rewrites.empty())
    children += (children.empty() ? "" : ",") + child("help", d.help.empty() ? "rewrite it so" : d.help, rewrites);
  if (!suggested.elsewhere.empty()) children += (children.empty() ? "" : ",") + child("help", suggested.elsewhere);
  return "{\"$message_type\":\"diagnostic\",\"message\":" + json_string(d.message) +
         ",\"code\":{\"code\":" + json_string(code) + ",\"explanation\":null},\"level\":" + json_string(d.level) +
         ",\"spans\":[" + spans + "],\"children\":[" + children + "],\"rendered\":" + json_string(rendered) + "}";
}

}  // namespace kg::tool
