// The C entry points on arbitrary token trees with a host that cannot make a
// token: each allocating host call of the clean run is failed in turn, once
// and from then on. A call whose host failed once answers with the failure's
// one compile error at the call site; a call whose host stays down answers
// with no stream; either way every handle it was given is released.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer.hpp"
#include "input.hpp"
#include "kestrelgate.h"
#include "testing/faulthost.hpp"
#include "testing/memhost.hpp"
#include "time.hpp"

namespace kg::fuzz {
namespace {

using testing::FaultHost;
using testing::MemHost;

// Failure points per input, spread over its allocations; the unit test
// core/boundary_test.cpp tries every one on its fixtures.
constexpr size_t kMaxPoints = 16;

class Run {
 public:
  explicit Run(const Case& c) : c_(c) {}

  void check() {
    FaultHost clean(mh_.host());
    Answer answer = call(clean, "the clean call");
    if (answer.kind == Answer::Malformed) fail("the clean call: " + answer.message);
    if (answer.kind == Answer::Error && answer.message == kFailedMessage) fail("the clean call failed");
    size_t allocations = clean.allocations();
    size_t points = allocations < kMaxPoints ? allocations : kMaxPoints;
    for (size_t k = 0; k < points; ++k) {
      size_t n = 1 + k * allocations / points;
      FaultHost once(mh_.host());
      once.fail(n, FaultHost::Mode::Once);
      Answer failed = call(once, "failing once");
      if (failed.kind != Answer::Error || failed.message != kFailedMessage || !error_at_call_site_)
        fail("failing allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " answered " +
             kind_name(failed.kind) + " " + failed.message);
      FaultHost down(mh_.host());
      down.fail(n, FaultHost::Mode::FromThenOn);
      call(down, "failing from then on");
      if (!no_stream_)
        fail("failing allocations from " + std::to_string(n) + " of " + std::to_string(allocations) +
             " answered a stream");
    }
  }

 private:
  // One call of the entry point through `faults` on fresh trees of the case.
  Answer call(FaultHost& faults, const char* what) {
    using Entry = kg_stream (*)(const kg_host*, kg_stream, kg_stream) noexcept;
    static const Entry kEntries[] = {kg_stable, kg_beta, kg_nightly, kg_since, kg_before,
                                     kg_not,    kg_any,  kg_all,     kg_attr};
    // cfg! reads no item.
    TokenStream args = mh_.lex(c_.args);
    TokenStream item = mh_.lex(c_.macro == Macro::Cfg ? "" : c_.item);
    std::vector<View> args_view = mh_.view(args);
    std::vector<View> item_view = mh_.view(item);
    kg_stream handle{};
    if (c_.macro == Macro::Cfg) {
      handle = kg_cfg(faults.host(), args.release());
      mh_.host()->release_stream(mh_.host()->ctx, item.release());
    } else {
      handle = kEntries[static_cast<size_t>(c_.macro)](faults.host(), args.release(), item.release());
    }
    no_stream_ = handle.id == 0;
    Answer answer{Answer::Malformed, "no stream"};
    error_at_call_site_ = false;
    if (handle.id != 0) {
      TokenStream out(mh_.host(), handle);
      std::vector<View> out_view = mh_.view(out);
      answer = read_answer(c_.macro, mh_, args_view, item_view, out_view);
      error_at_call_site_ = answer.kind == Answer::Error && mh_.text_of(out_view[0].at) == "<call_site>" &&
                            mh_.text_of(out_view[2].at) == "<call_site>";
    }
    testing::Live live = mh_.live();
    if (live.total() != 0 || mh_.misuses() != 0)
      fail(std::string(what) + ": " + std::to_string(live.total()) + " handles live, misused:\n" + mh_.misuse_log());
    return answer;
  }

  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "\n%s: %s\n  args: %s\n  item: %s\n", name(c_.macro), what.c_str(), c_.args.c_str(),
                 c_.item.c_str());
    std::abort();
  }

  const Case& c_;
  MemHost mh_;
  bool no_stream_ = false;
  bool error_at_call_site_ = false;
};

}  // namespace
}  // namespace kg::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kg::fuzz::Case c = kg::fuzz::decode(data, size);
  kg::fuzz::Run(c).check();
  return 0;
}
