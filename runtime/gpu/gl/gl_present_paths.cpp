// The presents the host calls (the display area of VRAM, CPU-built pictures,
// black frames, the held frame), the coherence entry points and the captures
// at internal scale (see gl_renderer.h).
//
// Window pixels have their origin at the bottom left; a picture is fitted
// into the window with integer halves of the spare pixels on either side.
#include <cstdio>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_fmv_hd.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_stereo.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/render_pass_plan.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"

// CPU-frame texture and its size; the HD movie frame's texture, size and
// serial.
static GLuint s_present_tex = 0;
// Size of the storage s_present_tex has now; gl_upload_bgra gets both by pointer. Zero stands for
// no usable storage yet, which is also the state gl_present_paths_reset leaves.
static int s_present_w = 0, s_present_h = 0;
static GLuint s_fmvhd_tex = 0;
static int s_fmvhd_w = 0, s_fmvhd_h = 0;
static uint64_t s_fmvhd_serial = 0;
// The held frame: the window's picture at the last present (kind 1, fitted
// with its own aspect).
static GLuint s_hold_tex = 0, s_hold_fbo = 0;
// Size of the storage behind s_hold_tex. hold_ensure_tex compares against it, so zeroing the pair
// is enough to make the next capture allocate again, even while the texture name is kept.
static int s_hold_w = 0, s_hold_h = 0;
// The last VRAM present's rectangle and the crop relative to the display.
static int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
// Written by present_vram_impl off the render thread. A display at x 0 presented from x 8 gives a
// dx of 8; the width and height are those of the presented rectangle.
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;
// Presents skipped because the picture had not changed, and swaps done here. The presents that go
// through interp_present_source_interval add to neither in this file.
static uint64_t s_probe_skip = 0, s_probe_swap = 0;
// Texture-replacement authority waiting for an open CPU-to-VRAM transfer.
static int s_hd_authority_pending = 0;
// Nonzero between gl_renderer_vram_upload_open(1) and (0). While it is set, turning
// texture-replacement authority on is put off.
static int s_rth_a0_open = 0;

// Touches no GL object, so it needs no context. A last path of -1 matches neither skip test (0 for
// VRAM, 1 for wide) and every cell is marked dirty, so the next present has to draw.
void gl_present_paths_reset() {
  s_present_w = s_present_h = 0;
  s_hold_kind = 0;
  s_hold_w = s_hold_h = 0;
  s_last_present_path = -1;
  s_force_present_remaining = 0;
  for (uint64_t& m : s_present_dirty) m = ~0ull;
}

void gl_present_paths_release() {
  gpu_fmv_hd_shutdown();
  // Without loaded entry points there is nothing to call, so the names are just dropped. They are
  // zeroed in both cases, because the creation code tests them for zero and would otherwise reuse
  // names from a dead context.
  if (gl_entry_points_loaded()) {
    if (s_fmvhd_tex) p_glDeleteTextures(1, &s_fmvhd_tex);
    if (s_present_tex) p_glDeleteTextures(1, &s_present_tex);
    if (s_hold_tex) p_glDeleteTextures(1, &s_hold_tex);
    if (s_hold_fbo) p_glDeleteFramebuffers(1, &s_hold_fbo);
  }
  s_present_tex = s_hold_tex = s_hold_fbo = s_fmvhd_tex = 0;
  s_fmvhd_w = s_fmvhd_h = 0;
  s_fmvhd_serial = 0;
  gl_present_paths_reset();
}

static void count_down_forced() {
  if (s_force_present_remaining > 0) s_force_present_remaining--;
}

// Fits a picture of aspect num:den into the window; integer halves of the
// spare pixels go on either side.
static void fit_aspect(int W, int H, int num, int den, int* x, int* y, int* w, int* h) {
  // An unset or invalid aspect falls back to 4:3, which also keeps the divisions below from
  // dividing by zero.
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  // Compares W/H with num/den by cross-multiplying in 64 bits, without rounding. For 1920x1080 and
  // 4:3, 5760 > 4320, so the height fills the window, the width becomes 1080 * 4 / 3 = 1440 and x
  // is 240. Otherwise the width fills it and the bars go above and below.
  if (int64_t(W) * den > int64_t(H) * num) {
    *h = H;
    *w = int(int64_t(H) * num / den);
  } else {
    *w = W;
    *h = int(int64_t(W) * den / num);
  }
  // Integer division can reach 0 in a very thin window; a 1-pixel minimum keeps the later viewport
  // and ratios usable.
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
  *x = (W - *w) / 2;
  *y = (H - *h) / 2;
}

static void clear_window_black(int W, int H) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // glClear obeys the scissor box, so a scissor left on by earlier drawing would leave part of the
  // old picture in the bars. The window stays bound with a full viewport for the caller's draw.
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, W, H);
  p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  p_glClear(GL_COLOR_BUFFER_BIT);
}

// A new texture with clamped edges and the filter, left bound.
static GLuint new_clamped_texture(GLint filter) {
  GLuint t = 0;
  p_glGenTextures(1, &t);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The GL default minifying filter needs mipmaps. These textures have level 0 alone and would
  // count as incomplete without this setting.
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  return t;
}

// The held picture (gl_interp.h): the texture and framebuffer above, sized
// s_hold_w x s_hold_h, either the whole drawable (kind 1) or a region of a
// framebuffer at the output scale (kind 2).
GlHoldImage s_hold_image = {0, 0, 0};
// How a kind 2 picture was presented: its aspect choice and its filter.
// gl_renderer_present_hold_last needs them to fit the region again; a kind 1 picture already
// contains its bars and scaling.
int s_hold_force_4_3 = 0, s_hold_linear = 0;

