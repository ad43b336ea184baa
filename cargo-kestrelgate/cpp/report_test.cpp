// Reports as the compiler prints them: the place, the line, the caret.
#include "report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg::tool {
namespace {

// Takes the first occurrence. `part` has to occur in `text`, or the range is made from `npos` and
// means nothing.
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
  // The range crosses a CR LF, so the caret has to stop after `any(` and the CR must not show.
  std::string source = "\tlet é = kestrelgate::cfg!(any(\r\n\tbeta));";
  Lines lines(source);
  Diagnostic d{"error", "expected `,`", "", range_of(source, "any(\r\n\tbeta)"), ""};
  // A tab shows as four columns, é as one; a range over lines is marked to the end of its first.
  EXPECT_EQ(render(d, lines),
            "error: expected `,`\n"
            "  |\n"
            "1 |     let é = kestrelgate::cfg!(any(\n"
            "  |                               ^^^^\n");
  // The same `Lines` answers again after `render` moved its cursor. The tab and `é` count one
  // each, so 27 characters come before `any(` and its column is 28, though the tab's width puts
  // the caret after 30 columns.
  Location at = lines.locate(d.range);
  EXPECT_EQ(at.line, 1u);
  EXPECT_EQ(at.column, 28u);
  // On the second line the tab, `beta` and `)` make six characters, and the end is the column
  // after them.
  EXPECT_EQ(at.end_line, 2u);
  EXPECT_EQ(at.end_column, 7u);
}

TEST(Render, AnEmptyRangeStillGetsACaret) {
  std::string source;
  Lines lines(source);
  EXPECT_EQ(render(Diagnostic{"error", "expected one", "", Range{0, 0}, ""}, lines),
            "error: expected one\n  |\n1 | \n  | ^\n");
}

TEST(Render, ALongLineShowsAWindowAroundTheRange) {
  struct Row {
    std::string source;
    std::string part;   // the range marked
    std::string shown;  // the line and caret as shown
  };
  // 23 characters, from which the counts in the rows follow: 97 + 23 just meets the limit of 120,
  // and 40 + 23 + 57 fills a window cut on both sides.
  const std::string gate = "kestrelgate::cfg!(beta)";
  const std::string pad60(60, 'x');
  const std::string pad200(200, 'x');
  const std::string caret(gate.size(), '^');
  // Two bytes for each character, so a window counted in bytes would come out too short.
  auto e = [](size_t n) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out += "\xc3\xa9";
    return out;
  };
  // The 43 spaces before a caret are the three dots and 40 characters of context. In the last row
  // that context leaves 80 of the window's 120 characters to mark.
  const Row rows[] = {
      // Short enough: as it is.
      {std::string(97, 'x') + gate, gate, std::string(97, 'x') + gate + "\n  | " + std::string(97, ' ') + caret},
      // Cut on both sides: 40 characters before the range, 120 in all.
      {pad200 + gate + pad200, gate,
       "..." + std::string(40, 'x') + gate + std::string(57, 'x') + "...\n  | " + std::string(43, ' ') + caret},
      // At the start: cut after only; a two-byte character counts as one.
      {gate + e(200), gate, gate + e(97) + "...\n  | " + caret},
      // A range longer than the window is marked to the window's end.
      {pad60 + "any(" + std::string(300, 'y') + ")", "any(" + std::string(300, 'y') + ")",
       "..." + std::string(40, 'x') + "any(" + std::string(76, 'y') + "...\n  | " + std::string(43, ' ') +
           std::string(80, '^')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Lines lines(row.source);
    std::string out = render(Diagnostic{"error", "m", "", range_of(row.source, row.part), ""}, lines);
    EXPECT_EQ(out, "error: m\n  |\n1 | " + row.shown + "\n");
  }
}

