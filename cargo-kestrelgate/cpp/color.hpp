// Colour as cargo shows it on a terminal: `--color auto|always|never`, else
// `CARGO_TERM_COLOR`, else auto, which `NO_COLOR` turns off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace kg::tool {

/// Whether to paint what goes to the stream `fd`: `flag` is the value of
/// `--color`, `term_color` of `CARGO_TERM_COLOR`, `no_color` of `NO_COLOR`,
/// `term` of `TERM`. A Failure for a value that is none of the three.
Expected<bool> use_color(const std::optional<std::string>& flag, const std::optional<std::string>& term_color,
                         const std::optional<std::string>& no_color, const std::optional<std::string>& term, bool tty);

/// Whether `fd` is a terminal.
bool is_terminal(int fd);

/// A diagnostic in the compiler's layout, painted as the compiler paints
/// one: the level in its colour, the message bold, the gutter blue.
std::string paint(std::string_view text);

}  // namespace kg::tool
