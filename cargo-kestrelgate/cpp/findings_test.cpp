// What a finding says of a gate, from its outcome alone.
#include "findings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

// Sets just what the wording depends on; marks, messages and the per-toolchain lists keep their
// defaults, so a test fills in those it needs.
Outcome outcome(Outcome::Kind kind, Macro macro, const std::string& selector) {
  Outcome o;
  o.kind = kind;
  o.macro = macro;
  o.selector = selector;
  return o;
}

TEST(Findings, EachVerdictSaysWhatToDo) {
  // The two floors differ so that each expected message shows which one was used: 1.56 for always
  // and never, 1.70 for the `cfg(P)` form.
  const FindingFloors floors{"1.56", "1.70", Channels::all()};
  struct Row {
    Outcome o;
    const char* kind;
    const char* message;
    const char* help;
  };
  // The outcome stays Depends, and the non-empty `cfg_only` is what the expected `#[cfg(unix)]` is
  // written from.
  Outcome cfg_only = outcome(Outcome::Kind::Depends, Macro::Since, "all(since(1.20), cfg(unix))");
  cfg_only.cfg_only = "unix";
  const Row rows[] = {
      {outcome(Outcome::Kind::Always, Macro::Since, "since(1.20)"), "always",
       "`since(1.20)` holds on every compiler from 1.56 on", "the item is always kept: remove the attribute"},
      {outcome(Outcome::Kind::Never, Macro::Cfg, "before(1.20)"), "never",
       "`before(1.20)` holds on no compiler from 1.56 on",
       "it is always `false`: replace it with `false` and remove the code it guards"},
      // Only the `cfg(P)` operands decide, from the package's own floor.
      {cfg_only, "cfg-only", "`all(since(1.20), cfg(unix))` comes to `#[cfg(unix)]` on every compiler from 1.70 on",
       "its version part always settles the same way: write `#[cfg(unix)]`"},
      {outcome(Outcome::Kind::Unsure, Macro::Since, "since(1.20)"), "unsure",
       "cannot tell whether `since(1.20)` is a gate of kestrelgate's",
       "write its path, `kestrelgate::since`, for the tool to decide it"},
  };
  for (const Row& row : rows) {
    const Finding f = verdict_finding("src/lib.rs", row.o, floors);
    EXPECT_EQ(std::string(f.kind), row.kind);
    EXPECT_EQ(f.d.message, row.message);
    EXPECT_EQ(f.d.help, row.help);
    EXPECT_EQ(f.d.file, "src/lib.rs");
  }
}

// With a floor of 1.70, `before(1.26)` can hold nowhere, so the help must advise removal instead
// of another toolchain.
TEST(Findings, AGateNoToolchainCanCoverIsToBeRemoved) {
  const FindingFloors floors{"1.70", "1.70", Channels::all()};
  Outcome o = outcome(Outcome::Kind::Never, Macro::Since, "before(1.26)");
  // One entry for the one toolchain passed below; `open` stays empty, which reads as decided
  // against.
  o.kept = {false};
  const std::string source = "#[kestrelgate::before(1.26)]\nfn f() {}\n";
  Lines lines(source);
  Toolchain stable;
  stable.name = "stable";
  // No twin is given, so `lines` is not consulted and the kind stays never-built. The macro is
  // neither `cfg!` nor `attr`, hence the advice to remove the item.
  const Finding f = coverage_finding("src/lib.rs", lines, o, true, nullptr, nullptr, CfgBranches::Value, true, {stable},
                                     {release_at(Floor{95, 0})}, floors);
  EXPECT_EQ(std::string(f.kind), "never-built");
  EXPECT_EQ(f.d.help,
            "it holds on no compiler from 1.70 on, so no toolchain can cover it: remove the item together with the "
            "attribute, as `audit --fix` does");
}

}  // namespace
}  // namespace kg::tool
