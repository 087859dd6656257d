// VK_BACKEND: the operations table of the Vulkan renderer. Drawing lands in
// the CPU copy of VRAM through the software renderer; each operation notes
// the rows it may have changed, and the context uploads them before the
// next present or read-back.
#include <algorithm>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/vk/vk_internal.h"
#include "runtime/gpu/vk/vk_renderer.h"

namespace {

constexpr int kRows = 512, kCols = 1024;

uint16_t* s_vram = nullptr;
int s_dirty_x0 = kCols, s_dirty_y0 = kRows, s_dirty_x1 = -1, s_dirty_y1 = -1;
int s_area_x0 = 0, s_area_y0 = 0, s_area_x1 = kCols - 1, s_area_y1 = kRows - 1;

// The box of a primitive (inclusive), clipped to the drawing area.
void drawn_box(int xa, int ya, int xb, int yb) {
  const int x0 = std::max(xa, s_area_x0), x1 = std::min(xb, s_area_x1);
  const int y0 = std::max(ya, s_area_y0), y1 = std::min(yb, s_area_y1);
  if (x0 <= x1 && y0 <= y1) vk_mark_dirty(x0, y0, x1, y1);
}

void drawn3(int x0, int y0, int x1, int y1, int x2, int y2) {
  drawn_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

void drawn_rect(int x, int y, int w, int h) {
  if (w > 0 && h > 0) drawn_box(x, y, x + w - 1, y + h - 1);
}

void drawn_line(int x0, int y0, int x1, int y1) {
  drawn_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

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

void vk_init(uint16_t* vram) {
  s_vram = vram;
  SW_BACKEND.init(vram);
  vk_mark_dirty_rows(0, kRows - 1);
}

void vk_set_scale(int scale) { vk_apply_scale(scale); }
int vk_scale() { return vk_current_scale(); }

// The widened image is sampled nearest; there is one filter setting.
int s_filter = 0;
void vk_set_texture_filter(int filter, int) { s_filter = filter ? 1 : 0; }
int vk_texture_filter() { return s_filter; }

void vk_set_draw_area(int x1, int y1, int x2, int y2) {
  sw_set_draw_area(x1, y1, x2, y2);
  s_area_x0 = std::clamp(x1, 0, kCols - 1);
  s_area_x1 = std::clamp(x2, 0, kCols - 1);
  s_area_y0 = std::clamp(y1, 0, kRows - 1);
  s_area_y1 = std::clamp(y2, 0, kRows - 1);
}

void vk_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  sw_fill_rect(x, y, w, h, colour);
  wrapped(x, y, w, h);
}

void vk_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  sw_copy_rect(sx, sy, dx, dy, w, h);
  wrapped(dx, dy, w, h);
  vk_perf_note_copy();
}

void vk_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  drawn3(x0, y0, x1, y1, x2, y2);
}

void vk_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
  sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  drawn3(x0, y0, x1, y1, x2, y2);
}

void vk_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                          int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
  drawn3(x0, y0, x1, y1, x2, y2);
}

void vk_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                 uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t page, int raw) {
  sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page,
                                   raw);
  drawn3(x0, y0, x1, y1, x2, y2);
}

void vk_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  sw_draw_flat_rect(x, y, w, h, colour);
  drawn_rect(x, y, w, h);
}

void vk_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  drawn_rect(x, y, w, h);
}

void vk_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                             uint16_t clut_y, uint16_t page) {
  sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  drawn_rect(x, y, w, h);
}

void vk_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  sw_draw_line(x0, y0, x1, y1, colour);
  drawn_line(x0, y0, x1, y1);
}

void vk_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  drawn_line(x0, y0, x1, y1);
}

// Display reads come from the GPU's VRAM image, packed back to 1x.
int vk_render_display(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (w > 0 && h > 0) {
    // 24-bit pixels take one and a half words; the display may wrap at the
    // right and bottom edges of VRAM.
    const uint32_t words = gpu_display_is_depth24() ? (w * 3 + 1) / 2 : w;
    const bool wraps_x = x + words > uint32_t(kCols), wraps_y = y + h > uint32_t(kRows);
    vk_sync_rect(wraps_x ? 0 : int(x), wraps_y ? 0 : int(y), wraps_x ? kCols - 1 : int(x + words - 1),
                 wraps_y ? kRows - 1 : int(y + h - 1));
  }
  return SW_BACKEND.render_display(pixels, stride, x, y, w, h);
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
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_set_dither,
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
    nullptr,  // render_display_hires: presents take the scaled image directly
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
    {nullptr, nullptr, nullptr},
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
