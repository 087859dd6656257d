// The OpenGL renderer's shared statics and its resource routines. Only the
// renderer's own files include this. GL objects are 0 while absent; a
// uniform location below 0 is skipped.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/render_pass_vram.h"

// Internal-resolution VRAM surface: RGBA8 colour 1024*S x 512*S (alpha =
// mask bit), depth24-stencil8 (stencil bit 0 mirrors the mask bit, bit 1
// marks bloom sources).
extern int s_hr_scale;
extern int s_out_scale;
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
// The console's VRAM words at 1x (R16UI) and the pack target over it.
extern GLuint s_raw_tex, s_raw_fbo;
// CPU upload staging; also the placeholder on the HD texture unit.
extern GLuint s_up_tex;
// Scratch copy target, at most 2048 x 2048.
extern GLuint s_scratch_tex, s_scratch_fbo;
extern GLenum s_last_fbo_status;
extern float s_shift_hr, s_shift_hi;
// Shading settings. Accurate blending: the surface's RGB holds k*8/255
// instead of k/31. Dithering: 0 off, 1 the 4x4 pattern at native pixels,
// 2 at surface pixels. Level of detail and anisotropy of HD textures.
// Texture-window batching: the textured batch continues across window
// changes.
extern int s_accurate_blend;
extern int s_dither_mode;
extern int s_tex_lod;
extern int s_tex_aniso;
extern int s_twin_batching;
// 1 while the stencil's bit 0 matches the surface's alpha.
extern int s_stencil_valid;
// Bloom-source marking in stencil bit 1 (switched on by the post effects).
extern int s_bcls_on;
// With framebuffer fetch (s_fetch_available) semi-transparent batches are
// drawn by programs that run the console's blend in the shader, on the
// surface's own pixel (the console drops the half and quarter steps that GL
// blending keeps, and the next blend would read them back); opaque batches
// keep the plain programs, which the software driver runs faster.
// s_fetch_blend is 1 while the program of the flush in progress blends in
// the shader (GL blending stays off). s_fetch_allowed 0 makes the next
// context use GL blending throughout.
extern int s_fetch_available;
extern int s_fetch_blend;
extern int s_fetch_allowed;
// 1 when the blending programs exist (built at the first call).
int gl_fetch_ready();

// Programs. The geometry, textured and blit programs are held with their
// vertex array: element 0 the vertex array, element 1 the program.
extern GLuint s_geo_vao[2], s_tex_vao[2], s_blit_vao[2];
extern GLuint s_geo_vbo, s_tex_vbo, s_blit_vbo;
extern GLuint s_blit_hi_prog, s_pack_prog, s_stencil_prog, s_empty_vao;
// The textured program with sampling paths compiled out, drawn for batches
// that use none of them (the software driver pays per fragment for the whole
// program): [0] nearest texels only, [1] nearest and bilinear.
extern GLuint s_tex_lean_prog[2];
// Points the textured uniform location statics at the program of a sampling
// level (0 nearest, 1 bilinear, 2 everything: s_tex_vao[1]) and returns it.
GLuint gl_tex_locations(int level);
// The same, of the programs that blend in the shader when `fetch` (only
// after gl_fetch_ready); sets s_fetch_blend.
GLuint gl_tex_program(int level, int fetch);
// Points the geometry uniform location statics at the plain or the blending
// geometry program and returns it; sets s_fetch_blend.
GLuint gl_geo_program(int fetch);

extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias;
extern GLint s_geo_uBcls, s_geo_uBadd, s_geo_uDither, s_geo_uAccurate, s_geo_uFetchMode;
// The textured program's blend mode in the shader (-1 none, 0..3 one mode,
// 4 each primitive's own).
extern GLint s_uFetchMode;
extern GLint s_uVram, s_uPalette, s_uHdTexture, s_uSemipass, s_uSemimode, s_uMaskset;
extern GLint s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias, s_tex_uBcls;
extern GLint s_tex_uDither, s_uAccurate, s_uAniso;
// Sizes of the textures bound as VRAM words and CLUT source (words outside
// them read 0).
extern GLint s_uVramSize, s_uPaletteSize;
// Where the word and palette textures start in VRAM (0, 0 but for patches).
extern GLint s_uVramOrg, s_uPaletteOrg;
extern GLint s_uBlitSrc, s_uBlitPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff;
extern GLint s_uBhSrc, s_uBhPass, s_uBhMaskset, s_uBhSrcDiv, s_uBhSrcOff, s_uBhShift, s_uBhXoff, s_uBhXhalf;
extern GLint s_uPackHr, s_uPackScale;
extern GLint s_uStencilSrc, s_uStencilOff;

