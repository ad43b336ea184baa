// One call of each entry point of kestrelgate.h, timed on records made from
// text by the unit tests' producer, outside the timed region: the records are
// what the compiler's side hands over, and the core keeps nothing after a
// call, so one input serves every iteration. Each case also reports the
// records it reads, which the compiler's side makes one by one from its
// trees.
#include <benchmark/benchmark.h>

#include "kestrelgate.h"
#include "testing/memhost.hpp"

namespace {

using Entry = void (*)(const kg_input*, kg_answer*) noexcept;

struct Case {
  const char* name;
  Entry entry;
  const char* args;  // for `cfg`, the input
  const char* item;  // read by `attr` only
};

// Selectors that take each entry point through its usual path on a stable
// compiler: most keep their item, `beta` and `nightly` remove it. Only `attr`
// reads the item; the others never see it, whatever its size.
const Case kCases[] = {
    {"stable", kg_stable, "", ""},
    {"beta", kg_beta, "", ""},
    {"nightly", kg_nightly, "", ""},
    {"since", kg_since, "1.31", ""},
    {"before", kg_before, "1.999", ""},
    {"not", kg_not, "beta", ""},
    {"any", kg_any, "beta, nightly, since(1.31)", ""},
    {"all", kg_all, "since(1.31), not(beta)", ""},
    {"attr", kg_attr, "since(1.31), must_use", "pub struct S(u8);"},
    {"attr/const", kg_attr, "since(1.31), const", "pub fn f() -> u32 { 1 }"},
    {"cfg", kg_cfg, "any(beta, since(1.31))", ""},
    {"since/error", kg_since, "1.x", ""},
};

void BM_entry(benchmark::State& state, const Case& c) {
  kg::testing::MemHost mh;
  const kg_input& input = mh.call(c.args, c.item);
  state.counters["records"] = static_cast<double>(input.args_len + input.item_len);
  kg_answer answer{};
  for (auto _ : state) {
    c.entry(&input, &answer);
    benchmark::DoNotOptimize(answer);
  }
  if (answer.kind == 0) state.SkipWithError("an entry point gave no answer");
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, BM_entry, c)->Unit(benchmark::kNanosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
