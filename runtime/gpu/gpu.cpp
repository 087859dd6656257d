// The console's GPU as the guest sees it: the GP0 packet decoder, the GP1
// display-control register, GPUSTAT, GPUREAD with its VRAM-to-CPU transfer,
// the CPU-to-VRAM staging buffer, the display state and the VBlank present.
//
// State: VRAM (1024 x 512 words, owned here, drawn by the software renderer
// in place), the register file in `s` (draw mode, texture window, drawing
// area and offset, mask bits, display registers), the packet being collected
// in `gp0_cmd_buf`, and at most one of: a polyline in progress, a CPU-to-VRAM
// upload, a VRAM-to-CPU read. Every primitive reaches the renderer through the
// front in gpu_render.h, with the drawing offset added and the drawing state
// pushed first.
//
// Packets execute as soon as their last word arrives, so the GPU is never
// busy: GPUSTAT's ready bits only drop while a packet or transfer is half
// received. Coordinates wrap at 1024 and 512 everywhere (copies included).
//
// Runs on the emulation thread only (register writes, DMA channel 2, the
// VBlank event).
#include "runtime/gpu/gpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/checksum/fnv1a.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/gpu_depth24_hold.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"

uint16_t vram[kGpuVramWords];

uint32_t gp0_cmd_buf[16];
uint32_t gp0_words_needed;
uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu;
int texpage_x, texpage_y, texpage_colors, semi_transparency;
int draw_offset_x, draw_offset_y;
int draw_area_left, draw_area_right, draw_area_top, draw_area_bottom;

