// Frame generation's drawing side on the render thread: the tick that, at
// each due time of a plan, draws the next in-between frame and presents it;
// the frame itself (targets redirected to the generation surfaces, the
// renderer's state saved and restored, margins filled, the present); the
// redraw of a recorded list with its scene vertices moved by the fitted
// camera (placed), only its moving objects (needle and object rule, after a
// reprojection) or as recorded; the unplaced-area test; the generation
// surfaces and the timer-query ring whose results feed the cost model.
//
// Only the render thread runs this file, with the GL context current.
// Invariants: while s_fg_drawing is set the renderer's internal-scale
// target is the generation surface (s_hr_* and s_fg_hr_* are swapped), and
// every return path of a generated frame swaps them back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/frame_gen.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"

// A zero handle means the surface does not exist. While a frame is being generated these names
// hold the renderer's own surfaces instead, because swap_targets() and swap_wide() exchange them.
GLuint s_fg_hr_tex = 0, s_fg_hr_rb = 0, s_fg_hr_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0, s_fg_w_fbo = 0;
// Scale of each surface and width of the wide one, 0 when there is none. fg_surfaces_ensure()
// compares them with the current settings to decide on a rebuild, and gl_fg_memory_bytes() sizes
// its sums from them.
int s_fg_hr_S = 0, s_fg_w_S = 0, s_fg_w_w = 0;
std::atomic<uint64_t> s_fg_skip_unplaced{0}, s_fg_end_ahead{0}, s_fg_end_bp{0}, s_fg_end_phase{0};
int s_fg_presenting = 0, s_fg_replay_objects_only = 0, s_fg_reprojected_now = 0;
uint64_t s_fg_swap_total_ns = 0;
int s_fg_tick_in_exec = 0;
const GpuRenderBackend* s_fg_replay_backend = &GL_BACKEND;

namespace {

// A generated frame less than half a second old counts as recent when fg_tick() decides whether
// running behind should trip the ceiling.
constexpr double kRecent_ns = 500'000'000.0;
constexpr float kHudThreshold = 24.0f;

// GPU timer ring of generated frames: begun queries (head), read ones
// (tail, advanced by the planner's harvest), each slot's CPU cost.
GLuint s_fg_q[4];
// Both counters run freely and are masked with 3 to find a slot. Their unsigned difference is the
// number of unread queries, and it stays right when they wrap because 4 divides 2^32.
uint32_t s_fg_qh = 0, s_fg_qt = 0;
uint64_t s_fg_q_cpu[4];
// -1 not probed yet, 0 timer queries unavailable, 1 the four query names exist.
int s_fg_qok = -1;
// Negative means the limit has not been read from the environment yet.
double s_fg_unplaced_max = -1.0;

// Reads the i-th 32-bit word of a payload. The copy through memcpy avoids aliasing and alignment
// trouble on the byte buffer; fw() does the same for a float's bit pattern.
uint32_t word(const uint8_t* p, int i) {
  uint32_t w;
  std::memcpy(&w, p + 4 * i, 4);
  return w;
}
int32_t iw(const uint8_t* p, int i) { return int32_t(word(p, i)); }
float fw(const uint8_t* p, int i) {
  float f;
  std::memcpy(&f, p + 4 * i, 4);
  return f;
}

// Rows of a display rectangle that lie inside the 512 lines of VRAM. A rectangle at y 400 with
// height 240 has 512 - 400 = 112 of them.
int clamped_h(const int* d) { return std::min(d[1] + d[3], 512) - std::max(d[1], 0); }

void end_plan() {
  fg_stop_pending();
}

// The real frame's measurement leaves generated work out.
void pause_real_measurement() {
  // Does nothing when no measurement is open or it is already paused, so a second call cannot
  // overwrite the saved values. fg_tick() calls rthf_resume() after generate(), whichever way that
  // returned.
  if (!s_rthf.open || s_rthf.paused) return;
  s_rthf.paused = 1;
  s_rthf.pause_ns = rt_now_ns();
  s_rthf.saved_swap_ns = s_rthf.swap_ns;
  // GL allows one active GL_TIME_ELAPSED query at a time, so the real frame's query has to end
  // before generate() can begin its own.
  if (s_rthf.use_queries && s_rthf.segment > 0) p_glEndQuery(GL_TIME_ELAPSED);
}

// Gives a new surface defined contents, then tells the cost model that the next measurements come
// from a cold start. Scissor and stencil mask are set first because glClear obeys both.
// Framebuffer 0 is left bound.
void surface_warm(GLuint fbo) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glDisable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 0);
  p_glStencilMask(0xFF);
  p_glClearStencil(0);
  p_glClearDepth(1.0);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glFlush();
  if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
  s_fg_cost.mode = uint32_t(s_fg_reproject);
  fg_cost_cold(&s_fg_cost, 2);
}

// The overlay of the kept real frame's present (header and planes) for the swap.
void install_overlay() {
  // Header words: 0 display flag, 1 mask of planes present, 2 to 5 widths, 6 to 9 heights, 10 the
  // slide as a float. Pixels start at byte 80. The images point into s_fg_real_p and are not
  // copied, so that buffer must outlive the swap; generate() clears the active flag right after
  // it.
  std::memset(&s_rth_ov, 0, sizeof s_rth_ov);
  if (!s_fg_real_p || s_fg_real_p_bytes < 80) return;
  const uint8_t* p = s_fg_real_p;
  s_rth_ov.active = 1;
  s_rth_ov.display = word(p, 0) ? 1 : 0;
  const uint32_t mask = word(p, 1);
  size_t at = 80;
  for (int i = 0; i < 4; i++) {
    if (!(mask & (1u << i))) continue;
    // Planes are packed back to back and absent ones take no room. With mask 5 and plane 0 at
    // 320x240, plane 0 takes 307200 bytes and plane 2 starts at byte 307280. A plane that would
    // run past the buffer ends the loop, leaving it and the later ones empty.
    const size_t n = 4 * size_t(uint32_t(iw(p, 2 + i))) * size_t(uint32_t(iw(p, 6 + i)));
    if (at + n > s_fg_real_p_bytes) break;
    s_rth_ov.image[i] = reinterpret_cast<const uint32_t*>(p + at);
    s_rth_ov.w[i] = iw(p, 2 + i);
    s_rth_ov.h[i] = iw(p, 6 + i);
    at += n;
  }
  s_rth_ov.slide = fw(p, 10);
}

