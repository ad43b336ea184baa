/*
 * Picks a handful of keys out of TOML text in one forward pass, without building a tree of the
 * document. The reader class walks the text and hands each value with its full path to a callback,
 * which compares the path with the ones it wants and fills in a result. Both public functions run
 * this same pass and differ in their callbacks alone. The parsing steps share a single read
 * position: each starts where the one before stopped, so their order matters.
 */
#include "manifest.hpp"

#include <utility>

namespace kg::tool {

namespace {

// `text` holds a string's content or, for the other kinds but Array, the bare word as written.
// Inline tables have no kind, since just the keys inside them are reported.
struct Value {
  enum class Kind { String, True, False, Array, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::vector<std::string> strings = {};  // Array: its strings
};

using Path = std::vector<std::string>;

// A TOML reader that hands every key it meets, with its full dotted path,
// to `assign`, and every table header to `table`. Inline tables are
// flattened into their keys; arrays and other values are stepped over.
class Toml {
 public:
  // Keeps a view and copies nothing, so the text must outlive the reader.
  explicit Toml(std::string_view s) : s_(s) {}

  template <class Assign, class Table>
  void read(Assign assign, Table table) {
    Path current;
    // The comma runs the skip first, so the end test sees the position after blank lines and
    // comments.
    while (skip_blank(true), i_ < s_.size()) {
      if (s_[i_] == '[') {
        // Each `[[bin]]` header yields the plain path `bin`, so keys of different elements arrive
        // under equal paths.
        bool array = s_.compare(i_, 2, "[[") == 0;
        i_ += array ? 2 : 1;
        current = key();
        skip_blank(false);
        i_ += array ? 2 : 1;
        table(current);
      } else {
        Path k = key();
        skip_blank(false);
        if (i_ < s_.size() && s_[i_] == '=') {
          ++i_;
          Path full = current;
          // Under `[workspace.package]`, `rust-version` becomes workspace, package, rust-version.
          // With no header before it, `package.rust-version` gives the same path as `rust-version`
          // under `[package]`.
          full.insert(full.end(), k.begin(), k.end());
          value(full, assign);
        }
      }
      // Also keeps the loop moving: where key() consumes nothing, the rest of the line is dropped
      // here.
      skip_line();
    }
  }

 private:
  // Gives a NUL past the end, so callers can compare characters without a bounds check.
  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  // Spaces and comments; newlines too when `lines`.
  void skip_blank(bool lines) {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || (lines && c == '\n')) {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  // Whatever is left of the line; a malformed line costs only itself.
  void skip_line() {
    skip_blank(false);
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  // A dotted key of bare and quoted parts.
  Path key() {
    Path parts;
    for (;;) {
      skip_blank(false);
      if (peek() == '"' || peek() == '\'') {
        // A quoted part may hold dots and brackets: `target.'cfg(unix)'.dependencies` has three
        // parts.
        parts.push_back(string());
      } else {
        size_t lo = i_;
        while (i_ < s_.size() && (isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '_')) ++i_;
        // Nothing readable here, as on an empty key or after a trailing dot; the parts gathered so
        // far are returned.
        if (i_ == lo) return parts;
        parts.emplace_back(s_.substr(lo, i_ - lo));
      }
      skip_blank(false);
      if (peek() != '.') return parts;
      ++i_;
    }
  }

  // Hides the C function of that name, so that bare keys are ASCII whatever the locale.
  static bool isalnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }

  // A string of any of the four kinds, its escapes resolved as far as paths
  // and versions need.
  std::string string() {
    char quote = peek();
    // An empty `""` has no third quote, so it is read as a one-line string that closes at its
    // second quote.
    bool multi = peek(1) == quote && peek(2) == quote;
    i_ += multi ? 3 : 1;
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == quote && (!multi || (peek(1) == quote && peek(2) == quote))) {
        i_ += multi ? 3 : 1;
        return out;
      }
      // An unclosed one-line string stops before the newline, so the lines after it are still
      // read.
      if (c == '\n' && !multi) return out;
      // Only double-quoted strings have escapes; in single quotes a backslash is content. Taking
      // both characters at once keeps `\"` from closing the string.
      if (c == '\\' && quote == '"' && i_ + 1 < s_.size()) {
        char e = s_[i_ + 1];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        i_ += 2;
        continue;
      }
      out += c;
      ++i_;
    }
    return out;
  }