namespace {

constexpr uint32_t kSnapshotMagic = 0x31555047u;  // "GPU1"
constexpr uint32_t kSnapshotVersion = 4;
// Version 3 sections lack the last register (the texture-disable permission
// of GP1(09h)), which they load as 0; version 2 ones also lack the
// widescreen engine's words and load with the engine's reset state.
constexpr uint32_t kSnapshotVersionNoTexDisable = 3;
constexpr uint32_t kSnapshotVersionNoWs = 2;
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

// Everything guest-visible besides VRAM and the packet buffer, as u32 words so
// the save-state section is a plain word list.
struct GpuRegs {
  uint32_t drawmode;     // GP0(E1h) bits 0-13
  uint32_t tex_window;   // GP0(E2h) bits 0-19
  uint32_t area_tl;      // GP0(E3h) bits 0-19
  uint32_t area_br;      // GP0(E4h) bits 0-19
  uint32_t offset_word;  // GP0(E5h) bits 0-21
  uint32_t mask_word;    // GP0(E6h) bits 0-1
  uint32_t display_off;  // GP1(03h)
  uint32_t dma_dir;      // GP1(04h)
  uint32_t disp_start;   // GP1(05h)
  uint32_t hrange;       // GP1(06h)
  uint32_t vrange;       // GP1(07h)
  uint32_t disp_mode;    // GP1(08h) bits 0-7
  uint32_t irq;          // GPUSTAT.24
  uint32_t gpuread_latch;
  uint32_t field;  // interlace field, toggled per VBlank
  uint32_t pkt_len;
  // Polyline in progress: the last drawn vertex and the half-received next one.
  uint32_t poly_active, poly_shaded, poly_semi, poly_prev_x, poly_prev_y, poly_prev_c, poly_next_c,
      poly_have_colour, poly_vertices;
  // CPU-to-VRAM upload: rectangle and halfwords received.
  uint32_t up_active, up_x, up_y, up_w, up_h, up_pos, up_total;
  // VRAM-to-CPU read: rectangle and halfwords sent.
  uint32_t rd_active, rd_x, rd_y, rd_w, rd_h, rd_pos, rd_total;
  // GP1(09h) bit 0: GP0(E1h) bit 11 (texture disable) may be set. Last, so
  // that sections older than it are this list without it.
  uint32_t tex_disable_ok;
};
static_assert(sizeof(GpuRegs) % 4 == 0, "GpuRegs must be a word list");
constexpr uint32_t kRegWords = sizeof(GpuRegs) / 4;

GpuRegs s;
uint32_t s_next_source = kNoSource;
uint32_t s_ll_node_addr, s_ll_node_words;
uint16_t s_upload[kGpuVramWords];  // staging for one CPU-to-VRAM transfer

uint64_t s_gp0_words;
uint64_t s_opcode_count[256];
GpuGp0Stats s_stats;
uint64_t s_vblanks;

void (*s_vblank_fn)(void*);
void* s_vblank_user;
int s_present_guard;
int s_present_deferred;

bool s_quad_capture_on;
uint32_t s_quad_capture_count;
GpuShadedQuad s_quad_capture[kGpuShadedQuadCapacity];

inline int sext11(uint32_t v) { return (int)((v & 0x7FF) ^ 0x400) - 0x400; }

inline uint16_t rgb24_to_15(uint32_t c) {
  return (uint16_t)(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
}

// Vertical drawing offsets set in the current frame and in the last frame
// that set any (diagnostics only).
struct DrawOffsetFrame {
  int min, max;
  uint32_t count;
};
DrawOffsetFrame s_doff_frame, s_doff_last;

void note_draw_offset_y(int y) {
  DrawOffsetFrame& f = s_doff_frame;
  f.min = f.count && f.min < y ? f.min : y;
  f.max = f.count && f.max > y ? f.max : y;
  ++f.count;
}

// Derives the named drawing-state globals from the registers.
void refresh_globals() {
  texpage_x = (int)(s.drawmode & 0xF) * 64;
  texpage_y = (int)((s.drawmode >> 4) & 1) * 256;
  semi_transparency = (int)((s.drawmode >> 5) & 3);
  texpage_colors = (int)((s.drawmode >> 7) & 3);
  draw_area_left = (int)(s.area_tl & 0x3FF);
  draw_area_top = (int)((s.area_tl >> 10) & 0x1FF);
  draw_area_right = (int)(s.area_br & 0x3FF);
  draw_area_bottom = (int)((s.area_br >> 10) & 0x1FF);
  draw_offset_x = sext11(s.offset_word);
  draw_offset_y = sext11(s.offset_word >> 11);
}

int dither_enabled() { return (s.drawmode >> 9) & 1; }

// Draw-mode bits a write stores: bit 11 (texture disable, GPUSTAT.15) is
// written as 0 unless GP1(09h) allows it.
uint32_t drawmode_bits(uint32_t v) { return s.tex_disable_ok ? v : v & ~0x800u; }

// A textured polygon's texpage attribute replaces the draw mode's page,
// semi-transparency and depth bits (0-8) and the texture-disable bit (11),
// never the dither and display-area bits (9, 10) nor the flips.
void apply_texpage(uint16_t page) {
  s.drawmode = (s.drawmode & ~0x9FFu) | drawmode_bits(page & 0x9FFu);
  refresh_globals();
}

void vertex_at(uint32_t word, int* x, int* y) {
  int vx, vy;
  parse_vertex(word, &vx, &vy);
  // The offset sum stays in the 11-bit signed vertex range.
  *x = sext11((uint32_t)(vx + draw_offset_x));
  *y = sext11((uint32_t)(vy + draw_offset_y));
}

// Precise positions of a polygon's vertices: each vertex word is looked up
// where the GPU fetched it from guest memory (none when the command did not
// come from memory), else in the geometry-correction table.
struct PreciseVertices {
  int on;
  int kind[4];
  int32_t x[4], y[4];  // 16.16, drawing offset included
  uint16_t z[4];
};

void precise_vertex(PreciseVertices* p, int i, uint32_t word_index) {
  const uint32_t word = gp0_cmd_buf[word_index];
  int vx, vy;
  parse_vertex(word, &vx, &vy);
  const uint32_t addr = gp0_cmd_source_addr == kNoSource ? kNoSource : gp0_cmd_source_addr + 4 * word_index;
  int32_t px, py;
  uint16_t pz;
  p->kind[i] = pgxp_get_precise_vertex(addr, word, vx, vy, &px, &py, &pz);
  p->x[i] = int32_t(uint32_t(px) + (uint32_t(draw_offset_x) << 16));
  p->y[i] = int32_t(uint32_t(py) + (uint32_t(draw_offset_y) << 16));
  p->z[i] = pz;
}

// Hands one triangle's precise positions, perspective weights (under
// texture correction) and depths to the renderer, and notes it.
void precise_triangle(const PreciseVertices& p, int a, int b, int d, uint8_t op) {
  const int idx[3] = {a, b, d};
  int precise = 0, depths = 0;
  for (int k : idx) {
    precise += p.kind[k] > 0;
    depths += p.z[k] > 0;
  }
  gr_set_precise_triangle(precise > 0, p.x[a], p.y[a], p.x[b], p.y[b], p.x[d], p.y[d]);
  const bool weights = depths == 3 && gpu_texture_correction_enabled();
  gr_set_perspective_triangle(weights, weights ? 1.0f / p.z[a] : 0.0f, weights ? 1.0f / p.z[b] : 0.0f,
                              weights ? 1.0f / p.z[d] : 0.0f);
  gr_set_depth_triangle(depths == 3, p.z[a], p.z[b], p.z[d]);
  pgxp_note_triangle(precise);
  PgxpTriangleRecord rec{};
  rec.frame = uint32_t(s_frame_count);
  rec.addr = gp0_cmd_source_addr;
  rec.op = op;
  for (int k = 0; k < 3; k++) {
    rec.kind[k] = uint8_t(p.kind[idx[k]]);
    rec.x[k] = p.x[idx[k]];
    rec.y[k] = p.y[idx[k]];
    rec.z[k] = p.z[idx[k]];
  }
  pgxp_note_triangle_detail(&rec);
}

// Frame generation fits the camera on the GTE's view of each vertex: while
// it is on, the GTE keeps its table of projected vertices, and a triangle
// whose three screen words it knows goes to the renderer with that source.
bool fg_sources_on() {
  const bool on = gl_renderer_frame_generation() != 0 && gr_backend() == 1;
  if (on != (gte_fg_source_enabled() != 0)) gte_fg_source_set(on ? 1 : 0);
  return on && gte_fg_source_enabled() && rt_running();
}

void fg_source_triangle(const uint32_t* words, const int* x, const int* y) {
  uint32_t id[3], v9[9], v3[3];
  float xs[3], ys[3];
  for (int k = 0; k < 3; k++) {
    uint32_t rec[12];
    if (gte_fg_source_lookup(words[k], rec) < 1) return;
    id[k] = rec[0];
    v9[3 * k] = rec[2], v9[3 * k + 1] = rec[3], v9[3 * k + 2] = rec[4];
    v3[k] = rec[5];
    xs[k] = float(x[k]);
    ys[k] = float(y[k]);
  }
  gl_renderer_fg_source(id, v9, v3, xs, ys);
}

// An axis-aligned mono quad (x, y with the drawing offset) the widescreen
// engine takes as the split-screen divider is drawn here.
bool mono_quad_divider(const int x[4], const int y[4], uint32_t colour, bool semi) {
  const int lx = std::min({x[0], x[1], x[2], x[3]}), hx = std::max({x[0], x[1], x[2], x[3]});
  const int ly = std::min({y[0], y[1], y[2], y[3]}), hy = std::max({y[0], y[1], y[2], y[3]});
  for (int i = 0; i < 4; i++)
    if ((x[i] != lx && x[i] != hx) || (y[i] != ly && y[i] != hy)) return false;
  const int dx = draw_offset_x, dy = draw_offset_y;
  if (!ws_local_viewport_divider(lx - dx, ly - dy, hx - dx, hy - dy, colour, semi ? 1 : 0)) return false;
  ws_nw_disable_target();
  gr_draw_flat_rect(lx, ly, hx - lx, hy - ly, rgb24_to_15(colour));
  ws_nw_sync_target();
  return true;
}

void draw_polygon() {
  uint32_t cmd = gp0_cmd_buf[0];
  bool shaded = cmd & (1u << 28), quad = cmd & (1u << 27), textured = cmd & (1u << 26);
  bool semi = cmd & (1u << 25), raw = cmd & (1u << 24);
  int n = quad ? 4 : 3;
  int x[4], y[4], u[4] = {}, v[4] = {};
  uint32_t c[4], vword[4] = {};
  uint16_t clut = 0, page = 0;
  uint32_t idx = 1;
  // Precise vertices only while something can answer for them.
  PreciseVertices pv;
  pv.on = pgxp_enabled() || gte_geometry_correction_enabled();
  for (int i = 0; i < n; i++) {
    c[i] = (i == 0 || !shaded) ? (cmd & 0xFFFFFF) : (gp0_cmd_buf[idx++] & 0xFFFFFF);
    if (pv.on) precise_vertex(&pv, i, idx);
    vword[i] = gp0_cmd_buf[idx];
    parse_vertex(gp0_cmd_buf[idx++], &x[i], &y[i]);
    if (textured) {
      uint32_t uv = gp0_cmd_buf[idx++];
      u[i] = (int)(uv & 0xFF), v[i] = (int)((uv >> 8) & 0xFF);
      if (i == 0) clut = (uint16_t)(uv >> 16);
      if (i == 1) page = (uint16_t)(uv >> 16);
    }
  }
  // In projection mode 2D primitives are squeezed about their screen-edge
  // pivots before the drawing offset.
  if (gpu_ws_mode() == 1) {
    if (quad) {
      if (!ws_auto_ui_transform_quad(x, y)) ws_screen_transform_quad(x);
    } else {
      ws_auto_ui_transform_part(x, y);
    }
  }
  // In native-wide mode a textured polygon may go through the renderer's
  // projective path; HUD elements move towards their edges, radial masks
  // and full-screen backdrops widen over the extra columns.
  if (textured && native_wide_projective_draw()) {
    apply_texpage(page);
    return;
  }
  if (gpu_ws_mode() == 2) {
    if (!(quad && ws_nw_radial_mask_transform(x, y))) {
      if (quad && textured) ws_nw_backdrop_stretch_quad(x, y);
      ws_nw_hud_shift_vertices(x, n);
    }
  }
  for (int i = 0; i < n; i++) {
    x[i] = sext11((uint32_t)(x[i] + draw_offset_x));
    y[i] = sext11((uint32_t)(y[i] + draw_offset_y));
  }
  if (shaded && quad && s_quad_capture_on && s_quad_capture_count < kGpuShadedQuadCapacity) {
    GpuShadedQuad& q = s_quad_capture[s_quad_capture_count++];
    for (int i = 0; i < 4; i++) q.x[i] = x[i], q.y[i] = y[i], q.colour[i] = c[i];
  }
  if (textured) apply_texpage(page);
  gr_set_semi_transparency(semi, semi_transparency);
  gr_set_dither(dither_enabled() && (shaded || (textured && !raw)));
  uint16_t clut_x = (uint16_t)((clut & 0x3F) * 16), clut_y = (uint16_t)((clut >> 6) & 0x1FF);
  uint16_t tpage = (uint16_t)(s.drawmode & 0x9FF);
  // Polygons reaching well past the 4:3 edges are the widescreen engine's
  // evidence of 3D world geometry.
  if (gpu_ws_mode() != 0 && !psx_ws_prim_is_tagged()) {
    int lo = x[0], hi = x[0];
    for (int i = 1; i < n; i++) lo = x[i] < lo ? x[i] : lo, hi = x[i] > hi ? x[i] : hi;
    ws_note_polygon_overhang(lo, hi);
  }
  // A black bar between the halves of a split screen stays a thin line at
  // the split: drawn flat, outside the wide target.
  if (quad && !shaded && !textured && gpu_ws_mode() == 2 && mono_quad_divider(x, y, c[0], semi)) return;
  const bool fg = fg_sources_on();
  for (int t = 0; t < n - 2; t++) {
    int a = t, b = t + 1, d = t + 2;  // a quad is the triangles 0-1-2 and 1-2-3
    const int tx[3] = {x[a], x[b], x[d]}, ty[3] = {y[a], y[b], y[d]};
    if (gpu_triangle_rejected(tx, ty, a, d)) continue;
    if (pv.on) precise_triangle(pv, a, b, d, uint8_t(cmd >> 24));
    if (fg) {
      const uint32_t tw[3] = {vword[a], vword[b], vword[d]};
      fg_source_triangle(tw, tx, ty);
    }
    if (textured && shaded && !raw) {
      gr_draw_shaded_textured_triangle(x[a], y[a], u[a], v[a], c[a], x[b], y[b], u[b], v[b], c[b], x[d], y[d], u[d],
                                       v[d], c[d], clut_x, clut_y, tpage, 0);
    } else if (textured) {
      gr_set_color_modulation((int)(c[0] & 0xFF), (int)((c[0] >> 8) & 0xFF), (int)((c[0] >> 16) & 0xFF), raw);
      gr_draw_textured_triangle(x[a], y[a], u[a], v[a], x[b], y[b], u[b], v[b], x[d], y[d], u[d], v[d], clut_x,
                                clut_y, tpage);
    } else if (shaded) {
      gr_draw_gouraud_triangle(x[a], y[a], c[a], x[b], y[b], c[b], x[d], y[d], c[d]);
    } else {
      gr_draw_flat_triangle(x[a], y[a], x[b], y[b], x[d], y[d], rgb24_to_15(c[0]));
    }
  }
  if (pv.on) {
    // Nothing precise carries over to a primitive drawn later.
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(0, 0, 0, 0);
    gr_set_depth_triangle(0, 0, 0, 0);
  }
}

void draw_segment(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, bool shaded, bool semi) {
  gr_set_semi_transparency(semi, semi_transparency);
  gr_set_dither(dither_enabled());
  if (shaded) {
    gr_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  } else {
    gr_draw_line(x0, y0, x1, y1, c0);
  }
}

void draw_line_packet() {
  uint32_t cmd = gp0_cmd_buf[0];
  bool shaded = cmd & (1u << 28), poly = cmd & (1u << 27), semi = cmd & (1u << 25);
  int x0, y0, x1, y1;
  uint32_t c0 = cmd & 0xFFFFFF, c1 = c0;
  vertex_at(gp0_cmd_buf[1], &x0, &y0);
  if (shaded) {
    c1 = gp0_cmd_buf[2] & 0xFFFFFF;
    vertex_at(gp0_cmd_buf[3], &x1, &y1);
  } else {
    vertex_at(gp0_cmd_buf[2], &x1, &y1);
  }
  draw_segment(x0, y0, c0, x1, y1, c1, shaded, semi);
  if (poly) {
    s.poly_active = 1;
    s.poly_shaded = shaded;
    s.poly_semi = semi;
    s.poly_prev_x = (uint32_t)x1;
    s.poly_prev_y = (uint32_t)y1;
    s.poly_prev_c = c1;
    s.poly_have_colour = 0;
    s.poly_vertices = 2;
  }
}

// One word of a polyline after its first segment: a colour (shaded), a
// vertex, or the terminator, which can only stand where a vertex begins.
void polyline_word(uint32_t w) {
  bool vertex_start = !s.poly_shaded || !s.poly_have_colour;
  if (vertex_start && (w & 0xF000F000u) == 0x50005000u) {
    s.poly_active = 0;
    return;
  }
  if (s.poly_shaded && !s.poly_have_colour) {
    s.poly_next_c = w & 0xFFFFFF;
    s.poly_have_colour = 1;
    return;
  }
  int x, y;
  vertex_at(w, &x, &y);
  uint32_t c = s.poly_shaded ? s.poly_next_c : s.poly_prev_c;
  draw_segment((int)s.poly_prev_x, (int)s.poly_prev_y, s.poly_prev_c, x, y, c, s.poly_shaded, s.poly_semi);
  s.poly_prev_x = (uint32_t)x, s.poly_prev_y = (uint32_t)y, s.poly_prev_c = c;
  s.poly_have_colour = 0;
  s.poly_vertices++;
}

void draw_rect() {
  uint32_t cmd = gp0_cmd_buf[0];
  int size = (int)((cmd >> 27) & 3);
  bool textured = cmd & (1u << 26), semi = cmd & (1u << 25), raw = cmd & (1u << 24);
  int x, y;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  uint32_t idx = 2, uv = 0;
  if (textured) uv = gp0_cmd_buf[idx++];
  int w, h;
  if (size == 0) {
    w = (int)(gp0_cmd_buf[idx] & 0x3FF), h = (int)((gp0_cmd_buf[idx] >> 16) & 0x1FF);
  } else {
    w = h = size == 1 ? 1 : (size == 2 ? 8 : 16);
  }
  // The texels the title asked for; a squeezed rectangle draws them scaled.
  const int tex_w = w, tex_h = h;
  if (gpu_ws_mode() == 1) {
    if (size == 0) {
      ws_auto_ui_transform_rect(&x, &y, &w, &h);
    } else if (int sw = ws_sprt_fixed_transform(&x, &y, w, h)) {
      w = sw;
    }
  } else if (gpu_ws_mode() == 2) {
    x += ws_nw_hud_shift(x, w);
  }
  x = sext11((uint32_t)(x + draw_offset_x));
  y = sext11((uint32_t)(y + draw_offset_y));
  // Background-layer host packets draw the layers themselves, not a backdrop
  // the detector should judge.
  if (gpu_ws_mode() == 2 && !psx_ws_prim_is_tagged() && !ws_bg2d_host_packet())
    ws_bdx_note_command(cmd >> 24, x, y, w, h, 1);
  gr_set_semi_transparency(semi, semi_transparency);
  gr_set_dither(0);
  if (textured) {
    uint16_t clut = (uint16_t)(uv >> 16);
    gr_set_color_modulation((int)(cmd & 0xFF), (int)((cmd >> 8) & 0xFF), (int)((cmd >> 16) & 0xFF), raw);
    const int u = (int)(uv & 0xFF), v = (int)((uv >> 8) & 0xFF);
    const uint16_t cx = (uint16_t)((clut & 0x3F) * 16), cy = (uint16_t)((clut >> 6) & 0x1FF);
    if (w != tex_w || h != tex_h)
      gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + tex_w, v + tex_h, cx, cy, (uint16_t)(s.drawmode & 0x3FFF));
    else
      gr_draw_textured_rect(x, y, w, h, u, v, cx, cy, (uint16_t)(s.drawmode & 0x3FFF));
    if (gpu_ws_mode() == 2 && size == 0) ws_repeat_textured_rect_reveal(x, y, w, h, u, v, clut, cmd);
  } else {
    gr_draw_flat_rect(x, y, w, h, rgb24_to_15(cmd));
  }
}

// A UI item the prepass shared across a split screen is drawn twice, once
// for each half.
void draw_ui_aware(void (*draw)()) {
  const WsUiItem* it = gpu_ws_mode() == 1 ? ws_auto_ui_item() : nullptr;
  if (!it || !it->shared) return draw();
  ws_shared_ui_copy = 0;
  draw();
  ws_shared_ui_copy = 1;
  draw();
  ws_shared_ui_copy = -1;
}

// Copy and transfer rectangles: 10/9-bit origin, size 0 meaning the maximum.
void transfer_rect(uint32_t pos, uint32_t size, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
  *x = pos & 0x3FF;
  *y = (pos >> 16) & 0x1FF;
  *w = ((size & 0xFFFF) - 1) % 0x400 + 1;
  *h = (((size >> 16) & 0xFFFF) - 1) % 0x200 + 1;
}

void gp0_commit_cpu_to_vram();

// Copy histories (rings of kGpuCopyHistory, totals count every copy).
GpuCopyRect s_a0_rect[kGpuCopyHistory], s_c0_rect[kGpuCopyHistory];
GpuCopyGuest s_a0_guest[kGpuCopyHistory], s_c0_guest[kGpuCopyHistory];
uint64_t s_a0_total, s_c0_total;

void note_copy(GpuCopyRect* rects, GpuCopyGuest* guests, uint64_t* total, uint32_t x, uint32_t y, uint32_t w,
               uint32_t h, uint32_t words) {
  uint32_t slot = (uint32_t)(*total % kGpuCopyHistory);
  rects[slot] = GpuCopyRect{x, y, w, h, gp0_cmd_buf[1], gp0_cmd_buf[2], words};
  guests[slot] = GpuCopyGuest{};
  if (g_gpu_copy_guest_hook) g_gpu_copy_guest_hook(&guests[slot]);
  ++*total;
}

// Slot of kept copy i (0 the oldest), or -1.
int copy_slot(uint64_t total, int i) {
  uint64_t kept = total < kGpuCopyHistory ? total : kGpuCopyHistory;
  if (i < 0 || (uint64_t)i >= kept) return -1;
  return (int)((total - kept + (uint64_t)i) % kGpuCopyHistory);
}

void set_mask_word(uint32_t w) {
  s.mask_word = w & 3;
  gr_set_mask_bits(s.mask_word & 1, (s.mask_word >> 1) & 1);
}

void set_draw_area() {
  refresh_globals();
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
}

void gp0_execute_command() {
  uint32_t cmd = gp0_cmd_buf[0];
  uint8_t op = (uint8_t)(cmd >> 24);
  ws_bg_phase_note(cmd);
  switch (op >> 5) {
    case 0:
      if (op == 0x02) {
        s_stats.fill++;
        uint32_t x = gp0_cmd_buf[1] & 0x3F0, y = (gp0_cmd_buf[1] >> 16) & 0x1FF;
        uint32_t w = ((gp0_cmd_buf[2] & 0x3FF) + 0xF) & ~0xFu, h = (gp0_cmd_buf[2] >> 16) & 0x1FF;
        if (w && h) gr_fill_rect((int)x, (int)y, (int)w, (int)h, rgb24_to_15(cmd));
        psx_trace_gpu_timeline(9, y << 16 | x, h << 16 | w);
      } else if (op == 0x1F) {
        s_stats.env++;
        if (!s.irq) psx_irq_raise(kIrqGpu, 0x1F);
        s.irq = 1;
      } else {
        if (op == 0x01) gr_clut_cache_flush();  // cache clear
        s_stats.nop++;  // NOP, cache clear and the unused codes
      }
      break;
    case 1:
      s_stats.draw++;
      ws_census_note();
      if (gpu_ws_mode() == 2) ws_bdx_note_command(op, 0, 0, 0, 0, 0);
      draw_ui_aware(draw_polygon);
      break;
    case 2:
      s_stats.draw++;
      ws_census_note();
      if (gpu_ws_mode() == 2) ws_bdx_note_command(op, 0, 0, 0, 0, 0);
      draw_line_packet();
      break;
    case 3:
      s_stats.draw++;
      ws_census_note();
      draw_ui_aware(draw_rect);
      break;
    case 4: {
      s_stats.copy++;
      uint32_t sx, sy, dx, dy, w, h;
      transfer_rect(gp0_cmd_buf[1], gp0_cmd_buf[3], &sx, &sy, &w, &h);
      transfer_rect(gp0_cmd_buf[2], gp0_cmd_buf[3], &dx, &dy, &w, &h);
      gr_copy_rect((int)sx, (int)sy, (int)dx, (int)dy, (int)w, (int)h);
      break;
    }
    case 5:
      s_stats.copy++;
      transfer_rect(gp0_cmd_buf[1], gp0_cmd_buf[2], &s.up_x, &s.up_y, &s.up_w, &s.up_h);
      s.up_active = 1;
      s.up_pos = 0;
      s.up_total = s.up_w * s.up_h;
      note_copy(s_a0_rect, s_a0_guest, &s_a0_total, s.up_x, s.up_y, s.up_w, s.up_h, (s.up_total + 1) / 2);
      gr_vram_upload_begin();
      gr_hd_upload_begin((int)s.up_x, (int)s.up_y, (int)s.up_w, (int)s.up_h);
      break;
    case 6:
      s_stats.copy++;
      transfer_rect(gp0_cmd_buf[1], gp0_cmd_buf[2], &s.rd_x, &s.rd_y, &s.rd_w, &s.rd_h);
      s.rd_active = 1;
      s.rd_pos = 0;
      s.rd_total = s.rd_w * s.rd_h;
      note_copy(s_c0_rect, s_c0_guest, &s_c0_total, s.rd_x, s.rd_y, s.rd_w, s.rd_h, 0);
      break;
    default:
      s_stats.env++;
      switch (op) {
        case 0xE1:
          s.drawmode = drawmode_bits(cmd & 0x3FFF);
          refresh_globals();
          break;
        case 0xE2:
          s.tex_window = cmd & 0xFFFFF;
          gr_set_texture_window(s.tex_window);
          break;
        case 0xE3:
          s.area_tl = cmd & 0xFFFFF;
          set_draw_area();
          split_trace_note_draw_area();
          ws_nw_sync_target();
          psx_trace_gpu_timeline(3, s.area_tl & 0x3FF, (s.area_tl >> 10) & 0x3FF);
          break;
        case 0xE4:
          s.area_br = cmd & 0xFFFFF;
          set_draw_area();
          split_trace_note_draw_area();
          ws_nw_sync_target();
          break;
        case 0xE5:
          s.offset_word = cmd & 0x3FFFFF;
          refresh_globals();
          gr_set_draw_offset(draw_offset_x, draw_offset_y);
          note_draw_offset_y(draw_offset_y);
          break;
        case 0xE6:
          set_mask_word(cmd);
          break;
        default:
          break;
      }
      break;
  }
}

// Hands the received part of an upload to the renderer: all of it once the
// last word has arrived, or what came before a command-buffer reset (the
// console writes each word to VRAM as it takes it). With mask bits active,
// or for a part, the words go one by one so the check and set rules apply
// to each halfword.
void gp0_commit_cpu_to_vram() {
  const uint32_t n = s.up_pos, rows = (n + s.up_w - 1) / s.up_w;
  if (s.mask_word == 0 && n == s.up_total) {
    gr_vram_transfer_in((int)s.up_x, (int)s.up_y, (int)s.up_w, (int)s.up_h, s_upload);
  } else {
    uint16_t or_bits = (s.mask_word & 1) ? 0x8000 : 0;
    bool check = (s.mask_word & 2) != 0;
    for (uint32_t j = 0; j < rows; j++)
      for (uint32_t i = 0; i < s.up_w && j * s.up_w + i < n; i++) {
        int x = (int)((s.up_x + i) & 0x3FF), y = (int)((s.up_y + j) & 0x1FF);
        if (check && (gr_vram_read(x, y) & 0x8000)) continue;
        gr_vram_write(x, y, (uint16_t)(s_upload[j * s.up_w + i] | or_bits));
      }
    if (rows) gr_hd_upload_written((int)s.up_x, (int)s.up_y, (int)s.up_w, (int)rows);
  }
  s.up_active = 0;
  if (rows) gpu_depth24_note_upload((int)s.up_x, (int)s.up_y, (int)s.up_w, (int)rows);
  gr_vram_upload_commit();
  if (rows && g_gpu_vram_upload_hook) g_gpu_vram_upload_hook((int)s.up_x, (int)s.up_y, (int)s.up_w, (int)rows);
}

void upload_word(uint32_t w) {
  for (int half = 0; half < 2 && s.up_pos < s.up_total; half++) s_upload[s.up_pos++] = (uint16_t)(w >> (16 * half));
  if (s.up_pos >= s.up_total) gp0_commit_cpu_to_vram();
}

uint16_t read_next_pixel() {
  if (s.rd_pos >= s.rd_total) return 0;
  uint32_t i = s.rd_pos % s.rd_w, j = s.rd_pos / s.rd_w;
  s.rd_pos++;
  return gr_vram_read((int)((s.rd_x + i) & 0x3FF), (int)((s.rd_y + j) & 0x1FF));
}

// GP1(01h), also part of a reset: the command buffer and the CLUT cache. An
// upload ends with the words received so far in VRAM, except at power-on
// and shutdown (`keep_received` 0), where they are dropped.
void abort_packets(int keep_received) {
  gr_clut_cache_flush();
  s.pkt_len = 0;
  gp0_words_needed = 0;
  s.poly_active = 0;
  if (s.up_active && keep_received) {
    gp0_commit_cpu_to_vram();
  } else if (s.up_active) {
    s.up_active = 0;
    gr_vram_upload_commit();
  }
  s.rd_active = 0;
}

int hres_pixels() {
  if (s.disp_mode & 0x40) return 368;
  static const int kWidths[4] = {256, 320, 512, 640};
  return kWidths[s.disp_mode & 3];
}

int hres_divider() {
  if (s.disp_mode & 0x40) return 7;
  static const int kDiv[4] = {10, 8, 5, 4};
  return kDiv[s.disp_mode & 3];
}

bool interlaced() { return (s.disp_mode & 0x20) != 0; }
bool lines480() { return (s.disp_mode & 0x24) == 0x24; }

// Lines of the vertical blank, counted from the VBlank interrupt: the
// blank starts where the vertical display range (GP1(07h)) ends and lasts
// through the retrace and the upper border until the range starts again,
// so it is the frame's lines minus the range's. An empty range blanks the
// whole frame.
uint32_t vblank_lines() {
  const int y1 = (int)(s.vrange & 0x3FF), y2 = (int)((s.vrange >> 10) & 0x3FF);
  const int frame = (int)g_psx_lines_per_frame, shown = y2 - y1;
  if (shown <= 0) return (uint32_t)frame;
  return shown >= frame ? 0u : (uint32_t)(frame - shown);
}

void present_now() {
  s_present_deferred = 0;
  if (s_vblank_fn) s_vblank_fn(s_vblank_user);
}

}  // namespace

