// The GoogleTest fixture every core test derives from: one producer of
// records per test, the answers read back as text, and the compiler
// versions the tests decide against.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "error.hpp"
#include "expand.hpp"
#include "kestrelgate.h"
#include "testing/memhost.hpp"
#include "version.hpp"

namespace kg::testing {

/// The allowance in front of a kept or rewritten item, as a dump.
constexpr const char* kAllowance = "# [allow (clippy :: incompatible_msrv)]";

class HostTest : public ::testing::Test {
 protected:
  void TearDown() override;

  /// The records of `source` by the arguments' rule, as one range.
  TokenRange lex(std::string_view source) { return all_of(mh.lex(source)); }
  /// The records of `source` by the item's rule, as one range.
  TokenRange lex_item(std::string_view source) { return all_of(mh.lex_item(source)); }
  TokenTree lex_tree(std::string_view source) { return mh.lex_tree(source); }
  std::string text(Span span) const { return mh.text_of(span); }
  std::string dump(TokenTree tree) const { return mh.dump(tree); }
  std::string dump(TokenRange range) const { return mh.dump(range); }
  std::string rest_of(IterImpl& it) const { return mh.dump_rest(it); }

  /// `message @ fixture`, the fixture with the error's start and end marked <<...>>.
  std::string describe(const Error& error) const;
  /// For an error answer, "message @ marked fixture" as `describe` puts it;
  /// otherwise a note of what the answer is.
  std::string compile_error(const kg_answer& answer) const;

  /// The output that the compiler's side builds for `answer` to the call
  /// `input`, dumped; an error as `compile_error` puts it.
  std::string render(const kg_answer& answer, const kg_input& input) const;
  /// The same for a body's result.
  std::string render(const Result<Answer>& result, const kg_input& input) const;
  /// The predicate of `answer`'s pieces, dumped as `render` dumps trees.
  std::string predicate(const kg_answer& answer, const kg_input& input) const;
  /// The predicate of `len` pieces whose trees are records of `args`.
  std::string predicate(const kg_piece* pieces, uint32_t len, const Records& args) const;
  /// Where a body writes the predicate of the call `input`.
  static Pieces pieces_of(const kg_input& input) { return Pieces{input.pieces, input.pieces_capacity, 0}; }

  MemHost mh;
};

/// The compilers the tests decide against.
constexpr Version stable_version(uint16_t minor, uint16_t patch) { return Version{minor, patch, Channel{}}; }
constexpr Version beta_version(uint16_t minor) { return Version{minor, 0, Channel{Channel::Kind::Beta, Date{}}}; }
constexpr Version nightly_version(uint16_t minor, Date date) {
  return Version{minor, 0, Channel{Channel::Kind::Nightly, date}};
}
constexpr Version dev_version(uint16_t minor) { return Version{minor, 0, Channel{Channel::Kind::Dev, Date{}}}; }

constexpr Version kStable = stable_version(93, 1);
constexpr Version kBeta = beta_version(94);
constexpr Version kNightly = nightly_version(95, Date{2025, 1, 1});
constexpr Version kDev = dev_version(95);

/// "stable 1.93.1", "nightly 1.95.0 2025-01-01": for SCOPED_TRACE.
std::string describe(const Version& v);

}  // namespace kg::testing
