// The bodies of the two macros that are not selector attributes, the check
// of a call's records, and the one place where a body's error becomes the
// answer; the C entry points of kestrelgate.h call these with the
// compiled-in version.
#pragma once

#include "error.hpp"
#include "expand.hpp"
#include "host.hpp"
#include "kestrelgate.h"
#include "version.hpp"

namespace kg::lib {

/// `cfg!(selector)`: KG_TRUE or KG_FALSE; with a `cfg(P)` operand,
/// KG_CFG_MACRO with the predicate written to `pieces`.
Result<Answer> cfg(const Version& v, TokenRange input, Pieces* pieces = nullptr);
/// `#[attr(selector, attribute)]` on `item`.
Result<Answer> attr(const Version& v, TokenRange args, TokenRange item, Pieces* pieces = nullptr);

/// `#[scope(path)]` on `item`: KG_EDITS, its edits written to `edits`.
Result<Answer> scope(const Version& v, TokenRange args, TokenRange item, kg_edits& edits);

/// Whether `input` keeps the rules of kestrelgate.h, so that the core may
/// read it: known kinds, delimiters and spacing, every group's end after it
/// and inside the group around it, every text inside the text.
bool well_formed(const kg_input& input);

/// Fills `out` for `result`: its answer, or the error that reports itself.
void output(const Result<Answer>& result, kg_answer& out);

/// Fills `out` with the error that stands for a failure of the core itself.
void failed(kg_answer& out);

}  // namespace kg::lib
