#include "input.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "lexer.hpp"

namespace kg::fuzz {

namespace {

// The token program, one operation per byte with its operands after it. A
// group left open is closed at the end of its stream.
enum Op : uint8_t {
  kEndOfArgs = 0x00,
  kOpenParen = 0x01,
  kOpenBracket = 0x02,
  kOpenBrace = 0x03,
  kOpenInvisible = 0x04,
  kClose = 0x05,
  kPunct = 0x06,        // P: kPuncts[P % n], joint to a following punct when P & 0x80
  kIdent = 0x07,        // I: kIdents[I % n]
  kIdentText = 0x08,    // L, L bytes: an identifier made of them
  kRawIdent = 0x09,     // L, L bytes: r# and an identifier made of them
  kLiteral = 0x0a,      // I: kLiterals[I % n]
  kLiteralText = 0x0b,  // L, L bytes: the literal written so, if it is one; else 0
  kLifetime = 0x0c,     // L, L bytes: ' and an identifier made of them (raw when they start with r#)
  kWrap = 0x0d,         // D0 D1 W: opens kWraps[W % n] (D0 | D1 << 8) % 320 times
  kRepeat = 0x0e,       // C0 C1 E: kCommon[E % n] and a comma, (C0 | C1 << 8) % 4096 times
  kFirstCommon = 0x10,  // kCommon[(op - 0x10) % n]: the tokens selectors are made of
};

// Deep enough to cross the selector depth limit and long enough for lists of
// thousands; small enough that a run, which reads its records a few times
// over, stays well under a millisecond.
constexpr size_t kMaxNesting = 300;
constexpr size_t kMaxTrees = 10000;

constexpr std::string_view kPuncts = "=<>!~+-*/%^&|@.,;:#$?";

constexpr std::string_view kIdents[] = {
    "stable", "beta",   "nightly", "since",  "before", "not",      "any",   "all",    "const",  "fn",
    "pub",    "unsafe", "async",   "extern", "struct", "impl",     "mod",   "crate",  "static", "where",
    "x",      "r",      "inline",  "repr",   "C",      "cfg_attr", "allow", "derive", "Stable", "Const",
    "F",      "f",      "S",       "self",   "u8",     "doc",      "_",
};

constexpr std::string_view kLiterals[] = {
    "1.34",    "1.0",        "1.93",    "1.9999", "1",    "0",     "2025",       "01",           "1.034",      "2.0",
    "1.34f32", "1.65536",    "1.65535", "999",    "3000", "13",    "32",         "\"C\"",        "\"stable\"", "'a'",
    "b\"x\"",  "r#\"raw\"#", "0x10",    "1e5",    "1.",   "65536", "4294967296", "\"\\\"\\\\\"", "2016",       "12",
};

struct Common {
  enum Kind { Ident, Literal, Punct, Open, Close } kind;
  std::string_view text;  // Ident, Literal: the token; Punct: its character
  Delimiter delimiter = Delimiter::Parenthesis;
};

constexpr Common kCommon[] = {
    {Common::Open, "("},
    {Common::Open, "«", Delimiter::None},
    {Common::Close, ")"},
    {Common::Close, ")"},
    {Common::Punct, ","},
    {Common::Punct, ","},
    {Common::Ident, "stable"},
    {Common::Ident, "beta"},
    {Common::Ident, "nightly"},
    {Common::Ident, "since"},
    {Common::Ident, "before"},
    {Common::Ident, "not"},
    {Common::Ident, "any"},
    {Common::Ident, "all"},
    {Common::Literal, "1.34"},
    {Common::Literal, "1.93"},
    {Common::Literal, "1.0"},
    {Common::Literal, "2025"},
    {Common::Literal, "01"},
    {Common::Literal, "1"},
    {Common::Punct, "-"},
    {Common::Punct, "."},
    {Common::Ident, "const"},
    {Common::Ident, "fn"},
    {Common::Ident, "pub"},
    {Common::Ident, "unsafe"},
    {Common::Ident, "extern"},
    {Common::Ident, "async"},
    {Common::Literal, "\"C\""},
    {Common::Ident, "x"},
    {Common::Ident, "inline"},
    {Common::Punct, "#"},
    {Common::Open, "[", Delimiter::Bracket},
    {Common::Open, "{", Delimiter::Brace},
    {Common::Ident, "r#stable"},
    {Common::Ident, "Stable"},
    {Common::Literal, "2.0"},
    {Common::Literal, "1.34f32"},
    {Common::Punct, ":"},
    {Common::Punct, "!"},
};

// What a wrap writes at each level.
struct Wrap {
  Common steps[4];
  size_t count;
};

constexpr Wrap kWraps[] = {
    {{{Common::Ident, "not"}, {Common::Open, "("}}, 2},
    {{{Common::Ident, "any"}, {Common::Open, "("}}, 2},
    {{{Common::Ident, "all"}, {Common::Open, "("}}, 2},
    {{{Common::Open, "«", Delimiter::None}}, 1},
    {{{Common::Open, "("}}, 1},
    {{{Common::Ident, "not"}, {Common::Open, "("}, {Common::Open, "«", Delimiter::None}}, 3},
    {{{Common::Ident, "all"}, {Common::Open, "«", Delimiter::None}, {Common::Open, "("}}, 3},
    {{{Common::Ident, "any"}, {Common::Open, "("}, {Common::Ident, "stable"}, {Common::Punct, ","}}, 4},
};

std::string_view open_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return "(";
    case Delimiter::Bracket:
      return "[";
    case Delimiter::Brace:
      return "{";
    case Delimiter::None:
      return "«";
  }
  return "(";
}

