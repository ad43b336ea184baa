// One file's audit from its text alone: each gate decided with the trap
// above it, and `--fix`'s rounds until one changes nothing.
#include "file_audit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg::tool {
namespace {

FileRules rules() {
  FileRules r;
  r.crates = {"kestrelgate"};
  r.package_crates = r.crates;
  r.interest = interest_of(r.crates);
  r.floor = Floor{70, 0};
  r.channels = Channels::all();
  return r;
}

UsedElsewhere nowhere() {
  return [](const std::vector<std::string_view>& names) { return std::vector<bool>(names.size(), false); };
}

// Each gate of `source` as "kind" or "kind under TRAP", in source order.
std::vector<std::string> verdicts(const std::string& source) {
  const FileRules r = rules();
  lexer::Lexed lexed = lexer::lex(source, r.interest);
  EXPECT_FALSE(lexed.error);
  const Scan found = scan(source, lexed.tokens, r.crates, r.root);
  const AttributeRuns runs(source, lexed.tokens, sites_of(found.uses));
  std::vector<std::string> out;
  decide_gates(source, lexed.tokens, found.uses, runs, r, {},
               [&](const Use&, Outcome&& o, std::optional<TrapShown>&& trap) {
                 const char* kinds[] = {"always", "never", "depends", "malformed", "skipped", "unsure"};
                 out.push_back(std::string(kinds[static_cast<int>(o.kind)]) + (trap ? " under " + trap->name : ""));
               });
  return out;
}

TEST(FileAudit, EachGateDecidedWithTheTrapAboveIt) {
  EXPECT_EQ(verdicts("#[kestrelgate::since(1.60)]\nfn a() {}\n"
                     "#[derive(Debug)]\n#[kestrelgate::before(1.60)]\nstruct B;\n"
                     "fn c() -> bool { kestrelgate::cfg!(nightly) }\n"
                     "#[kestrelgate::since(1.60, x)]\nfn d() {}\n"),
            (std::vector<std::string>{"always", "never under #[derive]", "depends", "malformed"}));
  // Another crate's macro of the same name is no gate of the library's.
  EXPECT_EQ(verdicts("use other::*;\nuse kestrelgate::*;\n#[since(1.60)]\nfn a() {}\n"),
            (std::vector<std::string>{"unsure"}));
}

TEST(FileAudit, RoundsGoOnUntilOneChangesNothing) {
  struct Row {
    const char* source;
    const char* fixed;
  };
  const Row rows[] = {
      // Settled in the first round: the later one finds nothing to do.
      {"use kestrelgate::since;\n#[since(1.60)]\nfn a() {}\n", "fn a() {}\n"},
      // What a dependent gate needs stays, and so does its import.
      {"use kestrelgate::nightly;\n#[nightly]\nfn a() {}\n", "use kestrelgate::nightly;\n#[nightly]\nfn a() {}\n"},
  };
  for (const Row& row : rows) {
    const std::optional<Round> first = plan_round(row.source, rules(), nowhere());
    ASSERT_TRUE(first) << row.source;
    std::string after = apply_edits(row.source, first->plan.edits);
    const std::vector<Round> later = later_rounds(after, rules(), nowhere());
    EXPECT_EQ(after, row.fixed);
    ASSERT_FALSE(later.empty()) << row.source;
    EXPECT_TRUE(later.back().plan.edits.empty()) << row.source;
    EXPECT_LE(later.size(), static_cast<size_t>(kRounds - 1));
  }
  // A text that no longer lexes is no round.
  EXPECT_FALSE(plan_round("fn a() { \"open\n", rules(), nowhere()));
}

}  // namespace
}  // namespace kg::tool