uint32_t gp0_command_word_count(uint32_t first) {
  uint8_t op = (uint8_t)(first >> 24);
  switch (op >> 5) {
    case 0:
      return op == 0x02 ? 3 : 1;
    case 1: {
      uint32_t n = (op & 0x08) ? 4 : 3;
      uint32_t per = 1 + ((op & 0x04) ? 1 : 0);
      return 1 + n * per + ((op & 0x10) ? n - 1 : 0);
    }
    case 2:
      return (op & 0x10) ? 4 : 3;
    case 3:
      return 2 + ((op & 0x04) ? 1 : 0) + (((op >> 3) & 3) == 0 ? 1 : 0);
    case 4:
      return 4;
    case 5:
    case 6:
      return 3;
    default:
      return 1;
  }
}

void parse_vertex(uint32_t word, int* x, int* y) {
  *x = sext11(word);
  *y = sext11(word >> 16);
}

gpu_copy_guest_fn g_gpu_copy_guest_hook;

int gpu_get_a0_count() { return (int)(s_a0_total < kGpuCopyHistory ? s_a0_total : kGpuCopyHistory); }

bool gpu_get_a0_history(int i, GpuCopyRect* out) {
  int k = copy_slot(s_a0_total, i);
  if (k < 0) return false;
  *out = s_a0_rect[k];
  return true;
}

