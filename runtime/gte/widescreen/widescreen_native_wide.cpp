// Widescreen engine: native-wide geometry. In mode 2 the GTE projects as on
// a 4:3 screen and the renderer draws into a wider target with extra
// columns on both sides; this file sizes those columns, places the wide
// target and widens the host's drawing bounds.
#include <algorithm>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

int s_fb_base[4];
int s_fb_n = 0;
const WsWideRenderer* s_wide = nullptr;

bool native_scene() { return ws_scene_native() != 0; }

}  // namespace

int ws_disp_w() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return d.width > 0 ? d.width : 320;
}

int ws_nw_configured_offset() {
  if (g_ws.mode != 2 || !ws_wider(g_ws.cfg_num, g_ws.cfg_den)) return 0;
  const int64_t num = g_ws.cfg_num, den = g_ws.cfg_den, D = ws_disp_w();
  return int(((num * 3 - den * 4) * D + den * 4) / (den * 8));
}

int gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }

int ws_nw_offset() {
  if (g_ws.mode != 2) return 0;
  const int off = ws_nw_configured_offset();
  if (off == 0 || native_scene()) return 0;
  return off;
}

int ws_nw_extra() { return 2 * ws_nw_offset(); }

int ws_nw_present_width() {
  const int D = ws_disp_w();
  if (g_ws.mode != 2 || native_scene()) return D;
  return D + 2 * ws_nw_configured_offset();
}

void ws_nw_note_display_x(int x) {
  for (int i = 0; i < s_fb_n; i++)
    if (s_fb_base[i] == x) return;
  if (s_fb_n == 4) {
    for (int i = 1; i < 4; i++) s_fb_base[i - 1] = s_fb_base[i];
    s_fb_n = 3;
  }
  s_fb_base[s_fb_n++] = x;
}

int ws_nw_in_fb_list(int x) {
  for (int i = 0; i < s_fb_n; i++)
    if (s_fb_base[i] == x) return 1;
  return 0;
}

int ws_display_viewport_draw_target(int* out_x) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (d.depth24 || d.display_disabled || d.width <= 0) return 0;
  int h = d.height > 0 ? d.height : 240;
  h = std::min(h, 512);
  const int l = draw_area_left, r = draw_area_right, t = draw_area_top, b = draw_area_bottom;
  if (r < d.x || l >= d.x + d.width || b < d.y || t >= d.y + h) return 0;
  if (out_x) *out_x = d.x;
  return 1;
}

void draw_area_host_x_bounds(int* left, int* right) {
  int l = draw_area_left, r = draw_area_right;
  if (g_ws.mode == 2 && !native_scene()) {
    int dx = 0;
    const bool widened = ws_display_viewport_draw_target(&dx) || ws_nw_in_fb_list(draw_area_left);
    const int o = ws_nw_offset();
    if (widened && o > 0) {
      const int s = 0;  // the view shift: centred until views are sampled
      const int edge = draw_area_left;
      l = std::min(l, edge - o - std::max(s, 0));
      r = std::max(r, edge + ws_disp_w() + o - 1 - std::min(s, 0));
    }
  }
  if (left) *left = l;
  if (right) *right = r;
}

int draw_area_out_rect(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return 1;
  int l, r;
  draw_area_host_x_bounds(&l, &r);
  return x + w <= l || x > r || y + h <= draw_area_top || y > draw_area_bottom ? 1 : 0;
}

int draw_area_out_bbox(const int x[3], const int y[3]) {
  int l, r;
  draw_area_host_x_bounds(&l, &r);
  const int minx = std::min({x[0], x[1], x[2]}), maxx = std::max({x[0], x[1], x[2]});
  const int miny = std::min({y[0], y[1], y[2]}), maxy = std::max({y[0], y[1], y[2]});
  return maxx < l || minx > r || maxy < draw_area_top || miny > draw_area_bottom ? 1 : 0;
}

void gpu_ws_set_wide_renderer(const WsWideRenderer* ops) { s_wide = ops; }

void ws_nw_sync_target() {
  const WsWideRenderer* w = s_wide;
  if (!w) return;
  if (g_ws.mode != 2 || native_scene()) {
    if (w->set_view) w->set_view(0, 0, 0, 0);
    if (w->disable_target) w->disable_target();
    return;
  }
  const int width = ws_disp_w() + 2 * ws_nw_offset();
  if (w->configure) w->configure(width, ws_nw_configured_offset());
  int x = 0;
  bool target = false;
  if (!g_ws.local_viewport_cfg) {
    if (ws_display_viewport_draw_target(&x))
      target = true;
    else if (ws_nw_in_fb_list(draw_area_left)) {
      x = draw_area_left;
      target = true;
    }
  }
  if (target) {
    if (w->set_target) w->set_target(x);
  } else if (w->disable_target) {
    w->disable_target();
  }
}

int gpu_triangle_rejected(const int x[3], const int y[3], int i, int j) {
  const int minx = std::min({x[0], x[1], x[2]}), maxx = std::max({x[0], x[1], x[2]});
  const int miny = std::min({y[0], y[1], y[2]}), maxy = std::max({y[0], y[1], y[2]});
  if (maxx - minx <= 1023 && maxy - miny <= 511) return 0;
  if (!g_ws.projection_correction || g_ws.mode != 2 || native_scene() || ws_nw_offset() < 1 || gr_backend() != 1 ||
      gp0_cmd_source_addr == 0xFFFFFFFFu)
    return 1;
  const uint32_t cmd = gp0_cmd_buf[0];
  const uint32_t stride = 1 + ((cmd >> 26) & 1) + ((cmd >> 28) & 1);
  const int order[3] = {i, i + 1, j};
  for (int k = 0; k < 3; k++) {
    const int v = order[k];
    const uint32_t word_index = 1 + uint32_t(v) * stride;
    const uint32_t addr = gp0_cmd_source_addr + 4 * word_index;
    int32_t px, py;
    uint16_t pz;
    const int flags = gte_precision_load_word(addr, gp0_cmd_buf[word_index], &px, &py, &pz);
    if (!flags) return 1;
    // The precise value shadows the vertex word itself (before the drawing
    // offset).
    int vx, vy;
    parse_vertex(gp0_cmd_buf[word_index], &vx, &vy);
    const int iy = py >> 16, ix = px >> 16;
    if (iy != vy || iy == -1024 || iy == 1023) return 1;
    if (px > 0x0FFFFFFF || px < -0x0FFFFFFF) return 1;
    if (!(ix == vx || (vx == -1024 && ix <= -1024) || (vx == 1023 && ix >= 1023))) return 1;
  }
  return 0;
}
