// Widescreen engine: background layers. Some 2D titles stream their
// scrolling backgrounds from a tile map through a ring of 16-pixel columns
// in guest RAM and draw only the columns a 320-wide screen needs. The hooks
// here, called at configured sites of such a title's code, reveal more
// columns on each side: they widen the column count, move the stream and
// start columns outward, raise the packet cap, refill the extra ring columns
// from the map once per frame and hand the view system a view per layer.
// A title that draws its layers through host packets (a 32-byte slot arena)
// gets those packets' own views instead. Emulation thread only.
#include <algorithm>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr uint32_t kMapBaseAddr = 0x1F800104u, kTileBaseAddr = 0x1F800108u;
constexpr int kRingRows = 32;
// Views exist for eight layers; a larger configured count refills only these.
constexpr uint32_t kMaxLayers = 8;

struct Bg2dConfig {
  uint32_t layer_base = 0x800971F8u;
  uint32_t ring_base = 0x800A21B8u;
  uint32_t map_size_addr = 0x800CD338u;
  uint32_t layer_stride_addr = 0x8008EC10u;
  uint32_t ring_cols = 64;
  uint32_t layer_count = 3;
  uint32_t layer_struct_stride = 84;
  uint32_t packet_cap = 1000;
};
Bg2dConfig g_bg2d;

int g_bg2d_native_cols = 21;
int g_bg2d_parent_links = 1;
uint32_t g_bg2d_host_base = 0, g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;
uint32_t g_qzv6_refill_frame = 0xFFFFFFFFu;
int g_qzv6_freshfix = 1;
int g_qzv6_refill_cols = 0;
uint32_t g_qzv6_void_generation = 1;
uint32_t s_void_frame = 0xFFFFFFFFu;

bool gate() {
  return g_ws.mode == 2 && !(g_ws.native_scene && g_ws.native_scene() != 0) && !gpu_ws_present_native_43() &&
         ws_disp_w() <= 384;
}

int ceil16(int v) { return v > 0 ? (v + 15) / 16 : 0; }

// The extra columns left and right of the current layer's view.
void extra_columns(int* left, int* right) {
  *left = *right = 0;
  if (!gate()) return;
  WsView v;
  ws_bg2d_layer_view(&v, ws_view_layer);
  *left = ceil16(v.left_reveal);
  *right = ceil16(v.right_reveal);
}

// The column and stream hooks leave the title's values alone while closed
// or while the host arena draws the layers.
bool hooks_widen() { return g_bg2d_host_size == 0 && gate(); }

struct LayerRecord {
  int32_t x, y;
  int c0, c1;
  uint8_t flags;  // bit 7: scrolls by itself; low 7 bits: the parent layer
};

LayerRecord read_layer(uint32_t layer) {
  const uint32_t r = g_bg2d.layer_base + layer * g_bg2d.layer_struct_stride;
  return LayerRecord{int16_t(psx_read_half(r + 10)), int16_t(psx_read_half(r + 14)), int(psx_read_byte(r + 77)),
                     int(psx_read_byte(r + 78)), uint8_t(psx_read_byte(r + 82))};
}

uint32_t layer_limit() { return std::min(g_bg2d.layer_count, kMaxLayers); }

// The layer's scroll, with its parent's when parent links are on.
void layer_scroll(const LayerRecord& rec, int32_t* x, int32_t* y) {
  *x = rec.x;
  *y = rec.y;
  const uint32_t parent = rec.flags & 0x7Fu;
  if (g_bg2d_parent_links && !(rec.flags & 0x80u) && parent < g_bg2d.layer_count) {
    const LayerRecord p = read_layer(parent);
    *x += p.x;
    *y += p.y;
  }
}

// The camera view of this frame, sampled once (without a manual anchor).
void sample_camera_view() {
  if (!ws_view_manual() && ws_view_enabled()) ws_view_sample();
}

