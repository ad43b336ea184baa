// One reporter a format: the same finding, change and summary in each.
#include "reporter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

// The id and manifest path come back verbatim in the cargo record that the change test spells out,
// so editing either here means editing that string too.
ReportedPackage package() {
  ReportedPackage p{"demo", "path+file:///p#demo@0.1.0", "/p/Cargo.toml", Target{}};
  p.target.kinds = {"lib"};
  p.target.name = "demo";
  p.target.src_path = "/p/src/lib.rs";
  return p;
}

// Names match by exact case: `json` is a format, `JSON` gives nullopt.
TEST(Reporter, EachFormatByItsName) {
  EXPECT_EQ(format_named("human"), Format::human);
  EXPECT_EQ(format_named("json"), Format::cargo_json);
  EXPECT_EQ(format_named("kestrelgate-json"), Format::kestrelgate_json);
  EXPECT_EQ(format_named("short"), Format::short_line);
  EXPECT_EQ(format_named("github"), Format::github);
  EXPECT_EQ(format_named("JSON"), std::nullopt);
  EXPECT_TRUE(is_json(Format::cargo_json) && is_json(Format::kestrelgate_json));
  EXPECT_FALSE(is_json(Format::human) || is_json(Format::short_line) || is_json(Format::github));
}

TEST(Reporter, OneFindingInEveryFormat) {
  // The finding's range counts bytes from 0 and excludes its end: `#[kestrelgate::` fills bytes 0
  // to 14, so `since(1.20)` is [15, 26). Reports count columns from 1, hence the 16 expected
  // below.
  const std::string source = "#[kestrelgate::since(1.20)]\nfn f() {}\n";
  Finding f;
  f.kind = "always";
  f.d = Diagnostic{"warning", "`since(1.20)` holds", "src/lib.rs", Range{15, 26}, "remove it"};
  f.selector = "since(1.20)";
  f.macro = Macro::Since;
  f.note = "why";
  struct Row {
    Format format;
    std::string starts;
  };
  for (const Row& row :
       {Row{Format::human, "warning: `since(1.20)` holds\n --> src/lib.rs:1:16\n"},
        Row{Format::short_line, "src/lib.rs:1:16: warning: `since(1.20)` holds\n"},
        Row{Format::github, "::warning file=src/lib.rs,line=1,col=16,"},
        Row{Format::kestrelgate_json, "{\"kind\":\"always\",\"level\":\"warning\",\"file\":\"src/lib.rs\""},
        Row{Format::cargo_json, "{\"reason\":\"compiler-message\",\"package_id\":"}}) {
    // `finding` takes the lines by non-const reference, so a new one per row keeps one format's
    // lookups from reaching the next.
    Lines lines(source);
    const std::string out = make_reporter(row.format, package(), false, false)->finding(f, lines);
    // Only the start is compared, and `substr` clamps to the length, so output that is too short
    // fails here without throwing; the whole of it is then printed.
    EXPECT_EQ(out.substr(0, row.starts.size()), row.starts) << out;
    EXPECT_EQ(out.back(), '\n');
  }
}

TEST(Reporter, ChangesAndSummaryInCargosStreamCarryTheirPackage) {
  // An import is no gate, so macro and selector stay unset, and the expected JSON has no field for
  // either.
  const Change c{"import", "src/lib.rs", Location{3, 1, 3, 1}, std::nullopt, "", "removed `use kestrelgate::since;`"};
  EXPECT_EQ(make_reporter(Format::human, package(), false, true)->change(c),
            "src/lib.rs:3: removed `use kestrelgate::since;`\n");
  const std::string own = make_reporter(Format::kestrelgate_json, package(), false, true)->change(c);
  EXPECT_EQ(own,
            "{\"kind\":\"import\",\"file\":\"src/lib.rs\",\"line\":3,\"column\":1,"
            "\"change\":\"removed `use kestrelgate::since;`\"}\n");
  // Cargo's record wraps the tool's own object. `own` ends in a newline, which must be cut before
  // the outer brace closes, or the record would span two lines.
  EXPECT_EQ(make_reporter(Format::cargo_json, package(), false, true)->change(c),
            "{\"reason\":\"kestrelgate-fix\",\"package_id\":\"path+file:///p#demo@0.1.0\",\"manifest_path\":\"/p/"
            "Cargo.toml\",\"kestrelgate\":" +
                own.substr(0, own.size() - 1) + "}\n");

  // The tally and channels keep their defaults, which is where "0 gates in 0 files" and "every
  // channel" come from.
  Summary s;
  s.floor_text = "1.70";
  s.floor_from = "rust-version";
  s.unused = "kestrelgate";
  const auto [human, beside] = make_reporter(Format::github, package(), false, false)->summary(s);
  // `rfind` from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(human.rfind("kestrelgate: `demo`: 0 gates in 0 files from 1.70 on (rust-version), every channel:", 0), 0u);
  EXPECT_NE(beside.find("its dependency `kestrelgate` in `Cargo.toml` can go"), std::string::npos);
  // The unused dependency moves into the record itself, leaving nothing for standard error.
  const auto [json, none] = make_reporter(Format::cargo_json, package(), false, false)->summary(s);
  EXPECT_EQ(json.rfind("{\"reason\":\"kestrelgate-summary\"", 0), 0u);
  EXPECT_NE(json.find("\"unused_dependency\":\"kestrelgate\""), std::string::npos);
  EXPECT_EQ(none, "");
}

TEST(Reporter, OnlyCargosStreamSuggestsAndEnds) {
  for (Format f : {Format::human, Format::kestrelgate_json, Format::short_line, Format::github}) {
    const auto r = make_reporter(f, package(), false, false);
    EXPECT_FALSE(r->suggests());
    EXPECT_EQ(r->end(2), "");
    EXPECT_EQ(r->notes(), !is_json(f));
  }
  const auto cargo = make_reporter(Format::cargo_json, package(), false, false);
  EXPECT_TRUE(cargo->suggests());
  EXPECT_FALSE(cargo->notes());
  // Success is not a test for zero: code 1 still reports true, code 2 false.
  EXPECT_EQ(cargo->end(1), "{\"reason\":\"build-finished\",\"success\":true}\n");
  EXPECT_EQ(cargo->end(2), "{\"reason\":\"build-finished\",\"success\":false}\n");
}

}  // namespace
}  // namespace kg::tool
