// The OpenGL renderer's drawing time on the software benchmark's scenes
// (2000 triangles in 320x240, sent as GP0 packets), at 1x and 4x on an EGL
// surfaceless context: frame_ratio is the time of one scene, batches drawn
// and the GPU finished, against the 16.7 ms of a real NTSC frame. The frame
// benchmarks add one display read of the 320x240 picture (a read-back from
// the GL images, which are the authority); the upload one moves a whole
// 1 MiB VRAM image in and reads it back.
//
// The presentation benchmarks run on a hidden 1280 x 960 window on their own
// Xvfb: present_ratio is one present (the 320x240 display region drawn into
// the window, the presentation record, overlays and the swap) against the
// frame, at 1x and 4x; bloom_ratio and fxaa_ratio are one run of that stage
// over the whole window. The goal for presentation is at most 0.2 at 4x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/gpu/bench_scene.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/xvfb_sdl.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

// mode 0: the scene; 1: the scene and a display read; 2: a whole VRAM
// upload and read-back.
void run(benchmark::State& state, int kind, int scale, int mode = 0) {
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
  if (gl_renderer_init_on_context(gl_test_lookup) != scale) {
    state.SkipWithError("the surface was refused");
    return;
  }
  gl_renderer_set_dual_raster(0);
  gr_set_backend(kGrBackendOpenGl);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);
  const std::vector<uint32_t> words = build_bench_scene(kind).words;
  std::vector<uint32_t> display(320 * 240);
  std::vector<uint16_t> image(1024 * 512), back(1024 * 512);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  for (auto _ : state) {
    if (mode == 2) {
      gr_vram_transfer_in(0, 0, 1024, 512, image.data());
      // A draw makes the GL images the newer side, so the read goes to them.
      gpu_write_gp0(0x02000000u);
      gpu_write_gp0(0);
      gpu_write_gp0(1u << 16 | 16u);
      gr_vram_transfer_out(0, 0, 1024, 512, back.data());
      continue;
    }
    for (uint32_t w : words) gpu_write_gp0(w);
    if (mode == 1) {
      gr_render_display(display.data(), 320 * 4, 0, 0, 320, 240);
      continue;
    }
    gl_renderer_flush_batches();
    p_glFinish();
  }
  if (mode != 2) {
    // One more scene, untimed: how many times the surface was packed into
    // the words that the scene's textures sample.
    gl_renderer_flush_batches();
    const uint64_t from = gl_renderer_coh_total();
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_flush_batches();
    int packs = 0;
    CohEvent e;
    for (uint64_t i = from; i < gl_renderer_coh_total(); i++) packs += gl_renderer_coh_get(i, &e) && e.kind == kCohPack;
    state.counters["packs"] = packs;
  }
  const double it = (double)state.iterations();
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
  gr_set_backend(kGrBackendSoftware);
}

void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

// The window, its context and the renderer on it (once per process).
const char* present_window(int scale) {
  static Xvfb* x = nullptr;  // the server outlives every benchmark; stopped at exit below
  static SDL_Window* win = nullptr;
  static SDL_GLContext ctx = nullptr;
  static std::string why;
  if (!x) {
    static Xvfb server;
    x = &server;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    if (!xvfb_sdl_video_init(*x, &why)) return why.c_str();
    sdl3::GL_SetCoreAttributes();
    win = SDL_CreateWindow("bench", 0, 0, 1280, 960, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ctx = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!ctx) why = SDL_GetError();
  }
  if (!ctx) return why.empty() ? "no window" : why.c_str();
  SDL_GL_MakeCurrent(win, ctx);
  SDL_GL_SetSwapInterval(0);
  gr_set_backend(kGrBackendOpenGl);
  gr_set_scale(scale);
  if (gl_renderer_init_on_context(sdl_lookup) != scale) return "the surface was refused";
  gl_present_set_window(win, ctx);
  return nullptr;
}

// stage 0: a whole present; 1: the bloom stage; 2: the fxaa stage.
void run_present(benchmark::State& state, int scale, int stage) {
  gpu_init();
  gl_renderer_register_backend();
  if (const char* err = present_window(scale)) {
    state.SkipWithError(err);
    return;
  }
  gl_renderer_set_bloom(stage == 1 ? 1.0f : 0.0f);
  gl_renderer_set_post_aa(stage == 2 ? 1 : 0);
  for (auto _ : state) {
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, 0, 0, 320, 240);
    if (stage == 0) {
      present_target_quad(s_hr_tex, 1024, 512, 0, 0, 320, 240, 0, 0, 0, 1280, 960, 1, 1, float(scale));
      pres_record(kGlPresVram, 0, 0, 320, 240, 0, 0, 1280, 960);
      gl_swap_with_osd();
    } else {
      postfx_present(1, 1, 0, 0, 1280, 960);
    }
    p_glFinish();
  }
  const double it = (double)state.iterations();
  state.counters[stage == 0 ? "present_ratio" : stage == 1 ? "bloom_ratio" : "fxaa_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_renderer_set_bloom(0.0f);
  gl_renderer_set_post_aa(0);
  gl_renderer_release_context();
  gr_set_backend(kGrBackendSoftware);
}

void BM_Flat1x(benchmark::State& s) { run(s, 0, 1); }
void BM_Gouraud1x(benchmark::State& s) { run(s, 1, 1); }
void BM_Textured1x(benchmark::State& s) { run(s, 2, 1); }
void BM_Flat4x(benchmark::State& s) { run(s, 0, 4); }
void BM_Gouraud4x(benchmark::State& s) { run(s, 1, 4); }
void BM_Textured4x(benchmark::State& s) { run(s, 2, 4); }
void BM_Frame1x(benchmark::State& s) { run(s, 2, 1, 1); }
void BM_Frame4x(benchmark::State& s) { run(s, 2, 4, 1); }
void BM_UploadReadback1x(benchmark::State& s) { run(s, 0, 1, 2); }
void BM_Present1x(benchmark::State& s) { run_present(s, 1, 0); }
void BM_Present4x(benchmark::State& s) { run_present(s, 4, 0); }
void BM_Bloom1x(benchmark::State& s) { run_present(s, 1, 1); }
void BM_Fxaa1x(benchmark::State& s) { run_present(s, 1, 2); }

}  // namespace

BENCHMARK(BM_Flat1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gouraud1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Textured1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flat4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gouraud4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Textured4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadReadback1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bloom1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fxaa1x)->Unit(benchmark::kMillisecond)->UseRealTime();
