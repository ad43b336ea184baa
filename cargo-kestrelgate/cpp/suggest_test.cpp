// `--fix`'s rounds as one set of edits, and that set as replacements rustfix
// takes: the same text comes out, and no two replacements overlap.
#include "suggest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

// The edits as `lo-hi:text`, in order.
std::string shown(const std::vector<Edit>& edits) {
  std::string out;
  for (const Edit& e : edits)
    out += (out.empty() ? "" : " ") + std::to_string(e.lo) + "-" + std::to_string(e.hi) + ":" + e.text;
  return out;
}

struct ComposeRow {
  const char* source;
  std::vector<Edit> a;
  std::vector<Edit> b;  // of the text `a` makes
  const char* composed;
};

TEST(Compose, TwoRoundsAreOneSetOfEditsOfTheFirstText) {
  const ComposeRow rows[] = {
      // Apart: each stays, the second shifted back.
      {"abcdefgh", {{1, 2, "XY"}}, {{6, 7, "Z"}}, "1-2:XY 5-6:Z"},
      // The second inside what the first wrote.
      {"abcdefgh", {{1, 3, "XYZ"}}, {{2, 3, "-"}}, "1-3:X-Z"},
      // Across the end of what the first wrote.
      {"abcdefgh", {{1, 3, "XY"}}, {{2, 5, ""}}, "1-5:X"},
      // Touching: two edits, one after the other.
      {"abcdefgh", {{1, 3, "XY"}}, {{3, 4, "!"}}, "1-3:XY 3-4:!"},
      // At the place of a removal, or around it.
      {"abcdefgh", {{2, 4, ""}}, {{2, 3, "!"}}, "2-5:!"},
      {"abcdefgh", {{2, 4, ""}}, {{1, 3, ""}}, "1-5:"},
      {"abcdefgh", {{2, 4, ""}}, {{0, 2, "#"}}, "0-4:#"},
      // One edit of the second over two of the first.
      {"abcdefgh", {{1, 2, "X"}, {4, 5, "Y"}}, {{0, 6, "all"}}, "0-6:all"},
      // Two removals side by side stay two.
      {"abcdefgh", {{1, 3, ""}, {3, 5, ""}}, {{2, 3, "!"}}, "1-3: 3-5: 6-7:!"},
      // The first alone.
      {"abcdefgh", {{1, 2, "X"}, {4, 5, "Y"}}, {}, "1-2:X 4-5:Y"},
  };
  for (const ComposeRow& row : rows) {
    const std::string between = apply_edits(row.source, row.a);
    const std::vector<Edit> one = compose(row.a, between, row.b);
    EXPECT_EQ(shown(one), row.composed) << row.source << " / " << shown(row.a) << " / " << shown(row.b);
    EXPECT_EQ(apply_edits(row.source, one), apply_edits(between, row.b)) << shown(one);
  }
}

struct ReadRow {
  const char* source;
  uint32_t lo;
  uint32_t hi;
  bool reads;
};

TEST(RustfixReads, FailsOnlyWhereItsUnindentingCutsTooFar) {
  const char* impl = "impl S {\n    #[a]\n    fn f() {}\n}\n";
  const ReadRow rows[] = {
      {impl, 9, 18, false},  // the whole indented line `#[a]`
      {impl, 8, 17, true},   // the same removal, its line break first
      {impl, 13, 22, true},  // from `#[a]` to `fn`
      {impl, 13, 17, true},  // `#[a]` alone
      {"#[a]\nfn f() {}\n", 0, 5, true},
      {"    #[a]\n    fn f() {}\n", 0, 9, false},
      {"    #[a]\n    fn f() {}\n", 4, 13, true},
  };
  for (const ReadRow& row : rows)
    EXPECT_EQ(rustfix_reads(row.source, row.lo, row.hi), row.reads) << row.source << " " << row.lo << "-" << row.hi;
}

struct ShapeRow {
  const char* source;
  std::vector<Edit> edits;
  const char* shaped;  // lo-hi:text, in order
};

TEST(ForRustfix, ShapesWhatItCannotReadAndKeepsTheText) {
  const ShapeRow rows[] = {
      // Read as they are.
      {"#[a]\nfn f() {}\n", {{0, 5, ""}}, "0-5:"},
      {"fn f() { x }\n", {{9, 10, "true"}}, "9-10:true"},
      // A whole indented line: its line break first.
      {"impl S {\n    #[a]\n    fn f() {}\n}\n", {{9, 18, ""}}, "8-17:"},
      {"impl S {\r\n    #[a]\r\n    fn f() {}\r\n}\r\n", {{10, 20, ""}}, "8-18:"},
      // A removal that reads as it is moves its line break too when the next
      // one's meets it.
      {"m {\n    #[a]\n\n    #[b]\n    fn f() {}\n}\n", {{4, 14, ""}, {14, 23, ""}}, "3-13: 13-22:"},
      // Two such lines one after the other: both move, and still only touch.
      {"m {\n    #[a]\n    #[b]\n    fn f() {}\n}\n", {{4, 13, ""}, {13, 22, ""}}, "3-12: 12-21:"},
      // Ending at the start of an indented line, and no line break to move:
      // widened to the end of that line.
      {"    #[a] x\n    fn f() {}\n", {{9, 11, "Z"}}, "9-24:Z    fn f() {}"},
      // Indented from the file's first line: on to where a line is not.
      {"    #[a]\n    fn f() {}\n", {{0, 9, ""}}, "0-23:    fn f() {}\n"},
  };
  for (const ShapeRow& row : rows) {
    std::optional<std::vector<Replacement>> shaped = for_rustfix(row.source, row.edits);
    ASSERT_TRUE(shaped) << row.source;
    std::vector<Edit> as_edits;
    for (const Replacement& r : *shaped) {
      EXPECT_TRUE(rustfix_reads(row.source, r.lo, r.hi)) << row.source;
      as_edits.push_back(Edit{r.lo, r.hi, r.text});
    }
    EXPECT_EQ(shown(as_edits), row.shaped) << row.source;
    EXPECT_EQ(apply_edits(row.source, as_edits), apply_edits(row.source, row.edits)) << row.source;
  }
}

TEST(ForRustfix, MergesWhatWideningMakesMeet) {
  // The first must widen over the line below, where the second is.
  const std::string source = "    #[a] x\n    #[b] fn f() {}\n";
  const std::vector<Edit> edits{{9, 11, "Z"}, {15, 20, ""}};
  std::optional<std::vector<Replacement>> shaped = for_rustfix(source, edits);
  ASSERT_TRUE(shaped);
  ASSERT_EQ(shaped->size(), 1u);
  EXPECT_EQ(shaped->front().text, "Z    ");
  EXPECT_EQ(shaped->front().parts, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(apply_edits(source, {{shaped->front().lo, shaped->front().hi, shaped->front().text}}),
            apply_edits(source, edits));
}

}  // namespace
}  // namespace kg::tool
