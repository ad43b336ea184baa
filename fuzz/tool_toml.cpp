// The tool's TOML reader, which reads cargo's config files, on arbitrary
// bytes: it must end, without a fault, in a value or in an error on a line
// of the text; and a comment line added at the top must give the same
// value, or the same error one line further down.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "toml.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "tool_toml: %s\ntext (%zu bytes): %.*s\n", what, text.size(),
               static_cast<int>(text.size() > 2000 ? 2000 : text.size()), text.data());
  std::abort();
}

// The line and the reason of a message `line N: why`; nullopt for another.
std::optional<std::pair<uint32_t, std::string>> error_line(const std::string& message) {
  if (message.rfind("line ", 0) != 0) return std::nullopt;
  const size_t colon = message.find(": ");
  if (colon == std::string::npos || colon == 5) return std::nullopt;
  uint32_t line = 0;
  for (size_t k = 5; k < colon; ++k) {
    if (message[k] < '0' || message[k] > '9' || line > 100000000) return std::nullopt;
    line = line * 10 + static_cast<uint32_t>(message[k] - '0');
  }
  return std::pair{line, message.substr(colon + 2)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A key the corpus of manifests holds, and the one cargo's config gives.
  for (auto key : {std::initializer_list<std::string_view>{"package", "rust-version"},
                   std::initializer_list<std::string_view>{"build", "rustc"}}) {
    const kg::tool::Expected<std::optional<std::string>> t = kg::tool::toml_string(text, key);
    const kg::tool::Expected<std::optional<std::string>> moved =
        kg::tool::toml_string("# a comment line\n" + text, key);
    if (static_cast<bool>(t) != static_cast<bool>(moved)) fail("a comment line on top changed whether it reads", text);
    if (t) {
      if (*moved != *t) fail("a comment line on top changed the value", text);
      continue;
    }
    const auto error = error_line(t.failure().message);
    if (!error) fail("an error without its line", text);
    uint32_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (error->first < 1 || error->first > lines) fail("an error outside the text", text);
    const auto moved_error = error_line(moved.failure().message);
    if (!moved_error || moved_error->second != error->second) fail("a comment line on top changed the error", text);
    if (moved_error->first != error->first + 1) fail("a comment line on top did not move the error", text);
  }
  return 0;
}
