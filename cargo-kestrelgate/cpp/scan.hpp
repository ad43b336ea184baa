// Finding the uses of the ten macros in one file's tokens: by their full
// path, by the names `use` brings in, and through crate aliases, module by
// module and block by block as Rust resolves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer.hpp"

namespace kg::tool {

enum class Macro : uint8_t { Stable, Beta, Nightly, Since, Before, Not, Any, All, Attr, Cfg };

/// The name the library registers the macro under.
std::string_view macro_name(Macro m);

constexpr size_t kNoArgs = static_cast<size_t>(-1);

/// One use of a macro.
struct Use {
  Macro macro = Macro::Cfg;
  uint32_t call_lo = 0;  // the call site: the whole attribute or invocation
  uint32_t call_hi = 0;
  size_t name = 0;        // token index of the path's last segment
  size_t args = kNoArgs;  // token index of the arguments' opening delimiter
};

/// How deep delimiters may nest in a file the scanner reads: far deeper
/// than any source the compiler itself reads with its default stack.
constexpr size_t kMaxNesting = 2048;

/// The index of the first opening delimiter nested deeper than
/// kMaxNesting, if any.
std::optional<size_t> too_deep(const std::vector<lexer::Token>& tokens);

/// Every use in `tokens`, in source order; none when they nest too deep. `crates` are the names the
/// package knows kestrelgate by: "kestrelgate" and any dependency rename.
std::vector<Use> find_uses(std::string_view source, const std::vector<lexer::Token>& tokens,
                           const std::vector<std::string>& crates);

}  // namespace kg::tool
