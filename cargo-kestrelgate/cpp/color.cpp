/*
 * Decides whether a stream gets colour and adds the escape codes to finished text. The decision
 * takes the option and the environment as arguments and reads nothing itself; the painting works
 * line by line on plain text, recognising the parts of a diagnostic by their layout. The colour
 * found for the level on the first line is carried down to the caret lines.
 */
#include "color.hpp"

#include <unistd.h>

namespace kg::tool {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[1;31m";
constexpr std::string_view kYellow = "\x1b[1;33m";
constexpr std::string_view kBlue = "\x1b[1;34m";
constexpr std::string_view kGreen = "\x1b[1;32m";

// The reset ends every attribute at once, so painted pieces are set side by side and not nested.
std::string wrap(std::string_view color, std::string_view text) {
  return std::string(color) + std::string(text) + std::string(kReset);
}

}  // namespace

Expected<bool> use_color(const std::optional<std::string>& flag, const std::optional<std::string>& term_color,
                         const std::optional<std::string>& no_color, const std::optional<std::string>& term, bool tty) {
  // The option replaces the variable altogether: `--color auto` undoes CARGO_TERM_COLOR=always.
  const std::optional<std::string>& choice = flag ? flag : term_color;
  const std::string from = flag ? "--color" : "CARGO_TERM_COLOR";
  if (choice && *choice == "always") return true;
  if (choice && *choice == "never") return false;
  if (choice && *choice != "auto") return Failure("`" + from + " " + *choice + "`: expected auto, always or never");
  // Comes after `always`, which therefore wins over NO_COLOR. An empty NO_COLOR counts as not set.
  if (no_color && !no_color->empty()) return false;
  return tty && !(term && *term == "dumb");
}

bool is_terminal(int fd) { return isatty(fd) != 0; }

std::string paint(std::string_view text) {
  std::string out;
  std::string_view level_color = kBold;
  bool first = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const bool newline = nl != std::string_view::npos;
    if (first) {
      first = false;
      size_t colon = line.find(": ");
      if (colon != std::string_view::npos) {
        std::string_view level = line.substr(0, colon);
        level_color = level == "error" ? kRed : level == "warning" ? kYellow : level == "note" ? kGreen : kBold;
        // The colon goes with the message: "error: bad" becomes "error" in red and ": bad" in
        // bold. The newline is added here because `continue` skips the end of the loop.
        out += wrap(level_color, level) + wrap(kBold, line.substr(colon)) + (newline ? "\n" : "");
        continue;
      }
    }
    // The gutter: spaces and a line number, then `|`, `-->` or `=`.
    size_t g = 0;
    while (g < line.size() && (line[g] == ' ' || (line[g] >= '0' && line[g] <= '9'))) ++g;
    std::string_view rest = line.substr(g);
    if (rest.substr(0, 3) == "-->") {
      out += wrap(kBlue, line.substr(0, g + 3)) + std::string(rest.substr(3));
    } else if (rest.substr(0, 1) == "|") {
      out += wrap(kBlue, line.substr(0, g + 1));
      std::string_view after = rest.substr(1);
      bool carets =
          after.find('^') != std::string_view::npos && after.find_first_not_of(" ^") == std::string_view::npos;
      // Only a line of nothing but spaces and carets takes the level's colour, so quoted source
      // that contains a `^` stays plain.
      out += carets ? wrap(level_color, after) : std::string(after);
    } else if (rest.substr(0, 1) == "=") {
      // In "= note: text" the `=` turns blue, " note:" bold, and " text" stays plain.
      size_t colon = rest.find(':');
      out += wrap(kBlue, line.substr(0, g + 1));
      if (colon != std::string_view::npos)
        out += wrap(kBold, rest.substr(1, colon)) + std::string(rest.substr(colon + 1));
      else
        out += std::string(rest.substr(1));
    } else {
      out += std::string(line);
    }
    if (newline) out += '\n';
  }
  return out;
}

}  // namespace kg::tool
