// The bodies of the two macros that are not selector attributes; the ten C
// entry points of kestrelgate.h call these with the compiled-in version.
#pragma once

#include "host.hpp"
#include "version.hpp"

namespace kg::lib {

/// `cfg!(selector)`: the identifier `true` or `false`, or the error.
TokenStream cfg(const Version& v, TokenStream input);
/// `#[attr(selector, attribute)]` on `item`.
TokenStream attr(const Version& v, TokenStream args, TokenStream item);

}  // namespace kg::lib
