// The OpenGL renderer's drawing time on the software benchmark's scenes
// (2000 triangles in 320x240, sent as GP0 packets), at 1x and 4x on an EGL
// surfaceless context: frame_ratio is the time of one scene, batches drawn
// and the GPU finished, against the 16.7 ms of a real NTSC frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/gpu/bench_scene.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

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
  const std::vector<uint32_t> words = build_bench_scene(kind).words;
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
