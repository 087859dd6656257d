// Coherence bookkeeping between the GL images and the 1x CPU VRAM: the dirty
// rectangles that say which side holds pixels the other lacks, and the ring
// of coherence events that the debug server reads.
#pragma once
#include <cstdint>

// An inclusive VRAM rectangle; adding widens it to the bounding box.
struct DirtyRect {
  int32_t x0, y0, x1, y1;
  int32_t active;
};
void dirty_add(DirtyRect* r, int x0, int y0, int x1, int y1);
inline void dirty_clear(DirtyRect* r) { r->active = 0; }
// Whether the rectangle's bounds meet the inclusive rectangle (whether or
// not it is active).
inline int dirty_meets(const DirtyRect& r, int x0, int y0, int x1, int y1) {
  return !(r.x0 > x1 || r.x1 < x0 || y1 < r.y0 || r.y1 < y0);
}

// The surface holds pixels that the 1x words lack. Besides the bounding
// rectangle, the boxes added since the last pack are kept (up to 256, with
// the triangle a box came from, and all of them in a grid of 4 x 4 pixel
// cells, which alone answers once the boxes overflow), so that a draw
// sampling words between them need not pack.
extern DirtyRect s_pack_dirty;
void pack_dirty_add(int x0, int y0, int x1, int y1);
// A triangle's box and its vertices (native pixels): words outside the
// triangle's pixels do not meet it.
void pack_dirty_add_triangle(int x0, int y0, int x1, int y1, const float* xs, const float* ys);
void pack_dirty_clear();
// The grid cells that an inclusive rectangle touches were packed: they are
// clean, and boxes left with no dirty cell are dropped (all of it is clean
// once no cell is left).
void pack_dirty_clean(int x0, int y0, int x1, int y1);
// 1 when the inclusive rectangle meets what the pack rectangle holds.
int pack_dirty_meets(int x0, int y0, int x1, int y1);
// 1 when a grid cell over the inclusive rectangle is dirty (whatever the
// boxes in it).
int pack_grid_dirty(int x0, int y0, int x1, int y1);
// While GL is the authority: the cells of that grid whose CPU VRAM words
// are exact all the same. A pack that a textured draw needs makes them so
// (its words go into the CPU VRAM too), and from then on the software
// renderer draws every primitive that reaches them (shadow_wanted in
// gpu_gl_renderer.cpp). A write booked into the pack rectangle while
// s_shadow_drawn is 0 was not drawn into the CPU VRAM, and the cells it
// touches stop being exact.
extern int s_shadow_drawn;
void shadow_mark(int x0, int y0, int x1, int y1);
void shadow_clear();
// 1 when the inclusive rectangle has an exact cell; shadow_covers: when all
// of its cells are exact.
int shadow_meets(int x0, int y0, int x1, int y1);
int shadow_covers(int x0, int y0, int x1, int y1);
// The word patch that textured draws may sample instead of the 1x words
// (flush_pack_if_sampling in gl_vram.cpp): its page and palette rectangles,
// and whether it still holds them as they are (a write that meets either
// ends that). s_draw_patch: the patch texture the draw being queued samples, 0
// for the 1x words.
extern DirtyRect s_patch_page, s_patch_clut;
extern int s_patch_live;
extern unsigned s_draw_patch;
// GL holds pixels that the CPU VRAM lacks; s_gpu_dirty says whether any GL
// change is pending at all (with s_cpu_dirty inactive: the whole VRAM).
extern DirtyRect s_cpu_dirty;
extern int s_gpu_dirty;
// Where drawing at an output scale above 1 left the mask stencil stale.
extern DirtyRect s_stencil_stale;

