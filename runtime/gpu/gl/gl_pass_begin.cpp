// Render-pass transaction begins: availability, the generation a pass
// writes, the backup of every VRAM copy the pass can change (reused for the
// same rectangle), the verification images, the timed presents of finished
// generations and the getters of the debug server (see gl_render_pass.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_stereo.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/render_pass_plan.h"
#include "runtime/platform/host_time.h"

// Opens the transactions that let an extra view be drawn and later undone. Every kind of begin
// runs through transaction_begin, which records diagnostics, checks availability and the
// rectangle, flushes pending drawing, prepares a generation where one is wanted, and then calls
// pass_transaction_open to make or reuse the backup and mark the pass active. The order matters:
// image 0 and the backup must both be taken before the pass draws. Finished generations are
// presented from here too, but only while no pass is open.
uint64_t s_pgen_order = 0;
uint64_t s_pb_reused = 0;
uint64_t s_pgen_early = 0;
// Copied into the capture field of generations started later; existing ones keep theirs.
int s_pass_flip_shown = 0;
// The begin's ready word per generation slot (1 once its first image is in).
uint32_t s_pgen_ready_word[3] = {};

enum { kKindPass = 0, kKindStereo = 1, kKindLocalView = 2, kKindLocalPair = 3 };

// Only the pointer is stored, so the reason must be a string that outlives the call, such as a
// literal. The 0 lets callers refuse and return in one statement.
static int refuse(const char* reason) {
  s_pass_begin_diag.reason = reason;
  return 0;
}

static int availability(int kind) {
  switch (kind) {
    case kKindPass: return gl_renderer_pass_unavailable();
    case kKindStereo: return gl_renderer_stereo_unavailable();
    case kKindLocalView: return gl_renderer_local_view_unavailable();
    default: return gl_renderer_local_pair_unavailable();
  }
}

