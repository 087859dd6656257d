// The render thread's executor (see gl_rth_exec.h).
#include "runtime/gpu/gl/gl_rth_exec.h"

#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_fmv_hd.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_vram_diff.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"

// Replays the ring's records through GL_BACKEND on the render thread. gl_rth_exec unpacks the
// classification flags, opens a frame measurement on the first record when one is wanted, and
// dispatches on the opcode; opcode 37 closes the measurement. Presents pass through
// rth_present_step, which may drop them, to rth_present_payload, which exposes the overlay images
// in s_rth_ov for that one present. Frames timed with GPU queries wait in eight slots between
// s_rthf_tail and s_rthf.head until their results are ready.
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
RthOverlay s_rth_ov;
std::atomic<uint64_t> s_rthf_frames{0}, s_rthf_cost_ns{0}, s_rthf_cpu_ns{0}, s_rthf_gpu_ns{0}, s_rthf_gpu_frames{0},
    s_rthf_dropped{0}, s_rth_presents_stale{0};
// s_fg_real_ema and s_fg_real_gpu_ema belong to frame generation (gl_frame_gen.cpp).
std::atomic<int> s_rthf_want{0};
int s_rthf_qok = -1;

// 1 after a dropped present. It keeps the next one from counting as behind, so two presents in a
// row are not dropped for lateness.
static int s_skipped_last = 0;
// Frame measurement beyond the shared timing record: start time, idle time
// at the start, the ring tail and each slot's segments and CPU cost.
static uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0;
// Tail and head count on without being reduced; the slot is the value & 7, and head minus tail is
// the number of frames waiting.
static uint32_t s_rthf_tail = 0;
static int s_rthf_nseg[8];
static uint64_t s_rthf_slot_cpu[8];
static int s_rthf_slot_query = 0;  // the open frame has a GPU query

void gl_rth_exec_reset() {
  s_rthx_prim = s_rthx_tagged = s_rthx_backdrop = 0;
  s_rths_flat_bd = s_rths_vp_w = s_rths_bg_full = 0;
  std::memset(&s_rth_ov, 0, sizeof s_rth_ov);
  s_skipped_last = 0;
  s_rthf.open = s_rthf.paused = s_rthf.tainted = 0;
  s_rthf.head = 0;
  s_rthf.segment = 0;
  s_rthf_tail = 0;
  s_rthf_slot_query = 0;
  std::memset(s_rthf_nseg, 0, sizeof s_rthf_nseg);
  std::memset(s_rthf_slot_cpu, 0, sizeof s_rthf_slot_cpu);
  s_rthf_frames = s_rthf_cost_ns = s_rthf_cpu_ns = s_rthf_gpu_ns = s_rthf_gpu_frames = s_rthf_dropped = 0;
  s_rth_presents_stale = 0;
  s_fg_real_ema = s_fg_real_gpu_ema = 0.0;
  // Query names belong to the context that made them: a new context decides again.
  s_rthf_qok = -1;
  s_rthf.use_queries = 0;
  gl_frame_perf_reset();
}

static int32_t i32(const uint32_t* p, int i) { return static_cast<int32_t>(p[i]); }
static float f32(const uint32_t* p, int i) {
  float f;
  // The bits are copied, not converted: 0x3F800000 gives 1.0.
  std::memcpy(&f, &p[i], 4);
  return f;
}

// The first sample is taken whole, as there is no average yet. After that a new value weighs a
// tenth: 10 followed by 20 gives 11.
static double ema(double prev, double v) { return prev > 0.0 ? 0.1 * v + 0.9 * prev : v; }

// ---- frame measurement ------------------------------------------------------------------------

static void decide_queries() {
  // Decided once; the answer stands until gl_rth_exec_reset sets it back to -1.
  if (s_rthf_qok >= 0) return;
  const char* env = std::getenv("PSX_DYNRES_GPU_TIMER");
  const int has = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectiv && p_glGetQueryObjectui64v;
  // One missing entry point, or a variable starting with 0, turns queries off and leaves CPU
  // timing alone.
  s_rthf_qok = has && !(env && env[0] == '0') ? 1 : 0;
  // 32 names fill the eight slots of four segments.
  if (s_rthf_qok) p_glGenQueries(32, &s_rthf.queries[0][0]);
}

