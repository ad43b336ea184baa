// The tool's TOML reader, which reads cargo's config files, on arbitrary
// bytes: it must end, without a fault, in a value or in an error on a line
// of the text; and a comment line added at the top must give the same
// value, or the same error one line further down.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "toml.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "tool_toml: %s\ntext (%zu bytes): %.*s\n", what, text.size(),
               static_cast<int>(text.size() > 2000 ? 2000 : text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A key the corpus of manifests holds, and the one cargo's config gives.
  for (auto key : {std::initializer_list<std::string_view>{"package", "rust-version"},
                   std::initializer_list<std::string_view>{"build", "rustc"}}) {
    kg::tool::TomlString t = kg::tool::toml_string(text, key);
    uint32_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (!t.error.empty() && (t.error_line < 1 || t.error_line > lines)) fail("an error outside the text", text);
    if (t.error.empty() && t.error_line != 0) fail("a line without an error", text);
    kg::tool::TomlString moved = kg::tool::toml_string("# a comment line\n" + text, key);
    if (moved.value != t.value || moved.error != t.error) fail("a comment line on top changed the value", text);
    if (!t.error.empty() && moved.error_line != t.error_line + 1)
      fail("a comment line on top did not move the error", text);
  }
  return 0;
}
