#include "file_audit.hpp"

#include <algorithm>

#include "imports.hpp"

namespace kg::tool {

// What the scan, the traps and the clean-up of imports look at in a file:
// the names of the crate and of its macros, the items that bring in or
// hide names, and paths up the module tree.
lexer::Interest interest_of(const std::vector<std::string>& crates) {
  lexer::Interest interest;
  interest.words.assign(crates.begin(), crates.end());
  for (size_t k = 0; k < 10; ++k) interest.words.push_back(macro_name(static_cast<Macro>(k)));
  for (std::string_view w :
       {"use", "mod", "extern", "crate", "super", "self", "macro", "macro_rules", "macro_use", "cfg_attr", "include"})
    interest.words.push_back(w);
  interest.depth = kMaxNesting;
  interest.from = kSparseFrom;
  return interest;
}

// The attributes of `uses` that are gates, for the runs of attributes.
std::vector<GateSite> sites_of(const std::vector<Use>& uses) {
  std::vector<GateSite> sites;
  for (const Use& use : uses)
    if (std::optional<GateSite> site = gate_site(use)) sites.push_back(*site);
  return sites;
}

// The trap above the gate `use` as a report shows it, if there is one.
std::optional<TrapShown> trap_shown(std::string_view text, const std::vector<lexer::Token>& tokens,
                                    const AttributeRuns& runs, const Use& use, const Outcome& o) {
  if (o.kind == Outcome::Kind::Unsure) return std::nullopt;
  std::optional<Trap> trap = trap_above(text, tokens, runs, use);
  if (!trap) return std::nullopt;
  const Range range{tokens[trap->hash].lo, tokens[tokens[trap->hash + 1].partner].hi};
  return TrapShown{range, trap->derive, std::move(trap->name)};
}

// A use read and decided, marked unsure when its name may not be the
// library's.
Outcome decide_use(std::string_view text, const std::vector<lexer::Token>& tokens, const Use& use, SourceHost& host,
                   Floor floor, Channels channels, const std::vector<Version>& versions) {
  Outcome o = check_use(text, tokens, use, host, floor, channels, versions);
  if (!use.unsure().empty()) {
    o.kind = Outcome::Kind::Unsure;
    o.message = std::string(use.unsure());
    o.mark = Range{tokens[use.name].lo, tokens[use.name].hi};
  }
  return o;
}

void decide_gates(std::string_view text, const std::vector<lexer::Token>& tokens, const std::vector<Use>& uses,
                  const AttributeRuns& runs, const FileRules& rules, const std::vector<Version>& versions,
                  const GateVisit& visit) {
  SourceHost host(text, tokens);
  for (const Use& use : uses) {
    Outcome o = decide_use(text, tokens, use, host, rules.floor, rules.channels, versions);
    std::optional<TrapShown> trap = trap_shown(text, tokens, runs, use, o);
    visit(use, std::move(o), std::move(trap));
  }
}

std::optional<Round> plan_round(std::string_view text, const FileRules& rules, const UsedElsewhere& elsewhere) {
  lexer::Lexed lexed = lexer::lex(text, rules.interest);
  if (lexed.error || too_deep(lexed.tokens)) return std::nullopt;
  Scan found = scan(text, lexed.tokens, rules.crates, rules.root);
  std::optional<AttributeRuns> runs(std::in_place, text, lexed.tokens, sites_of(found.uses));
  Round r;
  r.gates.reserve(found.uses.size());
  decide_gates(text, lexed.tokens, found.uses, *runs, rules, {},
               [&](const Use& use, Outcome&& o, std::optional<TrapShown>&& trap) {
                 r.traps.push_back(std::move(trap));
                 r.gates.push_back(Gate{use, std::move(o)});
               });
  runs.reset();
  std::vector<Use>().swap(found.uses);
  ImportContext imports{&found.imports, elsewhere};
  r.plan = plan_fixes(text, lexed.tokens, r.gates, imports, rules.package_crates);
  return r;
}

std::vector<Round> later_rounds(std::string& after, const FileRules& rules, const UsedElsewhere& elsewhere) {
  std::vector<Round> later;
  for (int round = 1; round < kRounds; ++round) {
    std::optional<Round> next = plan_round(after, rules, elsewhere);
    if (!next) break;
    const bool done = next->plan.edits.empty();
    // The text a round planned over; the last one's is `after` itself.
    if (!done) {
      std::string made = apply_edits(after, next->plan.edits);
      next->text = std::move(after);
      after = std::move(made);
    }
    later.push_back(std::move(*next));
    if (done) break;
  }
  return later;
}

}  // namespace kg::tool