// The backup set: the pass rectangle of the internal-resolution surface
// with its stencil, of the native copy, of the native-wide surface based at
// x and of the CPU VRAM, and the coherence bookkeeping.
static int backup_make(int x, int y, int w, int h, int S, int wslot) {
  GlPassBeginDiag& d = s_pass_begin_diag;
  // Cleared before the first copy, so a failure halfway cannot leave a mix of old and new copies
  // that the reuse test would accept.
  s_pb_valid = 0;
  // Names the copy in progress. It stays set after a failure and becomes null once the whole set
  // is made.
  d.step = "backup_hr";
  if (!pass_make_color_fbo(&s_pb.hr_tex, &s_pb.hr_rb, &s_pb.hr_fbo, &s_pb.hr_w, &s_pb.hr_h, w * S, h * S, GL_RGBA8,
                           GL_RGBA, GL_UNSIGNED_BYTE))
    return refuse("backup_hr");
  // The internal-resolution surface is addressed in scaled pixels: with S 4, x 320 and w 320 the
  // copy starts at column 1280 and is 1280 wide.
  pass_blit(s_hr_fbo, s_pb.hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  d.step = "backup_raw";
  if (!pass_make_color_fbo(&s_pb.raw_tex, nullptr, &s_pb.raw_fbo, &s_pb.raw_w, &s_pb.raw_h, w, h, GL_R16UI,
                           GL_RED_INTEGER, GL_UNSIGNED_SHORT))
    return refuse("backup_raw");
  // The native copy has one texel per VRAM word, so nothing is scaled here.
  pass_blit(s_raw_fbo, s_pb.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
  // 0 means no wide copy. It is set to the source framebuffer only after the blit, and the reuse
  // test compares it.
  s_pb.wide_src = 0;
  if (wslot >= 0 && g_wide_w > 0) {
    d.step = "backup_wide";
    if (!pass_make_color_fbo(&s_pb.wide_tex, &s_pb.wide_rb, &s_pb.wide_fbo, &s_pb.wide_w, &s_pb.wide_h, g_wide_w * S,
                             h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
      return refuse("backup_wide");
    // Whole rows are taken from column 0, not from x, because the wide surface has its own width.
    pass_blit(s_wide_fbo[wslot], s_pb.wide_fbo, 0, y * S, 0, 0, g_wide_w * S, h * S,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    s_pb.wide_src = s_wide_fbo[wslot];
  }
  d.step = "backup_cpu";
  const size_t words = size_t(w) * size_t(h);
  // The capacity counts words while realloc takes bytes. A failed realloc leaves the old block
  // allocated, so it is freed here and the capacity cleared with it.
  if (s_pb_cpu_cap < words || !s_pb_cpu) {
    void* p = realloc(s_pb_cpu, words * 2);
    if (!p) {
      free(s_pb_cpu);
      s_pb_cpu = nullptr;
      s_pb_cpu_cap = 0;
      return refuse("backup_cpu");
    }
    s_pb_cpu = static_cast<uint16_t*>(p);
    s_pb_cpu_cap = words;
  }
  // Rows are packed without gaps. For x 320, y 240 and w 320, row 1 is read from word 247104 of
  // the 1024-word-wide VRAM and stored at word 320.
  if (s_vram)
    for (int r = 0; r < h; r++)
      memcpy(s_pb_cpu + size_t(r) * size_t(w), s_vram + size_t(y + r) * 1024 + size_t(x), size_t(w) * 2);
  // The bookkeeping is saved along with the pixels, since pixels put back under the pass's dirty
  // marks would no longer agree with them.
  s_pb_cpu_dirty = s_cpu_dirty;
  s_pb_pack_dirty = s_pack_dirty;
  memcpy(s_pb_up_rects, s_up_rects, sizeof s_pb_up_rects);
  s_pb_up_n = s_up_nrects;
  memcpy(s_pb_present_dirty, s_present_dirty, sizeof s_pb_present_dirty);
  s_pb_gpu_dirty = s_gpu_dirty;
  s_pb_stencil_valid = s_stencil_valid;
  s_pb_force_present = s_force_present_remaining;
  s_pb_last_path = s_last_present_path;
  gl_present_last_rect(&s_pb_last_dx, &s_pb_last_dy, &s_pb_last_dw, &s_pb_last_dh);
  // Geometry of this backup, which the reuse test in pass_transaction_open compares with the next
  // request.
  s_pb.x = x;
  s_pb.y = y;
  s_pb.w = w;
  s_pb.h = h;
  s_pb.scale = S;
  d.step = nullptr;
  return 1;
}

// Returns 1 with the transaction open, or 0 with a reason in the begin diagnostics. The
// diagnostics are reset and filled before the first refusal, so a refused begin can still be
// explained.
static int transaction_begin(int x, int y, int w, int h, int capture, uint32_t n, int reuse, int kind) {
  GlPassBeginDiag& d = s_pass_begin_diag;
  d = GlPassBeginDiag{};
  const int avail = availability(kind);
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  d.availability = avail;
  d.scale = S;
  d.out_scale = s_out_scale;
  d.pass_active = s_pass_active;
  d.capture = capture ? 1 : 0;
  d.gen_index = -1;
  d.interp_path = s_interp_source_path;
  d.interp_w = s_interp_w;
  d.interp_h = s_interp_h;
  const int stereo_like = kind == kKindStereo || kind == kKindLocalPair;
  // A pair counts as local only while s_cpu_auth_dual is set; a local view always does.
  const int local =
      kind == kKindLocalView || (kind == kKindLocalPair && s_cpu_auth_dual.load(std::memory_order_relaxed));
  int gen = -1;
  // The slot is only chosen here, for the diagnostics; nothing in it changes until the checks
  // below have passed. Identities come from a rising counter, so the smaller one is the older
  // generation.
  if (capture && !stereo_like) {
    uint32_t mask = 0;
    uint64_t orders[3];
    for (int i = 0; i < 3; i++) {
      if (s_pgen[i].active) mask |= 1u << i;
      orders[i] = s_pgen[i].identity;
    }
    gen = render_pass_generation_write(s_pgen_cur, mask, orders, 3);
    if (gen >= 0) {
      d.gen_index = gen;
      d.gen_valid = s_pgen[gen].active;
      d.gen_consumed = s_pgen[gen].ready;
    }
  }
  if (avail != kGlPassAvailable) return refuse("gl_status");
  if (s_pass_active) return refuse("gl_active");
  // The rectangle must lie inside the 1024 x 512 VRAM without wrapping; the row copies and blits
  // rely on it.
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return refuse("rect_range");
  d.pass_x = x;
  d.pass_y = y;
  d.pass_w = w;
  d.pass_h = h;
  s_pass_allocs_begin = s_pass_allocs;
  // Drawing queued before the pass has to reach the surfaces ahead of the backup. Landing later,
  // it would be rolled back together with the pass.
  gl_flush_batches_at(7100);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  // Geometry: what the pass's picture covers and its captured size.
  const int wslot = wide_slot_at(x);
  int wide = 0, cap_w = w * S, cap_h = h * S;
  int px = x, py = y, pw = w, ph = h;
  if (s_interp_source_path == 1 && g_wide_w > 0 && wslot >= 0) {
    wide = 1;
    cap_w = g_wide_w * S;
  } else if (!stereo_like && !local && s_present_crop_w > 0 && s_present_crop_h > 0) {
    // The crop is relative to the pass rectangle and must stay inside it. With S 2, a pass at (0,
    // 0) of 320 x 240 and a crop of 320 x 224 at dy 8, the picture starts at row 8 and is captured
    // at 640 x 448.
    px = x + s_present_crop_dx;
    py = y + s_present_crop_dy;
    pw = s_present_crop_w;
    ph = s_present_crop_h;
    if (px < x || py < y || px + pw > x + w || py + ph > y + h) return refuse("present_crop");
    cap_w = pw * S;
    cap_h = ph * S;
  }
  d.wide = wide;
  d.cap_w = cap_w;
  d.cap_h = cap_h;
  d.present_x = px;
  d.present_y = py;
  d.present_w = pw;
  d.present_h = ph;
  if (stereo_like) {
    gl_stereo_stage_display(x, y, w, h);
  } else if (kind == kKindPass && !local) {
    if (!capture) {
      // A pass without capture adds to the generation being written, so that one must be active,
      // unfinished and made for exactly this rectangle. Otherwise its image would join pictures of
      // another area.
      const int g = s_pgen_write;
      const PassGenEntry* e = g >= 0 && g < 3 ? &s_pgen[g] : nullptr;
      if (!e || !e->active || e->ready || e->pass_words[0] != x || e->pass_words[1] != y || e->pass_words[2] != w ||
          e->pass_words[3] != h)
        return refuse("generation_state");
    } else {
      if (gen < 0) return refuse("generation_reserve");
      // The captured picture must have the size of the interpolation images.
      if (s_interp_w != cap_w || s_interp_h != cap_h) return refuse("capture_size");
      if (!pass_gen_reserve(gen, 1, cap_w, cap_h)) return refuse("generation_reserve");
      PassGenEntry& e = s_pgen[gen];
      // Withdrawn before any field changes and set again last, so a thread that loads active with
      // acquire and sees 1 also sees a complete entry.
      __atomic_store_n(&e.active, 0, __ATOMIC_RELEASE);
      __atomic_store_n(&e.ready, 0, __ATOMIC_RELEASE);
      s_pgen_ready_word[gen] = 0;
      e.identity = ++s_pgen_order;
      e.x = px;
      e.y = py;
      e.w = pw;
      e.h = ph;
      e.request_cycle = psx_cycle_count;
      // A count of 0 is taken as one frame.
      e.frames = n ? n : 1;
      e.capture = s_pass_flip_shown ? 1 : 0;
      e.pass_words[0] = x;
      e.pass_words[1] = y;
      e.pass_words[2] = w;
      e.pass_words[3] = h;
      e.cap_w = cap_w;
      e.cap_h = cap_h;
      e.path = wide;
      e.tex_count = 1;
      memset(e.tex_value, 0, sizeof e.tex_value);
      e.start = e.period = 0.0;
      // The capture reads the entry, so its fields are filled first. The transaction is not open
      // yet, so image 0 shows the picture before the extra pass draws.
      pass_capture_into(s_pgen_tex[gen][0], &e);
      s_pgen_ready_word[gen] = 1;
      __atomic_store_n(&e.active, 1, __ATOMIC_RELEASE);
      // From here on, passes without capture and gl_renderer_pass_end work on this slot.
      s_pgen_write = gen;
      d.gen_valid = 1;
      d.gen_consumed = 0;
    }
  }
  if (!pass_transaction_open(x, y, w, h, reuse, local)) return 0;
  d.pass_active = 1;
  return 1;
}

int pass_transaction_open(int x, int y, int w, int h, int reuse, int local) {
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  const int wslot = wide_slot_at(x);
  // The backup, or the one the previous pass of this rectangle left.
  const GLuint wsrc = wslot >= 0 && g_wide_w > 0 ? s_wide_fbo[wslot] : 0;
  // Only geometry, scale and wide framebuffer are compared, not pixels. By passing reuse the
  // caller vouches that VRAM still equals the backup.
  if (reuse && s_pb_valid && s_pb.x == x && s_pb.y == y && s_pb.w == w && s_pb.h == h && s_pb.scale == S &&
      s_pb.wide_src == wsrc) {
    s_pb_reused++;
  } else if (!backup_make(x, y, w, h, S, wslot)) {
    return 0;
  }
  s_pass_x = x;
  s_pass_y = y;
  s_pass_w = w;
  s_pass_h = h;
  // Read once. Unset, empty or starting with '0' leaves the check off.
  if (s_pass_verify < 0) {
    const char* v = getenv("PSX_RENDER_PASS_VERIFY");
    s_pass_verify = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  // Taken before the pass can draw, so the restore has the starting state to compare with.
  if (s_pass_verify > 0) {
    pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap);
    s_pv_cpu_hash = pass_cpu_vram_hash(s_vram);
  }
  // Entries of an earlier pass must not be undone by this one.
  s_pj_cpu.count = 0;
  // Stored before s_pass_active, so a thread that sees the pass active through an acquire load
  // also sees whether it is local.
  __atomic_store_n(&s_pass_local, local, __ATOMIC_RELEASE);
  __atomic_store_n(&s_pass_active, 1, __ATOMIC_RELEASE);
  return 1;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int capture, uint32_t n, int reuse) {
  gl_renderer_render_thread_sync("pass_begin");
  return transaction_begin(x, y, w, h, capture, n, reuse, kKindPass);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
  gl_renderer_render_thread_sync("stereo_begin");
  return transaction_begin(x, y, w, h, 0, 1, reuse, kKindStereo);
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
  gl_renderer_render_thread_sync("local_view_begin");
  // Reuse is always 0: a committed view leaves its picture on the surface, so an earlier backup
  // may no longer match.
  return transaction_begin(x, y, w, h, 0, 1, 0, kKindLocalView);
}

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse) {
  gl_renderer_render_thread_sync("local_pair_begin");
  // Runs ahead of the begin because the backup copies rows out of s_vram, and only when no pass is
  // open and the pair is available.
  if (!s_pass_active && gl_renderer_local_pair_unavailable() == kGlPassAvailable) ensure_cpu();
  return transaction_begin(x, y, w, h, 0, 1, reuse, kKindLocalPair);
}

void gl_renderer_pass_service_presents() {
  gl_renderer_render_thread_sync("pass_service_presents");
  if (gl_renderer_pass_unavailable() != kGlPassAvailable || s_pass_active) return;
  // Source period in host ticks. The availability check above guarantees a positive rate.
  const double period = double(psx_host_perf_frequency()) / s_interp_source_hz;
  for (;;) {
    // Looks up to one source period past the interval's end. It is worked out anew on each turn,
    // after the schedule entry before it was consumed.
    const double limit = s_interp_schedule.interval_end + period;
    uint64_t t = 0;
    if (!frame_interpolation_schedule_due(&s_interp_schedule, psx_host_perf_counter(), limit, &t)) break;
    latency_ring_mark(kLatencySwapBegin);
    const int ok = pass_gen_present(t);
    latency_ring_mark(kLatencySwapEnd);
    // A failed present ends the loop with its schedule entry unconsumed; only a shown one is
    // consumed and counted.
    if (!ok) break;
    frame_interpolation_schedule_consume(&s_interp_schedule);
    s_pgen_early++;
  }
}

void gl_renderer_pass_diag(uint64_t out[10]) {
  gl_renderer_render_thread_sync("pass_diag");
  if (!out) return;
  const uint64_t freq = psx_host_perf_frequency();
  const double cost = render_pass_cost_estimate(&s_pass_cost);
  out[0] = s_pgen_promotions.load(std::memory_order_relaxed);
  out[1] = s_pgen_presents.load(std::memory_order_relaxed);
  out[2] = s_pgen_blends.load(std::memory_order_relaxed);
  out[3] = s_pgen_expired.load(std::memory_order_relaxed);
  out[4] = s_pgen_unmatched.load(std::memory_order_relaxed);
  out[5] = s_pgen_early;
  // Microseconds: 25000 ticks at 10000000 per second give 2500. Without a frequency or an estimate
  // it is 0.
  out[6] = freq && cost > 0.0 ? uint64_t(cost * 1e6 / double(freq)) : 0;
  out[7] = s_pgen_write >= 0 && s_pgen_write < 3 ? s_pgen_ready_word[s_pgen_write] : 0;
  out[8] = s_pgen_late.load(std::memory_order_relaxed);
  out[9] = s_pass_cost_rewarms;
}

uint64_t gl_renderer_pass_journaled() {
  gl_renderer_render_thread_sync("pass_journaled");
  return s_pj_total;
}

uint64_t gl_renderer_pass_backups_reused() {
  gl_renderer_render_thread_sync("pass_backups_reused");
  return s_pb_reused;
}

uint64_t gl_renderer_pass_image_textures(uint64_t* out_bytes) {
  gl_renderer_render_thread_sync("pass_image_textures");
  uint64_t n = 0, bytes = 0;
  // Sums the allocated textures of the three slots at 4 bytes per pixel. Five textures of 1280 x
  // 960 count as 24576000 bytes.
  for (int p = 0; p < 3; p++) {
    n += uint64_t(s_pgen_alloc_n[p]);
    bytes += uint64_t(s_pgen_alloc_w[p]) * uint64_t(s_pgen_alloc_n[p]) * uint64_t(s_pgen_alloc_h[p]);
  }
  if (out_bytes) *out_bytes = 4 * bytes;
  return n;
}

int gl_renderer_pass_set_flip_shown(int on) {
  gl_renderer_render_thread_sync("pass_set_flip_shown");
  s_pass_flip_shown = on ? 1 : 0;
  return s_pass_flip_shown;
}

int gl_pass_dump_folder(const char* dir, int count, char* out, size_t size) {
  // Emptied first, so a refused folder leaves an empty string. The caller must pass a buffer of at
  // least one byte.
  out[0] = 0;
  if (!dir || !*dir || count < 1) return 0;
  char full[400];
  if (!debug_output_folder(dir, full, sizeof full)) return 0;
  snprintf(out, size, "%s", full);
  return 1;
}

int gl_renderer_pass_dump_arm(const char* dir, int count) {
  gl_renderer_render_thread_sync("pass_dump_arm");
  // A refusal also disarms dumps armed earlier, since the folder they would go to has been
  // cleared.
  if (!gl_pass_dump_folder(dir, count, s_pdump_dir, sizeof s_pdump_dir)) {
    s_pdump_left = 0;
    return 0;
  }
  s_pdump_left = count;
  return 1;
}
