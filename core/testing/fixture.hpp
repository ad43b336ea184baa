// The GoogleTest fixture every core test derives from: one in-memory host per
// test, checked afterwards for misused and leaked handles, and the compiler
// versions the tests decide against.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "error.hpp"
#include "lib.hpp"
#include "testing/memhost.hpp"
#include "version.hpp"

namespace kg::testing {

class HostTest : public ::testing::Test {
 protected:
  /// Fails the test on any handle misuse or on anything still live.
  void TearDown() override;

  const kg_host* host() const { return mh.host(); }
  TokenStream lex(std::string_view source) { return mh.lex(source); }
  TokenTree lex_tree(std::string_view source) { return mh.lex_tree(source); }
  std::string text(Span span) const { return mh.text_of(span); }
  std::string dump(const TokenStream& stream) const { return mh.dump(stream); }
  std::string dump(const TokenTree& tree) const { return mh.dump(tree); }

  /// What the entry point would answer for a body's result.
  TokenStream output(Result<TokenStream> result) { return lib::output(host(), std::move(result)); }

  /// `message @ fixture`, the fixture with the error's start and end marked <<...>>.
  std::string describe(const Error& error) const;

  /// For a stream that is exactly `core::compile_error ! { "message" }` with the
  /// spans an error gives it, "message @ marked fixture" as `describe` puts
  /// it; otherwise a note of what is wrong with it.
  std::string compile_error(const TokenStream& out) const;

  /// No misuse so far and exactly `streams` streams live, nothing else.
  ::testing::AssertionResult only_live(size_t streams) const;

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
