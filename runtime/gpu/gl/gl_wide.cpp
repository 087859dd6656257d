// Native-wide surfaces and views (see gl_wide.h).
#include "runtime/gpu/gl/gl_wide.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gte/widescreen/widescreen.h"

// Keeps up to four GL surfaces wider than the 4:3 picture, one per VRAM base column, and draws,
// clears and reads them. A width must be configured first, for without one no surface is created;
// selecting a target then finds or allocates the surface for its base. Changes to target, view or
// contents first flush pending batches, so earlier primitives land under the state they were
// issued with. The slot arrays share one index, and a dirty list per slot notes where colour was
// written without its stencil.
int g_wide_w = 0, g_wide_off = 0;
GLuint g_wide_cur = 0;
// VRAM column that corresponds to the left edge of the centre. It is stored even when no surface
// could be had, so g_wide_cur alone tells whether a wide target is active.
int g_wide_cur_base = 0;
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
int s_wide_fast = 1;
int s_ws_ablate = 0;
uint64_t s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0, s_cw_fbo_creates = 0, s_bdg_applied = 0;
double s_cw_wide_ms = 0;
GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
// Base -1 marks a free slot. s_wide_as is the scale the surface was allocated at, which may differ
// from the present output scale, so pixel sizes must come from slot_scale.
int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4];
int s_dyn_wide_y0[4], s_dyn_wide_y1[4];
// Stencil rectangles of each surface that went stale (inclusive wide-local
// native px).
static DirtyRect s_wide_stencil_dirty[4];
// Keeps the size warning to one line per configured width; a new width or a new context arms it
// again.
static int s_wide_refused_logged = 0;

// The feedback program and its locations.
static GLuint s_fb_prog = 0;
// A failed build is remembered so that it is not repeated for every feedback rectangle; only a
// context reset allows another try.
static int s_fb_prog_failed = 0;
static GLint s_fbu_rect = -1, s_fbu_size = -1, s_fbu_src = -1, s_fbu_dst_scale = -1, s_fbu_src_delta = -1,
             s_fbu_mod = -1, s_fbu_raw = -1, s_fbu_accurate = -1;

// Builds the quad from gl_VertexID alone: vertices 0 to 3 are the corners (x0,y0), (x1,y0),
// (x0,y1), (x1,y1) in triangle strip order. u_rect is in wide-local native pixels and u_size
// scales it to clip space, so the shader doesn't depend on the surface scale.
static const char* kFeedbackVs =
    "#version 330 core\n"
    "uniform vec4 u_rect;\n"
    "uniform vec2 u_size;\n"
    "void main() {\n"
    "  vec2 c = vec2((gl_VertexID & 1) != 0 ? u_rect.z : u_rect.x, (gl_VertexID & 2) != 0 ? u_rect.w : u_rect.y);\n"
    "  gl_Position = vec4(c.x / u_size.x * 2.0 - 1.0, c.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// The source texel under the fragment (the source may have another scale),
// transparent black dropped, each channel back to the console's 5 bits and
// out in the surface's basis, modulated unless raw.
static const char* kFeedbackFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform float u_dst_scale;\n"
    "uniform vec2 u_src_delta;\n"
    "uniform vec3 u_mod;\n"
    "uniform int u_raw;\n"
    "uniform int u_accurate;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  float ss = float(textureSize(u_src, 0).y) / 512.0;\n"
    "  vec2 p = (gl_FragCoord.xy / u_dst_scale + u_src_delta) * ss;\n"
    "  vec4 t = texelFetch(u_src, ivec2(floor(p)), 0);\n"
    "  vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);\n"
    "  if (k == vec3(0.0) && t.a < 0.5) discard;\n"
    "  vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "  if (u_raw == 0) c = min(c * u_mod / 255.0 * 2.0, vec3(1.0));\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

