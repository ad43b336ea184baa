/*
 * Turns cargo's JSON into plain facts in two passes: Reader parses the whole text into one flat
 * vector of values, then Fields and read_package copy the wanted fields out of it. Values name
 * their children by index into that vector, so it can grow while it is being filled, and the root
 * sits at index 0. The first failure ends either pass and travels up as an Expected. Two further
 * functions work on plain text instead: one turns a version into a Floor, the other cuts the first
 * error out of what cargo printed.
 */
#include "metadata.hpp"

#include <utility>

#include "report.hpp"

namespace kg::tool {

namespace {

// A JSON reader over one text. Open arrays and objects are a stack of
// indices, so memory is linear in the text however deep it nests.
class Reader {
 public:
  Reader(std::string_view s, std::vector<JsonValue>& values) : s_(s), values_(values) {}

  // Each turn of the loop reads one value. An opening bracket pushes its index and goes round for
  // the first child; a scalar or an empty container hands over to after_value, which pops what
  // closes. For `[1,[]]` the outer array is value 0, the number 1 and the inner array 2, and the
  // loop ends when the stack is empty.
  Expected<void> read() {
    std::vector<uint32_t> open;  // arrays and objects not yet closed
    for (;;) {
      skip_blank();
      // Where the value goes: an object first needs its key.
      if (!open.empty()) {
        // Good only until emplace_back below, which may move the values; code after this block
        // goes through `values_[open.back()]` again.
        JsonValue& parent = values_[open.back()];
        const bool first = parent.items.empty() && !after_comma_;
        const char close = parent.kind == JsonValue::Kind::Array ? ']' : '}';
        // Takes the close of an empty container only. After `[1,` the array has an item, so the
        // `]` goes on to scalar and fails there as a missing value.
        if (first && peek() == close) {
          ++i_;
          open.pop_back();
          // An empty container is a complete value too, so a comma or its parent's close is due
          // next.
          KG_TOOL_CHECK(after_value(open));
          if (open.empty()) break;
          continue;
        }
        after_comma_ = false;
        if (parent.kind == JsonValue::Kind::Object) {
          if (peek() != '"') return fail("expected a key");
          std::string key;
          KG_TOOL_CHECK(string(key));
          skip_blank();
          if (peek() != ':') return fail("expected `:` after a key");
          ++i_;
          skip_blank();
          // Pushed before the value's index, so that `keys[k]` always belongs to `items[k]`;
          // member and read_package rely on the pairing.
          values_[open.back()].keys.push_back(std::move(key));
        }
      }
      const uint32_t index = static_cast<uint32_t>(values_.size());
      values_.emplace_back();
      // The link to the parent is made before this value can be pushed on `open`; afterwards
      // `open.back()` would be the value itself.
      if (!open.empty()) values_[open.back()].items.push_back(index);
      const char c = peek();
      if (c == '[' || c == '{') {
        // Counts the containers already open: the 1024th bracket is accepted, the 1025th refused.
        if (open.size() >= kMaxJsonDepth)
          return fail("nests more than " + std::to_string(kMaxJsonDepth) + " levels deep");
        ++i_;
        values_[index].kind = c == '[' ? JsonValue::Kind::Array : JsonValue::Kind::Object;
        open.push_back(index);
        continue;
      }
      // The reference stays good through the call, since scalar adds no values.
      KG_TOOL_CHECK(scalar(values_[index]));
      KG_TOOL_CHECK(after_value(open));
      if (open.empty()) break;
    }
    skip_blank();
    if (i_ != s_.size()) return fail("text after the value");
    return {};
  }

 private:
  Failure fail(const std::string& what) const { return Failure(what + " at byte " + std::to_string(i_)); }

  // A NUL stands for the end of the text. A real NUL byte looks the same, so tests for the end
  // compare `i_` with the size instead.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  void skip_blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // After a value inside `open.back()`: `,` and the next, or the close, and
  // so on up while containers close.
  Expected<void> after_value(std::vector<uint32_t>& open) {
    // One call can close many levels: after the 1 in `[[1]]` both brackets are consumed here. A
    // comma returns with the container still open; an empty stack tells read that the root is
    // complete.
    while (!open.empty()) {
      skip_blank();
      const char close = values_[open.back()].kind == JsonValue::Kind::Array ? ']' : '}';
      if (peek() == ',') {
        ++i_;
        after_comma_ = true;
        return {};
      }
      if (peek() != close) return fail(std::string("expected `,` or `") + close + "`");
      ++i_;
      open.pop_back();
    }
    return {};
  }

