#include "lexer.hpp"

#include <algorithm>
#include <bitset>
#include <unordered_set>
#include <utility>

namespace kg::lexer {

namespace {

bool is_ascii_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ascii_ident_continue(unsigned char c) { return is_ascii_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_punct_char(unsigned char c) {
  constexpr std::string_view kPuncts = "=<>!~+-*/%^&|@.,;:#$?";
  return c != 0 && kPuncts.find(static_cast<char>(c)) != std::string_view::npos;
}

// Pattern_White_Space beyond ASCII.
bool is_unicode_space(uint32_t cp) {
  return cp == 0x85 || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029;
}

// XID_Start and XID_Continue beyond ASCII, told apart from the blocks of
// punctuation, symbols and emoji that can never be part of an identifier.
// Wider than the real property, which only lets through text the compiler
// would reject anyway; it never splits an identifier the compiler accepts.
bool is_unicode_ident(uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (cp < 0xC0) return cp == 0xAA || cp == 0xB5 || cp == 0xB7 || cp == 0xBA;
  if (cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x206F) return cp == 0x200C || cp == 0x200D || cp == 0x203F || cp == 0x2040 || cp == 0x2054;
  if (cp >= 0x20A0 && cp <= 0x20CF) return false;  // currency
  if (cp >= 0x2190 && cp <= 0x2BFF) return false;  // arrows, operators, technical, box drawing, shapes, dingbats
  if (cp >= 0x2E00 && cp <= 0x2E7F) return false;  // supplemental punctuation
  if (cp >= 0x3000 && cp <= 0x303F)
    return (cp >= 0x3005 && cp <= 0x3007) || (cp >= 0x3021 && cp <= 0x302F) || (cp >= 0x3031 && cp <= 0x3035) ||
           (cp >= 0x3038 && cp <= 0x303C);
  if (cp >= 0xFE10 && cp <= 0xFE1F) return false;
  if (cp >= 0xFE30 && cp <= 0xFE4F) return cp == 0xFE33 || cp == 0xFE34 || cp >= 0xFE4D;
  if (cp == 0xFEFF) return false;
  if (cp >= 0xFF00 && cp <= 0xFF20) return cp >= 0xFF10 && cp <= 0xFF19;
  if (cp >= 0xFF3B && cp <= 0xFF40) return cp == 0xFF3F;
  if (cp >= 0xFF5B && cp <= 0xFF65) return false;
  if (cp >= 0xFFF0 && cp <= 0xFFFF) return false;
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return false;  // emoji and pictographs
  return !is_unicode_space(cp);
}

// A group whose tokens a reader can do without: the offsets of its
// delimiters, and how many tokens stand between them.
struct Skip {
  uint32_t open = 0;
  uint32_t close = 0;
  uint32_t tokens = 0;
};

// What a survey of a source found: the groups to leave out, outermost
// only, in source order; how many tokens the rest holds; and whether the
// groups can be trusted (the source lexed, within the depth).
struct Survey {
  std::vector<Skip> skips;
  size_t kept = 0;
  bool sound = true;
  std::vector<std::string_view> aliases;  // names bound by `as` that are no words yet
};

// The fewest tokens a group must hold to be left out: a small one saves
// less than it costs to note.
constexpr size_t kFewestSkipped = 2;

// The words a survey looks for, with a sieve by length and first byte that
// passes over most identifiers before any hashing.
class Words {
 public:
  void add(std::string_view w) {
    if (w.empty()) return;
    set_.insert(w);
    sieve_[slot(w)] = true;
  }
  bool has(std::string_view w) const { return !w.empty() && sieve_[slot(w)] && set_.count(w) != 0; }

 private:
  static size_t slot(std::string_view w) {
    return std::min<size_t>(w.size(), 31) * 256 + static_cast<unsigned char>(w[0]);
  }
  std::unordered_set<std::string_view> set_;
  std::bitset<size_t{32} * 256> sieve_;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source, size_t reserve = 0, const std::vector<Skip>* skips = nullptr)
      : s_(source), reserve_(reserve), skips_(skips) {}
  // A survey: no token is kept, only what `interest` needs to know.
  Lexer(std::string_view source, const Interest& interest, const Words& words)
      : s_(source), interest_(&interest), words_(&words) {}

  Lexed run() {
    if (s_.size() >= 0xFFFFFFFFu) {
      out_.error = LexError{"source of 4 GiB or more", 0, 1, 1};
      return std::move(out_);
    }
    // Room for a token every other byte, more than code has: pages never
    // written take no memory, and growing past it would hold two copies.
    // A surveyed source knows its count.
    if (interest_ == nullptr) out_.tokens.reserve(reserve_ != 0 ? reserve_ : s_.size() / 2 + 16);
    if (at("\xEF\xBB\xBF")) i_ = pos_ = 3;
    skip_shebang();
    while (i_ < s_.size() && !out_.error) token();
    if (!out_.error && !open_.empty()) {
      const Opened& open = open_.back();
      fail(open.lo, std::string("unclosed delimiter `") + open.ch + "`");
    }
    return std::move(out_);
  }

  Survey survey() {
    run();
    if (pending_) observe(last_);
    survey_.sound = survey_.sound && !out_.error;
    survey_.kept = seen_;
    for (const Skip& k : survey_.skips) survey_.kept -= k.tokens;
    return std::move(survey_);
  }

 private:
  unsigned char byte(size_t at) const { return at < s_.size() ? static_cast<unsigned char>(s_[at]) : 0; }
  bool at(std::string_view text) const { return s_.compare(i_, text.size(), text) == 0; }
  bool at(size_t pos, std::string_view text) const {
    return pos <= s_.size() && s_.compare(pos, text.size(), text) == 0;
  }

  // The code point at `pos` and its length in bytes; a byte that starts no
  // UTF-8 sequence is one "character" of its own, which nothing accepts.
  uint32_t decode(size_t pos, size_t& len) const {
    unsigned char c = byte(pos);
    len = 1;
    if (c < 0x80) return c;
    size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || pos + n > s_.size()) return 0xFFFFFFFFu;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = byte(pos + k);
      if ((cc >> 6) != 2) return 0xFFFFFFFFu;
      cp = cp << 6 | (cc & 0x3F);
    }
    len = n;
    return cp;
  }

