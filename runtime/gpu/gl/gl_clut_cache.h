// The console's CLUT cache on the OpenGL renderer.
//
// The textured programs read a 4- or 8-bit primitive's palette from the
// CLUT row of the word texture. The console reads it from a cache holding
// the palette its textured primitives last loaded (sw_clut_cache_step has
// the rule), so a primitive the cache serves after the row was written
// since the load draws with the entries as they were. This side keeps the
// cache's address and depth; when the cached row is about to be written for
// the first time after a load, it copies the entries first (from the CPU
// VRAM where that is exact, else from the 1x words on the GPU), and until
// the next load the primitives the cache serves sample that copy, a texture
// of one row, instead of the word texture's row.
//
// Every write slot notes its box before anything draws it (the software
// renderer included, which draws first under dual raster); a textured slot
// runs the rule, notes its own box, then asks where its palette comes from.
// Runs on the thread that owns the context, in drawing order; frame
// generation's replays leave the cache alone.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"

struct SwClutCache;

// The rule for one textured primitive (its CLUT x, y and texture page).
void gl_clut_prim(int clut_x, int clut_y, uint16_t page);
// Where that primitive's palette comes from, once its own box is noted: 0
// for the word texture's row, else the copy's texture.
GLuint gl_clut_source(uint16_t page);
// A write about to land on the inclusive box, clipped to the drawing area
// (a primitive), or on the rectangle wrapping at 1024 x 512 (fills, copies,
// transfers).
void gl_clut_note_draw(int x0, int y0, int x1, int y1);
void gl_clut_note_rect(int x, int y, int w, int h);
// When palette_tex is the copy: its size and origin uniforms of the
// textured program in use (it is bound on unit 1 already). 1 when it was.
int gl_clut_palette_uniforms(GLuint palette_tex);
// The table slot (gpu_render.h, slot 45): flush, get and set also reach
// the software renderer's cache, which draws beside GL under dual raster.
void glb_clut_cache(int op, SwClutCache* cache);
// The renderer selected anew: an empty cache.
void gl_clut_reset();
// The context going away: the copy's objects are deleted with GL (with_gl),
// or forgotten; a cache whose copy lived only there is emptied.
void gl_clut_release(int with_gl);
