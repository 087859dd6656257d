// VK_BACKEND: the operations table of the Vulkan renderer.
//
// The software renderer keeps drawing every operation into the CPU copy of
// VRAM, which stays the authority (snapshots, rollback, the guest's reads
// and every direct reader of the array see it current). While a context
// runs, each triangle, rectangle and line is also queued for the GPU's
// pipelines, which step it with the console's integer rules at the internal
// scale, so the picture is drawn on the GPU and packs back to the same 1x
// words. Fills, copies, transfers and CPU writes land in the CPU copy only
// and the changed rectangle goes up before the next GPU work.
#include <algorithm>
#include <cstdlib>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/raster_rules.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/vk/vk_internal.h"
#include "runtime/gpu/vk/vk_renderer.h"

namespace {

constexpr int kRows = 512, kCols = 1024;

uint16_t* s_vram = nullptr;
int s_dirty_x0 = kCols, s_dirty_y0 = kRows, s_dirty_x1 = -1, s_dirty_y1 = -1;
int s_area_x0 = 0, s_area_y0 = 0, s_area_x1 = kCols - 1, s_area_y1 = kRows - 1;
// The drawing state the GPU records carry.
int s_semi_on = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
uint32_t s_window = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 1;
int s_dither = 0;

// A rectangle that wraps at the edges of VRAM (fills, copies, transfers).
void wrapped(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  x &= kCols - 1;
  const int x0 = x + w <= kCols ? x : 0, x1 = x + w <= kCols ? x + w - 1 : kCols - 1;
  if (h >= kRows) {
    vk_mark_dirty(x0, 0, x1, kRows - 1);
    return;
  }
  y &= kRows - 1;
  if (y + h <= kRows) {
    vk_mark_dirty(x0, y, x1, y + h - 1);
  } else {
    vk_mark_dirty(x0, y, x1, kRows - 1);
    vk_mark_dirty(x0, 0, x1, y + h - kRows - 1);
  }
}

// The box clipped to the drawing area; false when nothing is left.
bool clip(int xa, int ya, int xb, int yb, VkBox* out) {
  out->x0 = std::max(xa, s_area_x0);
  out->x1 = std::min(xb, s_area_x1);
  out->y0 = std::max(ya, s_area_y0);
  out->y1 = std::min(yb, s_area_y1);
  return out->x0 <= out->x1 && out->y0 <= out->y1;
}

uint32_t xy(int x, int y) { return (uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16); }

uint32_t state_flags() {
  return (s_semi_on ? kVkSemiOn : 0u) | (uint32_t(s_semi_mode & 3) << kVkSemiModeShift) |
         (s_mask_set ? kVkMaskSet : 0u) | (s_mask_check ? kVkMaskCheck : 0u);
}

int reads_below() { return s_semi_on || s_mask_check; }

uint32_t rgb(int r, int g, int b) { return uint32_t(r & 255) | uint32_t(g & 255) << 8 | uint32_t(b & 255) << 16; }

// A triangle in the software renderer's orientation (positive area), with
// its edge biases and drawn box; false when the console draws nothing.
struct Tri {
  int x[3], y[3], idx[3];
  int64_t area;
  uint32_t biases;
  VkBox box;
};

bool setup_triangle(int x0, int y0, int x1, int y1, int x2, int y2, Tri* t) {
  const int minx = std::min({x0, x1, x2}), maxx = std::max({x0, x1, x2});
  const int miny = std::min({y0, y1, y2}), maxy = std::max({y0, y1, y2});
  if (maxx - minx >= kCols || maxy - miny >= kRows) return false;
  int64_t area = raster_edge(x0, y0, x1, y1, x2, y2);
  if (area == 0) return false;
  int order[3] = {0, 1, 2};
  if (area < 0) {
    order[1] = 2;
    order[2] = 1;
    area = -area;
  }
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for (int i = 0; i < 3; i++) {
    t->x[i] = xs[order[i]];
    t->y[i] = ys[order[i]];
    t->idx[i] = order[i];
  }
  t->area = area;
  t->biases = (raster_owns_edge(t->x[1], t->y[1], t->x[2], t->y[2]) ? 0u : 1u) << 2 |
              (raster_owns_edge(t->x[2], t->y[2], t->x[0], t->y[0]) ? 0u : 1u) << 3 |
              (raster_owns_edge(t->x[0], t->y[0], t->x[1], t->y[1]) ? 0u : 1u) << 4;
  return clip(minx, miny, maxx, maxy, &t->box);
}

void put_gradients(const Tri& t, const int* a, int32_t* out) {
  const RasterPlane p = raster_plane(t.x, t.y, a[t.idx[0]], a[t.idx[1]], a[t.idx[2]], t.area);
  out[0] = int32_t(p.gx);
  out[1] = int32_t(p.gy);
}

// The texture fields of a record and the VRAM it samples: the words of the
// page under the u and v ranges (the whole page when a window applies or a
// range wraps) and the CLUT.
int texture_fields(VkTexRecord* r, uint16_t clut_x, uint16_t clut_y, uint16_t page, int umin, int umax, int vmin,
                   int vmax, VkBox* sampled) {
  const int px = page & 0xF, py = (page >> 4) & 1, depth = std::min((page >> 7) & 3, 2);
  const int cx = clut_x & (kCols - 1), cy = clut_y & (kRows - 1);
  r->texture = uint32_t(cx) | uint32_t(cy) << 10 | uint32_t(px) << 19 | uint32_t(py) << 23;
  r->window = s_window;
  r->flags |= kVkTextured | uint32_t(depth) << kVkDepthShift;
  if ((s_window & 0x3FF) != 0 || umin < 0 || umax > 255) umin = 0, umax = 255;
  if ((s_window & 0x3FF) != 0 || vmin < 0 || vmax > 255) vmin = 0, vmax = 255;
  const int sh = 2 - depth;
  int n = 0;
  int w0 = px * 64 + (umin >> sh), w1 = px * 64 + (umax >> sh);
  if (w1 >= kCols) w0 = 0, w1 = kCols - 1;
  sampled[n++] = VkBox{w0, py * 256 + vmin, w1, py * 256 + vmax};
  if (depth < 2) {
    const int entries = depth == 0 ? 16 : 256;
    sampled[n++] = cx + entries <= kCols ? VkBox{cx, cy, cx + entries - 1, cy} : VkBox{0, cy, kCols - 1, cy};
  }
  return n;
}

void gpu_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  Tri t;
  if (!setup_triangle(x0, y0, x1, y1, x2, y2, &t)) return;
  VkGeoRecord r;
  for (int i = 0; i < 3; i++) r.v[i] = xy(t.x[i], t.y[i]);
  r.lo = xy(t.box.x0, t.box.y0);
  r.hi = xy(t.box.x1, t.box.y1);
  r.colour_flags = uint32_t(colour & 0x7FFF) | (kVkKindTriangle | t.biases | state_flags()) << 16;
  vk_queue_geo(r, t.box, reads_below());
}

