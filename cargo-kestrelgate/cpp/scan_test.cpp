// Which tokens of a file are uses of the ten macros: exactly those the
// compiler would send to kestrelgate, and nothing inside strings or comments.
#include "scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg::tool {
namespace {

// Each use as `macro@call site`, separated by " | ".
std::string uses(const std::string& source, const std::vector<std::string>& crates = {"kestrelgate"}) {
  lexer::Lexed lexed = lexer::lex(source);
  if (lexed.error) return "lex error: " + lexed.error->message;
  std::string out;
  for (const Use& u : find_uses(source, lexed.tokens, crates)) {
    if (!out.empty()) out += " | ";
    out += std::string(macro_name(u.macro)) + "@" + source.substr(u.call_lo, u.call_hi - u.call_lo);
    if (!u.unsure().empty()) out += " unsure: " + std::string(u.unsure());
    if (!u.inside().empty()) out += " inside " + std::string(u.inside());
  }
  return out;
}

struct Row {
  const char* source;
  const char* uses;
};

constexpr Row kRows[] = {
    // By the full path, as attributes and as `cfg!`.
    {"#[kestrelgate::since(1.34)] fn f() {}", "since@#[kestrelgate::since(1.34)]"},
    {"#[::kestrelgate::nightly]\nfn f() {}", "nightly@#[::kestrelgate::nightly]"},
    {"#![kestrelgate::stable]", "stable@#![kestrelgate::stable]"},
    {"fn f() -> bool { if kestrelgate::cfg!(nightly) { true } else { false } }", "cfg@kestrelgate::cfg!(nightly)"},
    {"const X: [bool; 1] = [kestrelgate::cfg![beta]];", "cfg@kestrelgate::cfg![beta]"},
    {"#[kestrelgate::attr(since(1.61), const)] fn f() {}", "attr@#[kestrelgate::attr(since(1.61), const)]"},
    {"#[kestrelgate::any(beta, nightly)] #[kestrelgate::not(beta)] struct S;",
     "any@#[kestrelgate::any(beta, nightly)] | not@#[kestrelgate::not(beta)]"},
    // Each kind only in its own place, and only kestrelgate's.
    {"kestrelgate::since!(1.0); #[kestrelgate::cfg(x)] fn f() {}", ""},
    {"#[since(1.0)] fn f() { cfg!(unix); }", ""},
    {"#[kestrelgate::since = \"1.0\"] #[other::since(1.0)] #[kestrelgate::x::since(1.0)] fn f() {}", ""},
    {"#[derive(kestrelgate::since)] fn f() { x.kestrelgate; }", ""},
    // Nothing inside strings, characters or comments is code.
    {"const S: &str = r#\"#[kestrelgate::since(1.0)]\"#; // kestrelgate::cfg!(nightly)", ""},
    {"/* #[kestrelgate::since(1.0)] /* nested */ kestrelgate::cfg!(beta) */ fn f() {}", ""},
    {"/// #[kestrelgate::since(1.0)]\n//! kestrelgate::cfg!(beta)\nfn f() {}", ""},
    {"const S: &[u8] = b\"kestrelgate::cfg!(x)\"; const C: char = '\"'; // \"", ""},
    // Names brought in by `use`, with and without `as`.
    {"use kestrelgate::since;\n#[since(1.0)] fn f() {}", "since@#[since(1.0)]"},
    {"use kestrelgate::{cfg as on, nightly};\n#[nightly] fn f() { on!(beta); }", "nightly@#[nightly] | cfg@on!(beta)"},
    {"use ::kestrelgate::since as from;\n#[from(1.0)] fn f() {} #[since(1.0)] fn g() {}", "since@#[from(1.0)]"},
    {"use kestrelgate::since as _;\n#[since(1.0)] fn f() {}", ""},
    {"use {std::fmt, kestrelgate::{before, self as kg}};\n#[before(1.0)] #[kg::beta] fn f() {}",
     "before@#[before(1.0)] | beta@#[kg::beta]"},
    {"pub(crate) use kestrelgate::*;\n#[any()] fn f() { cfg!(beta); }", "any@#[any()] | cfg@cfg!(beta)"},
    // A crate alias, also when later imports go through it.
    {"use kestrelgate as kg;\nuse kg::since;\n#[kg::before(1.0)] #[since(1.0)] fn f() {}",
     "before@#[kg::before(1.0)] | since@#[since(1.0)]"},
    {"use kestrelgate as kg;\n#[::kg::before(1.0)] fn f() {}", ""},
    {"use k1 as k2;\nuse k0 as k1;\nuse kestrelgate as k0;\n#[k2::since(1.0)] fn f() {}", "since@#[k2::since(1.0)]"},
    {"use a::b::c::{d, e::{f, kestrelgate::since}};\nuse kestrelgate::{self, self as kg};\n#[kg::beta] fn f() {}",
     "beta@#[kg::beta]"},
    // Imports hold for their whole module or block, wherever they stand, and
    // a module sees none of its parent's.
    {"#[since(1.0)] fn f() {}\nuse kestrelgate::since;", "since@#[since(1.0)]"},
    {"use kestrelgate::since;\nmod m { #[since(1.0)] fn f() {} }", ""},
    {"mod m { use kestrelgate::since; #[since(1.0)] fn f() {} }\n#[since(1.0)] fn g() {}", "since@#[since(1.0)]"},
    {"fn f() { use kestrelgate::cfg; let a = cfg!(beta); }\nfn g() { cfg!(unix); }", "cfg@cfg!(beta)"},
    {"use kestrelgate::since;\nfn f() { #[since(1.0)] fn g() {} }", "since@#[since(1.0)]"},
    {"use kestrelgate::since;\nfn f() { use other::since; #[since(1.0)] fn g() {} }", ""},
    {"use kestrelgate::since;\nfn f() { use other::since; }\n#[since(1.0)] fn g() {}", "since@#[since(1.0)]"},
    {"extern crate kestrelgate as kg;\nmod m { use other as kg; #[kg::since(1.0)] fn f() {} }\n#[kg::beta] fn g() {}",
     "beta@#[kg::beta]"},
    {"mod a { use kestrelgate::since; mod b { #[since(1.0)] fn f() {} } #[since(1.0)] fn g() {} }",
     "since@#[since(1.0)]"},
    // `extern crate` names the crate in every module; `#[macro_use]` brings in all ten.
    {"extern crate kestrelgate as kg;\nmod m { #[kg::since(1.0)] fn f() {} #[::kg::beta] fn g() {} }",
     "since@#[kg::since(1.0)] | beta@#[::kg::beta]"},
    {"#[macro_use]\nextern crate kestrelgate;\nmod m { #[since(1.0)] fn f() {} }", "since@#[since(1.0)]"},
    // The attributes `cfg_attr` and `attr` apply are gates too.
    {"#[cfg_attr(test, kestrelgate::since(1.0), kestrelgate::beta)] fn f() {}",
     "since@kestrelgate::since(1.0) | beta@kestrelgate::beta"},
    {"#[kestrelgate::attr(nightly, kestrelgate::since(1.5), inline)] fn f() {}",
     "attr@#[kestrelgate::attr(nightly, kestrelgate::since(1.5), inline)] | since@kestrelgate::since(1.5)"},
    // Inside other macros' input, and in macro definitions.
    {"fn f() { println!(\"{}\", kestrelgate::cfg!(nightly)); }", "cfg@kestrelgate::cfg!(nightly)"},
    {"macro_rules! m { () => { #[kestrelgate::since(1.0)] fn f() {} } }", "since@#[kestrelgate::since(1.0)]"},
    // Raw identifiers name what plain ones do.
    {"#[r#kestrelgate::r#since(1.0)] fn f() {}", "since@#[r#kestrelgate::r#since(1.0)]"},
};

TEST(FindUses, TheMacrosAsTheCompilerResolvesThem) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(uses(row.source), row.uses);
  }
}

