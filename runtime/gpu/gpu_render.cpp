// Renderer front: the selected GpuRenderBackend table and one forwarding
// function per slot.
//
// State: the registered tables per kind and the selected one. The software
// table is always registered, so `s_cur` is never null. Every function runs
// on the emulation thread; selection happens at session start or between
// frames, never inside a drawing operation.
#include "runtime/gpu/gpu_render.h"

#include <cstdio>

#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gte/widescreen/widescreen.h"

// Marks the VRAM lines between the lowest and highest y of a primitive
// (clipped to VRAM; a primitive spanning more lines is not drawn at all).
static void mark_span(int y0, int y1) {
  // The two line-drawing functions pass their endpoints unsorted, so the order is settled here
  // before clipping.
  if (y1 < y0) {
    int t = y0;
    y0 = y1;
    y1 = t;
  }
  if (y0 < 0) y0 = 0;
  if (y1 > kGpuVramHeight - 1) y1 = kGpuVramHeight - 1;
  // Both ends are inclusive, hence the + 1. A primitive wholly outside VRAM ends up inverted after
  // the clipping (-20 to -5 becomes 0 to -5) and marks nothing.
  if (y0 <= y1) gpu_vram_mark_rows(y0, y1 - y0 + 1);
}

static void mark_span3(int y0, int y1, int y2) {
  int lo = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
  int hi = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
  mark_span(lo, hi);
}

// Indexed by backend kind. The two null slots stay unavailable until gr_register_backend fills
// them.
static const GpuRenderBackend* s_tables[kGrBackendCount] = {&SW_BACKEND, nullptr, nullptr};
// A copy of the table pointer, not a lookup: storing a new table in s_tables has no effect on
// drawing until gr_set_backend or gr_refresh_backend updates this.
static const GpuRenderBackend* s_cur = &SW_BACKEND;
static int s_kind = kGrBackendSoftware;

// ---- texture replacement's view of VRAM ----------------------------------------------------------
//
// While the texture-replacement session is active every VRAM change reaches
// it: through the table's texture-note slot when the renderer has one (the
// render thread keeps the notes in drawing order), else directly. Nothing is
// reported while a render pass draws: its VRAM is rolled back unseen, and
// tracking dropped for it would lose replacements until the next upload.
static uint32_t s_hd_window;  // the GP0 E2h word of the draws
static int s_hd_semi;         // 1 while the draws blend

static bool hd_watching() { return !g_psx_render_pass_active && gpu_hd_textures_active(); }

// The first argument of hd_texture_note is the kind of note: 0 drops tracking of a box, 1 reports
// a written upload, 2 announces an upload, 3 and 4 open and close a copy. The last two arguments
// carry a source position and are zero except for kind 3.
static void hd_invalidate(int x, int y, int w, int h) {
  if (!hd_watching()) return;
  if (s_cur->hd_texture_note)
    s_cur->hd_texture_note(0, x, y, w, h, 0, 0);
  else
    gpu_hd_textures_invalidate(x, y, w, h);
}