bool gpu_get_a0_extra(int i, GpuCopyGuest* out) {
  int k = copy_slot(s_a0_total, i);
  if (k < 0) return false;
  *out = s_a0_guest[k];
  return true;
}

const uint32_t* gpu_get_a0_src(int i) {
  static const uint32_t kNone[10] = {};
  int k = copy_slot(s_a0_total, i);
  return k < 0 ? kNone : s_a0_guest[k].stk;
}

int gpu_get_c0_count() { return (int)(s_c0_total < kGpuCopyHistory ? s_c0_total : kGpuCopyHistory); }
uint64_t gpu_get_c0_total() { return s_c0_total; }

bool gpu_get_c0_history(int i, GpuCopyRect* rect, GpuCopyGuest* guest) {
  int k = copy_slot(s_c0_total, i);
  if (k < 0) return false;
  if (rect) *rect = s_c0_rect[k];
  if (guest) *guest = s_c0_guest[k];
  return true;
}

uint32_t gpu_get_c0_frame(int i) {
  int k = copy_slot(s_c0_total, i);
  return k < 0 ? 0 : s_c0_guest[k].frame;
}

void gpu_init() {
  abort_packets(0);
  memset(vram, 0, sizeof vram);
  gpu_vram_mark_rows(0, kGpuVramHeight);
  gr_set_backend(gr_backend());
  gpu_reset();
  gpu_attach_to_core();
}

