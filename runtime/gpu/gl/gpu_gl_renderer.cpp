// GL_BACKEND: state slots, the two primitive batches with their blend passes,
// and the drawing slots (see gpu_gl_renderer.h).
//
// State lives in file statics; every function runs on the thread that owns
// the context. Batch arrays are fixed, so appending allocates nothing.
#include "runtime/gpu/gl/gpu_gl_renderer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_batch_policy.h"
#include "runtime/gpu/gl/gl_clut_cache.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gl_scale_rule.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/render_pass_vram.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_texture_banks.h"
#include "runtime/mods/mod_netplay_profile.h"

// ---- authority and state -------------------------------------------------

uint16_t* s_vram = nullptr;
int s_raster_ok = 0;
std::atomic<int> s_cpu_auth_dual{1};
std::atomic<int> s_hd_native_authority{0};
int s_depth24_skip_up = 0;
int s_fg_drawing = 0;

static int s_req_scale = 1;
static std::atomic<int> s_tex_filter{0};
static int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
static int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
static int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
static int s_dither_bit = 0;
static int s_off_x = 0, s_off_y = 0;
static float s_pc_x[3], s_pc_y[3];
static std::atomic<int> s_pc_valid{0};
static float s_pq[3];
static int s_pq_valid = 0;
static int s_prim_rect = 0, s_prim_shaded = 0;

static uint64_t s_scene_prims = 0, s_scene_prims_tex = 0, s_bdg_prims = 0;
static int s_ptrace_n = 0;

// The selected mod texture-bank texture (16-bit words sampled in place of
// VRAM) and whether its CLUT comes from live VRAM; none in this build.
static GLuint s_selected_bank_tex = 0;
static int s_selected_bank_live_clut = 0;
// One GL texture per mod texture-bank id, made on first selection (0 = none yet).
static GLuint s_bank_tex[65536];


// ---- batches -------------------------------------------------------------

constexpr int kFlatCap = 10920;
constexpr int kTexCap = 8190;
static float s_fb[kFlatCap * kGeoVertexFloats];
static int s_fb_n = 0;
static GLenum s_fb_mode = GL_TRIANGLES;
static int s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
// Set while a full-width rectangle is drawn: no native-wide redraw.
static int s_wide_redraw_suppressed = 0;
static float s_tb[kTexCap * kTexVertexFloats];
static int s_tb_n = 0;
static int s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_flush_after = 0;
static int s_tb_twin[4] = {0, 0, 0, 0};
static int s_tb_gate = 0, s_tb_depth = 0, s_tb_b3d = 0;
// The sampling level the batch's vertices need (see gl_tex_locations).
static int s_tb_level = 0;
static GLuint s_tb_hd_tex = 0, s_tb_bank_tex = 0, s_tb_patch = 0;
// The batch's palette texture: 0 the CLUT rows of its words, else the CLUT
// cache's copy (gl_clut_cache.h); and that of the primitive being queued.
static GLuint s_tb_palette = 0, s_prim_palette = 0;
static int s_tb_bank_live_clut = 0;

static uint64_t s_batch_total = 0;
static uint64_t s_batch_reason[8];
// Textured flushes and the milliseconds spent in them (outermost only), and
// forced drains of the high-resolution window queue.
static uint64_t s_cw_batches = 0;
static double s_cw_flush_ms = 0;
static int s_cw_flush_depth = 0;
uint64_t s_hq_flushes = 0;

struct SiteEntry {
  uint32_t code;
  uint64_t count;
};
static SiteEntry s_batch_sites[2][128];

static void site_note(int table, uint32_t code) {
  SiteEntry* t = s_batch_sites[table];
  for (int i = 0, slot = static_cast<int>(code & 127); i < 128; i++, slot = (slot + 1) & 127) {
    if (t[slot].code == code) {
      t[slot].count++;
      return;
    }
    if (t[slot].code == 0) {
      t[slot].code = code;
      t[slot].count = 1;
      return;
    }
  }
}

void batch_site_note(uint32_t code) { site_note(1, code); }
static void tex_site_note(uint32_t code) { site_note(0, code); }

uint64_t gl_batch_site_count(int textured, uint32_t code) {
  const SiteEntry* t = s_batch_sites[textured ? 0 : 1];
  for (int i = 0, slot = static_cast<int>(code & 127); i < 128; i++, slot = (slot + 1) & 127) {
    if (t[slot].code == code) return t[slot].count;
    if (t[slot].code == 0) return 0;
  }
  return 0;
}

void gl_batch_sites_reset() {
  memset(s_batch_sites, 0, sizeof s_batch_sites);
  memset(s_batch_reason, 0, sizeof s_batch_reason);
  s_batch_total = 0;
}

uint64_t gl_batch_reason_count(int reason) { return reason >= 0 && reason < 8 ? s_batch_reason[reason] : 0; }

// ---- flushes ---------------------------------------------------------------

void apply_psx_blend(int mode) {
  p_glEnable(GL_BLEND);
  const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
  const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
  switch (mode & 3) {
    case 0:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendColor(0, 0, 0, half);
      p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      break;
    case 1:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendColor(0, 0, 0, quarter);
      p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
      break;
  }
}

// A mask-tested stencil passes where bit 0 is 0; on pass it inverts bit 0
// when `invert`, else keeps it. A plain stencil always passes and writes
// `value` into bit 0.
static void stencil_tested(int invert) {
  p_glEnable(GL_STENCIL_TEST);
  p_glStencilMask(1);
  p_glStencilFunc(GL_EQUAL, 0, 1);
  p_glStencilOp(GL_KEEP, GL_KEEP, invert ? GL_INVERT : GL_KEEP);
}

static void stencil_plain(int value) {
  p_glEnable(GL_STENCIL_TEST);
  p_glStencilMask(1);
  p_glStencilFunc(GL_ALWAYS, value ? 1 : 0, 1);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

static void begin_surface_draw() {
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, hr_draw_fbo());
  p_glViewport(0, 0, 1024 * S, 512 * S);
  p_glEnable(GL_SCISSOR_TEST);
  hr_begin();
}

void end_surface_draw() {
  p_glDisable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glDisable(GL_STENCIL_TEST);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

static void shading_uniforms(GLint dither_loc, GLint accurate_loc) {
  if (dither_loc >= 0) p_glUniform1i(dither_loc, s_dither_mode);
  if (accurate_loc >= 0) p_glUniform1i(accurate_loc, s_accurate_blend);
}

// Bloom-source marking in stencil bit 1: colour writes and blending off,
// replace bit 1 on pass.
static void bloom_begin() {
  p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  p_glDisable(GL_BLEND);
  p_glEnable(GL_STENCIL_TEST);
  p_glStencilMask(2);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// The mask stencil of a flush: with check-mask only where bit 0 is clear
// (inverting it on pass when `invert`), else always, writing set-mask.
static void mask_stencil(int check, int set_mask, int invert) {
  if (check)
    stencil_tested(invert);
  else
    stencil_plain(set_mask);
}

void bcls_end_geo(int mode, int set_mask, int check_mask) {
  if (s_geo_uBcls >= 0) p_glUniform1i(s_geo_uBcls, 0);
  if (s_geo_uBadd >= 0) p_glUniform1i(s_geo_uBadd, 0);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (mode < 0 || s_fetch_blend)
    p_glDisable(GL_BLEND);
  else
    apply_psx_blend(mode);
  mask_stencil(check_mask, set_mask, set_mask);
}

// The passes of a flat batch on the bound target with the geometry program
// and the vertices in place: console blend, mask stencil, the draw, and the
// bloom-source passes.
void flat_draw_passes(GLenum mode, int n, int semi, int set_mask, int check_mask, int summary, int depth) {
  // With framebuffer fetch the program blends on the pixel itself.
  if (semi < 0 || s_fetch_blend)
    p_glDisable(GL_BLEND);
  else
    apply_psx_blend(semi);
  mask_stencil(check_mask, set_mask, set_mask);
  p_glDrawArrays(mode, 0, n);
  if (s_bcls_on && depth != 2 && !s_fg_drawing) {
    bloom_begin();
    if (semi < 0 && summary != 1) {
      if (s_geo_uBadd >= 0) p_glUniform1i(s_geo_uBadd, 0);
      if (s_geo_uBcls >= 0) p_glUniform1i(s_geo_uBcls, 2);
      p_glStencilFunc(GL_ALWAYS, 0, 255);
      p_glDrawArrays(mode, 0, n);
      if (summary < 0) {
        if (s_geo_uBcls >= 0) p_glUniform1i(s_geo_uBcls, 1);
        p_glStencilFunc(GL_ALWAYS, 2, 255);
        p_glDrawArrays(mode, 0, n);
      }
    } else {
      if (s_geo_uBadd >= 0) p_glUniform1i(s_geo_uBadd, semi == 1 || semi == 3);
      if (s_geo_uBcls >= 0) p_glUniform1i(s_geo_uBcls, 1);
      p_glStencilFunc(GL_ALWAYS, 2, 255);
      p_glDrawArrays(mode, 0, n);
    }
    bcls_end_geo(semi, set_mask, check_mask);
  }
}

void flush_flat_batch_impl() {
  pack_finish_started();
  if (s_fb_mode == GL_LINES && !hq_window_path() && hq_pending()) {
    s_hq_flushes++;
    hq_drain();
  }
  const int n = s_fb_n;
  s_fb_n = 0;
  if (n <= 0 || !s_raster_ok) return;
  const int summary = s_fb_mode == GL_LINES ? -1 : s_fb_b3d;
  if (s_mask_check && !s_stencil_valid) rebuild_mask_stencils();
  begin_surface_draw();
  p_glUseProgram(gl_geo_program(s_fb_semi >= 0 && gl_fetch_ready()));
  if (s_geo_uFetchMode >= 0) p_glUniform1i(s_geo_uFetchMode, s_fb_semi);
  p_glLineWidth(static_cast<float>(s_hr_scale));
  shading_uniforms(s_geo_uDither, s_geo_uAccurate);
  if (s_geo_uShift >= 0) p_glUniform1f(s_geo_uShift, s_shift_hr);
  p_glBindVertexArray(s_geo_vao[0]);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * kGeoVertexFloats * 4, s_fb,
                 GL_STREAM_DRAW);
  pgxp_depth_apply(s_fb_depth, 0);
  flat_draw_passes(s_fb_mode, n, s_fb_semi, s_fb_mask, s_mask_check, summary, s_fb_depth);
  pgxp_depth_restore(s_fb_depth, 0, n);
  p_glLineWidth(1.0f);
  end_surface_draw();
  const HqBatch b = {0, s_fb_mode == GL_LINES, s_fb_semi, s_fb_mask, summary, 0, 0, 0, 0,
                     s_fetch_blend, s_fb_depth, s_fb_gate, s_fb, n};
  hq_queue_batch(b, wide_target_current() && !s_wide_redraw_suppressed);
}

void bind_textured_resources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex) {
  p_glActiveTexture(GL_TEXTURE2);
  p_glBindTexture(GL_TEXTURE_2D, hd_tex ? hd_tex : s_up_tex);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, palette_tex);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, vram_tex);
  if (s_uVram >= 0) p_glUniform1i(s_uVram, 0);
  if (s_uPalette >= 0) p_glUniform1i(s_uPalette, 1);
  if (s_uHdTexture >= 0) p_glUniform1i(s_uHdTexture, 2);
  // A bank texture's words span the bank texture; VRAM words 1024 x 512.
  GLint vw = 1024, vh = 512;
  if (vram_tex != s_raw_tex) {
    p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &vw);
    p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &vh);
  }
  if (s_uVramSize >= 0) p_glUniform2i(s_uVramSize, vw, vh);
  if (s_uPaletteSize >= 0)
    p_glUniform2i(s_uPaletteSize, palette_tex == s_raw_tex ? 1024 : vw, palette_tex == s_raw_tex ? 512 : vh);
  if (s_uVramOrg >= 0) p_glUniform2i(s_uVramOrg, 0, 0);
  if (s_uPaletteOrg >= 0) p_glUniform2i(s_uPaletteOrg, 0, 0);
  gl_clut_palette_uniforms(palette_tex);
}

