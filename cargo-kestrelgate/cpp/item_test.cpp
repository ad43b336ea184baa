// Where items end: the tokens a removed item takes with it, and nothing of
// the code around it.
#include "item.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

// The text of the item whose attribute is the first `#[g]`, from its first
// attribute or doc comment to its end; "none" when no end is found.
std::string item_of(const std::string& source) {
  lexer::Lexed lexed = lexer::lex(source);
  if (lexed.error) return "lex error: " + lexed.error->message;
  const auto& t = lexed.tokens;
  size_t at = source.find("#[g]");
  std::optional<size_t> hash = token_at(t, static_cast<uint32_t>(at));
  if (!hash) return "no gate";
  AttributeRuns runs(source, t);
  std::optional<ItemSpan> item = item_at(source, t, runs, *hash);
  if (!item) return "none";
  return source.substr(t[item->first].lo, t[item->end - 1].hi - t[item->first].lo);
}

struct Row {
  const char* source;
  const char* item;
};

constexpr Row kRows[] = {
    {"#[g] fn f() {} fn g() {}", "#[g] fn f() {}"},
    {"#[g] pub(crate) const unsafe fn f() -> u8 { 1 } fn g() {}", "#[g] pub(crate) const unsafe fn f() -> u8 { 1 }"},
    // Blocks inside an item that ends at its `;`.
    {"#[g] const X: u8 = { 1 }; fn g() {}", "#[g] const X: u8 = { 1 };"},
    {"#[g] pub static S: [u8; 2] = [{ 1 }, 2]; fn g() {}", "#[g] pub static S: [u8; 2] = [{ 1 }, 2];"},
    {"#[g] use a::{b, c}; fn g() {}", "#[g] use a::{b, c};"},
    {"#[g] pub(crate) use a::{b::{c}, d}; fn g() {}", "#[g] pub(crate) use a::{b::{c}, d};"},
    {"#[g] type F = fn() -> u8; fn g() {}", "#[g] type F = fn() -> u8;"},
    {"#[g] const _: () = { struct S; }; fn g() {}", "#[g] const _: () = { struct S; };"},
    // Tuple and unit structs end at their `;`, others at their block.
    {"#[g] struct S(u8); struct T;", "#[g] struct S(u8);"},
    {"#[g] struct S; struct T;", "#[g] struct S;"},
    {"#[g] struct S<T>(T) where T: Copy; struct U;", "#[g] struct S<T>(T) where T: Copy;"},
    {"#[g] struct S { a: u8 } struct T;", "#[g] struct S { a: u8 }"},
    {"#[g] enum E { A = 1, B } struct T;", "#[g] enum E { A = 1, B }"},
    {"#[g] impl<T> Tr for S<T> where T: Fn() -> u8 { fn m() {} } fn g() {}",
     "#[g] impl<T> Tr for S<T> where T: Fn() -> u8 { fn m() {} }"},
    {"#[g] fn f<T>(t: T) where T: Copy, { } fn g() {}", "#[g] fn f<T>(t: T) where T: Copy, { }"},
    {"#[g] extern \"C\" { fn ext(); } fn g() {}", "#[g] extern \"C\" { fn ext(); }"},
    {"#[g] extern crate alloc; fn g() {}", "#[g] extern crate alloc;"},
    {"#[g] mod m; fn g() {}", "#[g] mod m;"},
    {"#[g] mod m { fn a() {} } fn g() {}", "#[g] mod m { fn a() {} }"},
    // Macro definitions and invocations, with the `;` that may follow a block.
    {"#[g] macro_rules! m { () => {}; } fn g() {}", "#[g] macro_rules! m { () => {}; }"},
    {"#[g] macro_rules! m { () => {} }; fn g() {}", "#[g] macro_rules! m { () => {} };"},
    {"#[g] macro_rules! m ( () => {} ); fn g() {}", "#[g] macro_rules! m ( () => {} );"},
    // Items inside `impl`, trait and `mod` blocks end inside them.
    {"impl S {\n    #[g]\n    fn m(&self) {}\n    fn n() {}\n}", "#[g]\n    fn m(&self) {}"},
    {"impl S { #[g] const C: u8 = 1; }", "#[g] const C: u8 = 1;"},
    {"trait T { #[g] fn m(); fn n(); }", "#[g] fn m();"},
    {"mod m { #[g] pub struct S(pub u8); }", "#[g] pub struct S(pub u8);"},
    {"fn f() { #[g] fn inner() {} inner(); }", "#[g] fn inner() {}"},
    // The attributes and doc comments above are the item's; inner ones are not.
    {"//! crate\n/// doc\n#[derive(Debug)]\n#[g]\n#[inline]\nfn f() {}",
     "/// doc\n#[derive(Debug)]\n#[g]\n#[inline]\nfn f() {}"},
    {"#![allow(x)]\n#[g] fn f() {}", "#[g] fn f() {}"},
    {"fn a() {}\n/** block */ #[g] fn f() {}", "/** block */ #[g] fn f() {}"},
    // A const argument in braces inside `<..>` is no body.
    {"#[g] fn pick() -> W<{ 1 }> { W } fn g() {}", "#[g] fn pick() -> W<{ 1 }> { W }"},
    {"#[g] fn f<T>() where W<{1}>: Sized {} fn g() {}", "#[g] fn f<T>() where W<{1}>: Sized {}"},
    {"#[g] struct S<const N: usize = { 1 }>(u8); struct T;", "#[g] struct S<const N: usize = { 1 }>(u8);"},
    {"#[g] impl Foo<{1}> {} fn g() {}", "#[g] impl Foo<{1}> {}"},
    {"#[g] type T = W<{1}>; fn g() {}", "#[g] type T = W<{1}>;"},
    {"#[g] trait T<const N: usize = {1}> {} fn g() {}", "#[g] trait T<const N: usize = {1}> {}"},
    {"#[g] enum E<const N: usize = {1}> {} fn g() {}", "#[g] enum E<const N: usize = {1}> {}"},
    {"#[g] union U<const N: usize = {1}> { a: u8 } fn g() {}", "#[g] union U<const N: usize = {1}> { a: u8 }"},
    {"#[g] impl<const N: usize> Tr<{ N + 1 }> for S<{ N }> where [(); N]: Sized { } fn g() {}",
     "#[g] impl<const N: usize> Tr<{ N + 1 }> for S<{ N }> where [(); N]: Sized { }"},
    {"#[g] fn f() -> Box<dyn Fn() -> W<{ 1 }>> { todo!() } fn g() {}",
     "#[g] fn f() -> Box<dyn Fn() -> W<{ 1 }>> { todo!() }"},
    {"#[g] fn f() -> impl Iterator<Item = W<{1}>>{ x } fn g() {}", "#[g] fn f() -> impl Iterator<Item = W<{1}>>{ x }"},
    {"#[g] fn f<T: Tr<A=<u8 as X>::B>>() {} fn g() {}", "#[g] fn f<T: Tr<A=<u8 as X>::B>>() {}"},
    {"#[g] fn m() -> W<{ 1 }>; fn n();", "#[g] fn m() -> W<{ 1 }>;"},
    {"#[g] fn f() -> impl Fn() {} fn g() {}", "#[g] fn f() -> impl Fn() {}"},
    {"#[g] struct S<T>(W<{1}>) where T: Tr<{2}>; struct U;", "#[g] struct S<T>(W<{1}>) where T: Tr<{2}>;"},
    {"#[g] trait A = B<{1}>; fn g() {}", "#[g] trait A = B<{1}>;"},
    {"#[g] pub(in crate::m) unsafe impl<T> Send for S<T> {} fn g() {}",
     "#[g] pub(in crate::m) unsafe impl<T> Send for S<T> {}"},
    {"#[g] auto trait A {} fn g() {}", "#[g] auto trait A {}"},
    {"#[g] default fn f() {} fn g() {}", "#[g] default fn f() {}"},
    // Expressions end at their `;`, whatever `<`, `>` and blocks they hold.
    {"#[g] const X: bool = a < b && { c > d }; fn g() {}", "#[g] const X: bool = a < b && { c > d };"},
    {"#[g] static F: fn() -> u8 = || { 1 }; fn g() {}", "#[g] static F: fn() -> u8 = || { 1 };"},
    {"#[g] const C: W<{ 1 }> = W::<{ 1 }> {}; fn g() {}", "#[g] const C: W<{ 1 }> = W::<{ 1 }> {};"},
    {"#[g] unsafe extern \"C\" { safe fn ext(); } fn g() {}", "#[g] unsafe extern \"C\" { safe fn ext(); }"},
    {"#[g] extern \"C\" fn f() -> W<{1}> {} fn g() {}", "#[g] extern \"C\" fn f() -> W<{1}> {}"},
    // Macro invocations: a block, or a group and its `;`.
    {"#[g] m!(a, b); fn g() {}", "#[g] m!(a, b);"},
    {"#[g] ::std::thread_local! { static A: u8 = 1; } fn g() {}", "#[g] ::std::thread_local! { static A: u8 = 1; }"},
    {"#[g] m![a]; fn g() {}", "#[g] m![a];"},
    {"#[g] macro m($x: expr) { $x } fn g() {}", "#[g] macro m($x: expr) { $x }"},
    // What is no item has no end the tool can be sure of.
    {"fn f() { #[g] x }", "none"},
    {"#[g]", "none"},
    {"fn f() { #[g] if a < b { 1 } else { 2 }; }", "none"},
    {"fn f() { #[g] { x }; y; }", "none"},
    {"fn f() { #[g] const { 1 }; x; }", "none"},
    {"fn f() { #[g] m!(a).b(); }", "none"},
    {"struct S { #[g] a: W<{1}>, b: u8 }", "none"},
    {"enum E { #[g] A { x: u8 }, B }", "none"},
    {"fn f() { match x { #[g] A => { 1 } B => 2 } }", "none"},
    {"fn f<#[g] T>() {}", "none"},
    {"#[g] fn f() -> u8 > { 1 } fn g() {}", "none"},
    {"#[g] struct S<T;", "none"},
};