// Finishes queued work on the surface it was meant for. generate() calls it before exchanging the
// targets; batches left over would otherwise be drawn into the generated picture and be missing
// from the real one.
void flush_pending() {
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  hq_drain();
  if (!s_fg_drawing) pack_flush();
}

// The renderer draws to whatever s_hr_* names, so exchanging the names redirects it without its
// knowledge. A second call undoes the first, hence calls must come in pairs. The scale is not
// exchanged, since fg_surfaces_ensure() keeps both surfaces at s_hr_scale.
void swap_targets() {
  std::swap(s_hr_tex, s_fg_hr_tex);
  std::swap(s_hr_fbo, s_fg_hr_fbo);
  std::swap(s_hr_rb, s_fg_hr_rb);
}

// The wide slot a list is drawn through: its surface and the generation
// wide surface trade places (texture, framebuffer, depth-stencil, scale).
void swap_wide(int slot) {
  std::swap(s_wide_tex[slot], s_fg_w_tex);
  std::swap(s_wide_fbo[slot], s_fg_w_fbo);
  std::swap(s_wide_rb[slot], s_fg_w_rb);
  std::swap(s_wide_as[slot], s_fg_w_S);
}

// Strips along each fitted view's edges that the moved geometry left
// uncovered, from the newest real frame (real_fbo, the display's origin at
// sx, sy there) at the same place of the drawn display (its origin at dx,
// dy in fg_fbo). View coordinates are display-relative; columns lo..hi-1
// and rows 0..rows-1 of them exist on the surfaces.
void fill_margins(GLuint real_fbo, GLuint fg_fbo, int sx, int sy, int dx, int dy, int lo, int hi, int rows, int S) {
  // s_fg_margin holds four values per view in the order left, top, right, bottom, and the bound on
  // v keeps the index inside it.
  for (int v = 0; v < s_fg_fit.views && v < kFgMaxViews; v++) {
    const FgCamView& w = s_fg_fit.view[v];
    // The view's edges are inclusive floats and become a half-open pixel range: x0 = 0.4 and x1 =
    // 319.0 give columns 0 to 319. The clamps below then cut it to what exists on the surfaces,
    // and an empty view is skipped.
    int x0 = int(std::floor(w.x0)), x1 = int(std::ceil(w.x1)) + 1;
    int y0 = int(w.y0), y1 = int(w.y1) + 1;
    x0 = std::max(x0, lo), y0 = std::max(y0, 0);
    x1 = std::min(x1, hi), y1 = std::min(y1, rows);
    const int rw = x1 - x0, rh = y1 - y0;
    if (rw <= 0 || rh <= 0) continue;
    const float* m = &s_fg_margin[4 * v];
    // Rounds a margin up and adds one pixel so that no seam shows at a fractional edge, but never
    // exceeds the view: 2.3 becomes 4 pixels.
    auto strip = [](float margin, int full) { return std::min(int(std::ceil(margin)) + 1, full); };
    auto copy = [&](int x, int y, int cw, int ch) {
      fg_blit2(real_fbo, fg_fbo, (sx + x) * S, (sy + y) * S, (dx + x) * S, (dy + y) * S, cw * S, ch * S);
    };
    // Strips may overlap in the corners. That is harmless, as each one copies the same source
    // pixels to the same place.
    if (m[0] > 0) copy(x0, y0, strip(m[0], rw), rh);
    if (m[1] > 0) copy(x0, y0, rw, strip(m[1], rh));
    if (m[2] > 0) {
      const int sw = strip(m[2], rw);
      copy(x1 - sw, y0, sw, rh);
    }
    if (m[3] > 0) {
      const int sh = strip(m[3], rh);
      copy(x0, y1 - sh, rw, sh);
    }
  }
}

// The window viewport of a picture: 4:3 when asked, else the display aspect.
void viewport_for(int W, int H, int four_three, int* vx, int* vy, int* vw, int* vh) {
  // Fits by width first and falls back to the height when that is too tall. A 1920x1080 window at
  // 4:3 gives 1440 rows, more than 1080, so the result is 1440x1080 at x 240. The products are
  // 64-bit to keep them from overflowing.
  int num = 4, den = 3;
  if (!four_three && s_aspect_num > 0 && s_aspect_den > 0) num = s_aspect_num, den = s_aspect_den;
  int w = W, h = int(int64_t(W) * den / num);
  if (h > H) h = H, w = int(int64_t(H) * num / den);
  *vx = (W - w) / 2, *vy = (H - h) / 2, *vw = w, *vh = h;
}

// Runs while the targets are exchanged, so s_hr_tex is the generated picture. The list supplies
// the present's arguments and d the rectangle, which may come from different lists: generate()
// passes the newer list but the source's rectangle.
void present_generated(const FgCmdList* l, const int* d, int S) {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  // With no window area nothing is drawn; generate() still swaps and counts the frame.
  if (W <= 0 || H <= 0) return;
  int vx, vy, vw, vh;
  viewport_for(W, H, int(l->present[1]), &vx, &vy, &vw, &vh);
  const int bars = vw < W || vh < H;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, W, H);
  // The whole window is cleared and the bezel drawn before the picture, because the picture covers
  // only the viewport.
  if (bars) {
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
    if (s_bezel_tex) present_bezel(W, H);
  }
  present_target_quad(s_hr_tex, 1024.0f, 512.0f, d[0], d[1], d[2], d[3], int(l->present[0]), vx, vy, vw, vh, 1, 1,
                      float(S), 1);
  if (postfx_any_active()) {
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, d[0], d[1], d[2], d[3]);
    postfx_present(1, 0, vx, vy, vw, vh);
  }
}

// A generated wide picture: the wide surface of the slot (now the
// generation wide surface) over the rows of the display, fitted to the
// display aspect like the wide present.
void present_generated_wide(const FgCmdList* l, const int* d, int slot) {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  if (W <= 0 || H <= 0) return;
  int vx, vy, vw, vh;
  viewport_for(W, H, 0, &vx, &vy, &vw, &vh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, W, H);
  if (vw < W || vh < H) {
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
  }
  // When the slot's scale is above the output scale, the surface size handed on grows by their
  // ratio: slot scale 8 with output scale 4 gives 2, so 512 rows are passed as 1024. Otherwise the
  // factor is 1.
  const float F =
      s_out_scale > 0 && s_out_scale < s_wide_as[slot] ? float(s_wide_as[slot]) / float(s_out_scale) : 1.0f;
  // The picture starts at column 0 and spans g_wide_w, since a wide surface holds its margins
  // itself; only the row and height come from the display rectangle.
  present_target_quad(s_wide_tex[slot], float(g_wide_w) * F, 512.0f * F, 0, d[1], g_wide_w, d[3], int(l->present[0]),
                      vx, vy, vw, vh, 1, 1, float(s_out_scale), 1);
  if (postfx_any_active()) {
    postfx_note_source(s_wide_fbo[slot], s_wide_tex[slot], g_wide_w, 512, 0, d[1], g_wide_w, d[3]);
    postfx_present(1, 0, vx, vy, vw, vh);
  }
}

