/*
 * Flattens lexer tokens into a run of records in which a group is a header whose `end` points past
 * its contents. append walks the tokens once, with a stack of open groups, and has Builder write
 * to the caller's record, text and span vectors. Records refer to texts and spans by offset and
 * index, so those vectors can grow and can be shared by the arguments and the item of one call.
 * The first error stops the walk, gets its line and column from error_at, and leaves the records
 * made so far in place.
 */
#include "records.hpp"

#include "quote.hpp"

namespace kg::records {

namespace {

constexpr std::string_view kInvisibleOpen = "\xC2\xAB";   // «
constexpr std::string_view kInvisibleClose = "\xC2\xBB";  // »

// Holds references, so it must not outlive the caller's vectors. The kg_token& that add returns is
// good only until the next record is added, which is why group returns an index instead.
class Builder {
 public:
  Builder(std::string_view source, std::vector<kg_token>& out, std::string& text, std::vector<Range>& spans)
      : source_(source), out_(out), text_(text), spans_(spans) {}

  uint32_t span(uint32_t lo, uint32_t hi) {
    spans_.push_back(Range{lo, hi});
    return static_cast<uint32_t>(spans_.size() - 1);
  }

  // A record whose `end` is its own index plus one; a group's grows later.
  kg_token& add(uint8_t kind, uint32_t span_index) {
    kg_token t{};
    t.kind = kind;
    t.span = span_index;
    t.end = static_cast<uint32_t>(out_.size() + 1);
    out_.push_back(t);
    return out_.back();
  }

  void with_text(kg_token& t, std::string_view s) {
    // The offset has to be taken before the append, as that is where `s` will start.
    t.text_offset = static_cast<uint32_t>(text_.size());
    t.text_len = static_cast<uint32_t>(s.size());
    text_.append(s);
  }

  void ident(uint32_t lo, uint32_t hi) { with_text(add(KG_IDENT, span(lo, hi)), source_.substr(lo, hi - lo)); }
  void punct(char ch, bool joint, uint32_t span_index) {
    kg_token& t = add(KG_PUNCT, span_index);
    t.ch = static_cast<unsigned char>(ch);
    t.spacing = joint ? KG_JOINT : KG_ALONE;
  }
  uint32_t group(uint8_t delimiter, uint32_t span_index) {
    add(KG_GROUP, span_index).delimiter = delimiter;
    return static_cast<uint32_t>(out_.size() - 1);
  }
  // In `(a [b])` the records are `(`, `a`, `[` and `b`, so closing either group sets its end to 4.
  void close(uint32_t group_index) { out_[group_index].end = static_cast<uint32_t>(out_.size()); }

  // `/// text` is the attribute `#[doc = " text"]`, all of it spanned by the comment.
  void doc_comment(const lexer::Token& t, Rule rule) {
    uint32_t sp = span(t.lo, t.hi);
    punct('#', false, sp);
    if (t.inner) punct('!', false, sp);
    uint32_t brackets = group(KG_BRACKET, sp);
    // An item's bracket group stays without contents, and the end that add gave it is already
    // right.
    if (rule == Rule::Item) return;
    with_text(add(KG_IDENT, sp), "doc");
    punct('=', false, sp);
    with_text(add(KG_LITERAL, sp), quote::quoted(lexer::doc_text(source_, t), quote::Dialect::rust));
    close(brackets);
  }

  size_t size() const { return out_.size(); }
  Range& range(uint32_t span_index) { return spans_[span_index]; }
  uint32_t span_of(uint32_t record) const { return out_[record].span; }

 private:
  std::string_view source_;
  std::vector<kg_token>& out_;
  std::string& text_;
  std::vector<Range>& spans_;
};

uint8_t delimiter_of(char open) { return open == '(' ? KG_PARENTHESIS : open == '[' ? KG_BRACKET : KG_BRACE; }

lexer::LexError error_at(std::string_view source, uint32_t offset, std::string message) {
  lexer::LexError e;
  e.message = std::move(message);
  e.offset = offset;
  e.line = 1;
  e.column = 1;
  for (uint32_t k = 0; k < offset && k < source.size(); ++k) {
    if (source[k] == '\n') {
      ++e.line;
      e.column = 1;
    } else if ((static_cast<unsigned char>(source[k]) & 0xC0) != 0x80) {
      // Only the first byte of a character moves the column, so a `(` right after `é` is in column
      // 2, not 3.
      ++e.column;
    }
  }
  return e;
}

}  // namespace

std::optional<lexer::LexError> append(std::string_view source, const std::vector<lexer::Token>& tokens, size_t begin,
                                      size_t end, Rule rule, std::vector<kg_token>& out, std::string& text,
                                      std::vector<Range>& spans) {
  Builder b(source, out, text, spans);
  // The records of the groups still open, innermost last, and whether each is invisible.
  struct Open {
    uint32_t record;
    bool invisible;
  };
  std::vector<Open> open;
  for (size_t i = begin; i < end; ++i) {
    const lexer::Token& t = tokens[i];
    switch (t.kind) {
      case lexer::Kind::Open: {
        // A group whose closing token lies outside the range is refused here, before the partner
        // is used for the span.
        if (t.partner >= end) return error_at(source, t.lo, "unclosed delimiter");
        uint32_t g = b.group(delimiter_of(t.ch), b.span(t.lo, tokens[t.partner].hi));
        if (rule == Rule::Item) {
          // This lands on the closing token and the loop then steps past it, so the Close case
          // never sees a delimiter that was not pushed.
          i = t.partner;  // an item's visible group holds none of its contents
          (void)g;
        } else {
          open.push_back(Open{g, false});
        }
        break;
      }
      case lexer::Kind::Close:
        if (open.empty() || open.back().invisible) return error_at(source, t.lo, "unexpected closing delimiter");
        b.close(open.back().record);
        open.pop_back();
        break;
      case lexer::Kind::Unknown: {
        std::string_view s = lexer::text(source, t);
        if (s == kInvisibleOpen) {
          // The closing mark is not known yet, so the span starts as the `«` alone and is
          // stretched when the `»` arrives.
          open.push_back(Open{b.group(KG_NONE, b.span(t.lo, t.hi)), true});
        } else if (s == kInvisibleClose) {
          if (open.empty() || !open.back().invisible) return error_at(source, t.lo, "unexpected closing delimiter");
          b.close(open.back().record);
          b.range(b.span_of(open.back().record)).hi = t.hi;
          open.pop_back();
        } else {
          return error_at(source, t.lo, "unexpected character `" + std::string(s) + "`");
        }
        break;
      }
      case lexer::Kind::Ident:
        b.ident(t.lo, t.hi);
        break;
      case lexer::Kind::Lifetime:
        // The compiler hands a lifetime over as a joint `'` and an identifier;
        // the quote's span is the whole lifetime, as errors there show.
        b.punct('\'', true, b.span(t.lo, t.hi));
        b.ident(t.lo + 1, t.hi);
        break;
      case lexer::Kind::Literal:
        b.with_text(b.add(KG_LITERAL, b.span(t.lo, t.hi)), lexer::text(source, t));
        break;
      case lexer::Kind::Punct:
        b.punct(t.ch, t.joint, b.span(t.lo, t.hi));
        break;
      case lexer::Kind::DocComment:
        b.doc_comment(t, rule);
        break;
    }
  }
  // A visible group was checked for its closing token when it opened, so what is still open here
  // is an invisible one.
  if (!open.empty()) {
    uint32_t at = end > begin ? tokens[end - 1].hi : 0;
    return error_at(source, at, "unclosed group");
  }
  return std::nullopt;
}

}  // namespace kg::records