TEST(Item, EndsWhereTheCompilerEndsIt) {
  for (const Row& row : kRows) EXPECT_EQ(item_of(row.source), row.item) << row.source;
}

// The trap above the gate `#[g]`, as a report names it, or "none". The
// other gates are the attributes whose path starts with `kg::`.
std::string trap_of(const std::string& source) {
  lexer::Lexed lexed = lexer::lex(source);
  if (lexed.error) return "lex error: " + lexed.error->message;
  std::vector<GateSite> gates;
  const size_t at = source.find("#[g]");
  gates.push_back(GateSite{static_cast<uint32_t>(at), false});
  for (size_t k = source.find("kg::"); k != std::string::npos; k = source.find("kg::", k + 1)) {
    const bool outer = k >= 2 && source.compare(k - 2, 2, "#[") == 0;
    gates.push_back(GateSite{static_cast<uint32_t>(outer ? k - 2 : k), source.compare(k, 8, "kg::attr") == 0});
  }
  AttributeRuns runs(source, lexed.tokens, gates);
  std::optional<size_t> hash = token_at(lexed.tokens, static_cast<uint32_t>(at));
  if (!hash) return "no gate";
  std::optional<Trap> trap = runs.trap_above(*hash);
  if (!trap) return "none";
  return trap->name + (trap->derive ? " derive" : "") + " at " + std::to_string(lexed.tokens[trap->hash].lo);
}

