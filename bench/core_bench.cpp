// Micro-benchmarks of the back end's core helpers.
#include <benchmark/benchmark.h>

#include "db/base/ids.h"

static void BM_NewId(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tillora::db::new_id());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewId)->Threads(1)->Threads(4);

// The floor to compare against: only the random source new_id draws on.
static void BM_RandomBytesOnly(benchmark::State& state) {
    uint64_t v = 0;
    for (auto _ : state) {
        tillora::random_bytes(&v, sizeof v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomBytesOnly);

BENCHMARK_MAIN();