void gpu_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  VkBox box;
  if (w <= 0 || h <= 0 || !clip(x, y, x + w - 1, y + h - 1, &box)) return;
  VkGeoRecord r{};
  r.lo = xy(box.x0, box.y0);
  r.hi = xy(box.x1, box.y1);
  r.colour_flags = uint32_t(colour & 0x7FFF) | (kVkKindRect | state_flags()) << 16;
  vk_queue_geo(r, box, reads_below());
}

// Gouraud, textured and shaded textured triangles (c: 0xBBGGRR per vertex
// when shaded).
void gpu_stepped_triangle(const int* xs, const int* ys, const uint32_t* c, const int* us, const int* vs, int shaded,
                          int textured, int raw, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  Tri t;
  if (!setup_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], &t)) return;
  VkTexRecord r{};
  for (int i = 0; i < 3; i++) r.v[i] = xy(t.x[i], t.y[i]);
  r.flags = kVkKindTriangle | t.biases | state_flags();
  if (shaded) {
    r.flags |= kVkShaded;
    const uint32_t c0 = c[t.idx[0]];
    r.colour = c0 & 0xFFFFFF;
    for (int k = 0; k < 3; k++) {
      const int a[3] = {int((c[0] >> (8 * k)) & 255), int((c[1] >> (8 * k)) & 255), int((c[2] >> (8 * k)) & 255)};
      put_gradients(t, a, r.grad + 2 * k);
    }
  } else {
    r.colour = rgb(s_mod_r, s_mod_g, s_mod_b);
  }
  if (s_dither) r.flags |= kVkDither;
  VkBox sampled[2];
  int n = 0;
  if (textured) {
    if (raw) r.flags |= kVkRaw;
    r.uv = uint32_t(us[t.idx[0]] & 255) | uint32_t(vs[t.idx[0]] & 255) << 8;
    put_gradients(t, us, r.grad + 6);
    put_gradients(t, vs, r.grad + 8);
    n = texture_fields(&r, clut_x, clut_y, page, std::min({us[0], us[1], us[2]}), std::max({us[0], us[1], us[2]}),
                       std::min({vs[0], vs[1], vs[2]}), std::max({vs[0], vs[1], vs[2]}), sampled);
  }
  vk_queue_tex(r, t.box, reads_below(), sampled, n);
}

