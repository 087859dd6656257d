// The OpenGL renderer's drawing time on the software benchmark's scenes
// (2000 triangles in 320x240, sent as GP0 packets), at 1x and 4x on an EGL
// surfaceless context: frame_ratio is the time of one scene, batches drawn
// and the GPU finished, against the 16.7 ms of a real NTSC frame. The frame
// benchmarks add one display read of the 320x240 picture (a read-back from
// the GL images, which are the authority); the upload one moves a whole
// 1 MiB VRAM image in and reads it back.
//
// Goals on Mesa's software driver: the scene at most 0.25 at 1x and 1.0 at
// 4x, the frame at most 0.35 and 1.0. The textured scene draws over its own
// texels: its page lies in the drawing area, and a draw that samples texels
// drawn since the last pack would wait for the driver's threads if it packed
// them (a read-back, or any upload into a texture that drawing in flight
// samples). Once such texels have been packed, the software renderer draws
// every primitive that reaches them into the CPU VRAM as well, and the draws
// that sample them take a patch made from the CPU VRAM instead (see
// gl_vram.cpp): packs counts the packs of one scene, patches the patches.
// Before, each of the scene's 24 packs cost a wait and the figure was about
// 0.5 at 1x on a 15-thread machine (0.12 with no packs at all).
//
// The presentation benchmarks run on a hidden 1280 x 960 window on their own
// Xvfb: present_ratio is one present (the 320x240 display region drawn into
// the window, the presentation record, overlays and the swap) against the
// frame, at 1x and 4x; bloom_ratio and fxaa_ratio are one run of that stage
// over the whole window. The goal for presentation is at most 0.2 at 4x.
//
// The window benchmark draws the textured scene in high-resolution window
// mode at 8x (VRAM at 1x, the displayed columns [0, 320) in one window) with
// the window's replay: frame_ratio against the frame as above, and
// memory_ratio the window's bytes against those of a full 8x surface.
//
// The recording benchmark sends the textured scene through GL_RT_BACKEND
// into the render thread's ring (an executor that only drains it):
// record_ratio is the emulator thread's cost of recording against drawing
// the same scene directly at 1x (the goal: at most a quarter). The step
// benchmark times one dynamic-resolution step from 2x to 4x (and back,
// untimed) on a drawn scene: step_ratio against the frame.
//
// capture_ratio is the render thread's executor running that scene's
// records with frame generation's capture (the records copied into a frame
// list, a record per triangle) against without; the goal is at most 1.3.
// Both runs measure their frames, as frame generation does: on the software
// driver the frame's GPU timer costs about 0.5 ms of its own (every tile of
// the surface takes part in each batch of work it spans), which is not the
// capture's.
//
// gen_ratio is one generated frame (the frame-generation tick drawing the
// planned frame between two captured frames of that scene, every triangle
// with a GTE source) against drawing the real frame through the executor,
// at 1x and 4x, by replay (the goal: at most 1.25) and by reprojection;
// memory_ratio is frame generation's memory (lists, generation and depth
// surfaces, kept pictures) against the renderer's own surface (at most 1.5
// at 4x).
//
// fit_ratio is frame generation's camera fit between two captured frames of
// 2000 triangles (every vertex known to the GTE, a tenth of them moving on
// their own) against the frame; the goal is at most 0.1.
//
// The headset benchmark copies both eyes (1280 x 960 eye images, the
// colour-conversion path of a linear swapchain) into 1024 x 1024 swapchain
// textures with the GPU finished: xr_ratio against the 11.1 ms of a 90 Hz
// headset frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/gpu/bench_scene.h"
#include "runtime/gpu/frame_gen.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/mods/mod_texture_banks.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/xvfb_sdl.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;
constexpr double kXrFrameSeconds = 1.0 / 90.0;

void drain_only(void*, const RtRecordHeader*, const void*) {}
int no_context(void*, int) { return 1; }

