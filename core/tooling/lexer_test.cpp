// The lexer reads users' files: it must split them where rustc does, so that
// nothing inside a string or comment is ever taken for code.
#include "lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kg::lexer {
namespace {

// Tokens as compact text: identifiers, lifetimes, punctuation and delimiters
// as written, literals as L(...), doc comments as doc(...) or inner-doc(...),
// unknown characters as ?(...).
std::string dump(std::string_view source, const Lexed& lexed) {
  std::string out;
  for (const Token& t : lexed.tokens) {
    if (!out.empty()) out += ' ';
    std::string_view text = lexer::text(source, t);
    switch (t.kind) {
      case Kind::Literal:
        out += "L(" + std::string(text) + ")";
        break;
      case Kind::DocComment:
        out += (t.inner ? "inner-doc(" : "doc(") + std::string(doc_text(source, t)) + ")";
        break;
      case Kind::Unknown:
        out += "?(" + std::string(text) + ")";
        break;
      default:
        out += text;
        break;
    }
  }
  if (lexed.error) out += " !" + lexed.error->message;
  return out;
}

struct LexRow {
  const char* source;
  const char* tokens;
};

constexpr LexRow kLexRows[] = {
    // Identifiers, raw identifiers, keywords, and the letters that are no prefix.
    {"a b_c _ fn r#fn r#match r br rb cr", "a b_c _ fn r#fn r#match r br rb cr"},
    {"größe = 名前;", "größe = 名前 ;"},
    // Lifetimes against characters.
    {"&'a T 'static '_ 'r#a", "& 'a T 'static '_ 'r#a"},
    {"'a' ' ' '\\'' '\\n' '\\u{1F600}' 'é' '😀'", "L('a') L(' ') L('\\'') L('\\n') L('\\u{1F600}') L('é') L('😀')"},
    {"fn f<'a>(x: &'a str) -> char { 'x' }", "fn f < 'a > ( x : & 'a str ) - > char { L('x') }"},
    // Strings of every kind, with suffixes and escapes.
    {"\"a \\\" b\" \"s\"suffix \"multi\nline\"", "L(\"a \\\" b\") L(\"s\"suffix) L(\"multi\nline\")"},
    {"b'x' b'\\'' b\"q\\\"q\" c\"z\" c\"\\0\"", "L(b'x') L(b'\\'') L(b\"q\\\"q\") L(c\"z\") L(c\"\\0\")"},
    {"r\"a\\\" r#\"say \"hi\"\"# r##\"a \"# b\"## br#\"x\"# cr\"y\" cr#\"w\"#",
     "L(r\"a\\\") L(r#\"say \"hi\"\"#) L(r##\"a \"# b\"##) L(br#\"x\"#) L(cr\"y\") L(cr#\"w\"#)"},
    // Numbers as rustc splits them.
    {"1.34 1.34.2 1. 1..2 1.x 1.e5", "L(1.34) L(1.34) . L(2) L(1.) L(1) . . L(2) L(1) . x L(1) . e5"},
    {"0x1F_u8 0b1010 0o17 1e5 1.5e-3f64 2.0E+1 1_000u32 7usize",
     "L(0x1F_u8) L(0b1010) L(0o17) L(1e5) L(1.5e-3f64) L(2.0E+1) L(1_000u32) L(7usize)"},
    {"2025-01-01 t.0.1", "L(2025) - L(01) - L(01) t . L(0.1)"},
    // Comments leave nothing; doc comments do.
    {"a // line\nb /* block /* nested */ still */ c", "a b c"},
    {"/// outer\n//! inner\n/** block */\n/*! inner block */",
     "doc( outer) inner-doc( inner) doc( block ) inner-doc( inner block )"},
    {"//// four\n/***/ /**/ /*** stars */ x", "x"},
    {"/// crlf\r\nx", "doc( crlf) x"},
    {"///\nx", "doc() x"},
    // Shebang, byte order mark and inner attributes.
    {"#!/usr/bin/env run-cargo-script\nfn main() {}", "fn main ( ) { }"},
    {"\xEF\xBB\xBF#!/bin/sh\nx", "x"},
    {"#![allow(dead_code)]", "# ! [ allow ( dead_code ) ]"},
    {"#! // comment\n[x]", "# ! [ x ]"},
    {"x #!/y", "x # ! / y"},
    // Characters that start no token stay visible to the caller.
    {"a \\ « € b", "a ?(\\) ?(«) ?(€) b"},
    {"a\xC2\x85"
     "b\xE2\x80\xA8"
     "c",
     "a b c"},
    {"", ""},
};

TEST(Lexer, SplitsSourceLikeRustc) {
  for (const LexRow& row : kLexRows) {
    SCOPED_TRACE(row.source);
    Lexed lexed = lex(row.source);
    EXPECT_EQ(dump(row.source, lexed), row.tokens);
  }
}

// A gate inside a string, character or comment is no code: the lexer must
// not let a single identifier out of it.
constexpr const char* kHidden[] = {
    "r#\"#[kestrelgate::since(1.0)] \"quoted\" \"#",
    "r##\"a \"# kestrelgate::cfg!(nightly) \"##",
    "br\"kestrelgate::since(1.0)\"",
    "\"escaped \\\" kestrelgate::since(1.0) \\\\\"",
    "b\"kestrelgate\" c\"kestrelgate\"",
    "// kestrelgate::since(1.0)",
    "/* outer /* kestrelgate::since(1.0) */ kestrelgate::since(1.0) */",
    "/* kestrelgate::since(1.0) // not a line comment */",
    "'\"' /* \" kestrelgate \" */",
};

TEST(Lexer, NothingInsideStringsOrCommentsIsCode) {
  for (const char* source : kHidden) {
    SCOPED_TRACE(source);
    Lexed lexed = lex(source);
    ASSERT_FALSE(lexed.error) << lexed.error->message;
    for (const Token& t : lexed.tokens) EXPECT_NE(t.kind, Kind::Ident) << text(source, t);
  }
}

TEST(Lexer, DocCommentsAreNotCodeEither) {
  std::string_view source = "/// #[kestrelgate::since(1.0)]\n/** kestrelgate::cfg!(nightly) /* nested */ */\nfn f() {}";
  Lexed lexed = lex(source);
  ASSERT_EQ(dump(source, lexed),
            "doc( #[kestrelgate::since(1.0)]) doc( kestrelgate::cfg!(nightly) /* nested */ ) fn f ( ) { }");
}

TEST(Lexer, PositionsAreLinesAndCharacterColumns) {
  std::string_view source =
      "fn é(x: &str) {\n"
      "\tlet s = \"two\nlines\"; /* a\n comment */ y\r\n"
      "  'a 1.5\n"
      "}";
  Lexed lexed = lex(source);
  ASSERT_FALSE(lexed.error);
  struct At {
    std::string text;
    uint32_t line, column;
  };
  // Where each token starts, as the error for a delimiter left open there tells it.
  std::vector<At> got;
  for (const Token& t : lexed.tokens) {
    Lexed open = lex(std::string(source.substr(0, t.lo)) + "(");
    ASSERT_TRUE(open.error);
    got.push_back({std::string(text(source, t)), open.error->line, open.error->column});
  }
  auto find = [&](std::string_view text) {
    for (const At& at : got)
      if (at.text == text) return std::to_string(at.line) + ":" + std::to_string(at.column);
    return std::string("missing");
  };
  EXPECT_EQ(find("fn"), "1:1");
  EXPECT_EQ(find("é"), "1:4");
  EXPECT_EQ(find("("), "1:5");    // é is one column, two bytes
  EXPECT_EQ(find("let"), "2:2");  // a tab is one column, as rustc counts
  EXPECT_EQ(find("\"two\nlines\""), "2:10");
  EXPECT_EQ(find("y"), "4:13");  // after a string and a comment that span lines
  EXPECT_EQ(find("'a"), "5:3");
  EXPECT_EQ(find("1.5"), "5:6");
  EXPECT_EQ(find("}"), "6:1");
}

TEST(Lexer, PunctsKnowWhetherAnotherFollows) {
  std::string_view source = "::a -> - - +// c\n&'a";
  Lexed lexed = lex(source);
  std::string spacing;
  for (const Token& t : lexed.tokens)
    if (t.kind == Kind::Punct) spacing += std::string(1, t.ch) + (t.joint ? "j " : "a ");
  EXPECT_EQ(spacing, ":j :a -j >a -a -a +a &a ");
}

TEST(Lexer, DelimitersKnowTheirPartners) {
  std::string_view source = "f(a, [b], {c})";
  Lexed lexed = lex(source);
  ASSERT_FALSE(lexed.error);
  const std::vector<Token>& t = lexed.tokens;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Kind::Open) continue;
    SCOPED_TRACE(i);
    const Token& close = t[t[i].partner];
    EXPECT_EQ(close.kind, Kind::Close);
    EXPECT_EQ(close.partner, i);
    EXPECT_EQ(std::string() + t[i].ch + close.ch, t[i].ch == '(' ? "()" : t[i].ch == '[' ? "[]" : "{}");
  }
  EXPECT_EQ(t[1].partner, t.size() - 1);
}

