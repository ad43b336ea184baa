// What `migrate` makes of a file: each form of use, inner positions with
// their scope, and what it leaves.
#include "migrate_plan.hpp"

#include <gtest/gtest.h>

namespace kg::tool {
namespace {

// Each row is a whole file before and after, so bytes outside the edits are checked too. Rows
// whose `before` and `after` agree pin down what must stay: inner attributes, exported macros,
// modules in their own file, macro bodies and existing gates.
TEST(MigratePlan, RewritesEachForm) {
  CfgMap map;
  // `no_alloc` holds on compilers older than 1.36, so a plain test of it becomes `before(1.36)`
  // and `not(no_alloc)` turns round to `since(1.36)`.
  map.emplace("no_alloc", negate(since(36)));
  // A second cfg with another version, used by the `cfg_attr` row, shows that each name takes its
  // own selector from the map.
  map.emplace("no_track_caller", negate(since(46)));
  const struct {
    const char* name;
    const char* source;
    const char* after;
    // How many uses are refused, 0 or 1 in these rows. A `cfg!(unix)` that is merely unrelated to
    // the map is not a refusal and adds nothing.
    size_t left;
  } rows[] = {
      {"item", "#[cfg(not(no_alloc))]\nextern crate alloc;\n", "#[kestrelgate::since(1.36)]\nextern crate alloc;\n", 0},
      {"mixed with a feature", "#[cfg(all(feature = \"std\", no_alloc))]\nfn f() {}\n",
       "#[kestrelgate::all(cfg(feature = \"std\"), before(1.36))]\nfn f() {}\n", 0},
      {"cfg_attr", "#[cfg_attr(not(no_track_caller), track_caller)]\nfn f() {}\n",
       "#[kestrelgate::attr(since(1.46), track_caller)]\nfn f() {}\n", 0},
      {"cfg!", "fn f() -> bool { cfg!(no_alloc) || cfg!(unix) }\n",
       "fn f() -> bool { kestrelgate::cfg!(before(1.36)) || cfg!(unix) }\n", 0},
      {"an arm, with its fn scoped",
       "/// Doc.\nfn f(x: u8) -> u8 {\n    match x {\n        #[cfg(no_alloc)]\n        0 => 1,\n        _ => 2,\n    "
       "}\n}\n",
       "#[kestrelgate::scope]\n/// Doc.\nfn f(x: u8) -> u8 {\n    match x {\n        #[kestrelgate::before(1.36)]\n    "
       "    0 => "
       "1,\n        _ => 2,\n    }\n}\n",
       0},
      {"a field and an impl item",
       "struct S {\n    #[cfg(no_alloc)]\n    a: u8,\n}\nimpl S {\n    #[cfg(no_alloc)]\n    fn g() {}\n}\n",
       "#[kestrelgate::scope]\nstruct S {\n    #[kestrelgate::before(1.36)]\n    a: u8,\n}\nimpl S {\n    "
       "#[kestrelgate::before(1.36)]\n    fn g() {}\n}\n",
       0},
      {"in a module", "mod m {\n    #[cfg(no_alloc)]\n    fn g() {}\n}\n",
       "mod m {\n    #[kestrelgate::before(1.36)]\n    fn g() {}\n}\n", 0},
      {"an indented item", "impl S {\n    fn f() {\n        #[cfg(no_alloc)]\n        let x = 1;\n    }\n}\n",
       "impl S {\n    #[kestrelgate::scope]\n    fn f() {\n        #[kestrelgate::before(1.36)]\n        let x = "
       "1;\n    }\n}\n",
       0},
      {"inner attributes stay", "#![cfg_attr(no_alloc, allow(unused))]\n#[cfg(unix)]\nfn f() {}\n",
       "#![cfg_attr(no_alloc, allow(unused))]\n#[cfg(unix)]\nfn f() {}\n", 1},
      {"an exported macro stays", "/// Doc.\n#[cfg(no_alloc)]\n#[macro_export]\nmacro_rules! m { () => {} }\n",
       "/// Doc.\n#[cfg(no_alloc)]\n#[macro_export]\nmacro_rules! m { () => {} }\n", 1},
      {"a module of its own file stays", "#[cfg(no_alloc)]\n/// Doc.\npub(crate) mod old;\n",
       "#[cfg(no_alloc)]\n/// Doc.\npub(crate) mod old;\n", 1},
      {"an inline module", "#[cfg(no_alloc)]\nmod old {}\n", "#[kestrelgate::before(1.36)]\nmod old {}\n", 0},
      {"a macro of the crate alone", "#[cfg(no_alloc)]\nmacro_rules! m { () => {} }\n",
       "#[kestrelgate::before(1.36)]\nmacro_rules! m { () => {} }\n", 0},
      {"inside a macro's body", "macro_rules! m {\n    () => { #[cfg(no_alloc)] fn g() {} };\n}\n",
       "macro_rules! m {\n    () => { #[cfg(no_alloc)] fn g() {} };\n}\n", 1},
      {"inside an item, mixed with a feature",
       "fn f() {\n    #[cfg(all(no_alloc, feature = \"std\"))]\n    let x = 1;\n}\n",
       "#[kestrelgate::scope]\nfn f() {\n    #[kestrelgate::all(before(1.36), cfg(feature = \"std\"))]\n    let x = "
       "1;\n}\n",
       0},
      {"already a gate", "kestrelgate::cfg!(nightly);\n", "kestrelgate::cfg!(nightly);\n", 0},
  };
  // The trace puts the row's name into a failure message. A failed `EXPECT` lets the later rows
  // run, while the `ASSERT` on lexing ends the whole test, as there would be no sound tokens to
  // plan from.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // `lexed` must stay alive through the planning call, which reads its tokens by reference.
    lexer::Lexed lexed = lexer::lex(row.source);
    ASSERT_FALSE(lexed.error);
    MigrationPlan plan = plan_migration(row.source, lexed.tokens, map);
    // Applying the edits tests their offsets and order together. In the arm row, the scope at the
    // top of the file is planned after the gate further down, yet must be applied along with it.
    EXPECT_EQ(apply_edits(row.source, plan.edits), row.after);
    EXPECT_EQ(plan.left.size(), row.left);
    // `left` serves here as well because a set counts a name as 0 or 1, and each refusal in these
    // rows tests `no_alloc`: a refused use must keep its cfg listed, and a full rewrite must not.
    EXPECT_EQ(plan.still_needed.count("no_alloc"), row.left);
  }
}

}  // namespace
}  // namespace kg::tool
