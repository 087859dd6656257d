// Cost of reading the host's monotonic clock (pacing reads it several times a frame).
#include "runtime/platform/platform_time.h"

#include <benchmark/benchmark.h>

static void BM_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plat_time_ns());
}
BENCHMARK(BM_MonotonicClock);
