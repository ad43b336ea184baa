#include "toml.hpp"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report.hpp"

namespace kg::tool {

namespace {

struct Value {
  enum class Kind { String, True, False, Other };
  Kind kind = Kind::Other;
  std::string text;
};

using Path = std::vector<std::string>;

// A TOML reader that hands every value it meets outside arrays, with its
// full dotted path, to `assign`, and every table, by header or inline, to
// `table`; it stops at the first thing TOML forbids, duplicate keys and
// tables included. Nothing recurses: nested inline tables and arrays are
// frames on a stack of their own, and the key path is one vector that
// grows and shrinks, so memory stays linear in the text however deep the
// values nest.
class Toml {
 public:
  explicit Toml(std::string_view s) : s_(s) { nodes_.emplace_back(); }

  /// Whether the text is TOML; a Failure says why not, and on which line.
  template <class Assign, class Table>
  Expected<void> read(Assign assign, Table table) {
    uint32_t current = 0;
    for (;;) {
      skip_blank(true);
      if (i_ >= s_.size()) return {};
      if (s_[i_] == '[') {
        const bool array = s_.compare(i_, 2, "[[") == 0;
        i_ += array ? 2 : 1;
        path_.clear();
        KG_TOOL_CHECK(key(path_));
        skip_blank(false);
        if (s_.compare(i_, array ? 2 : 1, array ? "]]" : "]") != 0) return fail("expected `]` after the table name");
        i_ += array ? 2 : 1;
        KG_TOOL_TRY(current, header(path_, array));
        base_ = path_.size();
        table(path_);
      } else {
        path_.resize(base_);
        KG_TOOL_CHECK(key_value(current, assign, table));
      }
      KG_TOOL_CHECK(line_end());
    }
  }

 private:
  // What a key names, as far as redefinitions need it.
  struct Node {
    enum class Kind { Implicit, Table, Dotted, Inline, Value, ArrayOfTables };
    Kind kind = Kind::Implicit;
    uint32_t element = 0;  // ArrayOfTables: its last table
    std::unordered_map<std::string, uint32_t> children;
  };

  // One open inline table or array while a value is read.
  struct Frame {
    bool array = false;
    uint32_t node = 0;     // inline table: the keys it holds
    size_t path_size = 0;  // the key path to go back to when it closes
    bool first = true;     // nothing read in it yet
  };

  // The first thing TOML forbids, on the line it is on, from 1.
  Failure fail(const std::string& message) const {
    uint32_t line = 1;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k) line += s_[k] == '\n' ? 1 : 0;
    return Failure("line " + std::to_string(line) + ": " + message);
  }

  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  uint32_t add_node(Node::Kind kind) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  // Where the keys of `n` go: the last table of an array of tables.
  uint32_t inside(uint32_t n) const { return nodes_[n].kind == Node::Kind::ArrayOfTables ? nodes_[n].element : n; }

  static std::string shown(const Path& path, size_t from = 0, size_t to = static_cast<size_t>(-1)) {
    std::string out;
    for (size_t k = from; k < path.size() && k < to; ++k) out += (k > from ? "." : "") + path[k];
    return out;
  }

