#include "testing/fixture.hpp"

#include <cstdlib>

#include "time.hpp"

namespace kg::testing {

namespace {
// Messages that show an example date show a fixed one while this package name is set.
const bool kFixedExampleDate = [] { return setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1) == 0; }();
}  // namespace

void HostTest::TearDown() {
  EXPECT_TRUE(kFixedExampleDate);
  EXPECT_TRUE(only_live(0)) << "after the test";
}

std::string HostTest::describe(const Error& error) const {
  return error.message() + " @ " + mh.mark(error.start(), error.end());
}

std::string HostTest::compile_error(const TokenStream& out) const {
  std::vector<View> v = mh.view(out);
  if (v.size() != 6) return "<not six trees: " + dump(out) + ">";
  const View& krate = v[0];
  const View& ident = v[3];
  const View& bang = v[4];
  const View& braces = v[5];
  auto punct = [](const View& p, const char* text, Spacing spacing) {
    return p.kind == TreeKind::Punct && p.text == text && p.spacing == spacing;
  };
  if (krate.kind != TreeKind::Ident || krate.text != "core" || !punct(v[1], ":", Spacing::Joint) ||
      !punct(v[2], ":", Spacing::Alone) || ident.kind != TreeKind::Ident || ident.text != "compile_error" ||
      !punct(bang, "!", Spacing::Alone) || braces.kind != TreeKind::Group || braces.delimiter != Delimiter::Brace ||
      braces.inner.size() != 1 || braces.inner[0].kind != TreeKind::Literal)
    return "<not a core::compile_error! invocation: " + dump(out) + ">";
  for (size_t k = 0; k < 5; ++k)
    if (v[k].at != ident.at) return "<`" + v[k].text + "` not at the start span>";
  if (braces.open_at != braces.at || braces.close_at != braces.at || braces.inner[0].at != braces.at)
    return "<braces and message not all at the end span>";
  std::string literal = braces.inner[0].text;
  // The message back out of its quotes; fixtures need no more than \" and \\.
  std::string message;
  for (size_t k = 1; k + 1 < literal.size(); ++k) {
    if (literal[k] == '\\') ++k;
    message += literal[k];
  }
  return message + " @ " + mh.mark(ident.at, braces.at);
}

::testing::AssertionResult HostTest::only_live(size_t streams) const {
  Live live = mh.live();
  if (mh.misuses() != 0) return ::testing::AssertionFailure() << "handles misused:\n" << mh.misuse_log();
  if (live.streams != streams || live.trees != 0 || live.iters != 0)
    return ::testing::AssertionFailure() << "live handles: " << live.streams << " streams (want " << streams << "), "
                                         << live.trees << " trees, " << live.iters << " iterators";
  return ::testing::AssertionSuccess();
}

std::string describe(const Version& v) {
  static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
  std::string out = kChannels[static_cast<int>(v.channel.kind)];
  out += " 1." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (v.channel.kind == Channel::Kind::Nightly) out += " " + v.channel.date.text();
  return out;
}

}  // namespace kg::testing