constexpr Row kTraps[] = {
    // Derives and attribute macros expand first; the first of them is the trap.
    {"#[derive(Debug)] #[g] struct S;", "#[derive] derive at 0"},
    {"#[test] #[g] fn t() {}", "#[test] at 0"},
    {"#[bench] #[g] fn b() {}", "#[bench] at 0"},
    {"#[tokio::test] #[g] async fn t() {}", "#[tokio::test] at 0"},
    {"#[global_allocator] #[g] static A: Alloc = Alloc;", "#[global_allocator] at 0"},
    {"#[async_trait] #[g] impl Tr for S {}", "#[async_trait] at 0"},
    {"#[::my::attr(x)] #[g] fn f() {}", "#[::my::attr] at 0"},
    {"#[inline] #[test] /// Doc.\n#[derive(Debug)] #[g] struct S;", "#[test] at 10"},
    {"#[cfg_attr(test, derive(Debug))] #[g] struct S;", "#[cfg_attr(.., derive)] derive at 0"},
    {"#[cfg_attr(unix, inline, test)] #[g] fn t() {}", "#[cfg_attr(.., test)] at 0"},
    {"#[cfg_attr(a, cfg_attr(b, my_macro))] #[g] fn f() {}", "#[cfg_attr(.., cfg_attr(.., my_macro))] at 0"},
    {"#[unsafe(my_macro)] #[g] fn f() {}", "#[unsafe(my_macro)] at 0"},
    // A gate that adds a derive or a macro is one; other gates are not.
    {"#[kg::attr(nightly, repr(C), derive(Debug))] #[g] struct S;", "#[kg::attr(.., derive)] derive at 0"},
    {"#[kg::attr(nightly, repr(C))] #[kg::since(1.0)] #[cfg_attr(x, kg::nightly)] #[g] struct S;", "none"},
    // Inert built-ins, tools' attributes and doc comments are no trap.
    {"#[doc = \"a\"] #[allow(x)] #[warn(x)] #[deny(x)] #[forbid(x)] #[expect(x)] #[cfg(x)] #[cfg_attr(x, inline)] "
     "#[inline(always)] #[cold] #[must_use] #[deprecated] #[repr(C)] #[non_exhaustive] #[path = \"a.rs\"] "
     "#[unsafe(no_mangle)] #[export_name = \"x\"] #[link_section = \"x\"] #[link(name = \"x\")] #[used] "
     "#[track_caller] #[target_feature(enable = \"x\")] #[automatically_derived] #[ignore] #[should_panic] "
     "#[macro_export] #[macro_use] #[rustfmt::skip] #[clippy::msrv = \"1.0\"] #[diagnostic::on_unimplemented()] "
     "#[cfg_attr(docsrs, doc(cfg(x)))] #[cfg_attr(coverage_nightly, coverage(off))] /// Doc.\n#[g] fn f() {}",
     "none"},
    {"#[serde = \"x\"] #[g] struct S;", "none"},
    // Only above the gate, and only on the same item.
    {"#[g] #[test] fn t() {}", "none"},
    {"#[test] fn a() {} #[g] fn b() {}", "none"},
};

