/*
 * Lexes small items from strings, runs the scope's decision on them and compares the resulting
 * edits as text. The fixture's helper parses the scope path, lends the core fixed-size buffers for
 * edits, messages and predicate pieces, and renders what was counted as written. A table of rows
 * covers which gates are recognised and what replaces them. The other tests shrink those buffers
 * to see which gates get no edit, or go through the C entry point instead of calling the scope's
 * functions directly.
 */
#include "scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.hpp"
#include "testing/fixture.hpp"

namespace kg {
namespace {

class ScopeTest : public testing::HostTest {
 protected:
  // The edits of the scope `#[scope(path)]` on `item` for `v`, one a line
  // joined by "; ": what replaces each gate, as the gate's records dumped.
  std::string edits(const char* path, const char* item, const Version& v, uint32_t capacity = 64,
                    uint32_t text_capacity = 1024, uint32_t pieces_capacity = 64) {
    const Records& args = mh.lex(path);
    const Records& records = mh.lex(item);
    Result<scope::Path> parsed = scope::parse_path(all_of(args));
    // A path error is returned in place of edits, so bad paths share the table with the gates. For
    // `x::` the parser runs out of trees where a word is due, so its error sits at the call site;
    // for `x y` it points at `y`, where `::` was due.
    if (!parsed) return describe(parsed.error());
    // The core writes into these three buffers through raw pointers and cannot grow them, so they
    // must outlive the call to `decide`, and their sizes are the limits a test sets. The three
    // lengths in `out` start at zero and count what has been written.
    std::vector<kg_edit> room(capacity);
    std::string text(text_capacity, '\0');
    std::vector<kg_piece> pieces(pieces_capacity);
    kg_edits out{room.data(), capacity, 0, text.data(), text_capacity, 0, pieces.data(), pieces_capacity, 0};
    scope::decide(v, parsed.value(), all_of(records), out);
    std::string got;
    // Only the first `out.len` entries were written; the rest of `room` is still zeroed and means
    // nothing.
    for (uint32_t i = 0; i < out.len; ++i) {
      const kg_edit& e = room[i];
      // `first` is the record of the `#` and `last` the one after the brackets, so several edits
      // of one gate carry the same range and would dump the same text.
      std::string gate = mh.dump(TokenRange{&records, e.first, e.last});
      if (!got.empty()) got += "; ";
      switch (e.kind) {
        case KG_EDIT_ALLOW:
          got += "allow " + gate;
          break;
        case KG_EDIT_DROP:
          got += "drop " + gate;
          break;
        case KG_EDIT_REMOVE:
          got += "remove " + gate;
          break;
        case KG_EDIT_CFG_ATTR:
          // Prints the attribute alone, from its own range `from` to `to`, because the allow or
          // drop edit ahead of it has already shown the gate.
          got += "cfg_attr(" + mh.dump(TokenRange{&records, e.from, e.to}) + ")";
          break;
        case KG_EDIT_CFG:
          got += "cfg(" + when(pieces, out, e, records) + ")";
          break;
        case KG_EDIT_CFG_ATTR_WHEN:
          got +=
              "cfg_attr(" + when(pieces, out, e, records) + " , " + mh.dump(TokenRange{&records, e.from, e.to}) + ")";
          break;
        case KG_EDIT_ERROR:
          // For an error, `from` is an offset into the shared text buffer and `to` is a length,
          // not an end. After a first message of 24 bytes, the next one has `from` 24.
          got += "error " + std::string(text.data() + e.from, e.to) + " @ " + mh.mark(Span{e.span}, Span{e.end_span});
          break;
        default:
          // An unexpected kind is printed rather than skipped, so it shows up as a mismatch in the
          // comparison.
          got += "<kind " + std::to_string(e.kind) + ">";
      }
    }
    return got;
  }

