// Widescreen engine: drawing-time decisions of native-wide mode. While GP0
// processing executes a command it asks here how far a HUD element moves
// towards its edge, whether a tagged radial screen mask is scaled to cover
// the wide picture, which copies continue a tagged repeating rectangle into
// the extra columns, and whether a textured polygon goes through the
// renderer's perspective-correct path. Emulation thread only.
#include <algorithm>
#include <cmath>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;

int s_hud_corners = 0, s_hud_tag_rects = 0, s_textured_edges = 0, s_clear_reveal = 0;
// Half-open range of addresses with the top three bits removed. The initial pair of zeros is
// empty, as is any pair with lo >= hi, so in_left_hud_range matches nothing until a real range is
// set.
uint32_t s_left_lo = 0, s_left_hi = 0;
const WsProjectiveRenderer* s_proj = nullptr;
WsProjectiveCounters s_proj_counters = {};

bool gate() { return g_ws.mode == 2 && !(g_ws.native_scene && g_ws.native_scene() != 0) && !gpu_ws_present_native_43(); }
bool source_known() { return gp0_cmd_source_addr != kNoSource; }
int sign(int a) { return a < 0 ? -1 : a > 0 ? 1 : 0; }

bool in_left_hud_range() {
  if (!source_known() || s_left_lo >= s_left_hi) return false;
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  return a >= s_left_lo && a < s_left_hi;
}

// Draws one reveal piece when it meets the drawing area's rows and the
// executing view's host bounds.
void reveal_piece(int x, int y, int w, int h, int u, int v, uint16_t clut, int l, int r) {
  if (w <= 0) return;
  if (y + h <= draw_area_top || y > draw_area_bottom) return;
  if (x < l || x + w - 1 > r) return;
  // Packs the current texture-page state back into a page word: a page at x 640, y 256 contributes
  // 10 | 16. The clut word is split the other way, 6 bits of x in units of 16 and 9 bits of y, so
  // 0x5CA0 is x 512, y 370.
  const uint16_t page = uint16_t((texpage_x / 64) | ((texpage_y / 256) << 4) | ((semi_transparency & 3) << 5) |
                                 ((texpage_colors & 3) << 7));
  gr_draw_textured_rect(x, y, w, h, u, v, uint16_t((clut & 0x3F) * 16), uint16_t((clut >> 6) & 0x1FF), page);
}

}  // namespace

// ---- switches --------------------------------------------------------------------------------

