// Colour: when cargo would use it, and what is painted.
#include "color.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kg::tool {
namespace {

using O = std::optional<std::string>;

TEST(UseColor, AsCargoDecides) {
  // (--color, CARGO_TERM_COLOR, NO_COLOR, TERM, a terminal, colour)
  struct Row {
    // An empty optional stands for an option or variable that is not set, which the rows keep
    // apart from one set to the empty string.
    O flag, term_color, no_color, term;
    bool tty;
    bool color;
  };
  // The flag outranks the variables: `always` gives colour despite `never`, `NO_COLOR=1` and no
  // terminal, while `auto` overrides CARGO_TERM_COLOR=always and falls back to the terminal test.
  // An empty NO_COLOR counts as unset.
  const Row rows[] = {
      {{}, {}, {}, {}, true, true},
      {{}, {}, {}, {}, false, false},
      {{}, {}, O("1"), {}, true, false},
      {{}, {}, O(""), {}, true, true},
      {{}, {}, {}, O("dumb"), true, false},
      {{}, O("always"), {}, {}, false, true},
      {{}, O("never"), {}, {}, true, false},
      {O("always"), O("never"), O("1"), {}, false, true},
      {O("never"), O("always"), {}, {}, true, false},
      {O("auto"), O("always"), {}, {}, false, false},
  };
  for (const Row& r : rows) {
    const Expected<bool> color = use_color(r.flag, r.term_color, r.no_color, r.term, r.tty);
    // Stops the test before the dereference below, which throws when the Expected holds a Failure.
    ASSERT_TRUE(color);
    EXPECT_EQ(*color, r.color) << r.flag.value_or("-") << " " << r.term_color.value_or("-") << " "
                               << r.no_color.value_or("-");
  }
  const Expected<bool> unknown = use_color(O("sometimes"), {}, {}, {}, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.failure().message, "`--color sometimes`: expected auto, always or never");
}

TEST(Paint, TheLevelTheMessageAndTheGutter) {
  const std::string plain =
      "warning: `since(1.60)` holds\n"
      " --> src/lib.rs:8:16\n"
      "  |\n"
      "8 | #[kestrelgate::since(1.60)] // a | b ^\n"
      "  |                ^^^^^^^^^^^\n"
      "  |\n"
      "  = help: remove it\n";
  const std::string painted =
      "\x1b[1;33mwarning\x1b[0m\x1b[1m: `since(1.60)` holds\x1b[0m\n"
      "\x1b[1;34m -->\x1b[0m src/lib.rs:8:16\n"
      "\x1b[1;34m  |\x1b[0m\n"
      "\x1b[1;34m8 |\x1b[0m #[kestrelgate::since(1.60)] // a | b ^\n"
      "\x1b[1;34m  |\x1b[0m\x1b[1;33m                ^^^^^^^^^^^\x1b[0m\n"
      "\x1b[1;34m  |\x1b[0m\n"
      "\x1b[1;34m  =\x1b[0m\x1b[1m help:\x1b[0m remove it\n";
  EXPECT_EQ(paint(plain), painted);
  EXPECT_EQ(paint("error: cannot read `x`\n"), "\x1b[1;31merror\x1b[0m\x1b[1m: cannot read `x`\x1b[0m\n");
  // A note is green, as rustc paints one.
  EXPECT_EQ(paint("note: holds on 1.80\n"), "\x1b[1;32mnote\x1b[0m\x1b[1m: holds on 1.80\x1b[0m\n");
}

}  // namespace
}  // namespace kg::tool
