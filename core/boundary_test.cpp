// The C entry points as the compiler meets them: whatever fails underneath,
// records that break the contract or the core's own memory running out,
// each call answers, and with exactly one `compile_error!` at the call site
// when it cannot answer otherwise. Calls on many threads at once answer
// exactly as one at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kestrelgate.h"
#include "lib.hpp"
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

// The allocations made during one entry call, counted and failed on request.
size_t g_core_allocations = 0;
size_t g_fail_core_allocation = 0;  // 0: none
bool g_counting = false;

}  // namespace

#if KG_OWN_NEW
namespace {

void* allocate(size_t size) {
  if (g_counting && ++g_core_allocations == g_fail_core_allocation) throw std::bad_alloc();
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

using Entry = void (*)(const kg_input*, kg_answer*) noexcept;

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
    {kg_cfg, "cfg", "any(beta, nightly)", ""},
    {kg_cfg, "cfg", "«not(since(1.34))»", ""},
    {kg_cfg, "cfg", "nightly(2025-1-1)", ""},
    {kg_cfg, "cfg", "since(1.34.2)", ""},
    {kg_cfg, "cfg", "", ""},
};

constexpr const char* kFailed = "kestrelgate failed while expanding this macro @ <call_site>";

std::string trace(const Row& row) { return std::string(row.macro) + "(" + row.args + ") on `" + row.item + "`"; }

class BoundaryTest : public testing::HostTest {
 protected:
  // One call of `entry` on `input`, its answer rendered. The answer starts
  // out as garbage, so that a field the core leaves unwritten shows.
  std::string call(Entry entry, const kg_input& input) {
    kg_answer answer;
    memset(&answer, 0xAB, sizeof answer);
    entry(&input, &answer);
    return render(answer, input);
  }
  std::string call(const Row& row) { return call(row.entry, mh.call(row.args, row.item)); }
};

TEST_F(BoundaryTest, EveryRowAnswersAsItsBody) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(trace(row));
    const kg_input& in = mh.call(row.args, row.item);
    std::string got = call(row.entry, in);
    EXPECT_NE(got, kFailed);
    TokenRange args = all_of(mh.args_of(in));
    TokenRange item = all_of(mh.item_of(in));
    const Version& v = COMPILER_VERSION;
    std::string body;
    if (row.entry == kg_cfg)
      body = render(lib::cfg(v, args), in);
    else if (row.entry == kg_attr)
      body = render(lib::attr(v, args, item), in);
    else
      body = render(expand::cfg(v, row.macro, args), in);
    EXPECT_EQ(got, body);
  }
}

TEST_F(BoundaryTest, TheCoreRunningOutOfMemoryEndsInOneCompileError) {
  if (!KG_OWN_NEW) GTEST_SKIP() << "operator new is the sanitizer's";
  // One call with its allocations counted, the `fail`th of them failing.
  auto counted = [this](const Row& row, size_t fail) {
    const kg_input& in = mh.call(row.args, row.item);
    kg_answer answer{};
    g_core_allocations = 0;
    g_fail_core_allocation = fail;
    g_counting = true;
    row.entry(&in, &answer);
    g_counting = false;
    g_fail_core_allocation = 0;
    return render(answer, in);
  };
  // A call that keeps or removes an item without building a selector tree may
  // well allocate nothing; the table as a whole must still reach the core's memory.
  size_t rows_that_allocate = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(trace(row));
    std::string expected = call(row);
    EXPECT_EQ(counted(row, 0), expected);
    size_t allocations = g_core_allocations;
    if (allocations > 0) ++rows_that_allocate;
    for (size_t n = 1; n <= allocations; ++n)
      EXPECT_EQ(counted(row, n), kFailed) << "failing allocation " << n << " of " << allocations;
  }
  EXPECT_GT(rows_that_allocate, 0u);
}

// Every field of an answer, span indices included.
std::string fields(const kg_answer& a) {
  std::string out = std::to_string(a.kind);
  if (a.kind == KG_CFG_ATTR || a.kind == KG_CONST) out += " " + std::to_string(a.first);
  if (a.kind == KG_CFG_ATTR) out += " " + std::to_string(a.last);
  if (a.kind == KG_CONST || a.kind == KG_ERROR) out += " " + std::to_string(a.span);
  if (a.kind == KG_ERROR) out += " " + std::to_string(a.end_span) + " " + std::string(a.message, a.message_len);
  return out;
}

// The answers to every row, each call on records of its own, as each macro
// call has in the compiler.
std::vector<std::string> answer_rows() {
  std::vector<std::string> out;
  for (const Row& row : kRows) {
    testing::MemHost mh;
    const kg_input& in = mh.call(row.args, row.item);
    kg_answer answer{};
    row.entry(&in, &answer);
    out.push_back(fields(answer));
  }
  return out;
}

TEST_F(BoundaryTest, CallsOnManyThreadsAnswerAsOneAtATime) {
  const std::vector<std::string> expected = answer_rows();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&answers, t] {
      for (int round = 0; round < kRounds; ++round)
        for (const std::string& answer : answer_rows()) answers[t].push_back(answer);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(answers[t].size(), kRounds * std::size(kRows));
    for (size_t k = 0; k < answers[t].size(); ++k) {
      size_t r = k % std::size(kRows);
      EXPECT_EQ(answers[t][k], expected[r]) << "thread " << t << ": " << trace(kRows[r]);
    }
  }
}

