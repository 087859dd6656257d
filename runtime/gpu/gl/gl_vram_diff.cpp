// Renderer diagnostics (see gl_vram_diff.h).
#include "runtime/gpu/gl/gl_vram_diff.h"

#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/platform/host_time.h"

// Compares the GPU's VRAM image with the CPU copy, reads rectangles of GL VRAM back and gathers
// renderer state and frame costs for diagnostics. Functions that touch GL or state shared with the
// render thread first synchronise with that thread, then work on the file-wide renderer state. A
// peek made while commands are being recorded travels through the command ring instead and comes
// back through one static result. Frame costs arrive in two steps, a close and a later
// measurement, joined by a slot number before they are added to the totals.
void gl_vram_diff_compare(const uint16_t* gpu, const uint16_t* cpu, GlVramDiff* out) {
  *out = GlVramDiff{};
  // The box starts inside out, so the first mismatch sets all four sides and an image without
  // mismatches keeps these start values.
  out->bbox[0] = 1024, out->bbox[1] = 512, out->bbox[2] = -1, out->bbox[3] = -1;
  for (int y = 0; y < 512; y++) {
    for (int x = 0; x < 1024; x++) {
      const uint16_t g = gpu[y * 1024 + x], c = cpu[y * 1024 + x];
      if (g == c) continue;
      // The test runs before the counter goes up, so it hits at counts 0, 977, 1954 and so on. The
      // eighth and last sample is therefore the 6840th mismatch (7 * 977 = 6839 before it), which
      // spreads the samples over a large difference instead of crowding them into its first row.
      if (out->mismatches % 977 == 0 && out->nsamples < 8) {
        int* s = out->samples[out->nsamples++];
        s[0] = x, s[1] = y, s[2] = g, s[3] = c;
      }
      out->mismatches++;
      if (x < out->bbox[0]) out->bbox[0] = x;
      if (y < out->bbox[1]) out->bbox[1] = y;
      if (x > out->bbox[2]) out->bbox[2] = x;
      if (y > out->bbox[3]) out->bbox[3] = y;
    }
  }
}

int gl_renderer_vram_diff(GlVramDiff* out) {
  gl_renderer_render_thread_sync("vram_diff");
  if (!out || !s_raster_ok || !s_vram) return 0;
  uint16_t* gpu = static_cast<uint16_t*>(std::malloc(1024 * 512 * 2));
  if (!gpu) return 0;
  const int got = gl_renderer_read_surface(gpu);
  // A failed read leaves the caller's record untouched, so out is meaningful only when the result
  // is nonzero.
  if (got) {
    gl_vram_diff_compare(gpu, s_vram, out);
    out->gpu_dirty = s_gpu_dirty;
    coh_record(kCohDiff, 0, 0, 1023, 511);
  }
  std::free(gpu);
  return got;
}

// ---- GL VRAM read-back ----------------------------------------------------------------------------

static int peek_ok(int x, int y, int w, int h) {
  // Compared without summing, so a start near the int limit cannot wrap into range.
  return s_raster_ok && gl_renderer_has_context() && x >= 0 && y >= 0 && w > 0 && h > 0 && x <= 1024 - w &&
         y <= 512 - h;
}

// Brings the 1x image up to date, then reads it. Batches and CPU uploads must go first, since the
// pack step can only carry over what has already reached the GPU surfaces.
static int peek_now(int x, int y, int w, int h, uint16_t* dst) {
  if (!dst || !peek_ok(x, y, w, h)) return 0;
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  // The dirty rectangle has inclusive corners: x = 10 and w = 4 mark columns 10 to 13.
  pack_dirty_add(x, y, x + w - 1, y + h - 1);
  if (!s_fg_drawing) pack_flush();
  coh_record(kCohPeek, x, y, x + w - 1, y + h - 1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  // Rows are 2 * w bytes. With GL's default alignment of 4 a width of 3 would pad each row from 6
  // to 8 bytes and run past a tightly packed dst; the default is put back after the read.
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
  gl_renderer_render_thread_sync("fbo_peek");
  return peek_now(x, y, w, h, dst);
}

// The result of the last recorded peek, written on the render thread and
// read after the ring has been taken over (which orders the two).
static int s_peek_deferred_result = 0;

void gl_rth_exec_peek(const uint32_t* p) {
  uint64_t dst = 0;
  // The pointer starts at byte 16 of a payload made of 32-bit words, so it is copied bytewise
  // rather than read through a 64-bit pointer that may be misaligned.
  std::memcpy(&dst, p + 4, 8);
  s_peek_deferred_result = peek_now(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]),
                                    static_cast<int32_t>(p[2]), static_cast<int32_t>(p[3]),
                                    reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(dst)));
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst) {
  if (rth_can_record() && rth_record_mode()) {
    // Refused here so that a bad rectangle never takes up a record; peek_now checks again when the
    // record runs.
    if (!dst || !peek_ok(x, y, w, h)) return 0;
    if (uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(34, 0, 24))) {
      p[0] = static_cast<uint32_t>(x), p[1] = static_cast<uint32_t>(y);
      p[2] = static_cast<uint32_t>(w), p[3] = static_cast<uint32_t>(h);
      const uint64_t d = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dst));
      std::memcpy(p + 4, &d, 8);
      // Cleared before the commit, because from then on the render thread may write it. If no
      // record could be had, control falls through to the direct peek below.
      s_peek_deferred_result = 0;
      rt_cmd_commit();
      // The caller reads dst on return: wait until the thread has run the
      // record (taking the ring over drains it).
      gl_renderer_render_thread_sync("fbo_peek");
      return s_peek_deferred_result;
    }
  }
  return gl_renderer_fbo_peek(x, y, w, h, dst);
}