// The GL renderer at scale on the scene's drawing area, as run() sets it.
bool start_gl(benchmark::State& state, int scale) {
  std::string why;
  if (!gl_test_context_make(&why)) {
    state.SkipWithError(("no OpenGL context: " + why).c_str());
    return false;
  }
  gpu_init();
  gpu_write_gp1(0);
  gl_renderer_register_backend();
  gr_set_backend(kGrBackendOpenGl);
  gr_set_scale(scale);
  if (gl_renderer_init_on_context(gl_test_lookup) != scale) {
    state.SkipWithError("the surface was refused");
    return false;
  }
  gl_renderer_set_dual_raster(0);
  gr_set_backend(kGrBackendOpenGl);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);
  return true;
}

// Starts the ring with `exec` at its far end and sends the GPU core's
// drawing through the recording backend; false when the ring does not start.
bool start_recording(void (*exec)(void*, const RtRecordHeader*, const void*)) {
  RtConfig c{32u << 20, 2, exec, no_context, nullptr, nullptr};
  if (!rt_start(&c)) return false;
  gl_rth_seed_mirrors();
  s_rth_on = 1;
  gr_register_backend(kGrBackendOpenGl, &GL_RT_BACKEND);
  gr_set_backend(kGrBackendOpenGl);
  return true;
}

void stop_gl() {
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
  gr_set_backend(kGrBackendSoftware);
}

// mode 0: the scene; 1: the scene and a display read; 2: a whole VRAM
// upload and read-back; 3: the scene in window mode (VRAM at 1x, the
// columns [0, 320) at the scale) with the window's replay.
void run(benchmark::State& state, int kind, int scale, int mode = 0) {
  if (mode == 3) gl_renderer_set_hires_window(1, scale, 0, 0);
  const bool started = start_gl(state, scale);
  if (mode == 3) gl_renderer_set_hires_window(-1, 1, 0, 0);
  const HiwTile* window = started && mode == 3 ? hiw_ensure(0, 320) : nullptr;
  if (!started || (mode == 3 && !window)) {
    if (started) state.SkipWithError("no window");
    stop_gl();
    return;
  }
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
    if (mode == 3) hq_drain();
    p_glFinish();
  }
  if (mode != 2) {
    // One more scene, untimed: how many times the surface was packed into
    // the words that the scene's textures sample, and how many patches
    // stood in for packs.
    gl_renderer_flush_batches();
    const uint64_t from = gl_renderer_coh_total(), patches = gl_renderer_patch_count();
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_flush_batches();
    int packs = 0;
    CohEvent e;
    for (uint64_t i = from; i < gl_renderer_coh_total(); i++) packs += gl_renderer_coh_get(i, &e) && e.kind == kCohPack;
    state.counters["packs"] = packs;
    state.counters["patches"] = double(gl_renderer_patch_count() - patches);
  }
  const double it = (double)state.iterations();
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (window)
    state.counters["memory_ratio"] = double(window->x1 - window->x0) * scale * 512 * scale * 8 /
                                     (1024.0 * scale * 512 * scale * 8);
  stop_gl();
}

void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

