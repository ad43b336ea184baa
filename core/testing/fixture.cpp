#include "testing/fixture.hpp"

#include <cstdlib>

namespace kg::testing {

namespace {
// Messages that show an example date show a fixed one while this package name is set.
const bool kFixedExampleDate = [] { return setenv("CARGO_PKG_NAME", "kestrelgate-tests", 1) == 0; }();
}  // namespace

void HostTest::TearDown() {
  EXPECT_TRUE(kFixedExampleDate);
  EXPECT_TRUE(only_live(0)) << "after the test";
}

std::string HostTest::describe(const Error& error) const {
  std::string out = error.message() + " @ " + text(error.start());
  if (error.start() != error.end()) out += " .. " + text(error.end());
  return out;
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