void gpu_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  VkBox box;
  if (w <= 0 || h <= 0 || !clip(x, y, x + w - 1, y + h - 1, &box)) return;
  VkTexRecord r{};
  r.v[0] = xy(x, y);
  r.v[1] = xy(w, h);
  const int fx = (page >> 12) & 1, fy = (page >> 13) & 1;
  r.flags = kVkKindRect | state_flags() | (fx ? kVkFlipX : 0u) | (fy ? kVkFlipY : 0u) | (s_mod_raw ? kVkRaw : 0u);
  r.colour = rgb(s_mod_r, s_mod_g, s_mod_b);
  r.uv = uint32_t(u & 255) | uint32_t(v & 255) << 8;
  const int ua = fx ? u + 2 - w : u, ub = fx ? u + 1 : u + w - 1;
  const int va = fy ? v - h + 1 : v, vb = fy ? v : v + h - 1;
  VkBox sampled[2];
  const int n = texture_fields(&r, clut_x, clut_y, page, ua, ub, va, vb, sampled);
  vk_queue_tex(r, box, reads_below(), sampled, n);
}

void gpu_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int shaded) {
  const int steps = sw_line_steps(x0, y0, x1, y1);
  VkBox box;
  if (steps < 0 || !clip(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), &box)) return;
  VkTexRecord r{};
  r.v[0] = xy(x0, y0);
  r.v[1] = xy(x1, y1);
  r.v[2] = uint32_t(steps);
  r.flags = kVkKindLine | state_flags() | (shaded ? kVkShaded : 0u) | (s_dither ? kVkDither : 0u);
  r.colour = c0 & 0xFFFFFF;
  r.colour1 = c1 & 0xFFFFFF;
  vk_queue_tex(r, box, reads_below(), nullptr, 0);
}

void vk_init(uint16_t* vram) {
  s_vram = vram;
  SW_BACKEND.init(vram);
  vk_mark_dirty_rows(0, kRows - 1);
}

void vk_set_scale(int scale) { vk_apply_scale(scale); }
int vk_scale() { return vk_current_scale(); }

// Texels are taken nearest; there is one filter setting.
int s_filter = 0;
void vk_set_texture_filter(int filter, int) { s_filter = filter ? 1 : 0; }
int vk_texture_filter() { return s_filter; }

void vk_set_semi_transparency(int enabled, int mode) {
  sw_set_semi_transparency(enabled, mode);
  s_semi_on = enabled != 0;
  s_semi_mode = mode & 3;
}

void vk_set_mask_bits(int set_mask, int check_mask) {
  sw_set_mask_bits(set_mask, check_mask);
  s_mask_set = set_mask != 0;
  s_mask_check = check_mask != 0;
}

void vk_set_texture_window(uint32_t window) {
  sw_set_texture_window(window);
  s_window = window & 0xFFFFF;
}

void vk_set_color_modulation(int r, int g, int b, int raw) {
  sw_set_color_modulation(r, g, b, raw);
  s_mod_r = r & 0xFF, s_mod_g = g & 0xFF, s_mod_b = b & 0xFF, s_mod_raw = raw != 0;
}

void vk_set_dither(int flag) {
  sw_set_dither(flag);
  s_dither = flag != 0;
}

void vk_set_draw_area(int x1, int y1, int x2, int y2) {
  sw_set_draw_area(x1, y1, x2, y2);
  s_area_x0 = std::clamp(x1, 0, kCols - 1);
  s_area_x1 = std::clamp(x2, 0, kCols - 1);
  s_area_y0 = std::clamp(y1, 0, kRows - 1);
  s_area_y1 = std::clamp(y2, 0, kRows - 1);
  vk_set_scissor(s_area_x0, s_area_y0, s_area_x1, s_area_y1);
}

