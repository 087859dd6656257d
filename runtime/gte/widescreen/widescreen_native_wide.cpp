// Widescreen engine: native-wide geometry. In mode 2 the GTE projects as on
// a 4:3 screen and the renderer draws into a wider target with extra
// columns on both sides; this file sizes those columns, places the wide
// target and widens the host's drawing bounds.
#include <algorithm>

#include "runtime/core/memory.h"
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

// ---- views ---------------------------------------------------------------------------------

namespace {

// Filled in the order left columns, right columns, shift, left pad, right pad. s_view_frame holds
// the frame it was computed on, with uint32_t(-1) standing for no sample.
WsView s_view = {};
uint32_t s_view_frame = uint32_t(-1);
uint32_t s_view_camera_addr = 0, s_view_min_addr = 0, s_view_max_addr = 0, s_view_active_addr = 0;
int s_view_bounds_override = 0, s_view_bounds_min = 0, s_view_bounds_max = 0;
int s_view_manual = 0;

bool view_sources() {
  return s_view_manual ||
         (s_view_camera_addr && s_view_min_addr && s_view_max_addr && s_view_active_addr);
}

bool camera_configured() {
  return s_view_camera_addr && s_view_min_addr && s_view_max_addr && s_view_active_addr;
}

WsView centred() {
  const int o = g_ws.mode == 2 && !native_scene() ? ws_nw_configured_offset() : 0;
  return WsView{o, o, 0, 0, 0};
}

int16_t guest_half(uint32_t addr) { return int16_t(psx_read_half(addr)); }

}  // namespace

int ws_view_enabled() { return view_sources() && g_ws.mode == 2 && !native_scene() && ws_disp_w() <= 384 ? 1 : 0; }

void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min_addr, uint32_t max_addr, uint32_t active) {
  s_view_camera_addr = camera;
  s_view_min_addr = min_addr;
  s_view_max_addr = max_addr;
  s_view_active_addr = active;
}

int gpu_ws_set_view_bounds_override(int enable, int min_x, int max_x) {
  s_view_bounds_override = enable ? 1 : 0;
  s_view_bounds_min = min_x;
  s_view_bounds_max = max_x;
  return s_view_bounds_override;
}

// The anchor trades columns between the two sides while their sum stays at twice the offset: with
// an offset of 53 and an anchor of 10 the view gets 63 on the left and 43 on the right.
// ws_view_current drops the view once it is more than one frame old, so the stamp has to be
// renewed to keep it in force.
void gpu_ws_set_manual_view_anchor(int enable, int anchor) {
  if (enable) {
    const int off = ws_nw_configured_offset();
    const int v = std::clamp(anchor, -off, off);
    s_view = WsView{off + v, off - v, v, 0, 0};
    s_view_manual = 1;
    s_view_frame = ws_now();
    const int on = g_ws.mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384;
    if (s_wide && s_wide->set_view) s_wide->set_view(on, v, 0, 0);
    return;
  }
  const bool was = s_view_manual != 0;
  s_view_manual = 0;
  if (was && !camera_configured()) {
    s_view_frame = uint32_t(-1);
    if (s_wide && s_wide->set_view) s_wide->set_view(0, 0, 0, 0);
  }
}

void ws_view_sample() {
  int lo, hi;
  if (s_view_bounds_override) {
    lo = s_view_bounds_min;
    hi = s_view_bounds_max;
  } else {
    lo = guest_half(s_view_min_addr);
    hi = guest_half(s_view_max_addr);
  }
  const int cam = guest_half(s_view_camera_addr);
  if (g_ws.mode != 2 || native_scene()) {
    s_view = WsView{};
  } else {
    const int off = ws_nw_configured_offset();
    if (off < 1 || lo > hi || cam < lo || cam > hi) {
      s_view = WsView{off, off, 0, 0, 0};
    } else {
      const int L = cam - lo, R = hi - cam;
      // The left side takes what the camera has behind it, up to the offset, and the right side
      // takes the rest as far as its bound allows; left then picks up what right could not use.
      // With an offset of 53, bounds 0 to 1000 and the camera at 20, right is 86, left is 20 and
      // the shift is -33. With bounds 0 to 60 and the camera at 30 both sides get 30, and the 46
      // columns beyond the bounds become pads of 23.
      const int right = std::min(2 * off - std::min(L, off), R);
      const int left = std::min(2 * off - right, L);
      const int leftover = 2 * off - left - right;
      const int lpad = leftover / 2, rpad = leftover - lpad;
      s_view = WsView{left, right, left + lpad - off, lpad, rpad};
    }
    // A zero byte here overrides whatever was computed above with an even split that has no shift
    // and no pads.
    if (psx_read_byte(s_view_active_addr) == 0) {
      const int o = !gpu_ws_present_native_43() ? off : 0;
      s_view = WsView{o, o, 0, 0, 0};
    }
  }
  s_view_frame = ws_now();
}

void ws_view_current(WsView* out) {
  if (!out) return;
  const uint32_t age = ws_now() - s_view_frame;
  // The sentinel needs its own test: on frame 0 the unsigned difference from uint32_t(-1) is 1,
  // which would pass as a fresh sample.
  if (s_view_frame != uint32_t(-1) && ws_view_enabled() && age <= 1)
    *out = s_view;
  else
    *out = centred();
}

WsViewLayer ws_view_layers[8];
int ws_view_layer = -1;
uint32_t ws_view_independent_mask = 0;

int ws_view_sources() { return view_sources() ? 1 : 0; }
int ws_view_manual() { return s_view_manual; }

