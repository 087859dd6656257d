// Dynamic resolution steps (see gl_dynres.h).
#include "runtime/gpu/gl/gl_dynres.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gte/widescreen/widescreen.h"

// Moves the renderer's images between internal scales and keeps the figures about it. The entry
// points clamp a target to the ceiling in s_alloc_scale, then record it for the render thread,
// leave it in s_dyn_pending for dyn_apply_pending, or call dyn_apply directly. dyn_apply drains
// queued drawing, saves a 1x snapshot and the sharp rectangles, remakes or reuses the surfaces,
// draws the saved pixels back and then publishes the new scale. That order matters, because the
// old surface may be the one drawn into. The statistics sit behind a spin flag and the timing
// ledger is made of independent atomics.
int s_alloc_scale = 0, s_hr_alloc = 0;
int s_dyn_pending = 0;
int s_dyn_on = 0;
uint64_t s_dyn_last_swap_ticks = 0;
int s_dyn_rth_disp[5];
int s_dyn_rth_disp_valid = 0;

static DynStats s_dyn_stats;
static std::atomic<int> s_dyn_stats_lock{0};
// Slots 0 to 3 are indexed by DynLedgerField and hold ticks; slot 4 counts pairs and slot 5 counts
// swaps.
static std::atomic<uint64_t> s_dyn_ledger[6];
// -1 means the environment has not been read yet; afterwards 0 or 1.
static int s_dyn_timing = -1;

static GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
static GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;

// Samples one texel per block: at u_s = 4, snapshot pixel (10, 5) comes from surface pixel (40,
// 20).
static const char kDynTopLeftFs[] =
    "#version 330 core\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_s;\n"
    "out vec4 o;\n"
    "void main() { o = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";

// The inverse of the snapshot pass: integer division spreads each 1x pixel over its block, so at
// u_s = 3 target pixel (31, 16) reads snapshot pixel (10, 5).
static const char kDynSeedFs[] =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_s;\n"
    "out vec4 o;\n"
    "void main() { o = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";

// Block remap: target pixel d in block b with remainder r takes the source
// pixel at the same place of the block at the old scale.
static const char kDynRemapFs[] =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform ivec2 u_off;\n"
    "uniform ivec2 u_src_off;\n"
    "uniform int u_old;\n"
    "uniform int u_new;\n"
    "out vec4 o;\n"
    "void main() {\n"
    "  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;\n"
    "  ivec2 b = d / u_new;\n"
    "  ivec2 r = d - b * u_new;\n"
    "  o = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
    "}\n";

void dyn_timing_env_reset() { s_dyn_timing = -1; }

