#include "version.hpp"

// Written by the build: the verbatim output of `rustc -vV` of the compiler
// that builds the library, as the string literal KESTRELGATE_RUSTC_VV.
#include "rustc_version.inc"

namespace kg {

namespace {
constexpr Optional<Version> kBuiltWith = version::read_rustc_vv(KESTRELGATE_RUSTC_VV);
static_assert(kBuiltWith.has_value(), "kestrelgate: cannot read the compiler version from `rustc -vV`");
}  // namespace

const Version COMPILER_VERSION = *kBuiltWith;

}  // namespace kg
