// Temporal frame blending, pass generations and the held picture (see
// gl_interp.h).
#include "runtime/gpu/gl/gl_interp.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/render_pass_plan.h"
#include "runtime/platform/host_time.h"

// Keeps the last two guest pictures as textures and shows blends of them at the deadlines of a
// schedule, or shows textures from a pass generation in their place. interp_capture stores a new
// picture, sets the phase range and may name a generation in s_pgen_promote.
// interp_present_source_interval then opens an interval, promotes that generation and presents
// until the schedule runs out. For each deadline pass_gen_present gets the first try, and the
// blended pair is the fallback when it returns 0. The two sides share state through file-level
// variables, which interp_reset returns to the empty state.
int s_interp_enabled = 0;
int s_interp_blend_mode = 0;
int s_interp_hold = 0;
double s_interp_source_hz = 59.94, s_interp_target_hz = 120.0;
GLuint s_interp_fbo = 0;
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
// s_interp_valid counts the usable pictures: 0 none, 1 one (cur and prev name the same texture), 2
// a real pair. Presents are skipped while it is 0.
int s_interp_cur = 0, s_interp_prev = 0, s_interp_valid = 0;
int s_interp_linear = 0, s_interp_force_4_3 = 0, s_interp_source_path = -1;
int s_interp_source = 0;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
FrameFlipTracker s_interp_flip = {};
// The part of a source interval that the next presents cover, handed to the schedule when the
// interval begins. It is the whole interval, 0 to 1, unless the flip tracker narrows it.
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameInterpolationSchedule s_interp_schedule = {};
int s_interp_suspended = 0;
int s_interp_xr_gated = 0;
int s_interp_diag = 0;
std::atomic<uint64_t> s_interp_captures{0}, s_interp_duplicates{0}, s_interp_swaps{0};
uint64_t s_intervals_since_plan = 0;

// An entry is free when active is 0, pending when active is 1 and ready is 0, and on show once
// promotion sets ready. Only pending entries are matched against new frames.
PassGenEntry s_pgen[3] = {};
// Indices into s_pgen, or -1 for none. s_pgen_cur can keep pointing at an entry that was cleared,
// so the entry's active flag has to be tested as well.
int s_pgen_cur = -1, s_pgen_promote = -1;
int s_pgen_alloc_w[3] = {}, s_pgen_alloc_h[3] = {}, s_pgen_alloc_n[3] = {};
GLuint s_pgen_tex[3][kPassGenTextures] = {};
std::atomic<uint64_t> s_pgen_promotions{0}, s_pgen_presents{0}, s_pgen_blends{0}, s_pgen_late{0}, s_pgen_expired{0},
    s_pgen_unmatched{0};

// Cadence report of PSX_GL_INTERP_DIAG.
static uint64_t s_diag_last_tick = 0, s_diag_captures = 0, s_diag_swaps = 0;

// Active falls before ready: in the other order a promoted entry would pass through active without
// ready, which is the pending state match_generations looks for.
static void clear_entry(int i) {
  __atomic_store_n(&s_pgen[i].active, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&s_pgen[i].ready, 0, __ATOMIC_RELEASE);
}

// Only bookkeeping is dropped here; textures and the s_pgen_alloc counts stay, so pass_gen_reserve
// can use them again. The zeroed sizes make the next interp_capture see a change and specify its
// texture storage anew.
void interp_reset() {
  s_interp_valid = 0;
  s_interp_cur = s_interp_prev = 0;
  s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
  s_interp_source_path = -1;
  frame_interpolation_schedule_reset(&s_interp_schedule);
  frame_flip_tracker_reset(&s_interp_flip);
  s_interp_origin_x = s_interp_origin_y = -1;
  s_interp_phase_lo = 0.0;
  s_interp_phase_hi = 1.0;
  for (int i = 0; i < 3; i++) clear_entry(i);
  s_pgen_cur = -1;
  s_pgen_promote = -1;
}

// ---- capture ------------------------------------------------------------------------------------