// The cells one ring column of a layer takes: the ring rows from
// max(Y - 16, 0) on, 18 of them (17 from row 0), wrapping inside the
// layer's 32 rows. False when nothing is written (no map or tiles, an
// empty span); zero cells for a column left of the map.
struct ColumnCells {
  uint32_t ring_col;
  int first_row, rows;
  uint16_t cells[18];
};

bool column_cells(uint32_t layer, const LayerRecord& rec, int32_t x, int32_t y, ColumnCells* out) {
  const int32_t top = y - 16;
  out->first_row = top < 0 ? 0 : int((top & 0x1FF) >> 4);
  out->rows = top < 0 ? 17 : 18;
  out->ring_col = uint32_t(x >> 4) & (g_bg2d.ring_cols - 1);
  if (x < 0) {
    std::fill(out->cells, out->cells + 18, uint16_t(0));
    return true;
  }
  const uint32_t map_base = psx_read_word(kMapBaseAddr), tile_base = psx_read_word(kTileBaseAddr);
  const uint32_t row_stride = psx_read_byte(g_bg2d.map_size_addr);
  const uint32_t layer_stride = psx_read_half(g_bg2d.layer_stride_addr);
  if (map_base == 0 || tile_base == 0 || row_stride == 0) return false;
  int map_col = x >> 8;
  if (map_col < rec.c0 || map_col > rec.c1) {
    const int span = rec.c1 - rec.c0 + 1;
    if (span < 1) return false;
    map_col = rec.c0 + ((map_col - rec.c0) % span + span) % span;
  }
  const uint32_t tile_col = uint32_t(x >> 4) & 15;
  const uint32_t cell_row = top < 0 ? 0 : uint32_t(top) >> 4;
  uint32_t map_row = cell_row >> 4, tile_row = cell_row & 15;
  for (int k = 0; k < out->rows; k++) {
    const uint32_t tile = psx_read_byte(map_base + map_row * row_stride + layer * layer_stride + uint32_t(map_col));
    out->cells[k] = uint16_t(psx_read_half(tile_base + tile * 512 + tile_row * 32 + tile_col * 2));
    if (++tile_row == 16) {
      tile_row = 0;
      map_row++;
    }
  }
  return true;
}

uint32_t cell_addr(uint32_t layer, uint32_t ring_col, int row) {
  const uint32_t cols = g_bg2d.ring_cols;
  return g_bg2d.ring_base + layer * cols * 64 + (uint32_t(row % kRingRows) * cols + ring_col) * 2;
}

bool refill_allowed() { return g_bg2d_host_size == 0 && g_qzv6_freshfix && ws_nw_offset() > 0 && gate(); }

// The first column hook of a frame samples the camera view and refills.
void frame_check() {
  const uint32_t now = ws_now();
  if (g_qzv6_refill_frame == now) return;
  g_qzv6_refill_frame = now;
  sample_camera_view();
  if (refill_allowed()) psx_ws_qzv6_bg_refill_all();
}

}  // namespace

// ---- configuration ----------------------------------------------------------------------------

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
  g_bg2d = Bg2dConfig{layer_base, ring_base, map_size_addr, layer_stride_addr, ring_cols, layer_count,
                      layer_struct_stride, packet_cap};
}

void gpu_ws_bg2d_set_parent_links(int on) { g_bg2d_parent_links = on ? 1 : 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  base &= 0x1FFFFFFFu;
  const bool on = (base & 31) == 0 && size >= 32;
  g_bg2d_host_base = on ? base : 0;
  g_bg2d_host_size = on ? size : 0;
}

int ws_bg2d_host_arena_on() { return g_bg2d_host_size != 0 ? 1 : 0; }
uint32_t gpu_ws_bg2d_host_generation() { return g_bg2d_host_generation; }

// ---- host packets ----------------------------------------------------------------------------

