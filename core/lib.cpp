// The ten entry points of kestrelgate.h. Nothing may leave them but a stream:
// every failure, an exception included, is answered with a `compile_error!`.
#include "lib.hpp"

#include <exception>

#include "attr.hpp"
#include "expand.hpp"
#include "expr.hpp"
#include "token.hpp"

namespace kg::lib {

TokenStream cfg(const Version& v, TokenStream input) {
  const kg_host* host = input.host();
  IterImpl it(std::move(input));
  Result<Expr> expr = expr::parse(it);
  if (!expr) return std::move(expr).error().into_compile_error(host);
  if (Status end = token::parse_end(it); !end) return std::move(end).error().into_compile_error(host);
  const char* answer = expr.value().eval(v) ? "true" : "false";
  return TokenStream(TokenTree::ident(host, answer, Span::call_site(host)));
}

TokenStream attr(const Version& v, TokenStream args, TokenStream item) {
  const kg_host* host = item.host();
  Result<AttrArgs> parsed = attr::parse(std::move(args));
  if (!parsed) return std::move(parsed).error().into_compile_error(host);
  Result<TokenStream> out = expand::try_attr(v, std::move(parsed.value()), std::move(item));
  if (!out) return std::move(out).error().into_compile_error(host);
  return std::move(out).value();
}

}  // namespace kg::lib

namespace {

using kg::TokenStream;

// Runs one macro body; anything thrown becomes a compile error at the call site.
template <class Body>
kg_stream guard(const kg_host* host, Body body) noexcept {
  try {
    return body().release();
  } catch (...) {
  }
  try {
    kg::Error error = kg::Error::new_(kg::Span::call_site(host), "kestrelgate failed while expanding this macro");
    return std::move(error).into_compile_error(host).release();
  } catch (...) {
    return 0;  // the host reports the failure itself
  }
}

kg_stream selector_attribute(const kg_host* host, const char* name, kg_stream args, kg_stream item) noexcept {
  return guard(host, [&] {
    // Owned before anything can throw, so both are released on every path.
    TokenStream a(host, args);
    TokenStream i(host, item);
    return kg::expand::cfg(kg::COMPILER_VERSION, name, std::move(a), std::move(i));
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
  return guard(host, [&] {
    TokenStream a(host, args);
    TokenStream i(host, item);
    return kg::lib::attr(kg::COMPILER_VERSION, std::move(a), std::move(i));
  });
}

kg_stream kg_cfg(const kg_host* host, kg_stream input) noexcept {
  return guard(host, [&] { return kg::lib::cfg(kg::COMPILER_VERSION, TokenStream(host, input)); });
}

}  // extern "C"