struct ErrorRow {
  const char* source;
  const char* error;  // message @ line:column
};

constexpr ErrorRow kErrorRows[] = {
    {"fn f() {\n  (a", "unclosed delimiter `(` @ 2:3"},  {"a)", "unexpected closing delimiter `)` @ 1:2"},
    {"(]", "mismatched closing delimiter `]` @ 1:2"},    {"x \"open", "unterminated double quote string @ 1:3"},
    {"\n  r#\"open\"", "unterminated raw string @ 2:3"}, {"br##\"a\"#", "unterminated raw string @ 1:1"},
    {"b'x", "unterminated byte constant @ 1:1"},         {"'", "unterminated character literal @ 1:1"},
    {"é '\\n", "unterminated character literal @ 1:3"},  {"a /* open /* nested */", "unterminated block comment @ 1:3"},
};

TEST(Lexer, StopsAtTheFirstError) {
  for (const ErrorRow& row : kErrorRows) {
    SCOPED_TRACE(row.source);
    Lexed lexed = lex(row.source);
    ASSERT_TRUE(lexed.error);
    EXPECT_EQ(
        lexed.error->message + " @ " + std::to_string(lexed.error->line) + ":" + std::to_string(lexed.error->column),
        row.error);
  }
}

struct SparseRow {
  const char* source;
  const char* tokens;  // as dump() shows them, the groups left out empty
};

