#include "input.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace kg::fuzz {

namespace {

using testing::View;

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
// thousands; small enough that the test host, which copies a group's trees
// whenever its stream is asked for, keeps each run in the millisecond range.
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
  enum Kind { Word, Punct, Open, Close } kind;
  std::string_view text;  // Word: the token; Punct: its character
  Delimiter delimiter = Delimiter::Parenthesis;
};

constexpr Common kCommon[] = {
    {Common::Open, "("},
    {Common::Open, "«", Delimiter::None},
    {Common::Close, ")"},
    {Common::Close, ")"},
    {Common::Punct, ","},
    {Common::Punct, ","},
    {Common::Word, "stable"},
    {Common::Word, "beta"},
    {Common::Word, "nightly"},
    {Common::Word, "since"},
    {Common::Word, "before"},
    {Common::Word, "not"},
    {Common::Word, "any"},
    {Common::Word, "all"},
    {Common::Word, "1.34"},
    {Common::Word, "1.93"},
    {Common::Word, "1.0"},
    {Common::Word, "2025"},
    {Common::Word, "01"},
    {Common::Word, "1"},
    {Common::Punct, "-"},
    {Common::Punct, "."},
    {Common::Word, "const"},
    {Common::Word, "fn"},
    {Common::Word, "pub"},
    {Common::Word, "unsafe"},
    {Common::Word, "extern"},
    {Common::Word, "async"},
    {Common::Word, "\"C\""},
    {Common::Word, "x"},
    {Common::Word, "inline"},
    {Common::Punct, "#"},
    {Common::Open, "[", Delimiter::Bracket},
    {Common::Open, "{", Delimiter::Brace},
    {Common::Word, "r#stable"},
    {Common::Word, "Stable"},
    {Common::Word, "2.0"},
    {Common::Word, "1.34f32"},
    {Common::Punct, ":"},
    {Common::Punct, "!"},
};

// What a wrap writes at each level.
struct Wrap {
  Common steps[4];
  size_t count;
};