TEST(Render, ManyRangesOnOneLineAreLocatedInOrder) {
  std::string source = "a\n" + std::string(50, 'x') + "é" + std::string(50, 'x') + "é" + std::string(50, 'x');
  Lines lines(source);
  // Located forwards, backwards and forwards again, the answers agree.
  for (uint32_t offset : {5u, 60u, 120u, 10u, 120u}) {
    SCOPED_TRACE(offset);
    // An empty range records its place twice, so both remembered places are at 120 when 10 is
    // asked for, and the count restarts at the line's start. The last 120 then counts on from
    // column 9: 110 bytes, two of them continuation bytes, give 117.
    Location at = lines.locate(Range{offset, offset});
    uint32_t column = 1;
    for (uint32_t k = 2; k < offset; ++k) column += (static_cast<unsigned char>(source[k]) & 0xC0) != 0x80;
    EXPECT_EQ(at.line, 2u);
    EXPECT_EQ(at.column, column);
  }
}

// Only some lines' starts are kept, so places asked for in any order, far
// apart or near, on the first line or the last, are checked against a count
// from the start.
TEST(Lines, FindEveryPlaceInAnyOrder) {
  // 700 lines of 0 to 12 letters, every seventh from the first with `é` and a CR before its break,
  // then one line without a break. With a stride of 64, these 701 lines have eleven kept starts.
  std::string text;
  for (int k = 0; k < 700; ++k)
    text += std::string(static_cast<size_t>(k % 13), k % 5 == 0 ? 'x' : 'y') + (k % 7 == 0 ? "\xC3\xA9\r\n" : "\n");
  text += "last";
  // Counts from offset 0 on each call. As in `locate`, a CR is a character, and a break's own
  // offset is on the line it ends.
  auto naive = [&](uint32_t offset) {
    uint32_t line = 1;
    uint32_t column = 1;
    for (uint32_t i = 0; i < offset; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  };
  Lines lines(text);
  std::vector<uint32_t> offsets;
  // Three orders follow: forward in small steps, backward from the very end, and scattered, so
  // that the cursor has to move both ways.
  for (uint32_t o = 0; o <= text.size(); o += 7) offsets.push_back(o);
  // `o` is unsigned, so the loop ends before taking 331 could wrap it.
  for (uint32_t o = static_cast<uint32_t>(text.size()); o >= 331; o -= 331) offsets.push_back(o);
  for (uint32_t k = 0; k < 500; ++k) offsets.push_back(k * 7919 % static_cast<uint32_t>(text.size() + 1));
  for (uint32_t o : offsets) {
    const Location at = lines.locate(Range{o, o});
    ASSERT_EQ(std::to_string(at.line) + ":" + std::to_string(at.column), naive(o)) << o;
    // Finds the last break before `o`. One at `o` itself must not count, as it ends the line `o`
    // is on.
    const size_t lo = text.rfind('\n', o == 0 ? 0 : o - 1);
    const size_t start = o == 0 || lo == std::string::npos ? 0 : lo + 1;
    ASSERT_EQ(lines.start(at.line), start) << o;
    std::string line = text.substr(start, text.find('\n', start) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_EQ(lines.line(at.line), line) << o;
  }
  EXPECT_EQ(lines.line(701), "last");
  EXPECT_EQ(lines.line(702), "");
}

TEST(JsonString, EscapesWhatJsonNeeds) {
  // 0x01 has no short escape and takes the hex form, while `é` is well-formed and keeps its two
  // bytes.
  EXPECT_EQ(json_string("a \"b\" \\ c\n\t\x01 é"), "\"a \\\"b\\\" \\\\ c\\n\\t\\u0001 é\"");
}

TEST(JsonString, EachByteOutsideUtf8BecomesOneReplacementCharacter) {
  // In the surrogate row ED is refused because A0 follows it, then A0 and 80 are refused as lone
  // continuation bytes: three replacements for three bytes.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"src/\xff.rs", "\"src/\xEF\xBF\xBD.rs\""},
      {"\xc3", "\"\xEF\xBF\xBD\""},                                            // cut short at the end
      {"\xc3(", "\"\xEF\xBF\xBD(\""},                                          // cut short before ASCII
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                            // overlong `/`
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},            // a surrogate
      {"\xf0\x9f\xa6\x80 \xe2\x82\xac", "\"\xf0\x9f\xa6\x80 \xe2\x82\xac\""},  // well-formed stays
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(json_string(row.in), row.out);
  }
}