// A patch's words: its page rectangle at the top, the palette row below it.
// The batch's patch is always the newest one (a new patch sends the batch
// of the one before to GL first), whose rectangles these are. A batch
// sampling the CLUT cache's copy keeps that as its palette.
static void bind_patch() {
  if (!s_tb_palette) {
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, s_tb_patch);
  }
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_tb_patch);
  const DirtyRect& pg = s_patch_page;
  const DirtyRect& cl = s_patch_clut;
  const int ph = pg.y1 - pg.y0 + 1;
  if (s_uVramSize >= 0) p_glUniform2i(s_uVramSize, pg.x1 - pg.x0 + 1, ph);
  if (s_uVramOrg >= 0) p_glUniform2i(s_uVramOrg, pg.x0, pg.y0);
  if (cl.active && !s_tb_palette) {
    if (s_uPaletteSize >= 0) p_glUniform2i(s_uPaletteSize, cl.x1 - cl.x0 + 1, ph + 1);
    if (s_uPaletteOrg >= 0) p_glUniform2i(s_uPaletteOrg, cl.x0, cl.y0 - ph);
  }
}

void unbind_texture_units() {
  p_glActiveTexture(GL_TEXTURE2);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
}

static void set_semi(int pass, int mode) {
  if (s_uSemipass >= 0) p_glUniform1i(s_uSemipass, pass);
  if (s_uSemimode >= 0) p_glUniform1i(s_uSemimode, mode);
}

// The state of one colour pass of a textured batch, kept so that the bloom
// passes can put the last one back.
struct TexPass {
  int blend;  // -1 off, 0..3 console mode, 4 per-primitive
  int stencil;  // 0 off, 1 plain, 2 mask-tested
  int value;    // plain: bit 0 written; mask-tested: invert on pass
  int semipass, semimode;
};

static void tex_pass_apply(const TexPass& p) {
  if (s_uFetchMode >= 0) p_glUniform1i(s_uFetchMode, p.blend);
  if (p.blend < 0 || s_fetch_blend) {
    p_glDisable(GL_BLEND);
  } else if (p.blend == 4) {
    p_glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
  } else {
    apply_psx_blend(p.blend);
  }
  if (p.stencil == 0)
    p_glDisable(GL_STENCIL_TEST);
  else if (p.stencil == 1)
    stencil_plain(p.value);
  else
    stencil_tested(p.value);
  set_semi(p.semipass, p.semimode);
}

static void tex_pass_draw(const TexPass& p, int n) {
  tex_pass_apply(p);
  p_glDrawArrays(GL_TRIANGLES, 0, n);
}

// Two passes over the batch, triangle by triangle: each triangle takes both
// before the next one, as the console draws primitive after primitive. (Over
// the whole batch at once, the bit 15 an earlier triangle's STP texel sets
// would not yet keep a later triangle off its pixel under check-mask, and a
// later triangle's opaque texels would land under an earlier one's blended
// STP texels.)
static void tex_pass_pair_draw(const TexPass& first, const TexPass& second, int colour_second, int n) {
  for (int t = 0; t < n; t += 3) {
    tex_pass_apply(first);
    p_glDrawArrays(GL_TRIANGLES, t, 3);
    if (!colour_second) p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    tex_pass_apply(second);
    p_glDrawArrays(GL_TRIANGLES, t, 3);
    if (!colour_second) p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
}

void tex_draw_passes_ex(int n, int code, int set_mask, int check_mask, int may_invalidate, int bloom_summary) {
  const int st = check_mask ? 2 : 1;
  TexPass last;
  if (code < 0) {
    if (!check_mask) {
      last = TexPass{-1, 1, set_mask, 0, 0};
      tex_pass_draw(last, n);
      if (!set_mask && may_invalidate) s_stencil_valid = 0;
    } else {
      // STP texels set bit 15 where they landed: the second pass marks them
      // in the stencil (colour writes off).
      last = TexPass{-1, 2, 1, 2, 0};
      tex_pass_pair_draw(TexPass{-1, 2, set_mask, 0, 0}, last, 0, n);
    }
  } else if (code == 4) {
    last = TexPass{4, set_mask ? 1 : 0, 1, 0, 4};
    tex_pass_draw(last, n);
    if (!set_mask && may_invalidate) s_stencil_valid = 0;
  } else if (s_fetch_blend && !check_mask) {
    // One console mode blended in the shader: both kinds of texel in one
    // pass, in the primitives' order. STP texels set bit 15, which the plain
    // stencil does not see.
    last = TexPass{code, 1, set_mask, 0, code};
    tex_pass_draw(last, n);
    if (!set_mask && may_invalidate) s_stencil_valid = 0;
  } else {
    // One console mode: opaque texels first, then the STP texels blended.
    last = TexPass{code, st, 1, 2, code};
    tex_pass_pair_draw(TexPass{-1, st, set_mask, 1, code}, last, 1, n);
  }
  if (!s_bcls_on || s_fg_drawing) return;
  bloom_begin();
  const int clear = code < 0 && bloom_summary != 1;
  const int mark = code >= 0 || bloom_summary != 0;
  if (clear) {
    if (s_tex_uBcls >= 0) p_glUniform1i(s_tex_uBcls, 2);
    p_glStencilFunc(GL_ALWAYS, 0, 255);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
  }
  if (mark) {
    if (s_tex_uBcls >= 0) p_glUniform1i(s_tex_uBcls, 1);
    p_glStencilFunc(GL_ALWAYS, 2, 255);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
  }
  if (s_tex_uBcls >= 0) p_glUniform1i(s_tex_uBcls, 0);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  tex_pass_apply(last);
}

void flush_tex_batch_impl() {
  pack_finish_started();
  const int n = s_tb_n;
  s_tb_n = 0;
  s_tb_flush_after = 0;
  const int level = s_tb_level;
  s_tb_level = 0;
  if (n <= 0 || !s_raster_ok) return;
  s_batch_total++;
  s_cw_batches++;
  const auto t0 = std::chrono::steady_clock::now();
  s_cw_flush_depth++;
  if (s_mask_check && !s_stencil_valid) rebuild_mask_stencils();
  begin_surface_draw();
  p_glUseProgram(gl_tex_program(level, s_tb_semi >= 0 && gl_fetch_ready()));
  const GLuint words = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  const GLuint clut = s_tb_palette ? s_tb_palette : (!s_tb_bank_tex || s_tb_bank_live_clut) ? s_raw_tex : s_tb_bank_tex;
  bind_textured_resources(words, clut, s_tb_hd_tex);
  if (s_tb_patch) bind_patch();
  shading_uniforms(s_tex_uDither, s_uAccurate);
  if (s_tex_uShift >= 0) p_glUniform1f(s_tex_uShift, s_shift_hr);
  if (s_uMaskset >= 0) p_glUniform1i(s_uMaskset, s_tb_mask);
  if (s_uAniso >= 0) p_glUniform1f(s_uAniso, static_cast<float>(s_tex_aniso));
  p_glBindVertexArray(s_tex_vao[0]);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * kTexVertexFloats * 4, s_tb, GL_STREAM_DRAW);
  pgxp_depth_apply(s_tb_depth, 1);
  tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1, s_tb_b3d);
  pgxp_depth_restore(s_tb_depth, 1, n);
  unbind_texture_units();
  end_surface_draw();
  const HqBatch b = {1, 0, s_tb_semi, s_tb_mask, s_tb_b3d, words, clut, s_tb_hd_tex, level,
                     s_fetch_blend, s_tb_depth, s_tb_gate, s_tb, n};
  hq_queue_batch(b, wide_target_current() && !s_wide_redraw_suppressed);
  if (--s_cw_flush_depth == 0)
    s_cw_flush_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

static void flush_both() {
  pack_finish_started();
  if (s_fb_n) flush_flat_batch_impl();
  if (s_tb_n) flush_tex_batch_impl();
}

void gl_renderer_flush_batches() { flush_both(); }

void gl_flush_both_at(uint32_t site) {
  pack_finish_started();
  if (s_fb_n) {
    batch_site_note(site);
    flush_flat_batch_impl();
  }
  if (s_tb_n) {
    tex_site_note(site);
    flush_tex_batch_impl();
  }
}

void gl_flush_batches_at(uint32_t site) {
  gl_flush_both_at(site);
  hq_drain();
}

float gl_c5_basis(uint32_t k) {
  k &= 31u;
  return s_accurate_blend ? static_cast<float>(k) * 8.0f / 255.0f : static_cast<float>(k) / 31.0f;
}

// ---- dual raster -------------------------------------------------------------

static int blend_mode() { return s_semi_en ? s_semi_mode : -1; }

void gl_flush_patch_batch() {
  if (!s_tb_n || !s_tb_patch) return;
  s_batch_reason[0]++;
  tex_site_note(4998);
  flush_tex_batch_impl();
}

// ---- shadow cells ---------------------------------------------------------------
//
// While GL is the authority the software renderer draws, besides GL, every
// primitive whose box meets a shadow cell (gl_coherence.h), so the CPU VRAM
// keeps those cells exact and textured draws over them take patches instead
// of waiting for a pack. A textured primitive is drawn there only when the
// words it samples are exact too; otherwise its GL write ends the cells.

int shadow_on() {
  return s_raster_ok && s_vram && !s_pass_active && !s_fg_drawing && !s_depth24_skip_up && !s_selected_bank_tex &&
         s_tex_filter.load(std::memory_order_relaxed) == 0 && !gl_cpu_authoritative() && !rt_running() &&
         !hq_window_path() && !wide_target_current() && sw_wide_current_base() < 0;
}

// Whether a primitive over the inclusive box is drawn into the shadow
// cells. A pack that will make cells there exact finishes first, so that
// the primitive is drawn into them too.
static int shadow_box_wanted(int x0, int y0, int x1, int y1) {
  if (pack_started_seeds_meet(x0, y0, x1, y1)) pack_finish_started();
  return shadow_meets(x0, y0, x1, y1);
}

// The same for a primitive clipped to the drawing area.
static int shadow_wanted(int x0, int y0, int x1, int y1) {
  x0 = x0 < s_area_x1 ? s_area_x1 : x0;
  y0 = y0 < s_area_y1 ? s_area_y1 : y0;
  x1 = x1 > s_area_x2 ? s_area_x2 : x1;
  y1 = y1 > s_area_y2 ? s_area_y2 : y1;
  return x0 <= x1 && y0 <= y1 && shadow_box_wanted(x0, y0, x1, y1) && shadow_on();
}

// The box of n points: lowest and highest x, then y.
template <typename T>
static void points_box(const T* xs, const T* ys, int n, T* box) {
  box[0] = box[2] = xs[0], box[1] = box[3] = ys[0];
  for (int i = 1; i < n; i++) {
    box[0] = xs[i] < box[0] ? xs[i] : box[0];
    box[2] = xs[i] > box[2] ? xs[i] : box[2];
    box[1] = ys[i] < box[1] ? ys[i] : box[1];
    box[3] = ys[i] > box[3] ? ys[i] : box[3];
  }
}

static int shadow_wanted_pts(const int* xs, const int* ys, int n) {
  int box[4];
  points_box(xs, ys, n, box);
  return shadow_wanted(box[0], box[1], box[2], box[3]);
}

static int boxes_meet(const int* a, int x0, int y0, int x1, int y1) {
  return !(a[0] > x1 || a[2] < x0 || a[1] > y1 || a[3] < y0);
}