void gpu_reset() {
  abort_packets(1);
  memset(&s, 0, sizeof s);
  s.display_off = 1;
  s.hrange = 0x200 | (0x200 + 256 * 10) << 12;
  s.vrange = 0x10 | (0x10 + 240) << 10;
  gp0_cmd_source_addr = kNoSource;
  s_next_source = kNoSource;
  psx_video_timing_set_pal(0);
  refresh_globals();
  gpu_resync_render_state();
  gpu_ws_reset();
  gpu_ws_tags_reset();
  ws_backdrop_reset_tags();
}

void gpu_shutdown() {
  abort_packets(0);
  s_vblank_fn = nullptr;
  s_vblank_user = nullptr;
}

uint16_t* gpu_get_vram() { return vram; }

void gpu_resync_render_state() {
  refresh_globals();
  gr_set_texture_window(s.tex_window);
  gr_set_mask_bits(s.mask_word & 1, (s.mask_word >> 1) & 1);
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  gr_set_draw_offset(draw_offset_x, draw_offset_y);
  gr_set_semi_transparency(0, semi_transparency);
  gr_set_dither(0);
}

void gpu_write_gp0(uint32_t word) {
  s_gp0_words++;
  if (s.up_active) {
    upload_word(word);
    return;
  }
  if (s.poly_active) {
    polyline_word(word);
    return;
  }
  if (s.pkt_len == 0) {
    gp0_cmd_source_addr = s_next_source;
    gp0_words_needed = gp0_command_word_count(word);
    s_opcode_count[word >> 24]++;
  }
  s_next_source = kNoSource;
  gp0_cmd_buf[s.pkt_len++] = word;
  if (s.pkt_len >= gp0_words_needed) {
    s.pkt_len = 0;
    gp0_execute_command();
  }
}

gpu_gp1_write_fn g_gpu_gp1_write_hook;
gpu_vram_upload_fn g_gpu_vram_upload_hook;
gpu_vram_sync_fn g_gpu_vram_sync_hook;

void gpu_vram_sync_cpu() {
  if (g_gpu_vram_sync_hook) g_gpu_vram_sync_hook();
}

void gpu_write_gp1(uint32_t word) {
  if (g_gpu_gp1_write_hook) g_gpu_gp1_write_hook(word);
  uint32_t op = (word >> 24) & 0x3F;
  uint32_t arg = word & 0xFFFFFF;
  switch (op) {
    case 0x00: {
      // The reset leaves GP1(09h) as it was.
      const uint32_t tex_disable_ok = s.tex_disable_ok;
      gpu_reset();
      s.tex_disable_ok = tex_disable_ok;
      break;
    }
    case 0x01:
      abort_packets(1);
      break;
    case 0x02:
      s.irq = 0;
      break;
    case 0x03:
      s.display_off = arg & 1;
      break;
    case 0x04:
      s.dma_dir = arg & 3;
      break;
    case 0x05:
      s.disp_start = arg & 0x7FFFF;
      ws_nw_note_display_x(int(s.disp_start & 0x3FF));
      ws_nw_sync_target();
      psx_trace_gpu_timeline(2, s.disp_start & 0x3FF, (s.disp_start >> 10) & 0x1FF);
      break;
    case 0x06:
      s.hrange = arg;
      break;
    case 0x07:
      s.vrange = arg & 0xFFFFF;
      break;
    case 0x08:
      s.disp_mode = arg & 0xFF;
      psx_video_timing_set_pal((int)((s.disp_mode >> 3) & 1));
      ws_nw_sync_target();
      break;
    case 0x09:
      // Turning the permission off keeps a bit already set; the next E1h
      // write clears it.
      s.tex_disable_ok = arg & 1;
      break;
    default:
      if (op >= 0x10 && op <= 0x1F) {
        switch (arg & 0xF) {
          case 2:
            s.gpuread_latch = s.tex_window;
            break;
          case 3:
            s.gpuread_latch = s.area_tl;
            break;
          case 4:
            s.gpuread_latch = s.area_br;
            break;
          case 5:
            s.gpuread_latch = s.offset_word;
            break;
          case 7:
            s.gpuread_latch = 2;
            break;
          case 8:
            s.gpuread_latch = 0;
            break;
          default:
            break;  // the latch keeps its old value
        }
      }
      break;
  }
}