// Drawing area (inclusive, native px) that hr_begin scissors to.
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
// A render pass's rectangle, intersected with the drawing area while active.
extern int s_pass_active;
extern int s_pass_x, s_pass_y, s_pass_w, s_pass_h;

// Geometry vertex: 6 floats (x, y, r, g, b, alpha code), then 11 32-bit
// integers: the console's colour planes of a Gouraud triangle (first vertex
// x, y; per channel the value there with the half, in 12 fraction bits; the
// x steps; the y steps), the base red -1 for any other primitive.
// Textured vertex: 27 floats, then 7 integers: the modulation colour planes
// of a shaded triangle, each channel's value at (0, 0) and steps in 20 bits
// (every value within a triangle lies in 0..2^20), per channel A = x step |
// value bits 0-11 << 20 and B = y step | value bits 12-19 << 20, in the
// order A r g b, B r g b, then 1 (0 for any other primitive).
constexpr int kGeoVertexFloats = 17;
constexpr int kGeoPlaneOffset = 6;
constexpr int kTexVertexFloats = 34;
constexpr int kTexPlaneOffset = 27;
// The alpha-code offset of a dither-eligible geometry vertex.
constexpr float GPU_GEO_DITHER_CODE = 262144.0f;

GLuint compile_shader(GLenum stage, const char* source);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
GLuint build_program(const char* vs, const char* fs);
int make_fbo(GLuint* fbo, GLuint colour_tex, GLuint depth_stencil_rb);
int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
// A test's forced allocation failure of the full-VRAM surface at this scale.
int gl_test_surface_fails(int scale);
// A colour texture (RGBA8, nearest, clamped) of w x h with a depth24-stencil8
// renderbuffer and their framebuffer, stencil and depth cleared. 1, or 0
// with nothing left behind.
int gl_alloc_target(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo);
void hr_begin();
// The framebuffer that batch flushes draw into the surface through: the
// surface's own, or one that reaches only the corner of it from (0, 0) that
// holds the drawing area (see gl_programs.cpp). What is drawn through it
// stays inside the drawing area's scissor; everything else binds s_hr_fbo.
GLuint hr_draw_fbo();
// Forgets those framebuffers, deleting their objects when `with_gl`: when a
// surface is made (it may reuse a deleted surface's names), when one is
// freed (they hold its images) and with the context.
void hr_draw_fbos_release(int with_gl);

// Builds the six programs, their vertex arrays and buffers, and looks up the
// uniform locations. Returns 1, or 0 with everything built so far released.
int gl_programs_build();
void gl_programs_release();
// Makes the 1x word texture, its framebuffer, the upload staging and the
// scratch copy target for scale S. Returns 1, or 0 with all of them released.
int gl_aux_surfaces_build(int scale);
void gl_aux_surfaces_release();
// Sets the shift statics for the current scales.
void gl_update_shifts();

// Records an HD cache entry at `index` (see gl_settings.cpp).
int gl_hd_cache_store(int index, uint64_t a, uint64_t b, GLuint tex, int32_t width, int32_t height);
struct GpuHdTextureImage;
// The GL texture of a replacement image: a cache hit refreshes its entry,
// a miss uploads it (evicting the oldest entries while the cache lacks room
// or budget). 0 when the image does not qualify or cannot be created.
GLuint gl_hd_cache_texture(const GpuHdTextureImage* image);
// The cache's byte budget (PSX_HD_GL_CACHE_MIB, read once) and total.
uint64_t gl_hd_cache_budget();
uint64_t gl_hd_cache_bytes();
// Flushes both batches, noting `site` in each table whose batch held
// vertices, and drains the window queue.
void gl_flush_batches_at(uint32_t site);

// Drawing helpers of the batch flushes that the tile-work replay shares: the
// console blend, the textured resources (VRAM words, CLUT source, HD
// texture on units 0, 1, 2), the textured colour passes (code: the batch's
// blend code) and the flat passes on the bound target, vertices in place.
void apply_psx_blend(int mode);
void bind_textured_resources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex);
void tex_draw_passes_ex(int n, int code, int set_mask, int check_mask, int may_invalidate, int bloom_summary);
void flat_draw_passes(GLenum mode, int n, int semi, int set_mask, int check_mask, int summary, int depth);
void batch_site_note(uint32_t code);
// Flushes the flat batch and then the textured one (noting `site` for each
// that held vertices), without draining the window queue.
void gl_flush_both_at(uint32_t site);
// A projected triangle's fan piece through the textured routine: precise
// positions, per-vertex texture coordinates, colours 0..1 and 1/w (used for
// perspective when `perspective`); then the end of the whole triangle.
void gl_projected_textured_triangle(const float* xs, const float* ys, float* us, float* vs, const float (*rgb)[3],
                                    const float* q, int perspective, uint16_t page, uint16_t clut_x, uint16_t clut_y,
                                    int raw, int mode);
