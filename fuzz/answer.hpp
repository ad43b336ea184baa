// What a macro call may answer, read back from its output trees: one
// `compile_error!` invocation with one of the library's messages, or the
// success shape of that macro, checked tree by tree and span by span against
// the arguments and item that went in.
#pragma once

#include <string>
#include <vector>

#include "input.hpp"
#include "testing/memhost.hpp"

namespace kg::fuzz {

using testing::View;

/// The message of the compile error that the entry points answer with when
/// the core itself fails.
constexpr const char* kFailedMessage = "kestrelgate failed while expanding this macro";

struct Answer {
  enum Kind {
    Error,          // one compile_error!; `message` holds its message
    Kept,           // a selector attribute: the allowance, then the item unchanged
    Removed,        // a selector attribute: nothing
    True,           // cfg!: `true`
    False,          // cfg!: `false`
    Unchanged,      // attr: the item as it came
    WithAttribute,  // attr: the allowance, the cfg_attr of the attribute tokens, the item
    WithConst,      // attr: the allowance, the item with one `const` inserted
    Malformed,      // none of these; `message` says what is wrong
  };
  Kind kind = Malformed;
  std::string message;
};

/// Reads `out`, which `macro` answered to the trees `args` and `item` as they
/// were handed over, as one of the shapes that macro may answer with.
Answer read_answer(Macro macro, const testing::MemHost& mh, const std::vector<View>& args,
                   const std::vector<View>& item, const std::vector<View>& out);

/// A short name of the kind, for failure reports.
const char* kind_name(Answer::Kind kind);

/// Kinds, texts, delimiters, spacing and every span the same.
bool same(const View& a, const View& b);

/// The trees as the core's cursor reads them: each invisible group at the
/// top level replaced by its contents.
std::vector<View> flatten(const std::vector<View>& trees);

constexpr size_t kNoFn = static_cast<size_t>(-1);

/// Where `const` goes in the flattened item: in front of the rising run of
/// qualifiers just before its first top-level `fn`; kNoFn without one.
size_t const_position(const std::vector<View>& flat_item);

/// In the flattened arguments of `attr`, the position of the comma that ends
/// a selector of one or two trees; 0 when there is none.
size_t selector_end(const std::vector<View>& flat_args);

}  // namespace kg::fuzz
