// Render passes and temporal blending of the OpenGL renderer, in the bench_gl
// program. pass_ratio is one render-pass transaction (the backup of a
// 320x240 pass rectangle and its restore, verification off) on an EGL
// surfaceless context against the 16.7 ms of an NTSC frame, at 1x and 4x;
// interp_ratio is one interpolated present (two captured pictures blended
// into a hidden 1280 x 960 window on its own Xvfb, and the swap) against the
// 6.9 ms of a 144 Hz present interval. eye_end_ratio is the end of one
// stereo eye's pass (its 640 x 480 picture at 4x captured into the eye image
// and VRAM restored) against the 16.7 ms frame; begin_ratio and
// begin_reuse_ratio are one transaction begin of that rectangle at 4x
// making its backup, and taking the one the previous pass left.
//
// The EGL context and a window's context do not both work in one process:
// run these with --benchmark_filter (PassTransaction, InterpPresent).
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gpu/gl_pass_begin.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/gpu/gl_test_window.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;
constexpr double kPresentSeconds144Hz = 1.0 / 144.0;

void run_pass(benchmark::State& state, int scale) {
  std::string why;
  if (!gl_test_context_make(&why)) {
    why.insert(0, "no OpenGL context: ");
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); i++) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  GL_BACKEND.set_scale(scale);
  GL_BACKEND.init(vram.data());
  if (gl_renderer_init_on_context(gl_test_lookup) != scale) {
    state.SkipWithError("the surface was refused");
    return;
  }
  gl_renderer_set_dual_raster(0);
  for (auto _ : state) {
    if (!gl_pass_test_begin(0, 0, 320, 240, 0)) {
      state.SkipWithError("the backup was refused");
      break;
    }
    transaction_restore_ex(0);
    p_glFinish();
  }
  const double it = (double)state.iterations();
  state.counters["pass_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

void run_interp(benchmark::State& state) {
  static Xvfb x;  // stopped at exit
  static SDL_Window* win = nullptr;
  static SDL_GLContext ctx = nullptr;
  static std::string why;
  if (!ctx && !gl_test_window_open(x, "bench", 1280, 960, &win, &ctx, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  SDL_GL_MakeCurrent(win, ctx);
  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); i++) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  GL_BACKEND.set_scale(1);
  GL_BACKEND.init(vram.data());
  if (gl_renderer_init_on_context(sdl_lookup) != 1) {
    state.SkipWithError("the surface was refused");
    return;
  }
  gl_present_set_window(win, ctx);
  interp_reset();
  s_interp_enabled = 1;
  interp_capture(s_hr_fbo, 0, 0, 320, 240, 1, 1, 0, 0, 0, 0);
  interp_capture(s_hr_fbo, 0, 240, 320, 240, 1, 1, 0, 0, 240, 0);
  for (auto _ : state) {
    interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0.5f, 0);
    p_glFinish();
  }
  const double it = (double)state.iterations();
  state.counters["interp_ratio"] =
      benchmark::Counter(kPresentSeconds144Hz * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  s_interp_enabled = 0;
  interp_reset();
  gl_renderer_release_context();
}

// The renderer at 4x over a patterned VRAM on the EGL context; 0 when it
// cannot start (the state says why).
int start_4x(benchmark::State& state, std::vector<uint16_t>* vram) {
  std::string why;
  if (!gl_test_context_make(&why)) {
    why.insert(0, "no OpenGL context: ");
    state.SkipWithError(why.c_str());
    return 0;
  }
  vram->assign(1024 * 512, 0);
  for (size_t i = 0; i < vram->size(); i++) (*vram)[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  GL_BACKEND.set_scale(4);
  GL_BACKEND.init(vram->data());
  if (gl_renderer_init_on_context(gl_test_lookup) != 4) {
    state.SkipWithError("the surface was refused");
    return 0;
  }
  gl_renderer_set_dual_raster(0);
  gl_renderer_pass_force_refuse(0);
  return 1;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_StereoEyeEnd4x(benchmark::State& state) {
  std::vector<uint16_t> vram;
  if (!start_4x(state, &vram)) return;
  for (auto _ : state) {
    if (!gl_renderer_stereo_begin(0, 0, 640, 480, 1)) {
      state.SkipWithError("the eye's pass was refused");
      break;
    }
    GL_BACKEND.fill_rect(0, 0, 640, 480, 0x7C1F);
    gl_renderer_flush_batches();
    p_glFinish();
    const Clock::time_point t0 = Clock::now();
    gl_renderer_stereo_end(0, 1);
    p_glFinish();
    state.SetIterationTime(seconds_since(t0));
  }
  const double it = (double)state.iterations();
  state.counters["eye_end_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_renderer_release_context();
}

void run_begin(benchmark::State& state, int reuse) {
  std::vector<uint16_t> vram;
  if (!start_4x(state, &vram)) return;
  const uint64_t reused = gl_renderer_pass_backups_reused();
  // The first pass leaves the backup a reusing begin takes.
  if (gl_renderer_stereo_begin(0, 0, 640, 480, 0)) gl_renderer_stereo_end(0, 0);
  for (auto _ : state) {
    p_glFinish();
    const Clock::time_point t0 = Clock::now();
    const int ok = gl_renderer_stereo_begin(0, 0, 640, 480, reuse);
    p_glFinish();
    state.SetIterationTime(seconds_since(t0));
    if (!ok) {
      state.SkipWithError("the begin was refused");
      break;
    }
    gl_renderer_stereo_end(0, 0);
  }
  if (reuse && gl_renderer_pass_backups_reused() - reused != uint64_t(state.iterations()))
    state.SkipWithError("a begin did not reuse the backup");
  const double it = (double)state.iterations();
  state.counters[reuse ? "begin_reuse_ratio" : "begin_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_renderer_release_context();
}

void BM_PassBegin4x(benchmark::State& s) { run_begin(s, 0); }
void BM_PassBeginReuse4x(benchmark::State& s) { run_begin(s, 1); }

void BM_PassTransaction1x(benchmark::State& s) { run_pass(s, 1); }
void BM_PassTransaction4x(benchmark::State& s) { run_pass(s, 4); }
void BM_InterpPresent(benchmark::State& s) { run_interp(s); }

}  // namespace

BENCHMARK(BM_PassTransaction1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassTransaction4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoEyeEnd4x)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PassBegin4x)->Unit(benchmark::kMillisecond)->UseManualTime();
// Each iteration also restores (untimed); a fixed count keeps the run short.
BENCHMARK(BM_PassBeginReuse4x)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