// Whether a textured primitive may be drawn into the shadow cells: the
// texels it samples (u and v ranges in the page, the palette row) are exact
// in the CPU VRAM, and, given its inclusive box, it does not draw over them.
// A triangle over its own texels reads those it has drawn already on the
// software renderer, and on GL the words as they were before it; the CPU
// VRAM then keeps the software renderer's picture, which later draws sample
// (box null). A rectangle goes to GL as two triangles, the second sampling
// what the first drew, which the CPU VRAM would not have yet.
static int shadow_texels_ok(const int* box, uint16_t page, uint16_t clut_x, uint16_t clut_y, int u0, int v0, int u1,
                            int v1) {
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  if (s_tw_mask_x || s_tw_mask_y) u0 = v0 = 0, u1 = v1 = 255;
  const int shift = depth == 0 ? 2 : depth == 1 ? 1 : 0;
  const int px = (page & 15) * 64, py = ((page >> 4) & 1) * 256;
  const int x0 = px + (u0 >> shift), x1 = px + (u1 >> shift);
  if (x1 > 1023 || (box && boxes_meet(box, x0, py + v0, x1, py + v1)) || !cpu_words_exact(x0, py + v0, x1, py + v1))
    return 0;
  if (depth == 2) return 1;
  const int cx1 = clut_x + (depth == 0 ? 15 : 255);
  return cx1 <= 1023 && !(box && boxes_meet(box, clut_x, clut_y, cx1, clut_y)) &&
         cpu_words_exact(clut_x, clut_y, cx1, clut_y);
}

// A software draw into the shadow cells runs after GL has queued the same
// primitive (so that a patch or an upload made for it sees the words before
// it), with GL's dithering and a palette read afresh, which is the one GL
// samples (a primitive that samples a copy the CLUT cache kept is not drawn
// there); the software renderer's palette cache is left as it was (GL keeps
// the console's, gl_clut_cache.h).
struct ShadowSaved {
  int dither;
  SwClutCache cache;
};

static void shadow_begin(ShadowSaved* k) {
  k->dither = sw_dither();
  sw_set_dither(s_dither_mode && s_dither_bit);
  sw_clut_cache_get(&k->cache);
  sw_clut_cache_flush();
}

static void shadow_end(const ShadowSaved* k) {
  sw_clut_cache_set(&k->cache);
  sw_set_dither(k->dither);
}

template <typename Draw>
static void shadow_draw(Draw draw) {
  ShadowSaved k;
  shadow_begin(&k);
  draw();
  shadow_end(&k);
}

// Untextured: whether the software renderer draws too. Its drawing changes
// the CPU VRAM, which the 1x words follow under dual raster.
static int sw_draws_untextured() {
  if (s_raster_ok) depth24_upload_policy();
  int sw = 1;
  if (s_raster_ok && !s_depth24_skip_up)
    sw = (s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hd_native_authority.load(std::memory_order_relaxed)) &&
         !s_pass_active && !s_fg_drawing;
  return sw;
}

static int gl_draws_textured_only() {
  return !((s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hd_native_authority.load(std::memory_order_relaxed)) &&
           !s_pass_active && !s_fg_drawing) &&
         !s_depth24_skip_up;
}

static void clear_pgxp() {
  s_pc_valid.store(0, std::memory_order_relaxed);
  s_pq_valid = 0;
  s_pz_valid = 0;
}

// ---- flat geometry ------------------------------------------------------------

static float c5(uint32_t k) { return static_cast<float>(k & 31u) * 8.0f / 255.0f; }
static float c8(uint32_t k) { return static_cast<float>(k & 255u) / 255.0f; }

static int cpu_authority() {
  return s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hd_native_authority.load(std::memory_order_relaxed) ||
         s_depth24_skip_up;
}

// Bookkeeping of one appended primitive: its box (right and bottom one
// pixel wider with precise positions) clipped to the drawing area and VRAM
// joins the pack-dirty rectangle, the stale stencil above 1x output and,
// when GL is the authority, the CPU-dirty rectangle.
static void prim_bookkeeping(const float* xs, const float* ys, int n, int precise) {
  float fbox[4];
  points_box(xs, ys, n, fbox);
  const float lx = fbox[0], ly = fbox[1], hx = fbox[2], hy = fbox[3];
  int x0 = static_cast<int>(std::floor(lx)), y0 = static_cast<int>(std::floor(ly));
  int x1 = static_cast<int>(std::floor(hx)) + (precise ? 1 : 0), y1 = static_cast<int>(std::floor(hy)) + (precise ? 1 : 0);
  x0 = x0 < s_area_x1 ? s_area_x1 : x0;
  y0 = y0 < s_area_y1 ? s_area_y1 : y0;
  x1 = x1 > s_area_x2 ? s_area_x2 : x1;
  y1 = y1 > s_area_y2 ? s_area_y2 : y1;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > 1023 ? 1023 : x1;
  y1 = y1 > 511 ? 511 : y1;
  const int auth = cpu_authority();
  if (x0 > x1 || y0 > y1) {
    if (!auth) s_gpu_dirty = 1;
    return;
  }
  if (n == 3)
    pack_dirty_add_triangle(x0, y0, x1, y1, xs, ys);
  else
    pack_dirty_add(x0, y0, x1, y1);
  if (s_out_scale > 1) dirty_add(&s_stencil_stale, x0, y0, x1, y1);
  if (!auth) {
    dirty_add(&s_cpu_dirty, x0, y0, x1, y1);
    s_gpu_dirty = 1;
  }
  coh_record(kCohDraw, x0, y0, x1, y1);
}

void gl_renderer_wide_backdrop_debug(GlWideBackdropDebug* out) {
  if (!out) return;
  *out = GlWideBackdropDebug{s_bdg_applied, s_bdg_prims, uint32_t(g_wide_cur), g_wide_cur_base, g_wide_w, g_wide_off};
}

static void count_prim() {
  s_scene_prims++;
  s_bdg_prims++;
  if (s_ptrace_n < 200) s_ptrace_n++;
}

// Readies the flat batch for a primitive of GL type `prim` with the given
// gate, depth code and bloom flag.
static void flat_prepare(GLenum prim, int room, int site_incompat, int site_room, int gate, int depth, int b3d) {
  const int semi = blend_mode();
  if (s_fb_n && (s_fb_mode != prim || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                 s_fb_depth != depth || s_fb_b3d != b3d)) {
    batch_site_note(site_incompat);
    flush_flat_batch_impl();
  }
  if (s_fb_n > room) {
    batch_site_note(site_room);
    flush_flat_batch_impl();
  }
  if (!s_fb_n) {
    s_fb_mode = prim;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
    s_fb_b3d = b3d;
  }
}

// Flat primitives first draw what the textured batch holds, then the queued
// CPU uploads.
static void flat_enter() {
  if (s_tb_n) {
    tex_site_note(4661);
    flush_tex_batch_impl();
  }
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
}

// The colour planes of the Gouraud triangle being queued (see the vertex
// layout); s_geo_plane_on 0 queues the "none" marker, with the samples the
// vertex draws (s_geo_samples: 0 all, 1 all but the pack's, 2 only the
// pack's; the geometry program's v_base.y).
static int32_t s_geo_plane[11];
static int s_geo_plane_on;
static int s_geo_samples;

static void geo_put_plane(float* v) {
  const int32_t none[11] = {0, 0, -1, s_geo_samples, 0, 0, 0, 0, 0, 0, 0};
  memcpy(v + kGeoPlaneOffset, s_geo_plane_on ? s_geo_plane : none, sizeof s_geo_plane);
}

static void fb_put(float x, float y, const float* rgb, float a) {
  float* v = &s_fb[s_fb_n * kGeoVertexFloats];
  v[0] = x;
  v[1] = y;
  v[2] = rgb[0];
  v[3] = rgb[1];
  v[4] = rgb[2];
  v[5] = a;
  geo_put_plane(v);
  s_fb_n++;
}

static float geo_alpha() {
  float a = s_mask_set ? 1.0f : 0.0f;
  if (s_dither_mode && s_dither_bit && s_prim_shaded) a += GPU_GEO_DITHER_CODE;
  return a;
}

