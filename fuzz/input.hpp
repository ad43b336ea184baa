// How the fuzzer's bytes become one macro call: which macro, the compiler
// version it decides against, and the token records of its arguments and
// item. The trees can hold anything a compiler hands a macro, invisibly
// delimited groups at any depth included, which no source file can write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host.hpp"
#include "kestrelgate.h"
#include "records.hpp"
#include "version.hpp"

namespace kg::fuzz {

/// The ten macros in the order the library registers them.
enum class Macro : uint8_t { Stable, Beta, Nightly, Since, Before, Not, Any, All, Attr, Cfg };
constexpr size_t kMacros = 10;

/// The macro's name as users write it.
const char* name(Macro macro);

/// One macro call: its records, and as source text (`«` and `»` around
/// invisible groups) for reports; `cfg` reads only the arguments.
struct Case {
  Macro macro = Macro::Cfg;
  Version version;
  std::string args;
  std::string item;
  records::Call call;  // spans as byte ranges of `args`, a line break, then `item`
};

/// The call that `data` describes. The layout: one byte for the macro, five
/// for the version, then a token program for the arguments, a zero byte, and
/// a token program for the item (see input.cpp). The records are those the
/// records producer makes of the texts, built straight from the program.
Case decode(const uint8_t* data, size_t size);

/// The input that decodes to `macro` on `version` with trees like the
/// records `args` and `item`, both made by the arguments' rule: same kinds,
/// texts, delimiters and spacing.
std::vector<uint8_t> encode(Macro macro, const Version& version, const Records& args, const Records& item);

/// A call's records as the bytes make them, the contract kept or not.
struct RawCall {
  Macro macro = Macro::Cfg;
  std::vector<kg_token> args;
  std::vector<kg_token> item;
  std::string text;
  bool null_args = false;  // pass no pointer for the arguments, whatever their count
  bool null_item = false;
  bool null_text = false;
  mutable std::vector<kg_piece> pieces;  // room for a predicate, as the compiler's side gives it

  kg_input input() const {
    pieces.resize(KG_PIECES_FOR(args.size()));
    return kg_input{null_args ? nullptr : args.data(),
                    static_cast<uint32_t>(args.size()),
                    null_item ? nullptr : item.data(),
                    static_cast<uint32_t>(item.size()),
                    null_text ? nullptr : text.data(),
                    text.size(),
                    pieces.data(),
                    static_cast<uint32_t>(pieces.size())};
  }
};

/// The records that `data` describes, most of them close to the contract.
/// The layout: one byte for the macro, one of flags, one for the number of
/// argument records, one for the length of the text, which is the input's
/// last bytes; between them six bytes for each record (see input.cpp).
RawCall decode_records(const uint8_t* data, size_t size);

/// The input that decodes to `macro` with records like `args` and `item`:
/// same kinds, texts, delimiters, spacing and groups; empty when the layout
/// cannot write them, as for more than 255 argument records, a group of more
/// than 223 records, a text of more than 23 bytes or 255 bytes of texts.
std::vector<uint8_t> encode_records(Macro macro, const Records& args, const Records& item);

}  // namespace kg::fuzz
