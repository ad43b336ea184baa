// How the fuzzer's bytes become one macro call: which macro, the compiler
// version it decides against, and the token trees of its arguments and item.
// Every input decodes to source text that the in-memory host lexes, and the
// trees can hold anything a compiler hands a macro, invisibly delimited
// groups at any depth included, which no source file can write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/memhost.hpp"
#include "version.hpp"

namespace kg::fuzz {

/// The ten macros in the order the library registers them.
enum class Macro : uint8_t { Stable, Beta, Nightly, Since, Before, Not, Any, All, Attr, Cfg };
constexpr size_t kMacros = 10;

/// The macro's name as users write it.
const char* name(Macro macro);

/// One macro call. `args` and `item` are source text for MemHost::lex, with
/// `«` and `»` around invisible groups; `cfg` reads only `args`.
struct Case {
  Macro macro = Macro::Cfg;
  Version version;
  std::string args;
  std::string item;
};

/// The call that `data` describes. The layout: one byte for the macro, five
/// for the version, then a token program for the arguments, a zero byte, and
/// a token program for the item (see input.cpp).
Case decode(const uint8_t* data, size_t size);

/// The input that decodes to `macro` on `version` with trees like `args` and
/// `item`: same kinds, texts, delimiters and spacing.
std::vector<uint8_t> encode(Macro macro, const Version& version, const std::vector<testing::View>& args,
                            const std::vector<testing::View>& item);

/// Source text that lexes to trees like `trees`.
std::string text_of(const std::vector<testing::View>& trees);

}  // namespace kg::fuzz