static void frame_open() {
  decide_queries();
  s_rthf.open = 1;
  s_rthf.tainted = 0;
  s_rthf.paused = 0;
  s_rthf.excluded_ns = 0;
  s_rthf.swap_ns = 0;
  s_rthf_t0 = rt_now_ns();
  s_rthf_idle0 = rt_render_idle_ns();
  // With head 12 and tail 4, eight frames still wait and the next slot's results are unread, so
  // this frame is timed on the CPU only.
  s_rthf_slot_query = s_rthf_qok == 1 && s_rthf.head - s_rthf_tail < 8;
  s_rthf.use_queries = s_rthf_slot_query;
  s_rthf.segment = 0;
  if (s_rthf_slot_query) {
    const uint32_t slot = s_rthf.head & 7;
    // The frame's first segment starts here; rthf_resume starts the later ones after a pause.
    s_rthf_nseg[slot] = 1;
    s_rthf.segment = 1;
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf.queries[slot][0]);
  }
}

static void harvest() {
  // Slots are read oldest first, and the first one that is not ready ends the loop, so frames are
  // counted in order and the thread does not block on the GPU.
  while (s_rthf_qok == 1 && s_rthf_tail != s_rthf.head) {
    const uint32_t slot = s_rthf_tail & 7;
    const int n = s_rthf_nseg[slot] > 0 ? s_rthf_nseg[slot] : 1;
    GLint ready = 0;
    // Asking about the last segment is enough, as the others were issued before it.
    p_glGetQueryObjectiv(s_rthf.queries[slot][n - 1], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) break;
    uint64_t gpu = 0;
    for (int i = 0; i < n; i++) {
      GLuint64 v = 0;
      p_glGetQueryObjectui64v(s_rthf.queries[slot][i], GL_QUERY_RESULT, &v);
      gpu += v;
    }
    const uint64_t cpu = s_rthf_slot_cpu[slot];
    s_rthf_cpu_ns += cpu;
    s_rthf_gpu_ns += gpu;
    s_rthf_gpu_frames++;
    // CPU and GPU work overlap, so the frame costs the larger of the two: 6 ms CPU and 9 ms GPU
    // count as 9 ms.
    s_rthf_cost_ns += cpu > gpu ? cpu : gpu;
    s_rthf_frames++;
    s_fg_real_ema = ema(s_fg_real_ema, static_cast<double>(cpu) * 1e-9);
    s_fg_real_gpu_ema = ema(s_fg_real_gpu_ema, static_cast<double>(gpu) * 1e-9);
    gl_frame_perf_measured(slot, gpu, 1);
    s_rthf_tail++;
  }
}

static void frame_close() {
  if (!s_rthf.open) return;
  // Ends a pause still in force, so its time is left out. This can taint the frame, so it comes
  // before the test below.
  rthf_resume();
  s_rthf.open = 0;
  if (s_rthf.tainted) {
    if (s_rthf_slot_query) {
      // The query is ended even though its result is not used, because OpenGL allows one active
      // query per target. Moving the tail up to the head gives up the waiting results.
      p_glEndQuery(GL_TIME_ELAPSED);
      s_rthf.head++;
      s_rthf_tail = s_rthf.head;
    }
    s_rthf_dropped++;
    return;
  }
  const uint64_t now = rt_now_ns();
  const uint64_t idle = rt_render_idle_ns() - s_rthf_idle0;
  const uint64_t wall = now - s_rthf_t0;
  // Time the thread did not spend on the frame: wall 20 ms with 3 ms excluded, 2 ms of swap and 5
  // ms idle leaves a cost of 10 ms. The subtraction is unsigned, so a larger sum is caught and
  // gives 0.
  const uint64_t off = s_rthf.excluded_ns + s_rthf.swap_ns + idle;
  const uint64_t cost = wall > off ? wall - off : 0;
  gl_frame_perf_closed(s_rthf.head & 7, cost, s_rthf.swap_ns);
  // Without a query the CPU cost stands for the whole frame and is counted at once; head does not
  // move, so no slot is used.
  if (!s_rthf_slot_query) {
    gl_frame_perf_measured(s_rthf.head & 7, 0, 0);
    s_rthf_cpu_ns += cost;
    s_rthf_cost_ns += cost;
    s_rthf_frames++;
    s_fg_real_ema = ema(s_fg_real_ema, static_cast<double>(cost) * 1e-9);
  } else {
    p_glEndQuery(GL_TIME_ELAPSED);
    // The CPU cost is stored before head moves on, since harvest reads each slot below head.
    s_rthf_slot_cpu[s_rthf.head & 7] = cost;
    s_rthf.head++;
  }
  harvest();
}

// ---- presents -----------------------------------------------------------------------------------

