// The direct OpenGL backend GL_BACKEND ("opengl", renderer kind 1).
//
// Primitives are rasterised into the internal-resolution VRAM surface at
// scale S through two batches (flat and textured). While the GPU raster path
// is down (no context yet, or its set-up failed) every operation goes to the
// software renderer alone. VRAM transfers, copies and display reads are
// served by the software renderer's 1x VRAM. With dual raster (the default)
// the software renderer draws too and its VRAM is the authority; without
// it the surface is, and is read back into the 1x VRAM before such a read.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"
#include "runtime/gpu/gpu_render.h"

extern const GpuRenderBackend GL_BACKEND;

// Makes GL_BACKEND selectable as kind 1. Returns 1.
int gl_renderer_register_backend();

// Builds the renderer's GL objects on the current context, whose entry
// points the lookup resolves: the programs, the surface at the requested
// scale (lower scales are tried when it is refused) and the 1x VRAM words.
// Returns the scale in use, or 0 with the raster path down.
int gl_renderer_init_on_context(GlLookup lookup);
// Releases every GL object; the raster path goes down.
void gl_renderer_release_context();
int gl_renderer_raster_ok();

// Dual raster: the software renderer draws every primitive too and its 1x
// VRAM is the authority. On by default.
void gl_renderer_set_dual_raster(int on);

// Draws both batches now.
void gl_renderer_flush_batches();
// Mod texture banks: 1 when a draw may take its texels from a bank; select
// a bank (id = low 16 bits of the word, 0 clears the selection; the live-CLUT
// form keeps VRAM's CLUT) before a draw, 1 on success; drop the textures of
// ids first..first+count-1.
int gl_renderer_texture_banks_supported();
int gl_renderer_select_texture_bank(uint32_t word);
int gl_renderer_select_texture_bank_live_clut(uint32_t word);
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);
// Primitives drawn so far (all, textured); the frame trace takes the
// difference around each stereo eye.
void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* tex_prims);
// Packs the surface back into 16-bit words (sampled at every S-th texel) and
// reads all 1024 x 512 of them. Returns 1, or 0 with the raster path down.
int gl_renderer_read_surface(uint16_t* out);
// Loads the whole VRAM image into the surface and the 1x words.
void gl_renderer_load_vram(const uint16_t* words);

// Flush-site table: how often the flush at `code` happened (textured table
// when `textured`, else the flat one).
uint64_t gl_batch_site_count(int textured, uint32_t code);
void gl_batch_sites_reset();
// Textured-batch breaks by reason (0..7).
uint64_t gl_batch_reason_count(int reason);
