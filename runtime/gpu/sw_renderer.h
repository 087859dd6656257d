// Software rasterizer: draws every GP0 primitive into the 1x VRAM image
// exactly as the console does (fill rules, texture pages and CLUTs, texture
// window, semi-transparency, mask bits, dithering, Gouraud shading and
// modulation, drawing-area clipping), and builds the displayed picture.
//
// It is the SW_BACKEND renderer table and also the reference the other
// renderers draw alongside. Arguments are those of the slots in
// gpu_render.h: VRAM coordinates, the drawing offset already applied.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpu_render.h"

extern const GpuRenderBackend SW_BACKEND;

void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
// The CLUT cache of textured drawing: the palette of CLUT (x, y) as it was
// loaded, 16 entries at depth 0 (by a 4-bit primitive), 256 at depth 1 (by
// an 8-bit one). A flush makes the next textured primitive load its palette
// from VRAM; get and set carry the cache in snapshots.
struct SwClutCache {
  uint32_t valid, x, y, depth;
  uint16_t entries[256];
};
// The cache's rule for one textured primitive of texture page `page` with
// CLUT (x, y), the one every renderer keeps: a 4- or 8-bit primitive at the
// cached address whose entries are there is served as the cache stands (0);
// any other 4- or 8-bit one takes the address and depth and answers how many
// entries it loads from VRAM (16 or 256, into entries[0..]); a 15-bit or
// reserved-depth one empties the cache (0).
int sw_clut_cache_step(SwClutCache* cache, int clut_x, int clut_y, uint16_t page);
void sw_clut_cache_flush();
void sw_clut_cache_get(SwClutCache* out);
void sw_clut_cache_set(const SwClutCache* in);
// The three as the table's slot 45 (op kGrClutFlush, kGrClutGet, kGrClutSet).
void sw_clut_cache(int op, SwClutCache* cache);
// Clamped to 1..4. Scales 2 to 4 keep a high-resolution image beside the 1x
// VRAM (freed at scale 1) that every operation also draws into.
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
// Bytes of the high-resolution image (0 at scale 1).
size_t sw_hires_bytes();
// The high-resolution image itself (null at scale 1).
uint16_t* sw_hires_ptr();
// Native-wide surfaces (up to four, keyed by draw-buffer base x).
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int left_pad, int right_pad);
void sw_wide_set_target(int base_x);
void sw_wide_disable_target();
// The base of the current target, -1 without one.
int sw_wide_current_base();
size_t sw_wide_bytes();
void sw_wide_clear(int base_x, int first_row, int rows, uint16_t colour);
void sw_wide_clear_margins(int base_x, int first_row, int rows, uint16_t colour, int flags);
void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                           int b, int raw, int blend_mode);
int sw_render_wide_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t base_x, uint32_t first_row,
                           uint32_t rows);
int sw_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha);
void sw_set_texture_filter(int on, int ignored);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
// mask x | mask y << 5 | offset x << 10 | offset y << 15 (8-texel units).
void sw_set_texture_window(uint32_t window);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
// 1 dithers the 8-bit colours of the next primitives down to 15 bits with
// the 4x4 matrix; the GPU core decides which primitives dither.
void sw_set_dither(int flag);
int sw_dither();
void sw_set_draw_area(int x1, int y1, int x2, int y2);  // inclusive
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);
int sw_faithful_authority();
void sw_set_faithful_authority(int on);

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void sw_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
// The console's line, pixel by pixel: the step count n (pixels 0..n), or -1
// for a line the console does not draw (1024 or more wide, 512 or more
// high); pixel k's position and 8-bit colour (the end colours 0xBBGGRR,
// interpolated when shaded).
struct SwLinePixel {
  int x, y, r, g, b;
};
int sw_line_steps(int x0, int y0, int x1, int y1);
void sw_line_pixel(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int shaded, int n, int k,
                   SwLinePixel* out);

// The display rectangle (x, y in VRAM words; w, h in display pixels) as
// BGRA8, alpha 255, honouring the GPU's 15/24-bit display depth. Returns
// the number of pixels written.
int sw_render_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// The same rectangle read as 15-bit pixels (5-bit channels widened by
// repeating their top 3 bits).
int sw_render_display_hires(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w,
                            uint32_t h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
