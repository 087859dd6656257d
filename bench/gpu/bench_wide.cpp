// The software rasterizer's native-wide cost: the textured 2000-triangle
// scene of bench_gpu drawn at 4:3 and then native wide at 16:9 (every
// primitive drawn a second time into the 426-column wide surface), timed in
// one run. wide_ratio is the native-wide frame against the 4:3 frame (the
// goal: at most 2.2); wide_bytes the memory of the wide surfaces.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/gpu/bench_scene.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gte/widescreen/widescreen.h"

namespace {

void setup(int wide) {
  gpu_init();
  gpu_write_gp1(0x08000001u);  // 320 wide
  gpu_write_gp1(0x03000000u);
  gpu_ws_set_full_2d(wide);
  gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, wide ? 2 : 0);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);
  ws_nw_sync_target();
}

void BM_NativeWideAgainst43(benchmark::State& state) {
  const BenchScene s = build_bench_scene(2);
  double narrow = 0, wide = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    setup(0);
    narrow += bench_scene_frame_seconds(s, 20);
    setup(1);
    wide += bench_scene_frame_seconds(s, 20);
    bytes = sw_wide_bytes();
  }
  setup(0);
  state.counters["wide_ratio"] = narrow > 0 ? wide / narrow : 0;
  state.counters["wide_bytes"] = double(bytes);
}

}  // namespace

BENCHMARK(BM_NativeWideAgainst43)->Unit(benchmark::kMillisecond);
