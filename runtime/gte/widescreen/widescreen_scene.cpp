// Widescreen engine: the per-frame scene decision (widen, or present the
// frame native 4:3) and the 2D backdrop detector that can veto widening.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

// Turns the age of frame stamps into a yes or no for widening. Polygon overhang and world stamps
// feed evidence(), which latches so that a gap of a few frames does not flip the picture. The
// backdrop detector collects rectangles drawn before the frame's first polygon or line and can
// overrule that evidence. gpu_ws_present_native_43() combines the title predicates, hold and
// latch, and asking it also updates the latch and hold. gpu_ws_reset() clears this state, and the
// save and load pair carries it as ages. Stamps start 1000 frames back so nothing looks recent at
// frame 0.
WsStamps g_ws_stamps = {0, 0, 0, {uint32_t(-1000), uint32_t(-1000)}, uint32_t(-1000), uint32_t(-1000),
                        uint32_t(-1000), uint32_t(-1000), uint32_t(-1000), uint32_t(-1000), 0, 0};

namespace {

// Memory of evidence(). latch_frame is the last frame that reached the stamp tests and means
// something only once latch_armed is set; latch_start is the last frame that renewed the latch,
// from which its grace period runs.
struct SceneLatch {
  uint32_t latch_frame, latch_start, latch_armed, latch_active;
};
SceneLatch s_latch = {};

// Decision kept while the title reports a retained scene. hold_result is 1 for native and counts
// only with hold_valid; hold_armed says that hold_key holds the display origin of a running hold.
struct SceneHold {
  uint32_t hold_valid, hold_result, hold_armed, hold_key;
};
SceneHold s_hold = {0, 1, 0, 0};

uint32_t s_fmv_frame_cache = uint32_t(-1);
int s_fmv_cached = 0;

// Coverage grid of one frame plus the results of the last evaluation. Bit r of column_mask[c] is
// set when a rectangle covered the centre of band r in the 8-pixel column c, which is why bands
// may not exceed 32 and columns 1024.
struct Backdrop {
  uint32_t frame;
  int active, armed, width, height, offset, origin_x, columns, band_height, bands, min_x, max_x;
  uint32_t rects;
  uint32_t column_mask[1024];
  uint32_t eval_frame, eval_rects;
  int result_min_x, result_max_x, reveal, full, is_short, canon_pct, left_pct, right_pct, prev_short, veto;
  uint32_t last_short, veto_frame;
  uint64_t evaluations, short_frames;
};
Backdrop s_bdx = {};
// Overhanging polygons of the frame before ovh_frame (diagnostics only).
uint32_t s_ovh_prev = 0;

// The environment is read once; later changes to the variable have no effect in a running process.
int force_2d() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_WS_FORCE_2D");
    cached = v && v[0] == '1' ? 1 : 0;
  }
  return cached;
}

int world_scene() { return g_ws.mode == 2 && g_ws.world_scene && g_ws.world_scene() != 0; }

int split_gameplay() { return ws_split_gameplay(); }

// Cached per frame, so repeated questions within a frame get the same answer even if the decoder's
// state moves meanwhile.
int movie_frame() {
  const uint32_t now = ws_now();
  if (s_fmv_frame_cache != now) {
    s_fmv_frame_cache = now;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s_fmv_cached = d.depth24 || mdec_recently_active(30) ? 1 : 0;
  }
  return s_fmv_cached;
}

