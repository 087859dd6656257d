// The renderer operations table and the front that the GPU core draws through.
//
// The GPU core decodes GP0 packets into primitives in VRAM coordinates (the
// drawing offset already added) and hands each one to the selected renderer
// through one slot of a GpuRenderBackend table. The software rasterizer
// (SW_BACKEND, sw_renderer.h) is always present; the OpenGL and Vulkan
// renderers register their tables with gr_register_backend when they exist.
// A null slot means the backend has no such operation: the front skips it.
//
// Slot order is a contract with every renderer and with the render-thread
// recorder; never insert or reorder slots.
//
// Colours: 15-bit slots take a VRAM word (bit 15 ignored). The Gouraud
// triangle and both line slots take 24-bit 0xBBGGRR colours, like the shaded
// textured triangle: shading and the dither step work on 8-bit channels, so
// a 15-bit colour there would lose the low bits the console dithers with.
//
// Texture pages are the 16-bit texpage attribute: x in bits 0-3 (64-word
// units), y in bit 4 (256 lines), colour depth in bits 7-8, and for
// rectangles the x/y flip bits 12-13 of the draw mode. CLUT x and y are VRAM
// coordinates in words and lines.
//
// Every call happens on the emulation thread.
#pragma once
#include <cstdint>

struct SwClutCache;

// Operations of the CLUT-cache slot (45).
enum : int {
  kGrClutFlush = 0,  // empty the cache (GP0(01h), GP1(01h), resets)
  kGrClutGet = 1,    // the cache as it stands, its entries as loaded
  kGrClutSet = 2,    // the cache from a snapshot
};

struct GpuRenderBackend {
  const char* name;
  void (*init)(uint16_t* vram);                                               // 1
  void (*set_scale)(int scale);                                               // 2
  int (*scale)();                                                             // 3
  void (*set_texture_filter)(int filter, int second);                         // 4
  int (*texture_filter)();                                                    // 5
  void (*set_semi_transparency)(int enabled, int mode);                       // 6
  void (*set_mask_bits)(int set_mask, int check_mask);                        // 7
  void (*set_texture_window)(uint32_t window);                                // 8
  void (*set_color_modulation)(int r, int g, int b, int raw);                 // 9
  void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2);                                   // 10
  void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // 11
  void (*set_dither)(int flag);                                               // 12
  void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);             // 13
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);            // 14
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);  // 15
  void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                uint32_t c2);  // 16
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                 int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                 uint16_t page);  // 17
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                        int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                        uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw);  // 18
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);                             // 19
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                             uint16_t page);  // 20
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    uint16_t clut_x, uint16_t clut_y, uint16_t page);  // 21
  void (*draw_line)(int x0, int y0, int x1, int y1, uint32_t colour);                 // 22
  void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);  // 23
  int (*render_display)(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h);  // 24
  int (*render_display_hires)(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h);                                                      // 25
  void (*vram_write)(int x, int y, uint16_t value);                                            // 26
  uint16_t (*vram_read)(int x, int y);                                                         // 27
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);                   // 28
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);                        // 29
  void (*set_draw_area)(int x1, int y1, int x2, int y2);                                       // 30
  void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);                                   // 31
  void (*set_draw_offset)(int x, int y);                                                       // 32
  void (*wide_configure)(int width, int offset);                                               // 33
  void (*wide_set_view)(int enabled, int shift, int left_pad, int right_pad);                  // 34
  void (*wide_set_target)(int base_x);                                                         // 35
  void (*wide_disable_target)();                                                               // 36
  void (*wide_clear)(int base_x, int first_row, int rows, uint16_t colour);                    // 37
  void (*wide_clear_margins)(int base_x, int first_row, int rows, uint16_t colour, int flags);  // 38
  int (*render_wide_display)(uint32_t* pixels, uint32_t stride_bytes, uint32_t base_x, uint32_t first_row,
                             uint32_t rows);                                                   // 39
  int (*wide_dump_full)(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha);  // 40
  void (*set_depth_triangle)(int valid, float z0, float z1, float z2);                         // 41
  void (*hd_texture_note)(int type, int x, int y, int w, int h, int src_x, int src_y);          // 42
  void (*vram_upload_open)(int open);                                                          // 43
  void (*wide_feedback_rect)(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                             int g, int b, int raw, int blend_mode);  // 44
  // The CLUT cache of the renderer's textured drawing (op kGrClut*; the
  // cache is read for get and written for set, unused for flush).
  void (*clut_cache)(int op, SwClutCache* cache);  // 45
  void* end_marker[2];  // always null: room for two more slots
};

enum : int {
  kGrBackendSoftware = 0,
  kGrBackendOpenGl = 1,
  kGrBackendVulkan = 2,
  kGrBackendCount = 3,
};

// Makes a renderer's table selectable under its kind (1 OpenGL, 2 Vulkan);
// null withdraws it. The software table is built in. Returns 1, or 0 for a
// kind out of range.
int gr_register_backend(int kind, const GpuRenderBackend* table);
// Selects the renderer (0 software, 1 OpenGL, 2 Vulkan). A kind that has no
// registered table falls back to software with a log line. The selected
// table's init slot receives the GPU core's VRAM. Returns the kind in use.
int gr_set_backend(int kind);
int gr_backend();
const GpuRenderBackend* gr_current();
// Selects the same kind again (after a renderer swapped its table).
void gr_refresh_backend();

// Front operations: one per slot, skipping null slots.
void gr_set_scale(int scale);
int gr_scale();  // 1 when the backend has no scale slot
void gr_set_texture_filter(int mode);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(uint32_t window);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_dither(int flag);
// Precise vertices of the next triangle (16.16, drawing offset included),
// its perspective weights and its GTE depths; valid 0 clears each.
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
// A textured rectangle drawn w x h from the texels [u0, u1) x [v0, v1).
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page);
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
// Display reads: BGRA8 pixels (alpha 255); the number of pixels written.
int gr_render_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int gr_render_display_hires(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w,
                            uint32_t h);
void gr_vram_write(int x, int y, uint16_t value);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
// A CPU-to-VRAM transfer opening (1) and closing (0), for renderers that
// record uploads (slot 43); begin and commit are the two halves.
void gr_vram_upload_set_open(int open);
void gr_vram_upload_begin();
void gr_vram_upload_commit();
// Texture replacement's view of a CPU-to-VRAM transfer: the rectangle as it
// opens, and a transfer written word by word (under mask bits) once all its
// words are in VRAM. A transfer handed over in one piece
// (gr_vram_transfer_in) reports itself. Fills, copies, single-word writes and
// drawn primitives report themselves too.
void gr_hd_upload_begin(int x, int y, int w, int h);
void gr_hd_upload_written(int x, int y, int w, int h);
int gr_wide_supported();
// Native-wide operations (slots 33-38 and 44); a backend without them
// ignores them. Selecting a backend that has them installs the first four as
// the widescreen engine's renderer side.
void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int left_pad, int right_pad);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target();
void gr_wide_clear(int base_x, int first_row, int rows, uint16_t colour);
void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                           int b, int raw, int blend_mode);
void gr_wide_clear_margins(int base_x, int first_row, int rows, uint16_t colour, int flags);
int gr_render_wide_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t base_x, uint32_t first_row,
                           uint32_t rows);
int gr_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha);
// The selected renderer's CLUT cache (slot 45; the software renderer's
// without one): flushed by GP0(01h), GP1(01h) and resets, read and written
// by snapshots and render-pass checkpoints.
void gr_clut_cache_flush();
void gr_clut_cache_get(SwClutCache* out);
void gr_clut_cache_set(const SwClutCache* in);