// Makes the held texture and its framebuffer w x h. With an unchanged size the storage and its
// contents stay; a new size allocates undefined pixels, so callers fill it at once. On the
// reallocation path the texture and framebuffer bindings end at 0.
void hold_ensure_tex(int w, int h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (!s_hold_tex) s_hold_tex = new_clamped_texture(GL_NEAREST);
  if (!s_hold_fbo) p_glGenFramebuffers(1, &s_hold_fbo);
  if (w == s_hold_w && h == s_hold_h) return;
  p_glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_hold_w = w;
  s_hold_h = h;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear) {
  if (!gl_renderer_has_context() || !fbo || w < 1 || h < 1) return;
  // The rectangle comes in VRAM units and the surface holds S pixels for each. A 320x240 region at
  // S = 4 is read as 1280x960, unless hiw_capture_size picks another size for the copy.
  const int S = s_out_scale < 1 ? 1 : s_out_scale;
  int cw = w * S, ch = h * S;
  hiw_capture_size(w * S, h * S, force_4_3, &cw, &ch);
  // A reduced capture is filtered when the picture is.
  const int same = cw == w * S && ch == h * S;
  hold_ensure_tex(cw, ch);
  // Blits are clipped by the scissor box too, so it has to be off or parts of the held texture
  // would keep old pixels.
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
  // A copy at equal size uses nearest so that it is exact. Linear is used just when the size
  // changes and the present itself was smooth.
  p_glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                      !same && linear ? GL_LINEAR : GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  s_hold_image = {s_hold_tex, cw, ch};
  s_hold_kind = 2;
  s_hold_force_4_3 = force_4_3 ? 1 : 0;
  s_hold_linear = linear ? 1 : 0;
}

// Keeps the window's picture as the held frame.
void hold_capture_drawable() {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  // Without CopyTexSubImage2D the earlier held picture stays as it is, still valid for a repeat.
  if (!gl_renderer_has_context() || W < 1 || H < 1 || !g_pgl.CopyTexSubImage2D) return;
  hold_ensure_tex(W, H);
  // Reads the window's back buffer, whose contents are undefined after a swap. That is why every
  // caller in this file captures first and swaps afterwards.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  s_hold_image = {s_hold_tex, W, H};
  s_hold_kind = 1;
  s_hold_force_4_3 = 0;
  s_hold_linear = 0;
}

// Kind 0 means nothing is held. The texture and its storage stay for the next capture.
static void drop_hold() { s_hold_kind = 0; }

// The end of every present: latency marks around the swap, the swap count
// and one forced present less.
static void swap_and_count() {
  // The marks enclose the swap alone, so drawing and capture time stay out of the measured
  // interval.
  latency_ring_mark(kLatencySwapBegin);
  gl_swap_with_osd();
  latency_ring_mark(kLatencySwapEnd);
  s_probe_swap++;
  count_down_forced();
}

// ---- the VRAM present -----------------------------------------------------------------------------

static void clear_dirty_rect(int x0, int y0, int x1, int y1) {
  // The map has a 64-bit word for each 16 lines and a bit for each 16 pixels, so 1024x512 takes 32
  // words. Bounds are inclusive and must already be clamped to VRAM. Columns 320 to 639 give c0 =
  // 20 and c1 = 39: twenty bits shifted up by 20.
  const int c0 = x0 / 16, c1 = x1 / 16;
  // A full-width rectangle needs all 64 bits, and shifting a 64-bit value by 64 is undefined in
  // C++, so that case has its own constant.
  const uint64_t bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
  for (int r = y0 / 16; r <= y1 / 16; r++) s_present_dirty[r] &= ~bits;
}

// Takes the same inclusive, clamped bounds as clear_dirty_rect. The answer is per 16x16 cell, so a
// change just outside the rectangle can count as dirty; that costs one extra present and never
// hides a change.
static int dirty_in(int x0, int y0, int x1, int y1) {
  const int c0 = x0 / 16, c1 = x1 / 16;
  const uint64_t bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
  for (int r = y0 / 16; r <= y1 / 16; r++)
    if (s_present_dirty[r] & bits) return 1;
  return 0;
}

// ---- the stereo pair ------------------------------------------------------------------------------

// Draws eye e of the published pair into the window rectangle.
static void draw_eye(const GlStereoPair& p, int e, int dx, int dy, int dw, int dh) {
  // The eye textures are at the internal scale while the pair's size is in display units; S tells
  // the quad how many texels make one display pixel.
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  present_target_quad(p.tex[e], float(p.disp_w), float(p.disp_h), 0, 0, p.disp_w, p.disp_h, 1, dx, dy, dw, dh, 1, 1,
                      float(S), 1);
}

// The published pair for the display rectangle, when it is fresh, its
// presentation is on and its kind is available; 1 when presented.
static int present_stereo_pair(int x, int y, int w, int h) {
  // Every refusal comes before the window is touched, so on 0 the caller can go on with the
  // ordinary VRAM present.
  if (!s_stereo_valid || !s_stereo_mode || s_pass_active) return 0;
  const GlStereoPair& p = s_stereo_pair[s_stereo_current];
  // Freshness is judged in frames' worth of emulated cycles; before the vblank length is known,
  // the NTSC frame length serves.
  const uint64_t per_frame = g_psx_vblank_cycles ? g_psx_vblank_cycles : kFrameCyclesNtsc;
  if (!render_pass_stereo_pair_fresh(p.cycle, psx_cycle_count, per_frame)) return 0;
  // The pair must have the requested size and have been drawn at the current scale. At scale 4 a
  // 320-wide display needs eyes 1280 wide, so a pair left from another scale is refused.
  if (p.disp_w != w || p.disp_h != h || p.w[0] != w * (s_hr_scale < 1 ? 1 : s_hr_scale) || !p.tex[0] || !p.tex[1])
    return 0;
  const int local = s_stereo_mode == 2;
  if ((local ? gl_renderer_local_pair_unavailable() : gl_renderer_stereo_unavailable()) != kGlPassAvailable) return 0;
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  if (W < 1 || H < 1) return 0;
  gl_perf_present_enter();
  clear_window_black(W, H);
  int dx = 0, dy = 0, dw = 0, dh = 0;
  // Mode 2 takes no notice of the mirror. Otherwise mirror mode 1 shows eye 0 alone, 3 shows eye 1
  // alone, and other values show both side by side.
  const int mirror = local ? 0 : xr_mirror_active() ? xr_mirror_mode() : 0;
  if (mirror == 1 || mirror == 3) {
    const int e = mirror == 3 ? 1 : 0;
    fit_aspect(W, H, p.w[e], p.h[e], &dx, &dy, &dw, &dh);
    draw_eye(p, e, dx, dy, dw, dh);
  } else {
    // Outside mode 2, two pictures side by side have twice the aspect. At 4:3 that is 8:3, which
    // in a 1920x1080 window gives 1920x720 with y at 180.
    if (local)
      local_pair_rect(W, H, &dx, &dy, &dw, &dh);
    else
      fit_aspect(W, H, 2 * s_aspect_num, s_aspect_den, &dx, &dy, &dw, &dh);
    // With an odd width the second eye takes the spare column: 1001 splits into 500 and 501,
    // leaving no gap.
    const int half = dw / 2;
    draw_eye(p, 0, dx, dy, half, dh);
    draw_eye(p, 1, dx + half, dy, dw - half, dh);
  }
  pres_record(kGlPresStereo, 0, 0, p.w[0], p.h[0], dx, dy, dw, dh);
  hold_capture_drawable();
  s_stereo_presents++;
  swap_and_count();
  gl_perf_present_exit();
  // The pair's rectangle may reach outside VRAM, but the map covers just 1024x512. It is clamped,
  // and nothing is cleared when no part remains.
  const int x0 = p.disp_x > 0 ? p.disp_x : 0, x1 = p.disp_x + p.disp_w - 1 < 1023 ? p.disp_x + p.disp_w - 1 : 1023;
  const int y0 = p.disp_y > 0 ? p.disp_y : 0, y1 = p.disp_y + p.disp_h - 1 < 511 ? p.disp_y + p.disp_h - 1 : 511;
  if (x0 <= x1 && y0 <= y1) clear_dirty_rect(x0, y0, x1, y1);
  // A path of its own, so that a following VRAM or wide present of the same rectangle is not
  // skipped while the window still shows the pair.
  s_last_present_path = 5;
  return 1;
}