// The 3D evidence: 1 pass, 0 fail.
int evidence() {
  if (world_scene() || split_gameplay()) return 1;
  if (force_2d() || g_ws.full_2d || g_ws.gte_game_mode) return 1;
  const uint32_t now = ws_now();
  const WsStamps& st = g_ws_stamps;
  // veto itself stays set once raised. It counts only while the latest short backdrop is the one
  // that raised it and is at most 6 frames old, so a later isolated short frame cancels it.
  if (s_bdx.veto && s_bdx.veto_frame == s_bdx.last_short && ws_age(s_bdx.veto_frame) <= 6 &&
      ws_age(s_bdx.veto_frame) >= 0) {
    // Sustained overhang together with a fresh world-scale stamp outweighs the backdrop and
    // restarts the latch; either one alone leaves the veto standing.
    if (ws_age(st.sust_ovh) <= 6 && ws_age(st.world_scale[1]) <= 2) {
      s_latch.latch_armed = 1;
      s_latch.latch_frame = s_latch.latch_start = now;
      s_latch.latch_active = 1;
      return 1;
    }
    s_latch.latch_active = 0;
    return 0;
  }
  // A frame counter that went backwards makes latch_start meaningless, so the latch is dropped
  // before the tests below can rely on it.
  if (s_latch.latch_armed && int32_t(now - s_latch.latch_frame) < 0) s_latch.latch_active = 0;
  s_latch.latch_armed = 1;
  s_latch.latch_frame = now;
  if (ws_age(st.sust_ovh) <= 6) {
    s_latch.latch_active = 1;
    s_latch.latch_start = now;
    return 1;
  }
  // Weaker evidence: it prolongs a latch that overhang already opened but cannot open one, so this
  // stamp alone leaves the scene native.
  if (ws_age(st.last_world3d) <= 2) {
    if (s_latch.latch_active) {
      s_latch.latch_start = now;
      return 1;
    }
    return 0;
  }
  // Grace period. With latch_start at frame 100 and no further evidence, frames up to 106 still
  // pass and frame 107 closes the latch.
  if (s_latch.latch_active && int32_t(now - s_latch.latch_start) <= 6) return 1;
  s_latch.latch_active = 0;
  return 0;
}

// Leaving game mode closes the latch, so returning to it needs new evidence rather than the rest
// of an old grace period.
int plain_decision() {
  if (!ws_game_mode()) {
    s_latch.latch_active = 0;
    return 1;
  }
  if (evidence()) return movie_frame() ? 1 : 0;
  return 1;
}

uint32_t display_key() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The row is scaled by 1024, so two origins cannot share a key as long as x stays below 1024.
  return uint32_t(d.y) * 1024u + uint32_t(d.x);
}

// Ages the overhang and world stamps by 1000 frames and closes the latch. last_gte and last_tag
// are left alone because ws_game_mode() uses them to recognise gameplay, not to prove 3D.
void forget_evidence() {
  const uint32_t old = ws_now() - 1000;
  WsStamps& st = g_ws_stamps;
  st.ovh_count = 0;
  s_ovh_prev = 0;
  st.last_ovh = st.sust_ovh = old;
  st.world_scale[0] = st.world_scale[1] = old;
  st.last_world3d = st.sust_world3d = old;
  s_latch.latch_active = 0;
}

// The predicate's answer 1 holds the decision and records the display origin; 2 continues a hold
// only while that origin is unchanged; other values release it. The held value is the decision of
// the frame before the hold began, or the first one computed if there was none.
int retained_decision() {
  const int R = g_ws.retained_scene();
  const uint32_t K = display_key();
  // Runs when a native hold is about to end. It must come before evidence() below, or stamps
  // gathered during the hold could widen the next scene at once.
  if (s_hold.hold_valid && s_hold.hold_result == 1 && s_hold.hold_armed && !(R == 1 || (R == 2 && K == s_hold.hold_key)))
    forget_evidence();
  int r;
  if (!ws_game_mode()) {
    s_latch.latch_active = 0;
    r = 1;
  } else {
    // Worked out even when a hold will override it, so that the latch keeps following the frames.
    r = evidence() ? 0 : 1;
  }
  // A movie replaces the hold with a native result and disarms it. A hold that starts right after
  // the movie therefore inherits native.
  if (movie_frame()) {
    s_hold = {1, 1, 0, s_hold.hold_key};
    return 1;
  }
  if (R == 1 || (R == 2 && s_hold.hold_armed && s_hold.hold_key == K)) {
    if (R == 1) {
      s_hold.hold_key = K;
      s_hold.hold_armed = 1;
    }
    if (s_hold.hold_valid) return int(s_hold.hold_result);
    s_hold.hold_valid = 1;
    s_hold.hold_result = uint32_t(r);
    return r;
  }
  s_hold.hold_armed = 0;
  s_hold.hold_valid = 1;
  s_hold.hold_result = uint32_t(r);
  return r;
}

int predicate_native() { return g_ws.native_scene && g_ws.native_scene() != 0; }

}  // namespace