void gpu_ws_set_nw_hud_corners(int on) { s_hud_corners = on ? 1 : 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { s_hud_tag_rects = on ? 1 : 0; }
int gpu_ws_nw_hud_tag_rects() { return s_hud_tag_rects; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  s_left_lo = lo & 0x1FFFFFFFu;
  s_left_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_textured_edges(int on, int pct) {
  s_textured_edges = on ? 1 : 0;
  g_ws_tex_edge_pct = pct;
}
int ws_nw_textured_edges_on() { return s_textured_edges; }
void gpu_ws_set_clear_reveal(int on) { s_clear_reveal = on ? 1 : 0; }
int gpu_ws_clear_reveal() { return s_clear_reveal; }

// ---- HUD shift -------------------------------------------------------------------------------

int ws_nw_hud_shift(int x, int width) {
  if (!gate()) return 0;
  // While background layers draw through host packets, a packet tagged as
  // world geometry stays where the title put it.
  if (ws_bg2d_host_arena_on() && source_known()) {
    const WsPrimitiveRole* r = ws_primitive_role();
    if (r && r->world) return 0;
  }
  const int c = ws_nw_configured_offset();
  if (c < 1) return 0;
  // An anchored role undoes the view's shift so that the element lands at the edge of an uneven
  // view. With 53 configured columns and a view shifted by -33, a left anchor of -1 moves it by
  // -20, the width of the left side in that view.
  if (const WsPrimitiveRole* r = ws_primitive_role()) {
    if (r->hud_anchor != 0) {
      WsView v;
      ws_view_current(&v);
      return c * r->hud_anchor - v.shift;
    }
  }
  int anchor = 0;
  if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) {
    const int o = ws_nw_offset();
    return o < 1 ? 0 : o * sign(anchor);
  }
  if (!in_left_hud_range() && !s_hud_corners) return 0;
  if (gpu_ws_anchor_addr() != 0 && !s_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
  // t is six times the element's centre within the display, so comparing it with 2 * W and 4 * W
  // splits the screen into thirds without a division. On a 320-wide screen an element at 10, 40
  // wide, has t = 180 and goes left; a centre at 213 gives 1278 and stays, and one at 214 gives
  // 1284 and goes right.
  const int64_t t = 3 * (2 * (int64_t(x) - ws_disp_x()) + width), W = ws_disp_w();
  if (t < 2 * W) return -c;
  if (t <= 4 * W) return 0;
  return c;
}

// Every vertex moves by the same amount, so the shape is not stretched. The amount comes from an
// explicit anchor or, when no anchor address is set, from the shape's horizontal extent.
void ws_nw_hud_shift_vertices(int32_t* xs, int n) {
  if (!gate() || !xs || n < 1) return;
  int anchor = 0;
  if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) {
    const int o = ws_nw_offset();
    const int d = o < 1 ? 0 : o * sign(anchor);
    for (int i = 0; i < n; i++) xs[i] += d;
    return;
  }
  if (gpu_ws_anchor_addr() != 0) return;
  const int32_t lo = *std::min_element(xs, xs + n), hi = *std::max_element(xs, xs + n);
  const int d = ws_nw_hud_shift(lo, hi - lo);
  for (int i = 0; i < n; i++) xs[i] += d;
}

// ---- radial screen mask ----------------------------------------------------------------------

int ws_nw_radial_mask_transform(int32_t x[4], int32_t y[4]) {
  if (!gate() || psx_ws_x_margin() <= 0 || !source_known()) return 0;
  const WsRadialMaskTag* t = ws_radial_mask_lookup();
  if (!t) return 0;
  const double s = t->scale;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int H = d.height == 0 ? 240 : d.height, W = ws_disp_w();
  // Returning 1 reports that a tag was found, even here, where an unusable size or scale leaves
  // the coordinates as they were.
  if (W < 1 || H < 0 || !std::isfinite(s) || s < 1.0 || s > 64.0) return 1;
  for (int i = 0; i < 4; i++) {
    // Scales about the screen's centre: on a 320-wide screen a scale of 1.5 turns x 0 into -80 and
    // x 320 into 400.
    x[i] = int32_t(std::round((x[i] - W / 2.0) * s + W / 2.0));
    y[i] = int32_t(std::round((y[i] - H / 2.0) * s + H / 2.0));
  }
  return 1;
}

// ---- repeat textured rectangle reveal ------------------------------------------------------

int ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, uint16_t clut, uint32_t colour) {
  (void)colour;  // the copies take the colour state the core set for the rectangle
  if (!gate()) return 0;
  int dx = 0;
  if (!ws_local_viewport_draw_target(&dx) && !ws_display_viewport_draw_target(&dx) &&
      !ws_nw_in_fb_list(draw_area_left))
    return 0;
  const int o = ws_nw_offset(), W = ws_disp_w(), left = draw_area_left;
  if (o <= 0 || !source_known() || draw_area_right - draw_area_left + 1 != W) return 0;
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  if (a >= g_psx_ram_size || (a & 3)) return 0;
  const WsRectTag* t = ws_rect_tag_lookup(0);
  if (!t || t->param < 1 || t->param > 4096) return 0;
  const int p = int(t->param);
  if (x < -8192 || x > 8191 || w < 1 || w > 256 || u + w > 256 || W < 1 || W > 1024 || left >= 1024 || o > 2048)
    return 0;
  struct Piece {
    int x, w, u;
  };
  Piece pieces[128];
  int np = 0, periods = 0;
  const int strips[2][2] = {{left - o, left}, {left + W, left + W + o}};
  for (int s = 0; s < 2; s++) {
    const int s0 = strips[s][0], s1 = strips[s][1];
    // Every k with [x + k p, x + k p + w) meeting [s0, s1).
    const int kmin = int(std::floor(double(s0 - w - x + 1) / p)), kmax = int(std::floor(double(s1 - 1 - x) / p));
    for (int k = kmin; k <= kmax; k++) {
      // periods counts the candidates of both strips together, so no more than 127 pieces can be
      // collected and the array of 128 cannot overflow.
      if (periods >= 127) break;
      periods++;
      // c0 and c1 cut the copy to the strip, and u advances by what was cut on the left. With x =
      // 0, w = p = 64, an offset of 53 and left = 0, k = -1 starts at -64 and is cut to -53, so it
      // is 53 wide and begins 11 texels in. k = -2 ends at -64, outside the strip, and is skipped
      // as empty.
      const int cx = x + k * p, c0 = std::max(cx, s0), c1 = std::min(cx + w, s1);
      if (c1 <= c0) continue;
      if (np == 128) return 0;
      pieces[np++] = Piece{c0, c1 - c0, u + (c0 - cx)};
    }
  }
  int l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  for (int i = 0; i < np; i++) reveal_piece(pieces[i].x, y, pieces[i].w, h, pieces[i].u, v, clut, l, r);
  // Counts the collected pieces, including any that reveal_piece declined to draw.
  return np;
}