// Names as the compiler resolves them: an explicit import or a local item
// before a glob, `macro_rules!` before an import, a local name before the
// crate; and where the tool cannot be sure, the use says why.
constexpr Row kShadows[] = {
    {"use kestrelgate::*;\nuse my_macros::before;\n#[before(1.50)] fn f() {} #[since(1.0)] fn g() {}",
     "since@#[since(1.0)]"},
    {"use my_macros::before;\nfn f() { use kestrelgate::*; #[before(1.0)] fn g() {} }", "before@#[before(1.0)]"},
    // A function is a value, and a module of the standard library no macro:
    // neither hides the macro of its name.
    {"use kestrelgate::*;\nuse std::any;\nuse std::cfg;\n#[any()] fn f() -> bool { cfg!(unix) }", "any@#[any()]"},
    {"use kestrelgate::*;\nfn since() {}\n#[since(1.0)] fn g() {}", "since@#[since(1.0)]"},
    {"use kestrelgate::since;\nuse other::since;\n#[since(1.0)] fn g() {}", "since@#[since(1.0)]"},
    {"use kestrelgate::*;\nuse other::*;\n#[since(1.0)] fn f() {} #[kestrelgate::beta] fn g() {}",
     "since@#[since(1.0)] unsure: `since` may also come from `use other::*;`, which the tool cannot see into | "
     "beta@#[kestrelgate::beta]"},
    {"use kestrelgate::since;\nuse other::*;\n#[since(1.0)] fn f() {}", "since@#[since(1.0)]"},
    // A local module, type or import of the crate's name hides the crate,
    // except after `::`; a function does not.
    {"mod kestrelgate { pub use other::since; }\n#[kestrelgate::since(1.0)] fn f() {} #[::kestrelgate::beta] fn g() {}",
     "beta@#[::kestrelgate::beta]"},
    {"mod kestrelgate {}\nuse kestrelgate::since;\n#[since(1.0)] fn f() {}", ""},
    {"struct kestrelgate;\nfn kestrelgate() {}\n#[kestrelgate::since(1.0)] fn f() {}", ""},
    {"fn kestrelgate() {}\n#[kestrelgate::since(1.0)] fn f() {}", "since@#[kestrelgate::since(1.0)]"},
    {"use other as kestrelgate;\n#[kestrelgate::since(1.0)] fn f() {}", ""},
    {"use kestrelgate::since;\nuse other as kestrelgate;\n#[since(1.0)] fn f() {}", ""},
    {"use kestrelgate as kg;\nuse kg as kg2;\nuse kg::since;\n#[since(1.0)] #[kg2::beta] fn f() {}",
     "since@#[since(1.0)] | beta@#[kg2::beta]"},
    {"extern crate other as kestrelgate;\n#[::kestrelgate::since(1.0)] fn f() {}", ""},
    {"mod kestrelgate {}\nmod m { #[kestrelgate::since(1.0)] fn f() {} }", "since@#[kestrelgate::since(1.0)]"},
    {"fn f() -> bool { mod kestrelgate {} kestrelgate::cfg!(beta) }", ""},
    // `macro_rules!` holds from its definition on, into the modules after
    // it and past a `#[macro_use]` module; it is never an attribute, nor
    // what a path through a module names.
    {"use kestrelgate::cfg;\nfn f() -> bool { cfg!(beta) }\nmacro_rules! cfg { ($($t:tt)*) => { false } }\n"
     "fn g() -> bool { cfg!(beta) }\nmod m { fn h() -> bool { crate::x!(); super::cfg!(beta) } }",
     "cfg@cfg!(beta) | cfg@super::cfg!(beta)"},
    // `super::` and `self::` name what that module binds.
    {"use kestrelgate::since;\nmod c {\n    #[super::since(1.0)] fn f() {}\n    #[self::since(1.0)] fn g() {}\n}",
     "since@#[super::since(1.0)]"},
    {"use kestrelgate::*;\nmod c { use my::since; #[super::since(1.0)] #[self::since(1.0)] fn f() {} }",
     "since@#[super::since(1.0)]"},
    {"mod c { #[super::since(1.0)] fn f() {} }\nuse kestrelgate::{since as s};\nmod d { #[super::s(1.0)] fn g() {} }",
     "since@#[super::s(1.0)]"},
    {"#[super::since(1.0)] fn f() {}\nmod c { use kestrelgate::since; mod d { #[super::super::since(1.0)] fn g() {} } "
     "}",
     ""},
    {"use kestrelgate::*;\n#[macro_use] mod local { macro_rules! cfg { () => { true } } }\nfn f() -> bool { cfg!(beta) "
     "}",
     ""},
    {"use kestrelgate::*;\nmod local { macro_rules! cfg { () => { true } } }\nfn f() -> bool { cfg!(beta) }",
     "cfg@cfg!(beta)"},
    {"use kestrelgate::since;\nmacro_rules! since { () => {} }\n#[since(1.0)] fn f() {}", "since@#[since(1.0)]"},
    // What another file or crate may define.
    {"use kestrelgate::cfg;\n#[macro_use]\nmod macros;\nfn f() -> bool { cfg!(beta) }\n#[kestrelgate::beta] fn g() {}",
     "cfg@cfg!(beta) unsure: `#[macro_use] mod macros;` may define a `cfg!` of its own in another file | "
     "beta@#[kestrelgate::beta]"},
    {"#[macro_use] extern crate kestrelgate;\n#[macro_use] extern crate other;\n#[since(1.0)] fn f() {}",
     "since@#[since(1.0)] unsure: `#[macro_use] extern crate other;` may bring a `since` of its own"},
    {"#[macro_use] extern crate other;\nuse kestrelgate::since;\n#[since(1.0)] fn f() {}", "since@#[since(1.0)]"},
    // `use super::*` of a module in the same file sees what it sees.
    {"use kestrelgate::since;\nmod tests { use super::*; #[since(1.0)] fn f() {} }", "since@#[since(1.0)]"},
    {"use kestrelgate as kg;\nmod tests { use super::*; #[kg::beta] fn f() {} }", "beta@#[kg::beta]"},
    {"use kestrelgate::*;\nmod tests { use super::*; use other::*; #[since(1.0)] fn f() {} }",
     "since@#[since(1.0)] unsure: `since` may also come from `use other::*;`, which the tool cannot see into"},
    {"use super::*;\n#[since(1.0)] fn f() {}", ""},
};

