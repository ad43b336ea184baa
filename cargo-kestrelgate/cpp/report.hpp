// Reports in the compiler's style: `level: message`, the place as
// `file:line:column`, the source line with a caret under the range, and what
// to do; and the same facts as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quote.hpp"
#include "source_host.hpp"

namespace kg::tool {

/// A place in a file: lines from 1, columns from 1 in characters; the end is
/// the column just after the range.
struct Location {
  uint32_t line = 1;
  uint32_t column = 1;
  uint32_t end_line = 1;
  uint32_t end_column = 1;
};

/// The lines of one text, found on first use. Only every 64th line's start
/// is kept, and places asked for in source order are found by counting on
/// from the last: a file of short lines costs no index the size of the file.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  Location locate(Range range);
  /// Line `line` without its line break.
  std::string_view line(uint32_t line);
  /// The offset line `line` starts at.
  uint32_t start(uint32_t line);
  /// Whether a line `range` is on is longer than a report shows of it.
  bool windowed(Range range);

 private:
  static constexpr uint32_t kStride = 64;
  void index();
  // Moves the cursor to line `line`, or to the line that holds `offset`.
  void seek_line(uint32_t line);
  void seek_offset(uint32_t offset);
  std::string_view text_;
  std::vector<uint32_t> starts_;  // the offset lines 1, 1 + kStride, ... start at
  uint32_t lines_ = 0;            // how many lines the text has
  uint32_t cursor_line_ = 1;      // a line, and the offset it starts at
  uint32_t cursor_start_ = 0;
  // The last two places located: line (0: none), offset and column.
  struct Place {
    uint32_t line = 0;
    uint32_t offset = 0;
    uint32_t column = 1;
  };
  Place last_[2];
};

/// A rewrite a diagnostic suggests: the bytes `range` of its file become
/// `text`; `applicability` is rustc's word for how sure it is.
struct Suggestion {
  Range range;
  std::string text;
  std::string_view applicability = "MachineApplicable";  // or "MaybeIncorrect"
};

struct Diagnostic {
  std::string_view level;  // "warning", "error" or "note"
  std::string message;
  std::string file;  // empty: no `-->` line
  Range range;
  std::string help;  // empty: none
};

/// What a diagnostic suggests in rustc's JSON: the rewrites its help child
/// carries, and a help of its own that says where the rewrite is when
/// another diagnostic has it.
struct Suggested {
  std::vector<Suggestion> suggestions;
  std::string elsewhere;  // empty: none
};

/// The diagnostic as the compiler prints one, ending in a newline.
std::string render(const Diagnostic& d, Lines& lines);

using quote::put_utf8;
using quote::utf8_sequence;

/// At most this many characters of a source line are shown, around the
/// range marked.
constexpr size_t kShownChars = 120;

/// `text` as a JSON string, quotes included; each byte that is not part of
/// well-formed UTF-8 becomes U+FFFD, so that the output always is.
inline std::string json_string(std::string_view text) { return quote::quoted(text, quote::Dialect::json); }

/// The diagnostic as cargo's short form prints it: `file:line:col: level: message`.
std::string render_short(const Diagnostic& d, const Location& at);

/// The diagnostic as a GitHub Actions workflow command, `::warning file=..::message`,
/// escaped as GitHub requires; `title` names the finding.
std::string render_github(const Diagnostic& d, const Location& at, std::string_view title);

/// The diagnostic as rustc's JSON prints it, one object: `code` names its
/// kind, `note` (empty: none) becomes a child, `rendered` is the human text;
/// its suggestions are spans of the help child, as rustc gives them.
std::string rustc_json(const Diagnostic& d, Lines& lines, std::string_view code, std::string_view note,
                       const std::string& rendered, const Suggested& suggested = {});

}  // namespace kg::tool