// With the words `gate` and `kept`: which groups keep their tokens.
constexpr SparseRow kSparseRows[] = {
    // A group without the words goes, whatever it holds; a small one stays.
    {"static T: [u8; 4] = [0, 0, 0, 0]; f(x)", "static T : [ ] = [ ] ; f ( x )"},
    {"fn f() { let s = \"}\"; /* { */ g(a, b) }", "fn f ( ) { }"},
    // One of the words keeps every group around it, and those inside it go.
    {"fn f() { if a { b(1, 2) } else { gate } }", "fn f ( ) { if a { } else { gate } }"},
    {"fn f() { r#gate; (1, 2) }", "fn f ( ) { r#gate ; ( ) }"},
    // An identifier that `!` follows keeps the groups around it, and the
    // input of a macro named by a word is kept whole.
    {"fn f() { m!(1, 2); }", "fn f ( ) { m ! ( ) ; }"},
    {"fn f() { gate!(any(a, b), c); }", "fn f ( ) { gate ! ( any ( a , b ) , c ) ; }"},
    // So is an attribute, inner or outer.
    {"#[derive(A, B)] struct S { a: u8, b: u8 } #![x(y(z, w))]",
     "# [ derive ( A , B ) ] struct S { } # ! [ x ( y ( z , w ) ) ]"},
    // A name bound by `as` in a `use` counts as a word, wherever it is used;
    // a cast binds nothing.
    {"fn f() { #[alias] fn g() {} (1, 2) } use a::gate as alias;",
     "fn f ( ) { # [ alias ] fn g ( ) { } ( ) } use a : : gate as alias ;"},
    {"fn f() { alias!(1, 2); } use a::gate as alias;",
     "fn f ( ) { alias ! ( L(1) , L(2) ) ; } use a : : gate as alias ;"},
    {"fn f() { (x as u8, 2); } fn g() { (u8, 1, 2) }", "fn f ( ) { } fn g ( ) { }"},
    // A glob in a `use` tree's braces brings in names without naming one.
    {"use gate::{*, a}; #[since] fn f() {}", "use gate : : { * , a } ; # [ since ] fn f ( ) { }"},
    {"use gate::{a;, b::{*, c}}", "use gate : : { a ; , b : : { * , c } }"},
    // Nothing is left out of a source that does not lex, nor of one that
    // nests deeper than asked, so that its error is found.
    {"fn f() { (1, 2, 3) ", "fn f ( ) { ( L(1) , L(2) , L(3) ) !unclosed delimiter `{`"},
    {"f((((((0, 0))))))", "f ( ( ( ( ( ( L(0) , L(0) ) ) ) ) ) )"},
};

TEST(Lexer, LeavesOutTheGroupsThatHoldNothingOfInterest) {
  Interest interest;
  interest.words = {"gate", "kept"};
  interest.depth = 5;
  for (const SparseRow& row : kSparseRows) {
    SCOPED_TRACE(row.source);
    const Lexed lexed = lex(row.source, interest);
    EXPECT_EQ(dump(row.source, lexed), row.tokens);
    // Every token that stays is as the whole lexing has it, partners of
    // delimiters left empty included.
    const Lexed whole = lex(row.source);
    size_t k = 0;
    for (size_t i = 0; i < lexed.tokens.size(); ++i, ++k) {
      while (k < whole.tokens.size() && whole.tokens[k].lo != lexed.tokens[i].lo) ++k;
      ASSERT_LT(k, whole.tokens.size());
      const Token& a = lexed.tokens[i];
      const Token& b = whole.tokens[k];
      EXPECT_EQ(a.hi, b.hi);
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.ch, b.ch);
      EXPECT_EQ(a.joint, b.joint);
      if (a.kind == Kind::Open || a.kind == Kind::Close) {
        EXPECT_EQ(lexed.tokens[a.partner].lo, whole.tokens[b.partner].lo);
      }
    }
  }
  // A source below `from` keeps every token.
  interest.from = 1000;
  EXPECT_EQ(dump("[0, 0, 0]", lex("[0, 0, 0]", interest)), "[ L(0) , L(0) , L(0) ]");
}

}  // namespace
}  // namespace kg::lexer
