// Widescreen engine: auto-UI transforms. In projection mode the GTE squeezes
// every projected x by xnum / xden and the finished frame is stretched back;
// the title's 2D primitives (HUD, menus, sprites) would come out stretched,
// so GP0 processing squeezes them by the same factor before the drawing
// offset, each about a pivot that keeps it on its screen edge: an explicit
// HUD anchor, a screen tag's pivot, or the anchor of the UI group the
// display-list prepass put it in.
#include <algorithm>
#include <cmath>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

// Negative means no shared copy is being drawn. 0 moves items to the centre of the left half and a
// positive value to that of the right half, through shared_offset.
int ws_shared_ui_copy = -1;

namespace {

int s_squash = 0, s_in_place = 0, s_proportional = 0;
uint64_t s_candidates = 0, s_transforms = 0;

bool squeezed() { return g_ws.xnum != g_ws.xden; }

// The 2D squeeze must follow the frame's stretch: with equal factors, a native scene or a native
// 4:3 picture, the coordinates have to stay untouched. The native_scene callback is optional,
// hence the null test.
bool gate() {
  return squeezed() && !(g_ws.native_scene && g_ws.native_scene() != 0) && !gpu_ws_present_native_43();
}

int display_height() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return d.height > 0 ? d.height : 240;
}

int anchor_pivot(int a) {
  const int x = ws_disp_x(), w = ws_disp_w();
  return a < 0 ? x : a == 0 ? x + w / 2 : x + w;
}

// The proportional factor, or 0 when the plain squeeze applies.
double proportional() {
  // The result drops below 1 only when the squeeze is stronger than 3/4. At 1/2 it is sqrt(4 / 6),
  // about 0.816, so an item shrinks to 0.816 of its height and 0.408 of its width; at 3/4 it is
  // exactly 1 and the plain squeeze is used.
  if (!s_proportional || g_ws.mode == 2 || g_ws.xden < 1) return 0;
  const double p = std::sqrt(4.0 * g_ws.xnum / (3.0 * g_ws.xden));
  return p < 1 ? p : 0;
}

int shared_offset() {
  if (ws_shared_ui_copy < 0) return 0;
  const int w = ws_disp_w();
  // Distance from the display centre to the centre of one half. With a width of 320, copy 0 gives
  // 80 - 160 = -80 and copy 1 gives 240 - 160 = 80.
  return (ws_shared_ui_copy == 0 ? w / 4 : 3 * w / 4) - w / 2;
}

int32_t px(int32_t x, int32_t a, double p) {
  return a + int32_t(std::lround((double(x - a) * g_ws.xnum / g_ws.xden) * p));
}
int32_t py(int32_t y, int32_t v, double p) { return v + int32_t(std::lround(double(y - v) * p)); }

// The explicit HUD anchor path: 1 when the primitive has one (and was
// transformed: every x, and a rectangle's width).
int explicit_anchor(int32_t* x, int n, int32_t* width) {
  int a = 0, projected = 0;
  if (!ws_explicit_hud_anchor_ex(&a, &projected)) return 0;
  const int32_t P = anchor_pivot(a);
  if (projected) {
    // Projected HUD parts keep their size: every vertex moves by the same amount, so the width is
    // left as it came.
    const int32_t s = ws_projected_hud_shift(P);
    for (int i = 0; i < n; i++) x[i] += s;
    return 1;
  }
  for (int i = 0; i < n; i++) x[i] = ws_squeeze_about(x[i], P);
  if (width) *width = ws_squeezed_width(*width);
  return 1;
}

// The size filters: a box over the whole display, or wider than half of it
// and taller than a quarter, is left alone.
bool filtered(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  const int dx = ws_disp_x(), dw = ws_disp_w(), H = display_height();
  if (left <= dx && right >= dx + dw && top <= 0 && bottom >= H) return true;
  // On a 320 by 240 display, a box 170 wide and 61 tall is left alone, while one 170 wide and 60
  // tall can still be squeezed.
  return right - left > dw / 2 && bottom - top > H / 4;
}

// The item path for n vertices.
void item_vertices(int32_t* x, int32_t* y, int n) {
  const WsUiItem* it = ws_auto_ui_item();
  if (!it) return;
  const double p = proportional();
  const int off = shared_offset();
  for (int i = 0; i < n; i++) {
    if (p > 0) {
      x[i] = px(x[i], it->anchor_x, p) + off;
      y[i] = py(y[i], it->anchor_y, p);
    } else {
      x[i] = ws_squeeze_about(x[i], it->anchor_x) + off;
    }
  }
  s_transforms++;
}

}  // namespace