namespace {
// Adds the CPU time of the enclosing scope when it ends, so early returns after its declaration
// are counted too. GL work that is merely queued is not part of it.
struct WideTimer {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  ~WideTimer() {
    s_cw_wide_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
};
}  // namespace

// Width of the 4:3 centre between two equal margins: a width of 426 with an offset of 53 leaves
// 320. Margins that use up the width give 0 or less, which callers must test before using it.
static int inner_width() { return g_wide_w - 2 * g_wide_off; }

int wide_target_current() { return g_wide_cur != 0; }

int wide_cur_slot() {
  if (!g_wide_cur) return -1;
  for (int i = 0; i < 4; i++)
    if (s_wide_fbo[i] == g_wide_cur) return i;
  return -1;
}

static int slot_scale(int i) { return i >= 0 && s_wide_as[i] > 0 ? s_wide_as[i] : s_out_scale; }

// The framebuffer test comes first so that a free slot can't match a request for base -1.
int wide_slot_at(int base) {
  for (int i = 0; i < 4; i++)
    if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
  return -1;
}

// The widescreen engine's answers. On the render thread they come with the
// records (the mode record and each drawing record's classification): the
// engine itself belongs to the emulator thread and is already further on.
int gl_ws_viewport_width() { return rt_on_render_thread() ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width(); }
int gl_ws_full_composite() {
  return rt_on_render_thread() ? s_rths_bg_full : gpu_ws_background_requires_full_composite() ? 1 : 0;
}
int gl_ws_flat_backdrop() { return rt_on_render_thread() ? s_rths_flat_bd : gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0; }
int gl_ws_prim_tagged() { return rt_on_render_thread() ? (s_rthx_prim && s_rthx_tagged) : psx_ws_prim_is_tagged() ? 1 : 0; }
// Outside a drawing record the render thread has no classification to go by and answers 0. Values
// are 0 to 3 on the emulator thread; wide_bd_scale treats 2 specially.
int gl_ws_prim_backdrop() { return rt_on_render_thread() ? (s_rthx_prim ? s_rthx_backdrop : 0) : psx_ws_prim_in_backdrop() & 3; }

// Fast mode applies: on, no split-screen viewport, no full composite, the
// view disabled.
static int fast_applies() { return s_wide_fast && gl_ws_viewport_width() <= 0 && !gl_ws_full_composite() && !s_view_enabled; }

// Tells whether a primitive stays wholly inside the centre while fast mode applies. The right edge
// is exclusive: with base 320 and a centre of 320, 320 to 639 passes and 320 to 640 does not.
int mirror_x_center_only(float left, float right) {
  const int I = inner_width();
  if (!fast_applies() || I <= 0) return 0;
  return left >= static_cast<float>(g_wide_cur_base) && right < static_cast<float>(g_wide_cur_base + I) ? 1 : 0;
}

// Decides whether a primitive is stretched as backdrop: 0 for no, otherwise the gate value for
// wide_bd_scale. Untextured primitives under the flat backdrop setting pass first, then a nonzero
// phase mode leaves the answer to the classification, and only then does the x extent decide. xs
// must hold at least one value.
int wide_backdrop_gate(const float* xs, int n, int textured) {
  if (g_wide_w <= 0 || !g_ws_bd_stretch_on || !g_wide_cur) return 0;
  if (!textured && gl_ws_flat_backdrop()) return 1;
  if (g_ws_bd_phase_mode != 0) return gl_ws_prim_backdrop();
  const int I = inner_width();
  if (I <= 0 || gl_ws_prim_tagged()) return 0;
  float lo = xs[0], hi = xs[0];
  for (int i = 1; i < n; i++) {
    lo = xs[i] < lo ? xs[i] : lo;
    hi = xs[i] > hi ? xs[i] : hi;
  }
  // The threshold widens the centre on both sides: base 0, centre 320 and threshold 16 accept
  // extents within -16 to 336.
  const float t = static_cast<float>(g_ws_bd_phase_thresh);
  return lo >= static_cast<float>(g_wide_cur_base) - t && hi <= static_cast<float>(g_wide_cur_base + I) + t ? 1 : 0;
}

void wide_bd_scale(int gate, float* scale, float* centre) {
  *scale = 1.0f;
  *centre = 0.0f;
  const int W = g_wide_w, I = inner_width();
  if (!gate || !g_ws_bd_stretch_on || W <= 0 || I <= 0) return;
  // Without a percentage the stretch is just enough for the centre to fill the surface: 426 / 320
  // is about 1.33, applied around the middle of the centre.
  float k = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                    : static_cast<float>(W) / static_cast<float>(I);
  *centre = static_cast<float>(g_wide_cur_base) + static_cast<float>(I) / 2.0f;
  if (gate == 2) {
    // Gate 2 yields a negative factor, so its sign tells it from the plain stretch. An edge
    // percentage of 150 gives -1.5; without one the stretch factor itself is negated.
    k = -(g_ws_tex_edge_pct > 0 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : k);
    s_bdg_applied++;
  } else if (k != 1.0f) {
    s_bdg_applied++;
  }
  *scale = k;
}

void wide_mark_stencil_stale(int slot) {
  if (slot >= 0 && slot < 4 && g_wide_w > 0) dirty_add(&s_wide_stencil_dirty[slot], 0, 0, g_wide_w - 1, 511);
}

void wst_add(int slot, int x0, int y0, int x1, int y1) {
  if (slot >= 0 && slot < 4) dirty_add(&s_wide_stencil_dirty[slot], x0, y0, x1, y1);
}

int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (!gl_alloc_target(scale * g_wide_w, scale * 512, tex, rb, fbo)) return 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  // glClear obeys the scissor box and the stencil mask, so both are opened up first; leftovers
  // from earlier drawing would leave parts of the new storage undefined.
  p_glDisable(GL_SCISSOR_TEST);
  p_glStencilMask(255);
  p_glClearStencil(0);
  p_glClearColor(0, 0, 0, 0);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// Finds the surface for a base or creates it at the current output scale. 0 means there is none,
// which callers must handle: wide mode is off, the size exceeds the GPU limit, the four slots are
// taken or the allocation failed.
GLuint wide_fbo_for(int base) {
  if (g_wide_w <= 0) return 0;
  const int have = wide_slot_at(base);
  if (have >= 0) return s_wide_fbo[have];
  const int S = s_out_scale;
  // A limit of 0 means it is not known and skips the test. Width 426 at scale 8 needs 3408 x 4096
  // and just fits a limit of 4096; the height of 512 native rows is usually what decides.
  if (s_gl_max_dim > 0 && (S * g_wide_w > s_gl_max_dim || S * 512 > s_gl_max_dim)) {
    if (!s_wide_refused_logged) {
      s_wide_refused_logged = 1;
      printf("tolvane: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n", S * g_wide_w,
             S * 512, S, s_gl_max_dim);
    }
    return 0;
  }
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; i++)
    if (!s_wide_fbo[i]) slot = i;
  // No slot is evicted: a fifth base gets no surface until wide_free_all has run.
  if (slot < 0) return 0;
  if (!wide_alloc_surface(S, &s_wide_tex[slot], &s_wide_rb[slot], &s_wide_fbo[slot])) return 0;
  s_cw_fbo_creates++;
  s_wide_as[slot] = S;
  s_wide_base[slot] = base;
  s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
  // Fresh storage has zero alpha and zero stencil, which agree, so nothing left over from the
  // slot's previous surface may stay marked.
  dirty_clear(&s_wide_stencil_dirty[slot]);
  return s_wide_fbo[slot];
}

