// Render-thread control (see gl_rth_control.h).
#include "runtime/gpu/gl/gl_rth_control.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/platform/sdl3_layer.h"

// Switches the OpenGL renderer between direct drawing and recording for a render thread. Start
// copies VRAM into a private buffer, seeds the mirrors, swaps the GPU core's table, lets the
// context go and then starts the ring; stop ends the ring, takes the context back and returns to
// the direct table. In between, a sync takes the ring over and moves drawing to the published
// copy, and the frame boundary moves it back. s_rth_on selects the table, so it must be set or
// cleared before the table is refreshed.
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;

static int s_pt_want = 0;
static int s_pt_slots_want = 3;
static int s_rth_frames = 0;
static constexpr size_t kVramBytes = 1024 * 512 * 2;
static int (*s_ctx_cb)(void*, int) = gl_rth_ctx;

void gl_rth_set_context_callback(int (*cb)(void*, int)) { s_ctx_cb = cb ? cb : gl_rth_ctx; }

// Stores the wish without touching a running present thread; a slot count of 1 becomes 2 and 9
// becomes 4.
void gl_renderer_set_present_thread(int want, int slots) {
  s_pt_want = want ? 1 : 0;
  s_pt_slots_want = slots < 2 ? 2 : slots > 4 ? 4 : slots;
}
int gl_renderer_present_thread_slots() { return s_pt_slots_want; }

int gl_renderer_render_thread_active() { return s_rth_on; }
int gl_renderer_render_thread_frames() { return s_rth_on ? s_rth_frames : 0; }

const GpuRenderBackend* gl_backend_get() { return s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }

// The software renderer and the texture-replacement session read the copy
// that is current on the thread running the drawing.
static void use_vram(uint16_t* v) {
  s_vram = v;
  sw_renderer_rebind_vram(v);
  gpu_hd_textures_bind_vram(v);
}

// The GPU core's table for the OpenGL kind, re-read when it is in use (the
// swap keeps the surface as drawn).
static void refresh_table() {
  // Registering comes before the refresh, so the re-read finds the new table.
  gr_register_backend(kGrBackendOpenGl, gl_backend_get());
  s_rth_swapping = 1;
  if (gr_backend() == kGrBackendOpenGl) gr_refresh_backend();
  s_rth_swapping = 0;
}

void gl_renderer_render_thread_sync(const char* reason) {
  if (!rt_running() || rt_on_render_thread() || rt_held()) return;
  rt_acquire(reason);
  if (!s_rth_on || !s_rth_vram_pub) return;
  // Runs after the acquire. Without the authority flag the published buffer is kept as it stands
  // and the private contents are not copied back.
  if (s_hd_native_authority.load(std::memory_order_relaxed)) std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
  use_vram(s_rth_vram_pub);
}

int gl_renderer_render_thread_start(int frames) {
  if (s_rth_on) return 1;
  if (!gl_renderer_has_context() || !s_raster_ok || !s_vram) return 0;
  const int eligible = gl_rth_eligible();
  if (!eligible) return 0;
  // Allocated before any state changes, so a failure here returns with nothing to undo.
  uint16_t* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (!priv) return 0;
  sdl3::SetHintWithPriority("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1", false);
  // Batches and queued uploads are finished while this thread still owns the context and before
  // VRAM is copied.
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  uint16_t* pub = s_vram;
  std::memcpy(priv, pub, kVramBytes);
  gl_rth_seed_mirrors();
  s_rth_vram_pub = pub;
  s_rth_vram_priv = priv;
  s_rth_frames = frames < 1 ? 1 : frames > 8 ? 8 : frames;
  if (s_pt_want && !gl_renderer_present_thread_active() && gl_present_window() && gl_present_context())
    gl_present_thread_begin(s_pt_slots_want);
  // The GPU core's table switches before the thread runs: its resync runs
  // direct, and the table's init binds the published copy, so the private
  // copy is made current after it.
  s_rth_on = 1;
  refresh_table();
  use_vram(priv);
  // The context must be let go here, because the ring's thread makes it current through the same
  // callback.
  s_ctx_cb(nullptr, 0);
  RtConfig c{0x2000000ull, s_rth_frames, gl_rth_exec, s_ctx_cb, nullptr, fg_tick};
  if (!rt_start(&c)) {
    // Undoes the start: the context comes back first, s_rth_on is cleared so the refresh picks
    // GL_BACKEND, and VRAM is bound to the published buffer before the private one is freed.
    s_ctx_cb(nullptr, 1);
    pt_end();
    s_rth_on = 0;
    use_vram(pub);
    refresh_table();
    s_rth_vram_priv = nullptr;
    std::free(priv);
    return 0;
  }
  return eligible;
}