std::string_view close_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return ")";
    case Delimiter::Bracket:
      return "]";
    case Delimiter::Brace:
      return "}";
    case Delimiter::None:
      return "»";
  }
  return ")";
}

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_continue(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// The bytes as an identifier: valid characters stay, others are mapped onto them.
std::string ident_from(std::string_view bytes) {
  static constexpr std::string_view kStart = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  static constexpr std::string_view kContinue = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  if (bytes.empty()) return "x";
  std::string out;
  for (size_t k = 0; k < bytes.size(); ++k) {
    char c = bytes[k];
    unsigned char u = static_cast<unsigned char>(c);
    if (k == 0)
      out += is_ident_start(c) ? c : kStart[u % kStart.size()];
    else
      out += is_ident_continue(c) ? c : kContinue[u % kContinue.size()];
  }
  return out;
}

// Makes the records of one token program and writes its source text beside
// them, one token at a time, as the lexer would read that text: a space
// between any two tokens, except after a punct that is joint to the punct
// that follows. Spans are byte ranges of the text from `base` on. By the
// item's rule a visible group's contents are written but make no records.
class Emitter {
 public:
  Emitter(records::Rule rule, uint32_t base, std::vector<kg_token>& out, std::string& text,
          std::vector<records::Range>& spans)
      : rule_(rule), base_(base), out_(out), text_(text), spans_(spans) {}

  void ident(std::string_view text) { word(KG_IDENT, text); }
  void literal(std::string_view text) { word(KG_LITERAL, text); }
  // `'name`: the compiler hands a lifetime over as a joint `'` and an ident.
  void lifetime(std::string_view name) {
    if (!room()) return;
    space();
    const uint32_t lo = pos();
    source_ += '\'';
    source_ += name;
    if (recording()) {
      add(KG_PUNCT, lo, lo + 1).ch = '\'';
      out_.back().spacing = KG_JOINT;
      with_text(add(KG_IDENT, lo + 1, pos()), name);
    }
    after_token(false);
  }
  void punct(char ch, bool joint) {
    if (!room()) return;
    // `//` and `/*` would start a comment, `#!` at the start a shebang line.
    const bool glued = joint_ && !(last_ == '/' && (ch == '/' || ch == '*')) && !(source_ == "#" && ch == '!');
    if (glued && recording())
      out_.back().spacing = KG_JOINT;
    else if (!glued)
      space();
    const uint32_t lo = pos();
    source_ += ch;
    if (recording()) add(KG_PUNCT, lo, pos()).ch = static_cast<unsigned char>(ch);
    after_token(joint);
    last_ = ch;
  }
  bool open(Delimiter d) {
    if (!room() || stack_.size() >= kMaxNesting) return false;
    space();
    const uint32_t lo = pos();
    source_ += open_text(d);
    Level level{d, kNoRecord};
    if (recording()) {
      level.record = static_cast<uint32_t>(out_.size());
      add(KG_GROUP, lo, pos()).delimiter = static_cast<uint8_t>(d);
    }
    if (rule_ == records::Rule::Item && d != Delimiter::None) ++hidden_;
    stack_.push_back(level);
    after_token(false);
    return true;
  }
  void close() {
    if (stack_.empty()) return;
    const Level level = stack_.back();
    stack_.pop_back();
    source_ += close_text(level.delimiter);
    if (rule_ == records::Rule::Item && level.delimiter != Delimiter::None) --hidden_;
    if (level.record != kNoRecord) {
      kg_token& group = out_[level.record];
      // An item's visible group keeps its contents to itself.
      if (rule_ == records::Rule::Arguments || level.delimiter == Delimiter::None)
        group.end = static_cast<uint32_t>(out_.size());
      spans_[group.span].hi = pos();
    }
    joint_ = false;
  }
  bool room() const { return trees_ < kMaxTrees; }
  std::string finish() {
    while (!stack_.empty()) close();
    return std::move(source_);
  }

 private:
  static constexpr uint32_t kNoRecord = UINT32_MAX;
  struct Level {
    Delimiter delimiter;
    uint32_t record;  // kNoRecord inside an item's visible group
  };

  bool recording() const { return hidden_ == 0; }
  uint32_t pos() const { return base_ + static_cast<uint32_t>(source_.size()); }
  void space() {
    if (!source_.empty()) source_ += ' ';
  }
  void after_token(bool joint) {
    joint_ = joint;
    ++trees_;
  }
  kg_token& add(uint8_t kind, uint32_t lo, uint32_t hi) {
    spans_.push_back(records::Range{lo, hi});
    kg_token t{};
    t.kind = kind;
    t.end = static_cast<uint32_t>(out_.size() + 1);
    t.span = static_cast<uint32_t>(spans_.size() - 1);
    out_.push_back(t);
    return out_.back();
  }
  void with_text(kg_token& t, std::string_view s) {
    t.text_offset = static_cast<uint32_t>(text_.size());
    t.text_len = static_cast<uint32_t>(s.size());
    text_.append(s);
  }
  void word(uint8_t kind, std::string_view text) {
    if (!room()) return;
    space();
    const uint32_t lo = pos();
    source_ += text;
    if (recording()) with_text(add(kind, lo, pos()), text);
    after_token(false);
  }

  records::Rule rule_;
  uint32_t base_;
  std::vector<kg_token>& out_;
  std::string& text_;
  std::vector<records::Range>& spans_;
  std::string source_;
  std::vector<Level> stack_;
  size_t hidden_ = 0;  // the item's visible groups open around the next token
  bool joint_ = false;
  char last_ = 0;
  size_t trees_ = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string_view bytes(size_t n) {
    n = std::min(n, size_ - pos_);
    std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// True when `text` alone lexes to exactly one literal written as `text`.
bool is_one_literal(const std::string& text) {
  lexer::Lexed lexed = lexer::lex(text);
  return !lexed.error && lexed.tokens.size() == 1 && lexed.tokens[0].kind == lexer::Kind::Literal &&
         lexed.tokens[0].lo == 0 && lexed.tokens[0].hi == text.size();
}

void emit_common(Emitter& e, const Common& c) {
  switch (c.kind) {
    case Common::Ident:
      e.ident(c.text);
      break;
    case Common::Literal:
      e.literal(c.text);
      break;
    case Common::Punct:
      e.punct(c.text[0], false);
      break;
    case Common::Open:
      e.open(c.delimiter);
      break;
    case Common::Close:
      e.close();
      break;
  }
}

// Runs one token program up to a kEndOfArgs byte (when `to_end_of_args`) or
// to the end of the input.
std::string run(Reader& r, bool to_end_of_args, Emitter& e) {
  while (!r.done()) {
    uint8_t op = r.byte();
    switch (op) {
      case kEndOfArgs:
        if (to_end_of_args) return e.finish();
        break;
      case kOpenParen:
        e.open(Delimiter::Parenthesis);
        break;
      case kOpenBracket:
        e.open(Delimiter::Bracket);
        break;
      case kOpenBrace:
        e.open(Delimiter::Brace);
        break;
      case kOpenInvisible:
        e.open(Delimiter::None);
        break;
      case kClose:
        e.close();
        break;
      case kPunct: {
        uint8_t p = r.byte();
        e.punct(kPuncts[(p & 0x7f) % kPuncts.size()], (p & 0x80) != 0);
        break;
      }
      case kIdent:
        e.ident(kIdents[r.byte() % std::size(kIdents)]);
        break;
      case kIdentText:
        e.ident(ident_from(r.bytes(r.byte() % 32)));
        break;
      case kRawIdent:
        e.ident("r#" + ident_from(r.bytes(r.byte() % 32)));
        break;
      case kLiteral:
        e.literal(kLiterals[r.byte() % std::size(kLiterals)]);
        break;
      case kLiteralText: {
        std::string text(r.bytes(r.byte()));
        e.literal(is_one_literal(text) ? text : "0");
        break;
      }
      case kLifetime: {
        std::string_view name = r.bytes(r.byte() % 32);
        bool raw = name.substr(0, 2) == "r#";
        e.lifetime((raw ? "r#" : "") + ident_from(name.substr(raw ? 2 : 0)));
        break;
      }
      case kWrap: {
        size_t depth = r.byte();
        depth = (depth | size_t{r.byte()} << 8) % 320;
        const Wrap& w = kWraps[r.byte() % std::size(kWraps)];
        for (size_t level = 0; level < depth && e.room(); ++level)
          for (size_t k = 0; k < w.count; ++k) emit_common(e, w.steps[k]);
        break;
      }
      case kRepeat: {
        size_t count = r.byte();
        count = (count | size_t{r.byte()} << 8) % 4096;
        const Common& c = kCommon[r.byte() % std::size(kCommon)];
        for (size_t k = 0; k < count && e.room(); ++k) {
          if (c.kind == Common::Open) {
            e.open(c.delimiter);
            e.close();
          } else if (c.kind != Common::Close) {
            emit_common(e, c);
          }
          e.punct(',', false);
        }
        break;
      }
      default:
        if (op >= kFirstCommon) emit_common(e, kCommon[(op - kFirstCommon) % std::size(kCommon)]);
        break;
    }
  }
  return e.finish();
}

constexpr uint16_t kWideEdges[] = {300, 1000, 9999, 10000, 65534, 65535};

uint16_t wide(uint8_t b) { return b < 250 ? b : kWideEdges[b - 250]; }

uint8_t unwide(uint16_t v) {
  if (v < 250) return static_cast<uint8_t>(v);
  for (size_t k = 0; k < std::size(kWideEdges); ++k)
    if (kWideEdges[k] == v) return static_cast<uint8_t>(250 + k);
  return 249;
}

template <size_t N>
int index_of(const std::string_view (&table)[N], std::string_view text) {
  for (size_t k = 0; k < N; ++k)
    if (table[k] == text) return static_cast<int>(k);
  return -1;
}

void push_text(std::vector<uint8_t>& out, uint8_t op, std::string_view text, size_t max) {
  text = text.substr(0, max);
  out.push_back(op);
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void encode_trees(const Records& trees, std::vector<uint8_t>& out) {
  // The ends of the groups still open, innermost last.
  std::vector<uint32_t> open;
  for (uint32_t k = 0; k < trees.len; ++k) {
    while (!open.empty() && open.back() == k) {
      out.push_back(kClose);
      open.pop_back();
    }
    const TokenTree t{&trees, k};
    const std::string_view text(t.text().data(), t.text().size());
    switch (t.kind()) {
      case TreeKind::Group:
        out.push_back(t.is_group(Delimiter::Parenthesis) ? kOpenParen
                      : t.is_group(Delimiter::Bracket)   ? kOpenBracket
                      : t.is_group(Delimiter::Brace)     ? kOpenBrace
                                                         : kOpenInvisible);
        open.push_back(t.record().end);
        if (t.record().end == k + 1) {
          out.push_back(kClose);
          open.pop_back();
        }
        break;
      case TreeKind::Ident:
        if (text.rfind("r#", 0) == 0) {
          push_text(out, kRawIdent, text.substr(2), 31);
        } else if (int i = index_of(kIdents, text); i >= 0) {
          out.push_back(kIdent);
          out.push_back(static_cast<uint8_t>(i));
        } else {
          push_text(out, kIdentText, text, 31);
        }
        break;
      case TreeKind::Punct:
        // The lexer makes `'` only as the start of a lifetime.
        if (t.is_punct('\'') && k + 1 < trees.len && trees.tokens[k + 1].kind == KG_IDENT) {
          const TokenTree name{&trees, ++k};
          push_text(out, kLifetime, std::string_view(name.text().data(), name.text().size()), 31);
        } else if (size_t p = kPuncts.find(static_cast<char>(t.record().ch)); p != std::string_view::npos) {
          out.push_back(kPunct);
          out.push_back(static_cast<uint8_t>(p | (t.record().spacing == KG_JOINT ? 0x80 : 0)));
        }
        break;
      case TreeKind::Literal:
        if (int i = index_of(kLiterals, text); i >= 0) {
          out.push_back(kLiteral);
          out.push_back(static_cast<uint8_t>(i));
        } else {
          push_text(out, kLiteralText, text, 255);
        }
        break;
      case TreeKind::Invalid:
        break;
    }
  }
  for (size_t n = open.size(); n > 0; --n) out.push_back(kClose);
}

}  // namespace

const char* name(Macro macro) {
  static const char* const kNames[] = {"stable", "beta", "nightly", "since", "before",
                                       "not",    "any",  "all",     "attr",  "cfg"};
  return kNames[static_cast<size_t>(macro)];
}

Case decode(const uint8_t* data, size_t size) {
  Reader r(data, size);
  Case c;
  c.macro = static_cast<Macro>(r.byte() % kMacros);
  c.version.channel.kind = static_cast<Channel::Kind>(r.byte() % 4);
  c.version.minor = wide(r.byte());
  c.version.patch = wide(r.byte());
  uint8_t year = r.byte();
  uint8_t month_day = r.byte();
  c.version.channel.date = Date{static_cast<uint16_t>(2014 + year % 32), static_cast<uint8_t>(1 + month_day % 12),
                                static_cast<uint8_t>(1 + month_day / 12)};
  records::Call& call = c.call;
  call.spans.push_back(records::Range{});  // the call site
  Emitter args(records::Rule::Arguments, 0, call.args, call.text, call.spans);
  c.args = run(r, true, args);
  // A line between the two texts, so that no span of one touches the other.
  Emitter item(records::Rule::Item, static_cast<uint32_t>(c.args.size() + 1), call.item, call.text, call.spans);
  c.item = run(r, false, item);
  return c;
}

std::vector<uint8_t> encode(Macro macro, const Version& version, const Records& args, const Records& item) {
  const Date& d = version.channel.date;
  std::vector<uint8_t> out = {
      static_cast<uint8_t>(macro),
      static_cast<uint8_t>(version.channel.kind),
      unwide(version.minor),
      unwide(version.patch),
      static_cast<uint8_t>((d.year - 2014) % 32),
      static_cast<uint8_t>((d.month - 1) % 12 + 12 * ((d.day - 1) % 22)),
  };
  encode_trees(args, out);
  out.push_back(kEndOfArgs);
  encode_trees(item, out);
  return out;
}

namespace {

// A record is six bytes: kind, delimiter or spacing, character, end, and the
// text's offset and length. Most values make a record of the contract; a few
// of each make one that breaks it, so that the entry points' check of their
// input meets every rule broken alone and in company.
constexpr size_t kRecordBytes = 6;
constexpr uint8_t kBreaksRule = 0xF8;  // delimiter, spacing, flags: from here on raw
constexpr uint8_t kRawEnd = 0xE0;      // a group's end byte: from here on off its place
constexpr uint8_t kRawChar = 0xF0;     // a punct's character byte: from here on any code point
constexpr uint8_t kRawText = 0xF0;     // a text's length byte: from here on out of the text
constexpr uint8_t kReserved = 0xF7;    // a delimiter or spacing byte that also sets `reserved`
constexpr uint8_t kStrayText = 0xEF;   // a text length byte that gives a group or punct a text
constexpr size_t kMaxText = 24;        // a text's length: up to 23 bytes

void decode_array(const uint8_t* bytes, uint32_t n, uint32_t first_span, uint32_t text_size,
                  std::vector<kg_token>& out) {
  std::vector<uint32_t> ends;  // of the groups around the record, innermost last
  for (uint32_t i = 0; i < n; ++i) {
    while (!ends.empty() && ends.back() <= i) ends.pop_back();
    const uint32_t limit = ends.empty() ? n : ends.back();
    const uint8_t* b = bytes + kRecordBytes * i;
    kg_token t{};
    t.span = first_span + i;
    t.end = i + 1;
    static constexpr uint8_t kKinds[] = {KG_PUNCT, KG_IDENT, KG_LITERAL, KG_GROUP, KG_PUNCT, KG_IDENT, KG_GROUP};
    t.kind = b[0] % 8 < 7 ? kKinds[b[0] % 8] : static_cast<uint8_t>(b[0] >> 3);
    if (b[1] == kReserved) t.reserved = 1;
    switch (t.kind) {
      case KG_GROUP:
        t.delimiter = b[1] < kBreaksRule ? 1 + b[1] % 4 : b[1] & 7;
        if (b[3] < kRawEnd) {
          t.end = std::min(i + 1 + b[3], limit);
          if (t.end > i + 1) ends.push_back(t.end);
        } else {
          t.end = i + (b[3] & 0x1F) - 8;  // below its own index wraps far past the end
        }
        break;
      case KG_PUNCT:
        t.spacing = b[1] < kBreaksRule ? b[1] & 1 : b[1] & 7;
        t.ch = b[2] < kRawChar ? static_cast<unsigned char>(kPuncts[b[2] % kPuncts.size()])
                               : 0x10000u * (b[2] & 0xF) * 3 + b[2];
        break;
      case KG_IDENT:
      case KG_LITERAL:
        if (b[5] < kRawText) {
          t.text_offset = text_size > 0 ? b[4] % text_size : 0;
          t.text_len = std::min<uint32_t>(b[5] % kMaxText, text_size - t.text_offset);
        } else {
          t.text_offset = b[4] + ((b[5] & 1) != 0 ? 0xFFFFFF00u : 0);
          t.text_len = (b[5] & 2) != 0 ? 0xFFFFFFFFu - b[4] : text_size + 1 - std::min<uint32_t>(b[4], text_size);
        }
        break;
      default:
        break;
    }
    if (t.kind != KG_GROUP && b[3] == 0xFF) t.end = i + 2;
    if (t.kind != KG_IDENT && t.kind != KG_LITERAL && b[5] == kStrayText) t.text_len = 1;
    out.push_back(t);
  }
}

// Appends the bytes of `records`, their texts into `pool`; false when the
// layout cannot write one.
bool encode_array(const Records& records, std::string& pool, std::vector<uint8_t>& out) {
  for (uint32_t i = 0; i < records.len; ++i) {
    const kg_token& t = records.tokens[i];
    uint8_t b[kRecordBytes] = {};
    switch (t.kind) {
      case KG_GROUP:
        if (t.end - i - 1 >= kRawEnd) return false;
        b[0] = 3;
        b[1] = static_cast<uint8_t>(t.delimiter - 1);
        b[3] = static_cast<uint8_t>(t.end - i - 1);
        break;
      case KG_PUNCT: {
        size_t p = kPuncts.find(static_cast<char>(t.ch));
        if (t.ch > 0x7f || p == std::string_view::npos) return false;
        b[0] = 0;
        b[1] = static_cast<uint8_t>(t.spacing);
        b[2] = static_cast<uint8_t>(p);
        break;
      }
      case KG_IDENT:
      case KG_LITERAL: {
        std::string_view text(records.text + t.text_offset, t.text_len);
        if (text.size() >= kMaxText) return false;
        size_t at = pool.find(text);
        if (at == std::string::npos) {
          at = pool.size();
          pool.append(text);
        }
        if (pool.size() > 255) return false;
        b[0] = t.kind == KG_IDENT ? 1 : 2;
        b[4] = static_cast<uint8_t>(at);
        b[5] = static_cast<uint8_t>(text.size());
        break;
      }
      default:
        return false;
    }
    out.insert(out.end(), b, b + kRecordBytes);
  }
  return true;
}

}  // namespace

RawCall decode_records(const uint8_t* data, size_t size) {
  Reader r(data, size);
  RawCall c;
  c.macro = static_cast<Macro>(r.byte() % kMacros);
  const uint8_t flags = r.byte();
  if (flags >= kBreaksRule) {
    c.null_args = (flags & 1) != 0;
    c.null_item = (flags & 2) != 0;
    c.null_text = (flags & 4) != 0;
  }
  const size_t args_wanted = r.byte();
  const size_t text_wanted = r.byte();
  std::string_view body = r.bytes(size);
  const size_t text_size = std::min(text_wanted, body.size());
  c.text.assign(body.substr(body.size() - text_size));
  const auto* records = reinterpret_cast<const uint8_t*>(body.data());
  const size_t count = (body.size() - text_size) / kRecordBytes;
  const auto n_args = static_cast<uint32_t>(std::min(args_wanted, count));
  decode_array(records, n_args, 1, static_cast<uint32_t>(text_size), c.args);
  decode_array(records + kRecordBytes * n_args, static_cast<uint32_t>(count - n_args), 1 + n_args,
               static_cast<uint32_t>(text_size), c.item);
  return c;
}

std::vector<uint8_t> encode_records(Macro macro, const Records& args, const Records& item) {
  if (args.len > 255) return {};
  std::string pool;
  std::vector<uint8_t> records;
  if (!encode_array(args, pool, records) || !encode_array(item, pool, records)) return {};
  std::vector<uint8_t> out = {static_cast<uint8_t>(macro), 0, static_cast<uint8_t>(args.len),
                              static_cast<uint8_t>(pool.size())};
  out.insert(out.end(), records.begin(), records.end());
  out.insert(out.end(), pool.begin(), pool.end());
  return out;
}

}  // namespace kg::fuzz
