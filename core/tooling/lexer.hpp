// Rust's token syntax over source text, in one pass over the bytes: every
// token with its byte range, and every delimiter with the index of its
// partner, so that trees can be built without a second lexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg::lexer {

enum class Kind : uint8_t {
  Ident,       // `a`, `fn`, `_`; a raw identifier's text starts with "r#"
  Lifetime,    // `'a`, `'static`, `'r#a`: the quote and the name
  Literal,     // a number, character, byte, string, byte string or C string, raw or not, with its suffix
  Punct,       // one punctuation character
  Open,        // `(`, `[` or `{`
  Close,       // `)`, `]` or `}`
  DocComment,  // `///`, `//!`, `/** */` or `/*! */`
  Unknown,     // one character that starts no token, such as `\` or `«`
};

// Sixteen bytes: a source can hold a token every other byte, and its lines
// and columns are found from the text when a report needs them.
struct Token {
  Kind kind = Kind::Unknown;
  char ch = 0;         // Punct: the character; Open, Close: the delimiter
  bool joint = false;  // Punct: the next character is punctuation too, as the first `:` of `::`
  bool inner = false;  // DocComment: `//!` or `/*!`, which documents the enclosing item
  uint32_t lo = 0;     // byte range [lo, hi) in the source
  uint32_t hi = 0;
  uint32_t partner = 0;  // Open: the index of its Close; Close: of its Open
};

struct LexError {
  std::string message;  // such as "unterminated raw string"
  uint32_t offset = 0;  // where the offending token starts
  uint32_t line = 0;    // of `offset`, from 1
  uint32_t column = 0;  // of `offset`, from 1, counted in characters
};

struct Lexed {
  std::vector<Token> tokens;      // up to the error, if any
  std::optional<LexError> error;  // the first one; lexing stops there
};

/// The tokens of `source`, which should be UTF-8 (a byte that is not becomes
/// an Unknown token). Comments and whitespace leave no token, a byte order
/// mark and a shebang line at the start are skipped, and delimiters must
/// match. Sources of 4 GiB and more are an error.
Lexed lex(std::string_view source);

/// What a reader of a large source looks for, so that `lex` may leave out
/// the tokens inside a group that cannot matter to it: the group's own
/// delimiters stay, partners of each other. A group keeps its tokens when
/// it holds, at any depth, an identifier (raw or not) among `words` or
/// bound by `as` in a `use` or `extern crate` item, or an identifier that
/// `!` follows; when it is an attribute's `[...]` or the input of a macro
/// named by one of the words; and when a group around it is one of those.
struct Interest {
  std::vector<std::string_view> words;
  size_t depth = 0;  // a source nesting deeper than this keeps every token; 0: no limit
  size_t from = 0;   // a source shorter than this keeps every token
};

/// The tokens of `source` as `lex(source)` gives them, but for the groups
/// that `interest` lets go. A source that does not lex keeps every token, so
/// that its error is the same.
Lexed lex(std::string_view source, const Interest& interest);

/// The text of a token.
inline std::string_view text(std::string_view source, const Token& t) { return source.substr(t.lo, t.hi - t.lo); }

/// The text a doc comment documents with: what follows `///` or `//!` on its
/// line, or what stands between `/**` or `/*!` and `*/`.
inline std::string_view doc_text(std::string_view source, const Token& t) {
  const bool block = source[t.lo + 1] == '*';
  return source.substr(t.lo + 3, t.hi - t.lo - (block ? 5 : 3));
}

}  // namespace kg::lexer
