// GL_RT_BACKEND: the recording operations table (see gl_rt_backend.h).
#include "runtime/gpu/gl/gl_rt_backend.h"

#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/xr/psx_openxr.h"

// Gives the emulator a drawing table, GL_RT_BACKEND, whose entries either append a numbered record
// to the render thread's command ring or call GL_BACKEND directly. State changes and draws go
// through record_or_run, which makes that choice on each call. Entries that hand back pixels or
// VRAM first take the context back with gl_renderer_render_thread_sync and then call GL_BACKEND.
// The s_rthm_ mirrors hold the recording side's view of scale, draw area and wide surfaces, so
// queries need not wait; gl_rth_seed_mirrors must fill them from the live state before they are
// relied on. Presents are recorded with their overlay images copied in, and the last functions
// handle eligibility, context hand-over and frame timing.
int s_rth_on = 0;
int s_rth_swapping = 0;
int s_rthm_scale = 1;
int s_rthm_area[4] = {0, 0, 1023, 511};
int s_rthm_wide_w = 0, s_rthm_wide_off = 0;
// The VRAM base held by each of the four wide surface slots; -1 marks a free slot, which
// mirror_claim looks for.
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_cur = 0;
// The widescreen values last sent with opcode 33. The flag values computed later are 0 or 1, so -1
// always differs and forces a first send.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
uint64_t s_rth_presents = 0, s_rth_record_failed = 0;
static uint64_t s_wide_triangle_recovery_count = 0;

// Copies the live drawing state into the mirrors. Without this, rtb_scale, rtb_get_draw_area and
// the wide slot checks would answer from stale values once recording starts.
void gl_rth_seed_mirrors() {
  s_rthm_scale = s_out_scale;
  sw_get_draw_area(&s_rthm_area[0], &s_rthm_area[1], &s_rthm_area[2], &s_rthm_area[3]);
  s_rthm_wide_w = g_wide_w;
  s_rthm_wide_off = g_wide_off;
  // Slot numbers stay aligned with s_wide_fbo; a slot without a framebuffer is entered as free,
  // whatever base it last had.
  for (int i = 0; i < 4; i++) s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
  s_rthm_cur = g_wide_cur ? 1 : 0;
  // Forgets what was sent before, so the next recorded call with a wide surface sends opcode 33
  // again.
  s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
}

// Calls arriving on the render thread itself are refused here, so they reach GL_BACKEND instead of
// being queued behind the record being run.
int rth_can_record() { return s_rth_on && rt_running() && !rt_on_render_thread() && !rt_held(); }

// Decides whether the next call may be recorded and, as a side effect, puts changed widescreen
// settings into the stream ahead of it. A 24-bit display takes the context back and returns 0, so
// the caller runs directly.
int rth_record_mode() {
  if (gpu_display_is_depth24()) {
    gl_renderer_render_thread_sync("depth24");
    return 0;
  }
  // With no wide surface the three settings are not compared. A change made meanwhile is still
  // noticed later, because the last sent values are kept.
  if (s_rthm_wide_w <= 0) return 1;
  const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
  const int vp = gpu_ws_netplay_local_viewport_width();
  const int full = gpu_ws_background_requires_full_composite() ? 1 : 0;
  if (flat != s_rthe_flat_bd || vp != s_rthe_vp_w || full != s_rthe_bg_full) {
    s_rthe_flat_bd = flat;
    s_rthe_vp_w = vp;
    s_rthe_bg_full = full;
    // The record goes in before the caller's own, so the draw that follows is run with the
    // settings that were in force when it was issued.
    if (uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(33, 0, 12))) {
      p[0] = static_cast<uint32_t>(flat);
      p[1] = static_cast<uint32_t>(vp);
      p[2] = static_cast<uint32_t>(full);
      rt_cmd_commit();
    }
  }
  return 1;
}

// The order matters: rth_record_mode can append a record or take the context back, so it is asked
// only once recording is known to be possible.
static int recording() { return rth_can_record() && rth_record_mode(); }