// A present's position as the GPU timeline notes it.
static uint32_t timeline_xy(int x, int y) { return uint32_t(x & 0xFFFF) | (uint32_t(y & 0xFFFF) << 16); }

// Off the render thread this notes the crop and, if it can, records the present and returns. On
// the render thread, or when recording is not possible, it draws: flush, stereo pair, skip test,
// then either the blending path or a direct quad with a swap.
void present_vram_impl(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (!rt_on_render_thread()) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s_present_crop_dx = x - d.x;
    s_present_crop_dy = y - d.y;
    s_present_crop_w = w;
    s_present_crop_h = h;
    // With the render thread on, the present is recorded; one too large for
    // the ring is run here after taking the context back.
    if (s_rth_on && rt_running() && !rt_held() && rth_record_mode()) {
      const uint32_t a[6] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(smooth), uint32_t(force_4_3)};
      if (rth_record_present(31, 6, a)) {
        // The GPU timeline belongs to this thread: the present is noted here.
        psx_trace_gpu_timeline(6, 2, timeline_xy(x, y));
        return;
      }
      gl_renderer_render_thread_sync("present_oversize");
    }
  }
  if (!gl_renderer_has_context() || !s_raster_ok) return;
  // Queued draws and pending CPU uploads must reach the surface before it is sampled, or the
  // window would show a picture missing the latest changes.
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  if (present_stereo_pair(x, y, w, h)) return;
  // Inclusive bounds clamped to VRAM: x = -8 with w = 320 gives columns 0 to 311. A rectangle
  // wholly outside is empty; it must not reach the dirty map, whose rows it could index out of
  // range.
  const int x0 = x > 0 ? x : 0, x1 = x + w - 1 < 1023 ? x + w - 1 : 1023;
  const int y0 = y > 0 ? y : 0, y1 = y + h - 1 < 511 ? y + h - 1 : 511;
  const int empty = x1 < x0 || y1 < y0;
  // The present is skipped when the window already shows this rectangle: same path and position,
  // no dirty cell, no forced presents left and no overlay waiting. If the host's vsync or
  // interpolation owns the cadence, each call has to swap, so nothing is skipped.
  if (s_force_present_remaining <= 0 && !s_native_surface_enabled && s_last_present_path == 0 && s_last_dx == x &&
      s_last_dy == y && s_last_dw == w && s_last_dh == h && (empty || !dirty_in(x0, y0, x1, y1)) &&
      !ov_needs_present() && !gpu_host_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
    s_probe_skip++;
    // Skips are noted with 7 where real presents use 6. The render thread notes neither, because
    // the recording thread has already put the present on the timeline.
    if (!rt_on_render_thread()) psx_trace_gpu_timeline(7, 2, timeline_xy(x, y));
    return;
  }
  gl_perf_present_enter();
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  int dx = 0, dy = 0, dw = 0, dh = 0;
  if (force_4_3)
    fit_aspect(W, H, 4, 3, &dx, &dy, &dw, &dh);
  else
    fit_aspect(W, H, s_aspect_num, s_aspect_den, &dx, &dy, &dw, &dh);
  const int bars = dw < W || dh < H;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, W, H);
  // Without bars the quad covers every window pixel, so the clear would be wasted.
  if (bars) {
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
  }
  // In window mode the displayed columns come from their window, or at 1x
  // from the surface when none can be had.
  GLuint src_tex = s_hr_tex, src_fbo = s_hr_fbo;
  int src_w = 1024, src_x = x, src_scale = s_out_scale;
  // A window tile has its own texture, so the column is made relative to its left edge. With a
  // tile spanning 256 to 768 and x = 320, src_w is 512 and src_x is 64. Rows need no such change.
  if (hq_window_path()) {
    src_scale = 1;
    if (const HiwTile* t = hiw_display_window(x, w)) {
      src_tex = t->tex;
      src_fbo = t->fbo;
      src_w = t->x1 - t->x0;
      src_x = x - t->x0;
      src_scale = s_out_scale;
    }
  }
  // Blending: the frame joins the history and the interval's presents
  // show the blends.
  if (s_interp_enabled && !gl_interp_stereo_gate() && !s_interp_suspended && w > 0 && h > 0) {
    // A result of 2 means the interpolation texture already holds this picture, so the held frame
    // just points at it. With other results the region is copied into the held texture.
    if (interp_capture(src_fbo, src_x, y, w, h, smooth, force_4_3, 0, x, y, 0) == 2) {
      s_hold_image = {s_interp_tex[s_interp_cur], s_interp_w, s_interp_h};
      s_hold_kind = 2;
      s_hold_force_4_3 = force_4_3 ? 1 : 0;
      s_hold_linear = smooth ? 1 : 0;
    } else {
      hold_capture_native_fbo(src_fbo, src_x, y, w, h, force_4_3, smooth);
    }
    // This path does not go through swap_and_count, so the forced count is lowered by hand below
    // and the state a direct present would leave is written out before returning.
    interp_present_source_interval();
    gl_perf_present_exit();
    if (!empty) clear_dirty_rect(x0, y0, x1, y1);
    count_down_forced();
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = w;
    s_last_dh = h;
    s_last_present_path = 0;
    return;
  }
  // Drawn before the picture, which then covers whatever part of the bezel lies beneath it.
  if (bars && s_bezel_tex) present_bezel(W, H);
  present_target_quad(src_tex, float(src_w), 512.0f, src_x, y, w, h, smooth, dx, dy, dw, dh, 1, 1, float(src_scale),
                      1);
  postfx_note_source(src_fbo, src_tex, src_w, 512, src_x, y, w, h);
  pres_record(kGlPresVram, x, y, w, h, dx, dy, dw, dh);
  if (!rt_on_render_thread()) psx_trace_gpu_timeline(6, 2, timeline_xy(x, y));
  hold_capture_drawable();
  swap_and_count();
  gl_perf_present_exit();
  // Cells are cleared only after the picture went out. The early returns for a recorded present or
  // a missing context leave them set for the present that does draw.
  if (!empty) clear_dirty_rect(x0, y0, x1, y1);
  s_last_dx = x;
  s_last_dy = y;
  s_last_dw = w;
  s_last_dh = h;
  s_last_present_path = 0;
  coh_record(kCohPresent, x0, y0, x1, y1);
}

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  // The movie tracking belongs to the thread that presents (the render
  // thread resets it when it runs a recorded present).
  if (!rth_can_record()) gpu_fmv_hd_reset_tracking();
  present_vram_impl(x, y, w, h, smooth, force_4_3);
  dyn_apply_pending();
}