uint32_t gpu_read_gpuread() {
  if (s.rd_active) {
    if (s_c0_total) s_c0_rect[(s_c0_total - 1) % kGpuCopyHistory].words++;
    uint32_t lo = read_next_pixel();
    uint32_t hi = read_next_pixel();
    s.gpuread_latch = lo | hi << 16;
    if (s.rd_pos >= s.rd_total) s.rd_active = 0;
  }
  return s.gpuread_latch;
}

uint32_t gpu_read_gpustat() {
  uint32_t st = s.drawmode & 0x7FF;
  st |= (s.mask_word & 3) << 11;
  st |= (interlaced() ? (s.field & 1) : 1u) << 13;
  st |= ((s.disp_mode >> 7) & 1) << 14;
  st |= ((s.drawmode >> 11) & 1) << 15;
  st |= ((s.disp_mode >> 6) & 1) << 16;
  st |= (s.disp_mode & 3) << 17;
  st |= ((s.disp_mode >> 2) & 1) << 19;
  st |= ((s.disp_mode >> 3) & 1) << 20;
  st |= ((s.disp_mode >> 4) & 1) << 21;
  st |= ((s.disp_mode >> 5) & 1) << 22;
  st |= (s.display_off & 1) << 23;
  st |= (s.irq & 1) << 24;
  uint32_t ready_cmd = (s.pkt_len == 0 && !s.up_active && !s.poly_active) ? 1 : 0;
  uint32_t ready_read = s.rd_active ? 1 : 0;
  // Polygons and lines stop taking DMA blocks from their command word until
  // their last vertex (a polyline until its terminator); other packets never
  // leave the GPU busy here.
  const uint32_t kind = gp0_cmd_buf[0] >> 29;
  const bool vertices_due = s.poly_active || (s.pkt_len > 0 && (kind == 1 || kind == 2));
  uint32_t ready_dma = vertices_due ? 0 : 1;
  uint32_t req = 0;
  switch (s.dma_dir) {
    case 1:
      req = 1;
      break;
    case 2:
      req = ready_dma;
      break;
    case 3:
      req = ready_read;
      break;
    default:
      break;
  }
  st |= req << 25 | ready_cmd << 26 | ready_read << 27 | ready_dma << 28;
  st |= (s.dma_dir & 3) << 29;
  // Even/odd line being drawn: the field in 480-line mode, else a bit that
  // changes with every scanline of the picture; always 0 in the vertical
  // blank (see vblank_lines).
  if (g_psx_hblank_cycles) {
    const uint32_t line = interrupts_get_cycles_since_vblank() / g_psx_hblank_cycles;
    const uint32_t blank = vblank_lines();
    if (line >= blank) st |= (lines480() ? (s.field & 1) : ((line - blank) & 1)) << 31;
  }
  return st;
}

void gpu_set_gp0_source(uint32_t addr) { s_next_source = addr; }

void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t word_count) {
  s_ll_node_addr = addr;
  s_ll_node_words = word_count;
  ws_note_linked_list_node(word_count);
}

void gpu_get_frame_draw_offset_y(int* min, int* max, uint32_t* count) {
  if (min) *min = s_doff_last.min;
  if (max) *max = s_doff_last.max;
  if (count) *count = s_doff_last.count;
}

void gpu_vblank_tick() {
  split_trace_end_frame();
  s_vblanks++;
  if (s_doff_frame.count) {
    s_doff_last = s_doff_frame;
    s_doff_frame = DrawOffsetFrame{};
  }
  if (interlaced()) s.field ^= 1;
  psx_trace_gpu_timeline(1, s.field & 1, 0);
  if (s_present_guard) {
    s_present_deferred = 1;
    return;
  }
  present_now();
}

void gpu_vblank_flush_present() {
  if (s_present_deferred && !s_present_guard) present_now();
}

void gpu_vblank_clear_deferred_present() { s_present_deferred = 0; }

void gpu_set_vblank_callback(void (*fn)(void*), void* user) {
  s_vblank_fn = fn;
  s_vblank_user = user;
}

void gpu_vblank_hold_present_flush_guard() { s_present_guard = 1; }
void gpu_vblank_release_present_flush_guard() { s_present_guard = 0; }

void gpu_get_display_info(GpuDisplayInfo* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->x = (int)(s.disp_start & 0x3FF);
  out->y = (int)((s.disp_start >> 10) & 0x1FF);
  out->width = hres_pixels();
  bool pal = (s.disp_mode & 0x08) != 0;
  int y1 = (int)(s.vrange & 0x3FF), y2 = (int)((s.vrange >> 10) & 0x3FF);
  int lines = y2 - y1;
  int max_lines = pal ? 288 : 240;
  if (lines <= 0) lines = max_lines;
  if (lines > max_lines) lines = max_lines;
  out->height = lines480() ? lines * 2 : lines;
  out->depth24 = (s.disp_mode >> 4) & 1;
  out->interlace = interlaced();
  out->pal = pal;
  out->display_disabled = (int)(s.display_off & 1);
  int x1 = (int)(s.hrange & 0xFFF);
  out->screen_x = (x1 - 0x260) / hres_divider();
  out->screen_y = y1 - (pal ? 0xA3 - 144 : 0x88 - 120);
}

void gpu_get_display_regs(GpuDisplayRegs* out) {
  if (!out) return;
  out->x = (int)(s.disp_start & 0x3FF);
  out->y = (int)((s.disp_start >> 10) & 0x1FF);
  out->h_start = (int)(s.hrange & 0xFFF);
  out->h_end = (int)((s.hrange >> 12) & 0xFFF);
  out->v_start = (int)(s.vrange & 0x3FF);
  out->v_end = (int)((s.vrange >> 10) & 0x3FF);
  out->nominal_width = hres_pixels();
  out->cycles_per_pixel = hres_divider();
  out->mode368 = (s.disp_mode & 0x40) ? 1 : 0;
  out->pal = (s.disp_mode & 0x08) ? 1 : 0;
  out->interlace = interlaced() ? 1 : 0;
  out->depth24 = (int)((s.disp_mode >> 4) & 1);
  out->disabled = (int)(s.display_off & 1);
}

int gpu_display_is_depth24() { return (s.disp_mode >> 4) & 1; }