void gl_renderer_render_thread_stop() {
  if (!s_rth_on) return;
  // Read before the ring stops, as it decides the copy below. If the ring was held, drawing
  // already ran on the published copy, and copying the private one would overwrite newer contents.
  const int held = rt_held();
  rt_stop();
  s_ctx_cb(nullptr, 1);
  pt_end();
  if (!held && s_hd_native_authority.load(std::memory_order_relaxed))
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
  s_rth_on = 0;
  // Readers are moved off the private buffer before it is freed.
  use_vram(s_rth_vram_pub);
  std::free(s_rth_vram_priv);
  s_rth_vram_priv = nullptr;
  refresh_table();
}

void gl_renderer_render_thread_frame_boundary() {
  if (!s_rth_on) return;
  gl_fg_frame_boundary();
  const int held = rt_held();
  if (!held && !gl_rth_eligible()) {
    gl_renderer_render_thread_sync("ineligible");
  } else if (held && gl_rth_eligible()) {
    // Work done while the ring was held is in the published copy, so it is copied across and the
    // mirrors are seeded again before the release lets recording resume.
    std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
    use_vram(s_rth_vram_priv);
    gl_rth_seed_mirrors();
    rt_release();
  }
  if (!rt_held() && (s_rthf_want.load(std::memory_order_relaxed) || gl_renderer_frame_generation())) {
    // Opcode 37 closes the frame's measurement in the executor, so it is written before the frame
    // ends. If no space is given, the measurement runs on into the next frame.
    if (uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(37, 0, 4))) {
      p[0] = 0;
      rt_cmd_commit();
    }
  }
  rt_frame_end();
}

int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on ? 1 : 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
  if (!out) return;
  // Each counter is loaded on its own, so the six values may straddle a frame that is being added.
  out[0] = s_rthf_frames;
  out[1] = s_rthf_cost_ns;
  out[2] = s_rthf_cpu_ns;
  out[3] = s_rthf_gpu_ns;
  out[4] = s_rthf_gpu_frames;
  out[5] = s_rthf_dropped;
}

int gl_renderer_render_thread_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  RtStats st{};
  rt_get_stats(&st);
  auto ms = [](uint64_t ns) { return double(ns) / 1e6; };
  // n adds up the lengths snprintf wanted, so after truncation it can exceed size; the n < size
  // tests then stop further writes. The text has no outer braces.
  int n = snprintf(buf, size_t(size),
                   "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
                   "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
                   "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
                   "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
                   "\"ring_high_water\":%llu,\"recent_acquires\":[",
                   s_rth_on, st.held, gl_renderer_render_thread_frames(), (unsigned long long)st.records,
                   (unsigned long long)st.bytes, (unsigned long long)st.frames_produced,
                   (unsigned long long)st.frames_consumed, (unsigned long long)s_rth_presents,
                   (unsigned long long)s_rth_presents_stale.load(), (unsigned long long)st.acquires,
                   (unsigned long long)st.releases, (unsigned long long)st.oversize,
                   (unsigned long long)st.backpressure_waits, ms(st.backpressure_ns),
                   (unsigned long long)st.ring_full_waits, ms(st.ring_full_ns), ms(st.acquire_ns), ms(st.busy_ns),
                   ms(st.idle_ns), (unsigned long long)st.high_water);
  RtAcquireEvent ev[16];
  const int ne = rt_acquire_events(ev, 16);
  for (int i = 0; i < ne && n < size; i++) {
    ev[i].reason[sizeof ev[i].reason - 1] = 0;
    n += snprintf(buf + n, size_t(size - n), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                  (unsigned long long)ev[i].frame, double(ev[i].wait_ns) / 1e3, ev[i].reason);
  }
  if (n < size) n += snprintf(buf + n, size_t(size - n), "],");
  if (n < size) n += gl_renderer_present_thread_json(buf + n, size - n);
  return n;
}