static float bits_float(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

static uint32_t float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// The geometry alpha code of a vertex with GTE depth sz: the additive form,
// or the bit form for depths too large for it.
static float geo_depth_alpha(float sz, int mask, int cp, int dither) {
  if (sz <= 65535.0f)
    return static_cast<float>(mask) + 2.0f * (std::floor(sz) + 65536.0f * cp) + (dither ? GPU_GEO_DITHER_CODE : 0.0f);
  const uint32_t bits = (float_bits(sz + 2.0f) & ~7u) | static_cast<uint32_t>(mask) |
                        static_cast<uint32_t>(cp) << 1 | static_cast<uint32_t>(dither) << 2;
  return -bits_float(bits);
}

// The textured program's colour alpha for a vertex with GTE depth sz.
static float tex_depth_alpha(float sz, int cp) {
  if (sz <= 65535.0f) return -(std::floor(sz) + 65536.0f * cp);
  return bits_float((float_bits(sz + 2.0f) & ~7u) | static_cast<uint32_t>(cp) << 1);
}

// Clears the depth buffer over the drawing area (1024 pixels wider on each
// side): a depth-only flat batch on the far plane.
static void depth_clear_now() {
  if (s_fb_n) {
    batch_site_note(4533);
    flush_flat_batch_impl();
  }
  if (s_tb_n) {
    tex_site_note(4534);
    flush_tex_batch_impl();
  }
  const int saved_semi_en = s_semi_en;
  s_semi_en = 0;
  flat_prepare(GL_TRIANGLES, 8187, 4831, 4833, 0, 2, 0);
  s_semi_en = saved_semi_en;
  const float x0 = static_cast<float>(s_area_x1 - 1024), x1 = static_cast<float>(s_area_x2 + 1 + 1024);
  const float y0 = static_cast<float>(s_area_y1), y1 = static_cast<float>(s_area_y2 + 1);
  static const float kBlack[3] = {0, 0, 0};
  const float a = -1.0f;
  const int saved_plane = s_geo_plane_on;
  s_geo_plane_on = 0;
  fb_put(x0, y0, kBlack, a);
  fb_put(x1, y0, kBlack, a);
  fb_put(x0, y1, kBlack, a);
  fb_put(x1, y0, kBlack, a);
  fb_put(x0, y1, kBlack, a);
  fb_put(x1, y1, kBlack, a);
  s_geo_plane_on = saved_plane;
  batch_site_note(4545);
  flush_flat_batch_impl();
}

// The depth code of a triangle about to be queued (clearing the depth
// buffer first when that is due).
static int triangle_depth(int blend, int has_depth) {
  const int depth = pgxp_tri_depth_mode(blend, has_depth, s_pz);
  if (depth == 1 && depth_before_tri(s_pz)) depth_clear_now();
  return depth;
}

// Seam closing of a precise triangle: positions grown outward, the colours
// (and depths and 1/w weights, where given) at the new corners. 1 when
// grown.
static int seam_grow(float* xs, float* ys, float* rgb9, int rgb_stride, float* z, float* q, float* uv,
                     int uv_stride) {
  if (!s_pgxp_seam) return 0;
  const float d = pgxp_seam_width();
  float m[9];
  if (!seam_expand(xs, ys, d, m)) return 0;
  float w[3];
  const float* weights = nullptr;
  if (q) {
    for (int i = 0; i < 3; i++) w[i] = q[i] > 0 ? q[i] : 1.0f;
    weights = w;
  }
  seam_attr(m, rgb9, rgb_stride, s_pgxp_cpersp ? weights : nullptr);
  if (uv) seam_attr(m, uv, uv_stride, weights);
  if (z) seam_sz(m, z);
  if (q) {
    float ww[3] = {1.0f / w[0], 1.0f / w[1], 1.0f / w[2]};
    seam_sz(m, ww);
    for (int i = 0; i < 3; i++) q[i] = 1.0f / ww[i];
  }
  pgxp_note_seam();
  return 1;
}

// Triangles through the flat batch.
static void gpu_geometry_tri(const float* xs_in, const float* ys_in, const float (*rgb_in)[3]) {
  flat_enter();
  count_prim();
  const int precise = s_pc_valid.load(std::memory_order_relaxed);
  const int has_depth = precise && s_pz_valid;
  float xs[3] = {xs_in[0], xs_in[1], xs_in[2]}, ys[3] = {ys_in[0], ys_in[1], ys_in[2]};
  float rgb[3][3];
  memcpy(rgb, rgb_in, sizeof rgb);
  if (precise) seam_grow(xs, ys, &rgb[0][0], 3, has_depth ? s_pz : nullptr, s_pq_valid ? s_pq : nullptr, nullptr, 0);
  prim_bookkeeping(xs, ys, 3, precise);
  const int gate = wide_backdrop_gate(xs, 3, 0);
  const int depth = triangle_depth(blend_mode(), has_depth);
  const int b3d = s_bcls_on && has_depth;
  flat_prepare(GL_TRIANGLES, 8187, 4831, 4833, gate, depth, b3d);
  const float a = geo_alpha();
  const int mask = s_mask_set ? 1 : 0, dither = a >= GPU_GEO_DITHER_CODE;
  for (int i = 0; i < 3; i++)
    fb_put(xs[i], ys[i], rgb[i], has_depth ? geo_depth_alpha(s_pz[i], mask, s_pgxp_cpersp, dither) : a);
  if (FILE* log = pgxp_tri_log()) {
    fprintf(log, "G %d %d %d", depth, blend_mode(), has_depth);
    for (int i = 0; i < 3; i++) fprintf(log, " %.3f %.3f %.1f", xs[i], ys[i], has_depth ? s_pz[i] : 0.0f);
    fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
  }
}

// Line quad: both ends at pixel centres, extended half a pixel along the
// major axis, half a pixel wide across it.
void line_to_quad(const float* p0, const float* p1, float* out /* 6 x 2 */, int* start_flags /* 6 */) {
  const float x0 = p0[0] + 0.5f, y0 = p0[1] + 0.5f, x1 = p1[0] + 0.5f, y1 = p1[1] + 0.5f;
  const float dx = x1 - x0, dy = y1 - y0;
  float o, g, hx, hy;
  if ((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {
    o = dx < 0 ? -0.5f : 0.5f;
    g = dx != 0 ? dy * o / dx : 0.0f;
    hx = 0.0f;
    hy = 0.5f;
  } else {
    g = dy < 0 ? -0.5f : 0.5f;
    o = dx * g / dy;
    hx = 0.5f;
    hy = 0.0f;
  }
  const float sx = x0 - o, sy = y0 - g, ex = x1 + o, ey = y1 + g;
  const float v[6][2] = {{sx - hx, sy - hy}, {ex - hx, ey - hy}, {sx + hx, sy + hy},
                         {ex - hx, ey - hy}, {sx + hx, sy + hy}, {ex + hx, ey + hy}};
  static const int kStart[6] = {1, 0, 1, 0, 1, 0};
  for (int i = 0; i < 6; i++) {
    out[i * 2] = v[i][0];
    out[i * 2 + 1] = v[i][1];
    start_flags[i] = kStart[i];
  }
}

// A GL line leaves out its last pixel (the diamond-exit rule) where the
// console draws both ends: the end moves half a pixel further along the
// major axis, and its colour by as much along the gradient.
static void gl_line_end(const float* p0, const float* p1, const float* rgb0, const float* rgb1, float* end,
                        float* rgb_end) {
  const float dx = p1[0] - p0[0], dy = p1[1] - p0[1];
  const float adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  float o, g, major;
  if (adx >= ady) {
    o = dx < 0 ? -0.5f : 0.5f;
    g = dx != 0 ? dy * o / dx : 0.0f;
    major = adx;
  } else {
    g = dy < 0 ? -0.5f : 0.5f;
    o = dx * g / dy;
    major = ady;
  }
  end[0] = p1[0] + o;
  end[1] = p1[1] + g;
  const float t = major > 0 ? 0.5f / major : 0.0f;
  // Not clamped: the programs clamp what they write, and the colours at
  // the pixel centres stay those of the console's stepping.
  for (int k = 0; k < 3; k++) rgb_end[k] = rgb1[k] + (rgb1[k] - rgb0[k]) * t;
}

// Appends a line's two GL-line vertices (native ends at pixel centres).
static void fb_put_line(const float* xs, const float* ys, const float* rgb0, const float* rgb1, float a) {
  const float off = 0.5f - s_shift_hr;
  const float p0[2] = {xs[0] + off, ys[0] + off}, p1[2] = {xs[1] + off, ys[1] + off};
  float end[2], rgb_end[3];
  gl_line_end(p0, p1, rgb0, rgb1, end, rgb_end);
  float v[2][kGeoVertexFloats] = {{p0[0], p0[1], rgb0[0], rgb0[1], rgb0[2], a},
                                  {end[0], end[1], rgb_end[0], rgb_end[1], rgb_end[2], a}};
  geo_put_plane(v[0]);
  geo_put_plane(v[1]);
  memcpy(&s_fb[s_fb_n * kGeoVertexFloats], v, sizeof v);
  s_fb_n += 2;
}

static void gpu_geometry_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  flat_enter();
  count_prim();
  const float rgb0[3] = {c8(c0), c8(c0 >> 8), c8(c0 >> 16)};
  const float rgb1[3] = {c8(c1), c8(c1 >> 8), c8(c1 >> 16)};
  // The console dithers every line, flat or shaded, when the dither bit is
  // set (unlike polygons, where only shaded ones are).
  const float a = (s_mask_set ? 1.0f : 0.0f) + (s_dither_mode && s_dither_bit ? GPU_GEO_DITHER_CODE : 0.0f);
  const float lxs[2] = {static_cast<float>(x0), static_cast<float>(x1)};
  const float lys[2] = {static_cast<float>(y0), static_cast<float>(y1)};
  prim_bookkeeping(lxs, lys, 2, 0);
  if (s_hr_scale == 1 && !hq_window_path() && wide_target_current()) {
    flat_prepare(GL_LINES, 8188, 4685, 4687, 0, 0, 0);
    fb_put_line(lxs, lys, rgb0, rgb1, a);
    return;
  }
  if (s_out_scale > 1) {
    flat_prepare(GL_TRIANGLES, 8184, 4732, 4734, 0, 0, 0);
    const float p0[2] = {lxs[0], lys[0]};
    const float p1[2] = {lxs[1], lys[1]};
    float q[12];
    int start[6];
    line_to_quad(p0, p1, q, start);
    // The colours along the quad follow the console's stepping so that the
    // surface's top-left sample of each native pixel (at 0.5/S into it,
    // which the pack reads) has that pixel's colour.
    const int n = abs(x1 - x0) > abs(y1 - y0) ? abs(x1 - x0) : abs(y1 - y0);
    float rs[3] = {rgb0[0], rgb0[1], rgb0[2]}, re[3] = {rgb1[0], rgb1[1], rgb1[2]};
    if (n > 0) {
      const int forward = abs(x1 - x0) >= abs(y1 - y0) ? x1 > x0 : y1 > y0;
      const float h = 0.5f / static_cast<float>(s_out_scale);
      const float ts = forward ? -h / n : -(1.0f - h) / n;
      const float te = 1.0f + (forward ? (1.0f - h) / n : h / n);
      for (int k = 0; k < 3; k++) {
        rs[k] = rgb0[k] + (rgb1[k] - rgb0[k]) * ts;
        re[k] = rgb0[k] + (rgb1[k] - rgb0[k]) * te;
      }
    }
    // Placed for the output scale (the windows' in window mode). The quad
    // leaves each native pixel's top-left sample, which the pack reads, to
    // the console's own pixels drawn below (on a 1x surface of the window
    // path every sample is such a sample: it takes only the console's).
    s_geo_samples = 1;
    for (int i = 0; i < 6; i++) fb_put(q[i * 2] - s_shift_hi, q[i * 2 + 1] - s_shift_hi, start[i] ? rs : re, a);
  }
  // The console's own pixels, each as a 1x1 quad in the flat batch (a GL
  // line would choose its pixels by its own rule and leave out the last
  // one): the whole line at 1x output, the pack's samples above.
  const int n = sw_line_steps(x0, y0, x1, y1);
  if (n < 0) return;
  flat_prepare(GL_TRIANGLES, 8184, 4732, 4734, 0, 0, 0);
  s_geo_samples = s_out_scale > 1 ? 2 : 0;
  for (int k = 0; k <= n; k++) {
    if (s_fb_n > 8184) {
      batch_site_note(4734);
      flush_flat_batch_impl();
      flat_prepare(GL_TRIANGLES, 8184, 4732, 4734, 0, 0, 0);
    }
    SwLinePixel p;
    sw_line_pixel(x0, y0, c0, x1, y1, c1, s_prim_shaded, n, k, &p);
    const float rgb[3] = {p.r / 255.0f, p.g / 255.0f, p.b / 255.0f};
    const float fx0 = static_cast<float>(p.x), fy0 = static_cast<float>(p.y);
    const float fx1 = fx0 + 1.0f, fy1 = fy0 + 1.0f;
    fb_put(fx0, fy0, rgb, a);
    fb_put(fx1, fy0, rgb, a);
    fb_put(fx0, fy1, rgb, a);
    fb_put(fx1, fy0, rgb, a);
    fb_put(fx0, fy1, rgb, a);
    fb_put(fx1, fy1, rgb, a);
  }
  s_geo_samples = 0;
}

// ---- textured geometry --------------------------------------------------------

static void same_block(int* lo, int* hi) {
  if ((*lo >> 8) == (*hi >> 8)) {
    *lo &= 255;
    *hi &= 255;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

// Sampling limits of a triangle: the range of its texture coordinates per
// axis (then the same-block rule). The programs take the console's own
// texel at each pixel (the rounded coordinate at the pixel's integer
// position), which can be either end of the range: a magnified mapping
// reaches its far end. The limits only keep samples between the console's
// pixels at higher scales from leaving the range.
static void triangle_limits(const float* us, const float* vs, int* lim) {
  const float* cs[2] = {us, vs};
  for (int ax = 0; ax < 2; ax++) {
    const float* c = cs[ax];
    int lo = static_cast<int>(c[0]), hi = lo;
    for (int i = 1; i < 3; i++) {
      const int ci = static_cast<int>(c[i]);
      if (ci < lo) lo = ci;
      if (ci > hi) hi = ci;
    }
    same_block(&lo, &hi);
    lim[ax] = lo;
    lim[ax + 2] = hi;
  }
}

// Readies the textured batch for a primitive of console blend mode `mode`
// with the given gate, depth code, bloom flag and HD texture.
static void tex_prepare(int mode, int gate, int depth, int b3d, GLuint hd_tex) {
  int flush_after = 0;
  const int bank = s_selected_bank_tex != 0;
  const int code = gl_batch_classify(mode, s_mask_check, mod_texture_bank_batchable(bank, s_mask_check, mode),
                                     &flush_after);
  const int filter = s_tex_filter.load(std::memory_order_relaxed);
  const int tw[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
  if (s_tb_n) {
    int reason = -1;
    if (s_tb_flush_after || s_tb_bank_tex != s_selected_bank_tex ||
        s_tb_bank_live_clut != s_selected_bank_live_clut || s_tb_hd_tex != hd_tex || s_tb_patch != s_draw_patch ||
        s_tb_palette != s_prim_palette)
      reason = 0;
    else if (s_tb_semi != code)
      reason = 1;
    else if (s_tb_mask != s_mask_set)
      reason = 2;
    else if (s_mask_check && s_tb_filter != filter)
      reason = 3;
    else if (s_tb_gate != gate)
      reason = 4;
    else if ((s_mask_check || !s_twin_batching) && memcmp(s_tb_twin, tw, sizeof tw) != 0)
      reason = 5;
    else if (s_tb_depth != depth || (s_bcls_on && s_tb_b3d != b3d))
      reason = 7;
    if (reason >= 0) {
      s_batch_reason[reason]++;
      tex_site_note(4998);
      flush_tex_batch_impl();
    }
  }
  if (s_tb_n > 8187) {
    s_batch_reason[6]++;
    tex_site_note(5000);
    flush_tex_batch_impl();
  }
  if (!s_tb_n) {
    s_tb_semi = code;
    s_tb_mask = s_mask_set;
    s_tb_filter = filter;
    s_tb_gate = gate;
    s_tb_depth = depth;
    s_tb_b3d = b3d;
    memcpy(s_tb_twin, tw, sizeof tw);
    s_tb_bank_tex = s_selected_bank_tex;
    s_tb_bank_live_clut = s_selected_bank_live_clut;
    s_tb_hd_tex = hd_tex;
    s_tb_patch = s_draw_patch;
    s_tb_palette = s_prim_palette;
  }
  s_tb_flush_after = flush_after;
}

// One textured triangle into the textured batch. rgb: modulation colour per
// vertex, 0..1 of 255.
// The modulation planes of the shaded triangle being queued (see the vertex
// layout), when s_tex_plane_on.
static int32_t s_tex_plane[7];
static int s_tex_plane_on;
static const int32_t kNoTexPlane[7] = {0, 0, 0, 0, 0, 0, 0};

static void gpu_textured_triangle(const float* xs_in, const float* ys_in, float* us, float* vs,
                                  const float (*rgb_in)[3], uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw,
                                  int mode, const int* caller_limits) {
  const int dither = s_dither_mode && s_dither_bit && !raw && !s_prim_rect;
  const int precise = s_pc_valid.load(std::memory_order_relaxed);
  const int has_depth = precise && s_pz_valid;
  float xs[3] = {xs_in[0], xs_in[1], xs_in[2]}, ys[3] = {ys_in[0], ys_in[1], ys_in[2]};
  float rgb[3][3];
  memcpy(rgb, rgb_in, sizeof rgb);
  if (precise && !s_prim_rect) {
    float uvb[9] = {us[0], vs[0], 0, us[1], vs[1], 0, us[2], vs[2], 0};
    if (seam_grow(xs, ys, &rgb[0][0], 3, has_depth ? s_pz : nullptr, s_pq_valid ? s_pq : nullptr, uvb, 3)) {
      for (int i = 0; i < 3; i++) {
        us[i] = uvb[i * 3];
        vs[i] = uvb[i * 3 + 1];
      }
    }
  }
  int filter = s_tex_filter.load(std::memory_order_relaxed);
  if (s_selected_bank_tex) {
    filter = 0;
  } else {
    const int is3d = precise || s_pq_valid;
    if (!is3d && filter == 2) filter = 0;
    if (is3d && s_tex_lod) filter += 16;
  }
  int lim[4];
  if (caller_limits)
    memcpy(lim, caller_limits, sizeof lim);
  else
    triangle_limits(us, vs, lim);
  const float px = static_cast<float>((page & 15) * 64), py = static_cast<float>(((page >> 4) & 1) * 256);
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  count_prim();
  s_scene_prims_tex++;
  if (s_up_nrects) flush_cpu_upload();
  if (s_selected_bank_tex) {
    if (s_selected_bank_live_clut) flush_pack_if_sampling(-1, 0, 0, 0, 0, nullptr);
  } else {
    const int window = s_tw_mask_x || s_tw_mask_y;
    // A palette from the CLUT cache's copy reads no CLUT row.
    flush_pack_if_sampling(static_cast<int>(px), static_cast<int>(py), depth, s_prim_palette ? -1 : clut_x, clut_y,
                           window ? nullptr : lim);
  }
  const uint32_t twin_bits = static_cast<uint32_t>(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);

  // HD replacement: only while the CPU VRAM keeps the native texels.
  GpuHdTextureImage img{};
  int have_img = 0;
  GLuint hd_tex = 0;
  float hd_src[4] = {0, 0, 0, 0};
  int hd_mode = 0;
  if (s_hd_native_authority.load(std::memory_order_relaxed) && !s_selected_bank_tex &&
      gpu_hd_textures_acquire_gl_draw(page, clut_x, clut_y, lim, twin_bits, mode >= 0, &img)) {
    have_img = 1;
    hd_tex = gl_hd_cache_texture(&img);
    if (hd_tex) {
      gpu_hd_textures_note_applied();
      hd_mode = img.kind;
      hd_src[0] = static_cast<float>(img.origin_u);
      hd_src[1] = static_cast<float>(img.origin_v);
      hd_src[2] = static_cast<float>(img.extent_u);
      hd_src[3] = static_cast<float>(img.extent_v);
    }
  }

  prim_bookkeeping(xs, ys, 3, precise);
  if (s_fb_n) {
    batch_site_note(4965);
    flush_flat_batch_impl();
  }
  const int gate = wide_backdrop_gate(xs, 3, 1);
  const int dcode = triangle_depth(mode, has_depth);
  const int b3d = s_bcls_on && has_depth;
  tex_prepare(mode, gate, dcode, b3d, hd_tex);
  const float semi = static_cast<float>((mode >= 0 ? mode + 1 : 0) + (dither ? 8 : 0));
  const float twin = static_cast<float>(twin_bits);
  // (Level 0 also leaves out texture windows, shading planes and perspective
  // colours.)
  const int extras = (filter & 15) == 1 || (twin_bits & 1023) != 0 || s_tex_plane_on || (has_depth && s_pgxp_cpersp);
  const int level = (hd_mode || (filter & 15) >= 2 || (filter & 16)) ? 2 : extras;
  if (level > s_tb_level) s_tb_level = level;
  for (int i = 0; i < 3; i++) {
    float* v = &s_tb[s_tb_n * kTexVertexFloats];
    const float alpha = has_depth && s_pz[i] > 0 ? tex_depth_alpha(s_pz[i], s_pgxp_cpersp) : 1.0f;
    const float vals[kTexVertexFloats] = {xs[i],
                                          ys[i],
                                          us[i],
                                          vs[i],
                                          rgb[i][0],
                                          rgb[i][1],
                                          rgb[i][2],
                                          alpha,
                                          px,
                                          py,
                                          static_cast<float>(clut_x),
                                          static_cast<float>(clut_y),
                                          static_cast<float>(depth),
                                          static_cast<float>(raw ? 1 : 0),
                                          static_cast<float>(lim[0]),
                                          static_cast<float>(lim[1]),
                                          static_cast<float>(lim[2]),
                                          static_cast<float>(lim[3]),
                                          semi,
                                          s_pq_valid ? s_pq[i] : 0.0f,
                                          twin,
                                          hd_src[0],
                                          hd_src[1],
                                          hd_src[2],
                                          hd_src[3],
                                          static_cast<float>(hd_mode),
                                          static_cast<float>(filter)};
    memcpy(v, vals, sizeof vals);
    memcpy(v + kTexPlaneOffset, s_tex_plane_on ? s_tex_plane : kNoTexPlane, sizeof s_tex_plane);
    s_tb_n++;
  }
  if (FILE* log = pgxp_tri_log()) {
    fprintf(log, "T %d %d %d", dcode, mode, has_depth);
    for (int i = 0; i < 3; i++) fprintf(log, " %.3f %.3f %.1f", xs[i], ys[i], has_depth ? s_pz[i] : 0.0f);
    fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
  }
  if (s_tb_flush_after) {
    tex_site_note(5060);
    flush_tex_batch_impl();
  }
  if (have_img) gpu_hd_textures_release_image(&img);
}

// Rectangle limits per axis from its two end coordinates (the texel at
// the far end is never reached).
static void rect_axis(int* c0, int* c1, int* lo_out, int* hi_out) {
  int lo = *c0 < *c1 ? *c0 : *c1, hi = *c0 < *c1 ? *c1 : *c0;
  if (*c1 > *c0 && lo < hi) hi--;
  if (*c1 < *c0 && lo < hi) lo++;
  same_block(&lo, &hi);
  *lo_out = lo;
  *hi_out = hi;
}

static void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                              uint16_t clut_y, uint16_t page, int mode) {
  if (w <= 0 || h <= 0) return;
  s_prim_rect = 1;
  int lim[4];
  rect_axis(&u0, &u1, &lim[0], &lim[2]);
  rect_axis(&v0, &v1, &lim[1], &lim[3]);
  const float fx0 = static_cast<float>(x), fy0 = static_cast<float>(y);
  const float fx1 = static_cast<float>(x + w), fy1 = static_cast<float>(y + h);
  const float m[3] = {s_mod_r / 255.0f, s_mod_g / 255.0f, s_mod_b / 255.0f};
  const float rgb[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
  const float U0 = static_cast<float>(u0), U1 = static_cast<float>(u1);
  const float V0 = static_cast<float>(v0), V1 = static_cast<float>(v1);
  {
    const float xs[3] = {fx0, fx1, fx0}, ys[3] = {fy0, fy0, fy1};
    float us[3] = {U0, U1, U0}, vs[3] = {V0, V0, V1};
    gpu_textured_triangle(xs, ys, us, vs, rgb, page, clut_x, clut_y, s_mod_raw, mode, lim);
  }
  {
    const float xs[3] = {fx1, fx0, fx1}, ys[3] = {fy0, fy1, fy1};
    float us[3] = {U1, U0, U1}, vs[3] = {V0, V1, V1};
    gpu_textured_triangle(xs, ys, us, vs, rgb, page, clut_x, clut_y, s_mod_raw, mode, lim);
  }
  s_prim_rect = 0;
}

// ---- slots --------------------------------------------------------------------

static void glb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
  // The shadow cells spoke of the CPU VRAM before.
  shadow_clear();
  // A render-thread table swap: the surface stays as drawn (a native upload
  // over it would lose what it holds above 1x), the CLUT cache as it was.
  if (s_rth_swapping) return;
  gl_clut_reset();
  s_up_nrects = 0;
  up_add(0, 0, 1023, 511);
}

static void glb_set_scale(int scale) {
  s_req_scale = scale <= 0 ? 1 : (scale > 32 ? 32 : scale);
  sw_renderer_set_scale(1);
}

static int glb_scale() { return s_out_scale; }

static void glb_set_texture_filter(int filter, int second) {
  s_tex_filter.store(filter >= 0 && filter < 4 ? filter : 0, std::memory_order_relaxed);
  sw_set_texture_filter(s_tex_filter.load(std::memory_order_relaxed) != 0, second);
}

static int glb_texture_filter() { return s_tex_filter.load(std::memory_order_relaxed); }

static void glb_set_semi_transparency(int enabled, int mode) {
  s_semi_en = enabled;
  s_semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

static void glb_set_mask_bits(int set_mask, int check_mask) {
  if ((check_mask != 0) != (s_mask_check != 0)) {
    if (s_fb_n) {
      batch_site_note(5378);
      flush_flat_batch_impl();
    }
    if (s_tb_n) {
      tex_site_note(5379);
      flush_tex_batch_impl();
    }
    if (check_mask && s_raster_ok) {
      if (s_up_nrects) flush_cpu_upload();
      if (!s_stencil_valid) rebuild_mask_stencils();
    }
  }
  s_mask_set = set_mask != 0;
  s_mask_check = check_mask != 0;
  sw_set_mask_bits(set_mask, check_mask);
}

static void glb_set_texture_window(uint32_t window) {
  s_tw_mask_x = window & 31;
  s_tw_mask_y = (window >> 5) & 31;
  s_tw_off_x = (window >> 10) & 31;
  s_tw_off_y = (window >> 15) & 31;
  sw_set_texture_window(window);
}

static void glb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r;
  s_mod_g = g;
  s_mod_b = b;
  s_mod_raw = raw;
  sw_set_color_modulation(r, g, b, raw);
}

static void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
  if (valid) {
    const int32_t v[6] = {x0, y0, x1, y1, x2, y2};
    for (int i = 0; i < 3; i++) {
      s_pc_x[i] = static_cast<float>(v[i * 2]) / 65536.0f;
      s_pc_y[i] = static_cast<float>(v[i * 2 + 1]) / 65536.0f;
    }
  }
  s_pc_valid.store(valid != 0, std::memory_order_relaxed);
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

static void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_pq[0] = q0;
  s_pq[1] = q1;
  s_pq[2] = q2;
  s_pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

static void glb_set_dither(int flag) { s_dither_bit = flag != 0; }

void gl_projected_textured_triangle(const float* xs, const float* ys, float* us, float* vs, const float (*rgb)[3],
                                    const float* q, int perspective, uint16_t page, uint16_t clut_x, uint16_t clut_y,
                                    int raw, int mode) {
  for (int i = 0; i < 3; i++) {
    s_pc_x[i] = xs[i];
    s_pc_y[i] = ys[i];
    s_pq[i] = q[i];
  }
  s_pc_valid.store(1, std::memory_order_relaxed);
  s_pq_valid = perspective && q[0] > 0 && q[1] > 0 && q[2] > 0;
  gpu_textured_triangle(xs, ys, us, vs, rgb, page, clut_x, clut_y, raw, mode, nullptr);
  s_pz_valid = 0;
}

void gl_projected_done() { clear_pgxp(); }

static void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  s_pz[0] = z0;
  s_pz[1] = z1;
  s_pz[2] = z2;
  s_pz_valid = valid && z0 > 0 && z1 > 0 && z2 > 0;
}

static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (pgxp_depth_used() && (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2))
    pgxp_depth_request_clear(1);
  if (s_fb_n) {
    batch_site_note(5426);
    flush_flat_batch_impl();
  }
  if (s_tb_n) {
    tex_site_note(5426);
    flush_tex_batch_impl();
  }
  s_area_x1 = x1;
  s_area_y1 = y1;
  s_area_x2 = x2;
  s_area_y2 = y2;
  sw_set_draw_area(x1, y1, x2, y2);
}

static void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

static void glb_set_draw_offset(int x, int y) {
  if (s_fb_n) {
    batch_site_note(5428);
    flush_flat_batch_impl();
  }
  if (s_tb_n) {
    tex_site_note(5428);
    flush_tex_batch_impl();
  }
  s_off_x = x;
  s_off_y = y;
  sw_set_draw_offset(x, y);
}

static void fill_segment(int x, int y, int w, int h, const float* rgb) {
  const int S = s_hr_scale;
  p_glScissor(x * S, y * S, w * S, h * S);
  p_glClearColor(rgb[0], rgb[1], rgb[2], 0.0f);
  p_glStencilMask(255);
  p_glClearStencil(0);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pack_dirty_add(x, y, x + w - 1, y + h - 1);
  if (!cpu_authority()) dirty_add(&s_cpu_dirty, x, y, x + w - 1, y + h - 1);
}

static void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (pass_refuse_write("fill", x, y, w, h)) return;
  gl_clut_note_rect(x, y, w, h);
  if (pgxp_depth_used()) pgxp_depth_request_clear(2);
  const int sw = sw_draws_untextured();
  if (sw) sw_fill_rect(x, y, w, h, colour);
  if (!s_raster_ok || w < 1 || h < 1) return;
  int shadow = 0;
  if (!sw) {
    // The fill wraps at the edges of VRAM, as below.
    const int fx = x & 1023, fy = y & 511, fw = w > 1024 ? 1024 : w, fh = h > 512 ? 512 : h;
    const int xe = fx + fw - 1, ye = fy + fh - 1;
    shadow = (shadow_box_wanted(fx, fy, xe, ye) | (xe > 1023 && shadow_box_wanted(0, fy, xe - 1024, ye)) |
              (ye > 511 && shadow_box_wanted(fx, 0, xe, ye - 512)) |
              (xe > 1023 && ye > 511 && shadow_box_wanted(0, 0, xe - 1024, ye - 512))) &&
             shadow_on();
  }
  if (s_fb_n) {
    batch_site_note(5190);
    flush_flat_batch_impl();
  }
  if (s_tb_n) {
    tex_site_note(5191);
    flush_tex_batch_impl();
  }
  if (s_up_nrects) flush_cpu_upload();
  const int ux = x, uy = y, uw = w, uh = h;
  x &= 1023;
  y &= 511;
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  float rgb[3];
  for (int i = 0; i < 3; i++) {
    const uint32_t k = (colour >> (i * 5)) & 31u;
    rgb[i] = s_accurate_blend ? static_cast<float>(k) * 8.0f / 255.0f : static_cast<float>(k) / 31.0f;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glEnable(GL_SCISSOR_TEST);
  const int w0 = x + w > 1024 ? 1024 - x : w, h0 = y + h > 512 ? 512 - y : h;
  const int segs[4][4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
  s_shadow_drawn = shadow;
  for (const auto& g : segs)
    if (g[2] > 0 && g[3] > 0) fill_segment(g[0], g[1], g[2], g[3], rgb);
  s_shadow_drawn = 0;
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The windows' clears bind their own targets and leave the surface
  // unbound, so they follow every piece of the surface's clear.
  if (hq_window_path())
    for (const auto& g : segs)
      if (g[2] > 0 && g[3] > 0) hq_fill_segment(g[0], g[1], g[2], g[3], rgb);
  if (!cpu_authority()) s_gpu_dirty = 1;
  coh_record(kCohFill, ux, uy, ux + uw - 1, uy + uh - 1);
  if (shadow) sw_fill_rect(ux, uy, uw, uh, colour);
}

static void prim_positions(const int* ix, const int* iy, float* xs, float* ys) {
  const int precise = s_pc_valid.load(std::memory_order_relaxed);
  for (int i = 0; i < 3; i++) {
    xs[i] = precise ? s_pc_x[i] : static_cast<float>(ix[i]);
    ys[i] = precise ? s_pc_y[i] : static_cast<float>(iy[i]);
  }
}

// Every writing slot notes its box for the CLUT cache before anything
// draws it (gl_clut_cache.h).
static void note_points(const int* xs, const int* ys, int n) {
  int box[4];
  points_box(xs, ys, n, box);
  gl_clut_note_draw(box[0], box[1], box[2], box[3]);
}

static void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  const int ix[3] = {x0, x1, x2}, iy[3] = {y0, y1, y2};
  note_points(ix, iy, 3);
  const int sw = sw_draws_untextured();
  if (sw) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  const int shadow = !sw && shadow_wanted_pts(ix, iy, 3);
  if (s_raster_ok) {
    float xs[3], ys[3];
    prim_positions(ix, iy, xs, ys);
    const float c[3] = {c5(colour), c5(colour >> 5), c5(colour >> 10)};
    const float rgb[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    s_shadow_drawn = shadow;
    gpu_geometry_tri(xs, ys, rgb);
    s_shadow_drawn = 0;
  }
  if (shadow) shadow_draw([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); });
  clear_pgxp();
}

// The console steps an attribute over a triangle with gradients of 12
// fraction bits, truncated, from the first vertex, rounding from a half up.
// The values of that stepping at the three vertices (less the half, which
// the programs add back before they floor): interpolated linearly by GL they
// give the console's value at every pixel, where exact gradients would drift
// from it across the triangle.
// plane, when given, takes the base (with the half) and the x and y steps.
static void console_attribute(const int* x, const int* y, const int* a, float* out, int32_t* plane = nullptr) {
  int i1 = 1, i2 = 2;
  int64_t area = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(y[1] - y[0]) * (x[2] - x[0]);
  if (plane) {
    plane[0] = (a[0] << 12) + 2048;
    plane[1] = plane[2] = 0;
  }
  if (area == 0) {
    for (int i = 0; i < 3; i++) out[i] = static_cast<float>(a[i]);
    return;
  }
  if (area < 0) {
    i1 = 2;
    i2 = 1;
    area = -area;
  }
  const int64_t dx1 = x[i1] - x[0], dy1 = y[i1] - y[0], dx2 = x[i2] - x[0], dy2 = y[i2] - y[0];
  const int64_t d1 = a[i1] - a[0], d2 = a[i2] - a[0];
  const int64_t gx = ((d1 * dy2 - d2 * dy1) * 4096) / area;
  const int64_t gy = ((d2 * dx1 - d1 * dx2) * 4096) / area;
  if (plane) {
    // Both fit: the differences are under 256 and the triangle under
    // 1024 x 512.
    plane[1] = static_cast<int32_t>(gx);
    plane[2] = static_cast<int32_t>(gy);
  }
  for (int i = 0; i < 3; i++) {
    const int64_t v = ((int64_t)a[0] << 12) + gx * (x[i] - x[0]) + gy * (y[i] - y[0]);
    out[i] = static_cast<float>(static_cast<double>(v) / 4096.0);
  }
}

// Gouraud colours (0xBBGGRR per vertex) as the console steps them, /255;
// planes, when given, takes the colour planes in the vertex layout.
static void console_colours(const int* x, const int* y, const uint32_t* c, float (*rgb)[3],
                            int32_t* planes = nullptr) {
  if (planes) {
    planes[0] = x[0];
    planes[1] = y[0];
  }
  for (int k = 0; k < 3; k++) {
    const int a[3] = {static_cast<int>((c[0] >> (8 * k)) & 255), static_cast<int>((c[1] >> (8 * k)) & 255),
                      static_cast<int>((c[2] >> (8 * k)) & 255)};
    float v[3];
    int32_t p[3];
    console_attribute(x, y, a, v, p);
    if (planes) {
      planes[2 + k] = p[0];
      planes[5 + k] = p[1];
      planes[8 + k] = p[2];
    }
    for (int i = 0; i < 3; i++) rgb[i][k] = v[i] / 255.0f;
  }
}

static void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                      uint32_t c2) {
  const int ix[3] = {x0, x1, x2}, iy[3] = {y0, y1, y2};
  note_points(ix, iy, 3);
  const int sw = sw_draws_untextured();
  if (sw) sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  const int shadow = !sw && shadow_wanted_pts(ix, iy, 3);
  s_shadow_drawn = shadow;
  if (s_raster_ok) {
    float xs[3], ys[3];
    prim_positions(ix, iy, xs, ys);
    const uint32_t cs[3] = {c0, c1, c2};
    float rgb[3][3];
    if (s_pc_valid.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) rgb[i][k] = c8(cs[i] >> (8 * k));
    } else {
      console_colours(ix, iy, cs, rgb, s_geo_plane);
      s_geo_plane_on = 1;
    }
    s_prim_shaded = 1;
    gpu_geometry_tri(xs, ys, rgb);
    s_prim_shaded = 0;
    s_geo_plane_on = 0;
  }
  s_shadow_drawn = 0;
  if (shadow) shadow_draw([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
  clear_pgxp();
}

// Textured operations: which renderers draw, in order.
static void textured_dispatch(int* sw_before, int* gl, int* sw_after) {
  if (s_raster_ok) depth24_upload_policy();
  *sw_before = *gl = *sw_after = 0;
  if (!s_raster_ok) {
    *sw_before = 1;
    return;
  }
  if (gl_draws_textured_only()) {
    *gl = 1;
    return;
  }
  *gl = 1;
  if (s_hd_native_authority.load(std::memory_order_relaxed))
    *sw_after = 1;
  else
    *sw_before = 1;
}

static void with_faithful(int on, void (*draw)(const void*), const void* arg) {
  const int saved = sw_faithful_authority();
  if (on) sw_set_faithful_authority(1);
  draw(arg);
  if (on) sw_set_faithful_authority(saved);
}

struct TexTriArgs {
  int x[3], y[3], u[3], v[3];
  uint32_t c[3];
  uint16_t clut_x, clut_y, page;
  int raw, shaded;
};

static void sw_tex_tri(const void* p) {
  const TexTriArgs* a = static_cast<const TexTriArgs*>(p);
  if (a->shaded)
    sw_draw_shaded_textured_triangle(a->x[0], a->y[0], a->u[0], a->v[0], a->c[0], a->x[1], a->y[1], a->u[1],
                                     a->v[1], a->c[1], a->x[2], a->y[2], a->u[2], a->v[2], a->c[2], a->clut_x,
                                     a->clut_y, a->page, a->raw);
  else
    sw_draw_textured_triangle(a->x[0], a->y[0], a->u[0], a->v[0], a->x[1], a->y[1], a->u[1], a->v[1], a->x[2],
                              a->y[2], a->u[2], a->v[2], a->clut_x, a->clut_y, a->page);
}

static void gl_tex_tri(const TexTriArgs& a) {
  float xs[3], ys[3], us[3], vs[3];
  prim_positions(a.x, a.y, xs, ys);
  float rgb[3][3];
  for (int i = 0; i < 3; i++) {
    us[i] = static_cast<float>(a.u[i]);
    vs[i] = static_cast<float>(a.v[i]);
    for (int k = 0; k < 3; k++)
      rgb[i][k] = a.shaded ? c8(a.c[i] >> (8 * k)) : static_cast<float>(k == 0 ? s_mod_r : k == 1 ? s_mod_g : s_mod_b) / 255.0f;
  }
  if (s_pc_valid.load(std::memory_order_relaxed) || s_pq_valid) {
    gpu_textured_triangle(xs, ys, us, vs, rgb, a.page, a.clut_x, a.clut_y, a.raw, blend_mode(), nullptr);
    return;
  }
  // Integer geometry: the console's own stepping of coordinates and colours,
  // within the limits of the integer coordinates.
  int lim[4];
  triangle_limits(us, vs, lim);
  console_attribute(a.x, a.y, a.u, us);
  console_attribute(a.x, a.y, a.v, vs);
  if (a.shaded) {
    int32_t planes[11];
    console_colours(a.x, a.y, a.c, rgb, planes);
    for (int k = 0; k < 3; k++) {
      const uint32_t gx = static_cast<uint32_t>(planes[5 + k]), gy = static_cast<uint32_t>(planes[8 + k]);
      const uint32_t at0 = static_cast<uint32_t>(planes[2 + k]) - gx * static_cast<uint32_t>(planes[0]) -
                           gy * static_cast<uint32_t>(planes[1]);
      s_tex_plane[k] = static_cast<int32_t>((gx & 0xFFFFFu) | (at0 & 0xFFFu) << 20);
      s_tex_plane[3 + k] = static_cast<int32_t>((gy & 0xFFFFFu) | (at0 >> 12 & 0xFFu) << 20);
    }
    s_tex_plane[6] = 1;
    s_tex_plane_on = 1;
  }
  gpu_textured_triangle(xs, ys, us, vs, rgb, a.page, a.clut_x, a.clut_y, a.raw, blend_mode(), lim);
  s_tex_plane_on = 0;
}

// The CLUT cache's part of a textured slot, before anything draws: the
// rule, the primitive's own box, then where its palette comes from.
static GLuint clut_cache_prim(int clut_x, int clut_y, uint16_t page, int x0, int y0, int x1, int y1) {
  gl_clut_prim(clut_x, clut_y, page);
  if (x0 <= x1 && y0 <= y1) gl_clut_note_draw(x0, y0, x1, y1);
  return s_selected_bank_tex ? 0 : gl_clut_source(page);
}

static void run_textured_tri(const TexTriArgs& a) {
  int pbox[4];
  points_box(a.x, a.y, 3, pbox);
  const GLuint palette = clut_cache_prim(a.clut_x, a.clut_y, a.page, pbox[0], pbox[1], pbox[2], pbox[3]);
  int before, gl, after;
  textured_dispatch(&before, &gl, &after);
  const int faithful = s_hd_native_authority.load(std::memory_order_relaxed);
  int shadow = 0;
  // The software renderer draws shadow cells with the palette in VRAM, not
  // with a copy the cache kept.
  if (gl && !before && !after && !palette && shadow_wanted_pts(a.x, a.y, 3)) {
    // The texels stay within the vertices' limits, as GL samples them.
    const float us[3] = {float(a.u[0]), float(a.u[1]), float(a.u[2])};
    const float vs[3] = {float(a.v[0]), float(a.v[1]), float(a.v[2])};
    int lim[4];
    triangle_limits(us, vs, lim);
    shadow = shadow_texels_ok(nullptr, a.page, a.clut_x, a.clut_y, lim[0], lim[1], lim[2], lim[3]);
  }
  if (before) with_faithful(faithful, sw_tex_tri, &a);
  s_shadow_drawn = shadow;
  s_prim_palette = palette;
  if (gl) gl_tex_tri(a);
  s_prim_palette = 0;
  s_shadow_drawn = 0;
  if (after) with_faithful(faithful, sw_tex_tri, &a);
  if (shadow) shadow_draw([&] { sw_tex_tri(&a); });
  clear_pgxp();
}

static void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                       int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  const TexTriArgs a = {{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {0, 0, 0},
                        clut_x,       clut_y,       page,         s_mod_raw,    0};
  run_textured_tri(a);
}

static void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                              int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
  const TexTriArgs a = {{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {c0, c1, c2},
                        clut_x,       clut_y,       page,         raw,          1};
  run_textured_tri(a);
}

static void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (w > 0 && h > 0) gl_clut_note_draw(x, y, x + w - 1, y + h - 1);
  const int sw = sw_draws_untextured();
  if (sw) sw_draw_flat_rect(x, y, w, h, colour);
  if (!s_raster_ok || w <= 0 || h <= 0) return;
  const int shadow = !sw && shadow_wanted(x, y, x + w - 1, y + h - 1);
  const float c[3] = {c5(colour), c5(colour >> 5), c5(colour >> 10)};
  const float rgb[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
  const float fx0 = static_cast<float>(x), fy0 = static_cast<float>(y);
  const float fx1 = static_cast<float>(x + w), fy1 = static_cast<float>(y + h);
  const float xa[3] = {fx0, fx1, fx0}, ya[3] = {fy0, fy0, fy1};
  const float xb[3] = {fx1, fx0, fx1}, yb[3] = {fy0, fy1, fy1};
  s_prim_rect = 1;
  s_shadow_drawn = shadow;
  gpu_geometry_tri(xa, ya, rgb);
  // One primitive, two triangles.
  s_scene_prims--;
  s_bdg_prims--;
  gpu_geometry_tri(xb, yb, rgb);
  s_shadow_drawn = 0;
  s_prim_rect = 0;
  if (shadow) shadow_draw([&] { sw_draw_flat_rect(x, y, w, h, colour); });
}

struct TexRectArgs {
  int x, y, w, h, u0, v0, u1, v1;
  uint16_t clut_x, clut_y, page;
  int scaled;
};

static void sw_tex_rect(const void* p) {
  const TexRectArgs* a = static_cast<const TexRectArgs*>(p);
  if (a->scaled)
    sw_draw_textured_rect_scaled(a->x, a->y, a->w, a->h, a->u0, a->v0, a->u1, a->v1, a->clut_x, a->clut_y, a->page);
  else
    sw_draw_textured_rect(a->x, a->y, a->w, a->h, a->u0, a->v0, a->clut_x, a->clut_y, a->page);
}

// The u (or v) range a rectangle samples from c0 over n texels, the whole
// page where it wraps or runs backwards.
static void rect_texel_range(int c0, int n, int flip, int* lo, int* hi) {
  *lo = 0, *hi = 255;
  if (!flip && n > 0 && c0 + n - 1 <= 255) *lo = c0, *hi = c0 + n - 1;
}

static void run_textured_rect(const TexRectArgs& a) {
  // The cache's rule as the software renderer meets it: an empty sprite
  // takes part, an empty scaled one not.
  GLuint palette = 0;
  if (!a.scaled || (a.w > 0 && a.h > 0))
    palette = clut_cache_prim(a.clut_x, a.clut_y, a.page, a.x, a.y, a.x + a.w - 1, a.y + a.h - 1);
  int before, gl, after;
  textured_dispatch(&before, &gl, &after);
  const int faithful = s_hd_native_authority.load(std::memory_order_relaxed);
  int shadow = 0;
  if (gl && !before && !after && !palette && a.w > 0 && a.h > 0 &&
      shadow_wanted(a.x, a.y, a.x + a.w - 1, a.y + a.h - 1)) {
    int u0, u1, v0, v1;
    if (a.scaled) {
      u0 = a.u0 < a.u1 ? a.u0 : a.u1, u1 = a.u0 < a.u1 ? a.u1 : a.u0;
      v0 = a.v0 < a.v1 ? a.v0 : a.v1, v1 = a.v0 < a.v1 ? a.v1 : a.v0;
      u0 = u0 < 0 ? 0 : u0, v0 = v0 < 0 ? 0 : v0, u1 = u1 > 255 ? 255 : u1, v1 = v1 > 255 ? 255 : v1;
    } else {
      rect_texel_range(a.u0, a.w, (a.page >> 12) & 1, &u0, &u1);
      rect_texel_range(a.v0, a.h, (a.page >> 13) & 1, &v0, &v1);
    }
    const int box[4] = {a.x, a.y, a.x + a.w - 1, a.y + a.h - 1};
    shadow = u0 <= u1 && v0 <= v1 && shadow_texels_ok(box, a.page, a.clut_x, a.clut_y, u0, v0, u1, v1);
  }
  if (before) with_faithful(faithful, sw_tex_rect, &a);
  s_shadow_drawn = shadow;
  if (gl) {
    int u0 = a.u0, v0 = a.v0, u1 = a.u1, v1 = a.v1;
    if (!a.scaled) {
      // Flip bits of the draw mode: the coordinate runs backwards, from one
      // texel over in x (as the console samples u + 1 - k).
      const int fx = (a.page >> 12) & 1, fy = (a.page >> 13) & 1;
      u0 = fx ? a.u0 + 1 : a.u0;
      u1 = fx ? a.u0 + 1 - a.w : a.u0 + a.w;
      v1 = fy ? a.v0 - a.h : a.v0 + a.h;
    }
    s_prim_palette = palette;
    gpu_textured_rect(a.x, a.y, a.w, a.h, u0, v0, u1, v1, a.clut_x, a.clut_y, a.page, blend_mode());
    s_prim_palette = 0;
  }
  s_shadow_drawn = 0;
  if (after) with_faithful(faithful, sw_tex_rect, &a);
  if (shadow) shadow_draw([&] { sw_tex_rect(&a); });
}

static void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t page) {
  const TexRectArgs a = {x, y, w, h, u, v, 0, 0, clut_x, clut_y, page, 0};
  run_textured_rect(a);
}

static void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  const TexRectArgs a = {x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, 1};
  run_textured_rect(a);
}