// Columns count from the first visible clock (260h); VRAM dot 0 starts at
// the display range's X1, screen_x dots away, and a column left of it is
// black.
void gpu_display_pixel_rgb_in(const uint16_t* vram_words, const GpuDisplayInfo* info, uint32_t column,
                              uint32_t line, uint8_t* r, uint8_t* g, uint8_t* b) {
  int64_t dot_signed = (int64_t)column - info->screen_x;
  if (dot_signed < 0) {
    *r = *g = *b = 0;
    return;
  }
  uint32_t dot = (uint32_t)dot_signed;
  uint32_t y = ((uint32_t)info->y + line) & 0x1FF;
  const uint16_t* row = vram_words + (size_t)y * kGpuVramWidth;
  if (info->depth24) {
    uint32_t byte = (uint32_t)info->x * 2 + dot * 3;
    uint8_t v[3];
    for (int i = 0; i < 3; i++) {
      uint32_t bo = byte + (uint32_t)i;
      uint16_t w = row[(bo >> 1) & 0x3FF];
      v[i] = (bo & 1) ? (uint8_t)(w >> 8) : (uint8_t)w;
    }
    *r = v[0], *g = v[1], *b = v[2];
  } else {
    uint16_t p = row[((uint32_t)info->x + dot) & 0x3FF];
    if (const ColorLut* lut = gpu_display_lut()) return color_lut_map555(lut, p, r, g, b);
    uint32_t c5[3] = {p & 31u, (p >> 5) & 31u, (p >> 10) & 31u};
    *r = (uint8_t)(c5[0] << 3 | c5[0] >> 2);
    *g = (uint8_t)(c5[1] << 3 | c5[1] >> 2);
    *b = (uint8_t)(c5[2] << 3 | c5[2] >> 2);
  }
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t column, uint32_t line, uint8_t* r, uint8_t* g,
                           uint8_t* b) {
  gpu_display_pixel_rgb_in(vram, info, column, line, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t column, uint32_t line) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, column, line, &r, &g, &b);
  return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

uint16_t gpu_vram_peek(int x, int y) { return vram[(y & 0x1FF) * kGpuVramWidth + (x & 0x3FF)]; }
uint64_t gpu_get_gp0_count() { return s_gp0_words; }
uint64_t gpu_get_opcode_count(uint8_t op) { return s_opcode_count[op]; }
void gpu_get_gp0_stats(GpuGp0Stats* out) {
  if (out) *out = s_stats;
}

void gpu_get_draw_area(int* left, int* top, int* right, int* bottom, int* offset_x, int* offset_y) {
  if (left) *left = draw_area_left;
  if (top) *top = draw_area_top;
  if (right) *right = draw_area_right;
  if (bottom) *bottom = draw_area_bottom;
  if (offset_x) *offset_x = draw_offset_x;
  if (offset_y) *offset_y = draw_offset_y;
}

void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2) {
  if (x1) *x1 = (int)(s.hrange & 0xFFF);
  if (x2) *x2 = (int)((s.hrange >> 12) & 0xFFF);
  if (y1) *y1 = (int)(s.vrange & 0x3FF);
  if (y2) *y2 = (int)((s.vrange >> 10) & 0x3FF);
  if (hres1) *hres1 = (int)(s.disp_mode & 3);
  if (hres2) *hres2 = (int)((s.disp_mode >> 6) & 1);
}

int gpu_debug_json(char* buf, size_t cap) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  return snprintf(buf, cap,
                  "{\"gpustat\":%u,\"gp0_words\":%llu,\"display\":{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,"
                  "\"depth24\":%d,\"interlace\":%d,\"pal\":%d,\"disabled\":%d},"
                  "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
                  "\"packets\":{\"nop\":%llu,\"fill\":%llu,\"draw\":%llu,\"copy\":%llu,\"env\":%llu},"
                  "\"vblanks\":%llu,\"upload_active\":%u,\"read_active\":%u,\"renderer\":%d}",
                  gpu_read_gpustat(), (unsigned long long)s_gp0_words, d.x, d.y, d.width, d.height, d.depth24,
                  d.interlace, d.pal, d.display_disabled, draw_area_left, draw_area_top, draw_area_right,
                  draw_area_bottom, draw_offset_x, draw_offset_y, (unsigned long long)s_stats.nop,
                  (unsigned long long)s_stats.fill, (unsigned long long)s_stats.draw,
                  (unsigned long long)s_stats.copy, (unsigned long long)s_stats.env, (unsigned long long)s_vblanks,
                  s.up_active, s.rd_active, gr_backend());
}

uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_dump_frame(uint32_t, uint32_t*, uint32_t) { return 0; }
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last) {
  if (first) *first = 0;
  if (last) *last = 0;
}
uint32_t gpu_gp0_ring_max_words() { return 12; }

void gpu_arm_shaded_quad_capture() {
  s_quad_capture_on = true;
  s_quad_capture_count = 0;
}

uint32_t gpu_get_shaded_quad_capture(const GpuShadedQuad** out) {
  s_quad_capture_on = false;
  if (out) *out = s_quad_capture;
  return s_quad_capture_count;
}

static uint64_t s_dirty_rows[kGpuVramHeight / 64];