TEST(FindUses, NamesShadowedOrUnsure) {
  for (const Row& row : kShadows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(uses(row.source), row.uses);
  }
}

// Inside a macro's arguments, a gate stays an expression only where a
// standard macro, not one defined anew, evaluates them.
constexpr Row kArguments[] = {
    {"fn f() { assert!(kestrelgate::cfg!(beta), \"{}\", kestrelgate::cfg!(nightly)); }",
     "cfg@kestrelgate::cfg!(beta) | cfg@kestrelgate::cfg!(nightly)"},
    {"fn f() { std::assert_eq!(kestrelgate::cfg![beta], true); let v = vec![kestrelgate::cfg!(beta); 2]; }",
     "cfg@kestrelgate::cfg![beta] | cfg@kestrelgate::cfg!(beta)"},
    {"fn f() { writeln!(w, \"{}\", { #[kestrelgate::since(1.0)] fn g() {} kestrelgate::cfg!(beta) }); }",
     "since@#[kestrelgate::since(1.0)] | cfg@kestrelgate::cfg!(beta)"},
    {"const S: &str = stringify!(kestrelgate::cfg!(since(1.60)));",
     "cfg@kestrelgate::cfg!(since(1.60)) inside stringify"},
    {"fn f() -> bool { matches!(x, true) && my::check! { kestrelgate::cfg!(beta) } }",
     "cfg@kestrelgate::cfg!(beta) inside my::check"},
    {"fn f() { println!(\"{}\", concat!(kestrelgate::cfg!(beta))); assert!(stringify!(kestrelgate::cfg!(beta))); }",
     "cfg@kestrelgate::cfg!(beta) inside concat | cfg@kestrelgate::cfg!(beta) inside stringify"},
    {"m! { #[kestrelgate::since(1.0)] fn f() {} }", "since@#[kestrelgate::since(1.0)] inside m"},
    {"fn f() { panic!(kestrelgate::cfg!(beta)); write!(kestrelgate::cfg!(beta), \"\"); }",
     "cfg@kestrelgate::cfg!(beta) inside panic | cfg@kestrelgate::cfg!(beta) inside write"},
    {"macro_rules! println { ($($t:tt)*) => {} }\nfn f() { println!(\"{}\", kestrelgate::cfg!(beta)); }",
     "cfg@kestrelgate::cfg!(beta) inside println"},
    {"use my::assert;\nfn f() { assert!(kestrelgate::cfg!(beta)); core::assert!(kestrelgate::cfg!(beta)); }",
     "cfg@kestrelgate::cfg!(beta) inside assert | cfg@kestrelgate::cfg!(beta)"},
};

