// The core's view of what the compiler hands a macro: the token records of
// kestrelgate.h, read in place. A tree is a record and the array it is in,
// and a group's contents are the records after it up to its `end`; nothing
// here owns anything, so every view is a plain value, cheap to copy, valid
// for the one call whose records it reads.
#pragma once

#include "base.hpp"
#include "kestrelgate.h"

namespace kg {

// The layout of the records, as src/bridge.rs declares it too, where the same
// figures fail its compile: a pointer and a size_t are one word, an int 32 bits.
constexpr size_t kWord = sizeof(void*);
static_assert(sizeof(size_t) == kWord && sizeof(int) == 4, "kestrelgate: the records assume one-word sizes");
static_assert(sizeof(kg_token) == 24 && alignof(kg_token) == 4, "kestrelgate: kg_token changed");
static_assert(offsetof(kg_token, kind) == 0 && offsetof(kg_token, delimiter) == 1 && offsetof(kg_token, spacing) == 2 &&
                  offsetof(kg_token, reserved) == 3 && offsetof(kg_token, ch) == 4 && offsetof(kg_token, end) == 8 &&
                  offsetof(kg_token, span) == 12 && offsetof(kg_token, text_offset) == 16 &&
                  offsetof(kg_token, text_len) == 20,
              "kestrelgate: kg_token changed");
static_assert(sizeof(kg_piece) == 12 && alignof(kg_piece) == 4, "kestrelgate: kg_piece changed");
static_assert(offsetof(kg_piece, kind) == 0 && offsetof(kg_piece, first) == 4 && offsetof(kg_piece, last) == 8,
              "kestrelgate: kg_piece changed");
static_assert(sizeof(kg_input) == 8 * kWord && alignof(kg_input) == kWord, "kestrelgate: kg_input changed");
static_assert(offsetof(kg_input, args) == 0 && offsetof(kg_input, args_len) == kWord &&
                  offsetof(kg_input, item) == 2 * kWord && offsetof(kg_input, item_len) == 3 * kWord &&
                  offsetof(kg_input, text) == 4 * kWord && offsetof(kg_input, text_len) == 5 * kWord &&
                  offsetof(kg_input, pieces) == 6 * kWord && offsetof(kg_input, pieces_capacity) == 7 * kWord,
              "kestrelgate: kg_input changed");
static_assert(sizeof(kg_answer) == 28 + KG_MESSAGE_CAPACITY && alignof(kg_answer) == 4,
              "kestrelgate: kg_answer changed");
static_assert(offsetof(kg_answer, kind) == 0 && offsetof(kg_answer, first) == 4 && offsetof(kg_answer, last) == 8 &&
                  offsetof(kg_answer, span) == 12 && offsetof(kg_answer, end_span) == 16 &&
                  offsetof(kg_answer, message_len) == 20 && offsetof(kg_answer, message) == 24 &&
                  offsetof(kg_answer, pieces_len) == 24 + KG_MESSAGE_CAPACITY,
              "kestrelgate: kg_answer changed");
static_assert(sizeof(kg_edit) == 36 && alignof(kg_edit) == 4, "kestrelgate: kg_edit changed");
static_assert(offsetof(kg_edit, kind) == 0 && offsetof(kg_edit, first) == 4 && offsetof(kg_edit, last) == 8 &&
                  offsetof(kg_edit, from) == 12 && offsetof(kg_edit, to) == 16 && offsetof(kg_edit, span) == 20 &&
                  offsetof(kg_edit, end_span) == 24 && offsetof(kg_edit, pieces_first) == 28 &&
                  offsetof(kg_edit, pieces_last) == 32,
              "kestrelgate: kg_edit changed");
static_assert(sizeof(kg_edits) == 3 * kWord + 24 && alignof(kg_edits) == kWord, "kestrelgate: kg_edits changed");
static_assert(offsetof(kg_edits, edits) == 0 && offsetof(kg_edits, capacity) == kWord &&
                  offsetof(kg_edits, len) == kWord + 4 && offsetof(kg_edits, text) == kWord + 8 &&
                  offsetof(kg_edits, text_capacity) == 2 * kWord + 8 &&
                  offsetof(kg_edits, text_len) == 2 * kWord + 12 && offsetof(kg_edits, pieces) == 2 * kWord + 16 &&
                  offsetof(kg_edits, pieces_capacity) == 3 * kWord + 16 &&
                  offsetof(kg_edits, pieces_len) == 3 * kWord + 20,
              "kestrelgate: kg_edits changed");

enum class Delimiter { Parenthesis = KG_PARENTHESIS, Brace = KG_BRACE, Bracket = KG_BRACKET, None = KG_NONE };
enum class Spacing { Alone = KG_ALONE, Joint = KG_JOINT };
enum class TreeKind { Invalid = 0, Group = KG_GROUP, Ident = KG_IDENT, Punct = KG_PUNCT, Literal = KG_LITERAL };

/// A source range: an index into the span table that the compiler's side
/// keeps for the call.
struct Span {
  uint32_t index = KG_CALL_SITE;
  static constexpr Span call_site() { return Span{KG_CALL_SITE}; }
  friend constexpr bool operator==(Span a, Span b) { return a.index == b.index; }
  friend constexpr bool operator!=(Span a, Span b) { return a.index != b.index; }
};

/// One array of a call's records, with the text they point into.
struct Records {
  const kg_token* tokens = nullptr;
  uint32_t len = 0;
  const char* text = "";
};

/// One token tree: the record at `index` of `records`.
struct TokenTree {
  const Records* records = nullptr;
  uint32_t index = 0;

  const kg_token& record() const { return records->tokens[index]; }
  TreeKind kind() const { return static_cast<TreeKind>(record().kind); }
  bool is_ident() const { return record().kind == KG_IDENT; }
  bool is_literal() const { return record().kind == KG_LITERAL; }
  bool is_group() const { return record().kind == KG_GROUP; }
  bool is_group(Delimiter d) const { return is_group() && record().delimiter == static_cast<int>(d); }
  /// True for a punct of character `ch`, whatever its spacing.
  bool is_punct(char ch) const { return record().kind == KG_PUNCT && record().ch == static_cast<unsigned char>(ch); }
  /// True for an ident whose text (with "r#" when raw) is exactly `word`.
  bool is_ident(Str word) const { return is_ident() && text() == word; }
  /// For a group the whole group, delimiters included.
  Span span() const { return Span{record().span}; }
  /// The text of an ident or literal; empty for any other tree.
  Str text() const { return Str(records->text + record().text_offset, record().text_len); }
};

/// Sibling trees: the records [begin, end) of one array, read as the cursor
/// reads them.
struct TokenRange {
  const Records* records = nullptr;
  uint32_t begin = 0;
  uint32_t end = 0;
};

/// What a reader of a group's contents needs: the contents and the span of
/// the whole group.
struct Group {
  TokenRange contents;
  Span span;
};

/// A whole array.
inline TokenRange all_of(const Records& records) { return TokenRange{&records, 0, records.len}; }
/// The group `tree`, which must be one.
inline Group group_of(TokenTree tree) {
  return Group{TokenRange{tree.records, tree.index + 1, tree.record().end}, tree.span()};
}

}  // namespace kg
