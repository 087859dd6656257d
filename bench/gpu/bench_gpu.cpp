// Software rasterizer throughput on 320x240 scenes of 2000 triangles sent as
// GP0 packets: pixels per second per primitive kind, and the time a scene
// takes against the 16.7 ms of a real NTSC frame (frame_ratio below 1 means
// the rasterizer keeps up).
#include "runtime/gpu/gpu.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kPrims = 2000;
constexpr double kFrameSeconds = 1.0 / 59.94;

struct Scene {
  std::vector<uint32_t> words;
  double pixels = 0;
};

uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

// kind 0 flat, 1 Gouraud, 2 textured (4-bit CLUT, modulated).
Scene build_scene(int kind) {
  Scene s;
  uint32_t seed = 12345;
  auto rnd = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (uint32_t)n);
  };
  for (int i = 0; i < kPrims; i++) {
    int x0 = rnd(300), y0 = rnd(220);
    int x1 = x0 + 4 + rnd(28), y1 = y0 + rnd(8);
    int x2 = x0 + rnd(12), y2 = y0 + 4 + rnd(28);
    s.pixels += std::abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)) / 2.0;
    uint32_t colour = (uint32_t)rnd(0x1000000);
    switch (kind) {
      case 0:
        s.words.insert(s.words.end(), {0x20000000u | colour, xy(x0, y0), xy(x1, y1), xy(x2, y2)});
        break;
      case 1:
        s.words.insert(s.words.end(), {0x30000000u | colour, xy(x0, y0), (uint32_t)rnd(0x1000000), xy(x1, y1),
                                       (uint32_t)rnd(0x1000000), xy(x2, y2)});
        break;
      default:
        s.words.insert(s.words.end(), {0x24808080u, xy(x0, y0), 256u << 22 | 0, xy(x1, y1), 0x0001u << 16 | 31,
                                       xy(x2, y2), 31u << 8});
        break;
    }
  }
  return s;
}

void run(benchmark::State& state, int kind) {
  gpu_init();
  gpu_write_gp1(0);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);  // dithering on, as games draw
  Scene s = build_scene(kind);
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