// The widescreen classification of the primitive being recorded.
static uint16_t draw_flags() {
  // Zero means no classification at all, which differs from 1, an unmarked primitive while
  // stretching is on.
  if (s_rthm_wide_w < 1 || !g_ws_bd_stretch_on) return 0;
  // In phase mode 0 the tag is bit 1 on top of the "stretch on" bit 0, giving 3 or 1.
  if (g_ws_bd_phase_mode == 0) return psx_ws_prim_is_tagged() ? 3 : 1;
  // In the other modes the two-bit backdrop value sits in bits 2 and 3: a value of 2 gives 2 * 4 +
  // 1 = 9.
  return static_cast<uint16_t>((psx_ws_prim_in_backdrop() & 3) * 4 + 1);
}

// Records opcode op (payload filled by fill) or runs direct; a fixed-size
// record that cannot be reserved takes the context back and runs direct.
template <class Fill, class Direct>
static void record_or_run(uint16_t op, uint16_t flags, uint32_t bytes, Fill fill, Direct direct) {
  // Besides the plain "not recording" case, this catches the 24-bit display, where the context has
  // just been taken back and direct can run here.
  if (!recording()) {
    direct();
    return;
  }
  uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(op, flags, bytes));
  if (!p) {
    s_rth_record_failed++;
    // The sync has to come before direct: records already queued must take effect first, and the
    // GL calls need the context on this thread.
    gl_renderer_render_thread_sync("record_failed");
    direct();
    return;
  }
  // fill must write every word it reserved before the commit, since the record carries nothing but
  // the opcode, the flags and these words.
  fill(p);
  rt_cmd_commit();
}

// Keeps the bit pattern of negative coordinates: -1 is stored as 0xFFFFFFFF and reads back as -1
// when converted to a signed int.
static uint32_t u(int v) { return static_cast<uint32_t>(v); }
// Carries a float through the integer payload bit for bit, so 1.0f travels as 0x3F800000. A plain
// cast would drop the fraction.
static uint32_t fbits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// ---- recorders --------------------------------------------------------------------------------

static void rtb_init(uint16_t* vram) { GL_BACKEND.init(vram); }

// Not recorded: the sync lets queued draws finish at the old scale before GL_BACKEND changes it.
static void rtb_set_scale(int scale) {
  gl_renderer_render_thread_sync("set_scale");
  GL_BACKEND.set_scale(scale);
}

// While recording, the mirror answers without stopping the render thread; otherwise the backend's
// own value is returned.
static int rtb_scale() { return rth_can_record() ? s_rthm_scale : GL_BACKEND.scale(); }

static void rtb_set_texture_filter(int filter, int second) {
  gl_renderer_render_thread_sync("texture_filter");
  GL_BACKEND.set_texture_filter(filter, second);
}

static int rtb_texture_filter() { return GL_BACKEND.texture_filter(); }

static void rtb_set_semi_transparency(int enabled, int mode) {
  record_or_run(
      1, 0, 8, [&](uint32_t* p) { p[0] = u(enabled), p[1] = u(mode); },
      [&] { GL_BACKEND.set_semi_transparency(enabled, mode); });
}

static void rtb_set_mask_bits(int set_mask, int check_mask) {
  record_or_run(
      2, 0, 8, [&](uint32_t* p) { p[0] = u(set_mask), p[1] = u(check_mask); },
      [&] { GL_BACKEND.set_mask_bits(set_mask, check_mask); });
}

static void rtb_set_texture_window(uint32_t window) {
  record_or_run(
      3, 0, 4, [&](uint32_t* p) { p[0] = window; }, [&] { GL_BACKEND.set_texture_window(window); });
}

static void rtb_set_color_modulation(int r, int g, int b, int raw) {
  record_or_run(
      4, 0, 16, [&](uint32_t* p) { p[0] = u(r), p[1] = u(g), p[2] = u(b), p[3] = u(raw); },
      [&] { GL_BACKEND.set_color_modulation(r, g, b, raw); });
}

static void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
  record_or_run(
      5, 0, 28,
      [&](uint32_t* p) {
        // Seven 32-bit values fill the 28 reserved bytes exactly. Adding a value means changing
        // the byte count with it.
        const int32_t v[7] = {valid, x0, y0, x1, y1, x2, y2};
        std::memcpy(p, v, sizeof v);
      },
      [&] { GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2); });
}