void gpu_ws_set_native_scene_predicate(WsScenePredicate fn) { g_ws.native_scene = fn; }
void psx_mod_set_world_scene_predicate(WsScenePredicate fn) { g_ws.world_scene = fn; }
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn) {
  g_ws.retained_scene = fn;
  // A hold made under the previous predicate must not answer for the new one.
  s_hold = {0, 1, 0, 0};
  g_ws_stamps.world_scale[0] = g_ws_stamps.world_scale[1] = ws_now() - 1000;
}
void gpu_ws_set_full_2d(int on) { g_ws.full_2d = on ? 1 : 0; }
void gpu_ws_set_gte_game_mode(int on) { g_ws.gte_game_mode = on ? 1 : 0; }

// The tests run in order of authority. A configured state gate gives the final answer, so the
// forcing switches and activity stamps below it matter only for titles without one.
int ws_game_mode() {
  if (world_scene()) return 1;
  if (split_gameplay()) return 1;
  if (g_ws.gameplay_state_addr != 0 && g_ws.gameplay_state_count > 0)
    return ws_state_gate_passes(g_ws.gameplay_state_addr, g_ws.gameplay_state_values, g_ws.gameplay_state_count);
  if (force_2d() || g_ws.full_2d) return 1;
  const WsStamps& st = g_ws_stamps;
  if (g_ws.gte_game_mode && ws_age(st.last_gte) <= 45 && ws_age(st.last_gte) >= 0) return 1;
  // Tags from this frame and the two before it count; the lower bound rejects stamps that lie
  // ahead of the frame counter.
  return ws_age(st.last_tag) < 3 && ws_age(st.last_tag) >= 0 ? 1 : 0;
}

// Returns 1 for native. Mode 0 answers 0 before any predicate is asked, and the retained-scene
// path is limited to mode 2.
int gpu_ws_present_native_43() {
  if (g_ws.mode == 0) return 0;
  if (predicate_native()) return 1;
  if (g_ws.retained_scene && g_ws.mode == 2) return retained_decision();
  return plain_decision();
}

int ws_scene_native() { return predicate_native() || gpu_ws_present_native_43(); }

int ws_native_wide_active() {
  if (g_ws.mode != 2 || predicate_native()) return 0;
  return gpu_ws_present_native_43() ? 0 : 1;
}

void ws_note_sprite_tag() { g_ws_stamps.last_tag = ws_now(); }

// Count for the last finished frame. If the current frame has already overhung, the counter has
// been restarted and the saved value is used; if the last overhang was more than one frame ago,
// the answer is 0.
uint32_t ws_overhang_previous() {
  const WsStamps& st = g_ws_stamps;
  const uint32_t now = ws_now();
  return st.ovh_frame == now ? s_ovh_prev : st.ovh_frame + 1 == now ? st.ovh_count : 0;
}

// Polygons may pass either edge by 24 pixels without counting. The fourth one in a frame stamps
// that frame, and sust_ovh moves only when the frame before was stamped too: four each in frames
// 10 and 11 set it to 11.
void ws_note_polygon_overhang(int min_x, int max_x) {
  const int w = ws_disp_w();
  if (min_x >= -24 && max_x <= w + 24) return;
  WsStamps& st = g_ws_stamps;
  const uint32_t f = ws_now();
  if (st.ovh_frame != f) {
    s_ovh_prev = st.ovh_frame + 1 == f ? st.ovh_count : 0;
    st.ovh_frame = f;
    st.ovh_count = 0;
  }
  // Comparing for equality with 4 makes the stamping below run once per frame, however many more
  // polygons follow. A second run would find last_ovh already equal to f.
  if (++st.ovh_count != 4) return;
  if (f == st.last_ovh + 1) st.sust_ovh = f;
  st.last_ovh = f;
}

// ---- backdrop detector -----------------------------------------------------------------------