static void glb_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  const int ix[2] = {x0, x1}, iy[2] = {y0, y1};
  note_points(ix, iy, 2);
  const int sw = sw_draws_untextured();
  if (sw) sw_draw_line(x0, y0, x1, y1, colour);
  const int shadow = !sw && shadow_wanted_pts(ix, iy, 2);
  s_shadow_drawn = shadow;
  if (s_raster_ok) gpu_geometry_line(x0, y0, colour, x1, y1, colour);
  s_shadow_drawn = 0;
  if (shadow) shadow_draw([&] { sw_draw_line(x0, y0, x1, y1, colour); });
}

static void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  const int ix[2] = {x0, x1}, iy[2] = {y0, y1};
  note_points(ix, iy, 2);
  const int sw = sw_draws_untextured();
  if (sw) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  const int shadow = !sw && shadow_wanted_pts(ix, iy, 2);
  s_shadow_drawn = shadow;
  if (s_raster_ok) {
    s_prim_shaded = 1;
    gpu_geometry_line(x0, y0, c0, x1, y1, c1);
    s_prim_shaded = 0;
  }
  s_shadow_drawn = 0;
  if (shadow) shadow_draw([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); });
}

const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    gl_renderer_vram_upload_open,
    glb_wide_feedback_rect,
    glb_clut_cache,
    {nullptr, nullptr},
};

