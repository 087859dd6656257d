// Shading settings of the OpenGL renderer, its HD texture cache calls and
// batch diagnostics. Settings made before a context exists are applied when
// it is created.
#pragma once
#include <cstdint>

// Level of detail (0 off, 1 mipmap) and anisotropy (1..16) of HD textures.
void gl_renderer_set_texture_lod(int mipmap, int aniso);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
// 0 off, 1 native cells, 2 output cells; any other value turns it off.
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering();
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching();

// HD replacement texture cache: 4096 entries keyed by two 64-bit words.
void gl_renderer_clear_hd_texture_cache();
int gl_renderer_hd_texture_cached(uint64_t a, uint64_t b, int32_t* width, int32_t* height);
// Entry index of (a, b), or -1.
int hd_gl_find(uint64_t a, uint64_t b);

// out[0] batches flushed, out[1..8] the batch-break reasons. Returns out[0].
uint64_t gl_renderer_batch_diag(uint64_t out[9]);
// The used slots of one flush-site table (0 textured, other flat) in slot
// order, at most `capacity`. Returns the number written.
int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity);