// ---- the native-wide surface ---------------------------------------------------------------------

int present_wide_fbo_impl(int x, int y, int h, int smooth) {
  // Returns 1 when the wide surface starting at x was presented, skipped as unchanged or recorded,
  // and 0 when there is none, so the caller can choose another present.
  if (rth_can_record() && rth_record_mode()) {
    // The render thread owns the surfaces: its mirrors say which exist.
    if (!gl_renderer_has_context() || !s_raster_ok || s_rthm_wide_w <= 0) return 0;
    int named = 0;
    // On the recording thread x must equal one of the four mirrored base columns; a position
    // inside a surface does not count.
    for (int i = 0; i < 4; i++) named |= s_rthm_base[i] == x;
    if (!named) return 0;
    const uint32_t a[4] = {uint32_t(x), uint32_t(y), uint32_t(h), uint32_t(smooth)};
    if (rth_record_present(32, 4, a)) {
      // The GPU timeline belongs to this thread: the present is noted here.
      psx_trace_gpu_timeline(6, 2, timeline_xy(x, y));
      return 1;
    }
    gl_renderer_render_thread_sync("present_oversize");
  }
  if (!gl_renderer_has_context() || !s_raster_ok || g_wide_w <= 0) return 0;
  const int f = wide_slot_at(x);
  if (f < 0) return 0;
  // Here r1 is exclusive, unlike the inclusive y1 used for the dirty map further down.
  const int r0 = y > 0 ? y : 0, r1 = y + h < 512 ? y + h : 512;
  if (s_alloc_scale && r1 > r0) {
    // Collects the union of the rows presented from this surface; an end not above the start means
    // none yet. Rows 0 to 240 followed by 16 to 256 become 0 to 256.
    if (s_dyn_wide_y1[f] <= s_dyn_wide_y0[f]) {
      s_dyn_wide_y0[f] = r0;
      s_dyn_wide_y1[f] = r1;
    } else {
      if (r0 < s_dyn_wide_y0[f]) s_dyn_wide_y0[f] = r0;
      if (r1 > s_dyn_wide_y1[f]) s_dyn_wide_y1[f] = r1;
    }
  }
  // All three sources of late pixels are emptied in turn: batched draws, CPU uploads and the
  // pending queue. The blit and the quad below read the finished surfaces.
  gl_flush_batches_at(7140);
  if (s_up_nrects) flush_cpu_upload();
  if (hq_pending()) hq_drain();
  const int y0 = y > 0 ? y : 0, y1 = y + h - 1 < 511 ? y + h - 1 : 511;
  const int rows = y1 >= y0;
  const uint32_t arg = timeline_xy(x, y);
  // The dirty test covers all 1024 columns rather than a rectangle's own. Comparing the last width
  // with g_wide_w makes a change of the wide width count as a new picture.
  if (!s_native_surface_enabled && s_force_present_remaining <= 0 && s_last_present_path == 1 && s_last_dx == x &&
      s_last_dy == y && s_last_dw == g_wide_w && s_last_dh == h && (!rows || !dirty_in(0, y0, 1023, y1)) &&
      !ov_needs_present() && !gpu_host_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
    s_probe_skip++;
    if (!rt_on_render_thread()) psx_trace_gpu_timeline(7, 2, arg);
    gl_perf_present_enter();
    return 1;
  }
  gl_perf_present_enter();
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  int dx = 0, dy = 0, dw = 0, dh = 0;
  fit_aspect(W, H, s_aspect_num, s_aspect_den, &dx, &dy, &dw, &dh);
  // This runs before the window is bound, so whatever it leaves bound, the clear and the quad
  // below still land in the window.
  wide_blit_center(s_wide_fbo[f], x);
  gl_bind_fb_redirect(GL_DRAW_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, W, H);
  if (dw < W || dh < H) {
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
  }
  // Shared end of both drawing paths. swapped says whether swap_and_count has already used up one
  // forced present; the blending path passes 0, so it is counted here exactly once.
  auto finish = [&](int swapped) {
    if (rows) clear_dirty_rect(0, y0, 1023, y1);
    if (!swapped) count_down_forced();
    s_last_present_path = 1;
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = g_wide_w;
    s_last_dh = h;
  };
  if (s_interp_enabled) {
    const int gated = gl_interp_stereo_gate();
    if (h >= 1 && !gated && !s_interp_suspended) {
      // The dirty state is passed on as it is now; finish clears those cells, so it has to run
      // later.
      if (interp_capture(s_wide_fbo[f], 0, y, g_wide_w, h, smooth, 0, 1, x, y, rows && dirty_in(0, y0, 1023, y1)) ==
          2) {
        s_hold_image = {s_interp_tex[s_interp_cur], s_interp_w, s_interp_h};
        s_hold_kind = 2;
        s_hold_force_4_3 = 0;
        s_hold_linear = smooth ? 1 : 0;
      } else {
        hold_capture_native_fbo(s_wide_fbo[f], 0, y, g_wide_w, h, 0, smooth);
      }
      interp_present_source_interval();
      gl_perf_present_exit();
      finish(0);
      return 1;
    }
  }
  // The surface may have been allocated at a higher scale than the one drawn at. With 4 allocated
  // and 2 drawn, F is 2 and the texture is described as twice as wide and high, so the quad
  // samples just the part that was drawn. Otherwise F is 1.
  const float F =
      s_out_scale > 0 && s_out_scale < s_wide_as[f] ? float(s_wide_as[f]) / float(s_out_scale) : 1.0f;
  present_target_quad(s_wide_tex[f], float(g_wide_w) * F, 512.0f * F, 0, y, g_wide_w, h, smooth, dx, dy, dw, dh, 1,
                      1, float(s_out_scale), 1);
  postfx_note_source(s_wide_fbo[f], s_wide_tex[f], g_wide_w, 512, 0, y, g_wide_w, h);
  pres_record(kGlPresWide, x, y, g_wide_w, h, dx, dy, dw, dh);
  if (!rt_on_render_thread()) psx_trace_gpu_timeline(6, 2, arg);
  hold_capture_drawable();
  swap_and_count();
  gl_perf_present_exit();
  finish(1);
  coh_record(kCohPresent, 0, y0, g_wide_w - 1, y1);
  return 1;
}

