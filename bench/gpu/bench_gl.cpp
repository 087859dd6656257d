// The OpenGL renderer's drawing time on the software benchmark's scenes
// (2000 triangles in 320x240, sent as GP0 packets), at 1x and 4x on an EGL
// surfaceless context: frame_ratio is the time of one scene, batches drawn
// and the GPU finished, against the 16.7 ms of a real NTSC frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr int kPrims = 2000;
constexpr double kFrameSeconds = 1.0 / 59.94;

uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

// The same scenes as the software benchmark: kind 0 flat, 1 Gouraud,
// 2 textured (4-bit CLUT, modulated).
std::vector<uint32_t> build_scene(int kind) {
  std::vector<uint32_t> words;
  uint32_t seed = 12345;
  auto rnd = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (uint32_t)n);
  };
  for (int i = 0; i < kPrims; i++) {
    int x0 = rnd(300), y0 = rnd(220);
    int x1 = x0 + 4 + rnd(28), y1 = y0 + rnd(8);
    int x2 = x0 + rnd(12), y2 = y0 + 4 + rnd(28);
    uint32_t colour = (uint32_t)rnd(0x1000000);
    switch (kind) {
      case 0:
        words.insert(words.end(), {0x20000000u | colour, xy(x0, y0), xy(x1, y1), xy(x2, y2)});
        break;
      case 1:
        words.insert(words.end(), {0x30000000u | colour, xy(x0, y0), (uint32_t)rnd(0x1000000), xy(x1, y1),
                                   (uint32_t)rnd(0x1000000), xy(x2, y2)});
        break;
      default:
        words.insert(words.end(), {0x24808080u, xy(x0, y0), 256u << 22 | 0, xy(x1, y1), 0x0001u << 16 | 31,
                                   xy(x2, y2), 31u << 8});
        break;
    }
  }
  return words;
}

void run(benchmark::State& state, int kind, int scale) {
  std::string why;
  if (!gl_test_context_make(&why)) {
    state.SkipWithError(("no OpenGL context: " + why).c_str());
    return;
  }
  gpu_init();
  gpu_write_gp1(0);
  gl_renderer_register_backend();
  gr_set_backend(kGrBackendOpenGl);
  gr_set_scale(scale);
  if (gl_renderer_init_context(gl_test_lookup) != scale) {
    state.SkipWithError("the surface was refused");
    return;
  }
  gl_renderer_set_dual_raster(0);
  gr_set_backend(kGrBackendOpenGl);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);
  const std::vector<uint32_t> words = build_scene(kind);
  for (auto _ : state) {
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_flush_batches();
    p_glFinish();
  }
  const double it = (double)state.iterations();
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
  gr_set_backend(kGrBackendSoftware);
}

void BM_Flat1x(benchmark::State& s) { run(s, 0, 1); }
void BM_Gouraud1x(benchmark::State& s) { run(s, 1, 1); }
void BM_Textured1x(benchmark::State& s) { run(s, 2, 1); }
void BM_Flat4x(benchmark::State& s) { run(s, 0, 4); }
void BM_Gouraud4x(benchmark::State& s) { run(s, 1, 4); }
void BM_Textured4x(benchmark::State& s) { run(s, 2, 4); }

}  // namespace

BENCHMARK(BM_Flat1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gouraud1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Textured1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flat4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gouraud4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Textured4x)->Unit(benchmark::kMillisecond)->UseRealTime();
