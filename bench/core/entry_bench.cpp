// One call of each entry point of kestrelgate.h, timed through the
// in-memory host of core/testing. The inputs are lexed outside the timed
// region, a batch at a time, and every batch is checked for leaked or
// misused handles, so a figure is never bought by skipping the cleanup.
// Each case also reports how many host operations one call makes: in the
// compiler every one of them is a call into the proc-macro crate's Rust,
// which the user's build compiles without optimisation.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrelgate.h"
#include "testing/memhost.hpp"

namespace {

using Attribute = kg_stream (*)(const kg_host*, kg_stream, kg_stream) noexcept;

struct Case {
  const char* name;
  Attribute attribute;  // null for `cfg`
  const char* args;     // for `cfg`, the input
  const char* item;
};

const char kSmallItem[] = "pub struct S(u8);";

// About 200 tokens: kept items pass through whole, so the figure must not
// move with the item's size.
std::string big_item() {
  std::string item = "pub struct S {";
  for (int i = 0; i < 49; ++i) item += " f" + std::to_string(i) + ": u8,";
  return item + " }";
}
const std::string kBigItem = big_item();

// Selectors that take each entry point through its usual path on a stable
// compiler: most keep their item, `beta` and `nightly` remove it.
const Case kCases[] = {
    {"stable", kg_stable, "", kSmallItem},
    {"beta", kg_beta, "", kSmallItem},
    {"nightly", kg_nightly, "", kSmallItem},
    {"since", kg_since, "1.31", kSmallItem},
    {"since/200_tokens", kg_since, "1.31", kBigItem.c_str()},
    {"before", kg_before, "1.999", kSmallItem},
    {"not", kg_not, "beta", kSmallItem},
    {"any", kg_any, "beta, nightly, since(1.31)", kSmallItem},
    {"all", kg_all, "since(1.31), not(beta)", kSmallItem},
    {"attr", kg_attr, "since(1.31), must_use", kSmallItem},
    {"attr/const", kg_attr, "since(1.31), const", "pub fn f() -> u32 { 1 }"},
    {"cfg", nullptr, "any(beta, since(1.31))", nullptr},
    {"since/error", kg_since, "1.x", kSmallItem},
};

constexpr int kBatch = 64;

// A host that forwards to another and counts the operations it serves.
struct Counting {
  kg_host table;
  const kg_host* inner;
  size_t ops = 0;
};

#define KG_COUNT(op)                                \
  c.table.op = [](void* ctx, auto... a) noexcept {  \
    auto* self = static_cast<Counting*>(ctx);       \
    ++self->ops;                                    \
    return self->inner->op(self->inner->ctx, a...); \
  }

void count_into(Counting& c, const kg_host* inner) {
  c.inner = inner;
  c.table.ctx = &c;
  KG_COUNT(call_site);
  KG_COUNT(stream_new);
  KG_COUNT(stream_parse);
  KG_COUNT(stream_from_tree);
  KG_COUNT(stream_push);
  KG_COUNT(stream_extend);
  KG_COUNT(stream_into_iter);
  KG_COUNT(stream_iter);
  KG_COUNT(iter_next);
  KG_COUNT(tree_kind);
  KG_COUNT(tree_span);
  KG_COUNT(tree_set_span);
  KG_COUNT(tree_text);
  KG_COUNT(punct_char);
  KG_COUNT(group_delimiter);
  KG_COUNT(group_iter);
  KG_COUNT(group_new);
  KG_COUNT(ident_new);
  KG_COUNT(punct_new);
  KG_COUNT(literal_string);
  KG_COUNT(release_stream);
  KG_COUNT(release_tree);
  KG_COUNT(release_iter);
}

kg_stream call(const Case& c, const kg_host* host, kg_stream args, kg_stream item) {
  return c.attribute != nullptr ? c.attribute(host, args, item) : kg_cfg(host, args);
}

// The host operations of one call, the release of its output included.
size_t host_ops(const Case& c) {
  kg::testing::MemHost mh;
  Counting counting;
  count_into(counting, mh.host());
  kg_stream args = mh.lex(c.args).release();
  kg_stream item = c.item == nullptr ? kg_stream{} : mh.lex(c.item).release();
  kg_stream out = call(c, &counting.table, args, item);
  counting.table.release_stream(counting.table.ctx, out);
  return counting.ops;
}

void BM_entry(benchmark::State& state, const Case& c) {
  state.counters["host_ops"] = static_cast<double>(host_ops(c));
  while (state.KeepRunningBatch(kBatch)) {
    state.PauseTiming();
    auto mh = std::make_unique<kg::testing::MemHost>();
    const kg_host* host = mh->host();
    std::vector<kg_stream> args(kBatch), items(kBatch), outputs(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      args[i] = mh->lex(c.args).release();
      items[i] = c.item == nullptr ? kg_stream{} : mh->lex(c.item).release();
    }
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      outputs[i] = call(c, host, args[i], items[i]);
    }
    benchmark::DoNotOptimize(outputs.data());
    state.PauseTiming();
    for (kg_stream out : outputs) {
      if (out.id == 0) state.SkipWithError("an entry point gave no stream");
      host->release_stream(host->ctx, out);
    }
    if (mh->misuses() != 0 || mh->live().total() != 0)
      state.SkipWithError(("host check failed: " + mh->misuse_log()).c_str());
    mh.reset();
    state.ResumeTiming();
  }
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
