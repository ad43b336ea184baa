// Cargo's JSON as the audit reads it: the JSON reader on what JSON allows
// and forbids, however deep, and the facts taken from it.
#include "metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

// A value written back in one form, to compare trees.
std::string dump(const JsonDocument& doc, const JsonValue& v) {
  // Strings get angle brackets and numbers do not, so `"1"` and `1` come out different. This
  // function does recurse, which the reader's depth limit keeps to a bounded number of levels.
  switch (v.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::False:
      return "false";
    case JsonValue::Kind::True:
      return "true";
    case JsonValue::Kind::Number:
      return v.text;
    case JsonValue::Kind::String:
      return "<" + v.text + ">";
    case JsonValue::Kind::Array: {
      std::string out = "[";
      // Longer than the opening bracket means an element is already there, so a space is due.
      for (uint32_t k : v.items) out += (out.size() > 1 ? " " : "") + dump(doc, doc.at(k));
      return out + "]";
    }
    case JsonValue::Kind::Object: {
      std::string out = "{";
      for (size_t k = 0; k < v.items.size(); ++k)
        out += (k > 0 ? " " : "") + v.keys[k] + "=" + dump(doc, doc.at(v.items[k]));
      return out + "}";
    }
  }
  return "?";
}

// Turns a failure into text as well, so that one string comparison serves both the trees and the
// messages.
std::string read(const std::string& text) {
  const Expected<JsonDocument> doc = JsonDocument::read(text);
  return doc ? dump(*doc, doc->root()) : "error: " + doc.failure().message;
}

TEST(JsonDocument, ReadsWhatJsonAllows) {
  const struct {
    const char* text;
    const char* tree;
  } rows[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"-0.5e+3", "-0.5e+3"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1,[2,[]],{}]", "[1 [2 []] {}]"},
      {R"({"a":{"b":[false,null]},"c":"d"})", "{a={b=[false null]} c=<d>}"},
      {R"("a\"b\\c\/d\n")", "<a\"b\\c/d\n>"},
      {R"("\u00e9\u20ac\ud83d\ude00")", "<\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80>"},
      {"\"caf\xc3\xa9\"", "<caf\xc3\xa9>"},
  };
  for (const auto& row : rows) EXPECT_EQ(read(row.text), row.tree) << row.text;
}

// Offsets count from 0 and say where the reader stood when it gave up. In `[1 2]` that is the 2
// itself, at byte 3; for a control character it is one byte further, since the character was
// already consumed; for a lone surrogate it is after the four hex digits.
TEST(JsonDocument, RefusesWhatJsonForbids) {
  const struct {
    const char* text;
    const char* why;
  } rows[] = {
      {"", "error: expected a value at byte 0"},
      {"[1,]", "error: expected a value at byte 3"},
      {"[1 2]", "error: expected `,` or `]` at byte 3"},
      {R"({"a" 1})", "error: expected `:` after a key at byte 5"},
      {R"({"a":1,})", "error: expected a key at byte 7"},
      {"{1:2}", "error: expected a key at byte 1"},
      {"[1] 2", "error: text after the value at byte 4"},
      {"\"open", "error: unterminated string at byte 5"},
      {"\"a\nb\"", "error: a control character in a string at byte 3"},
      {R"("\x41")", "error: invalid escape in a string at byte 2"},
      {R"("\ud83d")", "error: a lone surrogate in a string at byte 7"},
      {R"("\ude00")", "error: a lone surrogate in a string at byte 7"},
      {"tru", "error: expected a value at byte 0"},
      {"1.", "error: expected digits after `.` at byte 2"},
      {"[", "error: expected a value at byte 1"},
  };
  for (const auto& row : rows) EXPECT_EQ(read(row.text), row.why) << row.text;
}

TEST(JsonDocument, DepthIsBoundedAndNeverRecursed) {
  // A million levels end in an error, not in a stack overflow.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  // The first 38 characters stop short of the byte offset, so the test pins the limit and not the
  // place.
  EXPECT_EQ(read(deep).substr(0, 38), "error: nests more than 1024 levels dee");
  // Exactly at the limit must still be read; together with the case above this fixes the bound
  // from both sides.
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(read(ok).substr(0, 3), "[[[");
}

// Both pairs stay in the object's lists; it is the backward search in member that picks the
// second.
TEST(JsonDocument, TheLastOfRepeatedKeysCounts) {
  const Expected<JsonDocument> doc = JsonDocument::read(R"({"a":1,"a":2})");
  ASSERT_TRUE(doc);
  // Compared as text, because a number keeps its written form.
  EXPECT_EQ(doc->member(doc->root(), "a")->text, "2");
  EXPECT_EQ(doc->member(doc->root(), "b"), nullptr);
}

