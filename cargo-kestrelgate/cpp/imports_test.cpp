// Which imports `--fix` removes once the gates that used them are gone, and
// how the `use` that held them is left.
#include "imports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.hpp"

namespace kg::tool {
namespace {

// The file after `--fix` from 1.70 on, its imports tidied; `elsewhere` is
// what other files of the package say.
std::string fixed(const std::string& source, bool elsewhere = false) {
  // The steps must run in this order: the scan, the host and the plan all read these tokens, so
  // `lexed` has to live until the edits are applied.
  lexer::Lexed lexed = lexer::lex(source);
  // A source that does not lex comes back as text that no row expects, so the comparison fails and
  // shows the lexer's message.
  if (lexed.error) return "lex error: " + lexed.error->message;
  SourceHost host(source, lexed.tokens);
  Scan found = scan(source, lexed.tokens, {"kestrelgate"});
  std::vector<Gate> gates;
  // With the floor at 1.70, `since(1.0)` holds everywhere, so its gate goes and the item stays,
  // while `before(1.0)` never holds, so the item goes with it. `since(1.80)`, `before(1.80)` and
  // `beta` are still open, so those gates stay and keep their imports in use.
  for (const Use& use : found.uses)
    gates.push_back(Gate{use, check_use(source, lexed.tokens, use, host, Floor{70, 0}, Channels::all())});
  // The context only points at `found.imports`, so `found` must outlive the call to `plan_fixes`.
  // The callback owes one answer for each name asked about, and here gives them all the same one.
  ImportContext context{&found.imports, [&](const std::vector<std::string_view>& names) {
                          return std::vector<bool>(names.size(), elsewhere);
                        }};
  Plan plan = plan_fixes(source, lexed.tokens, gates, context);
  // Gate and import edits are applied together to the text as first written, not in two passes.
  return apply_edits(source, plan.edits);
}

// Both texts are compared whole, so blank lines, commas and braces left behind count too.
struct Row {
  const char* source;
  const char* fixed;
};

// Braces go when one plain name is left, so `{before, since}` becomes `before`, but `{self}` keeps
// them because Rust accepts `self` only inside a list. When a `use` goes entirely, the blank line
// after it goes too. In the last row neither name has a use left, yet the comment between them
// keeps the whole `use`.
constexpr Row kRows[] = {
    // Only the names whose every use is gone, with the commas and braces.
    {"use kestrelgate::since;\n\n#[since(1.0)]\npub fn f() {}\n", "pub fn f() {}\n"},
    {"use kestrelgate::{before, since};\n\n#[since(1.0)]\npub fn f() {}\n#[before(1.80)]\npub fn g() {}\n",
     "use kestrelgate::before;\n\npub fn f() {}\n#[before(1.80)]\npub fn g() {}\n"},
    {"use kestrelgate::{attr, cfg as on, since};\n#[since(1.0)]\n#[attr(since(1.0), inline)]\n"
     "pub fn f() -> bool { on!(since(1.0)) && on!(beta) }\n",
     "use kestrelgate::cfg as on;\n#[inline]\npub fn f() -> bool { true && on!(beta) }\n"},
    {"use kestrelgate::{\n    attr,\n    before,\n    since,\n};\n#[before(1.80)]\n#[since(1.0)]\npub fn f() {}\n"
     "#[attr(beta, inline)]\npub fn g() {}\n",
     "use kestrelgate::{\n    attr,\n    before,\n};\n#[before(1.80)]\npub fn f() {}\n#[attr(beta, inline)]\npub fn "
     "g() {}\n"},
    {"use {std::fmt, kestrelgate::{before, since}};\n#[since(1.0)] #[before(1.0)] pub fn f() {}\n", "use std::fmt;\n"},
    {"use kestrelgate::{self, since};\n#[since(1.0)] pub fn f() {}\n", "use kestrelgate::{self};\npub fn f() {}\n"},
    {"fn main() {\n    use kestrelgate::cfg;\n\n    let x = cfg!(since(1.0));\n}\n",
     "fn main() {\n    let x = true;\n}\n"},
    // What stays: globs, the crate, public imports, names still written, and
    // what no gate used before.
    {"use kestrelgate::{before, since};\n#[since(1.0)] pub fn f() {}\n", "use kestrelgate::before;\npub fn f() {}\n"},
    {"use kestrelgate::*;\nuse kestrelgate as kg;\n#[since(1.0)] #[kg::beta] pub fn f() {}\n",
     "use kestrelgate::*;\nuse kestrelgate as kg;\n#[kg::beta] pub fn f() {}\n"},
    {"pub use kestrelgate::since;\n#[since(1.0)] pub fn f() {}\n", "pub use kestrelgate::since;\npub fn f() {}\n"},
    {"use kestrelgate::since;\n#[since(1.0)] pub fn f() {}\nmacro_rules! m { () => { #[since(1.80)] fn g() {} } }\n",
     "use kestrelgate::since;\npub fn f() {}\nmacro_rules! m { () => { #[since(1.80)] fn g() {} } }\n"},
    {"use kestrelgate::since;\n#[since(1.0)] pub fn f() {}\nconst S: &str = stringify!(since);\n",
     "use kestrelgate::since;\npub fn f() {}\nconst S: &str = stringify!(since);\n"},
    {"use kestrelgate::since;\n#[since(1.0)] pub fn f() {}\nmod tests { use super::since; }\n",
     "use kestrelgate::since;\npub fn f() {}\nmod tests { use super::since; }\n"},
    {"use kestrelgate::since;\n#[since(1.0)] pub fn f() {}\n#[cfg_attr(unix, since(1.80))] pub fn g() {}\n",
     "use kestrelgate::since;\npub fn f() {}\n#[cfg_attr(unix, since(1.80))] pub fn g() {}\n"},
    // Predicates, selectors and other paths that share the name are no use of it.
    {"use kestrelgate::{any, not, since};\n#[since(1.0)]\n#[any(since(1.0))]\n#[not(before(1.0))]\n"
     "#[cfg(any(unix, not(test)))]\npub fn f() {}\n"
     "#[kestrelgate::any(since(1.80))]\npub fn g() -> bool { std::any::type_name::<u8>().is_empty() }\n",
     "#[cfg(any(unix, not(test)))]\npub fn f() {}\n"
     "#[kestrelgate::any(since(1.80))]\npub fn g() -> bool { std::any::type_name::<u8>().is_empty() }\n"},
    // A gate on the `use` itself decides it; a comment inside is kept.
    {"#[kestrelgate::since(1.80)]\nuse kestrelgate::since;\n#[since(1.0)] pub fn f() {}\n",
     "#[kestrelgate::since(1.80)]\nuse kestrelgate::since;\npub fn f() {}\n"},
    {"use kestrelgate::{before, // old\n    since};\n#[since(1.0)] pub fn f() {}\n#[before(1.80)] pub fn g() {}\n",
     "use kestrelgate::{before, // old\n    since};\npub fn f() {}\n#[before(1.80)] pub fn g() {}\n"},
    {"use kestrelgate::{before /* old */, since};\n#[since(1.0)] #[before(1.0)] pub fn f() {}\npub fn g() {}\n",
     "use kestrelgate::{before /* old */, since};\npub fn g() {}\n"},
};

TEST(TidyImports, RemovesWhatNoUseIsLeftOf) {
  for (const Row& row : kRows) {
    // All rows share one expectation, so the trace is what tells which source failed.
    SCOPED_TRACE(row.source);
    EXPECT_EQ(fixed(row.source), row.fixed);
  }
}

TEST(TidyImports, ModulesInOtherFilesAndMacrosFromThereKeepTheirImports) {
  // `mod tests;` has its body in another file and `gated!` is defined in none of this text, so
  // nothing here shows whether `since` is still needed; the callback's answer alone decides.
  for (const char* source : {"use kestrelgate::since;\nmod tests;\n#[since(1.0)] pub fn f() {}\n",
                             "use kestrelgate::since;\ngated!();\n#[since(1.0)] pub fn f() {}\n"}) {
    SCOPED_TRACE(source);
    std::string after = fixed(source);
    EXPECT_EQ(after.find("use kestrelgate"), std::string::npos) << after;
    after = fixed(source, true);
    // Position 0 means the import still opens the file, unchanged.
    EXPECT_EQ(after.find("use kestrelgate::since;\n"), 0u) << after;
  }
  // `include!` pastes another file's text into this module, where it can use the import directly,
  // so the import stays even though `elsewhere` is false here.
  EXPECT_EQ(fixed("use kestrelgate::since;\ninclude!(\"x.rs\");\n#[since(1.0)] pub fn f() {}\n"),
            "use kestrelgate::since;\ninclude!(\"x.rs\");\npub fn f() {}\n");
}

TEST(TidyImports, WhatAnotherFileMayUseFromAbove) {
  struct Case {
    const char* source;
    bool uses;
  };
  // The fourth source does have a `crate` path, but it brings in only `x`, and its `since` comes
  // from its own import, so the answer is false. The macro body names neither `super` nor `crate`
  // and still counts.
  for (const Case& c : std::vector<Case>{
           {"use super::*;\n#[since(1.0)] fn f() {}", true},
           {"use super::{since, x};", true},
           {"#[crate::since(1.0)] fn f() {}", true},
           {"use kestrelgate::since;\nuse crate::x;\n#[since(1.0)] fn f() {}", false},
           {"#[kestrelgate::since(1.0)] fn f() {}", false},
           {"macro_rules! m { () => { #[since(1.0)] fn f() {} } }", true},
       }) {
    SCOPED_TRACE(c.source);
    lexer::Lexed lexed = lexer::lex(c.source);
    // No source mentions `before`, so its answer must be false even where `since` is true: the
    // answers are per name and in the order asked, not one for the file. The parentheses keep the
    // macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(may_use_from_above(c.source, lexed.tokens, {"before", "since"}), (std::vector<bool>{false, c.uses}));
  }
}

}  // namespace
}  // namespace kg::tool