// ---- projective draw -------------------------------------------------------------------------

void gpu_ws_set_projective_renderer(const WsProjectiveRenderer* ops) { s_proj = ops; }
void ws_projective_counters(WsProjectiveCounters* out) {
  if (out) *out = s_proj_counters;
}

// way_a serves the packet render pass and takes textured polygons whose vertices all have records;
// the other route is for corrected native-wide drawing and takes just those marked by needs. A
// return of 0 means nothing was drawn here.
int native_wide_projective_draw() {
  const uint32_t cmd = gp0_cmd_buf[0], op = cmd >> 24;
  if (op < 0x20 || op > 0x3F || !(op & 0x04)) return 0;
  const bool supported = gr_backend() == kGrBackendOpenGl && s_proj && s_proj->supported && s_proj->supported();
  const bool way_a = g_psx_render_pass_active && gpu_render_projective_enabled() && supported && source_known();
  if (!way_a) {
    if (!pgxp_projection_tracking() || !g_ws.projection_correction || !gate() || ws_nw_offset() < 1 ||
        !supported || !source_known())
      return 0;
  }
  if (way_a) s_proj_counters.packet++;
  const bool quad = (op & 0x08) != 0, shaded = (op & 0x10) != 0;
  const int n = quad ? 4 : 3;
  double v[4][8];
  bool needs = false;
  for (int i = 0; i < n; i++) {
    const int vi = shaded ? i * 3 + 1 : 1 + i * 2;
    const uint32_t word = gp0_cmd_buf[vi];
    float rec[4];
    // One missing record gives up the whole polygon before anything is drawn. The fourth vertex
    // shares the third's miss counter.
    if (!pgxp_load_projection(gp0_cmd_source_addr + 4u * uint32_t(vi), word, rec)) {
      if (way_a) s_proj_counters.miss[std::min(i, 2)]++;
      return 0;
    }
    const double w = rec[2];
    const uint32_t uv = gp0_cmd_buf[vi + 1];
    const uint32_t col = shaded ? gp0_cmd_buf[i * 3] : gp0_cmd_buf[0];
    // rec[0] and rec[1] are still multiplied by w, so the drawing offset must be too: with x 200,
    // w 2 and an offset of 10, 220 / 2 is 110, the projected 100 plus 10.
    v[i][0] = rec[0] + draw_offset_x * w;
    v[i][1] = rec[1] + draw_offset_y * w;
    v[i][2] = w;
    v[i][3] = uv & 0xFF;
    v[i][4] = (uv >> 8) & 0xFF;
    v[i][5] = (col & 0xFF) / 255.0;
    v[i][6] = ((col >> 8) & 0xFF) / 255.0;
    v[i][7] = ((col >> 16) & 0xFF) / 255.0;
    int sx = 0, sy = 0;
    parse_vertex(word, &sx, &sy);
    // A coordinate at -1024 or 1023 may have been clamped, so the packet's position cannot be
    // relied on.
    if (w < rec[3] || sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023) needs = true;
  }
  if (!way_a && !needs) return 0;
  const uint32_t clut = gp0_cmd_buf[2] >> 16;
  const uint32_t page = gp0_cmd_buf[shaded ? 5 : 4] >> 16;
  // The caller puts the command's page into the GPU's texture-page state.
  const int raw = (cmd & 0x01000000u) ? 1 : 0;
  const int blend = (cmd & 0x02000000u) ? int((page >> 5) & 3) : -1;
  const int persp = way_a ? 1 : gpu_texture_correction_enabled();
  const uint16_t cx = uint16_t((clut & 0x3F) * 16), cy = uint16_t((clut >> 6) & 0x1FF);
  s_proj->draw(v[0], v[1], v[2], uint16_t(page & 0x1FF), cx, cy, raw, blend, persp);
  // The two triangles share the edge between vertices 1 and 2. A quad still counts as one draw.
  if (quad) s_proj->draw(v[2], v[1], v[3], uint16_t(page & 0x1FF), cx, cy, raw, blend, persp);
  if (way_a) s_proj_counters.draw++;
  return 1;
}
