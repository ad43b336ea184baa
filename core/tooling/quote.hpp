// String literals of Rust and of JSON, both ways: the one place that writes
// an escape and the one place that reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kg::quote {

/// Whose string literal.
enum class Dialect {
  rust,  // as the compiler prints one
  json,
};

/// The length of the well-formed UTF-8 sequence at `text[i]`, or 0 when the
/// byte there starts none (overlong forms, surrogates and code points above
/// U+10FFFF included).
size_t utf8_sequence(std::string_view s, size_t i);

/// Appends the code point `cp` (at most U+10FFFF) to `out` as UTF-8.
void put_utf8(std::string& out, uint32_t cp);

/// `value` as a string literal of `dialect`, quotes included. In JSON each
/// byte that is not part of well-formed UTF-8 becomes U+FFFD, so that the
/// output always is.
std::string quoted(std::string_view value, Dialect dialect);

/// The value of the Rust string literal `token`, raw or not; nullopt for
/// other literals and for the escapes no path needs (`\0`, `\x..`, `\u{..}`).
std::optional<std::string> rust_value(std::string_view token);

/// Reads the JSON string whose opening quote is at `s[i]`, its value
/// appended to `out`, `i` moved past the closing quote. On failure, what is
/// wrong, with `i` at the byte it is found at.
std::optional<std::string> read_json(std::string_view s, size_t& i, std::string& out);

}  // namespace kg::quote
