// The bodies of the two macros that are not selector attributes, and the one
// place where a body's error becomes the tokens the compiler reports; the ten
// C entry points of kestrelgate.h call these with the compiled-in version.
#pragma once

#include "error.hpp"
#include "host.hpp"
#include "version.hpp"

namespace kg::lib {

/// `cfg!(selector)`: the identifier `true` or `false`.
Result<TokenStream> cfg(const Version& v, TokenStream input);
/// `#[attr(selector, attribute)]` on `item`.
Result<TokenStream> attr(const Version& v, TokenStream args, TokenStream item);

/// What a macro answers for `result`: its output, or the error as the
/// invocation that reports it.
TokenStream output(const kg_host* host, Result<TokenStream> result);

}  // namespace kg::lib
