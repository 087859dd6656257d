// Widescreen engine: the netplay local viewport. A two-player match draws a
// vertical split screen; the detector below watches the drawing areas the
// title sets (a left half, a right half) and keeps, per half, how many frames
// ago it was last drawn. While a split is seen and the local viewport is
// configured, each peer shows only its own half, widened to the target
// aspect: the layout gives where that half lives in VRAM and how wide its
// picture is.
#include <algorithm>

#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

// Draw areas noted during a frame set the left and right flags in s_this; the end of the frame
// turns them into two ages and clears the flags for the next one. Both ages at 8 or less, together
// with the title's state gate, count as a split screen. layout() builds on that and on the
// configured aspect, and the remaining queries mostly wrap its result. Noting must therefore come
// before split_trace_end_frame() within a frame. A width of 0 means no usable draw area was seen.
struct SplitTrace {
  uint8_t left, right;
  uint16_t width, height;
};
SplitTrace s_this = {}, s_last = {};
// 255 stands for not seen and is also where the count stops, so an age cannot wrap round to
// recent.
uint8_t s_left_age = 255, s_right_age = 255;
uint16_t s_recent_w = 0, s_recent_h = 0;

bool gate_passes() {
  return ws_state_gate_passes(g_ws.local_viewport_state_addr, g_ws.local_viewport_state_values,
                              g_ws.local_viewport_state_count) != 0;
}

bool ages_recent() { return s_left_age <= 8 && s_right_age <= 8; }

// Visible lines of the display: the vertical range within the standard's
// visible band, doubled when interlaced; 240 without a range.
int visible_height(const GpuDisplayRegs& r) {
  if (r.v_start >= r.v_end) return 240;
  const int lo = r.pal ? 20 : 16, hi = r.pal ? 308 : 256;
  const int h = std::max(0, std::min(r.v_end, hi) - std::max(r.v_start, lo));
  return r.interlace ? 2 * h : h;
}

struct Layout {
  int active;
  int x0, half, wide, per_side;
};

// The measures are filled in even when active stays 0. For a width of 320 at 16:9, full is 427,
// extra is 267 and per_side is 133, so a half of 160 becomes 426 wide. Halving extra keeps the two
// sides equal at the cost of an odd pixel.
Layout layout() {
  GpuDisplayRegs r{};
  gpu_get_display_regs(&r);
  const int W = ws_display_width_by_registers();
  Layout l{};
  l.half = W / 2;
  const int64_t num = g_ws.cfg_num, den = g_ws.cfg_den;
  const int64_t full = (int64_t(W) * num * 3 + den * 2) / (den * 4);
  const int extra = int(std::max<int64_t>(full, l.half) - l.half);
  l.per_side = extra / 2;
  l.wide = l.half + 2 * l.per_side;
  l.x0 = r.x + (g_ws.local_viewport_slot ? W / 2 : 0);
  if (!g_ws.local_viewport_cfg || g_ws.mode != 2 || !ws_wider(g_ws.cfg_num, g_ws.cfg_den)) return l;
  if (!ages_recent() || !gate_passes()) return l;
  if (r.v_start < r.v_end && visible_height(r) <= 0) return l;
  // An odd width has no two equal halves.
  if (r.depth24 || (W & 1) || r.disabled) return l;
  if (extra <= 1 || l.half >= l.wide) return l;
  l.active = 1;
  return l;
}

}  // namespace

// Displays that are too small, blanked, 24-bit or reaching past the 1024 by 512 VRAM are ignored,
// so they leave the flags as they were.
void split_trace_note_draw_area() {
  GpuDisplayRegs r{};
  gpu_get_display_regs(&r);
  const int W = ws_display_width_by_registers();
  const int h = visible_height(r);
  const int hn = std::min(h, 512);
  if (r.depth24 || W < 256 || h < 128 || r.disabled || r.x + W > 1024 || r.y + hn > 512) return;
  const int left = draw_area_left, right = draw_area_right;
  if (!(left < right && draw_area_top < draw_area_bottom)) return;
  // A size change within the frame discards halves seen at the old size, which could otherwise
  // pair up with one from the new size.
  if (s_this.width != 0 && (s_this.width != W || s_this.height != hn)) s_this.left = s_this.right = 0;
  s_this.width = uint16_t(W);
  s_this.height = uint16_t(hn);
  // Edges may be off by a 32nd of the width, at least 8 pixels. At width 320 that is 10: the left
  // half must start by x = 10 and end between 149 and 169, relative to the display.
  const int A = W > 287 ? W / 32 : 8;
  const int B = r.x + W / 2;
  if (left <= r.x + A && right >= B - A - 1 && right <= B + A - 1) s_this.left = 1;
  if (left >= B - A && left <= B + A && right >= r.x + W - 1 - A) s_this.right = 1;
}