int gl_renderer_present_wide_fbo(int x, int y, int h, int smooth) {
  // The movie tracking belongs to the thread that presents (the render
  // thread resets it when it runs a recorded present).
  if (!rth_can_record()) gpu_fmv_hd_reset_tracking();
  const int r = present_wide_fbo_impl(x, y, h, smooth);
  dyn_apply_pending();
  return r;
}

// ---- CPU-built pictures ---------------------------------------------------------------------------

static void set_i(GLint loc, int v) {
  // GL gives -1 for a uniform the program does not have; those are passed over, so one drawing
  // routine serves programs with fewer uniforms.
  if (loc >= 0) p_glUniform1i(loc, v);
}
static void set_f(GLint loc, float v) {
  if (loc >= 0) p_glUniform1f(loc, v);
}

// Draws texture tex (w x h, rows top first) into the viewport with the
// present program: sharpening mode (-1 none), scanlines by the picture
// height, chroma smoothing, texture rectangle right edge u1.
static void draw_present_program(GLuint tex, int w, int h, int linear, int sharp, int chroma, float u1, int vx,
                                 int vy, int vw, int vh) {
  p_glViewport(vx, vy, vw, vh);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  // The filter belongs to the texture, not the draw, and the same texture serves smooth and plain
  // presents, so it is set every time.
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  p_glUseProgram(s_present_prog);
  set_i(s_present_uTex, 0);
  set_f(s_present_uGamma, s_present_gamma);
  present_set_sharp(sharp, w, h, vw, vh);
  // A CPU-built picture went through the screen's colours when it was read.
  present_set_screen(s_present_uScreen, s_present_uScreenLut, s_present_uScreenBasis, 0);
  present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                       float(h), float(h), float(vh));
  // Pulls the rectangle in by half a texel so that linear filtering stays inside the picture and
  // the crop. For a width of 320 and u1 = 0.5, u runs from about 0.0016 to 0.4984.
  if (w > 0 && h > 0)
    g_pgl.Uniform4f(s_present_uUvRect, 0.5f / float(w), 0.5f / float(h), u1 - 0.5f / float(w), 1.0f - 0.5f / float(h));
  else
    g_pgl.Uniform4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  set_i(s_present_uChroma, chroma);
  if (chroma && s_present_uTexSize >= 0) p_glUniform2f(s_present_uTexSize, float(w), float(h));
  p_glBindVertexArray(s_present_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
}

// The viewport of a CPU-built picture: the fit, short pictures at their
// height relative to 240 lines, and the crop.
void gl_cpu_frame_viewport(int W, int H, int width, int height, int force_4_3, int crop, int num, int den, int* vx,
                           int* vy, int* vw, int* vh, float* u1) {
  if (force_4_3) {
    num = 4;
    den = 3;
  }
  fit_aspect(W, H, num, den, vx, vy, vw, vh);
  // Pictures under 192 lines are not stretched to the full fit. With a fitted height of 1080, 160
  // lines become 160 * 1080 / 240 = 720, moved by 180 to stay centred. From 192 lines up, the
  // picture fills the fit.
  if (height >= 1 && height <= 191) {
    const int fitted = *vh;
    int nh = height * fitted / 240;
    if (nh < 1) nh = 1;
    *vy += (fitted - nh) / 2;
    *vh = nh;
  }
  *u1 = 1.0f;
  // The viewport shrinks by the same fraction as the texture, so pixels keep their width and the
  // left edge stays put. Cropping 320 to 256 turns a width of 1440 into 1152 and u1 into 0.8. Zero
  // or a crop not below the width changes nothing.
  if (crop > 0 && crop < width) {
    int nw = int(int64_t(crop) * *vw / width);
    if (nw < 1) nw = 1;
    *vw = nw;
    *u1 = float(crop) / float(width);
  }
}

// Draws an HD movie frame fitted with its own aspect.
static void present_hd_frame(const FmvHdFrame& f, int W, int H) {
  int vx = 0, vy = 0, vw = 0, vh = 0;
  fit_aspect(W, H, f.width, f.height, &vx, &vy, &vw, &vh);
  if (!s_fmvhd_tex) s_fmvhd_tex = new_clamped_texture(GL_LINEAR);
  p_glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // A new size needs new storage. At the same size a new serial replaces the pixels in place, and
  // a repeated serial skips the upload, so showing one movie frame several times costs just the
  // draw.
  if (f.width != s_fmvhd_w || f.height != s_fmvhd_h) {
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, f.width, f.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
    s_fmvhd_w = f.width;
    s_fmvhd_h = f.height;
    s_fmvhd_serial = f.serial;
  } else if (f.serial != s_fmvhd_serial) {
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
    s_fmvhd_serial = f.serial;
  }
  present_target_quad(s_fmvhd_tex, float(f.width), float(f.height), 0, 0, f.width, f.height, 1, vx, vy, vw, vh, 1, 1,
                      1.0f);
  pres_record(kGlPresCpu, 0, 0, f.width, f.height, vx, vy, vw, vh);
}