static void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  record_or_run(
      6, 0, 16, [&](uint32_t* p) { p[0] = u(valid), p[1] = fbits(q0), p[2] = fbits(q1), p[3] = fbits(q2); },
      [&] { GL_BACKEND.set_perspective_triangle(valid, q0, q1, q2); });
}

// The record normalises the flag to 0 or 1, while the direct path passes the caller's value on
// unchanged.
static void rtb_set_dither(int flag) {
  record_or_run(
      41, 0, 4, [&](uint32_t* p) { p[0] = flag ? 1u : 0u; }, [&] { GL_BACKEND.set_dither(flag); });
}

static void rtb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  record_or_run(
      7, 0, 20, [&](uint32_t* p) { p[0] = u(x), p[1] = u(y), p[2] = u(w), p[3] = u(h), p[4] = colour; },
      [&] { GL_BACKEND.fill_rect(x, y, w, h, colour); });
}

static void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  record_or_run(
      8, 0, 24,
      [&](uint32_t* p) { p[0] = u(sx), p[1] = u(sy), p[2] = u(dx), p[3] = u(dy), p[4] = u(w), p[5] = u(h); },
      [&] { GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h); });
}

static void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  // This test comes first because draw_flags() is an argument and would be evaluated before
  // record_or_run checks anything. The early return keeps the widescreen hooks from being asked
  // when the draw runs directly. The other draw entries do the same.
  if (!rth_can_record()) return GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  record_or_run(
      9, draw_flags(), 28,
      [&](uint32_t* p) {
        p[0] = u(x0), p[1] = u(y0), p[2] = u(x1), p[3] = u(y1), p[4] = u(x2), p[5] = u(y2), p[6] = colour;
      },
      [&] { GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); });
}

static void rtb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                      uint32_t c2) {
  if (!rth_can_record()) return GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  record_or_run(
      10, draw_flags(), 36,
      [&](uint32_t* p) {
        p[0] = u(x0), p[1] = u(y0), p[2] = c0, p[3] = u(x1), p[4] = u(y1), p[5] = c1, p[6] = u(x2), p[7] = u(y2),
        p[8] = c2;
      },
      [&] { GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
}

static void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                       int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  if (!rth_can_record())
    return GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
  record_or_run(
      11, draw_flags(), 60,
      [&](uint32_t* p) {
        // Twelve coordinates take 48 bytes; the CLUT position and page follow as words 12 to 14,
        // which makes the 60 bytes reserved.
        const int v[12] = {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2};
        std::memcpy(p, v, sizeof v);
        p[12] = clut_x, p[13] = clut_y, p[14] = page;
      },
      [&] {
        GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
      });
}

static void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                              int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
  if (!rth_can_record())
    return GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                    clut_x, clut_y, page, raw);
  record_or_run(
      12, draw_flags(), 76,
      [&](uint32_t* p) {
        // Each vertex takes five words (x, y, u, v, colour), so vertex 1 starts at word 5 and
        // vertex 2 at word 10. Fifteen words plus the four that follow make 76 bytes.
        const uint32_t v[15] = {u(x0), u(y0), u(u0), u(v0), c0, u(x1), u(y1), u(u1),
                                u(v1), c1,    u(x2), u(y2), u(u2), u(v2), c2};
        std::memcpy(p, v, sizeof v);
        p[15] = clut_x, p[16] = clut_y, p[17] = page, p[18] = u(raw);
      },
      [&] {
        GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                 clut_y, page, raw);
      });
}

static void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!rth_can_record()) return GL_BACKEND.draw_flat_rect(x, y, w, h, colour);
  record_or_run(
      13, draw_flags(), 20, [&](uint32_t* p) { p[0] = u(x), p[1] = u(y), p[2] = u(w), p[3] = u(h), p[4] = colour; },
      [&] { GL_BACKEND.draw_flat_rect(x, y, w, h, colour); });
}

static void rtb_draw_textured_rect(int x, int y, int w, int h, int tu, int tv, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t page) {
  if (!rth_can_record()) return GL_BACKEND.draw_textured_rect(x, y, w, h, tu, tv, clut_x, clut_y, page);
  record_or_run(
      14, draw_flags(), 36,
      [&](uint32_t* p) {
        p[0] = u(x), p[1] = u(y), p[2] = u(w), p[3] = u(h), p[4] = u(tu), p[5] = u(tv), p[6] = clut_x,
        p[7] = clut_y, p[8] = page;
      },
      [&] { GL_BACKEND.draw_textured_rect(x, y, w, h, tu, tv, clut_x, clut_y, page); });
}