int gl_renderer_register_backend() {
  mod_texture_banks_set_forget_handler(gl_renderer_forget_texture_bank_range);
  return gr_register_backend(kGrBackendOpenGl, &GL_BACKEND);
}


// ---- mod texture banks ----------------------------------------------------------

// Banks replace VRAM as the texel source, so the CPU-side raster that mirrors
// VRAM in dual-raster mode would diverge: there they are allowed only when a
// netplay match's mod profile makes every peer use them.
int gl_renderer_texture_banks_supported() {
  if (!s_raster_ok || s_hd_native_authority.load(std::memory_order_relaxed)) return 0;
  if (!s_cpu_auth_dual.load(std::memory_order_relaxed)) return 1;
  return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks() ? 1 : 0;
}

static int select_bank(uint32_t word, int live_clut) {
  s_selected_bank_live_clut = 0;
  const uint32_t id = word & 0xFFFFu;
  if (id == 0) {
    s_selected_bank_tex = 0;
    return 1;
  }
  if (!gl_renderer_texture_banks_supported()) return 0;
  if (!s_bank_tex[id]) {
    int w = 0, h = 0;
    const uint16_t* px = mod_texture_bank_pixels(word, &w, &h);
    if (!px) return 0;
    GLint max_size = 0;
    p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (w < 1 || h < 1 || w > max_size || h > max_size) return 0;
    while (p_glGetError() != GL_NO_ERROR) {
    }
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint align = 4, row = 0;
    p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    if (p_glGetError() != GL_NO_ERROR) {
      p_glDeleteTextures(1, &t);
      s_bank_tex[id] = 0;
      return 0;
    }
    s_bank_tex[id] = t;
  }
  s_selected_bank_tex = s_bank_tex[id];
  if (live_clut) s_selected_bank_live_clut = 1;
  return 1;
}