void rth_present_payload(uint16_t opcode, const void* payload) {
  // Slot layout: 0 display flag, 1 image mask, 2-5 widths, 6-9 heights, 10 slide, 11 onward the
  // present's parameters, and pixels from slot 20. The recorder must keep the same layout.
  const uint32_t* p = static_cast<const uint32_t*>(payload);
  s_rth_ov.active = 1;
  s_rth_ov.display = p[0] ? 1 : 0;
  const uint32_t mask = p[1];
  const uint32_t* px = p + 20;
  for (int i = 0; i < 4; i++) {
    s_rth_ov.image[i] = nullptr;
    s_rth_ov.w[i] = s_rth_ov.h[i] = 0;
    // Absent images take no space: with mask 5, image 2 starts right after the pixels of image 0.
    if (!(mask & (1u << i))) continue;
    s_rth_ov.image[i] = px;
    s_rth_ov.w[i] = i32(p, 2 + i);
    s_rth_ov.h[i] = i32(p, 6 + i);
    px += static_cast<size_t>(s_rth_ov.w[i]) * static_cast<size_t>(s_rth_ov.h[i]);
  }
  s_rth_ov.slide = f32(p, 10);
  gpu_fmv_hd_reset_tracking();
  if (opcode == 31) present_vram_impl(i32(p, 11), i32(p, 12), i32(p, 13), i32(p, 14), i32(p, 15), i32(p, 16));
  if (opcode == 32) present_wide_fbo_impl(i32(p, 11), i32(p, 12), i32(p, 13), i32(p, 14));
  dyn_apply_pending();
  // The image pointers lead into the ring record, so they must not be used once this call returns.
  s_rth_ov.active = 0;
}

void rth_present_step(uint16_t opcode, const void* payload, uint32_t bytes, int frames_ahead) {
  // With two frames ahead and the last present shown, this one counts as behind; the following one
  // does not, even if the backlog remains.
  const int behind = frames_ahead >= 2 && !s_skipped_last;
  // With frame generation on its planning step takes the present; it drops
  // it (0) only when the thread is behind and nothing was planned.
  if (gl_renderer_frame_generation() && bytes) {
    if (gl_fg_present(opcode, payload, bytes, behind)) {
      s_skipped_last = 0;
    } else {
      s_rth_presents_stale++;
      s_skipped_last = 1;
    }
    return;
  }
  if (behind) {
    s_rth_presents_stale++;
    s_skipped_last = 1;
    return;
  }
  s_skipped_last = 0;
  rth_present_payload(opcode, payload);
}

// ---- the executor ---------------------------------------------------------------------------------