static void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  if (!rth_can_record()) return GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  record_or_run(
      15, draw_flags(), 44,
      [&](uint32_t* p) {
        const int v[8] = {x, y, w, h, u0, v0, u1, v1};
        std::memcpy(p, v, sizeof v);
        p[8] = clut_x, p[9] = clut_y, p[10] = page;
      },
      [&] { GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); });
}

static void rtb_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  if (!rth_can_record()) return GL_BACKEND.draw_line(x0, y0, x1, y1, colour);
  record_or_run(
      16, draw_flags(), 20, [&](uint32_t* p) { p[0] = u(x0), p[1] = u(y0), p[2] = u(x1), p[3] = u(y1), p[4] = colour; },
      [&] { GL_BACKEND.draw_line(x0, y0, x1, y1, colour); });
}

static void rtb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  if (!rth_can_record()) return GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
  record_or_run(
      17, draw_flags(), 24,
      [&](uint32_t* p) { p[0] = u(x0), p[1] = u(y0), p[2] = c0, p[3] = u(x1), p[4] = u(y1), p[5] = c1; },
      [&] { GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1); });
}

// The caller needs the pixels and the result on return, so the call cannot be deferred; the sync
// also brings in draws still queued.
static int rtb_render_display(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  gl_renderer_render_thread_sync("render_display");
  return GL_BACKEND.render_display(pixels, stride, x, y, w, h);
}

static int rtb_render_display_hires(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w,
                                    uint32_t h) {
  gl_renderer_render_thread_sync("render_display_hires");
  return GL_BACKEND.render_display_hires(pixels, stride, x, y, w, h);
}

// A recorded CPU write lands in the private copy when the thread runs it;
// the published copy gets it now, or a take-over would make current a copy
// that never saw it (the GPU images do not mark such words for read-back).
static void pub_write(int x, int y, int w, int h, const uint16_t* src) {
  // A null published copy, a null source or an empty rectangle makes this a no-op.
  uint16_t* pub = s_rth_vram_pub;
  if (!pub || !src || w <= 0 || h <= 0) return;
  // Rows inside the 1024 columns go as one copy; a row past x 1023 wraps.
  const int x0 = x & 1023;
  // The number of pixels before column 1024. With x = 1020 and w = 8, first is 4: columns 1020 to
  // 1023 are copied together and the loop puts the other four in columns 0 to 3.
  const int first = w < 1024 - x0 ? w : 1024 - x0;
  for (int j = 0; j < h; j++) {
    // Rows wrap at 512, so y = 510 with h = 4 writes rows 510, 511, 0 and 1. The source is tightly
    // packed, w words to a row.
    uint16_t* row = pub + static_cast<size_t>((y + j) & 511) * 1024;
    const uint16_t* from = src + static_cast<size_t>(j) * static_cast<size_t>(w);
    std::memcpy(row + x0, from, static_cast<size_t>(first) * sizeof(uint16_t));
    for (int i = first; i < w; i++) row[(x0 + i) & 1023] = from[i];
  }
}

static void rtb_vram_write(int x, int y, uint16_t value) {
  record_or_run(
      18, 0, 12,
      [&](uint32_t* p) {
        p[0] = u(x), p[1] = u(y), p[2] = value;
        // Done inside fill so that the published copy is touched only when the write was really
        // recorded; the direct path leaves it to GL_BACKEND.
        pub_write(x, y, 1, 1, &value);
      },
      [&] { GL_BACKEND.vram_write(x, y, value); });
}

static uint16_t rtb_vram_read(int x, int y) {
  gl_renderer_render_thread_sync("vram_read");
  return GL_BACKEND.vram_read(x, y);
}