  // An inline table recurses with a longer path, so `rust-version = { workspace = true }` reports
  // the same path as `rust-version.workspace = true`.
  template <class Assign>
  void value(const Path& path, Assign& assign) {
    skip_blank(false);
    char c = peek();
    if (c == '"' || c == '\'') {
      assign(path, Value{Value::Kind::String, string()});
    } else if (c == '{') {
      ++i_;
      for (;;) {
        skip_blank(false);
        // The newline is left unskipped above, so an unclosed inline table ends with its line.
        if (peek() == '}' || i_ >= s_.size() || peek() == '\n') break;
        Path k = key();
        skip_blank(false);
        if (peek() != '=') break;
        ++i_;
        Path full = path;
        full.insert(full.end(), k.begin(), k.end());
        value(full, assign);
        skip_blank(false);
        if (peek() == ',') ++i_;
      }
      if (peek() == '}') ++i_;
    } else if (c == '[') {
      // Arrays may span lines; their strings may hold brackets.
      ++i_;
      size_t depth = 1;
      std::vector<std::string> items;  // the strings at the top level
      while (i_ < s_.size() && depth > 0) {
        // Comments are dropped here and strings are read whole below, so brackets inside either
        // never change `depth`.
        skip_blank(true);
        char d = peek();
        if (d == '"' || d == '\'') {
          std::string item = string();
          // `["a", ["b"]]` yields just "a".
          if (depth == 1) items.push_back(std::move(item));
        } else {
          if (d == '[') ++depth;
          if (d == ']') --depth;
          ++i_;
        }
      }
      assign(path, Value{Value::Kind::Array, std::string(), std::move(items)});
    } else {
      // Stopping at a space, comma or brace lets the same scan serve a plain line and an inline
      // table: in `{ workspace = true }` the word is `true`.
      size_t lo = i_;
      while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != '\n' && s_[i_] != '#' && s_[i_] != ' ') ++i_;
      std::string_view word = s_.substr(lo, i_ - lo);
      assign(path, Value{word == "true"    ? Value::Kind::True
                         : word == "false" ? Value::Kind::False
                                           : Value::Kind::Other,
                         std::string(word)});
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool is_dependency_table(const std::string& name) {
  return name == "dependencies" || name == "dev-dependencies" || name == "build-dependencies" ||
         name == "dev_dependencies" || name == "build_dependencies";
}

// The lengths must match too, so `package.metadata.rust-version` is not taken for
// `package.rust-version`.
bool is(const Path& path, std::initializer_list<std::string_view> want) {
  if (path.size() != want.size()) return false;
  size_t k = 0;
  for (std::string_view w : want)
    if (path[k++] != w) return false;
  return true;
}

}  // namespace

Manifest read_manifest(std::string_view text) {
  Manifest m;
  auto table = [&](const Path& path) {
    if (!path.empty() && path[0] == "package") m.package = true;
    if (!path.empty() && path[0] == "workspace") m.workspace = true;
  };
  auto assign = [&](const Path& path, const Value& v) {
    // Dotted keys such as `package.name = "a"` imply their table without a header, so each key
    // marks it as well.
    table(path);
    const bool string = v.kind == Value::Kind::String;
    if (is(path, {"package", "name"}) && string) m.name = v.text;
    if (is(path, {"package", "rust-version"})) {
      // Set for a value of another type too, so `rust-version = 1.70`, a number in TOML, differs
      // from a missing key.
      m.rust_version_present = true;
      if (string) m.rust_version = v.text;
    }
    if (is(path, {"package", "rust-version", "workspace"}) && v.kind == Value::Kind::True)
      m.rust_version_inherited = true;
    if (is(path, {"package", "workspace"}) && string) m.workspace_path = v.text;
    if (is(path, {"package", "build"})) {
      // `build = true` matches neither case and leaves both fields as they were.
      if (string) m.build = v.text;
      if (v.kind == Value::Kind::False) m.build_disabled = true;
    }
    if (v.kind == Value::Kind::Array && is(path, {"workspace", "members"})) m.members = v.strings;
    if (v.kind == Value::Kind::Array && is(path, {"workspace", "exclude"})) m.exclude = v.strings;
    // Optional, so that an empty list can be told from an absent key.
    if (v.kind == Value::Kind::Array && is(path, {"workspace", "default-members"})) m.default_members = v.strings;
    if (is(path, {"workspace", "package", "rust-version"})) {
      m.workspace_rust_version_present = true;
      if (string) m.workspace_rust_version = v.text;
    }
    // `name = { package = "kestrelgate" }` in any dependency table, or
    // `[dependencies.name]` with `package = "kestrelgate"`.
    if (path.size() >= 3 && path.back() == "package" && string && v.text == "kestrelgate" &&
        is_dependency_table(path[path.size() - 3])) {
      // Counted from the back, so a prefix does not matter: in
      // `target.'cfg(unix)'.build-dependencies.unix_gate.package` the alias is `unix_gate`. Dashes
      // become underscores because a Rust identifier cannot hold a dash.
      std::string alias = path[path.size() - 2];
      for (char& c : alias)
        if (c == '-') c = '_';
      m.kestrelgate_aliases.push_back(alias);
    }
  };
  Toml(text).read(assign, table);
  return m;
}

std::optional<std::string> read_build_rustc(std::string_view text) {
  std::optional<std::string> rustc;
  auto assign = [&](const Path& path, const Value& v) {
    if (is(path, {"build", "rustc"}) && v.kind == Value::Kind::String) rustc = v.text;
  };
  // Headers are ignored, since an empty `[build]` table says nothing about `rustc`.
  Toml(text).read(assign, [](const Path&) {});
  return rustc;
}

}  // namespace kg::tool