// The generations that match this new frame: expired ones dropped, the
// oldest match the promotion candidate, an unmatched current one dropped.
static void match_generations(int x, int y, int w, int h, int path) {
  const uint64_t now = psx_cycle_count;
  const uint64_t vblank = g_psx_vblank_cycles ? g_psx_vblank_cycles : kFrameCyclesNtsc;
  // Bit i is set when entry i matches, so entries 0 and 2 matching give 0b101. The identities
  // decide which of the set bits is oldest.
  uint32_t mask = 0;
  uint64_t ids[3] = {0, 0, 0};
  const int32_t flip[5] = {x, y, w, h, path};
  for (int i = 0; i < 3; i++) {
    PassGenEntry& e = s_pgen[i];
    ids[i] = e.identity;
    if (!e.active || e.ready) continue;
    const uint64_t frames = e.frames ? e.frames : 1;
    // A request may wait four times its own length: with frames = 2 it expires after more than 8
    // vblanks. The first test catches a cycle counter that has gone backwards, where the unsigned
    // subtraction would wrap.
    if (now < e.request_cycle || now - e.request_cycle > 4 * frames * vblank) {
      clear_entry(i);
      s_pgen_expired.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // The order of these five values must stay that of flip above, since the two arrays are
    // compared as a pair.
    const int32_t key[5] = {e.x, e.y, e.w, e.h, e.path};
    if (render_pass_gen_flip_matches(e.capture ? 1 : 0, key, flip)) mask |= 1u << i;
  }
  const int best = render_pass_generation_oldest(mask, ids, 3);
  if (best >= 0) {
    // This only nominates the entry. It becomes current at the start of the next interval, because
    // its start time and period come from that interval.
    s_pgen_promote = best;
  } else if (s_pgen_cur >= 0 && s_pgen[s_pgen_cur].active) {
    s_pgen_unmatched.fetch_add(1, std::memory_order_relaxed);
    clear_entry(s_pgen_cur);
  }
}

// Duplicates return before any GL work. Otherwise the picture goes over the older of the two
// slots, and the slots swap roles only after the copy.
int interp_capture(GLuint read_fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int hint) {
  const int S = s_out_scale < 1 ? 1 : s_out_scale;
  const int sw = w * S, sh = h * S;
  int cw = sw, ch = sh;
  hiw_capture_size(sw, sh, force_4_3, &cw, &ch);
  // A change in any of these discards the history, so pictures of different size, source path or
  // aspect flag are not blended with each other.
  const int changed = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w || sh != s_interp_src_h ||
                      path != s_interp_source_path || (force_4_3 != 0) != (s_interp_force_4_3 != 0);
  // With s_interp_source at 0 each call counts as a new frame, and neither the flip tracker nor
  // the generations are consulted.
  if (!s_interp_source) {
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
  } else {
    const int fresh = frame_flip_is_new_frame(changed, s_interp_valid == 0, hint, origin_x, origin_y,
                                              s_interp_origin_x, s_interp_origin_y);
    // Stored for duplicates too, so the next call compares with the origin seen last, not with
    // that of the last captured picture.
    s_interp_origin_x = origin_x;
    s_interp_origin_y = origin_y;
    // The tracker has to hear of duplicates as well, as it sets the phase range for the coming
    // interval from them; hence the call stands before the early return.
    frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
    if (!fresh) {
      s_interp_duplicates.fetch_add(1, std::memory_order_relaxed);
      return 1;
    }
    match_generations(x, y, w, h, path);
  }
  if (changed) {
    s_interp_w = cw;
    s_interp_h = ch;
    s_interp_src_w = sw;
    s_interp_src_h = sh;
    s_interp_source_path = path;
    s_interp_force_4_3 = force_4_3 ? 1 : 0;
    // The new storage has undefined contents until a copy fills it, so the history must count as
    // empty from here.
    s_interp_valid = 0;
    s_interp_cur = s_interp_prev = 0;
    for (GLuint t : s_interp_tex) {
      p_glBindTexture(GL_TEXTURE_2D, t);
      p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    p_glBindTexture(GL_TEXTURE_2D, 0);
  }
  // The first picture goes to slot 0, the second to slot 1, and from then on the previous one is
  // overwritten: 0, 1, 0, 1. The current picture is left intact to become the new previous one.
  const int target = s_interp_valid == 0 ? 0 : (s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev);
  const GLuint tex = s_interp_tex[target];
  // A scissor box left enabled would clip the blit below.
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  // Equal sizes allow a direct copy from the read framebuffer. A differing capture size needs
  // scaling, which only the blit can do, so the texture is attached to a framebuffer created on
  // first use.
  if (cw == sw && ch == sh) {
    p_glBindTexture(GL_TEXTURE_2D, tex);
    g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, sw, sh);
    p_glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBlitFramebuffer(x * S, y * S, x * S + sw, y * S + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        linear ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // After a first picture prev and cur are the same slot, so a present blends it with itself and
  // shows it unchanged whatever the alpha.
  if (s_interp_valid == 0) {
    s_interp_valid = 1;
    s_interp_prev = target;
  } else {
    s_interp_valid = 2;
    s_interp_prev = s_interp_cur;
  }
  s_interp_cur = target;
  s_interp_captures.fetch_add(1, std::memory_order_relaxed);
  s_interp_linear = linear ? 1 : 0;
  s_interp_force_4_3 = force_4_3 ? 1 : 0;
  s_interp_source_path = path;
  return 2;
}

// ---- presents -----------------------------------------------------------------------------------

static void set_i(GLint loc, int v) {
  if (loc >= 0) p_glUniform1i(loc, v);
}

int interp_present_pair(GLuint prev_tex, GLuint curr_tex, float alpha, int blend_mode) {
  // The clock is read only when the ledger will use it, under the same s_dyn_on test as at the
  // end.
  const uint64_t t0 = s_dyn_on ? psx_host_perf_counter() : 0;
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  int vx = 0, vy = 0, vw = W, vh = H;
  float u1 = 1.0f;
  gl_cpu_frame_viewport(W, H, 0, 0, s_interp_force_4_3, 0, s_aspect_num, s_aspect_den, &vx, &vy, &vw, &vh, &u1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, W, H);
  // The picture leaves part of the window uncovered, so the whole back buffer is cleared;
  // otherwise old contents would show in the bars.
  if (vw < W || vh < H) {
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
    if (s_bezel_tex) present_bezel(W, H);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glViewport(vx, vy, vw, vh);
  const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, prev_tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, curr_tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  p_glUseProgram(s_interp_prog);
  // The sampler values are texture units and must agree with the bindings above: 0 for the
  // previous picture, 1 for the current one.
  set_i(s_interp_uPrev, 0);
  set_i(s_interp_uCurr, 1);
  if (s_interp_uAlpha >= 0) p_glUniform1f(s_interp_uAlpha, alpha);
  set_i(s_interp_uBlendMode, blend_mode);
  if (s_interp_uGamma >= 0) p_glUniform1f(s_interp_uGamma, s_present_gamma);
  if (s_interp_uUvRect >= 0) g_pgl.Uniform4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  present_set_scanline(s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
                       float(s_interp_src_h), float(s_interp_src_h), float(vh));
  // The history holds copies of the console's surfaces.
  present_set_screen(s_interp_uScreen, s_interp_uScreenLut, s_interp_uScreenBasis, 1);
  p_glBindVertexArray(s_present_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  pres_record(kGlPresInterp, 0, 0, s_interp_w, s_interp_h, vx, vy, vw, vh);
  // Zeroed before the swap so that a value from an earlier swap is not subtracted below.
  s_dyn_last_swap_ticks = 0;
  gl_swap_with_osd();
  s_interp_swaps.fetch_add(1, std::memory_order_relaxed);
  if (s_dyn_on) {
    const uint64_t took = psx_host_perf_counter() - t0;
    // Books the time without the swap: 900 ticks in all with 700 in the swap give 200. The
    // comparison keeps the unsigned difference from wrapping.
    dyn_ledger_add(kDynLedgerInterp, took > s_dyn_last_swap_ticks ? took - s_dyn_last_swap_ticks : 0);
  }
  return 1;
}

// Returning 0 leaves the deadline to the caller's blended pair. The generation must match the
// history in path and capture size, because interp_present_pair takes its viewport and scanline
// settings from the history's state.
int pass_gen_present(uint64_t t) {
  if (s_pgen_cur < 0) return 0;
  PassGenEntry& e = s_pgen[s_pgen_cur];
  if (!e.active || !e.ready || !(e.period > 0.0) || e.path != s_interp_source_path || e.cap_w != s_interp_w ||
      e.cap_h != s_interp_h)
    return 0;
  // Position within the generation: start 1000, period 200 and t 1100 give 0.5. The selection
  // turns it into two texture indices and a blend factor.
  const double r = (double(t) - e.start) / e.period;
  uint32_t a = 0, b = 0;
  float blend = 0.0f;
  const uint32_t n = uint32_t(e.tex_count < kPassGenTextures ? e.tex_count : kPassGenTextures);
  // No usable pair for this position ends the generation. This stands before the suspend and
  // context tests, so a generation can also run out while nothing is shown.
  if (!render_pass_gen_select_mode(e.tex_value, n, r, s_interp_hold, &a, &b, &blend) || a >= n || b >= n) {
    s_pgen_expired.fetch_add(1, std::memory_order_relaxed);
    clear_entry(s_pgen_cur);
    return 0;
  }
  if (!gl_renderer_has_context() || !s_interp_enabled) return 0;
  // The stereo gate has to be called before s_interp_valid is read: a change of session resets the
  // history, which also sets s_pgen_cur to -1, and the zero valid count then stops the texture
  // lookup below.
  if (gl_interp_stereo_gate() || s_interp_suspended || !s_interp_valid) return 0;
  interp_present_pair(s_pgen_tex[s_pgen_cur][a], s_pgen_tex[s_pgen_cur][b], blend, s_interp_blend_mode);
  s_pgen_presents.fetch_add(1, std::memory_order_relaxed);
  if (a != b) s_pgen_blends.fetch_add(1, std::memory_order_relaxed);
  // Counts presents more than 1/64 of a period past the generation's end.
  if (r > 1.015625) s_pgen_late.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

void interp_present_source_interval() {
  const uint64_t freq = psx_host_perf_frequency();
  const uint64_t now = psx_host_perf_counter();
  if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, now, freq, s_interp_source_hz,
                                                s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
    return;
  s_intervals_since_plan++;
  const double length = s_interp_schedule.interval_end - s_interp_schedule.interval_start;
  // The length in whole ticks, at least 1, passed as the limit of each wait below.
  const uint64_t limit = length > 1.0 ? uint64_t(length) : 1;
  // Promotion waits for this point because the interval's bounds are now known. The generation
  // starts with the interval and spans its frame count: 2 frames at 1000 ticks each give a period
  // of 2000.
  if (s_pgen_promote >= 0) {
    if (s_pgen_cur >= 0 && s_pgen_cur != s_pgen_promote) clear_entry(s_pgen_cur);
    s_pgen_cur = s_pgen_promote;
    s_pgen_promote = -1;
    PassGenEntry& e = s_pgen[s_pgen_cur];
    e.start = s_interp_schedule.interval_start;
    e.period = double(e.frames ? e.frames : 1) * length;
    __atomic_store_n(&e.ready, 1, __ATOMIC_RELEASE);
    // Such a generation lacks its first texture until now; the frame being promoted supplies it,
    // before the first present can select it.
    if (e.capture == 0) {
      pass_capture_into(s_pgen_tex[s_pgen_cur][0], &e);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    s_pgen_promotions.fetch_add(1, std::memory_order_relaxed);
    if (s_pdump_left > 0) pass_dump_generation(s_pgen_cur);
  }
  uint64_t t = 0;
  float phase = 0.0f;
  while (frame_interpolation_schedule_next(&s_interp_schedule, psx_host_perf_counter(), &t, &phase)) {
    const uint64_t idle = psx_host_wait_until(t, freq, limit);
    s_idle_ticks_accum += idle;
    dyn_ledger_add(kDynLedgerOverhang, idle);
    latency_ring_mark(kLatencySwapBegin);
    // The swap count before the attempt tells afterwards whether a present took place.
    const uint64_t p0 = psx_host_perf_counter(), swaps0 = s_interp_swaps.load(std::memory_order_relaxed);
    if (!pass_gen_present(t) && s_interp_enabled && gl_renderer_has_context()) {
      // Holding pins alpha to 1, so the current picture is shown without any of the previous one.
      const float alpha = s_interp_hold ? 1.0f : phase;
      // Read into a variable first because the call can reset the history; s_interp_valid is then
      // tested with its updated value.
      const int gated = gl_interp_stereo_gate();
      if (!s_interp_suspended && !gated && s_interp_valid)
        interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], alpha, s_interp_blend_mode);
    }
    // What one present costs, for the render-pass plan.
    if (s_interp_swaps.load(std::memory_order_relaxed) != swaps0) {
      const uint64_t dt = psx_host_perf_counter() - p0;
      s_present_ticks_accum += dt;
      s_present_cost_ema = render_pass_ema(s_present_cost_ema, double(dt));
    }
    latency_ring_mark(kLatencySwapEnd);
  }
  // Waits out the rest of the interval after the last present, so the function returns at the
  // interval's end and paces its caller.
  const uint64_t idle = psx_host_wait_until(frame_interpolation_schedule_end(&s_interp_schedule), freq, limit);
  s_idle_ticks_accum += idle;
  dyn_ledger_add(kDynLedgerOverhang, idle);
  if (s_interp_diag) {
    const uint64_t at = psx_host_perf_counter();
    // The first pass only takes a baseline. Later ones report at least 5 seconds apart, from
    // differences: 300 captures in 5 seconds print as 60.00.
    if (!s_diag_last_tick) {
      s_diag_last_tick = at;
      s_diag_captures = s_interp_captures.load();
      s_diag_swaps = s_interp_swaps.load();
    } else if (at - s_diag_last_tick >= 5 * freq) {
      const double secs = double(at - s_diag_last_tick) / double(freq);
      const uint64_t c = s_interp_captures.load(), s = s_interp_swaps.load();
      printf("tolvane: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
             double(c - s_diag_captures) / secs, double(s - s_diag_swaps) / secs);
      s_diag_last_tick = at;
      s_diag_captures = c;
      s_diag_swaps = s;
    }
  }
}

// ---- generation textures ----------------------------------------------------------------------

int pass_gen_reserve(int pool, int count, int w, int h) {
  if (pool < 0 || pool > 2 || count < 0 || w < 1 || h < 1) {
    s_pass_diag.reason = "generation_texture";
    return 0;
  }
  const uint64_t b = uint64_t(w) * uint64_t(h) * 12;
  // The limit is the smaller of kPassGenTextures and 2^28 / (w * h * 12). At 640 x 480 the
  // quotient is 72, so 17 applies; at 1920 x 1440 it is 8, and a count of 9 is refused.
  uint64_t cap = kPassGenTextures;
  if (b > 0 && (1ull << 28) / b < cap) cap = (1ull << 28) / b;
  if (uint64_t(count) > cap) {
    s_pass_diag.reason = "generation_slot_cap";
    return 0;
  }
  // With the size unchanged the existing textures stay and only the shortfall is created. Another
  // size empties the pool first, so the textures in a pool share one size.
  if (s_pgen_alloc_w[pool] == w && s_pgen_alloc_h[pool] == h) {
    if (s_pgen_alloc_n[pool] >= count) return 1;
  } else {
    if (gl_renderer_has_context() && s_pgen_alloc_n[pool] > 0)
      p_glDeleteTextures(s_pgen_alloc_n[pool], s_pgen_tex[pool]);
    memset(s_pgen_tex[pool], 0, sizeof s_pgen_tex[pool]);
    s_pgen_alloc_n[pool] = 0;
    s_pgen_alloc_w[pool] = w;
    s_pgen_alloc_h[pool] = h;
  }
  while (s_pgen_alloc_n[pool] < count) {
    GLenum first = GL_NO_ERROR;
    // glGetError hands out one recorded error per call, so older ones are drained first; otherwise
    // they would be blamed on the texture made below. The bound of 64 ends the loop if errors keep
    // coming.
    for (int i = 0; i < 64; i++) {
      const GLenum e = p_glGetError();
      if (e == GL_NO_ERROR) break;
      if (first == GL_NO_ERROR) first = e;
    }
    s_pass_diag.before_error = first;
    GLuint tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    s_pass_diag.after_error = p_glGetError();
    if (!tex || s_pass_diag.after_error != GL_NO_ERROR) {
      // A texture without its storage is no use: refused, nothing kept.
      if (tex) p_glDeleteTextures(1, &tex);
      s_pass_diag.reason = "generation_texture";
      return 0;
    }
    // The count rises only after a success. If a later texture fails, those already made stay in
    // the pool, and a repeated call of the same size carries on from there.
    s_pgen_tex[pool][s_pgen_alloc_n[pool]++] = tex;
    s_pass_allocs++;
  }
  return 1;
}

// Deletion comes before the memsets, which wipe the names and counts it needs. The bookkeeping is
// cleared even when the entry points are not loaded, so stale names are not used again.
void gl_interp_release() {
  if (gl_entry_points_loaded()) {
    if (s_interp_fbo) p_glDeleteFramebuffers(1, &s_interp_fbo);
    for (int p = 0; p < 3; p++)
      if (s_pgen_alloc_n[p] > 0) p_glDeleteTextures(s_pgen_alloc_n[p], s_pgen_tex[p]);
  }
  s_interp_fbo = 0;
  memset(s_pgen_tex, 0, sizeof s_pgen_tex);
  memset(s_pgen_alloc_n, 0, sizeof s_pgen_alloc_n);
  memset(s_pgen_alloc_w, 0, sizeof s_pgen_alloc_w);
  memset(s_pgen_alloc_h, 0, sizeof s_pgen_alloc_h);
  interp_reset();
}
