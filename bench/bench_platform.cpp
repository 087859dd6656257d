// Cost of reading the host's monotonic clock (pacing reads it several times a frame).
#include "runtime/platform/platform_time.h"

#include <benchmark/benchmark.h>

static void BM_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plat_time_ns());
}
BENCHMARK(BM_MonotonicClock);

// Cost of a fiber switch there and back (BIOS thread switches in fiber mode).
#include "runtime/platform/platform_fiber.h"

static PlatFiber* s_bench_main;
static void bench_fiber_body(void*) {
  for (;;) plat_fiber_switch(s_bench_main);
}

static void BM_FiberSwitchRoundTrip(benchmark::State& state) {
  s_bench_main = plat_fiber_convert_thread();
  PlatFiber* f = plat_fiber_create(256 * 1024, bench_fiber_body, nullptr);
  for (auto _ : state) plat_fiber_switch(f);
  plat_fiber_destroy(f);
}
BENCHMARK(BM_FiberSwitchRoundTrip);