// The box of a primitive clipped to the drawing area (inclusive corners).
static void hd_invalidate_box(int x0, int y0, int x1, int y1) {
  // hd_invalidate tests this again; testing here first spares the clipping work for each primitive
  // while no session is active.
  if (!hd_watching()) return;
  const int l = draw_area_left, t = draw_area_top, r = draw_area_right, b = draw_area_bottom;
  if (x0 < l) x0 = l;
  if (y0 < t) y0 = t;
  if (x1 > r) x1 = r;
  if (y1 > b) y1 = b;
  // A primitive wholly outside the drawing area leaves an inverted box. It changes no pixels, so
  // the tracking must stay as it is.
  if (x1 < x0 || y1 < y0) return;
  // Turns inclusive corners into a size: x from 300 to 340 with the area's right edge at 319 is
  // clipped to 300 to 319, a width of 20.
  hd_invalidate(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Uses the triangle's bounding box, so tracking is also dropped for the corners of the box that
// the triangle does not cover. That errs towards dropping too much, never too little.
static void hd_invalidate_tri(int x0, int y0, int x1, int y1, int x2, int y2) {
  const int lx = x0 < x1 ? (x0 < x2 ? x0 : x2) : (x1 < x2 ? x1 : x2);
  const int hx = x0 > x1 ? (x0 > x2 ? x0 : x2) : (x1 > x2 ? x1 : x2);
  const int ly = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
  const int hy = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
  hd_invalidate_box(lx, ly, hx, hy);
}

// Keeps a texture coordinate within the 0 to 255 of a texture page. A rectangle with u = 250 and w
// = 16 reaches 265, which is reported as 255.
static int clamp_texel(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Renderers that do not ask for replacements themselves (software, Vulkan)
// still let the dumper see each textured draw while dumping.
static void hd_observe(int u_lo, int v_lo, int u_hi, int v_hi, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  // Depends on dumping being enabled, not on hd_watching, and a render pass is left out here as
  // well.
  if (s_kind == kGrBackendOpenGl || g_psx_render_pass_active || !gpu_hd_textures_dump_enabled()) return;
  // Inclusive limits in the order low u, low v, high u, high v.
  const int32_t lim[4] = {clamp_texel(u_lo), clamp_texel(v_lo), clamp_texel(u_hi), clamp_texel(v_hi)};
  gpu_hd_textures_observe_draw(page, clut_x, clut_y, lim, s_hd_window, s_hd_semi);
}

// Reduces the three vertices to the range of texels they span; the vertices may come in any order,
// but hd_observe expects low before high.
static void hd_observe_tri(int u0, int v0, int u1, int v1, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page) {
  const int lu = u0 < u1 ? (u0 < u2 ? u0 : u2) : (u1 < u2 ? u1 : u2);
  const int hu = u0 > u1 ? (u0 > u2 ? u0 : u2) : (u1 > u2 ? u1 : u2);
  const int lv = v0 < v1 ? (v0 < v2 ? v0 : v2) : (v1 < v2 ? v1 : v2);
  const int hv = v0 > v1 ? (v0 > v2 ? v0 : v2) : (v1 > v2 ? v1 : v2);
  hd_observe(lu, lv, hu, hv, clut_x, clut_y, page);
}

// Announces an upload before its data arrives; gr_hd_upload_written is the matching report once
// the data is in VRAM. Both take the same route as hd_invalidate, so the renderer's note slot,
// when present, sees them in order with the draws.
void gr_hd_upload_begin(int x, int y, int w, int h) {
  if (!hd_watching()) return;
  if (s_cur->hd_texture_note)
    s_cur->hd_texture_note(2, x, y, w, h, 0, 0);
  else
    gpu_hd_textures_begin_upload(x, y, w, h);
}

void gr_hd_upload_written(int x, int y, int w, int h) {
  if (!hd_watching()) return;
  if (s_cur->hd_texture_note)
    s_cur->hd_texture_note(1, x, y, w, h, 0, 0);
  else
    gpu_hd_textures_track_upload(uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
}

// Returns 0 for the software kind, so its slot can be neither replaced nor emptied and the
// fallback always exists. A null table withdraws another kind; gr_refresh_backend then falls back
// to software.
int gr_register_backend(int kind, const GpuRenderBackend* table) {
  if (kind <= kGrBackendSoftware || kind >= kGrBackendCount) return 0;
  s_tables[kind] = table;
  return 1;
}

// Points at this front's own functions instead of a renderer's slots, so one constant table serves
// every backend and follows s_cur.
static const WsWideRenderer kWideFront = {gr_wide_set_view, gr_wide_configure, gr_wide_set_target,
                                          gr_wide_disable_target};

// The widescreen engine drives the native-wide slots of the selected table.
static void install_wide_front() { gpu_ws_set_wide_renderer(s_cur->wide_configure ? &kWideFront : nullptr); }

// Returns the kind really selected, which is software when the requested one is out of range or
// has no table; compare the result with the request to detect the fallback.
int gr_set_backend(int kind) {
  if (kind < 0 || kind >= kGrBackendCount || !s_tables[kind]) {
    fprintf(stderr, "tolvane: renderer backend %d is not available; using software.\n", kind);
    kind = kGrBackendSoftware;
  }
  s_kind = kind;
  // s_cur must change before the calls below: install_wide_front reads it, and whatever the resync
  // sends through the gr_ functions has to reach the new renderer, already initialised with VRAM.
  s_cur = s_tables[kind];
  if (s_cur->init) s_cur->init(gpu_get_vram());
  gpu_hd_textures_set_vram(gpu_get_vram());
  install_wide_front();
  gpu_resync_render_state();
  return s_kind;
}

int gr_backend() { return s_kind; }
const GpuRenderBackend* gr_current() { return s_cur; }

// Picks up a table that was replaced or withdrawn under the selected kind since the last
// selection. When the pointer is unchanged nothing is initialised again, so repeated calls cost
// little.
void gr_refresh_backend() {
  const GpuRenderBackend* t = s_tables[s_kind];
  if (!t) {
    s_kind = kGrBackendSoftware;
    t = &SW_BACKEND;
  }
  if (t != s_cur) {
    s_cur = t;
    if (s_cur->init) s_cur->init(gpu_get_vram());
    install_wide_front();
    gpu_resync_render_state();
  }
}

// A null slot means the renderer lacks the feature. Setters are then ignored, and getters give a
// neutral answer, such as scale 1 or filter 0.
void gr_set_scale(int scale) {
  if (s_cur->set_scale) s_cur->set_scale(scale);
}
int gr_scale() { return s_cur->scale ? s_cur->scale() : 1; }
void gr_set_texture_filter(int mode) {
  if (s_cur->set_texture_filter) s_cur->set_texture_filter(mode, 0);
}
int gr_texture_filter() { return s_cur->texture_filter ? s_cur->texture_filter() : 0; }
void gr_set_semi_transparency(int enabled, int mode) {
  // Recorded even when the renderer has no slot for it, since hd_observe passes it on with each
  // textured draw. The texture window below is kept for the same reason.
  s_hd_semi = enabled ? 1 : 0;
  if (s_cur->set_semi_transparency) s_cur->set_semi_transparency(enabled, mode);
}
void gr_set_mask_bits(int set_mask, int check_mask) {
  if (s_cur->set_mask_bits) s_cur->set_mask_bits(set_mask, check_mask);
}
void gr_set_texture_window(uint32_t window) {
  s_hd_window = window;
  if (s_cur->set_texture_window) s_cur->set_texture_window(window);
}
void gr_set_color_modulation(int r, int g, int b, int raw) {
  if (s_cur->set_color_modulation) s_cur->set_color_modulation(r, g, b, raw);
}
void gr_set_dither(int flag) {
  if (s_cur->set_dither) s_cur->set_dither(flag);
}
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (s_cur->set_precise_triangle) s_cur->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  if (s_cur->set_perspective_triangle) s_cur->set_perspective_triangle(valid, q0, q1, q2);
}
void gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
  if (s_cur->set_depth_triangle) s_cur->set_depth_triangle(valid, z0, z1, z2);
}
// Reports the whole rectangle through hd_invalidate, not hd_invalidate_box, because a GP0 fill is
// not limited by the drawing area.
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  gpu_vram_mark_rows(y, h);
  if (s_cur->fill_rect) s_cur->fill_rect(x, y, w, h, colour);
  hd_invalidate(x, y, w, h);
}
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  // Only the destination rows change, so the source rows are not marked.
  gpu_vram_mark_rows(dy, h);
  // Read once, so that the opening and closing notes are always sent as a pair or not at all.
  const bool watching = hd_watching();
  if (watching) {
    // The opening note must precede the copy. The slot takes the destination first and the source
    // last, whereas the direct call below takes the source first.
    if (s_cur->hd_texture_note)
      s_cur->hd_texture_note(3, dx, dy, w, h, sx, sy);
    else
      gpu_hd_textures_begin_copy(uint32_t(sx), uint32_t(sy), uint32_t(dx), uint32_t(dy), uint32_t(w), uint32_t(h));
  }
  if (s_cur->copy_rect) s_cur->copy_rect(sx, sy, dx, dy, w, h);
  if (watching) {
    // The closing note carries no coordinates; it refers to the copy opened above.
    if (s_cur->hd_texture_note)
      s_cur->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    else
      gpu_hd_textures_end_copy();
  }
}
// The drawing functions share this order: mark the touched VRAM lines, draw, then drop texture
// tracking under the drawn box.
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  mark_span3(y0, y1, y2);
  if (s_cur->draw_flat_triangle) s_cur->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2) {
  mark_span3(y0, y1, y2);
  if (s_cur->draw_gouraud_triangle) s_cur->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  mark_span3(y0, y1, y2);
  // The dumper is shown the draw before it happens. If the triangle draws over its own texture,
  // the tracking for those texels is still there at this point and is dropped only by the last
  // line.
  hd_observe_tri(u0, v0, u1, v1, u2, v2, clut_x, clut_y, page);
  if (s_cur->draw_textured_triangle)
    s_cur->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
  mark_span3(y0, y1, y2);
  hd_observe_tri(u0, v0, u1, v1, u2, v2, clut_x, clut_y, page);
  if (s_cur->draw_shaded_textured_triangle)
    s_cur->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                         clut_y, page, raw);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  mark_span(y, y + h - 1);
  if (s_cur->draw_flat_rect) s_cur->draw_flat_rect(x, y, w, h, colour);
  if (w > 0 && h > 0) hd_invalidate_box(x, y, x + w - 1, y + h - 1);
}
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page) {
  mark_span(y, y + h - 1);
  // Texels map one to one to pixels here, so the size gives the range: u = 16 with w = 32 covers
  // 16 to 47.
  if (w > 0 && h > 0) hd_observe(u, v, u + w - 1, v + h - 1, clut_x, clut_y, page);
  if (s_cur->draw_textured_rect) s_cur->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  if (w > 0 && h > 0) hd_invalidate_box(x, y, x + w - 1, y + h - 1);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
  mark_span(y, y + h - 1);
  // u1 and v1 are treated as exclusive, unlike the triangle coordinates, so one is taken off each.
  // A mirrored or empty range is not reported to the dumper, but the rectangle is still drawn.
  if (w > 0 && h > 0 && u1 > u0 && v1 > v0) hd_observe(u0, v0, u1 - 1, v1 - 1, clut_x, clut_y, page);
  if (s_cur->draw_textured_rect_scaled) s_cur->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  if (w > 0 && h > 0) hd_invalidate_box(x, y, x + w - 1, y + h - 1);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  mark_span(y0, y1);
  if (s_cur->draw_line) s_cur->draw_line(x0, y0, x1, y1, colour);
  // hd_invalidate_box needs sorted corners and would take a reversed line for an empty box, while
  // mark_span sorts for itself.
  hd_invalidate_box(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  mark_span(y0, y1);
  if (s_cur->draw_shaded_line) s_cur->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  hd_invalidate_box(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}
// Answers 0 and leaves the pixels untouched when the renderer has no such slot.
int gr_render_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return s_cur->render_display ? s_cur->render_display(pixels, stride_bytes, x, y, w, h) : 0;
}
int gr_render_display_hires(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w,
                            uint32_t h) {
  return s_cur->render_display_hires ? s_cur->render_display_hires(pixels, stride_bytes, x, y, w, h) : 0;
}
void gr_vram_write(int x, int y, uint16_t value) {
  gpu_vram_mark_rows(y, 1);
  if (s_cur->vram_write) s_cur->vram_write(x, y, value);
  hd_invalidate(x, y, 1, 1);
}
uint16_t gr_vram_read(int x, int y) { return s_cur->vram_read ? s_cur->vram_read(x, y) : 0; }
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  gpu_vram_mark_rows(y, h);
  if (s_cur->vram_transfer_in) s_cur->vram_transfer_in(x, y, w, h, src);
  // Reported as an upload, not as an invalidation: uploaded data is what replacements are tracked
  // by. The report follows the write, so the new contents are already with the renderer.
  gr_hd_upload_written(x, y, w, h);
}
// Reads VRAM only, so no rows are marked and no texture note is sent.
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (s_cur->vram_transfer_out) s_cur->vram_transfer_out(x, y, w, h, dst);
}
void gr_set_draw_area(int x1, int y1, int x2, int y2) {
  if (s_cur->set_draw_area) s_cur->set_draw_area(x1, y1, x2, y2);
}
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (s_cur->get_draw_area) {
    s_cur->get_draw_area(x1, y1, x2, y2);
  } else {
    // The caller's four outputs must be filled in any case, so the software renderer's drawing
    // area answers for a table without this slot.
    sw_get_draw_area(x1, y1, x2, y2);
  }
}
void gr_set_draw_offset(int x, int y) {
  if (s_cur->set_draw_offset) s_cur->set_draw_offset(x, y);
}
void gr_vram_upload_set_open(int open) {
  if (s_cur->vram_upload_open) s_cur->vram_upload_open(open);
}
void gr_vram_upload_begin() { gr_vram_upload_set_open(1); }
void gr_vram_upload_commit() { gr_vram_upload_set_open(0); }
// Tests a different slot from install_wide_front, which looks at wide_configure. A renderer that
// offers native-wide output needs both to be seen as supporting it here and to be driven by the
// widescreen engine.
int gr_wide_supported() { return s_cur->render_wide_display != nullptr; }
void gr_wide_configure(int width, int offset) {
  if (s_cur->wide_configure) s_cur->wide_configure(width, offset);
}
void gr_wide_set_view(int enabled, int shift, int left_pad, int right_pad) {
  if (s_cur->wide_set_view) s_cur->wide_set_view(enabled, shift, left_pad, right_pad);
}
void gr_wide_set_target(int base_x) {
  if (s_cur->wide_set_target) s_cur->wide_set_target(base_x);
}
void gr_wide_disable_target() {
  if (s_cur->wide_disable_target) s_cur->wide_disable_target();
}
// The native-wide functions, this one and those below included, neither mark VRAM rows nor send
// texture notes; they only forward.
void gr_wide_clear(int base_x, int first_row, int rows, uint16_t colour) {
  if (s_cur->wide_clear) s_cur->wide_clear(base_x, first_row, rows, colour);
}
void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                           int b, int raw, int blend_mode) {
  if (s_cur->wide_feedback_rect)
    s_cur->wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, blend_mode);
}
void gr_wide_clear_margins(int base_x, int first_row, int rows, uint16_t colour, int flags) {
  if (s_cur->wide_clear_margins) s_cur->wide_clear_margins(base_x, first_row, rows, colour, flags);
}
int gr_render_wide_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t base_x, uint32_t first_row,
                           uint32_t rows) {
  return s_cur->render_wide_display ? s_cur->render_wide_display(pixels, stride_bytes, base_x, first_row, rows)
                                    : 0;
}
// On a result of 0 from a missing slot, out_w and out_h are not written, so check the result
// before reading them.
int gr_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha) {
  return s_cur->wide_dump_full ? s_cur->wide_dump_full(pixels, max_pixels, out_w, out_h, alpha) : 0;
}
// One slot serves three operations. Without it the software renderer's cache is used instead of
// doing nothing, so a get still has a cache to read from.
static void clut_cache(int op, SwClutCache* c) { (s_cur->clut_cache ? s_cur->clut_cache : sw_clut_cache)(op, c); }
void gr_clut_cache_flush() { clut_cache(kGrClutFlush, nullptr); }
void gr_clut_cache_get(SwClutCache* out) { clut_cache(kGrClutGet, out); }
void gr_clut_cache_set(const SwClutCache* in) {
  // The slot takes a non-const pointer because a get writes through it; the local copy keeps the
  // caller's cache unmodified.
  SwClutCache c = *in;
  clut_cache(kGrClutSet, &c);
}