// What cargo 1.95 prints, cut to the fields that matter and a few that do not.
const char* const kMetadata = R"({"packages":[
 {"name":"app","version":"0.1.0","id":"path+file:///w/app#0.1.0","source":null,
  "dependencies":[
   {"name":"kestrelgate","source":null,"req":"*","kind":null,"rename":null,"optional":false},
   {"name":"kestrelgate","source":null,"req":"*","kind":"dev","rename":"gate","optional":false},
   {"name":"other","source":null,"req":"*","kind":null,"rename":"kestrelgate-alias","optional":false}],
  "targets":[
   {"kind":["lib"],"crate_types":["lib"],"name":"app","src_path":"/w/app/src/lib.rs","edition":"2021"},
   {"kind":["custom-build"],"crate_types":["bin"],"name":"build-script-build","src_path":"/w/app/build.rs",
    "edition":"2015"},
   {"kind":["bench"],"crate_types":["bin"],"name":"b","src_path":"/w/app/benches/b.rs","test":false,
    "required-features":["small"]}],
  "features":{"default":["small"],"small":[],"big":["small","dep:x"]},"manifest_path":"/w/app/Cargo.toml","metadata":{"deep":[[[{"x":null}]]]},
  "rust_version":"1.70"},
 {"name":"tool","version":"0.1.0","id":"path+file:///w/tool#0.1.0","dependencies":[],"targets":[],
  "manifest_path":"/w/tool/Cargo.toml","rust_version":null}],
 "workspace_members":["path+file:///w/app#0.1.0","path+file:///w/tool#0.1.0"],
 "workspace_default_members":["path+file:///w/app#0.1.0"],
 "resolve":null,"target_directory":"/w/target","version":1,"workspace_root":"/w","metadata":null})";

// The first package has every field that read_package looks at, while the second has empty lists
// and a null `rust_version`. Fields nobody reads, such as the nested `metadata`, must parse and be
// ignored.
TEST(ReadMetadata, TakesThePackagesTargetsAndMembers) {
  const Expected<Metadata> m = read_metadata(kMetadata);
  // An assertion and not an expectation, since the lines below dereference the result.
  ASSERT_TRUE(m) << m.failure().message;
  ASSERT_EQ(m->packages.size(), 2u);
  const PackageFacts& app = m->packages[0];
  EXPECT_EQ(app.name, "app");
  EXPECT_EQ(app.manifest_path, "/w/app/Cargo.toml");
  EXPECT_EQ(app.rust_version, std::optional<std::string>("1.70"));
  ASSERT_EQ(app.targets.size(), 3u);
  EXPECT_EQ(app.targets[1].kinds, std::vector<std::string>{"custom-build"});
  EXPECT_EQ(app.targets[1].src_path, "/w/app/build.rs");
  // Targets 0 and 1 say "2021" and "2015"; only the exact text "2015" sets the flag.
  EXPECT_FALSE(app.targets[0].edition2015);
  EXPECT_TRUE(app.targets[1].edition2015);
  // Target 0 has no `test` key and so keeps the default, while target 2 says false.
  EXPECT_TRUE(app.targets[0].test);
  EXPECT_FALSE(app.targets[2].test);
  EXPECT_EQ(app.targets[2].required_features, std::vector<std::string>{"small"});
  ASSERT_EQ(app.features.size(), 3u);
  // Features keep the order of the text, which is why "big" is third, and `dep:x` is kept as
  // written.
  EXPECT_EQ(app.features[2].first, "big");
  EXPECT_EQ(app.features[2].second, (std::vector<std::string>{"small", "dep:x"}));
  ASSERT_EQ(app.dependencies.size(), 3u);
  // The three dependencies cover a null rename, a renamed kestrelgate, and another package whose
  // rename merely resembles it: `name` stays the real package in each case.
  EXPECT_EQ(app.dependencies[0].rename, std::nullopt);
  EXPECT_EQ(app.dependencies[1].rename, std::optional<std::string>("gate"));
  EXPECT_EQ(app.dependencies[2].name, "other");
  // Null in the JSON becomes an empty optional, not an empty string.
  EXPECT_EQ(m->packages[1].rust_version, std::nullopt);
  EXPECT_EQ(m->workspace_members.size(), 2u);
  EXPECT_EQ(m->workspace_default_members, std::optional<std::vector<std::string>>({"path+file:///w/app#0.1.0"}));
  EXPECT_EQ(m->workspace_root, "/w");
}

TEST(ReadMetadata, DefaultMembersMayBeAbsentAsBeforeCargo171) {
  const Expected<Metadata> m =
      read_metadata(R"({"packages":[],"workspace_members":[],"workspace_root":"/w","version":1})");
  ASSERT_TRUE(m) << m.failure().message;
  // Absent must differ from an empty list, which would say that there are no default members.
  EXPECT_EQ(m->workspace_default_members, std::nullopt);
}