void gl_renderer_diag(int* gl_ahead, int uploads[5], int pack[5]) {
  gl_renderer_render_thread_sync("diag");
  if (gl_ahead) *gl_ahead = s_gpu_dirty;
  if (uploads) {
    // An inside-out start box again, grown to the union of the pending rectangles: (0,0)-(15,15)
    // and (64,8)-(79,40) report 2, 0, 0, 79, 40.
    int n = 0, x0 = 1024, y0 = 512, x1 = -1, y1 = -1;
    for (int i = 0; i < s_up_nrects && i < 16; i++) {
      const UpRect& r = s_up_rects[i];
      n++;
      x0 = r.x0 < x0 ? r.x0 : x0, y0 = r.y0 < y0 ? r.y0 : y0;
      x1 = r.x1 > x1 ? r.x1 : x1, y1 = r.y1 > y1 ? r.y1 : y1;
    }
    uploads[0] = n;
    uploads[1] = n ? x0 : 0, uploads[2] = n ? y0 : 0, uploads[3] = n ? x1 : 0, uploads[4] = n ? y1 : 0;
  }
  if (pack) {
    pack[0] = s_pack_dirty.active ? 1 : 0;
    pack[1] = s_pack_dirty.x0, pack[2] = s_pack_dirty.y0, pack[3] = s_pack_dirty.x1, pack[4] = s_pack_dirty.y1;
  }
}

int gl_renderer_perf_aggregate(void*, void* out144) {
  gl_renderer_render_thread_sync("perf_aggregate");
  if (out144) std::memset(out144, 0, 144);
  return 0;
}

void gl_renderer_set_ws_ablate(int value) {
  gl_renderer_render_thread_sync("set_ws_ablate");
  // The unsigned cast folds negatives into the range test: -1 becomes a huge value and stores 0,
  // just as 4 does.
  s_ws_ablate = static_cast<unsigned>(value) < 4u ? value : 0;
}

int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

uint64_t gl_renderer_perf_ticks() { return psx_host_perf_counter(); }

uint64_t gl_renderer_perf_frequency() { return psx_host_perf_frequency(); }

// ---- frame figures of the render thread ----------------------------------------------------------

namespace {
struct PerfSlot {
  uint64_t cpu_ns, swap_ns, prims;
  int wide;
};
// What is known when a frame closes, kept until its GPU time arrives. Slot numbers are taken
// modulo 8, so a frame must be measured before the eighth one after it closes.
PerfSlot s_perf_slot[8];
GlFramePerf s_perf;
uint64_t s_perf_prims_seen = 0;

void perf_add(GlFramePerfGroup& g, const PerfSlot& s, uint64_t gpu_ns, int has_gpu) {
  const double cpu = double(s.cpu_ns) / 1e6, gpu = double(gpu_ns) / 1e6;
  // CPU and GPU work overlap, so a frame costs the longer of the two, not their sum: 6 ms CPU and
  // 9 ms GPU count as 9 ms.
  const double total = cpu > gpu ? cpu : gpu;
  g.frames++;
  g.total_ms_sum += total;
  if (total > g.total_ms_max) g.total_ms_max = total;
  g.cpu_ms_sum += cpu;
  g.swap_ms_sum += double(s.swap_ns) / 1e6;
  g.prims_sum += double(s.prims);
  // GPU sums have their own frame count, so a GPU mean must divide by gpu_frames, not frames.
  if (has_gpu) {
    g.gpu_frames++;
    g.gpu_ms_sum += gpu;
    if (gpu > g.gpu_ms_max) g.gpu_ms_max = gpu;
  }
}
}  // namespace

void gl_frame_perf_closed(uint32_t slot, uint64_t cpu_ns, uint64_t swap_ns) {
  PerfSlot& s = s_perf_slot[slot & 7];
  uint64_t prims = 0;
  gl_renderer_scene_prim_counts(&prims, nullptr);
  s.cpu_ns = cpu_ns;
  s.swap_ns = swap_ns;
  // The scene counter is a running total, so the frame's share is the difference: 1200 after 500
  // gives 700. A total below the last one means the counter restarted, and then all of it belongs
  // to this frame.
  s.prims = prims >= s_perf_prims_seen ? prims - s_perf_prims_seen : prims;
  s_perf_prims_seen = prims;
  s.wide = g_wide_cur != 0;
}

void gl_frame_perf_measured(uint32_t slot, uint64_t gpu_ns, int has_gpu) {
  const PerfSlot& s = s_perf_slot[slot & 7];
  perf_add(s_perf.all, s, gpu_ns, has_gpu);
  // The target kind was stored at close, because g_wide_cur may have moved on to another frame by
  // now.
  perf_add(s.wide ? s_perf.wide : s_perf.narrow, s, gpu_ns, has_gpu);
}

void gl_renderer_frame_perf(GlFramePerf* out) {
  gl_renderer_render_thread_sync("frame_perf");
  if (out) *out = s_perf;
}

void gl_frame_perf_reset() {
  s_perf = GlFramePerf{};
  std::memset(s_perf_slot, 0, sizeof s_perf_slot);
  s_perf_prims_seen = 0;
}