// One finding in each of the machine formats.
TEST(Formats, ShortGithubAndRustcJson) {
  const std::string source = "fn a() {}\n#[kestrelgate::since(1.60)]\nfn f() {}\n";
  const Range range = range_of(source, "since(1.60)");
  // The second row has a comma and a colon in the file and `%`, CR and LF in the message: the
  // GitHub form escapes them, the short form leaves them. The third has no file, so both forms
  // drop the place although `at` holds one.
  struct Row {
    const char* level;
    const char* message;
    const char* file;
    const char* help;
    const char* short_form;
    const char* github;
  } rows[] = {
      {"warning", "`since(1.60)` holds on every compiler from 1.70 on", "src/lib.rs", "remove the attribute",
       "src/lib.rs:2:16: warning: `since(1.60)` holds on every compiler from 1.70 on\n",
       "::warning file=src/lib.rs,line=2,col=16,endLine=2,endColumn=27,title=kestrelgate%3A%3Aalways::`since(1.60)` "
       "holds on every compiler from 1.70 on%0Ahelp: remove the attribute\n"},
      {"error", "100% bad\r\nselector", "src/a,b:c.rs", "", "src/a,b:c.rs:2:16: error: 100% bad\r\nselector\n",
       "::error file=src/a%2Cb%3Ac.rs,line=2,col=16,endLine=2,endColumn=27,title=kestrelgate%3A%3Aalways::100%25 "
       "bad%0D%0Aselector\n"},
      {"warning", "no place", "", "", "warning: no place\n", "::warning title=kestrelgate%3A%3Aalways::no place\n"},
  };
  for (const Row& row : rows) {
    Lines lines(source);
    const Diagnostic d{row.level, row.message, row.file, range, row.help};
    const Location at = lines.locate(range);
    EXPECT_EQ(render_short(d, at), row.short_form);
    EXPECT_EQ(render_github(d, at, "kestrelgate::always"), row.github);
  }
  Lines lines(source);
  const Diagnostic d{"warning", "m", "src/lib.rs", range, "h"};
  // The note comes before the help, and without suggestions neither child has spans.
  EXPECT_EQ(rustc_json(d, lines, "kestrelgate::always", "n", "r"),
            "{\"$message_type\":\"diagnostic\",\"message\":\"m\",\"code\":{\"code\":\"kestrelgate::always\","
            "\"explanation\":null},\"level\":\"warning\",\"spans\":[{\"file_name\":\"src/lib.rs\",\"byte_start\":25,"
            "\"byte_end\":36,\"line_start\":2,\"line_end\":2,\"column_start\":16,\"column_end\":27,\"is_primary\":true,"
            "\"text\":[{\"text\":\"#[kestrelgate::since(1.60)]\",\"highlight_start\":16,\"highlight_end\":27}],"
            "\"label\":null,\"suggested_replacement\":null,\"suggestion_applicability\":null,\"expansion\":null}],"
            "\"children\":[{\"message\":\"n\",\"code\":null,\"level\":\"note\",\"spans\":[],\"children\":[],"
            "\"rendered\":null},{\"message\":\"h\",\"code\":null,\"level\":\"help\",\"spans\":[],\"children\":[],"
            "\"rendered\":null}],\"rendered\":\"r\"}");

  // A suggestion is a span of the help child, as rustc gives one; where
  // another finding has the rewrite, a help of its own says so.
  Suggested suggested;
  suggested.suggestions.push_back(Suggestion{Range{9, 37}, ""});
  suggested.elsewhere = "e";
  // With an empty note the help is the first child, and the one for `elsewhere` follows. The empty
  // replacement is written as an empty string, since null is what a span without a suggestion
  // gets.
  const std::string json = rustc_json(d, lines, "kestrelgate::always", "", "r", suggested);
  EXPECT_NE(
      json.find("\"children\":[{\"message\":\"h\",\"code\":null,\"level\":\"help\",\"spans\":[{\"file_name\":"
                "\"src/lib.rs\",\"byte_start\":9,\"byte_end\":37,\"line_start\":1,\"line_end\":2,\"column_start\":10,"
                "\"column_end\":28,\"is_primary\":true,\"text\":[{\"text\":\"fn a() {}\",\"highlight_start\":10,"
                "\"highlight_end\":10},{\"text\":\"#[kestrelgate::since(1.60)]\",\"highlight_start\":1,"
                "\"highlight_end\":28}],\"label\":null,\"suggested_replacement\":\"\",\"suggestion_applicability\":"
                "\"MachineApplicable\",\"expansion\":null}],\"children\":[],\"rendered\":null},{\"message\":\"e\","
                "\"code\":null,\"level\":\"help\",\"spans\":[],\"children\":[],\"rendered\":null}],"),
      std::string::npos)
      << json;
}