// Looks for the timer functions once and creates the query names. The query itself is begun by
// generate(), and fg_surfaces_free() resets the flag so that a new context is probed again.
void begin_gen_query() {
  if (s_fg_qok < 0) {
    s_fg_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v ? 1 : 0;
    if (s_fg_qok) p_glGenQueries(4, s_fg_q);
  }
}

// One generated frame; 1 when it was drawn and presented.
int generate(double phase, uint64_t now) {
  // Comes before every early return, so that the resume in fg_tick() always matches. Up to the
  // skip test below, the function only checks conditions and prepares resources; the renderer's
  // state is not redirected yet.
  pause_real_measurement();
  const int pa = s_fg_pa, pb = s_fg_pb;
  if (pa < 0 || pb < 0) return 0;
  const FgCmdList* older = &s_fg_l[pa];
  const FgCmdList* newer = &s_fg_l[pb];
  if (!older->complete || !newer->complete) return 0;
  if (!s_raster_ok || !gl_renderer_has_context()) return 0;
  // A wide picture needs the wide width it was recorded at and the slot
  // of its buffer.
  const int wide = newer->wide != 0;
  int slot = -1;
  if (wide) {
    // A list recorded at another wide width cannot be drawn into the present surface, whose
    // columns would no longer match.
    if (g_wide_w <= 0 || g_wide_w != newer->wide_w) return 0;
    slot = wide_slot_at(newer->disp[0]);
    if (slot < 0) return 0;
  }
  if (!fg_surfaces_ensure(wide)) return 0;
  if (wide && s_wide_as[slot] != s_fg_w_S) return 0;  // the slot is at another scale
  // Reprojection's programs; when they cannot be made it is switched off
  // (rp_resources clears s_fg_reproject) and the frame is replayed.
  if (s_fg_reproject && !rp_ready()) rp_resources();
  begin_gen_query();
  int query = 0;
  // A slot is used only when it has been read. With four queries outstanding the frame is drawn
  // unmeasured, rather than reusing a query whose result is still wanted.
  if (s_fg_qok == 1 && s_fg_qh - s_fg_qt <= 3) {
    p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh & 3]);
    query = 1;
  }
  const uint64_t t0 = rt_now_ns(), swap0 = s_fg_swap_total_ns;
  // Ends the query and stores the CPU time with swaps inside the span taken out. It must run
  // exactly once on each path after the query began: leaving it out keeps the query active, and
  // running it twice would advance the ring twice.
  auto finish_cost = [&]() {
    if (!query) return;
    const uint64_t t1 = rt_now_ns(), swapped = s_fg_swap_total_ns - swap0;
    const uint64_t span = t1 - t0;
    p_glEndQuery(GL_TIME_ELAPSED);
    s_fg_q_cpu[s_fg_qh & 3] = span > swapped ? span - swapped : 0;
    s_fg_qh++;
  };
  // From here a refused frame has to go through the skip branch, because the query may be running.
  int skip = hq_window_path() != 0;
  if (!skip && s_fg_reproject && s_fg_fit.ok && fg_unplaced_ratio(newer, &s_fg_fit) > fg_max_unplaced()) {
    s_fg_skip_unplaced.fetch_add(1, std::memory_order_relaxed);
    skip = 1;
  }
  // The plan may draw from either list. The phase is the weight of the source list, so it is
  // turned round when the source is the older one: 0.25 of the way to the newer frame becomes 0.75
  // towards the older.
  const FgCmdList* src = s_fg_src_older ? older : newer;
  const FgCmdList* other = s_fg_src_older ? newer : older;
  if (s_fg_src_older) phase = 1.0 - phase;
  // Both pictures must share column, width and visible height, as the real picture is copied under
  // the source's drawing. The rows may differ, which allows two buffers stacked vertically, such
  // as y 0 and y 256.
  if (!skip && (newer->disp[0] != src->disp[0] || newer->disp[2] != src->disp[2] ||
                clamped_h(newer->disp) != clamped_h(src->disp)))
    skip = 1;
  if (skip) {
    finish_cost();
    return 0;
  }
  // The order matters from here: queued real work is finished first, then the state is saved, and
  // only then are the targets exchanged.
  install_overlay();
  flush_pending();
  GlDrawState saved;
  gl_draw_state_save(&saved);
  const int mode_saved[3] = {s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full};
  const int view_saved[4] = {s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right};
  // With this cleared, set_coords() uses the precise channel only for vertices that are not on
  // whole pixels.
  s_pz_valid = 0;
  pgxp_depth_request_clear(4);
  const int S = s_hr_scale;
  // The real picture (the newer list's rectangle) goes under the source's
  // drawing at the source's rectangle, where its commands draw.
  const int* dr = newer->disp;
  const int* d = src->disp;
  // Taken before the exchange, because afterwards s_hr_fbo names the generation surface.
  const GLuint real_fbo = s_hr_fbo;
  // A wide picture is reprojected into the wide surface, whose kept scene
  // is the whole wide width; only at the internal scale (a slot at another
  // scale is replayed).
  const int rp_cond = (!wide || (s_wide_as[slot] > 0 ? s_wide_as[slot] : s_out_scale) == S) && s_fg_reproject &&
                      src == newer && s_fg_fit.ok && rp_holds(pb);
  // Reprojection makes its own picture, so the copy is left out when it is going to be tried; if
  // it fails, the copy is made further down.
  if (!rp_cond) fg_blit2(real_fbo, s_fg_hr_fbo, dr[0] * S, dr[1] * S, d[0] * S, d[1] * S, d[2] * S, d[3] * S);
  // Inclusive rows of the display inside VRAM: y 256 with height 240 gives 256 to 495. The copy
  // carries colour only, so the stencil over this area is marked stale. A display wholly outside
  // VRAM gives y1 < y0 and marks nothing.
  const int y0 = std::max(d[1], 0), y1 = std::min(d[1] + d[3], 512) - 1;
  if (y1 >= y0) dirty_add(&s_stencil_stale, std::max(d[0], 0), y0, std::min(d[0] + d[2], 1024) - 1, y1);
  // Kept for the same reason as real_fbo: after swap_wide() the slot names the generation surface,
  // and the fallback copy and the margins still need the real one.
  const GLuint real_wide_fbo = wide ? s_wide_fbo[slot] : 0;
  const int ws = wide ? s_wide_as[slot] : 0;
  if (wide) {
    fg_blit2(real_wide_fbo, s_fg_w_fbo, 0, 0, 0, 0, g_wide_w * ws, 512 * ws);
    swap_wide(slot);
    if (y1 >= y0) wst_add(slot, 0, y0, g_wide_w - 1, y1);
  }
  swap_targets();
  s_fg_drawing = 1;
  s_fg_replay_objects_only = 0;
  if (rp_cond) {
    // A wide picture's columns start at its surface's column 0, the
    // display's x at the margin.
    const int r = !(rp_ready() || rp_resources()) || d[2] <= 0 || d[3] <= 0 ? 0
                  : wide ? fg_reproject(src, other, phase, s_wide_fbo[slot], 0, d[1], g_wide_w, d[3],
                                        float(g_wide_off), S)
                         : fg_reproject(src, other, phase, s_hr_fbo, d[0], d[1], d[2], d[3], 0.0f, S);
    // On success the scene is already in place and the replay adds only what moves by itself. On
    // any other result the real picture is copied in, and the list is replayed in full over it.
    if (r == 1) {
      s_fg_replay_objects_only = 1;
      s_fg_reprojected_now = 1;
    } else {
      fg_blit2(real_fbo, s_hr_fbo, dr[0] * S, dr[1] * S, d[0] * S, d[1] * S, d[2] * S, d[3] * S);
      if (wide) fg_blit2(real_wide_fbo, s_wide_fbo[slot], 0, 0, 0, 0, g_wide_w * ws, 512 * ws);
    }
  }
  // Held only around the replay, so redrawing a recorded list does not cause texture dumps.
  gpu_hd_textures_suppress_dumps(1);
  fg_replay(other, src, phase, wide ? s_wide_fbo[slot] : 0);
  gpu_hd_textures_suppress_dumps(0);
  s_fg_replay_objects_only = 0;
  // Batched triangles must reach the surface before the margins are filled and the picture is
  // sampled for the window.
  gl_renderer_flush_batches();
  hq_drain();
  if (wide) {
    // The centre comes from the generated internal-scale picture first, so
    // that the margin strips crossing it are not overwritten.
    if (!s_fg_reprojected_now) wide_blit_center(s_wide_fbo[slot], d[0]);
    // View columns are relative to the display, so the left margin is negative. With g_wide_w 426
    // and g_wide_off 53 the range is -53 to 372, and the origin at 53 maps it onto surface columns
    // 0 to 425.
    if (s_fg_fit.views > 0)
      fill_margins(real_wide_fbo, s_wide_fbo[slot], g_wide_off, dr[1], g_wide_off, d[1], -g_wide_off,
                   g_wide_w - g_wide_off, d[3], ws);
    present_generated_wide(newer, d, slot);
  } else {
    if (s_fg_fit.views > 0) fill_margins(real_fbo, s_hr_fbo, dr[0], dr[1], d[0], d[1], 0, d[2], d[3], S);
    present_generated(newer, d, S);
  }
  s_fg_reprojected_now = 0;
  // Undoes the redirection. The flag and both exchanges are put back before the saved drawing
  // state, so that the state is restored with the real surfaces in place.
  s_fg_drawing = 0;
  swap_targets();
  if (wide) swap_wide(slot);
  gl_draw_state_restore(&saved);
  s_rths_flat_bd = mode_saved[0], s_rths_vp_w = mode_saved[1], s_rths_bg_full = mode_saved[2];
  s_view_enabled = view_saved[0], s_view_shift = view_saved[1];
  s_view_pad_left = view_saved[2], s_view_pad_right = view_saved[3];
  // The next real present must show the real picture again.
  s_last_present_path = -1;
  // Closed before the swap, so that waiting for the display is not counted as the cost of
  // generating.
  finish_cost();
  s_fg_presenting = 1;
  gl_swap_with_osd();
  s_fg_presenting = 0;
  // The overlay's images belong to the kept present's buffer, so they must not stay active beyond
  // this swap.
  s_rth_ov.active = 0;
  s_fg_generated.fetch_add(1, std::memory_order_relaxed);
  // Zero means no frame has been generated yet, which fg_tick() tests for, so a time of 0 is
  // stored as 1.
  s_fg_last_gen_ns.exchange(now ? now : 1);
  return 1;
}

}  // namespace