int gl_renderer_select_texture_bank(uint32_t word) {
  gl_renderer_render_thread_sync("select_texture_bank");
  return select_bank(word, 0);
}

int gl_renderer_select_texture_bank_live_clut(uint32_t word) {
  gl_renderer_render_thread_sync("select_texture_bank_live_clut");
  return select_bank(word, 1);
}

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
  first &= 0xFFFFu;
  if (first == 0 || count == 0 || 65536u - first < count) return;
  gl_renderer_render_thread_sync("forget_texture_bank_range");
  const int ctx = gl_entry_points_loaded();
  if (ctx && s_raster_ok) {
    // No pending draw may refer to a texture about to go.
    flush_both();
    hq_drain();
  }
  for (uint32_t id = first; id < first + count; id++) {
    GLuint& t = s_bank_tex[id];
    if (!t) continue;
    if (t == s_selected_bank_tex) {
      s_selected_bank_tex = 0;
      s_selected_bank_live_clut = 0;
    }
    if (t == s_tb_bank_tex) {
      s_tb_bank_tex = 0;
      s_tb_bank_live_clut = 0;
    }
    if (ctx) p_glDeleteTextures(1, &t);
    t = 0;
  }
}

// ---- context ------------------------------------------------------------------

void gl_renderer_release_context() {
  s_fb_n = s_tb_n = 0;
  // Bank textures die with the context; they are made again on next selection.
  if (gl_entry_points_loaded())
    for (GLuint& t : s_bank_tex)
      if (t) p_glDeleteTextures(1, &t);
  std::memset(s_bank_tex, 0, sizeof s_bank_tex);
  s_selected_bank_tex = s_tb_bank_tex = 0;
  s_selected_bank_live_clut = s_tb_bank_live_clut = 0;
  pack_started_drop();
  gl_present_paths_release();
  gl_present_release_context();
  gl_fg_release(gl_entry_points_loaded());
  if (!gl_entry_points_loaded()) {
    hiw_release();
    wide_context_reset();
    dyn_release();
    gl_clut_release(0);
    hr_draw_fbos_release(0);
    s_raster_ok = 0;
    return;
  }
  hiw_release();
  wide_free_all();
  wide_context_reset();
  dyn_release();
  gl_clut_release(1);
  hr_draw_fbos_release(1);
  if (s_hr_fbo || s_hr_tex || s_hr_rb) {
    if (s_hr_fbo) p_glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_hr_tex) p_glDeleteTextures(1, &s_hr_tex);
    if (s_hr_rb) p_glDeleteRenderbuffers(1, &s_hr_rb);
    s_hr_fbo = s_hr_tex = s_hr_rb = 0;
  }
  gl_vram_release();
  gl_aux_surfaces_release();
  gl_programs_release();
  s_raster_ok = 0;
}

