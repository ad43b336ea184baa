#include "report.hpp"

#include <algorithm>

namespace kg::tool {

namespace {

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
  for (size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') starts_.push_back(static_cast<uint32_t>(i + 1));
}

Location Lines::locate(Range range) {
  index();
  auto at = [&](uint32_t offset, uint32_t& line, uint32_t& column) {
    offset = std::min<uint32_t>(offset, static_cast<uint32_t>(text_.size()));
    size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    line = static_cast<uint32_t>(k + 1);
    column = chars(text_.substr(starts_[k], offset - starts_[k])) + 1;
  };
  Location loc;
  at(range.lo, loc.line, loc.column);
  at(range.hi, loc.end_line, loc.end_column);
  return loc;
}

uint32_t Lines::start(uint32_t line) {
  index();
  return line == 0 || line > starts_.size() ? 0 : starts_[line - 1];
}

std::string_view Lines::line(uint32_t line) {
  index();
  if (line == 0 || line > starts_.size()) return {};
  uint32_t lo = starts_[line - 1];
  uint32_t hi = line < starts_.size() ? starts_[line] - 1 : static_cast<uint32_t>(text_.size());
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
  const std::string_view source = lines.line(loc.line);
  out += number + " | " + expand_tabs(source) + "\n";
  // The caret runs to the end of the range, or of its first line.
  const uint32_t line_start = lines.start(loc.line);
  const size_t lo = std::min<size_t>(d.range.lo - line_start, source.size());
  const size_t hi = std::max(lo, std::min<size_t>(d.range.hi - line_start, source.size()));
  const std::string_view before = source.substr(0, lo);
  const std::string_view marked = source.substr(lo, hi - lo);
  out += pad + " | " + std::string(width(before), ' ') + std::string(std::max<size_t>(1, width(marked)), '^') + "\n";
  if (!d.help.empty()) out += pad + " |\n" + pad + " = help: " + d.help + "\n";
  return out;
}

std::string json_string(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kg::tool