  // Moves only on a full match, so a caller can try one word after another. In `nullx` the `null`
  // matches, and the `x` is refused by whatever is read next.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  Expected<void> scalar(JsonValue& v) {
    const char c = peek();
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return string(v.text);
    }
    // A new JsonValue is already Null, so nothing needs setting.
    if (word("null")) return {};
    if (word("true")) {
      v.kind = JsonValue::Kind::True;
      return {};
    }
    if (word("false")) {
      v.kind = JsonValue::Kind::False;
      return {};
    }
    const size_t lo = i_;
    if (peek() == '-') ++i_;
    auto digits = [&] {
      const size_t from = i_;
      while (peek() >= '0' && peek() <= '9') ++i_;
      return i_ > from;
    };
    // Whatever starts no value ends up here, such as `tru` or the `]` in `[1,]`.
    if (!digits()) return fail("expected a value");
    if (peek() == '.') {
      ++i_;
      if (!digits()) return fail("expected digits after `.`");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return fail("expected digits in the exponent");
    }
    v.kind = JsonValue::Kind::Number;
    // Kept as written and never converted, so no number is too large or loses digits.
    v.text = std::string(s_.substr(lo, i_ - lo));
    return {};
  }

  Expected<uint32_t> hex4() {
    uint32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = peek();
      // 16 marks a character that is no hex digit; `i_` then still points at it, for the message.
      const uint32_t d = h >= '0' && h <= '9'   ? static_cast<uint32_t>(h - '0')
                         : h >= 'a' && h <= 'f' ? static_cast<uint32_t>(h - 'a' + 10)
                         : h >= 'A' && h <= 'F' ? static_cast<uint32_t>(h - 'A' + 10)
                                                : 16;
      if (d == 16) return fail("`\\u` needs 4 hex digits");
      cp = cp * 16 + d;
      ++i_;
    }
    return cp;
  }

  // Expects `i_` on the opening quote and appends to `out`, which both callers pass empty. Bytes
  // from 0x80 up are copied as they stand.
  Expected<void> string(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ >= s_.size()) return fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return {};
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
      // count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = peek();
      // At the end of the text this steps one past it; the default case steps back.
      ++i_;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          KG_TOOL_TRY(uint32_t cp, hex4());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!word("\\u")) return fail("a lone surrogate in a string");
            const Expected<uint32_t> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("a lone surrogate in a string");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("a lone surrogate in a string");
          }
          put_utf8(out, cp);
          break;
        }
        default:
          // Back onto the letter after the backslash, so that the message gives its place.
          --i_;
          return fail("invalid escape in a string");
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  bool after_comma_ = false;  // a `,` was read: a value must follow, not a close
  std::vector<JsonValue>& values_;
};

// Readers of one field each, which name the field when it is not what cargo prints.
class Fields {
 public:
  // Keeps a reference, so the document must outlive this object and the pointers that array
  // returns.
  explicit Fields(const JsonDocument& doc) : doc_(doc) {}

  Expected<void> string(const JsonValue& object, std::string_view key, std::string& out) {
    const JsonValue* v = doc_.member(object, key);
    if (v == nullptr || v->kind != JsonValue::Kind::String) return missing(key, "a string");
    out = v->text;
    return {};
  }

  // A string or null, as cargo prints a field that may be absent.
  Expected<void> maybe_string(const JsonValue& object, std::string_view key, std::optional<std::string>& out) {
    const JsonValue* v = doc_.member(object, key);
    // An absent key counts as null and leaves `out` as it was, which is empty for the callers
    // here.
    if (v == nullptr || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::String) return missing(key, "a string or null");
    out = v->text;
    return {};
  }

  Expected<const JsonValue*> array(const JsonValue& object, std::string_view key) {
    const JsonValue* v = doc_.member(object, key);
    if (v == nullptr || v->kind != JsonValue::Kind::Array) return missing(key, "an array");
    return v;
  }

