#include "quote.hpp"

namespace kg::quote {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// What the escape `\e` stands for in `dialect`, of those that stand for one
// character; -1 for none.
int simple_escape(char e, Dialect dialect) {
  switch (e) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '\\':
    case '"':
      return e;
    case '\'':
      return dialect == Dialect::rust ? e : -1;
    case '/':
      return dialect == Dialect::json ? e : -1;
    case 'b':
      return dialect == Dialect::json ? '\b' : -1;
    case 'f':
      return dialect == Dialect::json ? '\f' : -1;
    default:
      return -1;
  }
}

}  // namespace

// The size of `cp` picks one to four bytes, with six bits in each byte after the first: U+00E9
// gives C3 A9. Nothing is rejected here, so read_json has to weed out lone surrogates before it
// calls.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t utf8_sequence(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // This test has to come before any later byte is read. A sequence cut off by the end of the text
  // counts as malformed.
  if (n == 0 || i + n > s.size()) return 0;
  // Only four lead bytes narrow the range of the second byte: after ED, A0 would already encode
  // U+D800, and after F4, 90 would encode U+110000.
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
    return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

std::string quoted(std::string_view value, Dialect dialect) {
  const bool json = dialect == Dialect::json;
  std::string out = "\"";
  for (size_t i = 0; i < value.size(); ++i) {
    const char ch = value[i];
    const unsigned char c = static_cast<unsigned char>(ch);
    // Rust output passes high bytes through as they are. In JSON a bad byte is replaced singly and
    // the scan resumes at the next one, so E2 82 at the end of the value yields two U+FFFD.
    if (c >= 0x80 && json) {
      const size_t n = utf8_sequence(value, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      } else {
        out.append(value, i, n);
        i += n - 1;
      }
      continue;
    }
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
        if (json && c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else if (!json && c == 0) {
          out += "\\0";
        } else if (!json && (c < 0x20 || c == 0x7f)) {
          out += "\\u{";
          if (c >= 16) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> rust_value(std::string_view token) {
  const std::string_view s = token;
  if (s.size() >= 3 && s[0] == 'r' && (s[1] == '"' || s[1] == '#')) {
    size_t hashes = 1;
    while (hashes < s.size() && s[hashes] == '#') ++hashes;
    hashes -= 1;
    // For `r#"a"#`, hashes is 1 and lo is 3, just past the opening quote. The closing quote is
    // expected at 6 - 1 - 1 = 4, which leaves one character.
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
    // A backslash right before the closing quote, as in `"\"`, has nothing to escape. The same
    // bound keeps a line continuation from consuming the closing quote.
    if (i + 2 >= s.size()) return std::nullopt;
    const char e = s[++i];
    if (const int simple = simple_escape(e, Dialect::rust); simple >= 0) {
      out += static_cast<char>(simple);
    } else if (e == '\n') {
      // A line continuation drops the break and the blanks that follow.
      while (i + 2 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t' || s[i + 1] == '\n' || s[i + 1] == '\r')) ++i;
    } else {
      return std::nullopt;  // `\0`, `\x..` and `\u{..}`: no path a crate writes needs them
    }
  }
  return out;
}

namespace {

// The four hex digits of a `\u` escape at `s[i]`; nullopt at the first that is none.
std::optional<uint32_t> hex4(std::string_view s, size_t& i) {
  uint32_t cp = 0;
  for (int k = 0; k < 4; ++k) {
    const char h = i < s.size() ? s[i] : '\0';
    const uint32_t d = h >= '0' && h <= '9'   ? static_cast<uint32_t>(h - '0')
                       : h >= 'a' && h <= 'f' ? static_cast<uint32_t>(h - 'a' + 10)
                       : h >= 'A' && h <= 'F' ? static_cast<uint32_t>(h - 'A' + 10)
                                              : 16;
    // `i` moves only past good digits, so on failure it rests on the first bad one, or at the end
    // of the text, which reads as NUL and so as no digit.
    if (d == 16) return std::nullopt;
    cp = cp * 16 + d;
    ++i;
  }
  return cp;
}

}  // namespace

std::optional<std::string> read_json(std::string_view s, size_t& i, std::string& out) {
  ++i;  // the opening quote
  for (;;) {
    if (i >= s.size()) return std::string("unterminated string");
    const char c = s[i++];
    if (c == '"') return std::nullopt;
    if (static_cast<unsigned char>(c) < 0x20) return std::string("a control character in a string");
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = i < s.size() ? s[i] : '\0';
    ++i;
    if (const int simple = simple_escape(e, Dialect::json); simple >= 0) {
      out += static_cast<char>(simple);
      continue;
    }
    if (e != 'u') {
      // Steps back onto the character after the backslash, which is the one to report.
      --i;
      return std::string("invalid escape in a string");
    }
    std::optional<uint32_t> cp = hex4(s, i);
    if (!cp) return std::string("`\\u` needs 4 hex digits");
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
      // hex4 has succeeded, so `i` is at most s.size() and substr cannot throw.
      if (s.substr(i, 2) != "\\u") return std::string("a lone surrogate in a string");
      i += 2;
      const std::optional<uint32_t> low = hex4(s, i);
      // A valid pair is joined below: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::string("a lone surrogate in a string");
      *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
      return std::string("a lone surrogate in a string");
    }
    put_utf8(out, *cp);
  }
}

}  // namespace kg::quote