TEST(Formats, ALongLinesJsonTextIsTheWindowAReportShows) {
  struct Row {
    std::string source;
    std::string part;  // the range marked
    std::string text;  // the JSON of the span's place and text
  };
  const std::string gate = "kestrelgate::cfg!(beta)";
  const std::string pad200(200, 'x');
  auto e = [](size_t n) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out += "\xc3\xa9";
    return out;
  };
  // Builds the piece of a span from its columns to the end of its text, so one search checks the
  // full line's columns and the window's highlight together.
  auto place = [](size_t column, size_t end, const std::string& text, size_t from, size_t to) {
    return "\"column_start\":" + std::to_string(column) + ",\"column_end\":" + std::to_string(end) +
           ",\"is_primary\":true,\"text\":[" + text + "\"highlight_start\":" + std::to_string(from) +
           ",\"highlight_end\":" + std::to_string(to) + "}],";
  };
  auto line = [](const std::string& text) { return "{\"text\":\"" + text + "\","; };
  // In the last row the range has 4 + 200 + 1 = 205 characters, so it ends at column 406, while
  // its highlight ends at 121, just after the window.
  const Row rows[] = {
      // Short enough: as it is.
      {std::string(97, 'x') + gate, gate, place(98, 121, line(std::string(97, 'x') + gate), 98, 121)},
      // 40 characters before the range, 120 in all; the span keeps its columns.
      {e(200) + gate + pad200, gate, place(201, 224, line(e(40) + gate + std::string(57, 'x')), 41, 64)},
      // A range past the window is marked to the window's end.
      {pad200 + "any(" + pad200 + ")", "any(" + pad200 + ")",
       place(201, 406, line(std::string(40, 'x') + "any(" + std::string(76, 'x')), 41, 121)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Lines lines(row.source);
    const std::string json = rustc_json(Diagnostic{"error", "m", "f.rs", range_of(row.source, row.part), ""}, lines,
                                        "kestrelgate::malformed", "", "r");
    EXPECT_NE(json.find(row.text), std::string::npos) << json;
    // Bytes can stand for characters here: the first row is exactly 120 one-byte characters, and
    // the others are far longer than the limit.
    EXPECT_EQ(lines.windowed(range_of(row.source, row.part)), row.source.size() > 120);
  }
  // Over lines, each long one is cut: around where the range starts on it.
  const std::string source = pad200 + gate + "\n" + pad200 + "\nfn f() {}\n";
  Lines lines(source);
  // Starts at the gate and ends at the offset of the last break, which is still on the third line.
  const Range range{200, static_cast<uint32_t>(source.size() - 1)};
  // The first window runs from 40 characters before the gate to the line's end, 63 in all. On the
  // second line the range starts at column 1, so the window is its first 120 characters.
  const std::string json = rustc_json(Diagnostic{"error", "m", "f.rs", range, ""}, lines, "kestrelgate::m", "", "r");
  EXPECT_NE(json.find("\"text\":[{\"text\":\"" + std::string(40, 'x') + gate +
                      "\",\"highlight_start\":41,\"highlight_end\":64},{\"text\":\"" + std::string(120, 'x') +
                      "\",\"highlight_start\":1,\"highlight_end\":121},{\"text\":\"fn f() {}\",\"highlight_start\":1,"
                      "\"highlight_end\":10}]"),
            std::string::npos)
      << json;
  EXPECT_TRUE(lines.windowed(range));
  // Covers the third line and its break and reaches the empty line after it; the two long lines
  // come before its start and are not looked at.
  EXPECT_FALSE(lines.windowed(Range{static_cast<uint32_t>(source.size() - 10), static_cast<uint32_t>(source.size())}));
}

}  // namespace
}  // namespace kg::tool
