// The widescreen census's cost on the software rasterizer: the textured
// 2000-triangle scene of bench_wide (and the flat one of bench_gpu, the
// cheapest to draw) drawn with a census row per command and with the census
// switched off, alternating (on, off, off, on) in one run. census_ratio is
// the textured frame with rows against the frame without (the goal: at most
// 1.05), census_ratio_flat the same for the flat scene; census_bytes the
// memory of the census ring.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/gpu/bench_scene.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"

namespace {

// Seconds per frame with rows and without, accumulated.
void on_off(const BenchScene& s, double* on, double* off) {
  gpu_ws_census_set(1);
  *on += 0.5 * bench_scene_frame_seconds(s, 5);
  gpu_ws_census_set(0);
  *off += bench_scene_frame_seconds(s, 10);
  gpu_ws_census_set(1);
  *on += 0.5 * bench_scene_frame_seconds(s, 5);
}

void BM_CensusAgainstOff(benchmark::State& state) {
  const BenchScene textured = build_bench_scene(2), flat = build_bench_scene(0);
  gpu_init();
  gpu_write_gp1(0x08000001u);  // 320 wide
  gpu_write_gp1(0x03000000u);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);
  gpu_ws_census_set(1);
  bench_scene_frame_seconds(flat, 1);  // the ring is taken at the first row
  double on = 0, off = 0, flat_on = 0, flat_off = 0;
  for (auto _ : state) {
    on_off(textured, &on, &off);
    on_off(flat, &flat_on, &flat_off);
  }
  gpu_ws_census_set(1);
  state.counters["census_ratio"] = off > 0 ? on / off : 0;
  state.counters["census_ratio_flat"] = flat_off > 0 ? flat_on / flat_off : 0;
  state.counters["census_bytes"] = double(gpu_ws_census_ring_bytes());
}

}  // namespace

BENCHMARK(BM_CensusAgainstOff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
