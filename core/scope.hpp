// `#[scope]`: the gates inside an item, decided where the compiler's own
// `#[cfg]` and `#[cfg_attr]` stand. Nothing of the item is parsed: each gate
// becomes, in place, the conditional attribute that means what it means, and
// the compiler drops exactly the element that `#[cfg]` would drop.
#pragma once

#include "error.hpp"
#include "host.hpp"
#include "kestrelgate.h"
#include "version.hpp"

namespace kg::scope {

/// The path the gates are written with, as the scope's arguments give it:
/// its idents, a leading `::` left out. Empty stands for `kestrelgate`.
struct Path {
  TokenRange tokens;
};

/// Reads the scope's arguments: nothing, or a path such as `kg` or `::kg`.
Result<Path> parse_path(TokenRange args);

/// Appends to `out` the edits of every gate in `item` written as
/// `#[path::name(..)]`, decided for `v`. Attributes inside attributes and
/// the input of macro calls are not looked into, and `attr(.., const)` is
/// left to the macro itself.
void decide(const Version& v, const Path& path, TokenRange item, kg_edits& out);

}  // namespace kg::scope