uint32_t ws_bg2d_host_packet() {
  if (g_bg2d_host_size == 0 || gp0_cmd_source_addr == kNoSource) return 0;
  const uint32_t slot = (gp0_cmd_source_addr & 0x1FFFFFFFu) - 4;
  if (slot < g_bg2d_host_base) return 0;
  const uint32_t off = slot - g_bg2d_host_base;
  if ((off & 31) || off > g_bg2d_host_size - 32) return 0;
  const uint32_t tag = psx_read_word(slot + 0x1C) & 0x7FFFFFFFu;
  return tag == kWsBg2dTagWide || tag == kWsBg2dTagNarrow ? slot : 0;
}

void ws_bg2d_host_view(uint32_t slot, WsView* out) {
  const uint32_t tag = psx_read_word(slot + 0x1C) & 0x7FFFFFFFu;
  const uint32_t xw = psx_read_word(slot + 0x10);
  const int32_t x = tag == kWsBg2dTagNarrow ? int32_t(int16_t(xw)) : int32_t(xw);
  const int32_t lw = int32_t(psx_read_word(slot + 0x14)), rw = int32_t(psx_read_word(slot + 0x18));
  int32_t t = x - lw, total = 0;
  if (g_ws.mode == 2) {
    const bool n43 = gpu_ws_present_native_43() != 0;
    const int32_t off = ws_nw_configured_offset();
    t = (n43 ? x : x + off) - lw;
    total = n43 ? 0 : 2 * off;
  }
  *out = WsView{t, total - t - lw - rw, x, lw, rw};
}

// ---- views -----------------------------------------------------------------------------------

void ws_bg2d_layer_view(WsView* out, int layer) {
  if (!out) return;
  if (!gate()) {
    *out = WsView{};
    return;
  }
  ws_view_current(out);
  if (layer < 0 || layer >= 8 || !(ws_view_independent_mask & (1u << layer))) return;
  const LayerRecord rec = read_layer(uint32_t(layer));
  if (!(rec.flags & 0x80u)) return;
  const int32_t X = rec.x, lo = rec.c0 * 256, hi = (rec.c1 + 1) * 256;
  const int32_t u = ws_disp_w(), o = ws_nw_offset(), F = u + 2 * o;
  if (hi - lo < F) {
    if (g_bg2d_host_size == 0 || rec.c0 > rec.c1) return;
    const int32_t pad = F - (hi - lo), lpad = pad / 2;
    const int32_t right = hi - X - u;
    *out = WsView{std::max(X - lo, 0), right > 0 ? right : 0, X - lo + lpad - o, lpad, pad - lpad};
  } else if (X >= lo && X + u <= hi) {
    const int32_t left = std::max(std::min(X - lo, out->shift + o), F - (hi - X));
    *out = WsView{left, 2 * o - left, left - o, out->left_pad, out->right_pad};
  }
}

int gpu_ws_bg2d_get_view(int layer, WsView* out) {
  if (!out || !gate()) return 0;
  ws_bg2d_layer_view(out, layer);
  return ws_disp_w();
}

void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet_addr, uint32_t independent_mask) {
  if (layer == 0) {
    g_bg2d_host_generation++;
    sample_camera_view();
  }
  if (!ws_view_sources() || !gate() || layer < 0 || layer >= 8) return;
  ws_view_layer = layer;
  ws_view_independent_mask = independent_mask;
  const uint32_t a = packet_addr & 0x1FFFFFFFu;
  ws_view_layers[layer] = WsViewLayer{a, a, ws_now(), WsView{}};
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet_addr) {
  if (!ws_view_sources() || !gate() || layer < 0 || layer >= 8) return;
  WsViewLayer& e = ws_view_layers[layer];
  e.hi = packet_addr & 0x1FFFFFFFu;
  ws_bg2d_layer_view(&e.view, layer);
  ws_view_layer = -1;
}

// ---- column, stream and cap hooks -------------------------------------------------------------

int32_t psx_ws_bg2d_cols(int32_t count) {
  g_bg2d_native_cols = count;
  frame_check();
  if (!hooks_widen()) return count;
  int l, r;
  extra_columns(&l, &r);
  return count + l + r;
}

