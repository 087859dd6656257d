// Software rasterizer throughput on 320x240 scenes of 2000 triangles sent as
// GP0 packets: pixels per second per primitive kind, and the time a scene
// takes against the 16.7 ms of a real NTSC frame (frame_ratio below 1 means
// the rasterizer keeps up).
#include "runtime/gpu/gpu.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/gpu/bench_scene.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

void run(benchmark::State& state, int kind) {
  gpu_init();
  gpu_write_gp1(0);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);  // dithering on, as games draw
  BenchScene s = build_bench_scene(kind);
  for (auto _ : state) {
    for (uint32_t w : s.words) gpu_write_gp0(w);
    benchmark::ClobberMemory();
  }
  double it = (double)state.iterations();
  state.counters["pixels_per_s"] = benchmark::Counter(s.pixels * it, benchmark::Counter::kIsRate);
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FlatTriangles(benchmark::State& state) { run(state, 0); }
void BM_GouraudTriangles(benchmark::State& state) { run(state, 1); }
void BM_TexturedTriangles(benchmark::State& state) { run(state, 2); }

}  // namespace

BENCHMARK(BM_FlatTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GouraudTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedTriangles)->Unit(benchmark::kMillisecond);
