// The audit of one file's text, pure: the uses in it, each decided with
// the trap above it, and the rounds of `--fix` over what each round makes.
// Reading the file and reporting are the audit's.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis.hpp"
#include "check.hpp"
#include "coverage.hpp"
#include "fix.hpp"
#include "item.hpp"
#include "lexer.hpp"
#include "report.hpp"
#include "scan.hpp"
#include "source_host.hpp"

namespace kg::tool {

/// A file from this size on is lexed without the tokens of the groups that
/// hold nothing the audit looks for: a table of numbers would otherwise
/// take sixteen bytes a byte.
constexpr size_t kSparseFrom = size_t{256} << 10;

/// What the audit looks for in a source file: the words that keep a group's
/// tokens when a file of 256 KiB or more is lexed; `crates` name kestrelgate.
lexer::Interest interest_of(const std::vector<std::string>& crates);

// A trap above a gate as a report shows it, found while the tokens are at hand.
struct TrapShown {
  Range range;          // the whole attribute
  bool derive = false;  // a `derive`, itself or inside `cfg_attr` or `attr`
  std::string name;     // `#[test]`, `#[cfg_attr(.., derive)]`
};

// The traps above a file's gates, by gate: only those there are, as few
// gates have one and a file may have millions of gates.
class Traps {
 public:
  void push_back(std::optional<TrapShown> trap) {
    if (trap) held_.emplace_back(gates_, std::move(*trap));
    ++gates_;
  }
  // The trap above gate `k`; null when there is none.
  const TrapShown* operator[](size_t k) const {
    const auto it = std::lower_bound(held_.begin(), held_.end(), k,
                                     [](const std::pair<size_t, TrapShown>& t, size_t gate) { return t.first < gate; });
    return it != held_.end() && it->first == k ? &it->second : nullptr;
  }

 private:
  size_t gates_ = 0;
  std::vector<std::pair<size_t, TrapShown>> held_;  // by gate
};

// One planning of `--fix` over a file's text: the gates it holds, the traps
// above them and the edits that settle them.
struct Round {
  // The text it planned over; empty for a file's first round, whose text is
  // the file's, and for a last round that changed nothing, whose text is
  // the rewrite's.
  std::string text;
  std::vector<Gate> gates;
  Traps traps;
  Plan plan;
};

// How many times `--fix` plans a file over what it has made of it: a fix can
// leave what the next one settles (a gate that `attr` adds, two gates below
// one derive), and as `cargo fix` it goes on until nothing is left to do.
constexpr int kRounds = 8;

/// What decides the gates of one file: what the packages that compile it
/// agree on.
struct FileRules {
  lexer::Interest interest;                 // of `package_crates`
  std::vector<std::string> crates;          // the names every package that compiles it knows kestrelgate by
  std::vector<std::string> package_crates;  // the auditing package's, whose imports go with the gates
  CrateRoot root;                           // what its crate roots decide for it
  Floor floor;
  Channels channels;
};

/// For each of `names`, whether another file of the package may use it from
/// an import of this one.
using UsedElsewhere = std::function<std::vector<bool>(const std::vector<std::string_view>& names)>;

/// The attributes of `uses` that are gates, for the runs of attributes.
std::vector<GateSite> sites_of(const std::vector<Use>& uses);

/// The trap above the gate `use` as a report shows it, if there is one.
std::optional<TrapShown> trap_shown(std::string_view text, const std::vector<lexer::Token>& tokens,
                                    const AttributeRuns& runs, const Use& use, const Outcome& o);

/// A use read and decided, marked unsure when its name may not be the
/// library's; `versions` are those of `--toolchains`.
Outcome decide_use(std::string_view text, const std::vector<lexer::Token>& tokens, const Use& use, SourceHost& host,
                   Floor floor, Channels channels, const std::vector<Version>& versions = {});

/// What one gate came to: the use, its verdict, the trap above it.
using GateVisit = std::function<void(const Use& use, Outcome&& outcome, std::optional<TrapShown>&& trap)>;

/// Decides each of `uses`, found in `text` with `tokens`, in source order,
/// handing each to `visit` as soon as it is decided, so that a caller that
/// keeps none of them holds none.
void decide_gates(std::string_view text, const std::vector<lexer::Token>& tokens, const std::vector<Use>& uses,
                  const AttributeRuns& runs, const FileRules& rules, const std::vector<Version>& versions,
                  const GateVisit& visit);

/// `--fix` planned over `text`, what an earlier round made of a file;
/// nullopt when it no longer reads, which a round never makes of a file that
/// read. The round's text is left to the caller.
std::optional<Round> plan_round(std::string_view text, const FileRules& rules, const UsedElsewhere& elsewhere);

/// The rounds of `--fix` after the first over `after`, what the first made
/// of a file; `after` becomes what the last one makes.
std::vector<Round> later_rounds(std::string& after, const FileRules& rules, const UsedElsewhere& elsewhere);

/// Whether a gate's outcome is a finding: not a gate that depends on the
/// compiler (unless its `cfg(P)` operands alone decide), nor one skipped.
inline bool reported(const Outcome& o) {
  return (o.kind != Outcome::Kind::Depends || !o.cfg_only.empty()) && o.kind != Outcome::Kind::Skipped;
}

}  // namespace kg::tool