int32_t ws_squeeze_about(int32_t v, int32_t pivot) {
  // Integer division truncates towards zero, so half the divisor is added with the sign of the
  // distance. At 3/4 about pivot 0, 10 becomes 8 and -10 becomes -8, which keeps shapes symmetric
  // about the pivot.
  const int64_t d = int64_t(v) - pivot, h = g_ws.xden / 2;
  return int32_t(pivot + (g_ws.xnum * d + (d >= 0 ? h : -h)) / g_ws.xden);
}

int32_t ws_squeezed_width(int32_t w) {
  // The lower bound of 1 keeps thin rectangles visible: a width of 1 at a squeeze of 1/4 would
  // otherwise round to 0.
  return int32_t(std::max<int64_t>(1, (int64_t(g_ws.xnum) * w + g_ws.xden / 2) / g_ws.xden));
}

int32_t ws_projected_hud_shift(int32_t P) {
  // Takes how far the squeeze about 0 pulls P and subtracts how far it pulls the half width. At
  // 3/4 and a width of 320, P = 320 gives 80 - 40 = 40, P = 160 gives 0 and P = 0 gives -40.
  const int32_t m = ws_disp_w() / 2;
  return (P - ws_squeeze_about(P, 0)) - (m - ws_squeeze_about(m, 0));
}

void gpu_ws_set_auto_ui_squash(int on) {
  s_squash = on ? 1 : 0;
  s_candidates = s_transforms = 0;
  // Reason 0 drops the prepass result without counting it as stale.
  ws_ui_prepass_discard(0, 0);
}
void gpu_ws_set_auto_ui_in_place(int on) { s_in_place = on ? 1 : 0; }
void gpu_ws_set_auto_ui_proportional(int on) { s_proportional = on ? 1 : 0; }
int ws_auto_ui_squash_on() { return s_squash; }
int ws_auto_ui_in_place_on() { return s_in_place; }
void ws_auto_ui_counters(uint64_t* candidates, uint64_t* transforms) {
  if (candidates) *candidates = s_candidates;
  if (transforms) *transforms = s_transforms;
}

const WsUiItem* ws_auto_ui_item() {
  if (!s_squash || !gate() || gp0_cmd_source_addr == 0xFFFFFFFFu) return nullptr;
  int count = 0;
  const WsUiItem* items = ws_ui_prepass_items(&count);
  if (count == 0) return nullptr;
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr);
  for (int i = 0; i < count; i++) {
    if (items[i].src != key) continue;
    // The count and hash must cover the same words as add_item recorded, or an unchanged packet
    // would look modified.
    const uint32_t n = std::min<uint32_t>(gp0_words_needed, 16);
    if (items[i].word_count == n && items[i].hash == ws_packet_hash(gp0_cmd_buf, n)) {
      s_candidates++;
      return &items[i];
    }
    // A changed packet casts doubt on the whole prepass, so every item goes, not just this one.
    // Later lookups find nothing until another prepass fills the list.
    ws_ui_prepass_discard(1, key);
    return nullptr;
  }
  return nullptr;
}

void ws_auto_ui_transform_part(int32_t x[3], int32_t y[3]) {
  if (!gate()) return;
  if (explicit_anchor(x, 3, nullptr)) return;
  // A tagged primitive has its own pivot, so it is kept out of the item path; squeezing it here as
  // well would apply the factor twice.
  if (psx_ws_prim_is_tagged()) return;
  item_vertices(x, y, 3);
}