// Has its own path instead of record_or_run because the payload length depends on the rectangle.
static void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!recording()) return GL_BACKEND.vram_transfer_in(x, y, w, h, src);
  // The product is formed in 64 bits so that large sizes cannot overflow an int. A zero or
  // negative side counts as no pixels and still records the 16-byte header.
  const uint64_t pixels = w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
  // The limit keeps the byte count within 32 bits: 0x40000000 pixels need 0x80000010 bytes. A 64
  // by 32 upload has 2048 pixels and reserves 16 + 4096 = 4112 bytes.
  uint32_t* p = pixels <= 0x40000000ull ? static_cast<uint32_t*>(rt_cmd_begin(19, 0, 16 + 2 * static_cast<uint32_t>(pixels)))
                                        : nullptr;
  if (!p) {
    // Too large for the ring: the upload runs directly.
    gl_renderer_render_thread_sync("oversize_upload");
    GL_BACKEND.vram_transfer_in(x, y, w, h, src);
    return;
  }
  p[0] = u(x), p[1] = u(y), p[2] = u(w), p[3] = u(h);
  // The pixels are copied into the record, so the caller may reuse its buffer as soon as this
  // returns.
  if (pixels && src) std::memcpy(p + 4, src, 2 * pixels);
  rt_cmd_commit();
  pub_write(x, y, w, h, src);
}

static void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  gl_renderer_render_thread_sync("vram_transfer_out");
  GL_BACKEND.vram_transfer_out(x, y, w, h, dst);
}

static void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  // The mirror changes when the call is issued, not when the record is run, so an immediate
  // rtb_get_draw_area returns the new area.
  if (rth_can_record()) {
    s_rthm_area[0] = x1;
    s_rthm_area[1] = y1;
    s_rthm_area[2] = x2;
    s_rthm_area[3] = y2;
  }
  record_or_run(
      20, 0, 16, [&](uint32_t* p) { p[0] = u(x1), p[1] = u(y1), p[2] = u(x2), p[3] = u(y2); },
      [&] { GL_BACKEND.set_draw_area(x1, y1, x2, y2); });
}

static void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (!rth_can_record()) return GL_BACKEND.get_draw_area(x1, y1, x2, y2);
  *x1 = s_rthm_area[0];
  *y1 = s_rthm_area[1];
  *x2 = s_rthm_area[2];
  *y2 = s_rthm_area[3];
}

static void rtb_set_draw_offset(int x, int y) {
  record_or_run(
      21, 0, 8, [&](uint32_t* p) { p[0] = u(x), p[1] = u(y); }, [&] { GL_BACKEND.set_draw_offset(x, y); });
}

// A mirror slot for a base: found, or admitted into a free slot when the
// surface fits the GPU. 1 when the base has a slot.
static int mirror_claim(int base) {
  for (int i = 0; i < 4; i++)
    if (s_rthm_base[i] == base) return 1;
  // Taking the larger of the live and mirrored scales makes the size test hold for both.
  const int S = s_out_scale > s_rthm_scale ? s_out_scale : s_rthm_scale;
  // Both sides of the surface must fit: at scale 10 the height is 5120, refused when the limit is
  // 4096. A limit of 0 skips the test. A base that already has a slot returned above and is not
  // tested again.
  if (s_gl_max_dim > 0 && (s_rthm_wide_w * S > s_gl_max_dim || 512 * S > s_gl_max_dim)) return 0;
  for (int i = 0; i < 4; i++)
    if (s_rthm_base[i] < 0) {
      s_rthm_base[i] = base;
      return 1;
    }
  // All four slots belong to other bases. No slot is evicted, so the request is refused until the
  // slots are reset.
  return 0;
}

static void rtb_wide_configure(int width, int offset) {
  // The mirrors follow only when the drawing pipeline is ready.
  if (rth_can_record() && s_raster_ok) {
    if (width < 1) {
      s_rthm_cur = 0;
      s_rthm_wide_w = 0;
      for (int& b : s_rthm_base) b = -1;
      s_rthm_wide_off = 0;
    } else {
      // A new width frees every slot and drops the target. The same width keeps them and changes
      // only the offset, so repeating a configuration loses nothing.
      if (width != s_rthm_wide_w) {
        s_rthm_cur = 0;
        s_rthm_wide_w = width;
        for (int& b : s_rthm_base) b = -1;
      }
      s_rthm_wide_off = offset;
    }
  }
  record_or_run(
      22, 0, 8, [&](uint32_t* p) { p[0] = u(width), p[1] = u(offset); },
      [&] { GL_BACKEND.wide_configure(width, offset); });
}

