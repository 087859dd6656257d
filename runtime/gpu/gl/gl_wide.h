// Native-wide surfaces: up to four per-draw-buffer surfaces wider than the
// 4:3 display (identified by the buffer's VRAM x, its base), W native pixels
// wide (the 4:3 width plus a margin of g_wide_off on each side) and 512 rows
// high, at the output scale. Every batch drawn while a target is current is
// drawn a second time into that target's surface with an x translation (the
// tile-work queue's tail, gl_hires.h).
//
// Wide-local x = VRAM x - base + g_wide_off + view shift; the 4:3 centre
// occupies wide-local columns [g_wide_off, g_wide_off + I), I = W - 2 x
// g_wide_off. Everything runs on the thread that owns the context.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"

// Surface width W (0 while native-wide is off), margin, current target
// framebuffer (0 none) and its base.
extern int g_wide_w, g_wide_off;
extern GLuint g_wide_cur;
extern int g_wide_cur_base;
// The view: when disabled the other three are 0.
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
// Fast mode (initially 1): primitives inside the 4:3 centre are not redrawn;
// the centre is refreshed from the internal-resolution surface instead.
extern int s_wide_fast;
// Which widescreen adjustment the renderer leaves out (0 none; 1 wide
// clears, 3 the redraw target).
extern int s_ws_ablate;
// Counts of configure, target selection, clears and surface creations, and
// the milliseconds those took; uses of a backdrop scale other than 1.
extern uint64_t s_cw_wide_cfgs, s_cw_wide_sets, s_cw_wide_clears, s_cw_fbo_creates, s_bdg_applied;
extern double s_cw_wide_ms;
// Surface slots (framebuffer 0 = free, base -1).
extern GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_dyn_wide_y0[4], s_dyn_wide_y1[4];

// 1 while a native-wide surface is the current drawing target.
int wide_target_current();
// The slot of the current target, -1 none.
int wide_cur_slot();
// The native-wide surface slot whose buffer's base is x, -1 none.
int wide_slot_at(int x);
// The backdrop gate code of a primitive with n vertex x positions
// (textured or not).
int wide_backdrop_gate(const float* xs, int n, int textured);
// The widescreen engine's mode values and the current primitive's
// classification; on the render thread those the records carried.
int gl_ws_viewport_width();
int gl_ws_full_composite();
int gl_ws_flat_backdrop();
int gl_ws_prim_tagged();
int gl_ws_prim_backdrop();
// Backdrop stretch of a gate code: scale and centre (1 and 0 = none; a
// negative scale stretches only the edges).
void wide_bd_scale(int gate, float* scale, float* centre);
// 1 when a primitive of x extent [left, right] need not be redrawn into the
// surface (fast mode, inside the centre).
int mirror_x_center_only(float left, float right);
// The surface framebuffer for a base, created when needed; 0 when none.
GLuint wide_fbo_for(int base);
// Creates one surface at scale; 1 on success.
int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
// Deletes all four surfaces.
void wide_free_all();
// Refreshes a surface's centre from the internal-resolution surface.
void wide_blit_center(GLuint dst_fbo, int base);
// Scissor of the drawable band (wide-local native x, width) on a surface of
// the given scale, rows from the drawing area.
void wide_band_scissor_x(int x, int w, int scale);
// Stencil bit 0 of every surface rebuilt where it went stale.
void wide_rebuild_stencils();
// Marks a slot's whole surface for a stencil rebuild.
void wide_mark_stencil_stale(int slot);
// Marks wide-local native columns x0..x1, rows y0..y1 (inclusive) of a
// slot's surface for a stencil rebuild.
void wst_add(int slot, int x0, int y0, int x1, int y1);
// Context start and release: every slot free, settings kept.
void wide_context_reset();

// Slots of GL_BACKEND.
void glb_wide_configure(int width, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int first_row, int rows, uint16_t colour);
void glb_wide_clear_margins(int base, int first_row, int rows, uint16_t colour, int flags);
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int blend_mode);
int glb_render_wide_display(uint32_t* pixels, uint32_t stride, uint32_t base, uint32_t first_row, uint32_t rows);
// The whole surface of the displayed buffer (else the current target's,
// else the first), limited to max_pixels (0 no limit) whole rows; with
// alpha the mask view (alpha as grey). Pixels written.
int glb_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha);

// Fast mode: the setter returns the stored value.
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
