// RAM access through the slots and the inline fast path, and the cost of a
// cycle charge with no event due.
#include <benchmark/benchmark.h>

#include "tests/core/core_fixture.h"

namespace {

// Every case hands this one state to boot_core before its timed loop, so set-up stays out of the
// measured time.
CPUState g_ctx;

void BM_RamReadSlot(benchmark::State& st) {
  boot_core(&g_ctx);
  uint32_t a = 0x80010000, sum = 0;
  for (auto _ : st) {
    sum += g_ctx.read32(a);
    // The mask keeps the walk inside 64 KiB: after 0x8001FFFC, a + 4 is 0x80020000, whose low 16
    // bits are 0, so the next address is 0x80010000 again.
    a = 0x80010000 + ((a + 4) & 0xFFFF);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RamReadSlot);

void BM_RamReadInline(benchmark::State& st) {
  boot_core(&g_ctx);
  uint32_t a = 0x80010000, sum = 0;
  for (auto _ : st) {
    // Same address walk as the slot case, so the two timings differ by the access path alone.
    sum += psx_native_span_word(&g_ctx, a);
    a = 0x80010000 + ((a + 4) & 0xFFFF);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RamReadInline);

void BM_RamWriteSlot(benchmark::State& st) {
  boot_core(&g_ctx);
  uint32_t a = 0x80010000, v = 0;
  for (auto _ : st) {
    g_ctx.write32(a, v++);
    a = 0x80010000 + ((a + 4) & 0xFFFF);
  }
}
BENCHMARK(BM_RamWriteSlot);

void BM_ChargeNoEventDue(benchmark::State& st) {
  boot_core(&g_ctx);
  for (auto _ : st) psx_advance_cycles(1);
  // Marks the counter as used, so the compiler must treat its value as needed after the loop.
  benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_ChargeNoEventDue);

void BM_BatchedChargeNoEventDue(benchmark::State& st) {
  boot_core(&g_ctx);
  for (auto _ : st) psx_cyc_charge(1);
  benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_BatchedChargeNoEventDue);

}  // namespace