void gl_renderer_present(const uint32_t* pixels, int width, int height, int smooth, int force_4_3, int crop_width,
                         uint64_t cycles, uint64_t frame, uint64_t epoch, uint64_t stream_gen, int stream_start,
                         int delivered, int mdec_decodes) {
  // The picture is drawn directly on the calling thread, so the render thread has to be
  // synchronised before any state or GL call below.
  gl_renderer_render_thread_sync("present");
  if (!gl_renderer_has_context() || !s_present_prog) return;
  FmvHdFrame hd{};
  int have_hd = 0;
  // Replacement movie frames are looked up only for 24-bit pictures. Any other picture breaks the
  // run, so the tracking starts afresh.
  if (s_present_d24) {
    const FmvHdTimeline t{cycles, frame, epoch, stream_gen, stream_start, delivered, uint32_t(mdec_decodes)};
    have_hd = gpu_fmv_hd_lookup(pixels, width, height, crop_width, &t, &hd);
  } else {
    gpu_fmv_hd_reset_tracking();
  }
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  clear_window_black(W, H);
  if (have_hd && hd.pixels && hd.width > 0 && hd.height > 0) {
    present_hd_frame(hd, W, H);
  } else if (pixels && width > 0 && height > 0) {
    int vx = 0, vy = 0, vw = 0, vh = 0;
    float u1 = 1.0f;
    gl_cpu_frame_viewport(W, H, width, height, force_4_3, crop_width, s_aspect_num, s_aspect_den, &vx, &vy, &vw,
                          &vh, &u1);
    int sharp = -1, linear = 0;
    if (smooth) {
      // The setting is stored one higher than the mode. 0 gives -1, nearest and unsharpened; 1
      // gives 0, linear alone; 2 and up give linear with a sharpening mode. Without smooth it
      // stays at -1.
      sharp = s_fmv_filter_cfg.load() - 1;
      linear = sharp >= 0;
    }
    if (!s_present_tex) s_present_tex = new_clamped_texture(GL_NEAREST);
    p_glBindTexture(GL_TEXTURE_2D, s_present_tex);
    gl_upload_bgra(width, height, pixels, &s_present_w, &s_present_h);
    const int chroma = s_fmv_chroma && s_present_d24;
    // The region draw crops by its column count; the whole program crops through u1 instead. Both
    // use the same viewport, so the picture lands in the same place either way.
    if (sharp <= 0 && !chroma) {
      // No sharpening or smoothing: the region draw, which takes the plain
      // program unless scanlines need the whole one.
      const int cols = crop_width > 0 && crop_width < width ? crop_width : width;
      present_target_quad(s_present_tex, float(width), float(height), 0, 0, cols, height, linear, vx, vy, vw, vh, 1, 1,
                          1.0f);
    } else {
      draw_present_program(s_present_tex, width, height, linear, sharp, chroma, u1, vx, vy, vw, vh);
    }
    if (chroma) s_fmv_chroma_frames.fetch_add(1);
    pres_record(kGlPresCpu, 0, 0, width, height, vx, vy, vw, vh);
  } else {
    // With no usable picture the black window is still captured, swapped and counted, so the host
    // gets its present.
    pres_record(kGlPresCpu, 0, 0, 0, 0, 0, 0, W, H);
  }
  hold_capture_drawable();
  swap_and_count();
  // Records that the window no longer shows VRAM; a following VRAM present is then drawn even if
  // its rectangle has no dirty cells.
  s_last_present_path = 2;
}

void gl_renderer_present_blank() {
  gl_renderer_render_thread_sync("present_blank");
  if (!gl_renderer_has_context()) return;
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  clear_window_black(W, H);
  pres_record(kGlPresBlank, 0, 0, 0, 0, 0, 0, W, H);
  // Black becomes the held frame as well, so a later repeat shows black and not the picture from
  // before it.
  hold_capture_drawable();
  swap_and_count();
  s_last_present_path = 3;
}

int gl_renderer_present_hold_last() {
  gl_renderer_render_thread_sync("present_hold_last");
  if (!gl_renderer_has_context() || !s_present_prog) return 0;
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  const GlHoldImage img = s_hold_image;
  // With nothing held, 0 comes back before the window is touched, leaving the caller free to
  // present something else.
  if (W < 1 || H < 1 || s_hold_kind == 0 || !img.tex || img.w < 1 || img.h < 1) return 0;
  clear_window_black(W, H);
  int x = 0, y = 0, w = W, h = H;
  // Fitting is done against the window's size now, so a held region stays correct after a resize.
  if (s_hold_kind == 2) {
    // A region of a framebuffer, rows top first, fitted as it was presented.
    if (s_hold_force_4_3)
      fit_aspect(W, H, 4, 3, &x, &y, &w, &h);
    else
      fit_aspect(W, H, s_aspect_num, s_aspect_den, &x, &y, &w, &h);
    present_target_quad(img.tex, float(img.w), float(img.h), 0, 0, img.w, img.h, s_hold_linear, x, y, w, h, 1, 0,
                        1.0f, 1);
  } else {
    // Equal aspects fill the window: 1280x720 held and 1920x1080 now both give 1382400. When they
    // differ, the old window picture is fitted whole, its own bars included.
    if (int64_t(img.w) * H != int64_t(img.h) * W) fit_aspect(W, H, img.w, img.h, &x, &y, &w, &h);
    // The held image was read from the window: bottom row first.
    present_target_quad(img.tex, float(img.w), float(img.h), 0, 0, img.w, img.h, 0, x, y, w, h, 0, 0, 1.0f);
  }
  psx_trace_gpu_timeline(6, 4, 0);
  // The swap is written out instead of calling swap_and_count because a repeat must not use up a
  // forced present; those are kept for new pictures.
  latency_ring_mark(kLatencySwapBegin);
  gl_swap_with_osd();
  latency_ring_mark(kLatencySwapEnd);
  s_probe_swap++;
  return 1;
}

void gl_renderer_invalidate_present() {
  gl_renderer_render_thread_sync("invalidate_present");
  // Nothing remembered about the window may be relied on after this. All cells are dirty, no last
  // path matches, the next 8 presents cannot be skipped, and repeating the last frame returns 0
  // until a new capture.
  for (uint64_t& m : s_present_dirty) m = ~0ull;
  s_last_present_path = -1;
  s_force_present_remaining = 8;
  drop_hold();
}