// Records that break the rules of kestrelgate.h, each made from a sound
// call by one change; the core must answer its failure and read nothing
// out of bounds (the sanitizers' builds say so).
struct Malformed {
  const char* what;
  const char* args;
  std::function<void(std::vector<kg_token>& args, kg_input& input)> change;
};

const Malformed kMalformed[] = {
    {"an unknown kind", "stable", [](auto& a, auto&) { a[0].kind = 0; }},
    {"a kind past the last", "stable", [](auto& a, auto&) { a[0].kind = 5; }},
    {"no delimiter", "any(beta)", [](auto& a, auto&) { a[1].delimiter = 0; }},
    {"a delimiter past the last", "any(beta)", [](auto& a, auto&) { a[1].delimiter = 5; }},
    {"a spacing past joint", "stable, beta", [](auto& a, auto&) { a[1].spacing = 2; }},
    {"a group ending at itself", "any(beta)", [](auto& a, auto&) { a[1].end = 1; }},
    {"a group ending before itself", "any(beta)", [](auto& a, auto&) { a[1].end = 0; }},
    {"a group ending past the array", "any(beta)", [](auto& a, auto&) { a[1].end = 4; }},
    {"a group ending far past the array", "any(beta)", [](auto& a, auto&) { a[1].end = 0xFFFFFFFFu; }},
    {"a group ending past the group around it", "(all(beta), x) y", [](auto& a, auto&) { a[2].end = 7; }},
    {"a token that claims contents", "stable", [](auto& a, auto&) { a[0].end = 2; }},
    {"a token with no extent", "stable", [](auto& a, auto&) { a[0].end = 0; }},
    {"a text past the end", "stable", [](auto& a, auto& in) { a[0].text_offset = static_cast<uint32_t>(in.text_len); }},
    {"a text longer than the text", "stable", [](auto& a, auto&) { a[0].text_len = 0xFFFFFFFFu; }},
    {"a text offset that overflows", "stable",
     [](auto& a, auto&) {
       a[0].text_offset = 0xFFFFFFF0u;
       a[0].text_len = 0x20u;
     }},
    {"no text at all", "stable", [](auto&, auto& in) { in.text = nullptr; }},
    {"records without an array", "stable", [](auto&, auto& in) { in.args = nullptr; }},
    {"an item without an array", "stable", [](auto&, auto& in) { in.item_len = 3; }},
};

TEST_F(BoundaryTest, MalformedRecordsAnswerTheFailure) {
  const Entry kEntries[] = {kg_stable, kg_beta, kg_nightly, kg_since, kg_before,
                            kg_not,    kg_any,  kg_all,     kg_attr,  kg_cfg};
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.what);
    const kg_input& sound = mh.call(m.args);
    std::vector<kg_token> args(sound.args, sound.args + sound.args_len);
    kg_input input = sound;
    input.args = args.data();
    input.item = nullptr;
    input.item_len = 0;
    m.change(args, input);
    for (Entry entry : kEntries) {
      kg_answer answer;
      memset(&answer, 0xAB, sizeof answer);
      entry(&input, &answer);
      EXPECT_EQ(compile_error(answer), kFailed);
    }
  }
}

TEST_F(BoundaryTest, NoInputAnswersTheFailureAndNoAnswerIsLeftAlone) {
  kg_answer answer{};
  kg_cfg(nullptr, &answer);
  EXPECT_EQ(compile_error(answer), kFailed);
  const kg_input& in = mh.call("stable");
  kg_cfg(&in, nullptr);  // nothing to write into, and nothing happens
}

// An empty call is sound: no arguments, no item, not even a text.
TEST_F(BoundaryTest, EmptyRecordsAreSound) {
  kg_input empty{nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
  kg_answer answer{};
  kg_cfg(&empty, &answer);
  EXPECT_EQ(compile_error(answer),
            "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all` @ <call_site>");
  kg_since(&empty, &answer);
  EXPECT_EQ(compile_error(answer), "expected `(` after `since` @ <call_site>");
}

// Deep nesting is read without recursion: fifty thousand invisible groups
// around a selector, and as many parentheses where a bound is due.
TEST_F(BoundaryTest, DeepNestingIsReadWithoutRecursion) {
  constexpr size_t kDepth = 50000;
  std::string invisible(kDepth * 2, ' ');
  std::string parens = "since(";
  invisible.clear();
  for (size_t k = 0; k < kDepth; ++k) invisible += "«";
  invisible += "all()";
  for (size_t k = 0; k < kDepth; ++k) invisible += "»";
  EXPECT_EQ(call(kg_cfg, mh.call(invisible)), "true");
  parens += std::string(kDepth, '(') + "1.0" + std::string(kDepth, ')') + ")";
  std::string got = call(kg_cfg, mh.call(parens));
  EXPECT_EQ(got.substr(0, 30), "expected rustc release number ");
}

}  // namespace
}  // namespace kg