static int timing() {
  if (s_dyn_timing < 0) {
    const char* v = getenv("PSX_DYNRES_TIMING");
    // Unset, empty or anything starting with '0' turns timing off, so "01" is off as well.
    s_dyn_timing = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return s_dyn_timing;
}

// Builds just what is missing, so it is cheap to call before each step, and a part that failed is
// tried again on the next call.
int dyn_resources() {
  if (!s_dyn_tl_prog) s_dyn_tl_prog = build_program(kGlFullscreenVs, kDynTopLeftFs);
  if (!s_dyn_seed_prog) s_dyn_seed_prog = build_program(kGlFullscreenVs, kDynSeedFs);
  if (!s_dyn_rs_prog) s_dyn_rs_prog = build_program(kGlFullscreenVs, kDynRemapFs);
  if (!s_dyn_tl_tex) {
    s_dyn_tl_tex = gl_make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
      // A half-made target is deleted and both names zeroed, so that the test on s_dyn_tl_tex
      // starts over next time.
      if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
      p_glDeleteTextures(1, &s_dyn_tl_tex);
      s_dyn_tl_fbo = s_dyn_tl_tex = 0;
    } else {
      // New texture storage has undefined contents, so the snapshot is cleared once before use.
      p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
      p_glDisable(GL_SCISSOR_TEST);
      p_glClearColor(0, 0, 0, 0);
      p_glClear(GL_COLOR_BUFFER_BIT);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  return s_dyn_tl_prog && s_dyn_seed_prog && s_dyn_rs_prog && s_dyn_tl_fbo ? 1 : 0;
}

// GL objects can be deleted just while the entry points are loaded, but the names are zeroed
// either way so none outlives its context. With the ceiling at 0 too, dyn_apply refuses until a
// new ceiling is set.
void dyn_release() {
  if (gl_entry_points_loaded()) {
    for (GLuint p : {s_dyn_tl_prog, s_dyn_seed_prog, s_dyn_rs_prog})
      if (p) p_glDeleteProgram(p);
    if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
    if (s_dyn_tl_tex) p_glDeleteTextures(1, &s_dyn_tl_tex);
  }
  s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = s_dyn_tl_fbo = s_dyn_tl_tex = 0;
  s_alloc_scale = s_hr_alloc = 0;
  s_dyn_pending = 0;
}

// Sets a uniform of the program in use, so it belongs between dyn_pass_begin and dyn_pass_end. A
// name the linked program does not have gives -1 and is skipped.
static void uni_i(GLuint prog, const char* name, int v) {
  const GLint loc = p_glGetUniformLocation(prog, name);
  if (loc >= 0) p_glUniform1i(loc, v);
}

static void uni_2i(GLuint prog, const char* name, int a, int b) {
  const GLint loc = p_glGetUniformLocation(prog, name);
  if (loc >= 0) p_glUniform2i(loc, a, b);
}

// Sets up a draw that covers exactly the viewport rectangle. Scissor, blend, stencil or a partial
// colour mask left over from other drawing would lose or alter copied pixels, so each is
// overridden. Uniforms are set after this call, since it makes the program current.
static void dyn_pass_begin(GLuint prog, GLuint fbo, int x, int y, int w, int h, GLuint src) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glViewport(x, y, w, h);
  p_glDisable(GL_SCISSOR_TEST);
  p_glDisable(GL_BLEND);
  p_glDisable(GL_STENCIL_TEST);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, src);
  p_glBindVertexArray(s_empty_vao);
}

