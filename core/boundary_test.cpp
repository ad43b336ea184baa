// The C entry points as the compiler meets them: whatever fails underneath,
// a host that cannot make a token or the core's own memory running out, each
// call answers with one `compile_error!` or, when even that cannot be built,
// with no stream, and releases every handle it was given. Calls on many
// threads at once answer exactly as one at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kestrelgate.h"
#include "testing/faulthost.hpp"
#include "testing/fixture.hpp"

// ThreadSanitizer brings its own operator new, which cannot be replaced.
#if defined(__SANITIZE_THREAD__)
#define KG_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KG_OWN_NEW 0
#endif
#endif
#ifndef KG_OWN_NEW
#define KG_OWN_NEW 1
#endif

namespace {

// The core's own allocations, counted and failed on request; the host's are
// spared, since the compiler's side does not throw into the core.
size_t g_core_allocations = 0;
size_t g_fail_core_allocation = 0;  // 0: none
bool g_counting = false;

}  // namespace

#if KG_OWN_NEW
namespace {

void* allocate(size_t size) {
  if (g_counting && !kg::testing::FaultHost::inside_host() && ++g_core_allocations == g_fail_core_allocation)
    throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form, so that no allocation of the runtime's own meets our delete.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace kg {
namespace {

using testing::FaultHost;
using testing::MemHost;

using Entry = kg_stream (*)(const kg_host*, kg_stream, kg_stream) noexcept;

// `cfg!` takes one stream; the item of its rows is released unread.
kg_stream cfg_entry(const kg_host* host, kg_stream input, kg_stream item) noexcept {
  host->release_stream(host->ctx, item);
  return kg_cfg(host, input);
}

struct Row {
  Entry entry;
  const char* macro;
  const char* args;
  const char* item;
};

// Every macro on its main paths: kept, removed, rewritten, and the errors of
// each reader, whatever the compiled-in version decides.
const Row kRows[] = {
    {kg_stable, "stable", "", "#[derive(Debug)] struct S;"},
    {kg_stable, "stable", "1.93.1", "fn f() {}"},
    {kg_stable, "stable", "x", "fn f() {}"},
    {kg_beta, "beta", "", "struct S;"},
    {kg_beta, "beta", "1.0", "struct S;"},
    {kg_nightly, "nightly", "«2025-01-01»", "struct S;"},
    {kg_nightly, "nightly", "2025-13-01", "struct S;"},
    {kg_since, "since", "1.34", "/// doc\npub fn f() {}"},
    {kg_since, "since", "2025-01-01,", "struct S;"},
    {kg_since, "since", "x", "struct S;"},
    {kg_since, "since", "", "struct S;"},
    {kg_before, "before", "1.50", "mod m { fn f() {} }"},
    {kg_not, "not", "stable", "struct S;"},
    {kg_not, "not", "stable, beta", "struct S;"},
    {kg_any, "any", "beta, nightly, not(stable)", "struct S;"},
    {kg_any, "any", "stable beta", "struct S;"},
    {kg_all, "all", "since(1.0), before(1.9999)", "impl S {}"},
    {kg_all, "all", "any(all(not(since(1.0)))), stable", "struct S;"},
    {kg_attr, "attr", "all(), inline", "fn f() {}"},
    {kg_attr, "attr", "all(), repr(C), repr(packed)", "struct S(u8);"},
    {kg_attr, "attr", "any(), inline", "fn f() {}"},
    {kg_attr, "attr", "all(), const", "pub «unsafe» extern \"C\" fn f() {}"},
    {kg_attr, "attr", "since(1.0), const,", "struct S;"},
    {kg_attr, "attr", "all(), const inline", "fn f() {}"},
    {kg_attr, "attr", "stable", "fn f() {}"},
    {kg_attr, "attr", "stable,", "fn f() {}"},
    {cfg_entry, "cfg", "any(beta, nightly)", ""},
    {cfg_entry, "cfg", "«not(since(1.34))»", ""},
    {cfg_entry, "cfg", "nightly(2025-1-1)", ""},
    {cfg_entry, "cfg", "since(1.34.2)", ""},
    {cfg_entry, "cfg", "", ""},
};

constexpr const char* kFailed = "kestrelgate failed while expanding this macro @ <call_site>";

// What one call answered: "no output", the error as "message @ marked
// fixture", or the trees. Releases the output.
std::string outcome(MemHost& mh, kg_stream out) {
  if (out.id == 0) return "no output";
  TokenStream stream(mh.host(), out);
  std::vector<testing::View> v = mh.view(stream);
  if (v.size() == 6 && v[0].text == "core" && v[3].text == "compile_error" && v[4].text == "!" &&
      v[5].delimiter == Delimiter::Brace && v[5].inner.size() == 1) {
    std::string literal = v[5].inner[0].text;
    return literal.substr(1, literal.size() - 2) + " @ " + mh.mark(v[0].at, v[5].at);
  }
  return mh.dump(stream);
}

// Runs `row` through `faults`, which serves the handles of `mh`, and checks
// that nothing is left live or was misused.
std::string run(MemHost& mh, FaultHost& faults, const Row& row) {
  TokenStream args = mh.lex(row.args);
  TokenStream item = mh.lex(row.item);
  std::string got = outcome(mh, row.entry(faults.host(), args.release(), item.release()));
  testing::Live live = mh.live();
  if (mh.misuses() != 0 || live.total() != 0)
    got += " [" + std::to_string(live.total()) + " handles live, misused:\n" + mh.misuse_log() + "]";
  return got;
}

std::string trace(const Row& row) { return std::string(row.macro) + "(" + row.args + ") on `" + row.item + "`"; }

class BoundaryTest : public testing::HostTest {
 protected:
  // The clean answer to `row`, and how many allocating host calls it made.
  std::pair<std::string, size_t> clean(const Row& row) {
    FaultHost faults(host());
    std::string got = run(mh, faults, row);
    EXPECT_NE(got, "no output");
    EXPECT_NE(got, kFailed);
    return {got, faults.allocations()};
  }
};

TEST_F(BoundaryTest, AHostCallThatCannotMakeATokenEndsInOneCompileError) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(trace(row));
    auto [expected, allocations] = clean(row);
    EXPECT_GT(allocations, 0u);
    for (size_t n = 1; n <= allocations; ++n) {
      FaultHost faults(host());
      faults.fail(n, FaultHost::Mode::Once);
      EXPECT_EQ(run(mh, faults, row), kFailed) << "failing allocation " << n << " of " << allocations;
      EXPECT_EQ(faults.failures(), 1u);
    }
    // Past the last one nothing fails, and the answer is the clean one.
    FaultHost faults(host());
    faults.fail(allocations + 1, FaultHost::Mode::Once);
    EXPECT_EQ(run(mh, faults, row), expected);
  }
}

TEST_F(BoundaryTest, AHostThatStaysDownGetsNoStreamAndKeepsNothing) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(trace(row));
    size_t allocations = clean(row).second;
    for (size_t n = 1; n <= allocations; ++n) {
      FaultHost faults(host());
      faults.fail(n, FaultHost::Mode::FromThenOn);
      EXPECT_EQ(run(mh, faults, row), "no output") << "failing allocations from " << n << " of " << allocations;
    }
  }
}