// What the crate root decides for a file: in edition 2015 `::kestrelgate`
// and `use kestrelgate::..` are the root's own item, and a `#[macro_use]`
// crate makes a name a glob brings ambiguous.
TEST(FindUses, AsTheCrateRootDecides) {
  const struct {
    const char* root;  // the crate root's text
    bool edition2015;
    const char* source;  // another file of the crate; "" for the root itself
    const char* uses;
  } rows[] = {
      {"mod kestrelgate { pub use fakegate::before; }", true,
       "mod a { #[::kestrelgate::before(1.60)] fn f() {} }\nmod b { use kestrelgate::before; #[before(1.6)] fn g() {} "
       "}",
       ""},
      {"extern crate kestrelgate;", true,
       "mod a { #[::kestrelgate::before(1.60)] fn f() {} }\nuse kestrelgate::since;\n#[since(1.0)] fn g() {}",
       "before@#[::kestrelgate::before(1.60)] | since@#[since(1.0)]"},
      {"extern crate kestrelgate as kg;", true, "use kg::*;\nuse kestrelgate::beta;\n#[stable] #[beta] fn f() {}",
       "stable@#[stable]"},
      // In 2018 the same paths name the crate; outside `use`, 2015 does too.
      {"mod kestrelgate {}", false, "mod a { #[::kestrelgate::before(1.60)] fn f() {} }",
       "before@#[::kestrelgate::before(1.60)]"},
      {"mod x {}", true, "mod a { #[kestrelgate::before(1.60)] fn f() {} }", "before@#[kestrelgate::before(1.60)]"},
      {"#[macro_use] extern crate fakegate;", false, "use kestrelgate::*;\n#[before(1.60)] fn f() {}",
       "before@#[before(1.60)] unsure: `#[macro_use] extern crate fakegate;` may bring a `before` of its own, which "
       "makes the glob's ambiguous"},
      {"#[macro_use] extern crate fakegate;\nuse kestrelgate::*;\n#[before(1.60)] fn f() {}", false, "",
       "before@#[before(1.60)] unsure: `#[macro_use] extern crate fakegate;` may bring a `before` of its own, which "
       "makes the glob's ambiguous"},
      // An import by name comes before the prelude.
      {"#[macro_use] extern crate fakegate;", false, "use kestrelgate::before;\n#[before(1.60)] fn f() {}",
       "before@#[before(1.60)]"},
  };
  const std::vector<std::string> crates = {"kestrelgate"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    lexer::Lexed root = lexer::lex(row.root);
    CrateRoot facts = read_crate_root(row.root, root.tokens, crates);
    facts.edition2015 = row.edition2015;
    const std::string source = *row.source ? row.source : row.root;
    lexer::Lexed lexed = lexer::lex(source);
    std::string out;
    for (const Use& u : scan(source, lexed.tokens, crates, facts).uses) {
      if (!out.empty()) out += " | ";
      out += std::string(macro_name(u.macro)) + "@" + source.substr(u.call_lo, u.call_hi - u.call_lo);
      if (!u.unsure().empty()) out += " unsure: " + std::string(u.unsure());
    }
    EXPECT_EQ(out, row.uses);
  }
}

