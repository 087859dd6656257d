// GTE command throughput through the entry translated code calls: RTPS,
// RTPT and NCDT on a typical scene (sf and lm set, options at defaults).
// Items per second are commands per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/gte/gte.h"

namespace {

void setup_scene(CPUState* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  // Rotation a little off identity, translation in front of the camera.
  const uint32_t ctrl[][2] = {{0, 0x01000F80}, {1, 0xFF000100}, {2, 0x00800F00},
                              {3, 0x0100FF80}, {4, 0x0F00},     {7, 2000},
                              {8, 0x00000C00}, {9, 0x08000000}, {10, 0x00000A00},
                              {12, 0x0800},    {13, 0x200},     {14, 0x180},
                              {15, 0x100},     {16, 0x00001000}, {18, 0x00001000},
                              {20, 0x1000},    {21, 0x800},     {22, 0x400},
                              {23, 0x200},     {24, 160 << 16}, {25, 120 << 16},
                              {26, 300},       {27, 0xFF00},    {28, 0x01400000}};
  for (const auto& c : ctrl) gte_write_ctrl(ctx, c[0], c[1]);
  gte_write_data(ctx, 0, 0x00400080);
  gte_write_data(ctx, 1, 0xFFC0);
  gte_write_data(ctx, 2, 0xFF800040);
  gte_write_data(ctx, 3, 0x0100);
  gte_write_data(ctx, 4, 0x00C0FF40);
  gte_write_data(ctx, 5, 0x0020);
  gte_write_data(ctx, 6, 0x30808080);
  gte_write_data(ctx, 8, 0x0800);
}

void run(benchmark::State& state, uint32_t command) {
  CPUState ctx;
  setup_scene(&ctx);
  for (auto _ : state) {
    gte_execute(&ctx, command);
    benchmark::DoNotOptimize(ctx.gte_data[14]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Rtps(benchmark::State& state) { run(state, 0x0180001); }
void BM_Rtpt(benchmark::State& state) { run(state, 0x0280030); }
void BM_Ncdt(benchmark::State& state) { run(state, 0x0F80416); }

BENCHMARK(BM_Rtps);
BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);

}  // namespace
