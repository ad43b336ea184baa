// The tool's TOML reader on arbitrary bytes: it must end, without a fault,
// in a manifest or in an error on a line of the text; and a comment line
// added at the top must give the same manifest, or the same error one line
// further down.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manifest.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "tool_manifest: %s\ntext (%zu bytes): %.*s\n", what, text.size(),
               static_cast<int>(text.size() > 2000 ? 2000 : text.size()), text.data());
  std::abort();
}

bool same(const kg::tool::Manifest& a, const kg::tool::Manifest& b) {
  return a.package == b.package && a.workspace == b.workspace && a.name == b.name && a.rust_version == b.rust_version &&
         a.rust_version_present == b.rust_version_present && a.rust_version_inherited == b.rust_version_inherited &&
         a.workspace_path == b.workspace_path && a.workspace_rust_version == b.workspace_rust_version &&
         a.workspace_rust_version_present == b.workspace_rust_version_present && a.build == b.build &&
         a.build_disabled == b.build_disabled && a.kestrelgate_aliases == b.kestrelgate_aliases && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kg::tool::Manifest m = kg::tool::read_manifest(text);
  uint32_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!m.error.empty() && (m.error_line < 1 || m.error_line > lines)) fail("an error outside the text", text);
  if (m.error.empty() && m.error_line != 0) fail("a line without an error", text);
  if (m.rust_version && !m.rust_version_present) fail("a rust-version that is not there", text);
  kg::tool::Manifest moved = kg::tool::read_manifest("# a comment line\n" + text);
  if (!same(m, moved)) fail("a comment line on top changed the manifest", text);
  if (!m.error.empty() && moved.error_line != m.error_line + 1)
    fail("a comment line on top did not move the error", text);
  return 0;
}
