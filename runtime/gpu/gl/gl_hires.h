// High-resolution tile windows and the tile-work queue.
//
// When the full-VRAM surface cannot reach the requested scale, the context
// keeps it at 1x and gives only the displayed columns the output scale s:
// up to four windows, each a range of VRAM columns over all 512 rows, drawn
// at s. Batches drawn at 1x whose drawing area meets a window are queued as
// tile work and replayed into the windows; uploads, copies and clears reach
// the windows directly. The same queue carries the batches that are drawn a
// second time into the current native-wide surface (gl_wide.h); that replay
// (the tail) runs with or without windows.
//
// Everything runs on the thread that owns the context.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"

// One window: VRAM columns [x0, x1) (multiples of 64 when made by
// hiw_ensure), colour (RGBA8, (x1 - x0)·s x 512·s) with its framebuffer and
// depth-stencil renderbuffer.
struct HiwTile {
  int x0, x1;
  GLuint tex, fbo, rb;
};

// 1 in window mode (chosen at context start).
extern int s_hiw;
extern HiwTile s_hiw_t[4];
extern int s_hiw_n;
// Windows made and records queued.
extern uint64_t s_hiw_grows, s_hq_cmds;
// Window mode for the next context starts in place of the scale rule's
// choice (for tests): on (1) with the displayed columns at out_scale, the
// memory budget in bytes (0 none) and a texture-side limit that lowers the
// GPU's (0 or less keeps it), or off (0); -1 gives the choice back to the
// rule.
void gl_renderer_set_hires_window(int hiw, int out_scale, uint64_t budget, int max_dim);
// Called by the context start: forgets every window and the queue and
// takes window mode from the scale rule (rule_hiw, rule_scale) unless a
// test set it. Returns 1 when window mode is on for this context.
int hiw_context_start(int rule_hiw, int rule_scale);
// The output scale of window mode.
int hiw_requested_scale();
void hiw_release();

// 1 when the context runs the high-resolution window path.
int hq_window_path();
// 1 while the queue holds records.
int hq_pending();
// Replays what is queued: into the windows and then the tail, or the tail
// alone without windows.
void hq_drain();

// A batch just drawn on the surface, as the flushes hand it over.
struct HqBatch {
  int textured;       // 1 textured batch, 0 flat geometry
  int lines;          // flat: drawn as GL lines
  int blend;          // textured: the batch's blend code; flat: console mode or -1
  int mask_set;
  int bloom_summary;  // the batch's 3D summary for the bloom-source passes
  GLuint words, clut, hd;  // textured resources (bind_textured_resources)
  int level;          // textured sampling level (gl_tex_locations)
  int fetch;          // drawn with the programs that blend in the shader
  int depth;          // PGXP depth code
  int gate;           // backdrop gate code
  const float* verts;
  int n;
};
// Queues a batch: for the current native-wide target when `wide` (then 1 is
// returned), else for the windows when the drawing area meets one. When
// queueing fails the work already queued is replayed.
int hq_queue_batch(const HqBatch& b, int wide);

// The window holding columns [x0, x1), made or merged as needed; null when
// none can be had (that display presents at 1x).
const HiwTile* hiw_ensure(int x0, int x1);
// The window holding displayed columns [x, x + w) in window mode (made as
// needed, queued work replayed), else null.
const HiwTile* hiw_display_window(int x, int w);
// Makes one window over [x0, x1); bit k of replace_mask drops window k.
// Returns the new window or null.
const HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace_mask);
// Clears VRAM rectangle (x, y, w, h) in every window to (r, g, b, alpha 0),
// stencil 0.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// A fill segment in the surface's colour basis (the fill's own form).
void hq_fill_segment(int x, int y, int w, int h, const float* rgb);
// Makes window t the target of the native-coordinate blit program reading
// src (texel = fragment / div + offset), with the mask-set flag.
void hiw_blit_begin(const HiwTile* t, GLuint src, float div, float off_x, float off_y, int mask_set);
// The staged upload rectangle (x, y, w, h) of the upload texture into every
// window it meets (stencil bit 0 from each pixel's mask bit).
void hiw_upload_rect(int x, int y, int w, int h);
// A VRAM copy into every window its destination meets: the source from a
// window holding it, else enlarged from the 1x surface. Coordinates already
// wrapped and sizes clamped as the surface copy takes them.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
// Stencil bit 0 of every window rebuilt from its alpha.
void hiw_rebuild_stencils();
// A capture of w x h capped to the window on screen: a 4:3 area
// (four_three) or one of the display aspect, when that is smaller.
void hiw_capture_size(int w, int h, int four_three, int* out_w, int* out_h);
// Window k's pixels (BGRA, rows of (x1 - x0)·s) into out (at least that many
// pixels x 512·s). 1 when read.
int hiw_read_window(int k, uint32_t* out);