// Issues the single triangle and clears the bindings. The viewport, the disabled tests and the
// full colour mask stay as dyn_pass_begin left them, so later drawing must set its own.
static void dyn_pass_end() {
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rectangle (x, y, w, h) of native pixels at the new scale from src, whose
// pixels at old scale start at (sox, soy) for the rectangle's origin.
static void dyn_rescale_rect(GLuint src, int sox, int soy, int old_scale, GLuint fbo, int x, int y, int w, int h,
                             int n) {
  // The viewport limits writing to the scaled rectangle. Example from scale 4 to 3 with x = 100:
  // target column 305 gives d = 5, block 1, remainder 2, and reads source column sox + 4 + 2 * 4 /
  // 3 = sox + 6.
  dyn_pass_begin(s_dyn_rs_prog, fbo, x * n, y * n, w * n, h * n, src);
  uni_i(s_dyn_rs_prog, "u_src", 0);
  // gl_FragCoord counts from the framebuffer's corner, not the viewport's, so the shader has to
  // subtract the rectangle's origin.
  uni_2i(s_dyn_rs_prog, "u_off", x * n, y * n);
  uni_2i(s_dyn_rs_prog, "u_src_off", sox, soy);
  uni_i(s_dyn_rs_prog, "u_old", old_scale);
  uni_i(s_dyn_rs_prog, "u_new", n);
  dyn_pass_end();
}

// Makes dyn_apply skip wide_alloc_surface, which leads to the in-place path or to dropping the
// slot.
static int s_dyn_fail_wide = 0;

void dyn_test_fail_wide_surfaces(int on) { s_dyn_fail_wide = on ? 1 : 0; }

// The scale a native-wide slot's texture was made for (its width over the
// wide width): a surface drawn at a smaller scale still holds a larger one.
static int wide_texture_scale(int i) {
  GLint w = 0;
  p_glBindTexture(GL_TEXTURE_2D, s_wide_tex[i]);
  p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  // A texture 1704 pixels wide with a wide width of 426 was made for scale 4. Without a wide width
  // the answer is 0, which is below every target scale.
  return g_wide_w > 0 ? int(w) / g_wide_w : 0;
}

// Slot i's carried columns and rows [y0, y1) from scale so to n inside its
// own surface, in bands of 64 rows through the copy scratch: each band's
// columns are blitted side by side into the scratch and drawn back at n.
// Shrinking runs top to bottom and growing bottom to top, so no band is
// drawn over rows a later band still reads. What is not carried is cleared,
// as on a new surface. 0 when the scratch cannot hold a band.
static int wide_rescale_in_place(int i, const int (*cols)[2], int ncols, int y0, int y1, int so, int n) {
  const int W = g_wide_w;
  // The scratch must hold one full-width band at the old scale. This is asked before anything is
  // drawn, so a refusal leaves the slot's pixels as they were.
  if (!gl_scratch_grow(W * so, 64 * so)) return 0;
  // Rounded up: rows 10 to 200 make (190 + 63) / 64 = 3 bands, starting at 10, 74 and 138, the
  // last one 62 rows high.
  const int bands = (y1 - y0 + 63) / 64;
  p_glDisable(GL_SCISSOR_TEST);
  for (int k = 0; k < bands; k++) {
    // Growing from 2 to 4, the band at row 138 goes first and writes surface rows 552 to 799,
    // while the remaining bands still read rows 20 to 275.
    const int by = y0 + 64 * (n < so ? k : bands - 1 - k);
    const int bh = y1 - by < 64 ? y1 - by : 64;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // All columns of the band are saved before any is drawn back, because a column at the new
    // scale can cover the old place of its neighbour. ox packs them without gaps, and the second
    // loop must advance it in the same way.
    for (int c = 0, ox = 0; c < ncols; c++) {
      const int cx = cols[c][0], cw = cols[c][1] - cols[c][0];
      if (cw <= 0) continue;
      p_glBlitFramebuffer(cx * so, by * so, (cx + cw) * so, (by + bh) * so, ox, 0, ox + cw * so, bh * so,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
      ox += cw * so;
    }
    for (int c = 0, ox = 0; c < ncols; c++) {
      const int cx = cols[c][0], cw = cols[c][1] - cols[c][0];
      if (cw <= 0) continue;
      dyn_rescale_rect(s_scratch_tex, ox, 0, so, s_wide_fbo[i], cx, by, cw, bh, n);
      ox += cw * so;
    }
  }
  // The rows above and below, and the centre between carried margins.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[i]);
  // Clearing waits until the bands are done. Growing from 2 to 4 with y0 = 10, the rows above
  // cover surface rows 0 to 39, yet row 10 was read from surface row 20.
  p_glEnable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 0);
  // Each gap is x, y, width, height in native pixels. The centre has zero width when one column
  // range is carried, and the loop then skips it.
  const int gaps[3][4] = {{0, 0, W, y0},
                          {0, y1, W, 512 - y1},
                          {cols[0][1], y0, ncols > 1 ? cols[1][0] - cols[0][1] : 0, y1 - y0}};
  for (const auto& g : gaps)
    if (g[2] > 0 && g[3] > 0) {
      p_glScissor(g[0] * n, g[1] * n, g[2] * n, g[3] * n);
      p_glClear(GL_COLOR_BUFFER_BIT);
    }
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Records the scale the contents are drawn at; the texture itself may have been made for a
  // larger one.
  s_wide_as[i] = n;
  return 1;
}

static double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns the milliseconds since *t and moves *t on, so successive calls split a step into stages.
// Without timing enabled there is no glFinish, and a stage covers the CPU time of issuing
// commands, not the GPU's work.
static double stage_ms(double* t) {
  if (timing()) p_glFinish();
  const double now = now_ms(), d = now - *t;
  *t = now;
  return d;
}

// Runs fn with the spin flag held. The flag is not recursive, so fn must be short and must not
// call back into the statistics functions.
static void stats_update(void (*fn)(DynStats*, const void*), const void* arg) {
  while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
  }
  fn(&s_dyn_stats, arg);
  s_dyn_stats_lock.store(0, std::memory_order_release);
}