  bool ident_start_at(size_t pos, size_t& len) const {
    unsigned char c = byte(pos);
    len = 1;
    if (c < 0x80) return pos < s_.size() && is_ascii_ident_start(c);
    return is_unicode_ident(decode(pos, len));
  }

  bool ident_continue_at(size_t pos, size_t& len) const {
    unsigned char c = byte(pos);
    len = 1;
    if (c < 0x80) return pos < s_.size() && is_ascii_ident_continue(c);
    return is_unicode_ident(decode(pos, len));
  }

  // The end of the identifier characters from `pos` on.
  size_t ident_end(size_t pos) const {
    size_t len = 0;
    while (pos < s_.size() && ident_continue_at(pos, len)) pos += len;
    return pos;
  }

  // Brings the line and column up to `to`, for the one error a source can
  // have: every byte is counted at most once.
  void locate(size_t to) {
    for (; pos_ < to; ++pos_) {
      unsigned char c = byte(pos_);
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column_;
      }
    }
  }

  void fail(size_t offset, std::string message) {
    locate(offset);
    out_.error = LexError{std::move(message), static_cast<uint32_t>(offset), line_, column_};
  }

  Token& push(Kind kind, size_t lo, size_t hi) {
    Token t;
    t.kind = kind;
    t.lo = static_cast<uint32_t>(lo);
    t.hi = static_cast<uint32_t>(hi);
    i_ = hi;
    if (interest_ != nullptr) {
      // Looked at once complete, when the next one comes.
      if (pending_) observe(last_);
      pending_ = true;
      last_ = t;
      return last_;
    }
    out_.tokens.push_back(t);
    return out_.tokens.back();
  }

  // ---- The survey ----

  struct Group {
    uint32_t open = 0;
    size_t tokens = 0;     // between its delimiters
    bool needed = false;   // holds what the reader looks for
    bool guarded = false;  // an attribute, a named macro's input or a `use` tree, or inside one
  };
  // What the survey remembers of the last two tokens.
  struct Seen {
    Kind kind = Kind::Unknown;
    char ch = 0;
    bool word = false;
    bool as = false;
  };

  void observe(const Token& t) {
    ++seen_;
    Group* top = groups_.empty() ? nullptr : &groups_.back();
    if (t.kind == Kind::Close) {
      const Group g = groups_.back();
      groups_.pop_back();
      top = groups_.empty() ? nullptr : &groups_.back();
      if (!g.needed && !g.guarded && g.tokens >= kFewestSkipped) {
        // Any group inside it noted before goes with it.
        std::vector<Skip>& skips = survey_.skips;
        while (!skips.empty() && skips.back().open > g.open) skips.pop_back();
        skips.push_back(Skip{g.open, t.lo, static_cast<uint32_t>(g.tokens)});
      } else if (top != nullptr && g.needed) {
        top->needed = true;
      }
      if (top != nullptr) top->tokens += g.tokens + 1;
      remember(t, false);
      return;
    }
    if (top != nullptr) ++top->tokens;
    bool word = false;
    if (t.kind == Kind::Ident) {
      std::string_view name = text(s_, t);
      if (name.substr(0, 2) == "r#") name.remove_prefix(2);
      word = words_->has(name);
      if (word && top != nullptr) top->needed = true;
      if (name == "use" || name == "crate") in_use_ = true;
      if (name == "use") in_tree_ = true;
      if (in_use_ && p1_.as && !word && name != "_") survey_.aliases.push_back(name);
      remember(t, word);
      p1_.as = name == "as";
      return;
    }
    if (t.kind == Kind::Punct && t.ch == '!' && p1_.kind == Kind::Ident && top != nullptr) top->needed = true;
    if (t.kind == Kind::Punct && t.ch == ';') in_use_ = in_tree_ = false;
    if (t.kind == Kind::Open) {
      const bool hash = p1_.kind == Kind::Punct && p1_.ch == '#';
      const bool bang = p1_.kind == Kind::Punct && p1_.ch == '!';
      const bool attribute = t.ch == '[' && (hash || (bang && p2_.kind == Kind::Punct && p2_.ch == '#'));
      const bool named = bang && p2_.kind == Kind::Ident && p2_.word;
      // A `use` tree's braces keep what they hold, at any depth: a glob
      // there, `{*}`, brings in names without naming any.
      groups_.push_back(Group{t.lo, 0, in_tree_, (top != nullptr && top->guarded) || attribute || named || in_tree_});
      if (interest_->depth != 0 && groups_.size() > interest_->depth) survey_.sound = false;
    }
    remember(t, false);
  }

  void remember(const Token& t, bool word) {
    p2_ = p1_;
    p1_ = Seen{t.kind, t.ch, word, false};
  }

  // `#!` on the first line is a shebang unless an attribute's `[` follows it.
  void skip_shebang() {
    if (!at("#!")) return;
    size_t j = i_ + 2;
    for (;;) {
      while (j < s_.size() && (byte(j) == ' ' || byte(j) == '\t' || byte(j) == '\n' || byte(j) == '\r')) ++j;
      if (at(j, "//")) {
        while (j < s_.size() && byte(j) != '\n') ++j;
      } else if (at(j, "/*")) {
        size_t end = block_comment_end(j);
        if (end == 0) return;  // reported when lexed
        j = end;
      } else {
        break;
      }
    }
    if (byte(j) == '[') return;
    while (i_ < s_.size() && byte(i_) != '\n') ++i_;
  }

  // The end of the (nested) block comment at `lo`, or 0 when it is unterminated.
  size_t block_comment_end(size_t lo) const {
    size_t j = lo + 2;
    size_t depth = 1;
    while (j < s_.size()) {
      if (byte(j) == '/' && byte(j + 1) == '*') {
        ++depth;
        j += 2;
      } else if (byte(j) == '*' && byte(j + 1) == '/') {
        j += 2;
        if (--depth == 0) return j;
      } else {
        ++j;
      }
    }
    return 0;
  }

  void token() {
    const size_t lo = i_;
    const unsigned char c = byte(i_);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++i_;
      return;
    }
    switch (c) {
      case '/':
        if (byte(i_ + 1) == '/') return line_comment();
        if (byte(i_ + 1) == '*') return block_comment();
        return punct();
      case '(':
      case '[':
      case '{':
        open_.push_back(Opened{out_.tokens.size(), static_cast<uint32_t>(lo), static_cast<char>(c)});
        push(Kind::Open, lo, lo + 1).ch = static_cast<char>(c);
        // A group left out: on to its closing delimiter, which lexed before.
        if (skips_ != nullptr && next_skip_ < skips_->size() && (*skips_)[next_skip_].open == lo)
          i_ = (*skips_)[next_skip_++].close;
        return;
      case ')':
      case ']':
      case '}':
        return close();
      case '"':
        return quoted(lo, lo, '"', "unterminated double quote string");
      case '\'':
        return quote();
      default:
        break;
    }
    if (is_digit(c)) return number();
    size_t len = 0;
    if (ident_start_at(i_, len)) return word();
    if (is_punct_char(c)) return punct();
    uint32_t cp = decode(i_, len);
    if (is_unicode_space(cp)) {
      i_ += len;
      return;
    }
    push(Kind::Unknown, lo, lo + len);
  }

  void line_comment() {
    const size_t lo = i_;
    size_t end = lo;
    while (end < s_.size() && byte(end) != '\n') ++end;
    // The text of a doc comment ends before the "\r" of a "\r\n".
    size_t hi = end > lo && byte(end - 1) == '\r' ? end - 1 : end;
    bool outer = at("///") && !at("////");
    bool inner = at("//!");
    if (outer || inner) {
      push(Kind::DocComment, lo, hi).inner = inner;
    }
    i_ = end;
  }

  void block_comment() {
    const size_t lo = i_;
    size_t end = block_comment_end(lo);
    if (end == 0) return fail(lo, "unterminated block comment");
    // `/**/` and `/***...` are plain comments.
    bool outer = at("/**") && !at("/***") && !at("/**/");
    bool inner = at("/*!");
    if (outer || inner) {
      push(Kind::DocComment, lo, end).inner = inner;
    }
    i_ = end;
  }

  void punct() {
    const size_t lo = i_;
    const unsigned char next = byte(lo + 1);
    // Joint when another punct follows at once; a comment that follows is no punct.
    bool joint = is_punct_char(next) && !(next == '/' && (byte(lo + 2) == '/' || byte(lo + 2) == '*'));
    Token& t = push(Kind::Punct, lo, lo + 1);
    t.ch = static_cast<char>(byte(lo));
    t.joint = joint;
  }

  void close() {
    const size_t lo = i_;
    const char c = static_cast<char>(byte(lo));
    const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
    if (open_.empty()) return fail(lo, std::string("unexpected closing delimiter `") + c + "`");
    size_t open = open_.back().index;
    if (open_.back().ch != want) return fail(lo, std::string("mismatched closing delimiter `") + c + "`");
    open_.pop_back();
    size_t index = out_.tokens.size();
    Token& t = push(Kind::Close, lo, lo + 1);
    t.ch = c;
    if (interest_ != nullptr) return;
    t.partner = static_cast<uint32_t>(open);
    out_.tokens[open].partner = static_cast<uint32_t>(index);
  }

  // A literal from `lo` whose quoted part opens at `open`, with any suffix.
  void quoted(size_t lo, size_t open, char quote, const char* unterminated) {
    size_t j = open + 1;
    while (j < s_.size() && byte(j) != static_cast<unsigned char>(quote)) j += byte(j) == '\\' ? 2 : 1;
    if (j >= s_.size()) return fail(lo, unterminated);
    literal(lo, j + 1);
  }

  // A raw string from `lo` whose `r` is at `r`; false when no `"` follows the hashes.
  bool raw(size_t lo, size_t r) {
    size_t j = r + 1;
    size_t hashes = 0;
    while (byte(j) == '#') ++hashes, ++j;
    if (byte(j) != '"') return false;
    for (size_t k = j + 1; k < s_.size(); ++k) {
      if (byte(k) != '"') continue;
      size_t h = 0;
      while (h < hashes && byte(k + 1 + h) == '#') ++h;
      if (h == hashes) {
        literal(lo, k + 1 + hashes);
        return true;
      }
    }
    fail(lo, "unterminated raw string");
    return true;
  }

  void literal(size_t lo, size_t end) { push(Kind::Literal, lo, ident_end(end)); }

  // An identifier, a raw identifier, or a literal with a letter prefix:
  // `b'x'`, `b"x"`, `br"x"`, `c"x"`, `cr#"x"#`, `r"x"`, `r#"x"#`.
  void word() {
    const size_t lo = i_;
    const unsigned char c = byte(lo);
    const unsigned char n = byte(lo + 1);
    if (c == 'b' && n == '\'') return quoted(lo, lo + 1, '\'', "unterminated byte constant");
    if ((c == 'b' || c == 'c') && n == '"') return quoted(lo, lo + 1, '"', "unterminated double quote string");
    if ((c == 'b' || c == 'c') && n == 'r' && raw(lo, lo + 1)) return;
    if (c == 'r' && (n == '"' || n == '#')) {
      if (raw(lo, lo)) return;
      size_t len = 0;
      if (n == '#' && ident_start_at(lo + 2, len)) {
        push(Kind::Ident, lo, ident_end(lo + 2));
        return;
      }
    }
    push(Kind::Ident, lo, ident_end(lo));
  }

  // `'x'` and `'\n'` are characters; `'a` and `'r#a` are lifetimes.
  void quote() {
    const size_t lo = i_;
    if (byte(lo + 1) == '\\') return quoted(lo, lo, '\'', "unterminated character literal");
    size_t len = 0;
    decode(lo + 1, len);
    if (lo + 1 < s_.size() && byte(lo + 1) != '\n' && byte(lo + 1 + len) == '\'') return literal(lo, lo + 2 + len);
    size_t name = byte(lo + 1) == 'r' && byte(lo + 2) == '#' ? lo + 3 : lo + 1;
    if (ident_start_at(name, len)) {
      push(Kind::Lifetime, lo, ident_end(name));
      return;
    }
    fail(lo, "unterminated character literal");
  }

  // Numbers the way rustc lexes them: `1.34` is one literal, and in `1.34.2`
  // the second dot is a punct; `1.` alone is a float, but `1..2` and `1.x`
  // are not.
  void number() {
    const size_t lo = i_;
    size_t j = lo;
    auto digits = [&] {
      while (is_digit(byte(j)) || byte(j) == '_') ++j;
    };
    if (byte(j) == '0' && (byte(j + 1) == 'x' || byte(j + 1) == 'o' || byte(j + 1) == 'b')) {
      literal(lo, j + 2);
      return;
    }
    digits();
    size_t len = 0;
    if (byte(j) == '.' && byte(j + 1) != '.' && !ident_start_at(j + 1, len)) {
      ++j;
      digits();
    }
    if ((byte(j) == 'e' || byte(j) == 'E') &&
        (is_digit(byte(j + 1)) || ((byte(j + 1) == '+' || byte(j + 1) == '-') && is_digit(byte(j + 2))))) {
      j += 2;
      digits();
    }
    literal(lo, j);
  }

  // An Open token not yet closed.
  struct Opened {
    size_t index = 0;
    uint32_t lo = 0;
    char ch = 0;
  };

  std::string_view s_;
  size_t i_ = 0;
  size_t pos_ = 0;  // how far line_ and column_ have been counted
  uint32_t line_ = 1;
  uint32_t column_ = 1;
  std::vector<Opened> open_;
  Lexed out_;
  size_t reserve_ = 0;                        // the tokens to make room for; 0: as many as may come
  const std::vector<Skip>* skips_ = nullptr;  // the groups to leave out
  size_t next_skip_ = 0;
  // A survey's own state.
  const Interest* interest_ = nullptr;
  const Words* words_ = nullptr;
  Token last_;
  bool pending_ = false;
  size_t seen_ = 0;
  std::vector<Group> groups_;
  Seen p1_, p2_;
  bool in_use_ = false;   // in a `use` or `extern crate` item, up to its `;`
  bool in_tree_ = false;  // in a `use` item, up to its `;`
  Survey survey_;
};

}  // namespace

Lexed lex(std::string_view source) { return Lexer(source).run(); }

Lexed lex(std::string_view source, const Interest& interest) {
  if (source.size() < interest.from || source.size() >= 0xFFFFFFFFu) return lex(source);
  Words words;
  for (std::string_view w : interest.words) words.add(w);
  Survey survey = Lexer(source, interest, words).survey();
  // A name bound by `as` may stand for one of the words anywhere: looked
  // for too, in a second survey.
  if (survey.sound && !survey.aliases.empty()) {
    for (std::string_view a : survey.aliases) words.add(a);
    survey = Lexer(source, interest, words).survey();
  }
  if (!survey.sound) return lex(source);
  if (survey.skips.empty()) return Lexer(source, survey.kept + 1).run();
  return Lexer(source, survey.kept + 1, &survey.skips).run();
}

}  // namespace kg::lexer