static void rtb_wide_set_view(int enabled, int shift, int left, int right) {
  record_or_run(
      23, 0, 16, [&](uint32_t* p) { p[0] = u(enabled), p[1] = u(shift), p[2] = u(left), p[3] = u(right); },
      [&] { GL_BACKEND.wide_set_view(enabled, shift, left, right); });
}

static void rtb_wide_set_target(int base) {
  // A refused base leaves the mirror with no current target, even if another base was current
  // before.
  if (rth_can_record() && s_raster_ok && s_rthm_wide_w >= 1) s_rthm_cur = mirror_claim(base);
  record_or_run(
      24, 0, 4, [&](uint32_t* p) { p[0] = u(base); }, [&] { GL_BACKEND.wide_set_target(base); });
}

static void rtb_wide_disable_target() {
  if (rth_can_record()) s_rthm_cur = 0;
  record_or_run(
      25, 0, 4, [&](uint32_t* p) { p[0] = 0; }, [&] { GL_BACKEND.wide_disable_target(); });
}

static void rtb_wide_clear(int base, int first, int rows, uint16_t colour) {
  // Clearing can claim a slot for a base without making it the current target, so the result is
  // ignored and s_rthm_cur stays as it was.
  if (rth_can_record() && s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0) mirror_claim(base);
  record_or_run(
      26, 0, 16, [&](uint32_t* p) { p[0] = u(base), p[1] = u(first), p[2] = u(rows), p[3] = colour; },
      [&] { GL_BACKEND.wide_clear(base, first, rows, colour); });
}

static void rtb_wide_clear_margins(int base, int first, int rows, uint16_t colour, int flags) {
  // Stricter than the full clear: with a zero offset the margins claim no slot.
  if (rth_can_record() && s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0 && s_rthm_wide_off > 0)
    mirror_claim(base);
  record_or_run(
      27, 0, 20,
      [&](uint32_t* p) { p[0] = u(base), p[1] = u(first), p[2] = u(rows), p[3] = colour, p[4] = u(flags); },
      [&] { GL_BACKEND.wide_clear_margins(base, first, rows, colour, flags); });
}

static int rtb_render_wide_display(uint32_t* pixels, uint32_t stride, uint32_t base, uint32_t first, uint32_t rows) {
  gl_renderer_render_thread_sync("render_wide_display");
  return GL_BACKEND.render_wide_display(pixels, stride, base, first, rows);
}

static int rtb_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha) {
  gl_renderer_render_thread_sync("wide_dump_full");
  return GL_BACKEND.wide_dump_full(pixels, max_pixels, out_w, out_h, alpha);
}

static void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  record_or_run(
      39, 0, 16, [&](uint32_t* p) { p[0] = u(valid), p[1] = fbits(z0), p[2] = fbits(z1), p[3] = fbits(z2); },
      [&] { GL_BACKEND.set_depth_triangle(valid, z0, z1, z2); });
}

// Runs one texture note, either straight from rtb_hd_texture_note or for its record. The meaning
// of a to f is x, y, w, h, source x, source y.
void gl_hd_texture_note_run(int kind, int a, int b, int c, int d, int e, int f) {
  switch (kind) {
    case 1: gpu_hd_textures_track_upload(u(a), u(b), u(c), u(d)); break;
    case 2: gpu_hd_textures_begin_upload(a, b, c, d); break;
    // The copy takes its source first, so e and f are passed ahead of the destination in a to d.
    case 3: gpu_hd_textures_begin_copy(u(e), u(f), u(a), u(b), u(c), u(d)); break;
    case 4: gpu_hd_textures_end_copy(); break;
    // Every kind other than 1 to 4 invalidates the rectangle.
    default: gpu_hd_textures_invalidate(a, b, c, d); break;
  }
}

// Texture notes keep their place between the drawing records, so the session
// sees VRAM changes in issue order on the thread that owns the VRAM copy.
static void rtb_hd_texture_note(int type, int x, int y, int w, int h, int src_x, int src_y) {
  record_or_run(
      40, 0, 28,
      [&](uint32_t* p) {
        p[0] = u(type), p[1] = u(x), p[2] = u(y), p[3] = u(w), p[4] = u(h), p[5] = u(src_x), p[6] = u(src_y);
      },
      [&] { gl_hd_texture_note_run(type, x, y, w, h, src_x, src_y); });
}

