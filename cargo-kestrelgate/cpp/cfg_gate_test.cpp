// Cfg predicates over mapped names turned into gates, each form and mix.
#include "cfg_gate.hpp"

#include <gtest/gtest.h>

namespace kg::tool {
namespace {

TEST(CfgGate, PredicatesBecomeSelectors) {
  CfgMap map;
  // `since(36)` stands for 1.36, so this name holds before 1.36 and `not(no_alloc)` must come out
  // as `since(1.36)`, without a `not`.
  map.emplace("no_alloc", negate(since(36)));
  map.emplace("has_nightly", channel(Condition::Kind::Nightly));
  // A text condition is opaque: `not(given)` can only be written as `not(...)` round it, unlike
  // the negated version above.
  map.emplace("given", text_condition("stable(1.70)"));
  const struct {
    const char* predicate;
    const char* attribute;  // empty: left to the compiler
  } rows[] = {
      {"no_alloc", "#[kestrelgate::before(1.36)]"},
      {"not(no_alloc)", "#[kestrelgate::since(1.36)]"},
      {"not(not(no_alloc))", "#[kestrelgate::before(1.36)]"},
      {"has_nightly", "#[kestrelgate::nightly]"},
      {"any(no_alloc, has_nightly)", "#[kestrelgate::any(before(1.36), nightly)]"},
      {"all(not(no_alloc), not(has_nightly))", "#[kestrelgate::all(since(1.36), not(nightly))]"},
      {"all(not(feature = \"std\"), not(no_alloc))", "#[kestrelgate::all(cfg(not(feature = \"std\")), since(1.36))]"},
      {"any(has_nightly, test, all(unix, windows))",
       "#[kestrelgate::any(nightly, cfg(test), cfg(all(unix, windows)))]"},
      {"given", "#[kestrelgate::stable(1.70)]"},
      {"not(given)", "#[kestrelgate::not(stable(1.70))]"},
      {"all()", ""},
      {"feature = \"std\"", ""},
      {"unix", ""},
      {"no_alloc = \"x\"", ""},
      {"any(no_alloc", ""},
      {"no_alloc, unix", ""},
      {"not(no_alloc, unix)", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.predicate);
    const std::string source = row.predicate;
    // Text that does not lex is not passed on, because the reader follows `partner` links; an
    // empty expectation covers that case, an unreadable predicate, and one with no mapped name.
    lexer::Lexed lexed = lexer::lex(source);
    std::optional<Condition> c =
        lexed.error ? std::nullopt : predicate_condition(source, lexed.tokens, 0, lexed.tokens.size(), map);
    EXPECT_EQ(c ? gate_attribute(*c) : "", row.attribute);
  }
}

TEST(CfgGate, EachForm) {
  const Condition c = negate(since(40));
  EXPECT_EQ(gate_attribute(c), "#[kestrelgate::before(1.40)]");
  EXPECT_EQ(gate_expression(c), "kestrelgate::cfg!(before(1.40))");
  // The attribute list is copied as written, so its own comma stays and more than one attribute
  // fits.
  EXPECT_EQ(gate_attr(c, "derive(Default), must_use"), "#[kestrelgate::attr(before(1.40), derive(Default), must_use)]");
  // Always prints as `all()`, which the attribute form wraps once more.
  EXPECT_EQ(gate_attribute(channel(Condition::Kind::Always)), "#[kestrelgate::all(all())]");
}

}  // namespace
}  // namespace kg::tool