// One coherence event: the debug server's frame, kind, inclusive rectangle
// as given.
struct CohEvent {
  uint32_t frame;
  uint8_t kind;
  int16_t x0, y0, x1, y1;
};
enum : int {
  kCohFlush = 1,
  kCohFill = 2,
  kCohCopySrc = 3,
  kCohCopy = 4,
  kCohDraw = 5,
  kCohPack = 6,
  kCohEnsure = 7,
  kCohPresent = 8,
  kCohUpload = 9,
  kCohPeek = 10,
  kCohDiff = 11,
};
void coh_record(int kind, int x0, int y0, int x1, int y1);
// Events ever recorded.
uint64_t gl_renderer_coh_total();
// Event `index` into *out: 1 while it is still in the ring of 65536, else 0.
int gl_renderer_coh_get(uint64_t index, CohEvent* out);

// Whether the CPU VRAM is the authority: dual raster, HD texture mode, a
// 24-bit display or a netplay match. Otherwise the GL images are.
int gl_cpu_authoritative();

// CPU upload queue: up to 16 inclusive rectangles of s_vram that the GL
// images lack.
struct UpRect {
  int32_t x0, y0, x1, y1, used;
};
extern UpRect s_up_rects[16];
extern int s_up_nrects;
// Queues one inclusive rectangle, merging it where it can; a 17th that
// merges nowhere first uploads the 16 (without GL drawing all become one
// bounding rectangle).
void up_add(int x0, int y0, int x1, int y1);
// Queues a transfer rectangle, split where it wraps at x 1024 and y 512.
void up_add_transfer(int x, int y, int w, int h);
// Uploads every queued rectangle into the 1x words, the staging texture
// and the surface (colour, mask alpha and stencil bit 0).
void flush_cpu_upload();
// Makes s_vram hold every GL change (read-back of the CPU rectangle).
void ensure_cpu();
// Brings the 1x words up to date over the pack rectangle.
void pack_flush();
// Packs first when a textured draw samples words (page, palette) that the
// pack rectangle holds only at internal resolution; page_x -1: no page,
// clut_x -1: no palette.
// limits: the draw's inclusive sampling limits (u0, v0, u1, v1) when no
// texture window applies, else null for the whole page.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y, const int* limits);
// Sends both batches and the queued CPU uploads to GL and brings the 1x
// words of columns x0..x1 (x1 may pass 1023 and wrap to column 0) on row y
// up to date, for a copy GL makes of them.
void gl_words_pack_row(int x0, int x1, int y);
// Whether the CPU VRAM words of an inclusive rectangle are exact (see the
// shadow cells above).
int cpu_words_exact(int x0, int y0, int x1, int y1);
// Whether the software renderer keeps the shadow cells and draws may take
// patches: GL is the authority and nothing else draws the surface or
// replays its batches (gpu_gl_renderer.cpp).
int shadow_on();
// Sends a pending textured batch that samples a patch to GL.
void gl_flush_patch_batch();
// Deletes the patches and forgets the shadow cells (the GL images are going
// away).
void patch_release();
// Patches made since the context came up.
uint64_t gl_renderer_patch_count();
// Finishes the packs that flush_pack_if_sampling started (their words read
// from the surface and uploaded); run before anything draws or reads GL
// VRAM, first of all the batch of the draw that sampled them.
void pack_finish_started();
// Whether a started pack that will seed the shadow cells meets the
// inclusive rectangle.
int pack_started_seeds_meet(int x0, int y0, int x1, int y1);
// Forgets the started packs (the GL images are going away).
void pack_started_drop();
// Switches 24-bit display mode on and off; run by every VRAM operation and
// draw while GL drawing works.
void depth24_upload_policy();
// Widens the 24-bit scan-out band by the current display's rectangle.
void depth24_mark_scanout_band();
// The band that the 24-bit display scans out and whose uploads were skipped.
extern DirtyRect s_d24_skip_fb;
// Upload diagnostics (PSX_RUNTIME_PERF_DIAG): calls, rectangles, pixels,
// conversion, texture-upload and blit ticks.
void gl_renderer_runtime_diag(uint64_t out[6]);

// Present-dirty grid: bit k of mask r covers the 16x16 cell at 16k, 16r.
// Flush, fill, copy and draw events mark it; presentation clears it.
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