// Each row has one fault, and the fields read before it are good, because reading stops at the
// first failure. The last row still has its `dependencies`, as that array is looked up before any
// target is read.
TEST(ReadMetadata, NamesTheFieldThatIsNotWhatCargoPrints) {
  const struct {
    const char* text;
    const char* why;
  } rows[] = {
      {"[]", "not an object"},
      {R"({"workspace_members":[],"workspace_root":"/w"})", "`packages` is not an array"},
      {R"({"packages":[],"workspace_members":[1],"workspace_root":"/w"})",
       "`workspace_members` is not an array of strings"},
      {R"({"packages":[{"name":"a","id":"i","manifest_path":"/m","rust_version":170,"targets":[],"dependencies":[]}],)"
       R"("workspace_members":[],"workspace_root":"/w"})",
       "`rust_version` is not a string or null"},
      {R"({"packages":[{"name":"a","id":"i","manifest_path":"/m","targets":[{"kind":["lib"],"name":"a"}],)"
       R"("dependencies":[]}],"workspace_members":[],"workspace_root":"/w"})",
       "`src_path` is not a string"},
  };
  for (const auto& row : rows) {
    const Expected<Metadata> m = read_metadata(row.text);
    // Ends the test if a row is accepted, as there would be no failure to take a message from.
    ASSERT_FALSE(m) << row.text;
    EXPECT_EQ(m.failure().message, row.why) << row.text;
  }
}

// The rows cover an error at the very start, one after a warning, a second error or a warning that
// ends the first, and output with no error at all. An empty line inside the message, as before
// `Caused by:`, does not end it.
TEST(CargoFirstError, TheMessageAndWhatCargoShowsWithIt) {
  const struct {
    const char* err;
    const char* first;
  } rows[] = {
      {"error: expected a version like \"1.32\"\n --> Cargo.toml:3:16\n  |\n3 | rust-version = \"1.7x\"\n  |   ^^^\n",
       "expected a version like \"1.32\"\n --> Cargo.toml:3:16\n  |\n3 | rust-version = \"1.7x\"\n  |   ^^^"},
      {"warning: unused manifest key: x\nerror: failed to parse manifest at `/p/Cargo.toml`\n\nCaused by:\n  no "
       "targets\n",
       "failed to parse manifest at `/p/Cargo.toml`\n\nCaused by:\n  no targets"},
      {"error: one\nerror: two\n", "one"},
      {"error: one\nwarning: later\n", "one"},
      {"warning: only a warning\n", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(cargo_first_error(row.err), row.first) << row.err;
  const std::string long_line = "error: " + std::string(3000, 'x') + "\n";
  // Without its `error: ` the line has 3000 bytes and is cut to 2048; the newline added after it
  // is trimmed again, so the size is exact.
  EXPECT_EQ(cargo_first_error(long_line).size(), 2048u);
  // At most 24 lines: the message and 23 of its causes.
  std::string many = "error: a\n";
  std::string kept = "a";
  for (int k = 0; k < 100; ++k) {
    many += "  cause\n";
    if (k < 23) kept += "\n  cause";
  }
  EXPECT_EQ(cargo_first_error(many), kept);
}

// 4294967296 is 2 to the 32nd, which would wrap to 0 in 32 bits if the digits were simply added
// up, and 65536 is the first minor that does not fit 16 bits. The rows with -1 must give no floor;
// the last of them shows that blanks are not trimmed.
TEST(CargoFloor, TakesWhatCargoGives) {
  const struct {
    const char* version;
    int minor;  // -1: none
    int patch;
  } rows[] = {
      {"1.70", 70, 0},
      {"1.70.1", 70, 1},
      {"1", 0, 0},
      {"1.13", 13, 0},
      {"0.9", 0, 0},
      // Past any release the library can name: the last it can.
      {"1.4294967296", 0xFFFF, 0xFFFF},
      {"1.65536", 0xFFFF, 0xFFFF},
      {"1.70.99999999999", 70, 0xFFFF},
      {"2.0", 0xFFFF, 0xFFFF},
      {"", -1, 0},
      {"1.", -1, 0},
      {"1.70.1.2", -1, 0},
      {"1.7x", -1, 0},
      {" 1.70", -1, 0},
  };
  for (const auto& row : rows) {
    std::optional<Floor> floor = cargo_floor(row.version);
    // The patch of such a row is not looked at.
    if (row.minor < 0) {
      EXPECT_FALSE(floor) << row.version;
      continue;
    }
    // Stops before an empty optional is dereferenced.
    ASSERT_TRUE(floor) << row.version;
    EXPECT_EQ(floor->minor, row.minor) << row.version;
    EXPECT_EQ(floor->patch, row.patch) << row.version;
  }
}

}  // namespace
}  // namespace kg::tool
