// What a macro call may answer: one `compile_error!` with one of the
// library's messages, or the success shape of that macro, each field
// checked against the records that went in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.hpp"
#include "input.hpp"
#include "kestrelgate.h"

namespace kg::fuzz {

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
    WithAttribute,  // attr: the allowance, the cfg_attr of argument records [first, last), the item
    WithConst,      // attr: the allowance, the item with `const` of `span` in front of item record `first`
    Malformed,      // none of these; `message` says what is wrong
    Predicate,      // a selector attribute's `#[cfg(…)]` or cfg!'s `core::cfg!(…)` of `predicate`
  };
  Kind kind = Malformed;
  std::string message;
  // Predicate, and WithAttribute or WithConst under one: the predicate's
  // pieces, each tree as its text and span, so that calls on copies of the
  // same records compare.
  std::string predicate;
  bool each = false;  // WithAttribute: one `cfg_attr` for each attribute
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t span = 0;      // Error: where it starts; WithConst: the user's `const`
  uint32_t end_span = 0;  // Error: where it ends
};

/// Reads `answer`, which `macro` gave to `input`, as one of the shapes that
/// macro may answer with; every record index and span in it must be one of
/// `input`'s, or the call site.
Answer read_answer(Macro macro, const kg_input& input, const kg_answer& answer);

/// A short name of the kind, for failure reports.
const char* kind_name(Answer::Kind kind);

/// The kind and every field that the kind uses the same.
bool same(const Answer& a, const Answer& b);

/// The answer as one line, for failure reports.
std::string describe(const Answer& a);

/// The records of [begin, end) as the core's cursor gives them, by index:
/// each invisible group replaced by its contents.
std::vector<uint32_t> flatten(const Records& records, uint32_t begin, uint32_t end);

constexpr size_t kNoFn = static_cast<size_t>(-1);

/// Where `const` goes in the flattened item: in front of the rising run of
/// qualifiers just before its first top-level `fn`; kNoFn without one.
size_t const_position(const Records& item, const std::vector<uint32_t>& flat_item);

/// In the flattened arguments of `attr`, the position of the comma that ends
/// a selector of one or two trees; 0 when there is none.
size_t selector_end(const Records& args, const std::vector<uint32_t>& flat_args);

}  // namespace kg::fuzz
