// What `--fix` makes of a file: decided gates rewritten as the macros would
// expand them from the minimum version on, everything else byte for byte.
#include "fix.hpp"

#include <gtest/gtest.h>

#include <string>

#include "imports.hpp"

namespace kg::tool {
namespace {

// The file after `--fix` from 1.70 on, then " | left: " and each gate left
// alone with the start of its reason.
std::string fixed(const std::string& source) {
  lexer::Lexed lexed = lexer::lex(source);
  if (lexed.error) return "lex error: " + lexed.error->message;
  SourceHost host(source, lexed.tokens);
  std::vector<Gate> gates;
  for (const Use& use : find_uses(source, lexed.tokens, {"kestrelgate"}))
    gates.push_back(Gate{use, check_use(source, lexed.tokens, use, host, Floor{70, 0}, Channels::all())});
  Plan plan = plan_fixes(source, lexed.tokens, gates);
  std::string out = apply_edits(source, plan.edits);
  for (const Note& n : plan.left) out += " | left: " + n.what.substr(0, n.what.find(','));
  return out;
}

struct Row {
  const char* source;
  const char* fixed;
};

constexpr Row kRows[] = {
    // Selector attributes: the attribute goes, or the item with everything above it.
    {"#[kestrelgate::since(1.60)]\npub fn f() {}\n", "pub fn f() {}\n"},
    {"/// Old.\n#[inline]\n#[kestrelgate::before(1.60)]\npub fn f() {}\nfn g() {}\n", "fn g() {}\n"},
    // An item's trailing comment goes with it, and the whitespace the
    // compiler knows beyond ASCII that ends its line; a doc comment there is
    // the next item's, and stays.
    {"fn a() {}\n\n#[kestrelgate::before(1.60)] fn f() {} // gone\nfn g() {}\n", "fn a() {}\n\nfn g() {}\n"},
    {"#[kestrelgate::before(1.60)]\nfn f() {} //// gone \u2029 too\r\nfn g() {}\r\n", "fn g() {}\r\n"},
    {"#[kestrelgate::before(1.60)]\nfn f() {}\u2029\nfn g() {}\u200e\n", "fn g() {}\u200e\n"},
    {"#[kestrelgate::before(1.60)]\nfn f() {} \u200e\u0085\nfn g() {}\n", "fn g() {}\n"},
    {"#[kestrelgate::before(1.60)]\nfn f() {} /// of g\nfn g() {}\n", "/// of g\nfn g() {}\n"},
    {"#[kestrelgate::before(1.60)]\nfn f() {} /* kept */\nfn g() {}\n", "/* kept */\nfn g() {}\n"},
    {"#[kestrelgate::since(1.60)] fn f() {} // stays\u2029\n", "fn f() {} // stays\u2029\n"},
    {"#[kestrelgate::since(1.60)] fn f() {}", "fn f() {}"},
    {"#[kestrelgate::since(1.80)]\nfn f() {}\n", "#[kestrelgate::since(1.80)]\nfn f() {}\n"},
    // Twins: one stays without its gate, the other goes.
    {"#[kestrelgate::since(1.60)]\nconst X: u8 = { 1 };\n#[kestrelgate::before(1.60)]\nconst X: u8 = { 2 };\n",
     "const X: u8 = { 1 };\n"},
    {"#[kestrelgate::not(since(1.0))]\nuse std::{fmt, io};\nuse std::fs;\n", "use std::fs;\n"},
    {"#[kestrelgate::before(1.0)]\nstruct S(u8);\nstruct T;\n", "struct T;\n"},
    {"#[kestrelgate::before(1.0)]\nimpl<T> Tr for S<T>\nwhere\n    T: Copy,\n{\n    fn m() {}\n}\nfn g() {}\n",
     "fn g() {}\n"},
    {"#[kestrelgate::before(1.0)]\nmacro_rules! m {\n    () => {};\n}\nfn g() {}\n", "fn g() {}\n"},
    {"impl S {\n    #[kestrelgate::before(1.0)]\n    fn old(&self) {}\n    #[kestrelgate::since(1.0)]\n    fn "
     "new(&self) {}\n}\n",
     "impl S {\n    fn new(&self) {}\n}\n"},
    {"mod m {\n    #[kestrelgate::before(1.0)]\n    pub struct S;\n}\n", "mod m {\n}\n"},
    // One blank line stays between items, and none is left just inside a brace.
    {"fn a() {}\n\n#[kestrelgate::before(1.0)]\nfn f() {}\n\nfn g() {}\n", "fn a() {}\n\nfn g() {}\n"},
    {"#[kestrelgate::before(1.0)]\nfn f() {}\n\nfn g() {}\n", "fn g() {}\n"},
    {"mod m {\n    #[kestrelgate::before(1.0)]\n    fn f() {}\n\n    fn g() {}\n}\n", "mod m {\n    fn g() {}\n}\n"},
    {"mod m {\n    fn g() {}\n\n    #[kestrelgate::before(1.0)]\n    fn f() {}\n}\n", "mod m {\n    fn g() {}\n}\n"},
    {"fn a() {}\n\n#[kestrelgate::before(1.0)]\nfn f() {}\n// next\n", "fn a() {}\n\n// next\n"},
    // `attr`: the attribute goes, or becomes what it adds.
    {"#[kestrelgate::attr(before(1.50), repr(C))]\nstruct W(u32);\n", "struct W(u32);\n"},
    {"#[kestrelgate::attr(since(1.50), repr(C))]\nstruct W(u32);\n", "#[repr(C)]\nstruct W(u32);\n"},
    {"    #[kestrelgate::attr(nightly, derive(Debug), repr(C),)]\n    struct W;\n",
     "    #[kestrelgate::attr(nightly, derive(Debug), repr(C),)]\n    struct W;\n"},
    {"    #[kestrelgate::attr(any(), derive(Debug))]\n    struct W;\n", "    struct W;\n"},
    {"    #[kestrelgate::attr(since(1.0), derive(Debug), repr(C),)]\n    struct W;\n",
     "    #[derive(Debug)]\n    #[repr(C)]\n    struct W;\n"},
    {"#[kestrelgate::attr(since(1.0), inline)] fn f() {}", "#[inline] fn f() {}"},
    // `const` where the macro puts it: after the visibility, before the qualifiers.
    {"#[kestrelgate::attr(since(1.61), const)]\npub(crate) unsafe extern \"C\" fn f() {}\n",
     "pub(crate) const unsafe extern \"C\" fn f() {}\n"},
    {"#[kestrelgate::attr(since(1.61), const)] fn f() {}", "const fn f() {}"},
    {"#[kestrelgate::attr(before(1.61), const)]\nfn f() {}\n", "fn f() {}\n"},
    {"#[kestrelgate::attr(since(1.61), const)]\nstruct S;\n",
     "#[kestrelgate::attr(since(1.61), const)]\nstruct S;\n | left: the item has no `fn` that is not `const` yet: edit "
     "it by hand"},
    // `cfg!` becomes its value, in any expression.
    {"fn f() -> bool { !kestrelgate::cfg!(before(1.0)) && ::kestrelgate::cfg!(since(1.0)) }",
     "fn f() -> bool { !false && true }"},
    {"fn f() { assert!(kestrelgate::cfg!(any(stable, beta, nightly))); }", "fn f() { assert!(true); }"},
    // A removed item takes the gates inside it along.
    {"#[kestrelgate::before(1.0)]\nfn f() -> bool { kestrelgate::cfg!(since(1.0)) }\n", ""},
    {"#[kestrelgate::since(1.0)]\n#[kestrelgate::before(1.0)]\nfn f() {}\nfn g() {}\n", "fn g() {}\n"},
    // The derive trap: a gate that stays moves above the derive.
    {"#[derive(Debug)]\n#[kestrelgate::since(1.80)]\nstruct S;\n",
     "#[kestrelgate::since(1.80)]\n#[derive(Debug)]\nstruct S;\n"},
    // A doc comment last among what moves: the item after the gate on its
    // line goes to a line of its own, not into the comment.
    {"#[derive(PartialEq)]\n/// doc\n#[kestrelgate::nightly] struct D;\n",
     "#[kestrelgate::nightly]\n#[derive(PartialEq)]\n/// doc\nstruct D;\n"},
    {"    #[derive(PartialEq)]\n    /// doc\n    #[kestrelgate::nightly]   pub struct D;\n",
     "    #[kestrelgate::nightly]\n    #[derive(PartialEq)]\n    /// doc\n    pub struct D;\n"},
    {"#[derive(PartialEq)]\n/// doc\n#[kestrelgate::nightly]\nstruct D;\n",
     "#[kestrelgate::nightly]\n#[derive(PartialEq)]\n/// doc\nstruct D;\n"},
    {"#[derive(Debug)]\n#[inline]\n#[kestrelgate::attr(nightly, derive(Clone))]\nstruct S;\n",
     "#[kestrelgate::attr(nightly, derive(Clone))]\n#[derive(Debug)]\n#[inline]\nstruct S;\n"},
    {"#[derive(Debug)]\n#[kestrelgate::before(1.0)]\nstruct S;\nstruct T;\n", "struct T;\n"},
    // A gate inside text that moves waits for the next run, which takes it.
    {"#[derive(Debug)]\n#[kestrelgate::since(1.0)]\n#[kestrelgate::nightly]\nstruct S;\n",
     "#[kestrelgate::nightly]\n#[derive(Debug)]\n#[kestrelgate::since(1.0)]\nstruct S;\n | left: it overlaps another "
     "change: run `--fix` again to rewrite it"},
    {"#[inline]\n#[kestrelgate::since(1.80)]\nfn f() {}\n", "#[inline]\n#[kestrelgate::since(1.80)]\nfn f() {}\n"},
    {"#[derive(Debug)]\n/// Doc.\n#[derive(Clone)]\n#[kestrelgate::since(1.80)]\nstruct S;\n",
     "#[kestrelgate::since(1.80)]\n#[derive(Debug)]\n/// Doc.\n#[derive(Clone)]\nstruct S;\n"},
    {"#[derive(Debug)]\nstruct A;\n#[kestrelgate::since(1.80)]\nstruct B;\n",
     "#[derive(Debug)]\nstruct A;\n#[kestrelgate::since(1.80)]\nstruct B;\n"},
    // Every attribute macro is the same trap; a gate above a gate is none.
    {"#[test]\n#[kestrelgate::since(1.80)]\nfn t() {}\n", "#[kestrelgate::since(1.80)]\n#[test]\nfn t() {}\n"},
    {"#[inline]\n#[tokio::test]\n#[allow(x)]\n#[kestrelgate::nightly]\nasync fn t() {}\n",
     "#[inline]\n#[kestrelgate::nightly]\n#[tokio::test]\n#[allow(x)]\nasync fn t() {}\n"},
    {"#[cfg_attr(test, derive(Debug))] #[kestrelgate::nightly] struct S;",
     "#[kestrelgate::nightly] #[cfg_attr(test, derive(Debug))] struct S;"},
    {"#[kestrelgate::stable]\n#[kestrelgate::since(1.80)]\nfn f() {}\n",
     "#[kestrelgate::stable]\n#[kestrelgate::since(1.80)]\nfn f() {}\n"},
    {"#[kestrelgate::attr(nightly, test)]\n#[kestrelgate::since(1.80)]\nfn t() {}\n",
     "#[kestrelgate::since(1.80)]\n#[kestrelgate::attr(nightly, test)]\nfn t() {}\n"},
    // A const argument in `<..>` is no body: the whole item goes.
    {"#[kestrelgate::before(1.60)]\npub fn pick() -> W<{ 1 }> { W }\nfn g() {}\n", "fn g() {}\n"},
    {"#[kestrelgate::before(1.60)]\nimpl<T> Tr for S<T> where W<{1}>: Sized {}\nfn g() {}\n", "fn g() {}\n"},
    {"#[kestrelgate::before(1.60)]\nstruct S<const N: usize = { 1 }>(u8);\nfn g() {}\n", "fn g() {}\n"},
    {"fn f() { #[kestrelgate::before(1.60)] { x } }",
     "fn f() { #[kestrelgate::before(1.60)] { x } } | left: the item it is on has no end the tool can find: edit it by "
     "hand"},
    // Left alone, and why.
    {"#[kestrelgate::since(1.6O)]\nfn f() {}\n",
     "#[kestrelgate::since(1.6O)]\nfn f() {}\n | left: it is malformed: correct it by hand"},
    {"macro_rules! m { () => { #[kestrelgate::since(1.0)] fn f() {} }; }",
     "macro_rules! m { () => { #[kestrelgate::since(1.0)] fn f() {} }; } | left: it is inside a `macro_rules!` body"},
    {"#[cfg_attr(unix, kestrelgate::before(1.0))]\nfn f() {}\n",
     "#[cfg_attr(unix, kestrelgate::before(1.0))]\nfn f() {}\n | left: it is inside another attribute"},
    {"fn f() { #[kestrelgate::before(1.0)] x }",
     "fn f() { #[kestrelgate::before(1.0)] x } | left: the item it is on has no end the tool can find: edit it by "
     "hand"},
    // Everything else byte for byte: comments, tabs, CRLF line ends.
    {"// a\r\n#[kestrelgate::since(1.0)]\r\nfn f() {\t/* b */ }\r\n", "// a\r\nfn f() {\t/* b */ }\r\n"},
    // New lines end as the lines they are on; a removal keeps the `\r` of a line that stays.
    {"    #[kestrelgate::attr(since(1.0), derive(Debug), repr(C))]\r\n    struct W;\r\n",
     "    #[derive(Debug)]\r\n    #[repr(C)]\r\n    struct W;\r\n"},
    {"struct A;\r\n#[kestrelgate::attr(since(1.0), repr(C), derive(Debug))] struct W;",
     "struct A;\r\n#[repr(C)]\r\n#[derive(Debug)] struct W;"},
    {"struct A;\n#[kestrelgate::attr(since(1.0), repr(C), derive(Debug))]\r\nstruct W;\r\n",
     "struct A;\n#[repr(C)]\r\n#[derive(Debug)]\r\nstruct W;\r\n"},
    {"fn a() {} #[kestrelgate::before(1.0)] fn f() {}  \r\nfn g() {}\r\n", "fn a() {}\r\nfn g() {}\r\n"},
    {"fn a() {}\r\n\r\n#[kestrelgate::before(1.0)]\r\nfn f() {}\r\n\r\nfn g() {}\r\n",
     "fn a() {}\r\n\r\nfn g() {}\r\n"},
    {"#[test]\r\n#[kestrelgate::nightly]\r\nfn t() {}\r\n", "#[kestrelgate::nightly]\r\n#[test]\r\nfn t() {}\r\n"},
    // A byte order mark stays at the very start, with no line of its own.
    {"\xEF\xBB\xBF#[kestrelgate::before(1.0)]\nfn f() {}\n\nfn g() {}\n",
     "\xEF\xBB\xBF"
     "fn g() {}\n"},
    {"\xEF\xBB\xBF#[kestrelgate::before(1.0)]\r\nfn f() {}\r\n", "\xEF\xBB\xBF"},
    {"\xEF\xBB\xBF#[kestrelgate::since(1.0)]\r\nfn f() {}\r\n",
     "\xEF\xBB\xBF"
     "fn f() {}\r\n"},
    {"\xEF\xBB\xBF#[kestrelgate::attr(since(1.0), derive(Debug), repr(C))]\nstruct W;\n",
     "\xEF\xBB\xBF#[derive(Debug)]\n#[repr(C)]\nstruct W;\n"},
    {"\xEF\xBB\xBF#[kestrelgate::before(1.0)] fn f() {} fn g() {}\n",
     "\xEF\xBB\xBF"
     "fn g() {}\n"},
};

TEST(Fix, RewritesDecidedGatesAndNothingElse) {
  for (const Row& row : kRows) EXPECT_EQ(fixed(row.source), row.fixed) << row.source;
}

// After a fix, a second one finds nothing more to do; what overlapped is
// taken by the second.
TEST(Fix, IsDoneInOneRunOrTwo) {
  for (const Row& row : kRows) {
    std::string once = fixed(row.source);
    const size_t left = once.find(" | left: ");
    if (left != std::string::npos && once.find("run `--fix` again") == std::string::npos) continue;
    if (left != std::string::npos) once = fixed(once.substr(0, left));
    EXPECT_EQ(fixed(once), once) << row.source;
  }
}

// A scope goes once it holds no gate, when its path is the package's own;
// the package knows kestrelgate as `kestrelgate` and `kg`.
TEST(Fix, RemovesTheScopesThatHoldNoGate) {
  struct ScopeRow {
    const char* source;
    const char* fixed;
  };
  constexpr ScopeRow kScopeRows[] = {
      {"#[kestrelgate::scope]\nfn f() {}\n", "fn f() {}\n"},
      {"/// Doc.\n#[::kg::scope(kg)] #[inline]\nfn f() {}\n", "/// Doc.\n#[inline]\nfn f() {}\n"},
      {"#[kg::scope(::kg)]\nmod m {\n    #[kestrelgate::scope]\n    fn f() {}\n}\n", "mod m {\n    fn f() {}\n}\n"},
      // Gates left in it, or a path the tool does not follow: it stays.
      {"#[kestrelgate::scope]\nfn f() {\n    #[kestrelgate::since(1.80)]\n    let x = 1;\n}\n",
       "#[kestrelgate::scope]\nfn f() {\n    #[kestrelgate::since(1.80)]\n    let x = 1;\n}\n"},
      {"#[kestrelgate::scope(crate::kg)]\nfn f() {}\n", "#[kestrelgate::scope(crate::kg)]\nfn f() {}\n"},
      {"#[kestrelgate::scope(kg)]\nfn f() {}\n", "#[kestrelgate::scope(kg)]\nfn f() {}\n"},
      {"#[other::scope]\nfn f() {}\n", "#[other::scope]\nfn f() {}\n"},
      // The gate that removes the item takes the scope along.
      {"#[kestrelgate::before(1.0)]\n#[kestrelgate::scope]\nfn f() {}\nfn g() {}\n", "fn g() {}\n"},
      // A scope on something whose end is not certain stays.
      {"#[kestrelgate::scope]\nx + 1;\n", "#[kestrelgate::scope]\nx + 1;\n"},
  };
  const std::vector<std::string> crates{"kestrelgate", "kg"};
  for (const ScopeRow& row : kScopeRows) {
    const std::string source = row.source;
    lexer::Lexed lexed = lexer::lex(source);
    SourceHost host(source, lexed.tokens);
    Scan found = scan(source, lexed.tokens, crates);
    std::vector<Gate> gates;
    for (const Use& use : found.uses)
      gates.push_back(Gate{use, check_use(source, lexed.tokens, use, host, Floor{70, 0}, Channels::all())});
    ImportContext context{&found.imports,
                          [](const std::vector<std::string_view>& names) { return std::vector<bool>(names.size()); }};
    Plan plan = plan_fixes(source, lexed.tokens, gates, context, crates);
    EXPECT_EQ(apply_edits(source, plan.edits), row.fixed) << row.source;
  }
}

}  // namespace
}  // namespace kg::tool
