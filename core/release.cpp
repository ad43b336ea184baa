#include "release.hpp"

#include "token.hpp"
#include "version.hpp"

namespace kg::release {

namespace {
std::optional<Release> read(IterImpl& it) {
  Result<TokenTree> first = token::parse_literal(it);
  if (!first) return std::nullopt;
  std::string_view text = first.value().text();
  if (text.substr(0, 2) != "1.") return std::nullopt;
  std::optional<uint32_t> minor = version::decimal(text.substr(2), 65535);
  if (!minor) return std::nullopt;
  Release release{static_cast<uint16_t>(*minor), std::nullopt};
  // `1.34.2` arrives as the literal `1.34`, a `.` and the literal `2`.
  if (token::parse_optional_punct(it, '.')) {
    Result<TokenTree> second = token::parse_literal(it);
    if (!second) return std::nullopt;
    std::optional<uint32_t> patch = version::decimal(second.value().text(), 65535);
    if (!patch) return std::nullopt;
    release.patch = static_cast<uint16_t>(*patch);
  }
  return release;
}
}  // namespace

Result<Release> parse(TokenTree group, IterImpl& it) {
  if (std::optional<Release> r = read(it)) return *r;
  return Error::group(std::move(group), "expected rustc release number, like 1.31");
}

}  // namespace kg::release