constexpr Wrap kWraps[] = {
    {{{Common::Word, "not"}, {Common::Open, "("}}, 2},
    {{{Common::Word, "any"}, {Common::Open, "("}}, 2},
    {{{Common::Word, "all"}, {Common::Open, "("}}, 2},
    {{{Common::Open, "«", Delimiter::None}}, 1},
    {{{Common::Open, "("}}, 1},
    {{{Common::Word, "not"}, {Common::Open, "("}, {Common::Open, "«", Delimiter::None}}, 3},
    {{{Common::Word, "all"}, {Common::Open, "«", Delimiter::None}, {Common::Open, "("}}, 3},
    {{{Common::Word, "any"}, {Common::Open, "("}, {Common::Word, "stable"}, {Common::Punct, ","}}, 4},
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

// Writes source text one token at a time, so that it lexes to exactly the
// trees asked for: a space between any two tokens, except after a punct that
// is joint to the punct that follows.
class Emitter {
 public:
  void word(std::string_view text) {
    if (!room()) return;
    space();
    out_ += text;
    joint_ = false;
    ++trees_;
  }
  void punct(char ch, bool joint) {
    if (!room()) return;
    // `//` and `/*` would start a comment, `#!` at the start a shebang line.
    bool glued = joint_ && !(last_ == '/' && (ch == '/' || ch == '*')) && !(out_ == "#" && ch == '!');
    if (!glued) space();
    out_ += ch;
    joint_ = joint;
    last_ = ch;
    ++trees_;
  }
  bool open(Delimiter d) {
    if (!room() || stack_.size() >= kMaxNesting) return false;
    space();
    out_ += open_text(d);
    stack_.push_back(d);
    joint_ = false;
    ++trees_;
    return true;
  }
  void close() {
    if (stack_.empty()) return;
    out_ += close_text(stack_.back());
    stack_.pop_back();
    joint_ = false;
  }
  bool room() const { return trees_ < kMaxTrees; }
  std::string finish() {
    while (!stack_.empty()) close();
    return std::move(out_);
  }

 private:
  void space() {
    if (!out_.empty()) out_ += ' ';
  }
  std::string out_;
  std::vector<Delimiter> stack_;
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
bool is_one_literal(testing::MemHost& scratch, const std::string& text) {
  try {
    std::vector<View> trees = scratch.view(scratch.lex(text));
    return trees.size() == 1 && trees[0].kind == TreeKind::Literal && trees[0].text == text;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

void emit_common(Emitter& e, const Common& c) {
  switch (c.kind) {
    case Common::Word:
      e.word(c.text);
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
std::string run(Reader& r, bool to_end_of_args, testing::MemHost& scratch) {
  Emitter e;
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
        e.word(kIdents[r.byte() % std::size(kIdents)]);
        break;
      case kIdentText:
        e.word(ident_from(r.bytes(r.byte() % 32)));
        break;
      case kRawIdent:
        e.word("r#" + ident_from(r.bytes(r.byte() % 32)));
        break;
      case kLiteral:
        e.word(kLiterals[r.byte() % std::size(kLiterals)]);
        break;
      case kLiteralText: {
        std::string text(r.bytes(r.byte()));
        e.word(is_one_literal(scratch, text) ? text : "0");
        break;
      }
      case kLifetime: {
        std::string_view name = r.bytes(r.byte() % 32);
        bool raw = name.substr(0, 2) == "r#";
        e.word((raw ? "'r#" : "'") + ident_from(name.substr(raw ? 2 : 0)));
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

void encode_trees(const std::vector<View>& trees, std::vector<uint8_t>& out) {
  for (size_t k = 0; k < trees.size(); ++k) {
    const View& t = trees[k];
    switch (t.kind) {
      case TreeKind::Group:
        out.push_back(t.delimiter == Delimiter::Parenthesis ? kOpenParen
                      : t.delimiter == Delimiter::Bracket   ? kOpenBracket
                      : t.delimiter == Delimiter::Brace     ? kOpenBrace
                                                            : kOpenInvisible);
        encode_trees(t.inner, out);
        out.push_back(kClose);
        break;
      case TreeKind::Ident:
        if (t.text.rfind("r#", 0) == 0) {
          push_text(out, kRawIdent, std::string_view(t.text).substr(2), 31);
        } else if (int i = index_of(kIdents, t.text); i >= 0) {
          out.push_back(kIdent);
          out.push_back(static_cast<uint8_t>(i));
        } else {
          push_text(out, kIdentText, t.text, 31);
        }
        break;
      case TreeKind::Punct:
        // The lexer makes `'` only as the start of a lifetime.
        if (t.text == "'" && k + 1 < trees.size() && trees[k + 1].kind == TreeKind::Ident) {
          push_text(out, kLifetime, trees[++k].text, 31);
        } else if (size_t p = kPuncts.find(t.text[0]); p != std::string_view::npos) {
          out.push_back(kPunct);
          out.push_back(static_cast<uint8_t>(p | (t.spacing == Spacing::Joint ? 0x80 : 0)));
        }
        break;
      case TreeKind::Literal:
        if (int i = index_of(kLiterals, t.text); i >= 0) {
          out.push_back(kLiteral);
          out.push_back(static_cast<uint8_t>(i));
        } else {
          push_text(out, kLiteralText, t.text, 255);
        }
        break;
      case TreeKind::Invalid:
        break;
    }
  }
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
  testing::MemHost scratch;
  c.args = run(r, true, scratch);
  c.item = run(r, false, scratch);
  return c;
}

std::vector<uint8_t> encode(Macro macro, const Version& version, const std::vector<View>& args,
                            const std::vector<View>& item) {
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

std::string text_of(const std::vector<View>& trees) {
  std::vector<uint8_t> program;
  encode_trees(trees, program);
  Reader r(program.data(), program.size());
  testing::MemHost scratch;
  return run(r, false, scratch);
}

}  // namespace kg::fuzz