void gpu_vram_mark_rows(int y, int h) {
  if (h <= 0) return;
  if (h >= kGpuVramHeight) {
    memset(s_dirty_rows, 0xFF, sizeof s_dirty_rows);
    return;
  }
  // A word of the mask at a time (rows wrap at the bottom, which is a word
  // boundary).
  int row = y & (kGpuVramHeight - 1);
  while (h > 0) {
    const int bit = row & 63, n = h < 64 - bit ? h : 64 - bit;
    s_dirty_rows[row >> 6] |= (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
    h -= n;
    row = (row + n) & (kGpuVramHeight - 1);
  }
}

int gpu_vram_dirty_tracking() { return 1; }
uint32_t gpu_vram_dirty_row_count() {
  uint32_t n = 0;
  for (uint64_t w : s_dirty_rows) n += (uint32_t)__builtin_popcountll(w);
  return n;
}
const uint64_t* gpu_vram_dirty_mask() { return s_dirty_rows; }
int gpu_vram_dirty_verify_enabled() { return 0; }
void gpu_vram_dirty_clear() { memset(s_dirty_rows, 0, sizeof s_dirty_rows); }

// ---- save-state section ---------------------------------------------------------------
// magic, version, register word count, registers (one fewer before version
// 4), packet words (16), packet length needed, packet source, the widescreen
// word count and words (from version 3), the CLUT cache (valid, x, y, depth,
// 256 entries), staged upload halfwords, VRAM.

static void snapshot_emit(GpuRecordWriter* w) {
  w->u32(kSnapshotMagic);
  w->u32(kSnapshotVersion);
  w->u32(kRegWords);
  const uint32_t* regs = (const uint32_t*)&s;
  for (uint32_t i = 0; i < kRegWords; i++) w->u32(regs[i]);
  for (uint32_t i = 0; i < 16; i++) w->u32(gp0_cmd_buf[i]);
  w->u32(gp0_words_needed);
  w->u32(gp0_cmd_source_addr);
  static uint32_t ws[kWsStateWords];
  ws_state_save(ws);
  w->u32(kWsStateWords);
  for (uint32_t v : ws) w->u32(v);
  SwClutCache clut;
  gr_clut_cache_get(&clut);
  w->u32(clut.valid);
  w->u32(clut.x);
  w->u32(clut.y);
  w->u32(clut.depth);
  w->u16s(clut.entries, 256);
  uint32_t staged = s.up_active ? s.up_pos : 0;
  w->u32(staged);
  w->u16s(s_upload, staged);
  w->u16s(vram, kGpuVramWords);
}

uint32_t gpu_snapshot_bytes() {
  GpuRecordWriter w{nullptr, 0};
  snapshot_emit(&w);
  return w.pos;
}

uint32_t gpu_snapshot_write(uint8_t* buf) {
  if (!buf) return 0;
  gpu_vram_sync_cpu();
  GpuRecordWriter w{buf, 0};
  snapshot_emit(&w);
  return w.pos;
}

int gpu_snapshot_read(const uint8_t* data, uint32_t len) {
  if (!data) return 0;
  GpuRecordReader r{data, len, 0, true};
  if (r.u32() != kSnapshotMagic) return 0;
  const uint32_t version = r.u32();
  if (version != kSnapshotVersion && version != kSnapshotVersionNoTexDisable && version != kSnapshotVersionNoWs)
    return 0;
  const uint32_t reg_words = version == kSnapshotVersion ? kRegWords : kRegWords - 1;
  if (r.u32() != reg_words) return 0;
  GpuRegs n;
  uint32_t* regs = (uint32_t*)&n;
  memset(&n, 0, sizeof n);
  for (uint32_t i = 0; i < reg_words; i++) regs[i] = r.u32();
  uint32_t buf[16];
  for (uint32_t i = 0; i < 16; i++) buf[i] = r.u32();
  uint32_t needed = r.u32(), source = r.u32();
  static uint32_t ws[kWsStateWords];
  const bool has_ws = version != kSnapshotVersionNoWs;
  if (has_ws) {
    if (r.u32() != kWsStateWords) return 0;
    for (uint32_t& v : ws) v = r.u32();
  }
  SwClutCache clut;
  clut.valid = r.u32();
  clut.x = r.u32();
  clut.y = r.u32();
  clut.depth = r.u32();
  r.u16s(clut.entries, 256);
  uint32_t staged = r.u32();
  if (!r.ok) return 0;
  if (clut.valid > 1 || clut.x >= (uint32_t)kGpuVramWidth || clut.y >= (uint32_t)kGpuVramHeight || clut.depth > 1)
    return 0;
  // A section that would leave the decoder or a transfer out of bounds is refused whole.
  if (n.pkt_len >= 16 || needed > 16 || n.pkt_len > needed) return 0;
  if (n.up_active && (n.up_w == 0 || n.up_w > 1024 || n.up_h == 0 || n.up_h > 512 || n.up_total != n.up_w * n.up_h ||
                      n.up_pos > n.up_total || staged != n.up_pos))
    return 0;
  if (!n.up_active && staged != 0) return 0;
  if (n.rd_active && (n.rd_w == 0 || n.rd_w > 1024 || n.rd_h == 0 || n.rd_h > 512 || n.rd_total != n.rd_w * n.rd_h ||
                      n.rd_pos > n.rd_total))
    return 0;
  if (n.up_active && n.poly_active) return 0;
  if (n.tex_disable_ok > 1) return 0;
  if (len - r.pos != (staged + kGpuVramWords) * 2) return 0;
  if (has_ws && !ws_state_load(ws)) return 0;
  r.u16s(s_upload, staged);
  r.u16s(vram, kGpuVramWords);
  s = n;
  psx_video_timing_set_pal((int)((s.disp_mode >> 3) & 1));
  memcpy(gp0_cmd_buf, buf, sizeof buf);
  gp0_words_needed = needed;
  gp0_cmd_source_addr = source;
  s_present_deferred = 0;
  gpu_resync_render_state();
  gr_vram_transfer_in(0, 0, kGpuVramWidth, kGpuVramHeight, vram);
  // After VRAM: a renderer tells a cached palette from the one in VRAM.
  gr_clut_cache_set(&clut);
  if (!has_ws) gpu_ws_reset();
  ws_nw_sync_target();
  return 1;
}

int gpu_snapshot_len_ok(uint32_t n) {
  const uint32_t now = gpu_snapshot_bytes();
  return n == now || n == now - 4 || n == now - 4 - (1 + kWsStateWords) * 4;
}

// ---- render-pass checkpoint -------------------------------------------------------------
// A pass re-runs guest code that may send GPU packets; its checkpoint keeps
// what those packets can change: the registers, the packet in progress, the
// staged upload, the CLUT cache, VRAM and the software renderer's
// high-resolution image. The copies are kept between passes (a pass per
// frame must not allocate).
namespace {

constexpr uint32_t kPassStateMaxWords = 512;

struct GpuPassCheckpoint {
  uint32_t words[kPassStateMaxWords];
  uint32_t word_count;
  uint32_t staged;
  int valid;
};
GpuPassCheckpoint s_pass_ck;
uint16_t s_pass_vram[kGpuVramWords];
uint16_t* s_pass_upload;
size_t s_pass_upload_cap;  // halfwords
uint16_t* s_pass_hires;
size_t s_pass_hires_cap;  // bytes

// The state words; 0 when they would not fit.
uint32_t pass_state_words(uint32_t* out) {
  SwClutCache clut;
  gr_clut_cache_get(&clut);
  const uint32_t n = kRegWords + 16 + 5 + 4 + 128;
  static_assert(kRegWords + 16 + 5 + 4 + 128 <= kPassStateMaxWords, "render-pass GPU state exceeds 512 words");
  uint32_t i = 0;
  const uint32_t* regs = (const uint32_t*)&s;
  for (uint32_t k = 0; k < kRegWords; k++) out[i++] = regs[k];
  for (uint32_t k = 0; k < 16; k++) out[i++] = gp0_cmd_buf[k];
  out[i++] = gp0_words_needed;
  out[i++] = gp0_cmd_source_addr;
  out[i++] = s_next_source;
  out[i++] = s_ll_node_addr;
  out[i++] = s_ll_node_words;
  out[i++] = clut.valid;
  out[i++] = clut.x;
  out[i++] = clut.y;
  out[i++] = clut.depth;
  for (uint32_t k = 0; k < 256; k += 2) out[i++] = clut.entries[k] | (uint32_t)clut.entries[k + 1] << 16;
  return i == n ? n : 0;
}

}  // namespace

int gpu_pass_checkpoint_save() {
  s_pass_ck.valid = 0;
  s_pass_ck.word_count = pass_state_words(s_pass_ck.words);
  if (!s_pass_ck.word_count) return 0;
  const uint32_t staged = s.up_active ? s.up_pos : 0;
  if (staged > s_pass_upload_cap) {
    uint16_t* grown = (uint16_t*)realloc(s_pass_upload, staged * sizeof(uint16_t));
    if (!grown) return 0;
    s_pass_upload = grown;
    s_pass_upload_cap = staged;
  }
  const size_t hires = sw_hires_bytes();
  if (hires > s_pass_hires_cap) {
    uint16_t* grown = (uint16_t*)realloc(s_pass_hires, hires);
    if (!grown) return 0;
    s_pass_hires = grown;
    s_pass_hires_cap = hires;
  }
  if (staged) memcpy(s_pass_upload, s_upload, staged * sizeof(uint16_t));
  s_pass_ck.staged = staged;
  memcpy(s_pass_vram, vram, sizeof s_pass_vram);
  if (hires) memcpy(s_pass_hires, sw_hires_ptr(), hires);
  s_pass_ck.valid = 1;
  return 1;
}

void gpu_pass_checkpoint_restore() {
  if (!s_pass_ck.valid) return;
  uint32_t i = 0;
  uint32_t* regs = (uint32_t*)&s;
  for (uint32_t k = 0; k < kRegWords; k++) regs[k] = s_pass_ck.words[i++];
  for (uint32_t k = 0; k < 16; k++) gp0_cmd_buf[k] = s_pass_ck.words[i++];
  gp0_words_needed = s_pass_ck.words[i++];
  gp0_cmd_source_addr = s_pass_ck.words[i++];
  s_next_source = s_pass_ck.words[i++];
  s_ll_node_addr = s_pass_ck.words[i++];
  s_ll_node_words = s_pass_ck.words[i++];
  SwClutCache clut;
  clut.valid = s_pass_ck.words[i++];
  clut.x = s_pass_ck.words[i++];
  clut.y = s_pass_ck.words[i++];
  clut.depth = s_pass_ck.words[i++];
  for (uint32_t k = 0; k < 256; k += 2) {
    clut.entries[k] = (uint16_t)s_pass_ck.words[i];
    clut.entries[k + 1] = (uint16_t)(s_pass_ck.words[i++] >> 16);
  }
  if (s_pass_ck.staged) memcpy(s_upload, s_pass_upload, s_pass_ck.staged * sizeof(uint16_t));
  memcpy(vram, s_pass_vram, sizeof s_pass_vram);
  const size_t hires = sw_hires_bytes();
  if (hires && hires <= s_pass_hires_cap) memcpy(sw_hires_ptr(), s_pass_hires, hires);
  gpu_resync_render_state();
  gr_clut_cache_set(&clut);
}

uint64_t gpu_pass_state_hash() {
  static uint32_t words[kPassStateMaxWords];
  const uint32_t n = pass_state_words(words);
  if (!n) return 0;
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint32_t i = 0; i < n; i++) h = fnv1a64_word(h, words[i]);
  return fnv1a64_word(h, fnv1a64_words(0x14650fb0739d0383ull, vram, sizeof(uint16_t) * kGpuVramWords));
}