namespace {

// Rounds towards minus infinity for positive b, where plain division would round -1 / 8 to 0 and
// shift everything left of the origin by one cell.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Lays the grid over the picture plus both margins. A width of 320 with an offset of 53 gives (426
// + 7) / 8 = 54 columns starting at x = -53.
void bdx_restart(uint32_t now) {
  Backdrop& b = s_bdx;
  b.frame = now;
  b.active = b.armed = 1;
  b.width = ws_disp_w();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  b.height = d.height > 0 ? d.height : 240;
  b.offset = ws_nw_configured_offset();
  if (b.width + 2 * b.offset <= 8192) {
    b.origin_x = -b.offset;
    b.columns = std::max(0, (b.width + 2 * b.offset + 7) / 8);
  } else {
    // Too wide for the mask array, so 1024 columns are centred on the picture and the outermost
    // margins stay outside the grid.
    b.columns = 1024;
    b.origin_x = (b.width - 8192) / 2;
  }
  if (b.columns > 1024) b.columns = 1024;
  if (b.height < 1) {
    b.band_height = 1;
    b.bands = 0;
  } else {
    // Picks the smallest band height that needs no more than 32 bands, since a band is one bit of
    // a 32-bit mask: 240 lines give 30 bands of 8.
    b.band_height = (b.height + 31) / 32;
    b.bands = (b.height + b.band_height - 1) / b.band_height;
  }
  b.rects = 0;
  // An inverted range, so the first rectangle sets both ends.
  b.min_x = 0x7FFFFFFF;
  b.max_x = int(0x80000000u);
  std::memset(b.column_mask, 0, sizeof b.column_mask);
}

int band_of(int y) {
  const int bh = s_bdx.band_height;
  return floor_div(y + bh - 1 - bh / 2, bh);
}

}  // namespace

void ws_bdx_note_command(uint32_t opcode, int x, int y, int w, int h, int sampled) {
  if (g_ws.mode != 2 || ws_nw_configured_offset() < 1 || opcode < 0x20 || opcode > 0x7F) return;
  Backdrop& b = s_bdx;
  const uint32_t now = ws_now();
  if (b.frame != now || !b.active) {
    // Still armed means the old frame had no polygon or line to close it, so it is evaluated now,
    // before its masks are wiped.
    if (b.armed) ws_bdx_evaluate();
    // After the frame counter goes back, the stored short and veto frames would lie in the future;
    // the whole detector starts over.
    if (int32_t(now - b.frame) < 0) std::memset(&b, 0, sizeof b);
    bdx_restart(now);
  }
  // The first polygon or line ends the collection, so rectangles drawn over the 3D scene are not
  // taken for a backdrop. Disarming also prevents a second evaluation of the same frame, which
  // would look like a repeated short backdrop and raise the veto.
  if (opcode < 0x60) {
    if (b.armed) {
      b.armed = 0;
      ws_bdx_evaluate();
    }
    return;
  }
  if (!b.active || !b.armed || !sampled) return;
  const int x0 = x, x1 = x + w, y0 = y, y1 = y + h;
  if (x1 <= x0 || y1 <= y0) return;
  b.rects++;
  b.min_x = std::min(b.min_x, x0);
  b.max_x = std::max(b.max_x, x1);
  // Columns follow the same centre rule as bands: the +3 selects 8-pixel columns whose centre lies
  // in x0 to x1, with x1 excluded.
  const int c0 = std::max(0, floor_div(x0 - b.origin_x + 3, 8));
  const int c1 = std::min(b.columns, floor_div(x1 - b.origin_x + 3, 8));
  const int r0 = std::max(0, band_of(y0));
  const int r1 = std::min(b.bands, band_of(y1));
  uint32_t bits = 0;
  for (int r = r0; r < r1; r++) bits |= 1u << r;
  for (int c = c0; c < c1; c++) b.column_mask[c] |= bits;
}

