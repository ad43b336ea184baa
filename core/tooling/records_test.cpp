#include "records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg::records {
namespace {

// Each record as kind letter, the text or character or delimiter, and for a
// group the index of its end; then the text of its span.
std::string dump(std::string_view source, const std::vector<kg_token>& out, const std::string& text,
                 const std::vector<Range>& spans) {
  std::string got;
  for (const kg_token& t : out) {
    if (!got.empty()) got += ' ';
    switch (t.kind) {
      case KG_GROUP:
        // `~` for the invisible delimiter, which is not one byte.
        got += std::string("G") + "?({[~"[t.delimiter] + std::to_string(t.end);
        break;
      case KG_IDENT:
        got += "I" + text.substr(t.text_offset, t.text_len);
        break;
      case KG_LITERAL:
        got += "L" + text.substr(t.text_offset, t.text_len);
        break;
      case KG_PUNCT:
        got += std::string("P") + static_cast<char>(t.ch) + (t.spacing == KG_JOINT ? "+" : "");
        break;
    }
    Range r = spans[t.span];
    got += "@" + std::string(source.substr(r.lo, r.hi - r.lo));
  }
  return got;
}

std::string records_of(std::string_view source, Rule rule) {
  lexer::Lexed lexed = lexer::lex(source);
  if (lexed.error) return "lex: " + lexed.error->message;
  std::vector<kg_token> out;
  std::string text;
  std::vector<Range> spans{Range{}};
  std::optional<lexer::LexError> error = append(source, lexed.tokens, 0, lexed.tokens.size(), rule, out, text, spans);
  if (error) return error->message + " at " + std::to_string(error->offset);
  return dump(source, out, text, spans);
}

struct Row {
  const char* source;
  const char* arguments;  // by the arguments' rule
  const char* item;       // by the item's rule; null when the same
};

const Row kRows[] = {
    {"", "", nullptr},
    {"a 1.5 ,", "Ia@a L1.5@1.5 P,@,", nullptr},
    {"r#fn", "Ir#fn@r#fn", nullptr},
    {"::", "P:+@: P:@:", nullptr},
    {"(a [b])", "G(4@(a [b]) Ia@a G[4@[b] Ib@b", "G(1@(a [b])"},
    {"«a (b)» c", "G~4@«a (b)» Ia@a G(4@(b) Ib@b Ic@c", "G~3@«a (b)» Ia@a G(3@(b) Ic@c"},
    // The quote's span is the whole lifetime, as the compiler's is.
    {"'a", "P'+@'a Ia@a", nullptr},
    {"/// Docs.\nfn", "P#@/// Docs. G[5@/// Docs. Idoc@/// Docs. P=@/// Docs. L\" Docs.\"@/// Docs. Ifn@fn",
     "P#@/// Docs. G[2@/// Docs. Ifn@fn"},
    {"//! Inner.", "P#@//! Inner. P!@//! Inner. G[6@//! Inner. Idoc@//! Inner. P=@//! Inner. L\" Inner.\"@//! Inner.",
     "P#@//! Inner. P!@//! Inner. G[3@//! Inner."},
    {"«", "unclosed group at 2", nullptr},
    {"»", "unexpected closing delimiter at 0", nullptr},
    {"(«)»", "unexpected closing delimiter at 3", "unexpected closing delimiter at 4"},
    {"a \\ b", "unexpected character `\\` at 2", nullptr},
};

TEST(Records, ByTheRulesOfTheContract) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(records_of(row.source, Rule::Arguments), row.arguments);
    EXPECT_EQ(records_of(row.source, Rule::Item), row.item != nullptr ? row.item : row.arguments);
  }
}

// A call's records can be made of a part of a source: the tokens of an
// attribute's arguments, say, with spans in the whole source.
TEST(Records, APartOfASource) {
  std::string_view source = "#[since(1.34)] fn f() {}";
  lexer::Lexed lexed = lexer::lex(source);
  ASSERT_FALSE(lexed.error);
  // `#`, `[`, `since`, `(`, `1.34`, `)`, ...: the arguments are token 4 alone.
  Call call;
  call.spans.push_back(Range{0, 14});
  ASSERT_FALSE(append(source, lexed.tokens, 4, 5, Rule::Arguments, call.args, call.text, call.spans));
  ASSERT_FALSE(append(source, lexed.tokens, 7, lexed.tokens.size(), Rule::Item, call.item, call.text, call.spans));
  EXPECT_EQ(dump(source, call.args, call.text, call.spans), "L1.34@1.34");
  EXPECT_EQ(dump(source, call.item, call.text, call.spans), "Ifn@fn If@f G(3@() G{4@{}");
  kg_input in = call.input();
  EXPECT_EQ(in.args_len, 1u);
  EXPECT_EQ(in.item_len, 4u);
  EXPECT_EQ(in.text_len, call.text.size());
}

// Fifty thousand groups deep, built without recursion.
TEST(Records, DeepNesting) {
  constexpr size_t kDepth = 50000;
  std::string source = std::string(kDepth, '(') + std::string(kDepth, ')');
  lexer::Lexed lexed = lexer::lex(source);
  ASSERT_FALSE(lexed.error);
  std::vector<kg_token> out;
  std::string text;
  std::vector<Range> spans{Range{}};
  ASSERT_FALSE(append(source, lexed.tokens, 0, lexed.tokens.size(), Rule::Arguments, out, text, spans));
  ASSERT_EQ(out.size(), kDepth);
  for (size_t i = 0; i < kDepth; ++i) ASSERT_EQ(out[i].end, kDepth);
}

}  // namespace
}  // namespace kg::records