void ws_view_packet(WsView* out) {
  if (!out) return;
  if (const uint32_t slot = ws_bg2d_host_packet()) return ws_bg2d_host_view(slot, out);
  if (!(view_sources() && g_ws.mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384))
    return ws_view_current(out);
  // Dropping the top three address bits lets 0x80012340 and 0x00012340 fall in the same layer
  // range. A layer counts on the frame stamped in it and on the next, and the lowest index wins
  // when live ranges overlap.
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu, now = ws_now();
  for (const WsViewLayer& l : ws_view_layers)
    if ((l.frame == now || l.frame + 1 == now) && a >= l.lo && a < l.hi) {
      *out = l.view;
      return;
    }
  ws_view_current(out);
}

int ws_disp_w() {
  int half = 0;
  if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return d.width > 0 ? d.width : 320;
}

int ws_nw_configured_offset() {
  if (g_ws.mode != 2 || !ws_wider(g_ws.cfg_num, g_ws.cfg_den)) return 0;
  const int64_t num = g_ws.cfg_num, den = g_ws.cfg_den;
  if (ws_local_split_active()) {
    const int64_t W = ws_display_width_by_registers();
    // In a local split the half-width viewport is sized to fill the whole wide picture. At 16:9
    // with W = 512 the wide width rounds to 683, less the 256 already covered gives 427, and each
    // side gets 213.
    const int64_t e = std::max((num * W * 3 + den * 2) / (den * 4), W / 2) - W / 2;
    return e > 1 ? int(e / 2) : 0;
  }
  const int64_t D = ws_disp_w();
  // Rounds to nearest, since den * 4 is half the divisor. At 16:9 a 320-pixel screen gives 3876 /
  // 72, so 53 columns on each side.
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
  int wide = 0;
  if (ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr)) return wide;
  const int D = ws_disp_w();
  if (g_ws.mode != 2 || native_scene()) return D;
  return D + 2 * ws_nw_configured_offset();
}

// Keeps up to four distinct positions, oldest first. A position already listed keeps its place and
// does not become newer. With 0, 256, 512 and 768 held, noting 100 pushes out the 0.
void ws_nw_note_display_x(int x) {
  for (int i = 0; i < s_fb_n; i++)
    if (s_fb_base[i] == x) return;
  if (s_fb_n == 4) {
    for (int i = 1; i < 4; i++) s_fb_base[i - 1] = s_fb_base[i];
    s_fb_n = 3;
  }
  s_fb_base[s_fb_n++] = x;
}

int ws_nw_fb_list(int out[4]) {
  for (int i = 0; i < s_fb_n; i++) out[i] = s_fb_base[i];
  return s_fb_n;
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
  // The draw area's right and bottom are inclusive while the display's far edges are exclusive,
  // hence the mix of < and >=. On failure out_x stays untouched, so callers can chain the target
  // tests on one variable.
  if (r < d.x || l >= d.x + d.width || b < d.y || t >= d.y + h) return 0;
  if (out_x) *out_x = d.x;
  return 1;
}

void draw_area_host_x_bounds(int* left, int* right) {
  int l = draw_area_left, r = draw_area_right;
  if (g_ws.mode == 2 && !native_scene()) {
    int dx = 0;
    const bool widened = ws_local_viewport_draw_target(&dx) || ws_display_viewport_draw_target(&dx) ||
                         ws_nw_in_fb_list(draw_area_left);
    const int o = ws_nw_offset();
    if (widened && o > 0) {
      WsView v;
      ws_view_packet(&v);
      const int s = v.shift;
      const int edge = draw_area_left;
      // The bounds grow by the offset on both sides and by the shift on one: a positive shift
      // extends left, a negative one right. A 320-wide area at 0 with offset 53 and shift -33
      // gives -53 to 405. The min and max keep the guest's own area from shrinking.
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

void ws_nw_disable_target() {
  if (s_wide && s_wide->disable_target) s_wide->disable_target();
}

int ws_view_one_sided() { return s_view_manual || s_view_camera_addr != 0 ? 1 : 0; }

void ws_nw_sync_target() {
  const WsWideRenderer* w = s_wide;
  if (!w) return;
  if (g_ws.mode != 2 || native_scene()) {
    if (w->set_view) w->set_view(0, 0, 0, 0);
    if (w->disable_target) w->disable_target();
    return;
  }
  int wide = 0;
  const int width =
      ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr) ? wide : ws_disp_w() + 2 * ws_nw_offset();
  if (w->configure) w->configure(width, ws_nw_configured_offset());
  int x = 0;
  bool target = false;
  // The renderer is given its size before its target. A local viewport wins; when one is
  // configured but not being drawn to, the display and framebuffer-list tests are skipped and the
  // target is disabled.
  if (ws_local_viewport_draw_target(&x)) {
    target = true;
  } else if (!g_ws.local_viewport_cfg) {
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
  // A triangle larger than this is let through only when all three vertices have precise records
  // that agree with the packet, apart from x values clamped at the packet's limits. Any doubt
  // returns 1.
  if (maxx - minx <= 1023 && maxy - miny <= 511) return 0;
  if (!g_ws.projection_correction || g_ws.mode != 2 || native_scene() || ws_nw_offset() < 1 || gr_backend() != 1 ||
      gp0_cmd_source_addr == 0xFFFFFFFFu)
    return 1;
  const uint32_t cmd = gp0_cmd_buf[0];
  // Words per vertex: one for the position, one more if textured, one more if shaded. For a shaded
  // textured polygon that is 3, so vertex 2 sits at word 7.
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
    // A precise x of 1500 agrees with a packet x of 1023, the packet's upper limit; a mismatch
    // away from the limits is refused. The test on y above makes no such allowance.
    if (!(ix == vx || (vx == -1024 && ix <= -1024) || (vx == 1023 && ix >= 1023))) return 1;
  }
  return 0;
}
