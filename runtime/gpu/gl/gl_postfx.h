// The post-processing pass: up to four effect stages drawn over the output
// rectangle just before a picture is shown, in this order: 0 the built-in
// bloom (strength above 0), 1 the player's preset file (path set), 2 FXAA
// and 3 high-quality FXAA (post anti-aliasing 1 or 2, real pictures only).
//
// Stages load lazily from the preset language (gl_postfx_chain.h); each pass
// becomes a program with its own output texture. Shared inputs: a copy of
// the picture, a scaled-down copy per pass, a bloom-source mask and a depth
// map made from the internal-resolution surface the picture came from, and
// per-pass history. Everything runs on the thread that owns the context at
// presentation; settings take the renderer's entry guard.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"

struct BloomDebugInfo {
  float strength;
  float threshold;
  uint64_t passes;
  uint64_t timed;
  double us_mean;
  double gen_us_mean;
  uint64_t gen_timed;
  uint64_t reused;
};

// Draws the active stages into the default framebuffer over the rectangle
// (window pixels, origin bottom left). fresh: the sources were noted for
// this picture; real: not a generated picture.
void postfx_present(int fresh, int real, int x, int y, int w, int h);
// 1 when bloom, a preset or post anti-aliasing is on.
int postfx_any_active();
// Records the surface a picture came from for the mask and depth maps
// (framebuffer, its colour texture, its size in source units, the source
// rectangle in those units). Returns the framebuffer.
GLuint postfx_note_source(GLuint fbo, GLuint tex, int units_w, int units_h, int x, int y, int w, int h);
int pfx_stage_load(int stage);
// Deletes every stage's and shared input's GL objects, clears the failed
// flags and turns projection capture off (loaded chains stay loaded).
void postfx_release();
int pfx_mask_wanted_update();

int gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();
int gl_renderer_post_shader_debug(char* buf, int size);
int gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
void gl_renderer_bloom_debug(float strength, float threshold, BloomDebugInfo* out);
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();
// Programs built so far (for tests and diagnostics).
uint64_t postfx_builds();
