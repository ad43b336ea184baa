// The ten entry points of kestrelgate.h. Nothing may leave them but a stream:
// every failure, an exception included, is answered with a `compile_error!`.
#include "lib.hpp"

#include "attr.hpp"
#include "expand.hpp"
#include "expr.hpp"
#include "token.hpp"

namespace kg::lib {

Result<TokenStream> cfg(const Version& v, TokenStream input) {
  const kg_host* host = input.host();
  IterImpl it(kg::move(input));
  KG_TRY(Expr expr, expand::parse_selector(it));
  return TokenStream::parse(host, expr.eval(v) ? "true" : "false");
}

Result<TokenStream> attr(const Version& v, TokenStream args, TokenStream item) {
  KG_TRY(AttrArgs parsed, attr::parse(kg::move(args)));
  return expand::try_attr(v, kg::move(parsed), kg::move(item));
}

TokenStream output(const kg_host* host, Result<TokenStream> result) {
  if (result) return kg::move(result).value();
  return kg::move(result).error().into_compile_error(host);
}

}  // namespace kg::lib

namespace {

using kg::Result;
using kg::TokenStream;

// Runs one macro body and is the only place where its error, or anything it
// throws, becomes tokens: an error reports itself, an exception becomes an
// error at the call site, and when even that cannot be built the host gets
// none and reports the failure itself.
template <class Body>
kg_stream guard(const kg_host* host, Body body) noexcept {
  try {
    return kg::lib::output(host, body()).release();
  } catch (...) {
  }
  try {
    kg::Error error = kg::Error::new_(kg::Span::call_site(host), "kestrelgate failed while expanding this macro");
    return kg::move(error).into_compile_error(host).release();
  } catch (...) {
    return kg_stream{};
  }
}

kg_stream selector_attribute(const kg_host* host, const char* name, kg_stream args, kg_stream item) noexcept {
  return guard(host, [&]() -> Result<TokenStream> {
    // Owned before anything can throw, so both are released on every path.
    TokenStream a(host, args);
    TokenStream i(host, item);
    return kg::expand::cfg(kg::COMPILER_VERSION, name, kg::move(a), kg::move(i));
  });
}

}  // namespace

extern "C" {

kg_stream kg_stable(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "stable", args, item);
}
kg_stream kg_beta(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "beta", args, item);
}
kg_stream kg_nightly(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "nightly", args, item);
}
kg_stream kg_since(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "since", args, item);
}
kg_stream kg_before(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "before", args, item);
}
kg_stream kg_not(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "not", args, item);
}
kg_stream kg_any(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "any", args, item);
}
kg_stream kg_all(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return selector_attribute(host, "all", args, item);
}

kg_stream kg_attr(const kg_host* host, kg_stream args, kg_stream item) noexcept {
  return guard(host, [&]() -> Result<TokenStream> {
    TokenStream a(host, args);
    TokenStream i(host, item);
    return kg::lib::attr(kg::COMPILER_VERSION, kg::move(a), kg::move(i));
  });
}

kg_stream kg_cfg(const kg_host* host, kg_stream input) noexcept {
  return guard(host,
               [&]() -> Result<TokenStream> { return kg::lib::cfg(kg::COMPILER_VERSION, TokenStream(host, input)); });
}

}  // extern "C"