static void rtb_vram_upload_open(int open) {
  // The entry is optional, so a table without it is accepted. The note is passed on at once, with
  // neither a record nor a sync.
  if (GL_BACKEND.vram_upload_open) GL_BACKEND.vram_upload_open(open);
}

static void rtb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                                   int g, int b, int raw, int blend_mode) {
  record_or_run(
      42, 0, 48,
      [&](uint32_t* p) {
        const int v[12] = {src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, blend_mode};
        std::memcpy(p, v, sizeof v);
      },
      [&] { GL_BACKEND.wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, blend_mode); });
}

// A flush keeps its place between the drawing records; reading or setting
// the cache waits for the thread.
static void rtb_clut_cache(int op, SwClutCache* cache) {
  // These operations use the caller's cache object, so they must be finished before returning and
  // cannot be left in the ring.
  if (op != kGrClutFlush) {
    gl_renderer_render_thread_sync("clut_cache");
    GL_BACKEND.clut_cache(op, cache);
    return;
  }
  // A flush has no arguments; the single zero word is only there to give the record a payload.
  record_or_run(
      44, 0, 4, [&](uint32_t* p) { p[0] = 0; }, [&] { GL_BACKEND.clut_cache(kGrClutFlush, nullptr); });
}

// The entries are matched to the fields of GpuRenderBackend by position. A new field must be
// filled in at the same place here, since neighbours with the same signature would swap without a
// compile error.
const GpuRenderBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    rtb_clut_cache,
    {nullptr, nullptr},
};

// ---- presents, eligibility, wide-triangle recovery -------------------------------------------------

int rth_record_present(uint16_t opcode, int words, const uint32_t* params) {
  if (words < 0) words = 0;
  if (words > 8) words = 8;
  const uint32_t* px[4] = {nullptr, nullptr, nullptr, nullptr};
  int w[4] = {0, 0, 0, 0}, h[4] = {0, 0, 0, 0};
  uint32_t mask = 0;
  // The fixed part is 20 words, 80 bytes: OSD flag, image mask, four widths, four heights, slide,
  // eight parameters and the parameter count.
  uint64_t bytes = 80;
  for (int i = 0; i < 4; i++) {
    const uint32_t* p = nullptr;
    int iw = 0, ih = 0;
    const int got = gpu_host_overlay_image(i, &p, &iw, &ih);
    // An image without pixels or with an empty side is left out: its mask bit stays clear and its
    // size is recorded as 0 by 0.
    if (got && p && iw >= 1 && ih >= 1) {
      mask |= 1u << i;
      px[i] = p;
      w[i] = iw;
      h[i] = ih;
      // Four bytes per pixel, summed in 64 bits so that the range check below sees the true total.
      // One 320 by 24 image adds 30720 bytes, for 30800 in all.
      bytes += 4ull * static_cast<uint64_t>(iw) * static_cast<uint64_t>(ih);
    }
  }
  uint32_t* p = bytes <= 0xFFFFFFFFull ? static_cast<uint32_t*>(rt_cmd_begin(opcode, 0, static_cast<uint32_t>(bytes)))
                                       : nullptr;
  if (!p) return 0;
  p[0] = gpu_host_osd_needs_present() ? 1u : 0u;
  p[1] = mask;
  for (int i = 0; i < 4; i++) {
    p[2 + i] = u(w[i]);
    p[6 + i] = u(h[i]);
  }
  p[10] = fbits(gpu_host_rewind_slide());
  // All eight words are written; those past the given count, or all of them when params is null,
  // become 0.
  for (int i = 0; i < 8; i++) p[11 + i] = i < words && params ? params[i] : 0u;
  p[19] = u(words);
  // The images follow in slot order with no gaps. A missing one takes no space, so a reader has to
  // find each start from the mask and the sizes before it.
  uint8_t* out = reinterpret_cast<uint8_t*>(p) + 80;
  for (int i = 0; i < 4; i++) {
    if (!(mask & (1u << i))) continue;
    const size_t n = 4 * static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
    std::memcpy(out, px[i], n);
    out += n;
  }
  rt_cmd_commit();
  // Reached only after the commit, so a failed reservation leaves the OSD's request for a present
  // standing.
  gpu_host_osd_present_done();
  psx_ws_dbg_gate_frame_snapshot();
  s_rth_presents++;
  return 1;
}