TEST(Item, TrapsAboveAGateAreMacrosThatExpandFirst) {
  for (const Row& row : kTraps) EXPECT_EQ(trap_of(row.source), row.item) << row.source;
}

// A gate on an exported `macro_rules!`, which its crate can then no longer
// reach by path: the macro's name; "no" for any other item.
TEST(ExportedMacro, IsFoundOnTheMacroUnderTheGate) {
  struct Case {
    const char* source;
    const char* found;
  };
  constexpr Case kCases[] = {
      {"#[g]\n#[macro_export]\nmacro_rules! m { () => {} }", "m"},
      {"#[macro_export(local_inner_macros)]\n/// Doc.\n#[g]\nmacro_rules! outer { () => {} }", "outer"},
      {"#[cfg_attr(feature = \"x\", macro_export)]\n#[g]\nmacro_rules! m { () => {} }", "m"},
      {"#[g]\nmacro_rules! m { () => {} }", "no"},
      {"#[g]\n#[macro_export]\nfn f() {}", "no"},
      {"#[g]\n#[macro_use]\nmod m { macro_rules! n { () => {} } }", "no"},
      {"#[g]\n#[doc = \"macro_export\"]\nmacro_rules! m { () => {} }", "no"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const std::string source = c.source;
    lexer::Lexed lexed = lexer::lex(source);
    ASSERT_FALSE(lexed.error);
    std::optional<size_t> hash = token_at(lexed.tokens, static_cast<uint32_t>(source.find("#[g]")));
    ASSERT_TRUE(hash);
    AttributeRuns runs(source, lexed.tokens);
    std::optional<std::string> found = exported_macro(source, lexed.tokens, runs, *hash);
    EXPECT_EQ(found.value_or("no"), c.found);
  }
}

}  // namespace
}  // namespace kg::tool