  Expected<void> strings(const JsonValue& object, std::string_view key, std::vector<std::string>& out) {
    KG_TOOL_TRY(const JsonValue* a, array(object, key));
    for (uint32_t k : a->items) {
      if (doc_.at(k).kind != JsonValue::Kind::String) return missing(key, "an array of strings");
      out.push_back(doc_.at(k).text);
    }
    return {};
  }

 private:
  static Failure missing(std::string_view key, const char* what) {
    return Failure("`" + std::string(key) + "` is not " + what);
  }

  const JsonDocument& doc_;
};

// Fields are checked in a fixed order and the first bad one is reported. The name, id, manifest
// path, targets and dependencies must be there; the rest may be absent.
Expected<PackageFacts> read_package(const JsonDocument& doc, const JsonValue& p) {
  Fields f(doc);
  PackageFacts out;
  if (p.kind != JsonValue::Kind::Object) return Failure("a package is not an object");
  KG_TOOL_CHECK(f.string(p, "name", out.name));
  KG_TOOL_CHECK(f.string(p, "id", out.id));
  KG_TOOL_CHECK(f.string(p, "manifest_path", out.manifest_path));
  KG_TOOL_CHECK(f.maybe_string(p, "rust_version", out.rust_version));
  KG_TOOL_TRY(const JsonValue* targets, f.array(p, "targets"));
  KG_TOOL_TRY(const JsonValue* dependencies, f.array(p, "dependencies"));
  for (uint32_t k : targets->items) {
    const JsonValue& t = doc.at(k);
    Target target;
    if (t.kind != JsonValue::Kind::Object) return Failure("a target is not an object");
    KG_TOOL_CHECK(f.strings(t, "kind", target.kinds));
    KG_TOOL_CHECK(f.string(t, "name", target.name));
    KG_TOOL_CHECK(f.string(t, "src_path", target.src_path));
    std::optional<std::string> edition;
    KG_TOOL_CHECK(f.maybe_string(t, "edition", edition));
    target.edition2015 = edition && *edition == "2015";
    // Only a literal false clears the flag; an absent key leaves the default of true.
    if (const JsonValue* test = doc.member(t, "test"); test != nullptr && test->kind == JsonValue::Kind::False)
      target.test = false;
    // May be absent, but once present it must be an array of strings: null fails.
    if (doc.member(t, "required-features") != nullptr)
      KG_TOOL_CHECK(f.strings(t, "required-features", target.required_features));
    out.targets.push_back(std::move(target));
  }
  for (uint32_t k : dependencies->items) {
    const JsonValue& d = doc.at(k);
    Dependency dependency;
    if (d.kind != JsonValue::Kind::Object) return Failure("a dependency is not an object");
    KG_TOOL_CHECK(f.string(d, "name", dependency.name));
    KG_TOOL_CHECK(f.maybe_string(d, "rename", dependency.rename));
    out.dependencies.push_back(std::move(dependency));
  }
  if (const JsonValue* features = doc.member(p, "features"); features != nullptr) {
    if (features->kind != JsonValue::Kind::Object) return Failure("`features` is not an object");
    for (size_t k = 0; k < features->items.size(); ++k) {
      std::vector<std::string> enables;
      // Lenient, unlike the fields above: entries that are not strings are skipped, and a feature
      // whose value is a number or null enables nothing.
      for (uint32_t e : doc.at(features->items[k]).items)
        if (doc.at(e).kind == JsonValue::Kind::String) enables.push_back(doc.at(e).text);
      out.features.emplace_back(features->keys[k], std::move(enables));
    }
  }
  return out;
}

}  // namespace

Expected<JsonDocument> JsonDocument::read(std::string_view text) {
  JsonDocument doc;
  // The reader fills `doc.values_` in place. Success means at least one value was added, so root()
  // has something to return.
  Reader reader(text, doc.values_);
  KG_TOOL_CHECK(reader.read());
  return doc;
}

const JsonValue* JsonDocument::member(const JsonValue& object, std::string_view key) const {
  if (object.kind != JsonValue::Kind::Object) return nullptr;
  // Runs from the back so that the last of repeated keys is found first; the decrement inside the
  // test lets an unsigned index stop after 0.
  for (size_t k = object.keys.size(); k-- > 0;)
    if (object.keys[k] == key) return &values_[object.items[k]];
  return nullptr;
}