TEST_F(BoundaryTest, TheCoreRunningOutOfMemoryEndsInOneCompileError) {
  if (!KG_OWN_NEW) GTEST_SKIP() << "operator new is the sanitizer's";
  // One call with the core's allocations counted, the `fail`th of them failing.
  auto call = [this](const Row& row, size_t fail) {
    FaultHost faults(host());
    TokenStream args = lex(row.args);
    TokenStream item = lex(row.item);
    g_core_allocations = 0;
    g_fail_core_allocation = fail;
    g_counting = true;
    kg_stream out = row.entry(faults.host(), args.release(), item.release());
    g_counting = false;
    g_fail_core_allocation = 0;
    return out;
  };
  // A call that keeps or removes an item without reading anything may well
  // allocate nothing; the table as a whole must still reach the core's memory.
  size_t rows_that_allocate = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(trace(row));
    std::string expected = clean(row).first;
    kg_stream out = call(row, 0);
    size_t allocations = g_core_allocations;
    EXPECT_EQ(outcome(mh, out), expected);
    if (allocations > 0) ++rows_that_allocate;
    for (size_t n = 1; n <= allocations; ++n) {
      out = call(row, n);
      EXPECT_EQ(outcome(mh, out), kFailed) << "failing allocation " << n << " of " << allocations;
      EXPECT_TRUE(only_live(0));
    }
  }
  EXPECT_GT(rows_that_allocate, std::size(kRows) / 2);
}

TEST_F(BoundaryTest, CallsOnManyThreadsAnswerAsOneAtATime) {
  std::vector<std::string> expected;
  for (const Row& row : kRows) expected.push_back(clean(row).first);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&answers, t] {
      // Each call has a host of its own, as each macro call has in the compiler.
      for (int round = 0; round < kRounds; ++round) {
        for (const Row& row : kRows) {
          MemHost mh;
          FaultHost faults(mh.host());
          answers[t].push_back(run(mh, faults, row));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(answers[t].size(), kRounds * std::size(kRows));
    for (size_t k = 0; k < answers[t].size(); ++k) {
      const Row& row = kRows[k % std::size(kRows)];
      EXPECT_EQ(answers[t][k], expected[k % std::size(kRows)]) << "thread " << t << ": " << trace(row);
    }
  }
}

}  // namespace
}  // namespace kg