void gl_renderer_dynres_stats(DynStats* out) {
  if (!out) return;
  while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
  }
  *out = s_dyn_stats;
  s_dyn_stats_lock.store(0, std::memory_order_release);
  // The live values are filled in after the flag is released; they overwrite the first three words
  // of the copy and are not kept in s_dyn_stats.
  const int usable = s_raster_ok && gl_renderer_has_context();
  out->ceiling = usable && s_dyn_on ? s_alloc_scale : 0;
  if (rth_can_record()) {
    // While steps are being recorded, the last recorded scale is the level, since s_hr_scale
    // follows when the render thread gets there. A recorded step is not pending in the sense of
    // s_dyn_pending.
    out->level = usable ? s_rthm_scale : 0;
    out->pending = 0;
  } else {
    out->level = usable ? s_hr_scale : 0;
    out->pending = s_dyn_pending;
  }
}

// Relaxed additions keep each total exact but do not tie the totals together: a reader may see a
// swap's ticks before its count.
void dyn_ledger_add(DynLedgerField field, uint64_t ticks) {
  if (!s_dyn_on) return;
  s_dyn_ledger[field].fetch_add(ticks, std::memory_order_relaxed);
  if (field == kDynLedgerOverhang) s_dyn_ledger[4].fetch_add(1, std::memory_order_relaxed);
  if (field == kDynLedgerSwap) s_dyn_ledger[5].fetch_add(1, std::memory_order_relaxed);
}

void gl_renderer_host_ledger(DynLedger* out) {
  if (!out) return;
  out->interp_ticks = s_dyn_ledger[0].load(std::memory_order_relaxed);
  out->pass_ticks = s_dyn_ledger[1].load(std::memory_order_relaxed);
  out->pair_overhang_ticks = s_dyn_ledger[2].load(std::memory_order_relaxed);
  out->swap_ticks = s_dyn_ledger[3].load(std::memory_order_relaxed);
  out->pairs = s_dyn_ledger[4].load(std::memory_order_relaxed);
  out->swaps = s_dyn_ledger[5].load(std::memory_order_relaxed);
}

// ---- the scale entry points ---------------------------------------------------------------------

static int usable_raster() { return gl_renderer_has_context() && s_raster_ok; }
static int dual() { return s_cpu_auth_dual.load(std::memory_order_relaxed) ? 1 : 0; }
// Expects a ceiling of at least 1, which callers check first. With a ceiling of 4, requests 0, 3
// and 9 become 1, 3 and 4.
static int step_target(int scale) { return scale < 1 ? 1 : scale > s_alloc_scale ? s_alloc_scale : scale; }

// Without a context the setting is merely stored. Otherwise the render thread is synchronised
// first, because the scale state read below is shared with it.
void gl_renderer_set_dynamic_resolution(int on) {
  if (!gl_renderer_has_context()) {
    s_dyn_on = on != 0;
    return;
  }
  gl_renderer_render_thread_sync("set_dynamic_resolution");
  s_dyn_on = on != 0;
  if (!s_raster_ok) return;
  // The current scale becomes the ceiling. Below 2 there is no lower step to take, so no ceiling
  // is set.
  if (s_dyn_on && !s_alloc_scale && !s_hiw && !dual() && s_hr_scale >= 2) {
    if (dyn_resources()) s_alloc_scale = s_hr_scale;
  } else if (!s_dyn_on && s_alloc_scale) {
    // Switching off at scale 2 with ceiling 4 leaves 4 pending, so the next dyn_apply_pending goes
    // back to full scale. The ceiling itself stays, since dyn_apply refuses to run without one.
    s_dyn_pending = s_alloc_scale == s_hr_scale ? 0 : s_alloc_scale;
  }
}