void split_trace_end_frame() {
  s_last = s_this;
  auto grow = [](uint8_t& age, uint8_t drawn) {
    if (drawn)
      age = 0;
    else if (age != 255)
      age++;
  };
  // A frame without a usable draw area ages both halves normally, so brief gaps do not end the
  // split. A new size restarts the ages, because halves seen at another size prove nothing about
  // this one.
  if (s_this.width == 0 || (s_this.width == s_recent_w && s_this.height == s_recent_h)) {
    grow(s_left_age, s_this.left);
    grow(s_right_age, s_this.right);
  } else {
    s_recent_w = s_this.width;
    s_recent_h = s_this.height;
    s_left_age = s_this.left ? 0 : 255;
    s_right_age = s_this.right ? 0 : 255;
  }
  s_this = SplitTrace{};
}

int gpu_last_frame_vertical_split_screen() { return ages_recent() && gate_passes() ? 1 : 0; }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
  if (active) *active = gpu_last_frame_vertical_split_screen();
  if (left_age) *left_age = s_left_age;
  if (right_age) *right_age = s_right_age;
}

// Lets the scene decision treat a recognised split as proven gameplay, without any 3D evidence.
int ws_split_gameplay() {
  return g_ws.local_viewport_cfg && g_ws.local_viewport_native && ages_recent() && gate_passes() ? 1 : 0;
}

int ws_local_viewport_layout(int* x0, int* half, int* wide, int* per_side) {
  const Layout l = layout();
  if (x0) *x0 = l.x0;
  if (half) *half = l.half;
  if (wide) *wide = l.wide;
  if (per_side) *per_side = l.per_side;
  return l.active;
}

// Accepts a draw area that overlaps the local half. The right edge is inclusive, so an area ending
// at x0 still counts.
int ws_local_viewport_draw_target(int* out_x) {
  const Layout l = layout();
  if (!l.active || l.half <= 0) return 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (d.height <= 0) return 0;
  if (draw_area_right < l.x0 || draw_area_left >= l.x0 + l.half || draw_area_bottom < draw_area_top) return 0;
  if (out_x) *out_x = l.x0;
  return 1;
}

// Recognises the line between the halves: black, opaque, within one pixel of the centre on either
// side and spanning the display height. At width 320 and display x 0 it must lie within 159 to
// 161.
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t colour, int semi) {
  if ((colour & 0xFFFFFF) != 0 || semi || g_ws.mode != 2 || ws_scene_native()) return 0;
  if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
  GpuDisplayRegs r{};
  gpu_get_display_regs(&r);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int c = r.x + ws_display_width_by_registers() / 2, dx = draw_offset_x;
  return x0 + dx >= c - 1 && x1 + dx <= c + 1 && x0 < x1 && y0 <= 0 && y1 >= d.height ? 1 : 0;
}

int ws_disp_x() {
  const Layout l = layout();
  return l.active ? l.x0 : 0;
}

int gpu_ws_netplay_local_viewport_base_x() { return ws_disp_x(); }

int gpu_ws_netplay_local_viewport_width() {
  const Layout l = layout();
  return l.active ? l.wide : 0;
}

int gpu_ws_display_width() { return ws_disp_w(); }

// Any slot other than 1 selects the left half. The target is synchronised last so that it sees the
// new values.
void gpu_ws_set_netplay_local_viewport(int enabled, int slot) {
  g_ws.local_viewport_cfg = enabled ? 1 : 0;
  g_ws.local_viewport_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

// For mode 1: replaces a width of exactly half the display and passes every other value through.
// The result is rounded up, so 160 at 3/4 becomes (640 + 2) / 3 = 214.
uint32_t psx_ws_local_viewport_width(uint32_t value) {
  const int W = ws_display_width_by_registers();
  const int32_t v = int32_t(value);
  if (!g_ws.local_viewport_cfg || g_ws.mode != 1 || !ages_recent() || !gate_passes()) return value;
  if (v <= 0 || int64_t(v) * 2 != W || g_ws.xnum <= 0) return value;
  return uint32_t((int64_t(v) * g_ws.xden + g_ws.xnum - 1) / g_ws.xnum);
}