  // Spaces and comments; newlines too when `lines`.
  void skip_blank(bool lines) {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || (lines && (c == '\n' || (c == '\r' && peek(1) == '\n')))) {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  // Nothing but a comment may follow a key's value or a table's name on its line.
  Expected<void> line_end() {
    skip_blank(false);
    if (i_ >= s_.size() || s_[i_] == '\n' || (s_[i_] == '\r' && peek(1) == '\n')) return {};
    return fail("expected a new line after the value, found `" + std::string(1, s_[i_]) + "`");
  }

  static bool bare(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }

  // A dotted key of bare and quoted parts, appended to `parts`.
  Expected<void> key(Path& parts) {
    for (;;) {
      skip_blank(false);
      if (peek() == '"' || peek() == '\'') {
        if (peek(1) == peek() && peek(2) == peek()) return fail("a key cannot be a multi-line string");
        std::string part;
        KG_TOOL_CHECK(string(part));
        parts.push_back(std::move(part));
      } else {
        size_t lo = i_;
        while (i_ < s_.size() && bare(static_cast<unsigned char>(s_[i_]))) ++i_;
        if (i_ == lo) return fail("expected a key");
        parts.emplace_back(s_.substr(lo, i_ - lo));
      }
      skip_blank(false);
      if (peek() != '.') return {};
      ++i_;
    }
  }

  // The table a `[header]` or `[[header]]` opens.
  Expected<uint32_t> header(const Path& path, bool array) {
    uint32_t n = 0;
    for (size_t k = 0; k < path.size(); ++k) {
      uint32_t parent = inside(n);
      auto it = nodes_[parent].children.find(path[k]);
      const bool last = k + 1 == path.size();
      if (it == nodes_[parent].children.end()) {
        uint32_t child = add_node(!last ? Node::Kind::Implicit : array ? Node::Kind::ArrayOfTables : Node::Kind::Table);
        nodes_[parent].children.emplace(path[k], child);
        if (last && array) nodes_[child].element = add_node(Node::Kind::Table);
        n = child;
        continue;
      }
      n = it->second;
      Node::Kind kind = nodes_[n].kind;
      if (!last) {
        if (kind == Node::Kind::Value || kind == Node::Kind::Inline)
          return fail("`" + shown(path, 0, k + 1) + "` is not a table");
        continue;
      }
      if (array) {
        if (kind != Node::Kind::ArrayOfTables)
          return fail("`" + shown(path) + "` is defined twice: as an array of tables and otherwise");
        nodes_[n].element = add_node(Node::Kind::Table);
      } else if (kind == Node::Kind::Implicit) {
        nodes_[n].kind = Node::Kind::Table;
      } else {
        return fail("duplicate table `[" + shown(path) + "]`");
      }
    }
    return inside(n);
  }

  // Defines the dotted key just read into `path_` from `from` on, in the
  // table `n`; the node its value fills.
  Expected<uint32_t> define(uint32_t n, size_t from) {
    for (size_t k = from; k < path_.size(); ++k) {
      uint32_t parent = inside(n);
      const bool last = k + 1 == path_.size();
      auto it = nodes_[parent].children.find(path_[k]);
      if (it == nodes_[parent].children.end()) {
        n = add_node(last ? Node::Kind::Value : Node::Kind::Dotted);
        nodes_[parent].children.emplace(path_[k], n);
        continue;
      }
      n = it->second;
      if (last || (nodes_[n].kind != Node::Kind::Dotted && nodes_[n].kind != Node::Kind::Implicit))
        return fail("duplicate key `" + shown(path_, from, k + 1) + "`");
      nodes_[n].kind = Node::Kind::Dotted;
    }
    return n;
  }

  // `key = value` in the table `n`, the value read without recursion.
  template <class Assign, class Table>
  Expected<void> key_value(uint32_t n, Assign& assign, Table& table) {
    std::vector<Frame> frames;
    size_t arrays = 0;  // open arrays, whose values are not handed on
    for (;;) {
      // A key and `=`, unless in an array.
      uint32_t target = 0;
      if (frames.empty() || !frames.back().array) {
        const size_t from = path_.size();
        KG_TOOL_CHECK(key(path_));
        skip_blank(false);
        if (peek() != '=') return fail("expected `=` after the key");
        ++i_;
        KG_TOOL_TRY(target, define(frames.empty() ? n : frames.back().node, from));
      } else {
        target = add_node(Node::Kind::Value);  // an element: its own keys only
      }
      skip_blank(false);
      // The value.
      const char c = peek();
      if (c == '{') {
        ++i_;
        nodes_[target].kind = Node::Kind::Inline;
        if (arrays == 0) table(path_);
        frames.push_back(Frame{false, target, path_.size(), true});
        skip_blank(false);
        if (peek() != '}') continue;  // its first key
        ++i_;
        frames.pop_back();
      } else if (c == '[') {
        ++i_;
        if (arrays++ == 0) assign(path_, Value{Value::Kind::Other, "[...]"});
        frames.push_back(Frame{true, 0, path_.size(), true});
        skip_blank(true);
        if (peek() != ']') continue;  // its first element
        ++i_;
        --arrays;
        frames.pop_back();
      } else {
        Value v;
        KG_TOOL_CHECK(scalar(v));
        if (arrays == 0) assign(path_, v);
      }
      // What follows a value: the next key or element, or the end of what holds it.
      for (;;) {
        if (frames.empty()) return {};
        Frame& f = frames.back();
        path_.resize(f.path_size);
        if (f.array) {
          skip_blank(true);
          if (peek() == ',') {
            ++i_;
            skip_blank(true);
            if (peek() != ']') break;  // the next element
          }
          if (peek() != ']') return fail("expected `,` or `]` in the array");
          ++i_;
          --arrays;
        } else {
          skip_blank(false);
          if (peek() == ',') {
            ++i_;
            break;  // the next key
          }
          if (peek() != '}') return fail("expected `,` or `}` in the inline table");
          ++i_;
        }
        frames.pop_back();
      }
    }
  }

  // A string, a boolean, or another value TOML allows (a number or a date),
  // kept as written.
  Expected<void> scalar(Value& v) {
    const char c = peek();
    if (c == '"' || c == '\'') {
      v.kind = Value::Kind::String;
      return string(v.text);
    }
    size_t lo = i_;
    auto word = [&] {
      while (i_ < s_.size() &&
             (bare(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == ':' || s_[i_] == '+'))
        ++i_;
    };
    word();
    // A date and a time may stand apart: `1979-05-27 07:32:00`.
    if (i_ - lo == 10 && s_[lo + 4] == '-' && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
      ++i_;
      word();
    }
    v.text = std::string(s_.substr(lo, i_ - lo));
    const unsigned char first = v.text.empty() ? 0 : static_cast<unsigned char>(v.text[0]);
    if (v.text == "true") {
      v.kind = Value::Kind::True;
    } else if (v.text == "false") {
      v.kind = Value::Kind::False;
    } else if ((first >= '0' && first <= '9') || first == '+' || first == '-' || v.text == "inf" || v.text == "nan") {
      v.kind = Value::Kind::Other;
    } else {
      i_ = lo;
      return fail(v.text.empty() ? "expected a value" : "`" + v.text + "` is not a value; a string needs quotes");
    }
    return {};
  }

  // An escape after `\` in a basic string.
  Expected<void> escape(std::string& out) {
    const char e = peek();
    ++i_;
    switch (e) {
      case 'b':
        out += '\b';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'r':
        out += '\r';
        return {};
      case '"':
        out += '"';
        return {};
      case '\\':
        out += '\\';
        return {};
      case 'u':
      case 'U': {
        const size_t digits = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t k = 0; k < digits; ++k) {
          const char h = peek();
          uint32_t d = h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : 16;
          if (d == 16) return fail("`\\" + std::string(1, e) + "` needs " + std::to_string(digits) + " hex digits");
          cp = cp * 16 + d;
          ++i_;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("the escape names no Unicode scalar value");
        put_utf8(out, cp);
        return {};
      }
      default:
        --i_;
        return fail("invalid escape `\\" + std::string(1, e) + "` in a string");
    }
  }

  // A string of any of the four kinds, its escapes decoded.
  Expected<void> string(std::string& out) {
    const char quote = peek();
    const bool multi = peek(1) == quote && peek(2) == quote;
    i_ += multi ? 3 : 1;
    // A new line right after the opening quotes is not part of the string.
    if (multi && peek() == '\n') ++i_;
    if (multi && peek() == '\r' && peek(1) == '\n') i_ += 2;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        if (!multi) {
          ++i_;
          return {};
        }
        size_t run = 0;
        while (peek(run) == quote) ++run;
        if (run >= 3) {
          // Up to two quotes may end the text just before the closing three.
          if (run > 5) return fail("too many quotes at the end of a string");
          out.append(run - 3, quote);
          i_ += run;
          return {};
        }
        out.append(run, quote);
        i_ += run;
        continue;
      }
      if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
        if (!multi) return fail("unterminated string");
        out += '\n';
        i_ += c == '\r' ? 2 : 1;
        continue;
      }
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
        return fail("a control character in a string");
      if (c == '\\' && quote == '"') {
        ++i_;
        if (multi) {
          // A backslash at the end of a line drops the line break and the blanks after it.
          size_t k = i_;
          while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
          if (k < s_.size() && (s_[k] == '\n' || s_[k] == '\r')) {
            while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\n' || s_[k] == '\r')) ++k;
            i_ = k;
            continue;
          }
        }
        KG_TOOL_CHECK(escape(out));
        continue;
      }
      out += c;
      ++i_;
    }
    return fail("unterminated string");
  }

  std::string_view s_;
  size_t i_ = 0;
  Path path_;        // the key path of what is being read
  size_t base_ = 0;  // how much of it the current table's header is
  std::vector<Node> nodes_;
};

bool is(const Path& path, std::initializer_list<std::string_view> want) {
  if (path.size() != want.size()) return false;
  size_t k = 0;
  for (std::string_view w : want)
    if (path[k++] != w) return false;
  return true;
}

}  // namespace

Expected<std::optional<std::string>> toml_string(std::string_view text, std::initializer_list<std::string_view> key) {
  std::optional<std::string> out;
  auto assign = [&](const Path& path, const Value& v) {
    if (is(path, key) && v.kind == Value::Kind::String) out = v.text;
  };
  Toml toml(text);
  KG_TOOL_CHECK(toml.read(assign, [](const Path&) {}));
  return out;
}

Expected<std::optional<std::string>> read_build_rustc(std::string_view text) {
  return toml_string(text, {"build", "rustc"});
}

}  // namespace kg::tool