int gl_renderer_dynamic_resolution() { return s_dyn_on; }

int gl_renderer_dynamic_resolution_ceiling() { return s_dyn_on && usable_raster() ? s_alloc_scale : 0; }

int gl_renderer_internal_scale_live_capable() { return usable_raster() && !s_hiw && !dual() ? 1 : 0; }

// Opcode 36 with the target and the display as the emulator sees it; 1 when
// recorded or nothing needed recording, 0 when the record could not be made
// (the context has been taken back then).
static int record_step(int n) {
  // For a 24-bit display nothing is recorded: the render thread is synchronised and the 0 sends
  // the caller on to its direct path.
  if (gpu_display_is_depth24()) {
    gl_renderer_render_thread_sync("depth24");
    return 0;
  }
  // s_rthm_scale is the scale after all steps recorded so far, so a repeated target adds no
  // command.
  if (n == s_rthm_scale) return 1;
  // Six 32-bit words make the 24 bytes: target, display-off flag, x, y, width and height. The
  // display is captured now because it may have changed by the time the command is carried out.
  uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(36, 0, 24));
  if (!p) {
    gl_renderer_render_thread_sync("dyn_step");
    return 0;
  }
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  p[0] = static_cast<uint32_t>(n);
  p[1] = d.display_disabled ? 1u : 0u;
  p[2] = static_cast<uint32_t>(d.x), p[3] = static_cast<uint32_t>(d.y);
  p[4] = static_cast<uint32_t>(d.width), p[5] = static_cast<uint32_t>(d.height);
  rt_cmd_commit();
  s_rthm_scale = n;
  return 1;
}

int gl_renderer_request_internal_scale(int scale) {
  if (!s_alloc_scale || !usable_raster()) return 0;
  const int n = step_target(scale);
  if (rth_can_record() && record_step(n)) return 1;
  // Asking for the scale already in use cancels an earlier request: at scale 4 with 2 pending, a
  // request for 4 leaves nothing pending.
  s_dyn_pending = n == s_hr_scale ? 0 : n;
  return 1;
}

int gl_renderer_step_internal_scale_now(int scale) {
  if (!s_alloc_scale || !usable_raster()) return 0;
  const int n = step_target(scale);
  if (rth_can_record() && record_step(n)) return 1;
  // An older request must not undo this step at the next present. dyn_apply may set the field
  // again if a render pass is active.
  s_dyn_pending = 0;
  if (!dyn_apply(n)) return 0;
  // Keeps the recorder's idea of the scale equal to the real one, so record_step compares against
  // the right value later.
  s_rthm_scale = s_hr_scale;
  return s_hr_scale == n ? 1 : 0;
}

// Scale n is charged n * n * 4194304 bytes, which is eight for each of its 1024n x 512n pixels.
// Asking for 8 with a limit of 16384 and a budget of 134217728 bytes passes the size test, but 8,
// 7 and 6 cost too much, so the result is 5. The result is 1 even when 1 itself does not fit.
int dyn_live_scale_fit(int scale, int max_dim, uint64_t budget) {
  if (scale < 2) return 1;
  int n = scale > 32 ? 32 : scale;
  while (n > 1 && ((max_dim > 0 && 1024 * n > max_dim) ||
                   (budget && static_cast<uint64_t>(n) * static_cast<uint64_t>(n) * 4194304ull > budget)))
    n--;
  return n;
}

int gl_renderer_set_internal_scale_live(int scale) {
  if (!gl_renderer_has_context()) return 0;
  gl_renderer_render_thread_sync("set_internal_scale_live");
  // An active pass is refused here, so dyn_apply below does not defer the step and leave a pending
  // scale under a ceiling that is then taken back.
  if (!s_raster_ok || s_hiw || dual() || s_pass_active) return 0;
  const int n = dyn_live_scale_fit(scale, s_gl_max_dim, s_vram_budget);
  if (!dyn_resources()) return 0;
  const int before = s_alloc_scale;
  // The ceiling is changed before the step because dyn_apply clamps to it, and is put back if the
  // step fails.
  s_alloc_scale = n;
  if (!dyn_apply(n) || s_hr_scale != n) {
    s_alloc_scale = before;
    return 0;
  }
  s_dyn_pending = 0;
  s_rthm_scale = n;
  GL_BACKEND.set_scale(n);  // the requested scale follows
  return n;
}