void gl_projected_done();
// Accurate-blending colour basis of a 5-bit channel (k*8/255, else k/31).
float gl_c5_basis(uint32_t k);

// A line between two native positions as two triangles (six x, y pairs);
// start_flags[i] is 1 for vertices that take the start colour.
void line_to_quad(const float* p0, const float* p1, float* out, int* start_flags);

// ---- authority and drawing state shared by the renderer's files --------------

// The console's VRAM words (the CPU image), owned by the GPU core.
extern uint16_t* s_vram;
// 1 while GL drawing works (a context with every object).
extern int s_raster_ok;
// Dual raster (the software renderer's VRAM is the authority) and HD texture
// mode (the CPU VRAM keeps the native texels); read with relaxed loads.
extern std::atomic<int> s_cpu_auth_dual;
extern std::atomic<int> s_hd_native_authority;
// Set while the display is in 24-bit mode; set while a generated frame draws.
extern int s_depth24_skip_up;
extern int s_fg_drawing;
extern int s_mask_set, s_mask_check;
// Forced drains of the high-resolution window queue.
extern uint64_t s_hq_flushes;
// The GPU's largest texture side (0 unknown).
extern GLint s_gl_max_dim;

// Render-pass guard: the pass's CPU journal, journaled writes and refused
// ones. 1 when the write (operation name, rectangle) is refused.
extern RenderPassJournal s_pj_cpu;
extern uint64_t s_pj_total;
extern int s_pass_leaks;
int pass_refuse_write(const char* what, int x, int y, int w, int h);

// Back to the resting GL state after drawing into a surface: blending
// (equation add), stencil and scissor off; no vertex array, program or
// framebuffer bound.
void end_surface_draw();

// VRAM slots of GL_BACKEND and the GL copy alone.
void glb_vram_write(int x, int y, uint16_t value);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
int glb_render_display(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int glb_render_display_hires(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
// The two stencil passes of a copy's blit (quad of six vertices in place,
// pass uniform at pass_loc) under the console's mask rules.
void copy_mask_passes(GLint pass_loc);
// The two stencil passes of an upload's blit: stencil bit 0 takes each
// pixel's mask bit.
void upload_mask_passes(GLint pass_loc);
// Texture units 2, 1 and 0 left with no texture (0 active).
void unbind_texture_units();
// A texture with nearest filtering and clamped edges, storage without data.
GLuint gl_make_texture(GLint internal, int w, int h, GLenum format, GLenum type);
// Uploads w x h BGRA pixels into the bound texture, reallocating its
// storage (and updating *tw, *th) only when the size changed.
void gl_upload_bgra(int w, int h, const void* pixels, int* tw, int* th);

// Grows a scratch texture to at least need_w x need_h (never shrinks); a
// refusal prints once per scratch. Returns 1 when it is large enough.
int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int need_w, int need_h, const char* name, int* logged);
// The copy scratch's size after it was (re)made; its current size; growing
// it to at least w x h (1 when large enough).
void gl_scratch_reset(int w, int h);
void gl_scratch_size(int* w, int* h);
int gl_scratch_grow(int w, int h);
// Releases the coherence side's own GL objects (the pack's pixel buffer).
void gl_vram_release();

// Stencil bit 0 rebuilt from the alpha of a whole target, or of one
// rectangle of it in tiles of at most 2048 x 2048 (returns the tile count);
// and of every target that needs it.
void rebuild_target_stencil(GLuint fbo, int width, int height);
int rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x, int y, int w, int h);
void rebuild_mask_stencils();

// ---- start-up figures and the present paths ----------------------------------------------------

// Memory budget of the surfaces in bytes (0 no limit), the clamp reason bits
// of the scale rule and the surface allocations retried at a lower scale.
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason;
extern int s_scale_alloc_retries;
// The scale the backend's set-scale asked for.
int gl_renderer_requested_scale();
// Start values of the present paths (CPU-frame texture size, held frame,
// dirty map, probes) and their GL objects' release.
void gl_present_paths_reset();
void gl_present_paths_release();
// The viewport of a CPU-built picture in a W x H window: fitted 4:3 (with
// force_4_3) or num:den, a picture of 1..191 lines kept at its height against
// 240 lines and centred, and with 0 < crop < width only the cropped columns
// (u1: the texture's right edge).
void gl_cpu_frame_viewport(int W, int H, int width, int height, int force_4_3, int crop, int num, int den, int* vx,
                           int* vy, int* vw, int* vh, float* u1);