  // The predicate of edit `e`, from the pieces the core wrote.
  std::string when(const std::vector<kg_piece>& pieces, const kg_edits& out, const kg_edit& e,
                   const Records& records) const {
    // Checked before any pointer is formed from the range. Equal bounds pass and give an empty
    // predicate.
    if (e.pieces_first > e.pieces_last || e.pieces_last > out.pieces_len) return "<pieces out of range>";
    return predicate(pieces.data() + e.pieces_first, e.pieces_last - e.pieces_first, records);
  }
};

// `edits` holds the expected edits in the order the walk meets the gates, or the path error's text
// when `path` does not parse, as `decide` is then not run.
struct Row {
  const char* path;
  const char* item;
  Version version;
  const char* edits;
};

// Macros rather than constants, because the rows splice them into neighbouring string literals.
// The text is the dumped form, with a space between trees except after a joint punct, hence
// `kestrelgate :: since`.
#define SINCE "# [kestrelgate :: since (1.0)]"
#define BEFORE "# [kestrelgate :: before (1.0)]"

// A gate has to match the scope's path word for word. With `::a::kg` the leading `::` is dropped,
// leaving `a::kg`: `a::kg::since` matches, while `kg::since` and `b::kg::since` fail at the first
// word and get no edit. An error does not stop the walk either: after the malformed
// `attr(stable)`, the `since(1.0)` behind it is still decided.
constexpr Row kRows[] = {
    // Each place takes the gate the same way: the attribute, not the element, is read.
    {"", "fn f() { #[kestrelgate::since(1.0)] let x = 1; }", testing::kStable, "allow " SINCE},
    {"", "fn f() { #[kestrelgate::before(1.0)] let x = 1; }", testing::kStable, "remove " BEFORE},
    {"", "struct S<#[kestrelgate::since(1.0)] T>(#[kestrelgate::before(1.0)] T);", testing::kStable,
     "allow " SINCE "; remove " BEFORE},
    {"", "fn f() { match x { #[::kestrelgate::nightly] _ => {} } }", testing::kStable,
     "remove # [:: kestrelgate :: nightly]"},
    {"", "fn f() { match x { #[::kestrelgate::nightly] _ => {} } }", testing::kNightly,
     "allow # [:: kestrelgate :: nightly]"},
    {"", "fn f() { #[kestrelgate::all[stable]] g(); }", testing::kStable, "allow # [kestrelgate :: all [stable]]"},
    // A macro call takes no lint attribute, whatever attributes stand between.
    {"", "fn f() { #[kestrelgate::since(1.0)] #[inline] a::m!(); }", testing::kStable, "drop " SINCE},
    {"", "fn f() { #[kestrelgate::since(1.0)] m![]; }", testing::kStable, "drop " SINCE},
    {"", "mod m { #[kestrelgate::since(1.0)] macro_rules! m { () => {} } }", testing::kStable, "allow " SINCE},
    {"", "fn f() { #[kestrelgate::before(1.0)] m!(); }", testing::kStable, "remove " BEFORE},
    // `attr`: one `cfg_attr` per attribute, a trailing comma and all.
    {"", "enum E { #[kestrelgate::attr(since(1.0), inline, doc = \"a, b\",)] A }", testing::kStable,
     "allow # [kestrelgate :: attr (since (1.0) , inline , doc = \"a, b\" ,)]; cfg_attr(inline); "
     "cfg_attr(doc = \"a, b\")"},
    {"", "fn f() { #[kestrelgate::attr(before(1.0), inline)] let x = 1; }", testing::kStable,
     "drop # [kestrelgate :: attr (before (1.0) , inline)]"},
    {"", "impl S { #[kestrelgate::attr(since(1.0), const)] fn f() {} }", testing::kStable, ""},
    // With `cfg(P)` operands the compiler decides: the gate's allowance,
    // then the predicate, P as written.
    {"", "fn f() { #[kestrelgate::any(nightly, cfg(feature = \"x\"))] let x = 1; }", testing::kStable,
     "allow # [kestrelgate :: any (nightly , cfg (feature = \"x\"))]; cfg(any (any () , feature = \"x\"))"},
    {"", "fn f() { #[kestrelgate::all(since(1.0), cfg(not(unix)))] let x = 1; }", testing::kStable,
     "allow # [kestrelgate :: all (since (1.0) , cfg (not (unix)))]; cfg(all (all () , not (unix)))"},
    {"", "fn f() { #[kestrelgate::not(cfg(unix))] m!(); }", testing::kStable,
     "drop # [kestrelgate :: not (cfg (unix))]; cfg(not (unix))"},
    {"", "struct S { #[kestrelgate::attr(all(since(1.0), cfg(unix)), inline, doc = \"a\")] a: u8 }", testing::kStable,
     "allow # [kestrelgate :: attr (all (since (1.0) , cfg (unix)) , inline , doc = \"a\")]; "
     "cfg_attr(all (all () , unix) , inline); cfg_attr(all (all () , unix) , doc = \"a\")"},
    {"", "fn f() { #[kestrelgate::attr(any(before(1.0), cfg(unix)), inline)] let x = 1; }", testing::kStable,
     "allow # [kestrelgate :: attr (any (before (1.0) , cfg (unix)) , inline)]; cfg_attr(any (any () , unix) , "
     "inline)"},
    // Not looked into: attributes, a macro's input, a `macro_rules!` body.
    {"", "#[cfg_attr(all(), kestrelgate::since(1.0))] #[doc = \"#[kestrelgate::since(1.0)]\"] fn f() {}",
     testing::kStable, ""},
    {"", "fn f() { m!(#[kestrelgate::since(1.0)] x); }", testing::kStable, ""},
    {"", "macro_rules! m { () => { #[kestrelgate::since(1.0)] fn f() {} } }", testing::kStable, ""},
    {"", "fn f() { #![kestrelgate::since(1.0)] }", testing::kStable, ""},
    // `!` after a keyword is a negation: what follows is code.
    {"", "fn f() { if !(x) { #[kestrelgate::since(1.0)] let y = 1; } }", testing::kStable, "allow " SINCE},
    {"", "fn f() { if !x { #[kestrelgate::since(1.0)] let y = 1; } }", testing::kStable, "allow " SINCE},
    {"", "fn f() { «#[kestrelgate::since(1.0)] let y = 1;» }", testing::kStable, "allow " SINCE},
    // Only the gates, by the scope's path.
    {"",
     "fn f() { #[other::since(1.0)] #[kestrelgate::scope] #[kestrelgate::since = 1] #[kestrelgate::since(1.0) x] "
     "#[kestrelgate::expand(1.0)] #[kestrelgate] let x = 1; }",
     testing::kStable, ""},
    {"kg", "fn f() { #[kg::since(1.0)] #[::kg::before(1.0)] #[kestrelgate::since(1.0)] let x = 1; }", testing::kStable,
     "allow # [kg :: since (1.0)]; remove # [:: kg :: before (1.0)]"},
    {"::a::kg", "fn f() { #[a::kg::since(1.0)] #[kg::since(1.0)] #[b::kg::since(1.0)] let x = 1; }", testing::kStable,
     "allow # [a :: kg :: since (1.0)]"},
    // A malformed gate reports itself; its call site is the gate.
    {"", "fn f() { #[kestrelgate::since(1.34,,)] let x = 1; }", testing::kStable,
     "error unexpected token @ fn f() { #[kestrelgate::since(1.34,<<,>>)] let x = 1; }"},
    {"", "fn f() { #[kestrelgate::any] let x = 1; }", testing::kStable,
     "error expected `(` after `any` @ fn f() { <<#>><<[kestrelgate::any]>> let x = 1; }"},
    {"", "fn f() { #[kestrelgate::attr(stable)] let x = 1; #[kestrelgate::since(1.0)] let y = 2; }", testing::kStable,
     "error expected `,` @ fn f() { <<#>><<[kestrelgate::attr(stable)]>> let x = 1; "
     "#[kestrelgate::since(1.0)] let y = 2; }; allow " SINCE},
    {"x::", "fn f() {}", testing::kStable,
     "expected a path to kestrelgate, like `kestrelgate` or `::kg` @ <call_site>"},
    {"x y", "fn f() {}", testing::kStable, "expected a path to kestrelgate, like `kestrelgate` or `::kg` @ x <<y>>"},
    {"1", "fn f() {}", testing::kStable, "expected a path to kestrelgate, like `kestrelgate` or `::kg` @ <<1>>"},
};

TEST_F(ScopeTest, EachGateBecomesItsEdits) {
  for (const Row& row : kRows) {
    // Names the row in a failure, which would otherwise point at the same line for the whole
    // table. The expectation below does not abort, so one bad row leaves the later ones running.
    SCOPED_TRACE(std::string(row.path) + " | " + row.item);
    EXPECT_EQ(edits(row.path, row.item, row.version), row.edits);
  }
}

TEST_F(ScopeTest, AGateWithoutRoomIsLeftAsItIs) {
  const char* item = "fn f() { #[kestrelgate::attr(since(1.0), a, b)] #[kestrelgate::since(1.0)] let x = 1; }";
  // The `attr` gate needs three edits: one for the gate itself and one for each of `a` and `b`.
  // Only two fit, so it gets none rather than a part of them, and the `since` gate after it still
  // finds room.
  EXPECT_EQ(edits("", item, testing::kStable, 2), "allow " SINCE);
  const char* two = "fn f() { #[kestrelgate::any(cfg(a), cfg(b))] #[kestrelgate::since(1.0)] let x = 1; }";
  // The predicate `any (a , b)` takes five pieces: the opening `any (`, `a`, the comma, `b` and
  // the closing parenthesis. With room for four it is given up before an edit is added, although
  // there is plenty of room for edits.
  EXPECT_EQ(edits("", two, testing::kStable, 64, 1024, 4), "allow " SINCE);
  // Here the first gate's two edits fill the capacity exactly, so the `since` gate is the one left
  // without an edit.
  EXPECT_EQ(edits("", two, testing::kStable, 2), "allow # [kestrelgate :: any (cfg (a) , cfg (b))]; cfg(any (a , b))");
  // The first message takes 24 of the 40 bytes. The 16 left are too few for the message about
  // `all()`, so that gate gets no edit at all instead of a cut-off message.
  EXPECT_EQ(edits("", "fn f() { #[kestrelgate::any] #[kestrelgate::all()] let x = 1; }", testing::kStable, 64, 40),
            "error expected `(` after `any` @ fn f() { <<#>><<[kestrelgate::any]>> #[kestrelgate::all()] let x = 1; }");
}

TEST_F(ScopeTest, TheEntryPointAnswersWithEdits) {
  const kg_input& input = mh.call("", "fn f() { #[kestrelgate::since(1.0)] let x = 1; }");
  // The item by the arguments' rule, every group with its contents.
  const Records& item = mh.lex("fn f() { #[kestrelgate::since(1.0)] let x = 1; }");
  // A copy, because the input is const and its item has to be replaced by the records lexed above.
  kg_input whole = input;
  whole.item = item.tokens;
  whole.item_len = item.len;
  whole.text = item.text;
  // The input carries an explicit length, so the text is measured up to its terminating NUL.
  whole.text_len = std::char_traits<char>::length(item.text);
  std::vector<kg_edit> room(item.len);
  char text[256];
  // No pieces are lent: `since(1.0)` has no `cfg(P)` operand, so no predicate is written for it.
  kg_edits out{room.data(), item.len, 0, text, sizeof text, 0, nullptr, 0, 0};
  kg_answer answer{};
  kg_scope(&whole, &answer, &out);
  EXPECT_EQ(answer.kind, KG_EDITS);
  // Stops the test when the count is wrong, since `room[0]` says something about the gate only
  // once an edit was written there.
  ASSERT_EQ(out.len, 1u);
  EXPECT_EQ(room[0].kind, static_cast<uint32_t>(KG_EDIT_ALLOW));
  // Without a place for the edits the entry point has to answer with an error at the call site,
  // and must overwrite the `KG_EDITS` answer left from the call before.
  kg_scope(&whole, &answer, nullptr);
  EXPECT_EQ(compile_error(answer), "kestrelgate failed while expanding this macro @ <call_site>");
}

}  // namespace
}  // namespace kg