void wide_free_all() {
  // Queued drawing is replayed while its surfaces still exist; afterwards the names are gone.
  if (s_raster_ok && hq_pending()) hq_drain();
  // Without loaded entry points the delete calls would be null pointers, so then only the
  // bookkeeping is cleared.
  const int gl = gl_entry_points_loaded();
  for (int i = 0; i < 4; i++) {
    if (gl) {
      if (s_wide_fbo[i]) p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
      if (s_wide_tex[i]) p_glDeleteTextures(1, &s_wide_tex[i]);
      if (s_wide_rb[i]) p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
    }
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    dirty_clear(&s_wide_stencil_dirty[i]);
  }
  g_wide_cur = 0;
}

// For a context that has gone: names are forgotten without being deleted, because in a new context
// the same numbers may belong to other objects. The width is dropped too, so wide mode stays off
// until it is configured again.
void wide_context_reset() {
  for (int i = 0; i < 4; i++) {
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    dirty_clear(&s_wide_stencil_dirty[i]);
  }
  g_wide_cur = 0;
  g_wide_w = g_wide_off = 0;
  s_wide_refused_logged = 0;
  s_fb_prog = 0;
  s_fb_prog_failed = 0;
}

// Limits drawing to columns x to x + w, in wide-local native pixels, and to the rows shared by the
// drawing area and the active pass. Area rows 0 to 239 with a pass at 100 of height 64 leave rows
// 100 to 163; at scale 4 that is a box starting at 400, 256 high.
void wide_band_scissor_x(int x, int w, int scale) {
  int y1 = s_area_y1, y2 = s_area_y2;
  if (s_pass_active) {
    if (s_pass_y > y1) y1 = s_pass_y;
    if (s_pass_y + s_pass_h - 1 < y2) y2 = s_pass_y + s_pass_h - 1;
  }
  if (y1 < 0) y1 = 0;
  if (y2 > 511) y2 = 511;
  // An empty intersection becomes a box of height 0, which draws nothing; a negative size would be
  // a GL error and leave the old box in force.
  const int rows = y2 - y1 + 1 > 0 ? y2 - y1 + 1 : 0;
  p_glEnable(GL_SCISSOR_TEST);
  p_glScissor(x * scale, y1 * scale, (w > 0 ? w : 0) * scale, rows * scale);
}

