// A selector with `cfg(P)` operands as the compiler's own `#[cfg]`
// predicate: each part the version decides becomes `all()` or `any()`, each
// `cfg(P)` becomes P, the user's trees with their spans, and `not`, `any` and
// `all` join them as the selector does. Every macro that puts a selector
// into `#[cfg]`, `#[cfg_attr]` or `cfg!` writes it through here.
#pragma once

#include "error.hpp"
#include "expr.hpp"
#include "kestrelgate.h"
#include "version.hpp"

namespace kg {

/// The caller's array that a predicate is written into.
struct Pieces {
  kg_piece* data = nullptr;
  uint32_t capacity = 0;
  uint32_t len = 0;
};

namespace predicate {

/// Appends to `out` the predicate of `selector`, decided for `v` where the
/// version decides: `any(cfg(feature = "x"), nightly)` on a stable compiler
/// is `any(feature = "x", any())`. A subtree without a `cfg(P)` is one piece.
/// Fails only when `out` is too small, which KG_PIECES_FOR rules out.
Status append(const Version& v, const Expr& selector, Pieces& out);

}  // namespace predicate
}  // namespace kg