// The names an `include!` sees, which the file it includes sees as its own.
TEST(FindUses, ThroughTheIncludeThatReachesAFile) {
  const struct {
    const char* includer;  // `include!` marks the one asked about
    const char* included;
    const char* uses;
  } rows[] = {
      {"use kestrelgate::since;\ninclude!(\"part.rs\");", "#[since(1.0)] fn f() {}", "since@#[since(1.0)]"},
      // The macros' own names: an alias is not lent.
      {"use kestrelgate::{cfg, since as s};\nfn f() { include!(\"part.rs\") }",
       "#[s(1.0)] fn f() -> bool { cfg!(beta) }", "cfg@cfg!(beta)"},
      // Not what a glob brings, which the file's own globs would make
      // ambiguous; nor where a module or a textual `cfg!` stands between.
      {"use kestrelgate::*;\ninclude!(\"part.rs\");", "#[before(1.0)] fn f() {}", ""},
      {"use kestrelgate::since;\nmod m { include!(\"part.rs\"); }", "#[since(1.0)] fn f() {}", ""},
      {"use kestrelgate::cfg;\nmacro_rules! cfg { () => {} }\ninclude!(\"part.rs\");", "fn f() { cfg!(x) }", ""},
      // Its own import of the name comes first.
      {"use kestrelgate::since;\ninclude!(\"part.rs\");", "use my::since;\n#[since(1.0)] fn f() {}", ""},
  };
  const std::vector<std::string> crates = {"kestrelgate"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.includer);
    const std::string includer = row.includer;
    lexer::Lexed outer = lexer::lex(includer);
    CrateRoot root;
    for (Lent& lent : names_at_includes(includer, outer.tokens, crates, CrateRoot{}))
      if (lent.at == includer.find("include!")) root.lent = std::move(lent.names);
    const std::string source = row.included;
    lexer::Lexed lexed = lexer::lex(source);
    std::string out;
    for (const Use& u : scan(source, lexed.tokens, crates, root).uses)
      out += (out.empty() ? "" : " | ") + std::string(macro_name(u.macro)) + "@" +
             source.substr(u.call_lo, u.call_hi - u.call_lo);
    EXPECT_EQ(out, row.uses);
  }
}