// ---- Surfaces ------------------------------------------------------------------------------------

namespace {

// Without GL only the names are forgotten, for use when the context can no longer take the
// deletes. glDelete* ignores nothing here by chance: each name is tested, and zeroing them
// afterwards makes a second call do nothing.
void free_target(int with_gl, GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (with_gl) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
  }
  *tex = *rb = *fbo = 0;
}

}  // namespace

// Makes the surfaces match the current scale and width, returning 0 when one cannot be had. Sizes
// are zeroed before a new allocation, so a failure reads as no surface and the next call tries
// again.
int fg_surfaces_ensure(int want_wide) {
  if (!s_fg_hr_fbo || s_fg_hr_S != s_hr_scale) {
    free_target(1, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
    s_fg_hr_S = 0;
    if (!hr_alloc_surface(s_hr_scale, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) {
      s_fg_hr_tex = s_fg_hr_rb = s_fg_hr_fbo = 0;
      return 0;
    }
    s_fg_hr_S = s_hr_scale;
    surface_warm(s_fg_hr_fbo);
  }
  if (!want_wide) return 1;
  // The wide copy: the wide width at the scale wide surfaces are made at.
  const int S = s_out_scale > 0 ? s_out_scale : 1;
  if (g_wide_w <= 0) return 0;
  // All of existence, scale and width must match; a change in either setting rebuilds the wide
  // surface.
  if (s_fg_w_fbo && s_fg_w_S == S && s_fg_w_w == g_wide_w) return 1;
  free_target(1, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
  s_fg_w_S = s_fg_w_w = 0;
  if (!wide_alloc_surface(S, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) {
    s_fg_w_tex = s_fg_w_rb = s_fg_w_fbo = 0;
    return 0;
  }
  s_fg_w_S = S, s_fg_w_w = g_wide_w;
  surface_warm(s_fg_w_fbo);
  return 1;
}

void fg_surfaces_free(int with_gl) {
  // The drawing framebuffers over the generation surface hold its images.
  hr_draw_fbos_release(with_gl);
  free_target(with_gl, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
  free_target(with_gl, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
  // Unread results are dropped with the names. The flag goes back to -1 and the ring to empty, so
  // that the next generated frame creates queries anew.
  if (with_gl && s_fg_qok == 1) p_glDeleteQueries(4, s_fg_q);
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
  s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_w_S = s_fg_w_w = 0;
  s_fg_qok = -1;
  s_fg_qh = s_fg_qt = 0;
}

// An estimate from capacities, not from use. Surfaces are counted at 8 bytes a pixel for the
// texture and the renderbuffer together: scale 4 gives 4096 x 2048 x 8, or 64 MiB.
uint64_t gl_fg_memory_bytes() {
  uint64_t b = 0;
  for (const FgCmdList& l : s_fg_l)
    b += l.cap + uint64_t(l.offs_cap) * 4 + uint64_t(l.prims.capacity) * sizeof(FgPrim) + uint64_t(l.cmd_prim_cap) * 4;
  // Each primitive has three vertex tags and three x and three y floats.
  b += uint64_t(s_fg_verts_cap) * (3 * sizeof(FgVertexTag) + 6 * sizeof(float));
  if (s_fg_hr_S) b += uint64_t(1024 * s_fg_hr_S) * uint64_t(512 * s_fg_hr_S) * 8;
  if (s_fg_w_S) b += uint64_t(s_fg_w_w * s_fg_w_S) * uint64_t(512 * s_fg_w_S) * 8;
  b += uint64_t(s_fg_real_w) * uint64_t(s_fg_real_h) * 4;
  return b + rp_memory_bytes();
}

void fg_harvest_gen_costs(double budget_s) {
  // Reads from the oldest query on and stops at the first that is not ready, so the render thread
  // never waits for the GPU here.
  while (s_fg_qok == 1 && s_fg_qt != s_fg_qh) {
    const uint32_t slot = s_fg_qt & 3;
    GLint ready = 0;
    p_glGetQueryObjectiv(s_fg_q[slot], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) break;
    GLuint64 gpu = 0;
    p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT, &gpu);
    const uint64_t cpu = s_fg_q_cpu[slot];
    // The two run side by side, so the longer one is the cost: 3 ms of CPU and 5 ms of GPU count
    // as 5 ms.
    const uint64_t cost = std::max<uint64_t>(cpu, gpu);
    if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
    fg_cost_add(&s_fg_cost, double(cost) / 1e9, budget_s);
    s_fg_cost_ema_pub.store(s_fg_cost.ema_s);
    // The sequence is odd while the pair below is being updated and even again after it, so a
    // reader on another thread can notice a torn total and count.
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_release);
    s_fg_gen_cost_ns.fetch_add(cost, std::memory_order_relaxed);
    s_fg_gen_measured.fetch_add(1, std::memory_order_relaxed);
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_release);
    s_fg_gen_cpu_ms = double(cpu) / 1e6;
    s_fg_gen_gpu_ms = double(gpu) / 1e6;
    // Hands the slot back to generate(), so it comes after both results have been read.
    s_fg_qt++;
  }
}

// ---- Unplaced area ---------------------------------------------------------------------------------

double fg_max_unplaced() {
  // Read once and cached until fg_max_unplaced_reset(). An unset or empty variable gives 0.02.
  if (s_fg_unplaced_max < 0) {
    const char* v = std::getenv("PSX_FG_MAX_UNPLACED");
    s_fg_unplaced_max = v && *v ? std::strtod(v, nullptr) : 0.02;
  }
  return s_fg_unplaced_max;
}

void fg_max_unplaced_reset() { s_fg_unplaced_max = -1.0; }

// Adds up the area of triangles that have neither a key nor a depth to place them by. Overlapping
// triangles each count in full, so the ratio can exceed 1.
double fg_unplaced_ratio(const FgCmdList* l, const FgCamFit* fit) {
  if (!fit || fit->views <= 0 || !l->cmd_prim) return 0.0;
  double largest = 0;
  for (int v = 0; v < fit->views && v < kFgMaxViews; v++) {
    const FgCamView& w = fit->view[v];
    largest = std::max(largest, double(w.x1 - w.x0) * double(w.y1 - w.y0));
  }
  // Written this way so that an empty view gives 0 instead of a division by zero.
  if (!(largest > 0)) return 0.0;
  double sum = 0;
  // Counting begins after the first keyed triangle in draw order. Unkeyed ones before it, such as
  // a background drawn first, are left out.
  bool keyed = false;
  for (uint32_t i = 0; i < l->ncmd; i++) {
    const uint16_t op = uint16_t(word(l->bytes + l->offs[i], 0) & 0xFFFF);
    if (!((op >= 9 && op <= 12) || op == 28)) continue;
    const int32_t pi = l->cmd_prim[i];
    if (pi < 0 || uint32_t(pi) >= l->prims.count) continue;
    const FgPrim& p = l->prims.items[pi];
    const bool has_key = p.key[0] || p.key[1] || p.key[2];
    if (has_key) {
      keyed = true;
      continue;
    }
    // Its weight: the ordering depth it carries (below 1: none to place it by).
    const float weight = std::max({p.depth[0], p.depth[1], p.depth[2]});
    if (!keyed || !(weight < 1.0f)) continue;
    const float sw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float sh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    // Skipped only when within 160x120 and thinner than 24 on one side: 100x16 is left out, while
    // 100x40 and 200x10 are counted.
    if (sw <= 160 && sh <= 120 && (sw < 24 || sh < 24)) continue;  // small pieces: sprites and HUD
    // Half the cross product is the triangle's area. Corners (0,0), (200,0), (0,100) give 10000
    // pixels; in a 320x240 view that is 0.13, well above the default limit of 0.02.
    const double cross = double(p.sx[1] - p.sx[0]) * double(p.sy[2] - p.sy[0]) -
                         double(p.sy[1] - p.sy[0]) * double(p.sx[2] - p.sx[0]);
    sum += 0.5 * std::fabs(cross);
  }
  return sum / largest;
}

// ---- The tick ---------------------------------------------------------------------------------------

uint64_t fg_tick(void*, uint64_t now) {
  // Returns 0 when no plan is left and otherwise the time of the next step, so the caller knows
  // when to call again.
  if (!s_fg_pending) return 0;
  const uint64_t bp = rt_backpressure_events();
  int ahead = rt_frames_ahead();
  if (s_fg_tick_in_exec && ahead > 0) ahead--;  // the frame being executed
  const bool new_bp = bp != s_fg_bp_seen;
  // Being behind or under back-pressure ends the plan before anything is drawn, as real frames
  // come first. s_fg_force turns these checks off.
  if (!s_fg_force) {
    if (ahead >= 1) {
      const uint64_t last = s_fg_last_gen_ns.load(std::memory_order_relaxed);
      // Trips only when two or more frames are waiting, no new back-pressure event explains it,
      // and a frame was generated within the last half second. Otherwise the delay is not put down
      // to generation.
      if (!new_bp && ahead >= 2 && last != 0 && now - last <= uint64_t(kRecent_ns) - 1) {
        s_fg_trip_behind.fetch_add(1, std::memory_order_relaxed);
        if (!s_fg_ceil_init) fg_ceiling_init(&s_fg_ceil, 15, 2.0), s_fg_ceil_init = 1;
        fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : int(s_fg_last_n.load()), double(now) / 1e9);
      }
      // With s_fg_k past s_fg_n the generated frames are done and just the closing step remains.
      // Ending here loses nothing, so it is not counted as flushed.
      if (s_fg_k > s_fg_n) {
        s_fg_bp_seen = bp;
        end_plan();
        return 0;
      }
      (new_bp ? s_fg_end_bp : s_fg_end_ahead).fetch_add(1, std::memory_order_relaxed);
      s_fg_bp_seen = bp;
      s_fg_flushed.fetch_add(1, std::memory_order_relaxed);
      end_plan();
      return 0;
    }
    if (new_bp) {
      s_fg_bp_seen = bp;
      if (s_fg_k > s_fg_n) {
        end_plan();
        return 0;
      }
      s_fg_end_bp.fetch_add(1, std::memory_order_relaxed);
      s_fg_flushed.fetch_add(1, std::memory_order_relaxed);
      end_plan();
      return 0;
    }
  }
  // Not due yet, so the same time is returned unchanged.
  if (now < s_fg_due) return s_fg_due;
  // The step after the last generated frame: ending the plan shows the kept real frame.
  if (s_fg_k > s_fg_n) {
    end_plan();
    return 0;
  }
  // Taken from the time passed since s_fg_t0 and not from s_fg_k, so a late tick draws the moment
  // it really runs at.
  const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
  if (!(phase > 0)) {
    s_fg_flushed.fetch_add(1, std::memory_order_relaxed);
    s_fg_end_phase.fetch_add(1, std::memory_order_relaxed);
    end_plan();
    return 0;
  }
  // The result is not used. A refused frame still takes up its step, so a condition that lasts
  // cannot hold the plan at the same k.
  generate(phase, now);
  rthf_resume();
  s_fg_k++;
  s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
  return s_fg_due;
}

// ---- Replay -------------------------------------------------------------------------------------------

namespace {

// State of one fg_replay() call. X, Y, W, H is the source's display rectangle, while drawn,
// area_ok and classes change as commands are replayed, so the commands must run in recorded order.
struct ReplayCtx {
  const FgCmdList* src;
  const FgCmdList* other;
  double phase;
  int mode;  // 0 recorded, 1 placed, 2 needle
  bool objects_only;
  bool drawn;
  bool area_ok;
  uint8_t classes;  // object classes seen (bit per class 0..4)
  int X, Y, W, H;
};

// Scratch positions of the current triangle: positions() fills them, and set_coords() and
// replay_triangle() read them.
float s_rx[3], s_ry[3];

// The drawing area is inclusive and the display half-open: for a display over columns 0 to 319, an
// area starting at 320 misses. It reads the current area, so it has to follow set_draw_area().
bool area_hits_display(const ReplayCtx& c) {
  return !(s_area_x2 < c.X || s_area_x1 >= c.X + c.W || s_area_y2 < c.Y || s_area_y1 >= c.Y + c.H);
}

// Positions of a triangle (VRAM pixels) by the replay's mode; false: not drawn.
bool positions(ReplayCtx& c, uint16_t op, int32_t pi) {
  // A triangle command without a recorded primitive is not drawn in any mode.
  if (pi < 0 || uint32_t(pi) >= c.src->prims.count) return false;
  const FgPrim& p = c.src->prims.items[pi];
  const bool needle = c.mode == 2 && rp_needle(uint32_t(pi));
  if (c.mode == 1 || needle) {
    // A non-finite first x marks a triangle that has no position in this frame.
    if (!std::isfinite(s_fg_px[3 * pi])) return false;
    for (int k = 0; k < 3; k++) s_rx[k] = s_fg_px[3 * pi + k], s_ry[k] = s_fg_py[3 * pi + k];
  } else if (c.objects_only) {
    // The object rule: only small moving pieces of cars are drawn over the
    // reprojected picture, moved along their own path.
    const FgVertexTag* t = s_fg_verts && uint32_t(pi) < s_fg_verts_cap ? &s_fg_verts[3 * pi] : nullptr;
    if (!t) return false;
    // The class is the view of the first vertex that has one. No view, or a number above 3, falls
    // into class 4.
    int cls = t[0].view >= 0 ? t[0].view : t[1].view >= 0 ? t[1].view : t[2].view;
    if (cls >= 4 || cls < 0) cls = 4;
    // A class opens with its first triangle that has a vertex of kind 1. That triangle and the
    // ones before it are not drawn; later ones go on to the tests below.
    if (!(c.classes & (1u << cls))) {
      if (t[0].kind == 1 || t[1].kind == 1 || t[2].kind == 1) c.classes |= uint8_t(1u << cls);
      return false;
    }
    if (!(op == 11 || op == 12 || op == 28) || !rp_is_car(&c.src->prims, uint32_t(pi))) return false;
    const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if (bw > 96 || bh > 64) return false;
    // The vertex moves in camera space between the tag's position and its own, and the change in
    // projection is added to the recorded screen position. With tt = 1 it stays where it was. With
    // X 100, tag px 80, both depths 1000, S 300 and tt 0.5 it shifts by 300 x (0.09 - 0.1) = -3
    // pixels.
    const double tt = c.phase;
    for (int k = 0; k < 3; k++) {
      const double X = p.cx[k], Y = p.cy[k], Wd = p.cz[k], S = p.h[k];
      const double Wt = t[k].pz + (Wd - t[k].pz) * tt;
      // A depth below 1 at either point would make the division blow up or change sign, so the
      // whole triangle is dropped.
      if (Wd < 1 || Wt < 1) return false;
      s_rx[k] = float(p.sx[k] + S * ((t[k].px + (X - t[k].px) * tt) / Wt - X / Wd));
      s_ry[k] = float(p.sy[k] + S * ((t[k].py + (Y - t[k].py) * tt) / Wt - Y / Wd));
    }
  } else {
    for (int k = 0; k < 3; k++) s_rx[k] = p.sx[k], s_ry[k] = p.sy[k];
  }
  // Up to here positions are relative to the display; this moves them to VRAM coordinates.
  for (int k = 0; k < 3; k++) s_rx[k] += float(c.X), s_ry[k] += float(c.Y);
  return true;
}

// The precise, perspective and depth values are set by separate calls before a triangle and stay
// until reset, so they must be cleared before they reach the next one.
void clear_vertex_flags(const GpuRenderBackend& b) {
  b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  b.set_perspective_triangle(0, 0, 0, 0);
  b.set_depth_triangle(0, 0, 0, 0);
}

// Integer coordinates, or rounded ones with the exact ones in the precise channel.
void set_coords(const GpuRenderBackend& b, int* ix, int* iy) {
  // Whole-pixel vertices need no extra precision unless s_pz_valid is set. Otherwise the exact
  // positions go out as 16.16 fixed point: 10.5 is sent as 688128 beside the rounded 11.
  bool whole = !s_pz_valid;
  for (int k = 0; k < 3 && whole; k++)
    whole = std::floor(s_rx[k] + 0.5f) == s_rx[k] && std::floor(s_ry[k] + 0.5f) == s_ry[k];
  for (int k = 0; k < 3; k++) ix[k] = int(std::lround(s_rx[k])), iy[k] = int(std::lround(s_ry[k]));
  if (!whole)
    b.set_precise_triangle(1, int32_t(std::lrint(double(s_rx[0]) * 65536)), int32_t(std::lrint(double(s_ry[0]) * 65536)),
                           int32_t(std::lrint(double(s_rx[1]) * 65536)), int32_t(std::lrint(double(s_ry[1]) * 65536)),
                           int32_t(std::lrint(double(s_rx[2]) * 65536)), int32_t(std::lrint(double(s_ry[2]) * 65536)));
}

void replay_triangle(ReplayCtx& c, const GpuRenderBackend& b, uint16_t op, const uint8_t* p, int32_t pi) {
  // Commands 6 and 39 may already have set values for this triangle, so they are cleared even when
  // it is not drawn.
  if (!positions(c, op, pi)) {
    clear_vertex_flags(b);
    return;
  }
  if (op == 28) {
    // The payload holds eight doubles per vertex, with x and y already multiplied by w in the
    // third. New positions are therefore multiplied back: screen x 120 with w 2 is stored as 240.
    // A w of 0 is taken as 1.
    double v[24];
    std::memcpy(v, p, sizeof v);
    for (int k = 0; k < 3; k++) {
      double* q = v + 8 * k;
      const double w = q[2] != 0 ? q[2] : 1.0;
      q[0] = double(s_rx[k]) * w, q[1] = double(s_ry[k]) * w;
    }
    // The remaining words follow the 24 doubles, at byte 192.
    const uint8_t* t = p + 192;
    gl_renderer_draw_projected_triangle(v, v + 8, v + 16, uint16_t(word(t, 0)), uint16_t(word(t, 1)),
                                        uint16_t(word(t, 2)), iw(t, 3), iw(t, 4), iw(t, 5));
  } else {
    int x[3], y[3];
    set_coords(b, x, y);
    // The recorded coordinates in the payload are passed over; only colours, texture coordinates
    // and modes are read from it, which is why the word numbers have gaps.
    switch (op) {
      case 9: b.draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], uint16_t(word(p, 6))); break;
      case 10:
        b.draw_gouraud_triangle(x[0], y[0], word(p, 2), x[1], y[1], word(p, 5), x[2], y[2], word(p, 8));
        break;
      case 11:
        b.draw_textured_triangle(x[0], y[0], iw(p, 2), iw(p, 3), x[1], y[1], iw(p, 6), iw(p, 7), x[2], y[2],
                                 iw(p, 10), iw(p, 11), uint16_t(word(p, 12)), uint16_t(word(p, 13)),
                                 uint16_t(word(p, 14)));
        break;
      case 12:
        b.draw_shaded_textured_triangle(x[0], y[0], iw(p, 2), iw(p, 3), word(p, 4), x[1], y[1], iw(p, 7), iw(p, 8),
                                        word(p, 9), x[2], y[2], iw(p, 12), iw(p, 13), word(p, 14),
                                        uint16_t(word(p, 15)), uint16_t(word(p, 16)), uint16_t(word(p, 17)),
                                        iw(p, 18));
        break;
      default: break;
    }
  }
  clear_vertex_flags(b);
  c.drawn = true;
}

}  // namespace