void gl_rth_exec(void*, const RtRecordHeader* header, const void* payload) {
  const uint16_t f = header->flags;
  // Flags 0x0B, for example, give classified 1, tagged 1 and backdrop class 2.
  s_rthx_prim = f & 1;
  s_rthx_tagged = (f >> 1) & 1;
  s_rthx_backdrop = (f >> 2) & 3;
  const uint16_t op = header->opcode;
  // Handled before the opening below, so a boundary record never opens a measurement itself.
  if (op == 37) {
    frame_close();
    s_rthx_prim = 0;
    return;
  }
  const int fg = gl_renderer_frame_generation();
  // Opens on the first record after a boundary; later records of the frame find it open.
  if (!s_rthf.open && (fg || s_rthf_want.load(std::memory_order_relaxed))) frame_open();
  // Capture comes before the replay, so it is given the record before its operation has run.
  if (fg) gl_fg_capture(op, f, payload, header->payload_bytes);
  const GpuRenderBackend& b = GL_BACKEND;
  const uint32_t* p = static_cast<const uint32_t*>(payload);
  switch (op) {
    case 1: b.set_semi_transparency(i32(p, 0), i32(p, 1)); break;
    case 2: b.set_mask_bits(i32(p, 0), i32(p, 1)); break;
    case 3: b.set_texture_window(p[0]); break;
    case 4: b.set_color_modulation(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)); break;
    case 5: b.set_precise_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6)); break;
    case 6: b.set_perspective_triangle(i32(p, 0), f32(p, 1), f32(p, 2), f32(p, 3)); break;
    case 7:
      // A nonzero answer skips the fill; uploads in case 19 are guarded the same way.
      if (!pass_refuse_write("fill", i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)))
        b.fill_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), static_cast<uint16_t>(p[4] & 0xFFFF));
      break;
    case 8: b.copy_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5)); break;
    case 9:
      b.draw_flat_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5),
                           static_cast<uint16_t>(p[6]));
      break;
    case 10:
      b.draw_gouraud_triangle(i32(p, 0), i32(p, 1), p[2], i32(p, 3), i32(p, 4), p[5], i32(p, 6), i32(p, 7), p[8]);
      break;
    case 11:
      b.draw_textured_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6), i32(p, 7),
                               i32(p, 8), i32(p, 9), i32(p, 10), i32(p, 11), static_cast<uint16_t>(p[12]),
                               static_cast<uint16_t>(p[13]), static_cast<uint16_t>(p[14]));
      break;
    case 12:
      b.draw_shaded_textured_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), p[4], i32(p, 5), i32(p, 6),
                                      i32(p, 7), i32(p, 8), p[9], i32(p, 10), i32(p, 11), i32(p, 12), i32(p, 13),
                                      p[14], static_cast<uint16_t>(p[15]), static_cast<uint16_t>(p[16]),
                                      static_cast<uint16_t>(p[17]), i32(p, 18));
      break;
    case 13: b.draw_flat_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), static_cast<uint16_t>(p[4])); break;
    case 14:
      b.draw_textured_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5),
                           static_cast<uint16_t>(p[6]), static_cast<uint16_t>(p[7]), static_cast<uint16_t>(p[8]));
      break;
    case 15:
      b.draw_textured_rect_scaled(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6),
                                  i32(p, 7), static_cast<uint16_t>(p[8]), static_cast<uint16_t>(p[9]),
                                  static_cast<uint16_t>(p[10]));
      break;
    case 16: b.draw_line(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), p[4]); break;
    case 17: b.draw_shaded_line(i32(p, 0), i32(p, 1), p[2], i32(p, 3), i32(p, 4), p[5]); break;
    case 18: b.vram_write(i32(p, 0), i32(p, 1), static_cast<uint16_t>(p[2])); break;
    case 19:
      if (!pass_refuse_write("upload", i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)))
        b.vram_transfer_in(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), reinterpret_cast<const uint16_t*>(p + 4));
      break;
    case 20: b.set_draw_area(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)); break;
    case 21: b.set_draw_offset(i32(p, 0), i32(p, 1)); break;
    case 22:
      if (s_raster_ok) b.wide_configure(i32(p, 0), i32(p, 1));
      break;
    case 23: b.wide_set_view(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)); break;
    case 24:
      // Without a working rasterizer no target is selected, and the current one is cleared instead
      // of being left from earlier.
      if (s_raster_ok)
        b.wide_set_target(i32(p, 0));
      else
        g_wide_cur = 0;
      break;
    case 25: b.wide_disable_target(); break;
    case 26: b.wide_clear(i32(p, 0), i32(p, 1), i32(p, 2), static_cast<uint16_t>(p[3])); break;
    case 27: b.wide_clear_margins(i32(p, 0), i32(p, 1), i32(p, 2), static_cast<uint16_t>(p[3]), i32(p, 4)); break;
    case 28: {
      // Three groups of eight doubles come first: 24 doubles are 192 bytes, or 48 slots, so the
      // 32-bit values start at p + 48.
      const double* v = static_cast<const double*>(payload);
      const uint32_t* w = p + 48;
      gl_renderer_draw_projected_triangle(v, v + 8, v + 16, static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1]),
                                          static_cast<uint16_t>(w[2]), i32(w, 3), i32(w, 4), i32(w, 5));
      break;
    }
    case 29: gl_renderer_note_wide_triangle_recovery(i32(p, 0)); break;
    case 30: gl_renderer_set_interpolation_suspended(i32(p, 0)); break;
    case 31:
    // The backlog is read at replay time, so the decision to drop reflects the queue now and not
    // when the present was recorded.
    case 32: rth_present_step(op, payload, header->payload_bytes, rt_frames_ahead()); break;
    case 33:
      // These values hold for later records until another mode record replaces them.
      s_rths_flat_bd = i32(p, 0);
      s_rths_vp_w = i32(p, 1);
      s_rths_bg_full = i32(p, 2);
      break;
    case 34: gl_rth_exec_peek(p); break;
    case 36:
      std::memcpy(s_dyn_rth_disp, p + 1, sizeof s_dyn_rth_disp);
      // The copied display values count as valid only during the dyn_apply call.
      s_dyn_rth_disp_valid = 1;
      dyn_apply(i32(p, 0));
      s_dyn_rth_disp_valid = 0;
      break;
    case 39: b.set_depth_triangle(i32(p, 0), f32(p, 1), f32(p, 2), f32(p, 3)); break;
    case 40:
      gl_hd_texture_note_run(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6));
      break;
    case 41: b.set_dither(p[0] != 0); break;
    case 42:
      b.wide_feedback_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6), i32(p, 7),
                           i32(p, 8), i32(p, 9), i32(p, 10), i32(p, 11));
      break;
    case 44: b.clut_cache(kGrClutFlush, nullptr); break;
    default: break;  // 35, 38 and 43 change nothing
  }
  // Cleared so that drawing done between records does not inherit this record's classification.
  s_rthx_prim = 0;
}
