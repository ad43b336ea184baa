// The tool's reader of cargo's JSON on arbitrary bytes: it must end,
// without a fault and however deep the text nests, in facts or in a reason;
// and blanks around the text must change neither.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "metadata.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "tool_metadata: %s\ntext (%zu bytes): %.*s\n", what, text.size(),
               static_cast<int>(text.size() > 2000 ? 2000 : text.size()), text.data());
  std::abort();
}

size_t packages(const kg::tool::Expected<kg::tool::Metadata>& m) { return m ? m->packages.size() + 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kg::tool::Expected<kg::tool::Metadata> m = kg::tool::read_metadata(text);
  if (!m && m.failure().message.empty()) fail("no facts and no reason", text);
  const kg::tool::Expected<kg::tool::Metadata> padded = kg::tool::read_metadata(" \n" + text + "\t\r\n");
  if (packages(m) != packages(padded)) fail("blanks around the text changed what it says", text);
  if (m && m->workspace_root != padded->workspace_root) fail("blanks around the text changed the root", text);
  return 0;
}
