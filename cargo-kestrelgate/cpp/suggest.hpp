// What `--fix` would make of a file, as the replacements of suggestions in
// rustc's JSON: the edits of all its rounds as one set against the file as
// it is, shaped so that rustfix, the library behind `cargo fix`, takes them.
// rustfix applies every suggestion of a file at once and refuses any two
// replacements that overlap, so nothing here may overlap either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_audit.hpp"
#include "fix.hpp"
#include "report.hpp"

namespace kg::tool {

/// The edits `b` of the text that `a` makes (`between`), and the edits `a`
/// of some text, as edits of that text: disjoint, in order, with the edits
/// of `a` and `b` that meet merged into one.
std::vector<Edit> compose(const std::vector<Edit>& a, std::string_view between, const std::vector<Edit>& b);

/// One replacement: the bytes [lo, hi) become `text`; `parts` are the
/// indices of the edits it makes.
struct Replacement {
  uint32_t lo = 0;
  uint32_t hi = 0;
  std::string text;
  std::vector<size_t> parts;
};

/// Whether rustfix 0.6 reads the span [lo, hi) of `source` as rustc's JSON
/// gives its lines. It fails on a span that starts in the indentation of a
/// line, or ends at the start of an indented one, when every line of it is
/// indented (the removal of a whole indented line).
bool rustfix_reads(std::string_view source, uint32_t lo, uint32_t hi);

/// `edits` (disjoint, in order) of `source` as replacements that rustfix
/// reads: a span it would not read has its line break moved to the front or
/// is widened to the ends of its lines, and those that then meet are merged.
/// nullopt when one cannot be so shaped.
std::optional<std::vector<Replacement>> for_rustfix(std::string_view source, const std::vector<Edit>& edits);

/// The suggestions of each finding of a file, in the order reported (a
/// gate's verdict, then the trap above it): `edits` are all of `--fix`'s
/// rounds as edits of `text`, which make `after`. Each rewrite goes to the
/// first finding whose place it changes, and those of none (imports left
/// unused) to the first finding that has one; a finding another's rewrite
/// settles says where that one is. `crates` name kestrelgate, for the path
/// a name that may not be its own is given.
std::vector<Suggested> suggested_rewrites(std::string_view text, const std::string& name, Lines& lines,
                                          const std::vector<Gate>& gates, const Traps& traps,
                                          const std::vector<Edit>& edits, const std::string& after,
                                          const std::vector<std::string>& crates);

}  // namespace kg::tool