int32_t psx_ws_qzv6_bg_cols(int32_t count) { return psx_ws_bg2d_cols(count); }

int32_t psx_ws_bg2d_startcol(int32_t column, uint32_t mask) {
  frame_check();
  if (!hooks_widen()) return column;
  int l, r;
  extra_columns(&l, &r);
  return int32_t(uint32_t(column - l) & mask);
}

int32_t psx_ws_qzv6_bg_startcol(int32_t column) { return psx_ws_bg2d_startcol(column, 0x3F); }

int32_t psx_ws_bg2d_startx(int32_t x) {
  if (!hooks_widen()) return x;
  int l, r;
  extra_columns(&l, &r);
  return x - 16 * l;
}

int32_t psx_ws_bg2d_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_qzv6_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_qzv6_bg_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }

int32_t psx_ws_bg2d_stream_right(int32_t x) {
  if (!hooks_widen()) return x;
  int l, r;
  extra_columns(&l, &r);
  return x + 16 * r;
}

int32_t psx_ws_qzv6_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }

int psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
  if (hooks_widen()) return int64_t(count) < int64_t(g_bg2d.packet_cap) ? 1 : 0;
  return count < cap ? 1 : 0;
}

int psx_ws_qzv6_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, 1000); }

uint32_t psx_ws_qzv6_bg_bufbase(uint32_t addr) { return addr; }

// ---- refill, margins and validation -------------------------------------------------------------

void psx_ws_qzv6_bg_refill_all() {
  if (!refill_allowed()) return;
  g_qzv6_refill_cols = 0;
  for (uint32_t i = 0; i < layer_limit(); i++) {
    const LayerRecord rec = read_layer(i);
    int32_t X, Y;
    layer_scroll(rec, &X, &Y);
    WsView v;
    ws_bg2d_layer_view(&v, int(i));
    const int first = -ceil16(v.left_reveal), last = ceil16(v.right_reveal) + g_bg2d_native_cols - 1;
    for (int col = first; col <= last; col++) {
      const int32_t x = X + 16 * col;
      ColumnCells c;
      if (!column_cells(i, rec, x, Y, &c)) continue;
      for (int k = 0; k < c.rows; k++) psx_host_write_half(cell_addr(i, c.ring_col, c.first_row + k), c.cells[k]);
      if (x >= 0) g_qzv6_refill_cols++;
    }
  }
}

void psx_ws_qzv6_bg_stage_init() {
  if (!gpu_ws_clear_reveal() || g_ws.mode != 2) return;
  const uint32_t now = ws_now();
  if (s_void_frame == now) return;
  s_void_frame = now;
  g_qzv6_void_generation++;
  if (g_bg2d_host_size != 0) return;
  int fb[4];
  const int n = ws_nw_fb_list(fb);
  for (int i = 0; i < n; i++) gr_wide_clear_margins(fb[i], 0, 512, 0, 3);
}

void gpu_ws_qzv6_set_freshfix(int on) { g_qzv6_freshfix = on ? 1 : 0; }
int gpu_ws_qzv6_freshfix_get() { return g_qzv6_freshfix; }
int gpu_ws_qzv6_refill_cols() { return g_qzv6_refill_cols; }

int gpu_ws_qzv6_validate(int* bad) {
  int compared = 0, differ = 0;
  for (uint32_t i = 0; i < layer_limit(); i++) {
    const LayerRecord rec = read_layer(i);
    int32_t X, Y;
    layer_scroll(rec, &X, &Y);
    for (int col = 0; col < g_bg2d_native_cols; col++) {
      ColumnCells c;
      if (!column_cells(i, rec, X + 16 * col, Y, &c)) continue;
      for (int k = 0; k < c.rows; k++) {
        compared++;
        if (psx_read_half(cell_addr(i, c.ring_col, c.first_row + k)) != c.cells[k]) differ++;
      }
    }
  }
  if (bad) *bad = differ;
  return compared;
}