namespace {
struct Rect {
  int x, y, w, h;
};

// Clamped to VRAM; false when empty or too large at scale S.
bool clamp_rect(Rect* r, int S) {
  // Cutting at the left or top edge shortens the size by the same amount: x = -16, w = 320 becomes
  // x = 0, w = 304.
  if (r->x < 0) {
    r->w += r->x;
    r->x = 0;
  }
  if (r->y < 0) {
    r->h += r->y;
    r->y = 0;
  }
  // At the far edges the rectangle is cut, not wrapped: x = 800, w = 320 keeps 224 columns.
  if (r->x + r->w > 1024) r->w = 1024 - r->x;
  if (r->y + r->h > 512) r->h = 512 - r->y;
  if (r->w <= 0 || r->h <= 0) return false;
  return !(s_gl_max_dim > 0 && (r->w * S > s_gl_max_dim || r->h * S > s_gl_max_dim));
}

void count_refused(DynStats* s, const void*) { s->refused++; }
void count_deferred(DynStats* s, const void*) { s->deferred++; }
}  // namespace

int dyn_apply(int requested) {
  if (!s_alloc_scale || !s_raster_ok || !gl_renderer_has_context() || s_hiw) {
    stats_update(count_refused, nullptr);
    return 0;
  }
  int n = requested < 1 ? 1 : requested;
  n = n > s_alloc_scale ? s_alloc_scale : n;
  const int S = s_hr_scale;
  // Already at this scale: success, with no step counted.
  if (n == S) return 1;
  if (s_pass_active) {
    stats_update(count_deferred, nullptr);
    // The surfaces cannot be swapped during a pass, so the clamped target waits for
    // dyn_apply_pending.
    s_dyn_pending = n;
    return 0;
  }
  if (!dyn_resources()) {
    stats_update(count_refused, nullptr);
    return 0;
  }
  double t = now_ms();
  const double t_start = t;
  // Drain.
  gl_flush_both_at(7601);
  if (s_up_nrects) flush_cpu_upload();
  hq_drain();
  if (!s_fg_drawing) pack_flush();
  const double drain = stage_ms(&t);

  // The 1x snapshot: the top-left sample of every block.
  dyn_pass_begin(s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, 1024, 512, s_hr_tex);
  uni_i(s_dyn_tl_prog, "u_hr", 0);
  uni_i(s_dyn_tl_prog, "u_s", S);
  dyn_pass_end();

  // Kept rectangles: the display, and the drawing area where it reaches
  // outside it.
  int off = 0, x = 0, y = 0, w = 0, h = 0;
  if (rt_on_render_thread()) {
    // Without a valid snapshot the display counts as off, and at most the drawing area is kept.
    off = !s_dyn_rth_disp_valid || s_dyn_rth_disp[0];
    x = s_dyn_rth_disp[1], y = s_dyn_rth_disp[2], w = s_dyn_rth_disp[3], h = s_dyn_rth_disp[4];
  } else {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    off = d.display_disabled;
    x = d.x, y = d.y, w = d.width, h = d.height;
  }
  // The drawing area's corners are inclusive, hence the + 1: columns 0 to 319 are 320 wide.
  // Reversed corners give a size of zero or less, which clamp_rect rejects.
  Rect disp{x, y, w, h}, area{s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1};
  const bool disp_ok = !off && clamp_rect(&disp, S);
  const bool area_ok = clamp_rect(&area, S);
  Rect kept[2];
  int nk = 0;
  if (disp_ok) kept[nk++] = disp;
  // An area wholly inside the display is already covered by it. A display of 320x240 at the origin
  // with an area of the same size at y = 240 keeps both.
  if (area_ok && (!disp_ok || area.x < disp.x || area.y < disp.y || area.x + area.w > disp.x + disp.w ||
                  area.y + area.h > disp.y + disp.h)) {
    // Both rectangles lie side by side in the scratch, so their widths add up. When that exceeds
    // the texture limit the display has priority and the area comes from the snapshot.
    const bool fits = !disp_ok || s_gl_max_dim <= 0 ||
                      ((disp.w + area.w) * S <= s_gl_max_dim && (disp.h > area.h ? disp.h : area.h) * S <= s_gl_max_dim);
    if (fits) kept[nk++] = area;
  }
  int sw = 0, sh = 0;
  for (int i = 0; i < nk; i++) {
    sw += kept[i].w * S;
    sh = kept[i].h * S > sh ? kept[i].h * S : sh;
  }
  // A scratch that cannot grow does not stop the step: the picture then comes wholly from the 1x
  // snapshot.
  if (nk && !gl_scratch_grow(sw, sh)) nk = 0;
  p_glDisable(GL_SCISSOR_TEST);
  for (int i = 0, ox = 0; i < nk; i++) {
    const Rect& r = kept[i];
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    p_glBlitFramebuffer(r.x * S, r.y * S, (r.x + r.w) * S, (r.y + r.h) * S, ox, 0, ox + r.w * S, r.h * S,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    ox += r.w * S;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const double keep = stage_ms(&t);

  // A surface for n.
  GLuint tex = 0, rb = 0, fbo = 0;
  int hr_realloc = 0;
  // The new surface is made before the old one is deleted, so a failure still leaves something to
  // work with.
  if (hr_alloc_surface(n, &tex, &rb, &fbo)) {
    p_glDeleteFramebuffers(1, &s_hr_fbo);
    p_glDeleteTextures(1, &s_hr_tex);
    p_glDeleteRenderbuffers(1, &s_hr_rb);
    s_hr_tex = tex, s_hr_rb = rb, s_hr_fbo = fbo;
    s_hr_alloc = n;
    hr_realloc = 1;
  } else if (s_hr_alloc < n) {
    printf("tolvane: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", S, n);
    stats_update(count_refused, nullptr);
    return 0;
  }
  // Reseed from the snapshot, then the kept rectangles sharp.
  dyn_pass_begin(s_dyn_seed_prog, s_hr_fbo, 0, 0, 1024 * n, 512 * n, s_dyn_tl_tex);
  uni_i(s_dyn_seed_prog, "u_src", 0);
  uni_i(s_dyn_seed_prog, "u_s", n);
  dyn_pass_end();
  const double seed = stage_ms(&t);
  for (int i = 0, ox = 0; i < nk; i++) {
    // Drawn after the reseed, which would otherwise overwrite them. ox walks the scratch in the
    // order the rectangles were packed.
    dyn_rescale_rect(s_scratch_tex, ox, 0, S, s_hr_fbo, kept[i].x, kept[i].y, kept[i].w, kept[i].h, n);
    ox += kept[i].w * S;
  }
  const double rects = stage_ms(&t);

  // Native-wide surfaces: the carried columns (the margins alone in fast
  // mode, where the centre comes from the full surface).
  uint64_t wide_reallocs = 0;
  const int W = g_wide_w, I = g_wide_w - 2 * g_wide_off;
  if (W > 0) {
    const int margins = s_wide_fast && gl_ws_viewport_width() < 1 &&
                        !gl_ws_full_composite() && !s_view_enabled && I >= 1 && g_wide_off >= 1;
    const int cols[2][2] = {{0, margins ? g_wide_off : W}, {W - g_wide_off, W}};
    const int ncols = margins ? 2 : 1;
    for (int i = 0; i < 4; i++) {
      if (!s_wide_fbo[i]) continue;
      // A slot may lag behind the full surface's scale, so its own scale is used for reading where
      // one is known.
      const int so = s_wide_as[i] > 0 ? s_wide_as[i] : S;
      int y0 = s_dyn_wide_y0[i], y1 = s_dyn_wide_y1[i];
      // An empty recorded row range carries all 512 rows.
      if (y0 >= y1) y0 = 0, y1 = 512;
      GLuint wt = 0, wr = 0, wf = 0;
      if (!s_dyn_fail_wide && wide_alloc_surface(n, &wt, &wr, &wf)) {
        for (int c = 0; c < ncols; c++)
          if (cols[c][1] > cols[c][0])
            dyn_rescale_rect(s_wide_tex[i], cols[c][0] * so, y0 * so, so, wf, cols[c][0], y0, cols[c][1] - cols[c][0],
                             y1 - y0, n);
        // g_wide_cur holds a framebuffer name, so it has to move to the new one before the old
        // name is deleted.
        if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = wf;
        p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
        p_glDeleteTextures(1, &s_wide_tex[i]);
        p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
        s_wide_fbo[i] = wf, s_wide_tex[i] = wt, s_wide_rb[i] = wr;
        s_wide_as[i] = n;
        wide_reallocs++;
      } else if (wide_texture_scale(i) < n || !wide_rescale_in_place(i, cols, ncols, y0, y1, so, n)) {
        // No surface that holds the new scale: the buffer draws 4:3 until
        // a new one can be made.
        if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
        p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
        p_glDeleteTextures(1, &s_wide_tex[i]);
        p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        continue;
      }
      // The remap carries colour alone, so the slot's stencil no longer matches its pixels.
      wide_mark_stencil_stale(i);
    }
  }
  const double wide = stage_ms(&t);

  // The scratch back to the size the new scale needs.
  const int want_w = n < 3 ? 1024 * n : 2048, want_h = n < 3 ? 512 * n : (512 * n < 2048 ? 512 * n : 2048);
  int cur_w = 0, cur_h = 0;
  gl_scratch_size(&cur_w, &cur_h);
  if (cur_w > want_w || cur_h > want_h) {
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, want_w, want_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    gl_scratch_reset(want_w, want_h);
  }

  // The new scale and what depends on it.
  s_out_scale = s_hr_scale = n;
  gl_update_shifts();
  s_stencil_valid = 0;
  dirty_add(&s_stencil_stale, 0, 0, 1023, 511);
  if (s_mask_check) rebuild_mask_stencils();
  gl_renderer_invalidate_present();
  const double total = now_ms() - t_start;
  struct Step {
    int from, to, kept, hr;
    uint64_t wide;
    double total, drain, seed, rects, wide_ms;
  } step{S, n, nk, hr_realloc, wide_reallocs, total, drain, keep + seed, rects, wide};
  // The lambda captures nothing because stats_update takes a plain function pointer; the values
  // travel through step, which is still alive as the call is synchronous.
  stats_update(
      [](DynStats* s, const void* a) {
        const Step& st = *static_cast<const Step*>(a);
        s->steps++;
        s->from_scale = st.from;
        s->to_scale = st.to;
        s->total_ms = st.total;
        s->drain_ms = st.drain;
        s->seed_ms = st.seed;
        s->rects_ms = st.rects;
        s->wide_ms = st.wide_ms;
        s->kept_rects = static_cast<uint64_t>(st.kept);
        s->hr_reallocs += static_cast<uint64_t>(st.hr);
        s->wide_reallocs += st.wide;
      },
      &step);
  if (timing())
    printf("tolvane: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back %.2f, "
           "wide %.2f)\n",
           S, n, total, drain, keep, seed, rects, wide);
  return 1;
}

void dyn_apply_pending() {
  // The field is cleared before the step, since dyn_apply writes it again when it has to defer;
  // clearing it afterwards would lose that request.
  if ((!rt_running() || rt_on_render_thread() || rt_held()) && s_dyn_pending) {
    const int want = s_dyn_pending;
    s_dyn_pending = 0;
    dyn_apply(want);
  }
}
