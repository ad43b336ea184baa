/*
 * Reads a release number, `1.34` or `1.34.2`, from a token iterator. read() answers none at the
 * first mismatch, and parse() turns that into one error on the whole argument group.
 */
#include "release.hpp"

#include "number.hpp"
#include "token.hpp"

namespace kg::release {

namespace {
Optional<Release> read(IterImpl& it) {
  Result<TokenTree> first = token::parse_literal(it);
  if (!first) return none;
  Str text = first.value().text();
  if (!text.starts_with("1.")) return none;
  // substr(2) drops the `1.`, leaving `34` of `1.34`; the bound of 65535 keeps the cast to
  // uint16_t lossless.
  Optional<uint32_t> minor = number::decimal(text.substr(2), 65535);
  if (!minor) return none;
  Release release{static_cast<uint16_t>(*minor), none};
  // `1.34.2` arrives as the literal `1.34`, a `.` and the literal `2`.
  if (token::parse_optional_punct(it, '.')) {
    Result<TokenTree> second = token::parse_literal(it);
    if (!second) return none;
    Optional<uint32_t> patch = number::decimal(second.value().text(), 65535);
    if (!patch) return none;
    release.patch = static_cast<uint16_t>(*patch);
  }
  return release;
}
}  // namespace

Result<Release> parse(const Group& group, IterImpl& it) {
  if (Optional<Release> r = read(it)) return *r;
  return Error::group(group, "expected rustc release number, like 1.31");
}

}  // namespace kg::release
