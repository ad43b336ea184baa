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
    // No end before the group closes.
    {"fn f() { #[g] x }", "none"},
    {"#[g]", "none"},
};

TEST(Item, EndsWhereTheCompilerEndsIt) {
  for (const Row& row : kRows) EXPECT_EQ(item_of(row.source), row.item) << row.source;
}

}  // namespace
}  // namespace kg::tool