// Asks whether the rectangles fill the 4:3 picture and, if so, whether they also fill the margins.
// Filling the first but not the second is a short backdrop, and two of those less than 7 frames
// apart raise the veto.
void ws_bdx_evaluate() {
  Backdrop& b = s_bdx;
  if (!b.active || b.rects == 0 || b.offset < 1 || b.width < 1 || b.height < 1) return;
  // Columns of the 4:3 picture. With width 320 and origin -53 these are 7 up to but not including
  // 47, leaving 7 margin columns on either side.
  const int c0 = std::max(0, floor_div(3 - b.origin_x, 8));
  const int c1 = std::min(b.columns, floor_div(b.width - b.origin_x + 3, 8));
  b.eval_frame = b.frame;
  b.eval_rects = b.rects;
  b.evaluations++;
  b.result_min_x = b.min_x;
  b.result_max_x = b.max_x;
  b.reveal = b.offset;
  // Shifting a 32-bit value by 32 is undefined, so the full mask is a separate case.
  const uint32_t band_mask = b.bands >= 32 ? 0xFFFFFFFFu : ((1u << b.bands) - 1u);
  if (c1 <= c0 || b.bands == 0) {
    b.full = b.is_short = 0;
    b.canon_pct = b.left_pct = b.right_pct = 0;
    return;
  }
  const int ncols = c1 - c0;
  int covered = 0;
  for (int c = c0; c < c1; c++) covered += __builtin_popcount(b.column_mask[c] & band_mask);
  b.canon_pct = int(int64_t(covered) * 100 / (int64_t(ncols) * b.bands));
  if (b.canon_pct < 90) {
    b.full = b.is_short = 0;
    b.left_pct = b.right_pct = 0;
    return;
  }
  // The margins are judged on bands that are at least 90 percent covered inside the picture, so a
  // strip the backdrop leaves open there is not held against it outside.
  uint32_t backdrop_bands = 0;
  for (int r = 0; r < b.bands; r++) {
    int n = 0;
    for (int c = c0; c < c1; c++) n += (b.column_mask[c] >> r) & 1;
    if (int64_t(n) * 100 >= int64_t(ncols) * 90) backdrop_bands |= 1u << r;
  }
  const int per_col = __builtin_popcount(backdrop_bands);
  auto margin_pct = [&](int from, int to, bool* missing) {
    if (to <= from) return 100;
    int got = 0;
    for (int c = from; c < to; c++) got += __builtin_popcount(b.column_mask[c] & backdrop_bands);
    const int possible = (to - from) * per_col;
    if (got < possible) *missing = true;
    return possible ? int(int64_t(got) * 100 / possible) : 100;
  };
  bool missing = false;
  b.left_pct = margin_pct(0, c0, &missing);
  b.right_pct = margin_pct(c1, b.columns, &missing);
  // Outside the clamped case the grid reaches both margin ends by itself, so this test matters
  // when 1024 columns could not span them.
  const bool short_extent = std::min(b.origin_x, b.min_x) > -b.offset ||
                            std::max(b.origin_x + 8 * b.columns, b.max_x) < b.offset + b.width;
  if (!missing && !short_extent) {
    b.full = 1;
    b.is_short = 0;
    return;
  }
  b.short_frames++;
  // Short frames 100 and 103 raise the veto at 103. Another at 200 is too late to renew it and
  // moves last_short away from veto_frame, which ends the old one.
  if (b.prev_short && int32_t(b.frame - b.last_short) < 7) {
    b.veto = 1;
    b.veto_frame = b.frame;
  }
  b.full = b.is_short = 1;
  b.prev_short = 1;
  b.last_short = b.frame;
}

// Stamps are set relative to the current frame because the frame counter is not reset here.
// Installed predicates and settings stay.
void gpu_ws_reset() {
  const uint32_t old = ws_now() - 1000;
  s_latch = {};
  std::memset(&s_bdx, 0, sizeof s_bdx);
  s_hold = {0, 1, 0, 0};
  s_fmv_frame_cache = uint32_t(-1);
  s_fmv_cached = 0;
  WsStamps& st = g_ws_stamps;
  st.world_scale[0] = st.world_scale[1] = old;
  st.last_gte = st.last_world3d = st.sust_world3d = st.last_tag = st.last_ovh = st.sust_ovh = old;
  st.ovh_count = 0;
  s_ovh_prev = 0;
  st.gte_count = st.gte_prev_verts = 0;
}