// ---- the bezel ------------------------------------------------------------------------------------

int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height) {
  gl_renderer_render_thread_sync("set_bezel");
  // A null or empty image means removal, which succeeds even without a context. The old bezel goes
  // first in every case, so a failed upload leaves none instead of the previous one.
  const int clearing = !rgba || width <= 0 || height <= 0;
  if (s_bezel_tex && gl_renderer_has_context()) p_glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
  if (clearing) return 1;
  if (!gl_renderer_has_context() || !s_raster_ok) return 0;
  // GL keeps errors until they are read. Emptying them first means the check after the upload
  // reports this upload's errors and not older ones.
  while (p_glGetError() != GL_NO_ERROR) {
  }
  p_glActiveTexture(GL_TEXTURE0);
  s_bezel_tex = new_clamped_texture(GL_LINEAR);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  if (!s_bezel_tex || p_glGetError() != GL_NO_ERROR) {
    if (s_bezel_tex) p_glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    return 0;
  }
  return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex ? 1 : 0; }

// ---- probes and the dirty map ---------------------------------------------------------------------

void gl_renderer_present_probe_reset() {
  gl_renderer_render_thread_sync("present_probe_reset");
  s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

// Each counter asked for is returned and zeroed; one passed as null keeps counting. The forced
// count is only read, since it controls presents.
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int* forced) {
  gl_renderer_render_thread_sync("present_probe_take");
  if (skip) {
    *skip = s_probe_skip;
    s_probe_skip = 0;
  }
  if (swap) {
    *swap = s_probe_swap;
    s_probe_swap = 0;
  }
  if (dirty_marks) {
    *dirty_marks = s_probe_dirty_marks;
    s_probe_dirty_marks = 0;
  }
  if (forced) *forced = s_force_present_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  gl_renderer_render_thread_sync("present_rect_dirty");
  if (!s_raster_ok || w <= 0 || h <= 0) return 0;
  const int x0 = x > 0 ? x : 0, x1 = x + w - 1 < 1023 ? x + w - 1 : 1023;
  const int y0 = y > 0 ? y : 0, y1 = y + h - 1 < 511 ? y + h - 1 : 511;
  // A rectangle wholly outside VRAM has no cells and counts as clean. Without this return the
  // unclamped side could index past the map.
  if (x1 < x0 || y1 < y0) return 0;
  return dirty_in(x0, y0, x1, y1);
}

// ---- coherence ------------------------------------------------------------------------------------

void gl_renderer_sync_cpu() {
  gl_renderer_render_thread_sync("sync_cpu");
  // Reading back is needed only when GL has drawn pixels the CPU copy lacks. On the render thread
  // the call does nothing.
  if (!s_raster_ok || !s_gpu_dirty || rt_on_render_thread()) return;
  ensure_cpu();
}

void gl_renderer_restage_vram_after_savestate() {
  gl_renderer_render_thread_sync("restage_vram_after_savestate");
  gpu_hd_textures_restage();
  if (!s_raster_ok || !s_vram) return;
  // Pending rectangles are dropped because the whole of VRAM is queued next. The 24-bit skip state
  // is cleared before the flush so that no part of that upload is held back, and is set up again
  // below if the display is 24-bit.
  s_up_nrects = 0;
  s_depth24_skip_up = 0;
  dirty_clear(&s_d24_skip_fb);
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  // What GL drew before the load is gone with the upload.
  pack_dirty_clear();
  shadow_clear();
  if (!rt_on_render_thread() && gpu_display_is_depth24()) {
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  // The GL images now hold the CPU VRAM everywhere: nothing to read back.
  s_gpu_dirty = 0;
  dirty_clear(&s_cpu_dirty);
}

void gl_renderer_set_cpu_auth_dual(int on) { gl_renderer_set_dual_raster(on); }

int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual.load(std::memory_order_relaxed); }

static void hd_mode_flush() {
  gl_flush_batches_at(7201);
  if (s_up_nrects) flush_cpu_upload();
}

void gl_renderer_set_hd_texture_mode(int on) {
  gl_renderer_render_thread_sync("set_hd_texture_mode");
  // Each new request replaces one still waiting, so turning the mode off during a transfer also
  // cancels an earlier request to turn it on.
  s_hd_authority_pending = 0;
  const int cur = s_hd_native_authority.load(std::memory_order_relaxed);
  if (on && !cur) {
    // While a transfer is open the mode stays as it was; gl_renderer_vram_upload_open(0) repeats
    // the request.
    if (s_rth_a0_open && s_raster_ok) {
      s_hd_authority_pending = 1;
      return;
    }
    if (s_raster_ok) {
      // GL's finished pixels are brought back to the CPU copy before authority moves to it.
      // Clearing the dirty marks without this would lose whatever GL had drawn.
      hd_mode_flush();
      ensure_cpu();
    }
    s_hd_native_authority.store(1, std::memory_order_relaxed);
    s_gpu_dirty = 0;
    dirty_clear(&s_cpu_dirty);
    return;
  }
  if ((on != 0) == (cur != 0)) return;
  // Without GL surfaces there is nothing to flush or upload, so only the flag and the marks
  // change.
  if (!s_raster_ok) {
    s_hd_native_authority.store(0, std::memory_order_relaxed);
    s_gpu_dirty = 0;
    dirty_clear(&s_cpu_dirty);
    return;
  }
  hd_mode_flush();
  s_hd_native_authority.store(0, std::memory_order_relaxed);
  gl_renderer_restage_vram_after_savestate();
  // Repeated here because the restage returns before its own clearing when there is no CPU VRAM.
  s_gpu_dirty = 0;
  dirty_clear(&s_cpu_dirty);
}

int gl_renderer_hd_texture_mode() { return s_hd_native_authority.load(std::memory_order_relaxed); }

