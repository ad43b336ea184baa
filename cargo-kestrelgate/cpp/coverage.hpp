// Which toolchains of a CI matrix build each gate: the list `--toolchains`
// reads, each entry a full compiler version, and the names by which two gated
// items are twins, of which a build keeps one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis.hpp"
#include "check.hpp"
#include "failure.hpp"
#include "item.hpp"
#include "lexer.hpp"
#include "version.hpp"

namespace kg::tool {

/// One entry of `--toolchains`: as written, and the compiler it stands for;
/// no version for `msrv`, which is each package's own floor.
struct Toolchain {
  std::string name;
  std::optional<Version> version;
};

/// Asks for the version of the toolchain `name`, such as `stable`; a Failure
/// says why it does not resolve.
using AskToolchain = std::function<Expected<Version>(const std::string& name)>;

/// The entries of the comma list `list`: release numbers (`1.70`, `1.70.1`)
/// as those stable releases, `msrv`, and any other name through `ask`.
/// A Failure names an entry that is empty or does not resolve.
Expected<std::vector<Toolchain>> read_toolchains(std::string_view list, const AskToolchain& ask);

/// Asks `rustup run NAME rustc -vV`, as a CI job on that toolchain would run
/// the compiler.
Expected<Version> ask_rustup(const std::string& name);

/// The stable release at `floor`.
Version release_at(Floor floor);

/// Whether `v` is a release before `floor`, whatever its channel.
bool below_floor(const Version& v, Floor floor);

/// A version as `rustc -V` names it: `1.70.0`, `1.80.0-beta`, `1.97.0-nightly 2026-05-20`.
std::string version_text(const Version& v);

/// The entry as a report shows it: its name, and what it stands for when the
/// name does not say, as in `stable (1.95.0)` or `msrv (1.60.0)`.
std::string toolchain_text(const Toolchain& t, const Version& v);

/// Where a gate holds, after its selector in a coverage note: `on`, `open`
/// and `off` list the toolchains on which it holds, on which its `cfg(P)`
/// operands decide, and on which it does not; one of them is not empty.
std::string holds_phrase(const std::string& on, const std::string& open, const std::string& off);

/// What makes two gated items twins: the kind and name of the item, such as
/// `fn parse` or `impl Display for Id`, when it has one that two items in one
/// scope cannot both define; nullopt for the others (inherent `impl`s, `use`s).
std::optional<std::string> twin_name(std::string_view source, const std::vector<lexer::Token>& tokens,
                                     const ItemSpan& item);

/// What a `cfg!` call decides when it is the whole condition of an `if`:
/// the `if` block alone, or an `if` block and an `else`; `Value` when it is
/// used some other way, as a value the code reads.
enum class CfgBranches { Value, If, IfElse };

/// The branches of the call at bytes [`call_lo`, `call_hi`) of `source`.
CfgBranches cfg_branches(std::string_view source, const std::vector<lexer::Token>& tokens, uint32_t call_lo,
                         uint32_t call_hi);

/// For each of the token indices `at`, in increasing order, the index of the
/// innermost opening delimiter around it, or tokens.size() at the top level.
std::vector<size_t> scopes_of(const std::vector<lexer::Token>& tokens, const std::vector<size_t>& at);

/// Where the code under one gate decided for `--toolchains` is built.
struct GateCoverage {
  static constexpr size_t kNoTwin = SIZE_MAX;
  bool warn = false;  // no toolchain builds it
  // Of a gated item of a name that a twin in its scope builds where it is
  // not: that name and the index of the twin's first gate.
  std::optional<std::string> twin_name;
  size_t twin = kNoTwin;
  CfgBranches branches = CfgBranches::Value;  // of a `cfg!`
  bool true_side = true;                      // false: the side of a `cfg!` that needs it `false`
};

/// For each of the gates `covered` (the index of its use in `uses`, and its
/// outcome), where its code is built: a warning for each that no toolchain
/// keeps, and for each side of twins (gated items of one name in one scope)
/// that is never built while the other is. An item under several gates is
/// built where all of them hold, and reported once: on its first gate that
/// holds nowhere, else on its last.
std::vector<GateCoverage> group_coverage(std::string_view text, const std::vector<lexer::Token>& tokens,
                                         const AttributeRuns& runs, const std::vector<Use>& uses,
                                         const std::vector<std::pair<size_t, Outcome>>& covered);

}  // namespace kg::tool