void gpu_ws_get_debug(WsDebugInfo* out) {
  if (!out) return;
  *out = WsDebugInfo{};
  const uint32_t now = ws_now();
  const bool predicate = predicate_native() != 0;
  // This is the live decision, so reading the debug data also updates the latch and hold.
  const int n43 = gpu_ws_present_native_43();
  out->configured = g_ws.xnum != g_ws.xden ? 1 : 0;
  out->active = out->configured && (g_ws.mode == 0 || (!predicate && !n43)) ? 1 : 0;
  out->game_mode = ws_game_mode();
  out->present_native_43 = n43;
  out->x_margin = psx_ws_x_margin();
  out->activation_margin = psx_ws_activation_margin();
  out->squash[0] = g_ws.xnum;
  out->squash[1] = g_ws.xden;
  out->mode = g_ws.mode;
  out->nw_extra = g_ws.mode == 2 && !predicate && !n43 ? 2 * ws_nw_configured_offset() : 0;
  out->view_anchor = ws_view_sources() && g_ws.mode == 2 && !n43 && ws_disp_w() <= 384 ? 1 : 0;
  WsView v;
  ws_view_current(&v);
  out->view_left = v.left_reveal;
  out->view_right = v.right_reveal;
  out->view_shift = v.shift;
  out->view_padding[0] = v.left_pad;
  out->view_padding[1] = v.right_pad;
  out->cur_frame = s_frame_count;
  out->bg2d_generations = gpu_ws_bg2d_host_generation();
  const WsStamps& st = g_ws_stamps;
  out->last_tag_frame = st.last_tag;
  WsBackdropDebug bd{};
  ws_backdrop_debug(&bd);
  out->last_3d_frame = bd.last_3d_frame;
  // The running count belongs to an unfinished frame, so the last finished frame is reported, or 0
  // if vertices stopped earlier.
  out->gte_verts = st.gte_frame == now ? st.gte_prev_verts : st.gte_frame + 1 == now ? st.gte_count : 0;
  out->last_world3d_frame = st.sust_world3d;
  out->ovh_prims = ws_overhang_previous();
  out->last_ovh_frame = st.sust_ovh;
  {
    WsUiPrepassStats ui{};
    ws_ui_prepass_stats(&ui);
    uint64_t candidates = 0, transforms = 0;
    ws_auto_ui_counters(&candidates, &transforms);
    out->auto_ui.configured = ws_auto_ui_squash_on();
    out->auto_ui.in_place = ws_auto_ui_in_place_on();
    out->auto_ui.dense = ui.dense;
    out->auto_ui.ot_rank = ui.rank == 0xFFFF ? 0xFFFFFFFFu : uint32_t(ui.rank);
    out->auto_ui.candidates = candidates;
    out->auto_ui.transforms = transforms;
  }
  {
    uint64_t c[8];
    uint16_t high[3];
    ws_aspect_cone_debug(c, high);
    out->aspect_cone = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], {high[0], high[1], high[2]}};
    WsAngleStats a{};
    gpu_ws_get_angle_stats(&a);
    out->terrain_angle = {a.calls, a.identity_43, uint32_t(a.max_vanilla), uint32_t(a.max_widened)};
  }
  const Backdrop& b = s_bdx;
  out->backdrop.veto = b.veto && b.last_short == b.veto_frame && now - b.last_short < 7 ? 1 : 0;
  out->backdrop.eval_frame = b.eval_frame;
  out->backdrop.rects = b.eval_rects;
  out->backdrop.last_short = b.last_short;
  out->backdrop.full = b.full;
  out->backdrop.short_rects = b.is_short;
  out->backdrop.x[0] = b.eval_rects ? b.result_min_x : 0;
  out->backdrop.x[1] = b.eval_rects ? b.result_max_x : 0;
  out->backdrop.reveal = b.reveal;
  out->backdrop.canon_pct = b.canon_pct;
  out->backdrop.left_pct = b.left_pct;
  out->backdrop.right_pct = b.right_pct;
  out->backdrop.evaluations = b.evaluations;
  out->backdrop.short_frames = b.short_frames;
}

// ---- snapshot and checkpoint state -----------------------------------------------------------