void gl_renderer_vram_upload_open(int open) {
  // The flag must change before the waiting request runs; otherwise
  // gl_renderer_set_hd_texture_mode would still see an open transfer and put it off again.
  s_rth_a0_open = open ? 1 : 0;
  if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

void gl_renderer_flush_cpu_uploads() {
  gl_renderer_render_thread_sync("flush_cpu_uploads");
  if (!s_raster_ok) return;
  gl_flush_batches_at(7202);
  if (s_up_nrects) flush_cpu_upload();
}

// ---- captures at internal scale -------------------------------------------------------------------

// Reads W x H pixels of the surface at (sx, sy) in BGRA with a row length,
// alpha forced to 255.
static void read_surface_bgra(GLuint fbo, int sx, int sy, int W, int H, uint32_t* pixels, int row_len) {
  // The four pieces of state changed for the read are saved and put back, so a capture can fall
  // between other GL work without disturbing it.
  GLint read_fb = 0, pack_buf = 0, row = 0, align = 4;
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
  p_glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer
  // instead of writing to memory.
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(sx, sy, W, H, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, row);
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
  // Only the W pixels of each row are changed; padding between W and row_len keeps the caller's
  // contents.
  for (int r = 0; r < H; r++) {
    uint32_t* p = pixels + size_t(r) * size_t(row_len);
    for (int c = 0; c < W; c++) p[c] |= 0xFF000000u;
  }
}

// The stride is in bytes and the result is the number of pixels written. A 320x240 display at
// scale 4 needs a stride of at least 5120 and gives 1280 * 960 = 1228800. Where GL cannot serve
// the request, the software renderer does.
int gl_renderer_capture_display_hires(uint32_t* pixels, uint32_t stride, int x, int y, int w, int h) {
  gl_renderer_render_thread_sync("capture_display_hires");
  const int S = s_out_scale < 1 ? 1 : s_out_scale;
  if (!pixels || w < 1 || h < 1 || uint64_t(stride) < uint64_t(w) * S * 4) return 0;
  auto software = [&] {
    // The software renderer reads the CPU copy of VRAM, so that copy is brought up to date first.
    ensure_cpu();
    return sw_render_display_hires(pixels, stride, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
  };
  if (!s_raster_ok) return software();
  depth24_upload_policy();
  const uint64_t W = uint64_t(w) * S, H = uint64_t(h) * S;
  // GL counts the row length in whole pixels, so a stride that is no multiple of 4 goes to
  // software. So do rectangles leaving VRAM and pixel counts too large for the int result.
  if (stride % 4 || s_depth24_skip_up || !gl_renderer_has_context() || x < 0 || y < 0 || x + w > 1024 ||
      y + h > 512 || W * H > 2147483647ull || stride < W * 4 || !s_hr_fbo)
    return software();
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  GLuint fbo = s_hr_fbo;
  int sx = x * S;
  if (hq_window_path()) {
    const HiwTile* t = hiw_display_window(x, w);
    if (!t) return software();
    fbo = t->fbo;
    sx = (x - t->x0) * S;
  }
  // Row 0 of the surface is VRAM row 0: the read is top row first.
  read_surface_bgra(fbo, sx, y * S, int(W), int(H), pixels, int(stride / 4));
  return int(W * H);
}

// Unlike gl_renderer_capture_display_hires, this has no software fallback and returns 0 when GL
// cannot serve the request. Rows are packed without padding, capacity is in pixels, and the size
// outputs may be null.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* pixels, uint32_t capacity, int* out_w,
                                   int* out_h) {
  gl_renderer_render_thread_sync("read_display_hires");
  const int S = s_out_scale < 1 ? 1 : s_out_scale;
  if (!s_raster_ok || !gl_renderer_has_context() || !pixels || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 ||
      y + h > 512 || !s_hr_fbo)
    return 0;
  const uint64_t W = uint64_t(w) * S, H = uint64_t(h) * S;
  if (uint64_t(capacity) < W * H) return 0;
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  GLuint fbo = s_hr_fbo;
  int sx = x * S;
  if (hq_window_path()) {
    const HiwTile* t = hiw_display_window(x, w);
    if (!t) return 0;
    fbo = t->fbo;
    sx = (x - t->x0) * S;
  }
  read_surface_bgra(fbo, sx, y * S, int(W), int(H), pixels, int(W));
  if (out_w) *out_w = int(W);
  if (out_h) *out_h = int(H);
  return int(W * H);
}

int gl_renderer_scale_info(GlScaleInfo* out) {
  gl_renderer_render_thread_sync("scale_info");
  if (!out) return 0;
  // Fields not set below read as 0, and the window size stays 0 without a context.
  std::memset(out, 0, sizeof *out);
  const int ready = s_raster_ok;
  const uint64_t mib = 1ull << 20;
  out->requested_scale = gl_renderer_requested_scale();
  out->effective_scale = ready ? s_out_scale : 0;
  // The cost grows with the square of the scale: n = 8 needs 256 MiB. A budget of 512 MiB holds n
  // = 11 (484) but not 12 (576). A budget of 0 sets no limit.
  auto budget_holds = [&](int n) { return s_vram_budget == 0 || s_vram_budget >= uint64_t(n) * n * 4 * mib; };
  int largest = 1;
  if (s_gl_max_dim <= 0) {
    largest = 1;
    for (int n = 32; n >= 2; n--)
      if (budget_holds(n)) {
        largest = n;
        break;
      }
  } else {
    int u = 1;
    for (int n = 32; n >= 2; n--)
      if (1024 * n <= s_gl_max_dim && budget_holds(n)) {
        u = n;
        break;
      }
    const int by_dim = s_gl_max_dim / 512 < 32 ? s_gl_max_dim / 512 : 32;
    largest = u > by_dim ? u : by_dim;
  }
  out->max_scale = largest;
  out->max_dim = s_gl_max_dim;
  out->clamp_reason = s_scale_clamp_reason;
  out->alloc_retries = s_scale_alloc_retries;
  out->budget_mib = int32_t(s_vram_budget / mib);
  out->surface_w = ready ? 1024 * s_hr_scale : 0;
  out->surface_h = ready ? 512 * s_hr_scale : 0;
  if (gl_renderer_has_context()) gl_window_size(&out->window_w, &out->window_h);
  out->hr_scale = ready ? s_hr_scale : 0;
  out->alloc_scale = 0;
  return s_raster_ok;
}

// ---- render passes --------------------------------------------------------------------------------

void gl_present_last_rect(int* x, int* y, int* w, int* h) {
  *x = s_last_dx;
  *y = s_last_dy;
  *w = s_last_dw;
  *h = s_last_dh;
}

// Sets just the rectangle the skip tests compare. The last path is a separate value and stays as
// it was, so this alone does not make a present skippable.
void gl_present_set_last_rect(int x, int y, int w, int h) {
  s_last_dx = x;
  s_last_dy = y;
  s_last_dw = w;
  s_last_dh = h;
}