Expected<Metadata> read_metadata(std::string_view json) {
  KG_TOOL_TRY(const JsonDocument doc, JsonDocument::read(json));
  const JsonValue& root = doc.root();
  if (root.kind != JsonValue::Kind::Object) return Failure("not an object");
  Metadata m;
  Fields f(doc);
  KG_TOOL_TRY(const JsonValue* packages, f.array(root, "packages"));
  KG_TOOL_CHECK(f.strings(root, "workspace_members", m.workspace_members));
  KG_TOOL_CHECK(f.string(root, "workspace_root", m.workspace_root));
  if (const JsonValue* d = doc.member(root, "workspace_default_members"); d != nullptr) {
    // Made before it is filled, so that a printed but empty list stays distinct from one cargo did
    // not print.
    m.workspace_default_members.emplace();
    KG_TOOL_CHECK(f.strings(root, "workspace_default_members", *m.workspace_default_members));
  }
  for (uint32_t k : packages->items) {
    KG_TOOL_TRY(PackageFacts p, read_package(doc, doc.at(k)));
    m.packages.push_back(std::move(p));
  }
  return m;
}

std::optional<Floor> cargo_floor(std::string_view version) {
  // Each number saturates, so that any run of digits stays a number.
  uint32_t parts[3] = {0, 0, 0};
  size_t count = 0;
  for (size_t lo = 0;;) {
    size_t dot = version.find('.', lo);
    if (dot == std::string_view::npos) dot = version.size();
    std::string_view part = version.substr(lo, dot - lo);
    // An empty part covers "", "1." and "1..2". The count is tested before the digits are read, so
    // a fourth number never writes past `parts`.
    if (part.empty() || count == 3) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      // The largest result is 100000 * 10 + 9, which fits easily, and a number that stops growing
      // is already above 0xFFFF, so the limits below catch it.
      parts[count] = parts[count] > 100000 ? parts[count] : parts[count] * 10 + static_cast<uint32_t>(c - '0');
    }
    ++count;
    // Leaves only after a part that reaches the end, so the "1." case comes round once more and
    // meets its empty part.
    if (dot == version.size()) break;
    lo = dot + 1;
  }
  if (parts[0] == 0) return Floor{0, 0};
  if (parts[0] > 1) return Floor{0xFFFF, 0xFFFF};
  // A minor too large takes the patch to its limit as well, while a patch too large is limited
  // alone: `1.70.99999999999` gives 70 and 0xFFFF.
  if (parts[1] > 0xFFFF) return Floor{0xFFFF, 0xFFFF};
  return Floor{static_cast<uint16_t>(parts[1]), static_cast<uint16_t>(parts[2] > 0xFFFF ? 0xFFFF : parts[2])};
}

std::string cargo_first_error(std::string_view err) {
  // Counts only at the start of a line, so `error: ` in the middle of another message is not
  // taken.
  size_t at = err.substr(0, 7) == "error: " ? 0 : err.find("\nerror: ");
  if (at == std::string_view::npos) return "";
  if (err[at] == '\n') ++at;
  std::string out;
  size_t lines = 0;
  for (size_t lo = at + 7; lo < err.size() && lines < 24;) {
    size_t nl = err.find('\n', lo);
    if (nl == std::string_view::npos) nl = err.size();
    std::string_view line(err.data() + lo, nl - lo);
    // The first line is exempt, as it is the message itself, even if its text begins with one of
    // these words.
    if (lines > 0 && (line.rfind("error: ", 0) == 0 || line.rfind("warning: ", 0) == 0)) break;
    if (out.size() + line.size() > 2048) {
      // A later line that does not fit is left out whole. For the first line `out` is still empty,
      // so the line has more than 2048 bytes and `line[2048]` is within it.
      if (lines > 0) break;
      // One line longer than all: its start, cut between characters.
      size_t cut = 2048;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line = line.substr(0, cut);
    }
    out.append(line.data(), line.size()).push_back('\n');
    ++lines;
    lo = nl + 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace kg::tool
