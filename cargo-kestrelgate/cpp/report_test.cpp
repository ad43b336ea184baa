// Reports as the compiler prints them: the place, the line, the caret.
#include "report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

Range range_of(const std::string& text, const std::string& part) {
  size_t at = text.find(part);
  return Range{static_cast<uint32_t>(at), static_cast<uint32_t>(at + part.size())};
}

TEST(Render, TheCompilersStyle) {
  std::string source = "fn a() {}\n\n\n\n\n\n\n\n\n#[kestrelgate::since(1.60)]\nfn f() {}\n";
  Lines lines(source);
  Diagnostic d{"warning", "`since(1.60)` holds on every compiler from 1.70 on", "src/lib.rs",
               range_of(source, "since(1.60)"), "the item is always kept: remove the attribute"};
  EXPECT_EQ(render(d, lines),
            "warning: `since(1.60)` holds on every compiler from 1.70 on\n"
            "  --> src/lib.rs:10:16\n"
            "   |\n"
            "10 | #[kestrelgate::since(1.60)]\n"
            "   |                ^^^^^^^^^^^\n"
            "   |\n"
            "   = help: the item is always kept: remove the attribute\n");
}

TEST(Render, TabsWideCharactersAndLongRanges) {
  std::string source = "\tlet é = kestrelgate::cfg!(any(\r\n\tbeta));";
  Lines lines(source);
  Diagnostic d{"error", "expected `,`", "", range_of(source, "any(\r\n\tbeta)"), ""};
  // A tab shows as four columns, é as one; a range over lines is marked to the end of its first.
  EXPECT_EQ(render(d, lines),
            "error: expected `,`\n"
            "  |\n"
            "1 |     let é = kestrelgate::cfg!(any(\n"
            "  |                               ^^^^\n");
  Location at = lines.locate(d.range);
  EXPECT_EQ(at.line, 1u);
  EXPECT_EQ(at.column, 28u);
  EXPECT_EQ(at.end_line, 2u);
  EXPECT_EQ(at.end_column, 7u);
}

TEST(Render, AnEmptyRangeStillGetsACaret) {
  std::string source;
  Lines lines(source);
  EXPECT_EQ(render(Diagnostic{"error", "expected one", "", Range{0, 0}, ""}, lines),
            "error: expected one\n  |\n1 | \n  | ^\n");
}

TEST(JsonString, EscapesWhatJsonNeeds) {
  EXPECT_EQ(json_string("a \"b\" \\ c\n\t\x01 é"), "\"a \\\"b\\\" \\\\ c\\n\\t\\u0001 é\"");
}

}  // namespace
}  // namespace kg::tool
