// Reports in the compiler's style: `level: message`, the place as
// `file:line:column`, the source line with a caret under the range, and what
// to do; and the same facts as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// The lines of one text, found on first use.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  Location locate(Range range);
  /// Line `line` without its line break.
  std::string_view line(uint32_t line);
  /// The offset line `line` starts at.
  uint32_t start(uint32_t line);

 private:
  void index();
  std::string_view text_;
  std::vector<uint32_t> starts_;  // the offset each line starts at
};

struct Diagnostic {
  std::string_view level;  // "warning" or "error"
  std::string message;
  std::string file;  // empty: no `-->` line
  Range range;
  std::string help;  // empty: none
};

/// The diagnostic as the compiler prints one, ending in a newline.
std::string render(const Diagnostic& d, Lines& lines);

/// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace kg::tool