namespace {

// kFrame marks frame stamps, which are stored as ages; kPlain words are stored unchanged.
enum WsField { kPlain, kFrame };

// Visits every carried word in the stored order. Signed fields travel as
// their two's-complement bits.
template <class F>
void ws_state_visit(WsStamps& st, SceneLatch& l, SceneHold& h, Backdrop& b, F&& f) {
  // The order of these calls is the stored format, shared by save and load. Adding, removing or
  // moving one changes the meaning of stored data and must be matched by kWsStateWords.
  f(st.gte_frame, kFrame);
  f(st.gte_count, kPlain);
  f(st.gte_prev_verts, kPlain);
  f(st.world_scale[0], kFrame);
  f(st.world_scale[1], kFrame);
  f(st.last_gte, kFrame);
  f(st.last_world3d, kFrame);
  f(st.sust_world3d, kFrame);
  f(st.last_tag, kFrame);
  f(st.last_ovh, kFrame);
  f(st.sust_ovh, kFrame);
  f(st.ovh_frame, kFrame);
  f(st.ovh_count, kPlain);
  f(l.latch_frame, kFrame);
  f(l.latch_start, kFrame);
  f(l.latch_armed, kPlain);
  f(l.latch_active, kPlain);
  f(h.hold_valid, kPlain);
  f(h.hold_result, kPlain);
  f(h.hold_armed, kPlain);
  f(h.hold_key, kPlain);
  auto i = [&](int& v) { f(reinterpret_cast<uint32_t&>(v), kPlain); };
  // Split low word first, then rebuilt, so the same visitor both reads and writes the value.
  auto u64 = [&](uint64_t& v) {
    uint32_t lo = uint32_t(v), hi = uint32_t(v >> 32);
    f(lo, kPlain);
    f(hi, kPlain);
    v = uint64_t(hi) << 32 | lo;
  };
  f(b.frame, kFrame);
  for (int* v : {&b.active, &b.armed, &b.width, &b.height, &b.offset, &b.origin_x, &b.columns, &b.band_height,
                 &b.bands, &b.min_x, &b.max_x})
    i(*v);
  f(b.rects, kPlain);
  for (uint32_t& m : b.column_mask) f(m, kPlain);
  f(b.eval_frame, kFrame);
  f(b.eval_rects, kPlain);
  for (int* v : {&b.result_min_x, &b.result_max_x, &b.reveal, &b.full, &b.is_short, &b.canon_pct, &b.left_pct,
                 &b.right_pct, &b.prev_short, &b.veto})
    i(*v);
  f(b.last_short, kFrame);
  f(b.veto_frame, kFrame);
  u64(b.evaluations);
  u64(b.short_frames);
}

int flag(uint32_t v) { return v <= 1; }
int in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Words that would make the detector index past its masks, divide by zero
// or overflow its extent arithmetic are refused.
int ws_state_sane(const WsStamps&, const SceneLatch& l, const SceneHold& h, const Backdrop& b) {
  if (!flag(l.latch_armed) || !flag(l.latch_active)) return 0;
  if (!flag(h.hold_valid) || !flag(h.hold_result) || !flag(h.hold_armed)) return 0;
  if (!flag(uint32_t(b.active)) || !flag(uint32_t(b.armed)) || !flag(uint32_t(b.prev_short)) ||
      !flag(uint32_t(b.veto)) || !flag(uint32_t(b.full)) || !flag(uint32_t(b.is_short)))
    return 0;
  // A span of 65536 keeps sums such as width + 2 * offset far inside int range.
  constexpr int kSpan = 1 << 16;
  if (!in_range(b.columns, 0, 1024) || !in_range(b.bands, 0, 32) || !in_range(b.band_height, 0, kSpan)) return 0;
  // band_of() divides by the band height, so zero is accepted only for an inactive grid, which is
  // rebuilt before use.
  if (b.active && b.band_height < 1) return 0;
  if (!in_range(b.width, -kSpan, kSpan) || !in_range(b.height, -kSpan, kSpan) || !in_range(b.offset, -kSpan, kSpan) ||
      !in_range(b.origin_x, -kSpan, kSpan))
    return 0;
  return 1;
}

}  // namespace

// Stamps become ages: frame 995 saved at frame 1000 is stored as 5, and loading at frame 20
// restores it as 15. Unsigned wraparound keeps this right for stamps below zero.
void ws_state_save(uint32_t* out) {
  uint32_t n = 0;
  const uint32_t now = ws_now();
  WsStamps st = g_ws_stamps;
  SceneLatch l = s_latch;
  SceneHold h = s_hold;
  ws_state_visit(st, l, h, s_bdx, [&](uint32_t& v, WsField k) {
    if (n < kWsStateWords) out[n] = k == kFrame ? now - v : v;
    n++;
  });
}

int ws_state_load(const uint32_t* in) {
  uint32_t n = 0;
  const uint32_t now = ws_now();
  WsStamps st{};
  SceneLatch l{};
  SceneHold h{};
  static Backdrop b;  // 4 KiB of masks: kept off the stack
  ws_state_visit(st, l, h, b, [&](uint32_t& v, WsField k) {
    v = k == kFrame ? now - in[n] : in[n];
    n++;
  });
  // Everything was decoded into temporaries, so refused data leaves the running state untouched.
  if (n != kWsStateWords || !ws_state_sane(st, l, h, b)) return 0;
  g_ws_stamps = st;
  s_latch = l;
  s_hold = h;
  s_bdx = b;
  // The movie answer is not carried, so it must be asked again even if the frame number happens to
  // match.
  s_fmv_frame_cache = uint32_t(-1);
  s_fmv_cached = 0;
  return 1;
}