// A 4- or 8-bit textured primitive takes its colours from the software
// renderer's CLUT cache, which keeps a palette the VRAM has since
// overwritten until the GPU core flushes it (a 4-bit one also the first 16
// of 256 entries an 8-bit one loaded); the GPU reads the palette in VRAM.
// Where the entries the primitive used differ, the CPU copy's words of its
// box go up over what the GPU drew.
void keep_cached_palette(int xa, int ya, int xb, int yb, uint16_t page) {
  const int depth = (page >> 7) & 3;
  if (!vk_gpu_drawing() || depth >= 2) return;
  SwClutCache c;
  sw_clut_cache_get(&c);
  const int n = depth == 0 ? 16 : 256;
  const uint16_t* row = s_vram + size_t(c.y & (kRows - 1)) * kCols;
  for (int i = 0; i < n; i++)
    if (c.entries[i] != row[(c.x + uint32_t(i)) & (kCols - 1)]) {
      VkBox b;
      if (clip(xa, ya, xb, yb, &b)) vk_mark_dirty(b.x0, b.y0, b.x1, b.y1);
      return;
    }
}

// Without a context the software renderer's words go up as a whole.
void drawn_box(int xa, int ya, int xb, int yb) {
  VkBox b;
  if (clip(xa, ya, xb, yb, &b)) vk_mark_dirty(b.x0, b.y0, b.x1, b.y1);
}

void vk_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  sw_fill_rect(x, y, w, h, colour);
  wrapped(x, y, w, h);
}

// A copy that neither wraps nor touches mask bits is also made on the GPU
// at the scale; others go up from the CPU copy. Rows copy top to bottom, so
// a copy onto rows below its source that overlaps it reads rows it has
// already written: that one goes up from the CPU copy too. The GPU copy is
// queued before the software one, as primitives are: the CPU copy's changed
// rectangle that goes up first must hold the words from before the copy.
void vk_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  const bool inside = sx >= 0 && sy >= 0 && dx >= 0 && dy >= 0 && sx + w <= kCols && dx + w <= kCols &&
                      sy + h <= kRows && dy + h <= kRows;
  const bool smears = dy > sy && dy - sy < h && std::abs(dx - sx) < w;
  const bool on_gpu = w > 0 && h > 0 && inside && !smears && !s_mask_set && !s_mask_check && vk_gpu_drawing();
  if (on_gpu) vk_queue_copy(sx, sy, dx, dy, w, h);
  sw_copy_rect(sx, sy, dx, dy, w, h);
  if (!on_gpu) wrapped(dx, dy, w, h);
  vk_perf_note_copy();
}

// Each primitive goes to the GPU first (so that its texels come from VRAM as
// it was before the primitive), then into the CPU copy.
void vk_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (vk_gpu_drawing())
    gpu_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  else
    drawn_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
  sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

void vk_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
  if (vk_gpu_drawing()) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    gpu_stepped_triangle(xs, ys, cs, nullptr, nullptr, 1, 0, 0, 0, 0, 0);
  } else {
    drawn_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
  }
  sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void vk_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                          int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  if (vk_gpu_drawing()) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gpu_stepped_triangle(xs, ys, nullptr, us, vs, 0, 1, s_mod_raw, clut_x, clut_y, page);
  } else {
    drawn_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
  }
  sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
  keep_cached_palette(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}),
                      page);
}

void vk_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                 uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t page, int raw) {
  if (vk_gpu_drawing()) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t cs[3] = {c0, c1, c2};
    gpu_stepped_triangle(xs, ys, cs, us, vs, raw ? 0 : 1, 1, raw, clut_x, clut_y, page);
  } else {
    drawn_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
  }
  sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page,
                                   raw);
  keep_cached_palette(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}),
                      page);
}

void vk_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (vk_gpu_drawing())
    gpu_flat_rect(x, y, w, h, colour);
  else if (w > 0 && h > 0)
    drawn_box(x, y, x + w - 1, y + h - 1);
  sw_draw_flat_rect(x, y, w, h, colour);
}

void vk_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  if (vk_gpu_drawing())
    gpu_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  else if (w > 0 && h > 0)
    drawn_box(x, y, x + w - 1, y + h - 1);
  sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  if (w > 0 && h > 0) keep_cached_palette(x, y, x + w - 1, y + h - 1, page);
}