void fg_replay(const FgCmdList* other, const FgCmdList* src, double phase, GLuint wide_fbo) {
  // Only the placed mode fills the margins. Zeroes in the other modes keep fill_margins() from
  // copying strips.
  std::memset(s_fg_margin, 0, sizeof s_fg_margin);
  ReplayCtx c{};
  c.src = src;
  c.other = other;
  c.phase = phase;
  c.objects_only = s_fg_replay_objects_only != 0;
  c.X = src->disp[0], c.Y = src->disp[1], c.W = src->disp[2], c.H = src->disp[3];
  const uint32_t n = src->prims.count;
  // Placing needs the tags and position arrays to be large enough for every primitive. If they are
  // not, the mode stays 0 and the list is drawn as recorded.
  if (!c.objects_only && s_fg_verts && n <= s_fg_verts_cap && s_fg_px && s_fg_py) {
    fg_cam_place(&src->prims, &s_fg_fit, s_fg_verts, phase, s_fg_px, s_fg_py, s_fg_margin);
    // The phase weighs the source list, so the step towards the other list is its complement.
    fg_hud_lerp(&src->prims, other ? &other->prims : nullptr, 1.0 - phase, s_fg_px, s_fg_py, kHudThreshold);
    c.mode = 1;
  } else if (c.objects_only && rp_needle_count() == n && s_fg_px && s_fg_py && n <= s_fg_verts_cap) {
    // Starts from the recorded positions, so whatever the interpolation leaves alone is drawn
    // where it was.
    for (uint32_t i = 0; i < n; i++)
      for (int k = 0; k < 3; k++) s_fg_px[3 * i + k] = src->prims.items[i].sx[k], s_fg_py[3 * i + k] = src->prims.items[i].sy[k];
    fg_hud_lerp(&src->prims, other ? &other->prims : nullptr, 1.0 - phase, s_fg_px, s_fg_py, kHudThreshold);
    c.mode = 2;
  }
  const GpuRenderBackend& b = *s_fg_replay_backend;
  // The state in force when recording began. Commands that set it came before the list, so the
  // replay must set it here or the first primitives would use whatever the renderer held last.
  const int32_t* st = src->open_state;
  b.set_semi_transparency(st[0], st[1]);
  b.set_mask_bits(st[2], st[3]);
  // Packs four fields 5 bits apart, the form command 3 carries in one word: 1 and 2 in the first
  // two give 1 + 64 = 65.
  b.set_texture_window(uint32_t(st[4]) | uint32_t(st[5]) << 5 | uint32_t(st[6]) << 10 | uint32_t(st[7]) << 15);
  b.set_color_modulation(st[8], st[9], st[10], st[11]);
  b.set_draw_area(st[12], st[13], st[14], st[15]);
  b.set_draw_offset(st[16], st[17]);
  // The wide target is used only when the list opened with wide drawing on and its base is this
  // display's column; otherwise drawing goes to the normal target alone.
  g_wide_cur = src->wide && wide_fbo && st[18] && st[19] == c.X ? wide_fbo : 0;
  if (st[18]) g_wide_cur_base = st[19];
  b.wide_set_view(st[20], st[21], st[22], st[23]);
  s_rths_flat_bd = st[24], s_rths_vp_w = st[25], s_rths_bg_full = st[26];
  clear_vertex_flags(b);
  c.area_ok = area_hits_display(c);
  for (uint32_t i = 0; i < src->ncmd; i++) {
    const uint8_t* rec = src->bytes + src->offs[i];
    // The low half is the opcode and the high half the flags. The payload size comes next, so the
    // payload starts at byte 8.
    const uint32_t head = word(rec, 0);
    const uint16_t op = uint16_t(head & 0xFFFF), f = uint16_t(head >> 16);
    const uint8_t* p = rec + 8;
    // Bit 0, bit 1 and bits 2 to 3 of the flags: 0x0D gives 1, 0 and 3.
    s_rthx_prim = f & 1;
    s_rthx_tagged = (f >> 1) & 1;
    s_rthx_backdrop = (f >> 2) & 3;
    switch (op) {
      case 1: b.set_semi_transparency(iw(p, 0), iw(p, 1) & 3); break;
      case 2: b.set_mask_bits(iw(p, 0), iw(p, 1)); break;
      case 3: b.set_texture_window(word(p, 0)); break;
      case 4: b.set_color_modulation(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3)); break;
      case 6: b.set_perspective_triangle(iw(p, 0), fw(p, 1), fw(p, 2), fw(p, 3)); break;
      case 7:
        // Fills before the first drawn primitive are left out, since they would wipe the real
        // picture lying underneath. So are fills that do not touch the display.
        if (!c.objects_only && c.drawn && !(iw(p, 0) + iw(p, 2) <= c.X || iw(p, 0) >= c.X + c.W ||
                                             iw(p, 1) + iw(p, 3) <= c.Y || iw(p, 1) >= c.Y + c.H))
          b.fill_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), uint16_t(word(p, 4)));
        break;
      case 9:
      case 10:
      case 11:
      case 12:
      case 28: replay_triangle(c, b, op, p, src->cmd_prim ? src->cmd_prim[i] : -1); break;
      case 13:
      case 14:
      case 15:
      case 16:
      case 17:
        // Rectangles and lines have no moved position and are drawn where they were recorded.
        // After a reprojection they are left out, as the picture already contains them.
        if (c.objects_only || !c.area_ok) break;
        switch (op) {
          case 13: b.draw_flat_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), uint16_t(word(p, 4))); break;
          case 14:
            b.draw_textured_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), uint16_t(word(p, 6)),
                                 uint16_t(word(p, 7)), uint16_t(word(p, 8)));
            break;
          case 15:
            b.draw_textured_rect_scaled(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), iw(p, 6),
                                        iw(p, 7), uint16_t(word(p, 8)), uint16_t(word(p, 9)), uint16_t(word(p, 10)));
            break;
          case 16: b.draw_line(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), word(p, 4)); break;
          default: b.draw_shaded_line(iw(p, 0), iw(p, 1), word(p, 2), iw(p, 3), iw(p, 4), word(p, 5)); break;
        }
        c.drawn = true;
        break;
      case 20:
        b.set_draw_area(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3));
        // Kept up to date at each area change, so the rectangle and line commands need only test
        // the flag.
        c.area_ok = area_hits_display(c);
        break;
      case 21: b.set_draw_offset(iw(p, 0), iw(p, 1)); break;
      case 23: b.wide_set_view(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3)); break;
      case 24:
        // Batches belong to the target that was current when they were queued. The base is stored
        // even when it is another buffer's, because commands 26 and 27 compare it with this
        // display.
        gl_renderer_flush_batches();
        g_wide_cur_base = iw(p, 0);
        g_wide_cur = wide_fbo && iw(p, 0) == c.X ? wide_fbo : 0;
        break;
      case 25:
        // What was batched for the wide target is drawn into it first.
        gl_renderer_flush_batches();
        g_wide_cur = 0;
        break;
      case 26:
        // Clears meant for another buffer's wide surface must not erase this one.
        if (!c.objects_only && wide_fbo && g_wide_cur_base == c.X)
          b.wide_clear(iw(p, 0), iw(p, 1), iw(p, 2), uint16_t(word(p, 3)));
        break;
      case 27:
        if (!c.objects_only && wide_fbo && g_wide_cur_base == c.X)
          b.wide_clear_margins(iw(p, 0), iw(p, 1), iw(p, 2), uint16_t(word(p, 3)), iw(p, 4));
        break;
      case 33: s_rths_flat_bd = iw(p, 0), s_rths_vp_w = iw(p, 1), s_rths_bg_full = iw(p, 2); break;
      case 39: b.set_depth_triangle(iw(p, 0), fw(p, 1), fw(p, 2), fw(p, 3)); break;
      case 41: b.set_dither(word(p, 0) != 0); break;
      default: break;  // 5 (replay places its own sub-pixel positions), copies, uploads, presents
    }
    s_rthx_prim = 0;
  }
  // Nothing may stay batched after return, since the caller goes on to read the surface and
  // exchange the targets.
  gl_renderer_flush_batches();
  hq_drain();
}
