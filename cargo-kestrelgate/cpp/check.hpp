// One use of a macro, read with the library's own grammar and decided over a
// range of compilers; and a selector on its own, as `eval` reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.hpp"
#include "expr.hpp"
#include "lexer.hpp"
#include "scan.hpp"
#include "source_host.hpp"

namespace kg::tool {

struct Outcome {
  enum class Kind {
    Always,     // the selector holds on every compiler in range
    Never,      // on none
    Depends,    // on some
    Malformed,  // the library would reject the use; `message` says why
    Skipped,    // the selector is a macro variable, known only when expanded
    Unsure,     // the name may not be kestrelgate's; `message` says why
  };
  Kind kind = Kind::Depends;
  Macro macro = Macro::Cfg;
  bool constness = false;  // `attr(selector, const)`
  Range mark;              // what a report underlines: the selector, or what the error points at
  std::string selector;    // as written, on one line
  std::string message;     // Malformed: the library's message
  std::vector<bool> kept;  // whether it holds on each of the versions asked about; empty when not decided
  // Where its `cfg(P)` operands decide, on each of those versions (`kept`
  // is false there); empty when it has none.
  std::vector<bool> open;
  // Depends: the `#[cfg]` predicate the selector comes to over the range,
  // when the version settles and only its `cfg(P)` operands decide.
  std::string cfg_only;
};

/// Reads and decides `use` in the file `source` with `tokens`, through `host`
/// (a host over the same file), and on each of `versions`.
Outcome check_use(std::string_view source, const std::vector<lexer::Token>& tokens, const Use& use, SourceHost& host,
                  Floor floor, Channels channels, const std::vector<Version>& versions = {});

/// Whether `o` may hold on each of the versions asked about: where it holds,
/// and where its `cfg(P)` operands decide.
std::vector<bool> may_hold(const Outcome& o);

/// A selector read from text as `cfg!` reads its input: the expression, or
/// the message and the range it points at.
struct Parsed {
  std::optional<Expr> expr;
  std::string message;
  Range mark;
};

/// Reads the selector `text`, whose lexer output is `lexed`.
Parsed parse_selector(std::string_view text, const lexer::Lexed& lexed);

/// `text` with each run of whitespace made one space, and trimmed.
std::string one_line(std::string_view text);

}  // namespace kg::tool