// The window, its context and the renderer on it (once per process).
const char* present_window(int scale) {
  static Xvfb* x = nullptr;  // the server outlives every benchmark; stopped at exit below
  static SDL_Window* win = nullptr;
  static SDL_GLContext ctx = nullptr;
  static std::string why;
  if (!x) {
    // The EGL context of the drawing benchmarks must not stay current
    // beside the window's.
    gl_test_context_release();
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
  // Nor the window's beside the EGL context of the benchmarks after it.
  SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
  gr_set_backend(kGrBackendSoftware);
}

void BM_Record1x(benchmark::State& state) {
  if (!start_gl(state, 1)) return;
  const std::vector<uint32_t> words = build_bench_scene(2).words;
  // Drawing directly, batches drawn: the reference.
  const int direct_runs = 20;
  const uint64_t d0 = rt_now_ns();
  for (int i = 0; i < direct_runs; i++) {
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_flush_batches();
  }
  p_glFinish();
  const double direct_ns = double(rt_now_ns() - d0) / direct_runs;
  if (!start_recording(drain_only)) {
    state.SkipWithError("the ring did not start");
    stop_gl();
    return;
  }
  for (auto _ : state) {
    for (uint32_t w : words) gpu_write_gp0(w);
    rt_frame_end();
  }
  const double it = double(state.iterations());
  state.counters["record_ratio"] = benchmark::Counter(it * direct_ns / 1e9, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
  s_rth_on = 0;
  rt_stop();
  gl_renderer_register_backend();
  gr_set_backend(kGrBackendOpenGl);
  stop_gl();
}

// The scene's records as the ring hands them to the executor.
std::vector<uint8_t> g_records;
void collect(void*, const RtRecordHeader* h, const void* payload) {
  const size_t at = g_records.size();
  g_records.resize(at + ((sizeof *h + h->payload_bytes + 15) & ~size_t(15)));
  std::memcpy(g_records.data() + at, h, sizeof *h);
  std::memcpy(g_records.data() + at + sizeof *h, payload, h->payload_bytes);
}

void run_records(const std::vector<uint8_t>& r) {
  for (size_t at = 0; at < r.size();) {
    const RtRecordHeader* h = reinterpret_cast<const RtRecordHeader*>(r.data() + at);
    gl_rth_exec(nullptr, h, h + 1);
    at += h->size;
  }
}

// The records run through the executor, drawn and finished: ns per run
// (after one run untimed).
double time_records(const std::vector<uint8_t>& r, int runs) {
  run_records(r);
  gl_renderer_flush_batches();
  p_glFinish();
  const uint64_t d0 = rt_now_ns();
  for (int i = 0; i < runs; i++) {
    run_records(r);
    gl_renderer_flush_batches();
    p_glFinish();
  }
  return double(rt_now_ns() - d0) / runs;
}

// The executor running the textured scene's records at 1x, with frame
// generation's capture against without: capture_ratio (the goal: at most 1.3).
void BM_ExecutorCapture1x(benchmark::State& state) {
  if (!start_gl(state, 1)) return;
  const std::vector<uint32_t> words = build_bench_scene(2).words;
  g_records.clear();
  if (!start_recording(collect)) {
    state.SkipWithError("the ring did not start");
    stop_gl();
    return;
  }
  for (uint32_t w : words) gpu_write_gp0(w);
  rt_frame_end();
  s_rth_on = 0;
  rt_stop();
  gl_renderer_register_backend();
  gr_set_backend(kGrBackendOpenGl);
  const uint32_t boundary[5] = {32, 37, 4, 0, 0};  // the frame boundary: header then one zero word
  const size_t at = g_records.size();
  g_records.resize(at + 32);
  std::memcpy(g_records.data() + at, boundary, sizeof boundary);
  const int measured = gl_renderer_render_thread_measure(1);
  const double plain_ns = time_records(g_records, 20);
  gl_renderer_set_frame_generation(1);
  for (auto _ : state) {
    run_records(g_records);
    gl_renderer_flush_batches();
    p_glFinish();
    state.PauseTiming();
    fg_list_open();  // no presents here: the list starts again each frame
    state.ResumeTiming();
  }
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_measure(measured);
  const double it = double(state.iterations());
  state.counters["capture_ratio"] =
      benchmark::Counter(it * plain_ns / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gl_fg_release(1);
  stop_gl();
}

// The scene's records drawn into the buffer at (0, y0) (drawing area and
// offset set first, a clear, then the scene), with a GTE source before each
// triangle (the same vertex identities in every frame, 1000 deep at a
// projection distance of 300), and that buffer's present.
std::vector<uint8_t> frame_records(const std::vector<uint32_t>& words, int y0) {
  g_records.clear();
  if (!start_recording(collect)) return {};
  const uint32_t y = uint32_t(y0);
  for (uint32_t w : {0xE3000000u | y << 10, 0xE4000000u | (y + 239u) << 10 | 319u, 0xE5000000u | y << 11, 0x02000000u,
                     y << 16, 240u << 16 | 320u})
    gpu_write_gp0(w);
  for (uint32_t w : words) gpu_write_gp0(w);
  rt_frame_end();
  s_rth_on = 0;
  rt_stop();
  gl_renderer_register_backend();
  gr_set_backend(kGrBackendOpenGl);
  std::vector<uint8_t> out;
  auto put = [&](uint16_t op, const uint32_t* p, uint32_t bytes) {
    RtRecordHeader h{};
    h.opcode = op;
    h.payload_bytes = bytes;
    h.size = uint32_t((sizeof h + bytes + 15) & ~size_t(15));
    const size_t at = out.size();
    out.resize(at + h.size);
    std::memcpy(out.data() + at, &h, sizeof h);
    std::memcpy(out.data() + at + sizeof h, p, bytes);
  };
  uint32_t tri = 0;
  for (size_t at = 0; at < g_records.size();) {
    const RtRecordHeader* h = reinterpret_cast<const RtRecordHeader*>(g_records.data() + at);
    const uint32_t* p = reinterpret_cast<const uint32_t*>(h + 1);
    const int stride = h->opcode == 9 ? 2 : h->opcode == 10 ? 3 : h->opcode == 11 ? 4 : h->opcode == 12 ? 5 : 0;
    if (stride) {
      uint32_t src[21] = {};
      for (int k = 0; k < 3; k++) {
        const float x = float(int32_t(p[stride * k])), yy = float(int32_t(p[stride * k + 1]));
        src[k] = 3 * tri + uint32_t(k) + 1;
        std::memcpy(&src[3 + 2 * k], &x, 4);
        std::memcpy(&src[4 + 2 * k], &yy, 4);
        src[9 + 3 * k] = uint32_t(int32_t((x - 160.0f) * 1000.0f / 300.0f));
        src[10 + 3 * k] = uint32_t(int32_t((yy - float(y0) - 120.0f) * 1000.0f / 300.0f));
        src[11 + 3 * k] = 1000;
        src[18 + k] = 300;
      }
      put(38, src, sizeof src);
      tri++;
    }
    put(h->opcode, p, h->payload_bytes);
    at += (sizeof *h + h->payload_bytes + 15) & ~size_t(15);
  }
  uint32_t present[20] = {};
  present[12] = y, present[13] = 320, present[14] = 240, present[19] = 6;
  put(31, present, sizeof present);
  return out;
}

void present_only(int y) {
  uint32_t p[20] = {};
  p[12] = uint32_t(y), p[13] = 320, p[14] = 240, p[19] = 6;
  RtRecordHeader h{};
  h.opcode = 31;
  h.payload_bytes = sizeof p;
  h.size = 96;
  gl_rth_exec(nullptr, &h, p);
}

// One generated frame (the tick drawing the planned frame between the
// textured scene's two captured frames) against drawing the real frame:
// gen_ratio, by replay (the goal: at most 1.25) and by reprojection; and
// memory_ratio, frame generation's memory (lists, generation and depth
// surfaces, kept pictures) against the renderer's own surface (at most 1.5
// at 4x).
void run_generate(benchmark::State& state, int scale, int reproject) {
  if (!start_gl(state, scale)) return;
  const std::vector<uint32_t> words = build_bench_scene(2).words;
  const std::vector<uint8_t> a = frame_records(words, 0), b = frame_records(words, 256);
  const double real_ns = time_records(b, 10);  // the real frame
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation_method(reproject);
  gl_renderer_set_frame_generation(1);
  gl_renderer_frame_gen_configure(60.0, 59.94);
  present_only(0);
  present_only(256);
  run_records(a);
  run_records(b);
  const uint64_t gen0 = s_fg_generated.load();
  RpStats rp0{};
  rp_stats(&rp0);
  for (auto _ : state) {
    s_fg_pending = 1;
    s_fg_k = 1;
    s_fg_n = 1;
    s_fg_pa = s_fg_older;
    s_fg_pb = s_fg_newer;
    s_fg_real_kept = 0;
    s_fg_t0 = rt_now_ns();
    s_fg_due = 0;
    s_fg_flip_ns = 33'366'700;
    s_fg_step_ns = 16'683'350;
    s_fg_flips++;  // a new real frame each time: the depth is rebuilt
    fg_tick(nullptr, s_fg_t0);
    p_glFinish();
  }
  s_fg_pending = 0;
  RpStats rp1{};
  rp_stats(&rp1);
  if (s_fg_generated.load() == gen0) state.SkipWithError("nothing was generated");
  if (reproject && rp1.frames == rp0.frames) state.SkipWithError("nothing was reprojected");
  const double it = double(state.iterations());
  state.counters["gen_ratio"] =
      benchmark::Counter(it * real_ns / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double own = double(1024 * scale) * double(512 * scale) * 8.0;
  state.counters["memory_ratio"] = double(gl_fg_memory_bytes()) / own;
  gl_renderer_set_frame_generation(0);
  unsetenv("PSX_FRAME_GEN_FORCE");
  stop_gl();
}

void BM_GenerateReplay1x(benchmark::State& s) { run_generate(s, 1, 0); }
void BM_GenerateReplay4x(benchmark::State& s) { run_generate(s, 4, 0); }
void BM_GenerateReproject1x(benchmark::State& s) { run_generate(s, 1, 1); }
void BM_GenerateReproject4x(benchmark::State& s) { run_generate(s, 4, 1); }

void BM_Step2xTo4x(benchmark::State& state) {
  if (!start_gl(state, 4)) return;
  const std::vector<uint32_t> words = build_bench_scene(2).words;
  gl_renderer_set_dynamic_resolution(1);
  dyn_apply(2);
  for (uint32_t w : words) gpu_write_gp0(w);
  gl_renderer_flush_batches();
  for (auto _ : state) {
    dyn_apply(4);
    p_glFinish();
    state.PauseTiming();
    dyn_apply(2);
    p_glFinish();
    state.ResumeTiming();
  }
  const double it = double(state.iterations());
  state.counters["step_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  stop_gl();
  gl_renderer_set_dynamic_resolution(0);
}

void BM_XrEyeCopies(benchmark::State& state) {
  if (!start_gl(state, 1)) return;
  constexpr int kEyeW = 1280, kEyeH = 960, kSwapPx = 1024;
  GLuint eye_tex[2] = {}, eye_rb[2] = {}, eye_fbo[2] = {}, swap_tex[2] = {};
  p_glGenTextures(2, swap_tex);
  for (int e = 0; e < 2; ++e) {
    if (!gl_alloc_target(kEyeW, kEyeH, &eye_tex[e], &eye_rb[e], &eye_fbo[e])) {
      state.SkipWithError("no eye image");
      stop_gl();
      return;
    }
    gl_openxr_set_eye_target(e, eye_fbo[e], eye_tex[e], kEyeW, kEyeH);
    p_glBindTexture(GL_TEXTURE_2D, swap_tex[e]);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSwapPx, kSwapPx, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  p_glBindTexture(GL_TEXTURE_2D, 0);
  for (auto _ : state) {
    for (int e = 0; e < 2; ++e) openxr_copy_eye(e, swap_tex[e], kSwapPx, kSwapPx);
    p_glFinish();
  }
  const double it = double(state.iterations());
  state.counters["xr_ratio"] =
      benchmark::Counter(kXrFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (int e = 0; e < 2; ++e) gl_openxr_set_eye_target(e, 0, 0, 0, 0);
  p_glDeleteFramebuffers(2, eye_fbo);
  p_glDeleteRenderbuffers(2, eye_rb);
  p_glDeleteTextures(2, eye_tex);
  p_glDeleteTextures(2, swap_tex);
  stop_gl();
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
void BM_Window8x(benchmark::State& s) { run(s, 2, 8, 3); }
// Two captured frames of n triangles: the second sees the grid after a
// small yaw and a step sideways.
void fit_frames(FgPrimList* a, FgPrimList* b, int n) {
  const double yaw = 0.01, c = std::cos(yaw), sn = std::sin(yaw);
  for (int i = 0; i < n; i++) {
    FgPrim pa{}, pb{};
    pa.rect_hash = pb.rect_hash = 1;
    for (int k = 0; k < 3; k++) {
      const double x = -800 + (i % 50) * 32 + (k == 1 ? 20 : 0), y = -600 + (i / 50) * 30 + (k == 2 ? 20 : 0);
      const double z = 1200 + (i % 7) * 40 + k * 10;
      pa.key[k] = pb.key[k] = uint32_t(i * 3 + k + 1);
      const double bx = c * x + sn * z + 8 + (i % 10 == 0 ? 90 : 0), bz = -sn * x + c * z;
      pa.cx[k] = float(x), pa.cy[k] = float(y), pa.cz[k] = float(z), pa.h[k] = 300;
      pb.cx[k] = float(bx), pb.cy[k] = float(y), pb.cz[k] = float(bz), pb.h[k] = 300;
    }
    fg_prims_add(a, &pa);
    fg_prims_add(b, &pb);
  }
}

void BM_CameraFit2000(benchmark::State& state) {
  FgPrimList a{}, b{};
  fit_frames(&a, &b, 2000);
  FgCamParams prm;
  fg_cam_defaults(&prm);
  FgCamFit fit;
  std::vector<FgVertexTag> tags(3 * a.count);
  int ok = 0;
  for (auto _ : state) {
    ok = fg_cam_fit(&a, &b, &prm, &fit, tags.data());
    benchmark::DoNotOptimize(fit);
  }
  if (!ok) state.SkipWithError("camera fit failed");
  const double it = (double)state.iterations();
  state.counters["fit_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fg_prims_free(&a);
  fg_prims_free(&b);
}


// The textured scene drawn from a mod texture bank (the GPU core's
// selection around every draw of it) against drawn from VRAM, both timed
// in one run at 1x: bank_ratio (the goal: at most 1.1).
void BM_TexturedBank1x(benchmark::State& state) {
  if (!start_gl(state, 1)) {
    stop_gl();
    return;
  }
  const std::vector<uint32_t> words = build_bench_scene(2).words;
  std::vector<uint16_t> bank(1024 * 512);
  for (size_t i = 0; i < bank.size(); i++) bank[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  mod_texture_banks_clear();
  mod_texture_bank_store(1, bank.data(), 1024, 512);
  const auto scene = [&](uint32_t bank_word) {
    gl_renderer_select_texture_bank(bank_word);
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_flush_batches();
    gl_renderer_select_texture_bank(0);
    p_glFinish();
  };
  double vram_s = 0, bank_s = 0;
  int ok = 1;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    scene(0);
    const auto t1 = std::chrono::steady_clock::now();
    scene(1);
    const auto t2 = std::chrono::steady_clock::now();
    vram_s += std::chrono::duration<double>(t1 - t0).count();
    bank_s += std::chrono::duration<double>(t2 - t1).count();
  }
  ok = gl_renderer_select_texture_bank(1);
  gl_renderer_select_texture_bank(0);
  if (!ok) state.SkipWithError("the bank was not selected");
  state.counters["bank_ratio"] = vram_s > 0 ? bank_s / vram_s : 0.0;
  mod_texture_banks_clear();
  stop_gl();
}

void BM_Present1x(benchmark::State& s) { run_present(s, 1, 0); }
void BM_Present4x(benchmark::State& s) { run_present(s, 4, 0); }
void BM_Bloom1x(benchmark::State& s) { run_present(s, 1, 1); }
void BM_Fxaa1x(benchmark::State& s) { run_present(s, 1, 2); }

}  // namespace

BENCHMARK(BM_Flat1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gouraud1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Textured1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedBank1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flat4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gouraud4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Textured4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadReadback1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Window8x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Record1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecutorCapture1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateReplay1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateReplay4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateReproject1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateReproject4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Step2xTo4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bloom1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fxaa1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraFit2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XrEyeCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