void wide_blit_center(GLuint dst_fbo, int base) {
  const int W = g_wide_w, I = inner_width();
  if (W <= 0 || I <= 0 || !dst_fbo) return;
  int slot = -1;
  for (int i = 0; i < 4; i++)
    if (s_wide_fbo[i] == dst_fbo) slot = i;
  const int s = slot_scale(slot), S = s_hr_scale;
  // Blits are clipped by the scissor of the draw framebuffer, so it has to be off here.
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
  // Source and destination may differ in scale. Base 320 with a centre of 320 at scale 2 reads
  // columns 640 to 1280; offset 53 at surface scale 4 writes columns 212 to 1492.
  p_glBlitFramebuffer(base * S, 0, (base + I) * S, 512 * S, g_wide_off * s, 0, (g_wide_off + I) * s, 512 * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // The windows hold the centre at the output scale where they reach it.
  if (s_hiw_n && s == s_out_scale) {
    if (s_raster_ok) hiw_ensure(base, base + I);
    for (int i = 0; i < s_hiw_n; i++) {
      const HiwTile& t = s_hiw_t[i];
      // The part of the window inside the centre. A window over 512 to 768 with base 320 is cut to
      // 512 to 640 and lands at wide-local columns 245 to 373 for an offset of 53.
      const int a = t.x0 > base ? t.x0 : base, b = t.x1 < base + I ? t.x1 : base + I;
      if (a >= b) continue;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
      p_glBlitFramebuffer((a - t.x0) * s, 0, (b - t.x0) * s, 512 * s, (a - base + g_wide_off) * s, 0,
                          (b - base + g_wide_off) * s, 512 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Only colour was copied, so the stencil under the whole centre no longer matches it.
  if (slot >= 0) dirty_add(&s_wide_stencil_dirty[slot], g_wide_off, 0, g_wide_off + I - 1, 511);
}

void wide_rebuild_stencils() {
  for (int i = 0; i < 4; i++) {
    if (!s_wide_fbo[i]) continue;
    const int s = slot_scale(i);
    rebuild_target_stencil_tiled(s_wide_fbo[i], s * g_wide_w, s * 512, 0, 0, s * g_wide_w, s * 512);
    dirty_clear(&s_wide_stencil_dirty[i]);
  }
}

// ---- slots -----------------------------------------------------------------------------------

void glb_wide_configure(int width, int offset) {
  if (!s_raster_ok) return;
  s_cw_wide_cfgs++;
  WideTimer timer;
  // Pending work was made for the old width and offset, so it must be drawn before either changes.
  gl_flush_both_at(7289);
  hq_drain();
  if (width < 1) {
    wide_free_all();
    g_wide_w = g_wide_off = 0;
    return;
  }
  // Surfaces are sized by the width, so a new one discards them all. A change of offset alone
  // keeps them and their contents.
  if (width != g_wide_w) {
    wide_free_all();
    s_wide_refused_logged = 0;
  }
  g_wide_w = width;
  g_wide_off = offset < 0 ? 0 : offset;
}

void glb_wide_set_target(int base) {
  if (!s_raster_ok) {
    g_wide_cur = 0;
    return;
  }
  s_cw_wide_sets++;
  WideTimer timer;
  gl_flush_both_at(7302);
  // May be 0 when the surface is refused; wide_target_current then reports no wide target.
  g_wide_cur = wide_fbo_for(base);
  g_wide_cur_base = base;
}

void glb_wide_disable_target() {
  gl_flush_both_at(7310);
  g_wide_cur = 0;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  // With the view off the other values are zeroed, so repeated disabling compares equal and costs
  // no flush, whatever arguments come with it.
  if (!enabled) shift = pad_left = pad_right = 0;
  const int en = enabled ? 1 : 0;
  if (en == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left && pad_right == s_view_pad_right)
    return;
  gl_flush_both_at(7278);
  s_view_enabled = en;
  s_view_shift = shift;
  s_view_pad_left = pad_left;
  s_view_pad_right = pad_right;
}

// Clears rows [first, first + rows) of the base's surface to a VRAM colour,
// in the column ranges given (native px, up to two).
static void wide_clear_columns(int base, int first, int rows, uint16_t colour, const int (*cols)[2], int ncols) {
  // This creates the surface if the base has none yet, so a clear may come before the first
  // selection of that target.
  const GLuint fbo = wide_fbo_for(base);
  if (!fbo) return;
  const int s = slot_scale(wide_slot_at(base));
  int y0 = s * first;
  y0 = y0 < 0 ? 0 : y0;
  // Rows are clamped to the surface: at scale 4, first row 500 with 20 rows runs from 2000 to 2048
  // rather than 2080.
  int y1 = s * (first + rows);
  y1 = y1 > s * 512 ? s * 512 : y1;
  if (y1 <= y0) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glEnable(GL_SCISSOR_TEST);
  p_glClearColor(gl_c5_basis(colour), gl_c5_basis(colour >> 5), gl_c5_basis(colour >> 10),
                 (colour & 0x8000u) ? 1.0f : 0.0f);
  p_glStencilMask(255);
  // Bit 15 of the colour goes into alpha and stencil alike, so the two agree after the clear and
  // no stale rectangle has to be noted.
  p_glClearStencil((colour & 0x8000u) ? 1 : 0);
  for (int i = 0; i < ncols; i++) {
    if (cols[i][1] <= cols[i][0]) continue;
    p_glScissor(cols[i][0] * s, y0, (cols[i][1] - cols[i][0]) * s, y1 - y0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  p_glClearStencil(0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void glb_wide_clear(int base, int first_row, int rows, uint16_t colour) {
  if (!s_raster_ok || s_ws_ablate == 1) return;
  s_cw_wide_clears++;
  WideTimer timer;
  // Both batches: what either holds was drawn before the clear.
  gl_flush_both_at(7318);
  hq_drain();
  const int cols[1][2] = {{0, g_wide_w}};
  wide_clear_columns(base, first_row, rows, colour, cols, 1);
}

void glb_wide_clear_margins(int base, int first_row, int rows, uint16_t colour, int flags) {
  if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off <= 0 || g_wide_w <= 2 * g_wide_off) return;
  s_cw_wide_clears++;
  WideTimer timer;
  gl_flush_both_at(7350);
  hq_drain();
  int cols[2][2];
  int n = 0;
  // Bit 0 selects the left margin and bit 1 the right. Width 426 and offset 53 give columns 0 to
  // 53 and 373 to 426, ends exclusive; with neither bit set nothing is cleared.
  if (flags & 1) {
    cols[n][0] = 0;
    cols[n++][1] = g_wide_off;
  }
  if (flags & 2) {
    cols[n][0] = g_wide_w - g_wide_off;
    cols[n++][1] = g_wide_w;
  }
  wide_clear_columns(base, first_row, rows, colour, cols, n);
}

static int feedback_program() {
  if (s_fb_prog || s_fb_prog_failed) return s_fb_prog != 0;
  s_fb_prog = build_program(kFeedbackVs, kFeedbackFs);
  if (!s_fb_prog) {
    s_fb_prog_failed = 1;
    return 0;
  }
  s_fbu_rect = p_glGetUniformLocation(s_fb_prog, "u_rect");
  s_fbu_size = p_glGetUniformLocation(s_fb_prog, "u_size");
  s_fbu_src = p_glGetUniformLocation(s_fb_prog, "u_src");
  s_fbu_dst_scale = p_glGetUniformLocation(s_fb_prog, "u_dst_scale");
  s_fbu_src_delta = p_glGetUniformLocation(s_fb_prog, "u_src_delta");
  s_fbu_mod = p_glGetUniformLocation(s_fb_prog, "u_mod");
  s_fbu_raw = p_glGetUniformLocation(s_fb_prog, "u_raw");
  s_fbu_accurate = p_glGetUniformLocation(s_fb_prog, "u_accurate");
  return 1;
}

// Draws a rectangle of one wide surface into the current one, modulated and blended. Coordinates
// come in as VRAM positions and are turned into wide-local ones, so margins of the source that
// have no place in VRAM can be sampled as well.
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int blend_mode) {
  if (!s_raster_ok || !g_wide_cur || w <= 0 || h <= 0 || g_wide_w <= 0) return;
  gl_flush_both_at(7470);
  hq_drain();
  const int src = wide_slot_at(src_base);
  // Sampling a texture that is also the draw target is undefined in GL, so a source equal to the
  // current surface is left out.
  if (src < 0 || s_wide_fbo[src] == g_wide_cur) return;
  if (!feedback_program()) return;
  const int cur = wide_cur_slot();
  const int s = slot_scale(cur);
  // VRAM column to wide-local column: 340 with base 320, offset 53 and no shift becomes 73. The
  // source uses its own base, so the same spot in both buffers yields the same local column.
  const int dx = dst_x + g_wide_off + s_view_shift - g_wide_cur_base;
  const int sx = src_x - src_base + g_wide_off + s_view_shift;
  p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  p_glViewport(0, 0, s * g_wide_w, s * 512);
  wide_band_scissor_x(s_view_pad_left, g_wide_w - s_view_pad_left - s_view_pad_right, s);
  p_glDisable(GL_STENCIL_TEST);
  p_glUseProgram(s_fb_prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
  if (s_fbu_src >= 0) p_glUniform1i(s_fbu_src, 0);
  if (s_fbu_rect >= 0)
    p_glUniform4f(s_fbu_rect, static_cast<float>(dx), static_cast<float>(dst_y), static_cast<float>(dx + w),
                  static_cast<float>(dst_y + h));
  if (s_fbu_size >= 0) p_glUniform2f(s_fbu_size, static_cast<float>(g_wide_w), 512.0f);
  if (s_fbu_dst_scale >= 0) p_glUniform1f(s_fbu_dst_scale, static_cast<float>(s));
  // The shader divides the fragment position by the destination scale and adds this native-pixel
  // delta, which lets surfaces of different scales be combined.
  if (s_fbu_src_delta >= 0)
    p_glUniform2f(s_fbu_src_delta, static_cast<float>(sx - dx), static_cast<float>(src_y - dst_y));
  if (s_fbu_mod >= 0) p_glUniform3f(s_fbu_mod, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
  if (s_fbu_raw >= 0) p_glUniform1i(s_fbu_raw, raw ? 1 : 0);
  if (s_fbu_accurate >= 0) p_glUniform1i(s_fbu_accurate, s_accurate_blend);
  // The feedback program blends through GL, never in the shader.
  const int fetch = s_fetch_blend;
  s_fetch_blend = 0;
  if (blend_mode < 0)
    p_glDisable(GL_BLEND);
  else
    apply_psx_blend(blend_mode);
  s_fetch_blend = fetch;
  // A core profile context refuses to draw without a bound vertex array, even though the quad
  // reads no attributes.
  p_glBindVertexArray(s_empty_vao);
  p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  end_surface_draw();
  if (cur >= 0) {
    // The shader wrote alpha 1 with the stencil test off, so the stencil is stale here. Corners
    // are inclusive and clamped to the surface: x 400 with width 64 ends at 425 on a width of 426.
    // The scissor may have drawn less, so this can mark too much but not too little.
    int x0 = dx < 0 ? 0 : dx, y0 = dst_y < 0 ? 0 : dst_y;
    int x1 = dx + w - 1 >= g_wide_w ? g_wide_w - 1 : dx + w - 1, y1 = dst_y + h - 1 > 511 ? 511 : dst_y + h - 1;
    if (x0 <= x1 && y0 <= y1) dirty_add(&s_wide_stencil_dirty[cur], x0, y0, x1, y1);
  }
}

// The read-outs' common start: batches and uploads drawn, the queue
// replayed, the centre refreshed. The slot, or -1 when there is nothing
// to read.
static int readout_begin(int base, uint32_t site) {
  if (!s_raster_ok || g_wide_w <= 0) return -1;
  const int slot = wide_slot_at(base);
  if (slot < 0) return -1;
  gl_flush_both_at(site);
  if (s_up_nrects) flush_cpu_upload();
  hq_drain();
  // In fast mode the centre is refreshed from the high-resolution image, and only after the
  // flushes above, so that the copy includes their drawing.
  if (fast_applies()) wide_blit_center(s_wide_fbo[slot], base);
  p_glFinish();
  return slot;
}

// Reads scaled rows into a caller's image and returns the number of pixels, 0 if nothing was read.
// The row arguments are native: 240 rows at scale 2 and width 426 write 480 rows of 852 pixels and
// return 408960. The buffer must have room for the scaled size.
int glb_render_wide_display(uint32_t* pixels, uint32_t stride, uint32_t base, uint32_t first_row, uint32_t rows) {
  gl_renderer_render_thread_sync("render_wide_display");
  const int slot = readout_begin(static_cast<int>(base), 7519);
  if (slot < 0 || !pixels) return 0;
  const int s = slot_scale(slot);
  const int W = s * g_wide_w;
  int y0 = s * static_cast<int>(first_row);
  y0 = y0 < 0 ? 0 : y0;
  if (y0 >= s * 512) return 0;
  int n = s * static_cast<int>(rows);
  if (n > s * 512 - y0) n = s * 512 - y0;
  if (n <= 0) return 0;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  for (int j = 0; j < n; j++) {
    // stride counts bytes and may exceed the pixel width, hence one read per row.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(j) * stride);
    p_glReadPixels(0, y0 + j, W, 1, GL_BGRA, GL_UNSIGNED_BYTE, row);
    // Alpha holds the VRAM mask bit, not opacity, so it is forced to opaque for display.
    for (int i = 0; i < W; i++) row[i] |= 0xFF000000u;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return n * W;
}

int glb_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha) {
  gl_renderer_render_thread_sync("wide_dump_full");
  if (!s_raster_ok || g_wide_w <= 0 || !pixels) return 0;
  // The surface of the displayed buffer, else the current target's, else
  // the first one there is.
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  int slot = wide_slot_at(d.x);
  if (slot < 0) slot = wide_cur_slot();
  for (int i = 0; i < 4 && slot < 0; i++)
    if (s_wide_fbo[i]) slot = i;
  if (slot < 0) return 0;
  const int base = s_wide_base[slot];
  if (readout_begin(base, 7571) < 0) return 0;
  const int s = slot_scale(slot);
  const int W = s * g_wide_w;
  int rows = s * 512;
  // Compared in 64 bits so that the product can't overflow; a max_pixels of 0 sets no limit. Only
  // whole rows are kept: 500000 pixels at 852 per row allow 586.
  if (max_pixels > 0 && static_cast<uint64_t>(max_pixels) < static_cast<uint64_t>(W) * static_cast<uint64_t>(rows))
    rows = static_cast<int>(max_pixels / static_cast<uint32_t>(W));
  if (rows <= 0) return 0;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(0, 0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(rows);
  for (size_t i = 0; i < n; i++) {
    // With alpha set the picture shows the alpha channel as grey levels, which makes the mask bits
    // visible; otherwise it shows the colours, made opaque.
    if (alpha) {
      const uint32_t a = pixels[i] >> 24;
      pixels[i] = 0xFF000000u | a << 16 | a << 8 | a;
    } else {
      pixels[i] |= 0xFF000000u;
    }
  }
  if (out_w) *out_w = W;
  if (out_h) *out_h = rows;
  return static_cast<int>(n);
}

int gl_renderer_set_wide_fast(int on) {
  // Synchronised first because fast_applies reads the flag while drawing; a change in the middle
  // of recorded work would split a frame between the two modes.
  gl_renderer_render_thread_sync("set_wide_fast");
  s_wide_fast = on ? 1 : 0;
  return s_wide_fast;
}

int gl_renderer_get_wide_fast() { return s_wide_fast; }