// Returns 1 only for the explicit anchor. The item path rewrites the vertices in place and still
// returns 0, so the result doesn't tell whether the coordinates changed.
int ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]) {
  if (!gate()) return 0;
  if (explicit_anchor(x, 4, nullptr)) return 1;
  if (psx_ws_prim_is_tagged()) return 0;
  const int ix[4] = {x[0], x[1], x[2], x[3]}, iy[4] = {y[0], y[1], y[2], y[3]};
  // The size filters work on a bounding box, which describes the quad exactly only when it is
  // axis-aligned. Other quads go straight to the item lookup.
  if (ws_axis_aligned_quad(ix, iy)) {
    const int32_t l = std::min({x[0], x[1], x[2], x[3]}), r = std::max({x[0], x[1], x[2], x[3]});
    const int32_t t = std::min({y[0], y[1], y[2], y[3]}), b = std::max({y[0], y[1], y[2], y[3]});
    if (filtered(l, r, t, b)) return 0;
  }
  item_vertices(x, y, 4);
  return 0;
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (!gate()) return 0;
  if (explicit_anchor(x, 1, w)) return 1;
  if (psx_ws_prim_is_tagged()) return 0;
  if (filtered(*x, *x + *w, *y, *y + *h)) return 0;
  const WsUiItem* it = ws_auto_ui_item();
  if (!it) return 0;
  const double p = proportional();
  const int off = shared_offset();
  if (p > 0) {
    const double k = double(g_ws.xnum) / g_ws.xden;
    // Both edges are transformed and the size is their difference, so two rectangles that share an
    // edge and an anchor still meet after rounding. The four results are computed before the first
    // store because they need the old position and size.
    const int32_t x0 = int32_t(std::lround((double(*x - it->anchor_x) * k) * p));
    const int32_t x1 = int32_t(std::lround((double(*x + *w - it->anchor_x) * k) * p));
    const int32_t y0 = int32_t(std::lround(double(*y - it->anchor_y) * p));
    const int32_t y1 = int32_t(std::lround(double(*y + *h - it->anchor_y) * p));
    *x = it->anchor_x + x0 + off;
    *w = std::max(1, x1 - x0);
    *y = it->anchor_y + y0;
    *h = std::max(1, y1 - y0);
  } else {
    *x = ws_squeeze_about(*x, it->anchor_x) + off;
    *w = ws_squeezed_width(*w);
  }
  s_transforms++;
  return 1;
}

// Returns the width to draw, or 0 when the sprite is unchanged. A tag's pivot is tried first here,
// ahead of the explicit anchor that ws_auto_ui_transform_rect looks up.
int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t height) {
  if (!gate()) return 0;
  int pivot = 0;
  if (ws_tagged_anchor(&pivot)) {
    *x = ws_squeeze_about(*x, pivot);
    return ws_squeezed_width(size);
  }
  int32_t w = size, h = height;
  if (ws_auto_ui_transform_rect(x, y, &w, &h)) return w;
  if (!g_ws.hud_sprite) return 0;
  const int dx = ws_disp_x(), dw = ws_disp_w();
  // t is six times the sprite centre's distance from the left edge, which compares against thirds
  // without dividing. For a 16-pixel sprite on a 320-wide display at x origin 0, x = 98 gives 636
  // < 640 and the left edge; x = 99 gives 642 and the centre.
  const int64_t t = 3 * (2 * (int64_t(*x) - dx) + size);
  const int32_t P = t < 2 * dw ? dx : t <= 4 * dw ? dx + dw / 2 : dx + dw;
  *x = ws_squeeze_about(*x, P);
  return ws_squeezed_width(size);
}

void ws_screen_transform_quad(int32_t x[4]) {
  const WsScreenTag* e = ws_screen_tag();
  if (!e) return;
  // An empty or reversed stretch range means the tag has just one pivot. This return also
  // guarantees that span is positive for the division below.
  if (e->stretch_x1 <= e->stretch_x0) {
    for (int i = 0; i < 4; i++) x[i] = ws_squeeze_about(x[i], e->pivot_x);
    return;
  }
  // Each end of the range is squeezed about its own pivot, and the vertices are mapped linearly
  // between the results. At 3/4, a range of 0 to 320 with pivots 0 and 320 maps onto itself, so a
  // full-width backdrop keeps its width.
  const int64_t e0 = ws_squeeze_about(e->stretch_x0, e->stretch_left_pivot);
  const int64_t e1 = ws_squeeze_about(e->stretch_x1, e->stretch_right_pivot);
  const int64_t span = int64_t(e->stretch_x1) - e->stretch_x0;
  for (int i = 0; i < 4; i++) {
    const int64_t d = (int64_t(x[i]) - e->stretch_x0) * (e1 - e0);
    const int64_t r = d >= 0 ? span / 2 : -(span / 2);
    x[i] = int32_t(e0 + (d + r) / span);
  }
}