// Scaled sprites come only from enhancement paths: drawn on the CPU copy
// and uploaded.
void vk_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                             uint16_t clut_y, uint16_t page) {
  sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  if (w > 0 && h > 0) drawn_box(x, y, x + w - 1, y + h - 1);
}

void vk_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  if (vk_gpu_drawing())
    gpu_line(x0, y0, colour, x1, y1, colour, 0);
  else
    drawn_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
  sw_draw_line(x0, y0, x1, y1, colour);
}

void vk_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  if (vk_gpu_drawing())
    gpu_line(x0, y0, c0, x1, y1, c1, 1);
  else
    drawn_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
  sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// Display reads: the CPU copy holds the words the GPU's image packs back to.
int vk_render_display(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return SW_BACKEND.render_display(pixels, stride, x, y, w, h);
}

// The display at the internal scale, from the GPU's VRAM image.
int vk_render_display_hires(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (gpu_display_is_depth24()) return 0;
  const int got = vk_read_scaled(pixels, stride, x, y, w, h);
  return got > 0 ? got : SW_BACKEND.render_display(pixels, stride, x, y, w, h);
}

void vk_vram_write(int x, int y, uint16_t value) {
  SW_BACKEND.vram_write(x, y, value);
  wrapped(x, y, 1, 1);
}

uint16_t vk_vram_read(int x, int y) { return SW_BACKEND.vram_read(x, y); }

void vk_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  SW_BACKEND.vram_transfer_in(x, y, w, h, src);
  wrapped(x, y, w, h);
}

void vk_transfer_out(int x, int y, int w, int h, uint16_t* dst) { SW_BACKEND.vram_transfer_out(x, y, w, h, dst); }

const GpuRenderBackend kVkBackend = {
    "vulkan",
    vk_init,
    vk_set_scale,
    vk_scale,
    vk_set_texture_filter,
    vk_texture_filter,
    vk_set_semi_transparency,
    vk_set_mask_bits,
    vk_set_texture_window,
    vk_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    vk_set_dither,
    vk_fill_rect,
    vk_copy_rect,
    vk_flat_triangle,
    vk_gouraud_triangle,
    vk_textured_triangle,
    vk_shaded_textured_triangle,
    vk_flat_rect,
    vk_textured_rect,
    vk_textured_rect_scaled,
    vk_line,
    vk_shaded_line,
    vk_render_display,
    vk_render_display_hires,
    vk_vram_write,
    vk_vram_read,
    vk_transfer_in,
    vk_transfer_out,
    vk_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    nullptr,  // wide_configure: widescreen is the OpenGL renderer's
    nullptr,  // wide_set_view
    nullptr,  // wide_set_target
    nullptr,  // wide_disable_target
    nullptr,  // wide_clear
    nullptr,  // wide_clear_margins
    nullptr,  // render_wide_display
    nullptr,  // wide_dump_full
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    nullptr,  // wide_feedback_rect
    sw_clut_cache,  // the palettes the GPU draws with are the software renderer's (keep_cached_palette)
    {nullptr, nullptr},
};

}  // namespace

const GpuRenderBackend* vk_backend_get() { return &kVkBackend; }

uint16_t* vk_cpu_vram() { return s_vram; }

void vk_mark_dirty(int x0, int y0, int x1, int y1) {
  if (x1 < x0 || y1 < y0) return;
  s_dirty_x0 = std::min(s_dirty_x0, std::max(x0, 0));
  s_dirty_x1 = std::max(s_dirty_x1, std::min(x1, kCols - 1));
  s_dirty_y0 = std::min(s_dirty_y0, std::max(y0, 0));
  s_dirty_y1 = std::max(s_dirty_y1, std::min(y1, kRows - 1));
}

int vk_take_dirty(int* x0, int* y0, int* x1, int* y1) {
  if (s_dirty_y1 < s_dirty_y0 || s_dirty_x1 < s_dirty_x0) return 0;
  *x0 = s_dirty_x0;
  *y0 = s_dirty_y0;
  *x1 = s_dirty_x1;
  *y1 = s_dirty_y1;
  s_dirty_x0 = kCols;
  s_dirty_y0 = kRows;
  s_dirty_x1 = s_dirty_y1 = -1;
  return 1;
}