// Tells whether the present state allows drawing to move to the render thread. Any one obstacle is
// enough for 0: no pipeline or context, CPU authority over VRAM, blending, an active pass, a
// 24-bit display, a locked simulation, an OpenXR session or another backend.
int gl_rth_eligible() {
  if (!s_raster_ok || !gl_renderer_has_context()) return 0;
  if (s_cpu_auth_dual.load(std::memory_order_relaxed) || s_depth24_skip_up) return 0;
  if (s_interp_enabled || s_pass_active || gpu_display_is_depth24()) return 0;
  if (psx_sim_locked()) return 0;
  if (psx_openxr_session_active(nullptr, 0)) return 0;
  return gr_backend() == kGrBackendOpenGl ? 1 : 0;
}

RthFrameTiming s_rthf;

// Binds the context to the calling thread or releases it from there. A GL context can be current
// on only one thread at a time, so one thread must release it before the other binds. Binding
// reports success or failure; releasing returns 1.
int gl_rth_ctx(void*, int bind) {
  if (bind) return sdl3::GL_MakeCurrent(gl_present_window(), gl_present_context()) ? 1 : 0;
  // A pending generation ends (its held real frame shown) while the context is still here.
  if (rt_on_render_thread() && gl_renderer_frame_generation()) gl_fg_note_broken();
  // Pushes the commands issued so far to the driver before another thread continues with the
  // context. The loaded check is needed because p_glFlush is a loaded pointer.
  if (gl_entry_points_loaded()) p_glFlush();
  sdl3::GL_MakeCurrent(gl_present_window(), nullptr);
  // A frame still being timed is marked, because its measurement was broken by the context leaving
  // the thread.
  if (rt_on_render_thread() && s_rthf.open) s_rthf.tainted = 1;
  return 1;
}

// Restarts timing after a pause; a frame that is not open or not paused is left alone, so a
// repeated call adds nothing.
void rthf_resume() {
  if (!s_rthf.open || !s_rthf.paused) return;
  s_rthf.paused = 0;
  const uint64_t now = rt_now_ns();
  // The times are unsigned: a pause from 1000 to 1600 adds 600, while a clock reading that is not
  // later adds 0 instead of wrapping to a huge number.
  s_rthf.excluded_ns += now > s_rthf.pause_ns ? now - s_rthf.pause_ns : 0;
  // Puts back the swap time saved for the pause, so that changes to it in between do not count
  // towards the frame.
  s_rthf.swap_ns = s_rthf.saved_swap_ns;
  if (!s_rthf.use_queries) return;
  // The queries form a ring of eight frames; a head of 10 uses slot 2.
  const uint32_t slot = s_rthf.head & 7;
  int seg = s_rthf.segment;
  // A frame has four query segments. A further resume reuses the last one, which loses its earlier
  // result, so the frame is marked as tainted.
  if (seg >= 4) {
    s_rthf.tainted = 1;
    seg = 3;
  }
  // GL allows one active GL_TIME_ELAPSED query at a time, so the previous segment must have been
  // ended before this point.
  p_glBeginQuery(GL_TIME_ELAPSED, s_rthf.queries[slot][seg]);
  s_rthf.segment = seg + 1;
}

// The count depends on whether a wide target is current, so the note is recorded in stream order
// and judged where it falls among the draws. When it cannot be recorded, it is judged here.
void gl_renderer_note_wide_triangle_recovery(int flag) {
  if (recording()) {
    if (uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(29, 0, 4))) {
      p[0] = flag ? 1u : 0u;
      rt_cmd_commit();
      return;
    }
  }
  if (flag && s_raster_ok && g_wide_cur) s_wide_triangle_recovery_count++;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
  // Recorded notes are counted only when they are run, so the sync is needed for the total to
  // include them.
  gl_renderer_render_thread_sync("wide_triangle_recovery_count");
  return s_wide_triangle_recovery_count;
}