int gl_renderer_init_on_context(GlLookup lookup) {
  gl_renderer_release_context();
  s_scale_alloc_retries = 0;
  if (!gl_load_entry_points(lookup)) return 0;
  if (!gl_programs_build()) return 0;
  if (!gl_present_init_context(lookup)) {
    gl_renderer_release_context();
    return 0;
  }
  // The scale: the request under the GPU's limits and the memory budget.
  while (p_glGetError() != GL_NO_ERROR) {
  }
  GLint lim[4] = {0, 0, 0, 0};
  p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &lim[0]);
  p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &lim[1]);
  p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &lim[2]);
  while (p_glGetError() != GL_NO_ERROR) {
  }
  int max_dim = 0;
  for (GLint v : lim)
    if (v > 0 && (max_dim == 0 || v < max_dim)) max_dim = v;
  max_dim = gl_max_dim_from_env(getenv("PSX_GL_MAX_DIM"), max_dim);
  s_gl_max_dim = max_dim;
  s_vram_budget = gl_vram_budget_from_env(getenv("PSX_GL_VRAM_BUDGET_MB"));
  GlScaleChoice choice = gl_scale_rule(s_req_scale, max_dim, s_vram_budget, gl_hires_window_from_env(getenv("PSX_GL_HIRES_WINDOW")));
  if (choice.log[0]) fputs(choice.log, stdout);
  s_scale_clamp_reason = choice.reason;
  // Window mode keeps VRAM at 1x and draws the displayed columns at the
  // output scale.
  const int hiw = hiw_context_start(choice.hiw, choice.out_scale);
  int scale = hiw ? 1 : choice.hr_scale;
  for (;;) {
    if (!gl_test_surface_fails(scale) && hr_alloc_surface(scale, &s_hr_tex, &s_hr_rb, &s_hr_fbo)) {
      if (gl_aux_surfaces_build(scale)) break;
      p_glDeleteFramebuffers(1, &s_hr_fbo);
      p_glDeleteTextures(1, &s_hr_tex);
      p_glDeleteRenderbuffers(1, &s_hr_rb);
      s_hr_fbo = s_hr_tex = s_hr_rb = 0;
    }
    if (scale <= 1) {
      gl_renderer_release_context();
      return 0;
    }
    printf("tolvane: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * scale, 512 * scale,
           scale, scale - 1);
    s_scale_alloc_retries++;
    scale--;
  }
  s_hr_scale = s_out_scale = scale;
  if (hiw) s_out_scale = hiw_requested_scale();
  gl_update_shifts();
  // Dynamic resolution, when on, steps between 1x and the scale set up here
  // (not in window mode, in dual raster or at 1x).
  s_hr_alloc = scale;
  s_alloc_scale = 0;
  if (s_dyn_on && !hiw && !s_cpu_auth_dual.load(std::memory_order_relaxed) && scale > 1) {
    if (dyn_resources()) {
      s_alloc_scale = scale;
      printf("tolvane: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n", scale,
             scale);
    } else {
      printf("tolvane: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n", scale);
    }
  }
  gl_scratch_reset(1024 * scale < 2048 ? 1024 * scale : 2048, 512 * scale < 2048 ? 512 * scale : 2048);
  s_raster_ok = 1;
  s_stencil_valid = 0;
  pack_dirty_clear();
  shadow_clear();
  dirty_clear(&s_cpu_dirty);
  dirty_clear(&s_stencil_stale);
  s_gpu_dirty = 0;
  s_depth24_skip_up = 0;
  s_up_nrects = 0;
  up_add(0, 0, 1023, 511);
  gl_present_paths_reset();
  gl_rth_exec_reset();
  if (s_cpu_auth_dual.load(std::memory_order_relaxed))
    printf("tolvane: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)\n",
           s_out_scale, hiw ? " windowed" : "");
  else
    printf("tolvane: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU copy/upload)\n",
           s_out_scale, hiw ? " windowed" : "");
  printf("tolvane: GL textured batching = %s\n", gl_batch_policy_name());
  return s_out_scale;
}

int gl_renderer_requested_scale() { return s_req_scale; }

int gl_renderer_raster_ok() { return s_raster_ok; }

void gl_renderer_set_dual_raster(int on) {
  gl_renderer_render_thread_sync("set_cpu_auth_dual");
  s_cpu_auth_dual.store(on != 0, std::memory_order_relaxed);
  if (on) {
    s_gpu_dirty = 0;
    dirty_clear(&s_cpu_dirty);
  }
}

void gl_renderer_load_vram(const uint16_t* words) {
  gl_clut_note_rect(0, 0, 1024, 512);
  if (s_vram && words != s_vram) memcpy(s_vram, words, 1024 * 512 * 2);
  // Whatever the GL images held is replaced.
  s_gpu_dirty = 0;
  dirty_clear(&s_cpu_dirty);
  up_add(0, 0, 1023, 511);
}

int gl_renderer_read_surface(uint16_t* out) {
  if (!s_raster_ok) return 0;
  flush_both();
  if (s_up_nrects) flush_cpu_upload();
  pack_flush();
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured) {
  gl_renderer_render_thread_sync("scene_prim_counts");
  if (all) *all = s_scene_prims;
  if (textured) *textured = s_scene_prims_tex;
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
  gl_renderer_render_thread_sync("perf_prim_split");
  if (textured_share) *textured_share = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
  return s_scene_prims;
}

uint64_t gl_renderer_batch_diag(uint64_t out[9]) {
  gl_renderer_render_thread_sync("batch_diag");
  out[0] = s_batch_total;
  for (int i = 0; i < 8; i++) out[i + 1] = s_batch_reason[i];
  return s_batch_total;
}

int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity) {
  gl_renderer_render_thread_sync("batch_sites");
  if (capacity < 1) return 0;
  const SiteEntry* t = s_batch_sites[table == 0 ? 0 : 1];
  int n = 0;
  for (int i = 0; i < 128 && n < capacity; i++) {
    if (!t[i].code) continue;
    codes[n] = static_cast<int32_t>(t[i].code);
    counts[n] = t[i].count;
    n++;
  }
  return n;
}

// ---- frame generation's saved drawing state ---------------------------------------------------

void gl_draw_state_save(GlDrawState* st) {
  st->area[0] = s_area_x1, st->area[1] = s_area_y1, st->area[2] = s_area_x2, st->area[3] = s_area_y2;
  st->off[0] = s_off_x, st->off[1] = s_off_y;
  st->semi[0] = s_semi_en, st->semi[1] = s_semi_mode;
  st->mask[0] = s_mask_set, st->mask[1] = s_mask_check;
  st->tw[0] = s_tw_mask_x, st->tw[1] = s_tw_mask_y, st->tw[2] = s_tw_off_x, st->tw[3] = s_tw_off_y;
  st->mod[0] = s_mod_r, st->mod[1] = s_mod_g, st->mod[2] = s_mod_b, st->mod[3] = s_mod_raw;
  st->dither = s_dither_bit;
  st->wide_cur = g_wide_cur;
  st->wide_base = g_wide_cur_base;
  st->pc_valid = s_pc_valid.load(std::memory_order_relaxed);
  st->pq_valid = s_pq_valid;
  st->pz_valid = s_pz_valid;
  st->pack = s_pack_dirty;
  st->cpu = s_cpu_dirty;
  st->gpu_dirty = s_gpu_dirty;
}

void gl_draw_state_restore(const GlDrawState* st) {
  s_area_x1 = st->area[0], s_area_y1 = st->area[1], s_area_x2 = st->area[2], s_area_y2 = st->area[3];
  s_off_x = st->off[0], s_off_y = st->off[1];
  s_semi_en = st->semi[0], s_semi_mode = st->semi[1];
  s_mask_set = st->mask[0], s_mask_check = st->mask[1];
  s_tw_mask_x = st->tw[0], s_tw_mask_y = st->tw[1], s_tw_off_x = st->tw[2], s_tw_off_y = st->tw[3];
  s_mod_r = st->mod[0], s_mod_g = st->mod[1], s_mod_b = st->mod[2], s_mod_raw = st->mod[3];
  s_dither_bit = st->dither;
  g_wide_cur = st->wide_cur;
  g_wide_cur_base = st->wide_base;
  s_pc_valid.store(st->pc_valid, std::memory_order_relaxed);
  s_pq_valid = st->pq_valid;
  s_pz_valid = st->pz_valid;
  s_pack_dirty = st->pack;
  s_cpu_dirty = st->cpu;
  s_gpu_dirty = st->gpu_dirty;
  sw_set_semi_transparency(s_semi_en, s_semi_mode);
  sw_set_mask_bits(s_mask_set, s_mask_check);
  sw_set_draw_area(s_area_x1, s_area_y1, s_area_x2, s_area_y2);
  sw_set_draw_offset(s_off_x, s_off_y);
  sw_set_color_modulation(s_mod_r, s_mod_g, s_mod_b, s_mod_raw);
  sw_set_texture_window(uint32_t(s_tw_mask_x) | uint32_t(s_tw_mask_y) << 5 | uint32_t(s_tw_off_x) << 10 |
                        uint32_t(s_tw_off_y) << 15);
}