TEST(FindUses, InsideMacroArguments) {
  for (const Row& row : kArguments) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(uses(row.source), row.uses);
  }
}

TEST(FindUses, ImportsOfTheMacros) {
  std::string source =
      "pub use kestrelgate::before;\nuse kestrelgate::{attr, cfg as on, self as kg};\nuse std::fmt;\n"
      "fn f() { use kg::since; #[since(1.0)] fn g() {} on!(beta); }";
  lexer::Lexed lexed = lexer::lex(source);
  Scan found = scan(source, lexed.tokens, {"kestrelgate"});
  std::string imports;
  for (const Import& i : found.imports)
    imports += std::string(i.name) + (i.visible ? " pub" : "") + "@" +
               std::string(lexer::text(source, lexed.tokens[i.leaf])) + " ";
  EXPECT_EQ(imports, "before pub@before attr@attr on@on since@since ");
  ASSERT_EQ(found.uses.size(), 2u);
  EXPECT_EQ(found.uses[0].via, 3u);
  EXPECT_EQ(found.uses[1].via, 2u);
}

TEST(FindUses, UnderARenamedDependency) {
  std::vector<std::string> crates = {"kestrelgate", "gate"};
  EXPECT_EQ(uses("#[gate::since(1.0)] fn f() { ::gate::cfg!(beta); }", crates),
            "since@#[gate::since(1.0)] | cfg@::gate::cfg!(beta)");
  EXPECT_EQ(uses("use gate::before as b;\n#[b(1.0)] fn f() {}", crates), "before@#[b(1.0)]");
  EXPECT_EQ(uses("#[gate::since(1.0)] fn f() {}"), "");
}

TEST(FindUses, DelimitersNestedDeeperThanTheLimitAreRefused) {
  for (size_t depth : {kMaxNesting, kMaxNesting + 1}) {
    SCOPED_TRACE(depth);
    std::string source =
        "fn f() { kestrelgate::cfg!(beta); " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    lexer::Lexed lexed = lexer::lex(source);
    ASSERT_FALSE(lexed.error);
    EXPECT_EQ(too_deep(lexed.tokens).has_value(), depth > kMaxNesting);
    EXPECT_EQ(find_uses(source, lexed.tokens, {"kestrelgate"}).size(), depth > kMaxNesting ? 0u : 1u);
  }
}

TEST(FindUses, PointsAtNameAndArguments) {
  std::string source = "#[kestrelgate::since(1.34)] fn f() {}";
  lexer::Lexed lexed = lexer::lex(source);
  std::vector<Use> found = find_uses(source, lexed.tokens, {"kestrelgate"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(lexer::text(source, lexed.tokens[found[0].name]), "since");
  ASSERT_NE(found[0].args, kNoArgs);
  EXPECT_EQ(lexer::text(source, lexed.tokens[found[0].args]), "(");
  EXPECT_EQ(lexer::text(source, lexed.tokens[lexed.tokens[found[0].args].partner]), ")");
}

}  // namespace
}  // namespace kg::tool
