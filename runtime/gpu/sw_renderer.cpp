// Software rasterizer: the reference renderer that draws every primitive into
// the 1x VRAM image the GPU core owns, pixel for pixel as the console does.
//
// State: the VRAM pointer and a copy of the drawing state (semi-transparency,
// mask bits, texture window, modulation colour, dither flag and drawing
// area) that the GPU core pushes through the setters before each primitive,
// and the CLUT cache, which the GPU core flushes (GP0(01h), GP1(01h), reset)
// and carries in its snapshot section.
// Coordinates arrive in VRAM space with the drawing offset already added;
// every primitive is clipped to the drawing area, every VRAM access wraps at
// 1024 x 512.
//
// Pixel rules kept here, because games depend on them:
// - Triangles include pixels whose centre lies inside or on a top or left
//   edge, and exclude those on bottom or right edges (the console draws
//   polygons up to, excluding, their lower-right coordinates). A triangle
//   spanning more than 1023 columns or 511 lines is not drawn.
// - Attributes (colour, texture coordinates) are linear in screen space,
//   evaluated from the first vertex with 12 fraction bits and a half-unit
//   bias, so a vertex pixel gets exactly its vertex value. The per-pixel
//   steps are truncated toward zero, as the console's are.
// - Texel 0000h is transparent; bit 15 of a texel marks it semi-transparent
//   and is copied into the written pixel unless the mask-set bit forces it.
// - Modulation is texel * colour / 128 per channel (0x80 is neutral),
//   saturating; dithering adds the 4x4 matrix offset to 8-bit channels
//   before they are cut to 5 bits.
// - Lines include both end points; the minor coordinate of each step is the
//   exact position rounded to nearest (an exact half takes the larger y and
//   the smaller x); a shaded line's colour steps from the first end in 12
//   fraction bits with a half-unit bias, the step truncated toward zero.
//   Rectangles and fills are never dithered.
// - An x-flipped rectangle samples u0 + 1 - k at column k, a y-flipped one
//   v0 - j at row j.
// - Palettes come from a CLUT cache that remembers its CLUT address and
//   how many entries it loaded (16 for a 4-bit primitive, 256 for an 8-bit
//   one): a 4- or 8-bit primitive at that address finding its entries there
//   keeps using the cached colours even when the palette in VRAM has been
//   overwritten since (a 4-bit one is served by 256 entries an 8-bit one
//   loaded); another address, an 8-bit primitive after 16 entries, or the
//   first after a flush or after a 15-bit primitive loads from VRAM.
//
// High-resolution image: at scales 2 to 4 a second image of 1024*S x 512*S
// pixels is kept beside the 1x VRAM (freed at scale 1). Every operation
// first draws the 1x VRAM exactly as above, then draws the same operation
// into the high-resolution image: polygons from their precise vertices while
// the GPU core has handed a valid precise triangle (else from the integer
// ones), texels and CLUTs always read from the 1x VRAM, lines as S x S blocks
// of their 1x pixels, and CPU writes, uploads, fills and copies mirrored.
// The 1x VRAM stays the image the guest reads back and peers hash.
//
// Runs on the emulation thread only. The per-pixel path allocates nothing.
#include "runtime/gpu/sw_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/raster_rules.h"
#include "runtime/gte/widescreen/widescreen.h"

namespace {

constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;

uint16_t* s_vram;
int s_scale = 1;
uint16_t* s_hires;  // 1024*S x 512*S at scale S > 1, else null

// The image the raster functions draw into: the 1x VRAM, or the
// high-resolution image with its scale and the drawing area scaled.
struct Target {
  uint16_t* buf;
  int w, h, s;
  int x1, y1, x2, y2;  // drawing area, inclusive
};
Target s_t1{nullptr, 1024, 512, 1, 0, 0, 1023, 511};
Target* s_t = &s_t1;

// The GPU core's precise vertices of the next triangle (16.16).
int s_pc_valid;
int32_t s_pc[6];
int s_filter_requested;
int s_filter;
int s_faithful;

int s_semi_on;
int s_semi_mode;
uint16_t s_mask_or;  // 0x8000 when the mask-set bit forces bit 15
int s_mask_check;
int s_tw_and_x = 0xFF, s_tw_or_x, s_tw_and_y = 0xFF, s_tw_or_y;
int s_mod_r = 0x80, s_mod_g = 0x80, s_mod_b = 0x80, s_mod_raw = 1;
int s_dither;
int s_da_x1, s_da_y1, s_da_x2 = kVramWidth - 1, s_da_y2 = kVramHeight - 1;

// The CLUT cache: the palette the last textured primitive left there.
SwClutCache s_clut;

// Offsets added to 8-bit channels before the cut to 5 bits, by (y & 3, x & 3).
const int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

inline uint16_t& px(int x, int y) { return s_vram[(y & (kVramHeight - 1)) * kVramWidth + (x & (kVramWidth - 1))]; }

inline int wrap(int v, int n) {
  v %= n;
  return v < 0 ? v + n : v;
}
// A pixel of the current target, wrapping at its size.
inline uint16_t& tpx(int x, int y) {
  const Target& t = *s_t;
  if ((unsigned)x >= (unsigned)t.w) x = wrap(x, t.w);
  if ((unsigned)y >= (unsigned)t.h) y = wrap(y, t.h);
  return t.buf[(size_t)y * (size_t)t.w + (size_t)x];
}

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Blends a front pixel (5-bit channels, bit 15 ignored) over the VRAM pixel.
inline uint16_t blend(uint16_t back, uint16_t front, int mode) {
  int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
  int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
  int r, g, b;
  switch (mode) {
    case 0:
      r = (br + fr) >> 1, g = (bg + fg) >> 1, b = (bb + fb) >> 1;
      break;
    case 1:
      r = br + fr, g = bg + fg, b = bb + fb;
      break;
    case 2:
      r = br - fr, g = bg - fg, b = bb - fb;
      break;
    default:
      r = br + (fr >> 2), g = bg + (fg >> 2), b = bb + (fb >> 2);
      break;
  }
  r = r < 0 ? 0 : (r > 31 ? 31 : r);
  g = g < 0 ? 0 : (g > 31 ? 31 : g);
  b = b < 0 ? 0 : (b > 31 ? 31 : b);
  return (uint16_t)(r | g << 5 | b << 10);
}

// Writes one finished pixel: mask check, optional blend, mask bit.
// `semi` is 1 when this pixel takes part in semi-transparency.
inline void put(int x, int y, uint16_t colour, int semi) {
  uint16_t& d = tpx(x, y);
  if (s_mask_check && (d & 0x8000)) return;
  uint16_t c = colour;
  if (semi && s_semi_on) c = (uint16_t)(blend(d, c, s_semi_mode) | (colour & 0x8000));
  d = (uint16_t)(c | s_mask_or);
}

inline bool in_area(int x, int y) { return x >= s_t->x1 && x <= s_t->x2 && y >= s_t->y1 && y <= s_t->y2; }

// 8-bit channels to a 15-bit pixel, dithered at (x, y) when enabled.
inline uint16_t pack8(int r, int g, int b, int x, int y, int dither) {
  if (dither) {
    int d = kDither[y & 3][x & 3];
    r = clamp255(r + d), g = clamp255(g + d), b = clamp255(b + d);
  } else {
    r = clamp255(r), g = clamp255(g), b = clamp255(b);
  }
  return (uint16_t)((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

struct Texture {
  int base_x, base_y, depth;
};

Texture make_texture(uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  Texture t;
  t.base_x = (page & 0xF) * 64;
  t.base_y = ((page >> 4) & 1) * 256;
  t.depth = (page >> 7) & 3;
  const int n = sw_clut_cache_step(&s_clut, clut_x, clut_y, page);
  for (int i = 0; i < n; i++) s_clut.entries[i] = px(int(s_clut.x) + i, int(s_clut.y));
  return t;
}

// The texel at page coordinates (u, v), texture window applied.
inline uint16_t fetch(const Texture& t, int u, int v) {
  u = ((u & 0xFF) & s_tw_and_x) | s_tw_or_x;
  v = ((v & 0xFF) & s_tw_and_y) | s_tw_or_y;
  int y = t.base_y + v;
  switch (t.depth) {
    case 0: {
      uint16_t w = px(t.base_x + (u >> 2), y);
      return s_clut.entries[(w >> ((u & 3) * 4)) & 0xF];
    }
    case 1: {
      uint16_t w = px(t.base_x + (u >> 1), y);
      return s_clut.entries[(w >> ((u & 1) * 8)) & 0xFF];
    }
    default:
      return px(t.base_x + u, y);
  }
}

// Modulates a texel by 8-bit colour channels; returns the 15-bit result with
// the texel's bit 15.
inline uint16_t modulate(uint16_t texel, int r, int g, int b, int x, int y, int dither) {
  int tr = texel & 31, tg = (texel >> 5) & 31, tb = (texel >> 10) & 31;
  return (uint16_t)(pack8((tr * r) >> 4, (tg * g) >> 4, (tb * b) >> 4, x, y, dither) | (texel & 0x8000));
}

struct Vertex {
  int x, y;
  int r, g, b;
  int u, v;
};

enum : int {
  kShade = 1,     // per-vertex colour interpolated
  kTexture = 2,   // texture sampled
  kRaw = 4,       // texel written without modulation
  kFlat15 = 8,    // colour arrives as a ready 15-bit pixel (flat, untextured)
};

using Plane = RasterPlane;

inline Plane plane(const Vertex* v, int a0, int a1, int a2, int64_t area) {
  const int x[3] = {v[0].x, v[1].x, v[2].x}, y[3] = {v[0].y, v[1].y, v[2].y};
  return raster_plane(x, y, a0, a1, a2, area);
}

inline int64_t plane_at(const Plane& p, int dx, int dy) { return p.base + p.gx * dx + p.gy * dy; }

inline int64_t edge(const Vertex& a, const Vertex& b, int x, int y) { return raster_edge(a.x, a.y, b.x, b.y, x, y); }

inline bool owns_edge(const Vertex& a, const Vertex& b) { return raster_owns_edge(a.x, a.y, b.x, b.y); }

// Narrows [*first, *last] to the steps k where w + step * k >= 0.
inline void covered_steps(int64_t w, int64_t step, int64_t* first, int64_t* last) {
  if (step > 0) {
    if (w < 0) *first = std::max(*first, (-w + step - 1) / step);
  } else if (step < 0) {
    *last = w < 0 ? -1 : std::min(*last, w / -step);
  } else if (w < 0) {
    *last = -1;
  }
}

void raster_triangle(Vertex a, Vertex b, Vertex c, int flags, uint16_t flat15, const Texture* tex) {
  Vertex v[3] = {a, b, c};
  int minx = v[0].x, maxx = v[0].x, miny = v[0].y, maxy = v[0].y;
  for (int i = 1; i < 3; i++) {
    if (v[i].x < minx) minx = v[i].x;
    if (v[i].x > maxx) maxx = v[i].x;
    if (v[i].y < miny) miny = v[i].y;
    if (v[i].y > maxy) maxy = v[i].y;
  }
  if (maxx - minx >= kVramWidth * s_t->s || maxy - miny >= kVramHeight * s_t->s) return;
  int64_t area = edge(v[0], v[1], v[2].x, v[2].y);
  if (area == 0) return;
  if (area < 0) {
    Vertex t = v[1];
    v[1] = v[2];
    v[2] = t;
    area = -area;
  }
  if (minx < s_t->x1) minx = s_t->x1;
  if (miny < s_t->y1) miny = s_t->y1;
  if (maxx > s_t->x2) maxx = s_t->x2;
  if (maxy > s_t->y2) maxy = s_t->y2;
  if (minx > maxx || miny > maxy) return;

  // Pixels on an edge the triangle does not own are excluded by a bias of 1.
  int64_t bias0 = owns_edge(v[1], v[2]) ? 0 : 1;
  int64_t bias1 = owns_edge(v[2], v[0]) ? 0 : 1;
  int64_t bias2 = owns_edge(v[0], v[1]) ? 0 : 1;
  int64_t e0x = -(int64_t)(v[2].y - v[1].y), e1x = -(int64_t)(v[0].y - v[2].y), e2x = -(int64_t)(v[1].y - v[0].y);

  Plane pr{}, pg{}, pb{}, pu{}, pv{};
  bool shade = (flags & kShade) != 0;
  bool textured = (flags & kTexture) != 0;
  bool raw = (flags & kRaw) != 0;
  if (shade) {
    pr = plane(v, v[0].r, v[1].r, v[2].r, area);
    pg = plane(v, v[0].g, v[1].g, v[2].g, area);
    pb = plane(v, v[0].b, v[1].b, v[2].b, area);
  }
  if (textured) {
    pu = plane(v, v[0].u, v[1].u, v[2].u, area);
    pv = plane(v, v[0].v, v[1].v, v[2].v, area);
  }
  int dither = s_dither && !(flags & kFlat15);

  for (int y = miny; y <= maxy; y++) {
    int64_t w0 = edge(v[1], v[2], minx, y) - bias0;
    int64_t w1 = edge(v[2], v[0], minx, y) - bias1;
    int64_t w2 = edge(v[0], v[1], minx, y) - bias2;
    // The row's covered span: each edge function is linear in x, so the
    // steps from minx where it is not negative are a range.
    int64_t first = 0, last = maxx - minx;
    covered_steps(w0, e0x, &first, &last);
    covered_steps(w1, e1x, &first, &last);
    covered_steps(w2, e2x, &first, &last);
    if (first > last) continue;
    // (Every pixel in it is inside all three edges.)
    const int xs = minx + (int)first, xe = minx + (int)last;
    int dy = y - v[0].y;
    int64_t r = 0, g = 0, bl = 0, uu = 0, vv = 0;
    if (shade) {
      r = plane_at(pr, xs - v[0].x, dy), g = plane_at(pg, xs - v[0].x, dy), bl = plane_at(pb, xs - v[0].x, dy);
    }
    if (textured) uu = plane_at(pu, xs - v[0].x, dy), vv = plane_at(pv, xs - v[0].x, dy);
    for (int x = xs; x <= xe; x++) {
      {
        uint16_t out;
        int semi = 1;
        int cr = shade ? (int)(r >> 12) : s_mod_r;
        int cg = shade ? (int)(g >> 12) : s_mod_g;
        int cb = shade ? (int)(bl >> 12) : s_mod_b;
        if (textured) {
          uint16_t t = fetch(*tex, (int)(uu >> 12), (int)(vv >> 12));
          if (t == 0) goto next;
          semi = t >> 15;
          out = raw ? t : modulate(t, cr, cg, cb, x, y, dither);
        } else if (flags & kFlat15) {
          out = (uint16_t)(flat15 & 0x7FFF);
        } else {
          out = pack8(cr, cg, cb, x, y, dither);
        }
        put(x, y, out, semi);
      }
    next:
      if (shade) r += pr.gx, g += pg.gx, bl += pb.gx;
      if (textured) uu += pu.gx, vv += pv.gx;
    }
  }
}

// x, y, w, h in the target's pixels; each texel covers S x S of them.
void raster_rect(int x, int y, int w, int h, uint16_t colour, const Texture* tex, int u0, int v0, int flip_x,
                 int flip_y) {
  if (w <= 0 || h <= 0) return;
  const int sc = s_t->s;
  int x0 = x < s_t->x1 ? s_t->x1 : x, y0 = y < s_t->y1 ? s_t->y1 : y;
  int x1 = x + w - 1 > s_t->x2 ? s_t->x2 : x + w - 1, y1 = y + h - 1 > s_t->y2 ? s_t->y2 : y + h - 1;
  if (!tex) {
    uint16_t c = (uint16_t)(colour & 0x7FFF);
    for (int py = y0; py <= y1; py++)
      for (int pxx = x0; pxx <= x1; pxx++) put(pxx, py, c, 1);
    return;
  }
  for (int py = y0; py <= y1; py++) {
    int tv = flip_y ? v0 - (py - y) / sc : v0 + (py - y) / sc;
    for (int pxx = x0; pxx <= x1; pxx++) {
      int tu = flip_x ? u0 + 1 - (pxx - x) / sc : u0 + (pxx - x) / sc;
      uint16_t t = fetch(*tex, tu, tv);
      if (t == 0) continue;
      uint16_t out = s_mod_raw ? t : modulate(t, s_mod_r, s_mod_g, s_mod_b, pxx, py, 0);
      put(pxx, py, out, t >> 15);
    }
  }
}

// floor(a / b) for b > 0.
inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }

// Channel value at step k of n > 0 (see sw_line_pixel).
inline int line_step_colour(int c0, int c1, int n, int k) {
  const int mag = (std::abs(c1 - c0) << 12) / n;
  const int step = c1 < c0 ? -mag : mag;
  return ((c0 << 12) + (1 << 11) + k * step) >> 12;
}

}  // namespace

int sw_line_steps(int x0, int y0, int x1, int y1) {
  const int adx = abs(x1 - x0), ady = abs(y1 - y0);
  if (adx >= kVramWidth || ady >= kVramHeight) return -1;
  return adx > ady ? adx : ady;
}

// Step k of n along the line: the major coordinate moves one pixel per step,
// the minor one is the exact position rounded to nearest, an exact half
// going to the larger y or the smaller x. Colours step as the console's do,
// in fixed point from c0: 12 fraction bits, a half-unit bias, and a
// per-pixel step of (c1 - c0) / n truncated toward zero, so pixel k is
// c0 + k * step + 1/2 rounded down: black to red over 2 steps has 128 in the
// middle, but over 14 steps 127 at pixel 7, where the truncated step falls
// short of the exact half. A console's shaded lines of every length from 0
// to 63, dithered and not, pin this.
void sw_line_pixel(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int shaded, int n, int k,
                   SwLinePixel* out) {
  const int dx = x1 - x0, dy = y1 - y0;
  const int64_t nn = n;
  int x = x0, y = y0;
  if (n) {
    if (abs(dx) >= abs(dy)) {
      x = x0 + (dx < 0 ? -k : k);
      y = (int)floor_div(2 * (int64_t)y0 * nn + 2 * (int64_t)dy * k + nn, 2 * nn);
    } else {
      y = y0 + (dy < 0 ? -k : k);
      x = (int)-floor_div(-(2 * (int64_t)x0 * nn + 2 * (int64_t)dx * k - nn), 2 * nn);
    }
  }
  int r0 = c0 & 0xFF, g0 = (c0 >> 8) & 0xFF, b0 = (c0 >> 16) & 0xFF;
  int r = r0, g = g0, b = b0;
  if (shaded && n) {
    // The sums stay between the two end colours: no clamping needed.
    r = line_step_colour(r0, c1 & 0xFF, n, k);
    g = line_step_colour(g0, (c1 >> 8) & 0xFF, n, k);
    b = line_step_colour(b0, (c1 >> 16) & 0xFF, n, k);
  }
  *out = SwLinePixel{x, y, r, g, b};
}

namespace {

void raster_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int shaded) {
  const int n = sw_line_steps(x0, y0, x1, y1);
  const int sc = s_t->s;
  for (int k = 0; k <= n; k++) {
    SwLinePixel p;
    sw_line_pixel(x0, y0, c0, x1, y1, c1, shaded, n, k, &p);
    if (p.x * sc < s_t->x1 || p.x * sc > s_t->x2 || p.y * sc < s_t->y1 || p.y * sc > s_t->y2) continue;
    // In the high-resolution image each 1x pixel of the line is an S x S block.
    const uint16_t c = pack8(p.r, p.g, p.b, p.x, p.y, s_dither);
    for (int j = 0; j < sc; j++)
      for (int i = 0; i < sc; i++) put(p.x * sc + i, p.y * sc + j, c, 1);
  }
}

inline Vertex vtx(int x, int y) {
  Vertex v{};
  v.x = x, v.y = y;
  return v;
}

inline Vertex vtx_c(int x, int y, uint32_t c) {
  Vertex v = vtx(x, y);
  v.r = c & 0xFF, v.g = (c >> 8) & 0xFF, v.b = (c >> 16) & 0xFF;
  return v;
}

inline uint32_t widen5(uint32_t c5) { return (c5 << 3) | (c5 >> 2); }

inline uint32_t bgra_from15(uint16_t p) {
  return 0xFF000000u | widen5(p & 31) << 16 | widen5((p >> 5) & 31) << 8 | widen5((p >> 10) & 31);
}

inline uint8_t vram_byte(int x_words, int y, uint32_t byte_off) {
  uint16_t w = px(x_words + (int)(byte_off >> 1), y);
  return (byte_off & 1) ? (uint8_t)(w >> 8) : (uint8_t)w;
}

// ---- High-resolution image -------------------------------------------------

Target s_th;

// Draws into the high-resolution image until hires_end.
void hires_begin() {
  const int S = s_scale;
  s_th = Target{s_hires, kVramWidth * S, kVramHeight * S, S, s_da_x1 * S, s_da_y1 * S, (s_da_x2 + 1) * S - 1,
                (s_da_y2 + 1) * S - 1};
  s_t = &s_th;
}
void hires_end() { s_t = &s_t1; }

// A 1x rectangle of VRAM words into the high-resolution image as S x S blocks.
void hires_mirror(int x, int y, int w, int h) {
  const int S = s_scale;
  const int W = kVramWidth * S, H = kVramHeight * S;
  for (int j = 0; j < h; j++) {
    const int vy = (y + j) & (kVramHeight - 1);
    for (int i = 0; i < w; i++) {
      const int vx = (x + i) & (kVramWidth - 1);
      const uint16_t c = s_vram[vy * kVramWidth + vx];
      for (int b = 0; b < S; b++) {
        uint16_t* row = s_hires + (size_t)((vy * S + b) % H) * (size_t)W;
        for (int a = 0; a < S; a++) row[(vx * S + a) % W] = c;
      }
    }
  }
}

// A triangle vertex in high-resolution pixels: the precise position when
// the GPU core gave one, else the integer one.
inline Vertex hires_vertex(Vertex v, int i) {
  const int S = s_scale;
  if (s_pc_valid) {
    v.x = (int)((int64_t(s_pc[2 * i]) * S + 32768) >> 16);
    v.y = (int)((int64_t(s_pc[2 * i + 1]) * S + 32768) >> 16);
  } else {
    v.x *= S;
    v.y *= S;
  }
  return v;
}

void hires_triangle(Vertex a, Vertex b, Vertex c, int flags, uint16_t flat15, const Texture* tex) {
  hires_begin();
  raster_triangle(hires_vertex(a, 0), hires_vertex(b, 1), hires_vertex(c, 2), flags, flat15, tex);
  hires_end();
}

// ---- native-wide surfaces ------------------------------------------------------------------
// Up to four surfaces, one per draw buffer (keyed by its VRAM x, the base),
// W x 512 pixels at the scale S of their allocation. While a target is
// current every primitive is drawn a second time into it, moved right by
// offset + view shift - base and clipped to the engine's host drawing
// bounds and the view's band; texels still come from the 1x VRAM.
constexpr int kWideSlots = 4;
struct WideSurface {
  int base, scale;
  uint16_t* buf;
};
WideSurface s_wide[kWideSlots] = {{-1, 0, nullptr}, {-1, 0, nullptr}, {-1, 0, nullptr}, {-1, 0, nullptr}};
int s_wide_w, s_wide_off;
int s_view_shift, s_view_lpad, s_view_rpad;
int s_wide_cur = -1;
Target s_tw;

void wide_free_all() {
  for (WideSurface& w : s_wide) {
    std::free(w.buf);
    w = WideSurface{-1, 0, nullptr};
  }
  s_wide_cur = -1;
}

int wide_slot_for(int base) {
  if (s_wide_w <= 0) return -1;
  for (int i = 0; i < kWideSlots; i++)
    if (s_wide[i].buf && s_wide[i].base == base) return i;
  for (int i = 0; i < kWideSlots; i++) {
    if (s_wide[i].buf) continue;
    const size_t n = size_t(s_wide_w) * s_scale * kVramHeight * s_scale;
    uint16_t* b = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    if (!b) return -1;
    s_wide[i] = WideSurface{base, s_scale, b};
    return i;
  }
  return -1;
}

// x translation into the current surface (1x pixels).
inline int wide_tx() { return s_wide_off + s_view_shift - s_wide[s_wide_cur].base; }

// Makes the current surface the raster target: the engine's host bounds of
// the drawing area and the view's band, in surface pixels.
bool wide_begin() {
  if (s_wide_cur < 0) return false;
  const WideSurface& w = s_wide[s_wide_cur];
  const int S = w.scale, tx = wide_tx();
  int l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  int x1 = l + tx, x2 = r + tx;
  if (x1 < s_view_lpad) x1 = s_view_lpad;
  if (x2 > s_wide_w - s_view_rpad - 1) x2 = s_wide_w - s_view_rpad - 1;
  int y1 = s_da_y1 < 0 ? 0 : s_da_y1, y2 = s_da_y2 > kVramHeight - 1 ? kVramHeight - 1 : s_da_y2;
  if (x1 > x2 || y1 > y2) return false;
  s_tw = Target{w.buf, s_wide_w * S, kVramHeight * S, S, x1 * S, y1 * S, (x2 + 1) * S - 1, (y2 + 1) * S - 1};
  s_t = &s_tw;
  return true;
}
void wide_end() { s_t = &s_t1; }

inline Vertex wide_vertex(Vertex v, int i) {
  const int S = s_t->s, tx = wide_tx();
  if (s_pc_valid) {
    v.x = (int)(((int64_t(s_pc[2 * i]) + (int64_t(tx) << 16)) * S + 32768) >> 16);
    v.y = (int)((int64_t(s_pc[2 * i + 1]) * S + 32768) >> 16);
  } else {
    v.x = (v.x + tx) * S;
    v.y *= S;
  }
  return v;
}

void wide_triangle(Vertex a, Vertex b, Vertex c, int flags, uint16_t flat15, const Texture* tex) {
  if (s_wide_cur < 0 || !wide_begin()) return;
  raster_triangle(wide_vertex(a, 0), wide_vertex(b, 1), wide_vertex(c, 2), flags, flat15, tex);
  wide_end();
}

void wide_rect(int x, int y, int w, int h, uint16_t colour, const Texture* tex, int u, int v, int fx, int fy) {
  if (s_wide_cur < 0 || !wide_begin()) return;
  const int S = s_t->s;
  raster_rect((x + wide_tx()) * S, y * S, w * S, h * S, colour, tex, u, v, fx, fy);
  wide_end();
}

void wide_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int shaded) {
  if (s_wide_cur < 0 || !wide_begin()) return;
  const int tx = wide_tx();
  raster_line(x0 + tx, y0, c0, x1 + tx, y1, c1, shaded);
  wide_end();
}

// Rows [first, first + rows) of a surface, columns [c0, c1), in 1x pixels.
void wide_fill(int slot, int c0, int c1, int first, int rows, uint16_t colour) {
  const WideSurface& w = s_wide[slot];
  const int S = w.scale, W = s_wide_w * S;
  int y0 = first * S, y1 = (first + rows) * S;
  if (y0 < 0) y0 = 0;
  if (y1 > kVramHeight * S) y1 = kVramHeight * S;
  c0 = c0 < 0 ? 0 : c0 * S;
  c1 = c1 * S > W ? W : c1 * S;
  for (int y = y0; y < y1; y++)
    for (int x = c0; x < c1; x++) w.buf[size_t(y) * W + x] = colour;
}

// The centre of a surface from the 1x VRAM: columns [base, base + I) into
// [offset + shift, ...), every row (uploads and copies the primitives
// did not draw).
void wide_refresh_centre(int slot) {
  const WideSurface& w = s_wide[slot];
  const int S = w.scale, W = s_wide_w * S, inner = s_wide_w - 2 * s_wide_off;
  if (inner <= 0 || !s_vram) return;
  const int dst0 = s_wide_off + s_view_shift;
  for (int y = 0; y < kVramHeight * S; y++) {
    uint16_t* row = w.buf + size_t(y) * W;
    for (int i = 0; i < inner * S; i++) {
      const int dx = dst0 * S + i;
      if (dx < 0 || dx >= W) continue;
      const int vx = (w.base + i / S) & (kVramWidth - 1);
      const int vy = y / S;
      row[dx] = (s_hires && S == s_scale) ? s_hires[size_t(vy * S + y % S) * (kVramWidth * S) + vx * S + i % S]
                                          : s_vram[vy * kVramWidth + vx];
    }
  }
}

}  // namespace

void sw_wide_configure(int width, int offset) {
  if (width < 1) {
    wide_free_all();
    s_wide_w = s_wide_off = 0;
    return;
  }
  if (width != s_wide_w) wide_free_all();
  s_wide_w = width;
  s_wide_off = offset;
}

void sw_wide_set_view(int enabled, int shift, int left_pad, int right_pad) {
  s_view_shift = enabled ? shift : 0;
  s_view_lpad = enabled ? left_pad : 0;
  s_view_rpad = enabled ? right_pad : 0;
}

void sw_wide_set_target(int base_x) { s_wide_cur = wide_slot_for(base_x); }
void sw_wide_disable_target() { s_wide_cur = -1; }
int sw_wide_current_base() { return s_wide_cur < 0 ? -1 : s_wide[s_wide_cur].base; }

size_t sw_wide_bytes() {
  size_t n = 0;
  for (const WideSurface& w : s_wide)
    if (w.buf) n += sizeof(uint16_t) * size_t(s_wide_w) * w.scale * kVramHeight * w.scale;
  return n;
}

void sw_wide_clear(int base_x, int first_row, int rows, uint16_t colour) {
  const int slot = wide_slot_for(base_x);
  if (slot >= 0) wide_fill(slot, 0, s_wide_w, first_row, rows, colour);
}

void sw_wide_clear_margins(int base_x, int first_row, int rows, uint16_t colour, int flags) {
  if (s_wide_off <= 0 || s_wide_w <= 2 * s_wide_off) return;
  const int slot = wide_slot_for(base_x);
  if (slot < 0) return;
  if (flags & 1) wide_fill(slot, 0, s_wide_off, first_row, rows, colour);
  if (flags & 2) wide_fill(slot, s_wide_w - s_wide_off, s_wide_w, first_row, rows, colour);
}

void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                           int b, int raw, int blend_mode) {
  if (s_wide_cur < 0 || w <= 0 || h <= 0 || s_wide_w <= 0) return;
  int src = -1;
  for (int i = 0; i < kWideSlots; i++)
    if (s_wide[i].buf && s_wide[i].base == src_base) src = i;
  if (src < 0 || src == s_wide_cur || s_wide[src].scale != s_wide[s_wide_cur].scale) return;
  if (!wide_begin()) return;
  const int S = s_t->s, W = s_wide_w * S;
  const int dx = dst_x + wide_tx(), sx = src_x - src_base + s_wide_off + s_view_shift;
  const uint16_t* sbuf = s_wide[src].buf;
  const int save_on = s_semi_on, save_mode = s_semi_mode;
  s_semi_on = blend_mode >= 0;
  s_semi_mode = blend_mode >= 0 ? blend_mode : 0;
  for (int j = 0; j < h * S; j++) {
    const int py = dst_y * S + j, qy = src_y * S + j;
    if (py < s_t->y1 || py > s_t->y2 || qy < 0 || qy >= kVramHeight * S) continue;
    for (int i = 0; i < w * S; i++) {
      const int pxx = dx * S + i, qx = sx * S + i;
      if (pxx < s_t->x1 || pxx > s_t->x2 || qx < 0 || qx >= W) continue;
      const uint16_t t = sbuf[size_t(qy) * W + qx];
      if (t == 0) continue;
      const uint16_t out = raw ? t : modulate(t, r, g, b, pxx, py, 0);
      put(pxx, py, uint16_t(out & 0x7FFF), 1);
    }
  }
  s_semi_on = save_on;
  s_semi_mode = save_mode;
  wide_end();
}

int sw_render_wide_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t base_x, uint32_t first_row,
                           uint32_t rows) {
  if (!pixels || s_wide_w <= 0) return 0;
  int slot = -1;
  for (int i = 0; i < kWideSlots; i++)
    if (s_wide[i].buf && s_wide[i].base == int(base_x)) slot = i;
  if (slot < 0) return 0;
  wide_refresh_centre(slot);
  const WideSurface& w = s_wide[slot];
  const uint32_t S = uint32_t(w.scale), W = uint32_t(s_wide_w) * S, H = kVramHeight * S;
  const uint32_t y0 = first_row * S < H ? first_row * S : H;
  const uint32_t n = rows * S < H - y0 ? rows * S : H - y0;
  for (uint32_t j = 0; j < n; j++) {
    uint32_t* row = (uint32_t*)((uint8_t*)pixels + (size_t)j * stride_bytes);
    const uint16_t* src = w.buf + size_t(y0 + j) * W;
    for (uint32_t i = 0; i < W; i++) row[i] = bgra_from15(src[i]);
  }
  return int(n * W);
}

int sw_wide_dump_full(uint32_t* pixels, uint32_t max_pixels, int* out_w, int* out_h, int alpha) {
  (void)alpha;
  if (!pixels || s_wide_w <= 0) return 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  int slot = -1;
  for (int i = 0; i < kWideSlots; i++)
    if (s_wide[i].buf && s_wide[i].base == d.x) slot = i;
  if (slot < 0) slot = s_wide_cur;
  if (slot < 0) return 0;
  const uint32_t S = uint32_t(s_wide[slot].scale), W = uint32_t(s_wide_w) * S;
  uint32_t rows = kVramHeight * S;
  if (max_pixels > 0 && max_pixels / W < rows) rows = max_pixels / W;
  if (rows == 0) return 0;
  const int n = sw_render_wide_display(pixels, W * 4, uint32_t(s_wide[slot].base), 0, rows / S);
  if (out_w) *out_w = int(W);
  if (out_h) *out_h = int(rows / S * S);
  return n;
}

void sw_renderer_init(uint16_t* vram_words) {
  s_vram = vram_words;
  s_t1.buf = vram_words;
  sw_renderer_set_scale(1);
  s_clut.valid = 0;
}
int sw_clut_cache_step(SwClutCache* c, int clut_x, int clut_y, uint16_t page) {
  const uint32_t depth = (page >> 7) & 3u;
  if (depth >= 2) {
    c->valid = 0;
    return 0;
  }
  const uint32_t x = uint32_t(clut_x) & (kVramWidth - 1), y = uint32_t(clut_y) & (kVramHeight - 1);
  if (c->valid && c->x == x && c->y == y && c->depth >= depth) return 0;
  c->valid = 1;
  c->x = x, c->y = y, c->depth = depth;
  return depth == 0 ? 16 : 256;
}
void sw_clut_cache_flush() { s_clut.valid = 0; }
void sw_clut_cache_get(SwClutCache* out) { *out = s_clut; }
void sw_clut_cache_set(const SwClutCache* in) {
  s_clut = *in;
  s_clut.valid = in->valid != 0;
  s_clut.x = in->x & (kVramWidth - 1), s_clut.y = in->y & (kVramHeight - 1);
  s_clut.depth = in->depth & 1;
}
void sw_clut_cache(int op, SwClutCache* cache) {
  if (op == kGrClutFlush)
    sw_clut_cache_flush();
  else if (op == kGrClutGet)
    sw_clut_cache_get(cache);
  else if (op == kGrClutSet)
    sw_clut_cache_set(cache);
}
void sw_renderer_rebind_vram(uint16_t* vram_words) {
  s_vram = vram_words;
  s_t1.buf = vram_words;
  if (s_hires) hires_mirror(0, 0, kVramWidth, kVramHeight);
}
// Scales 2 to 4 keep the high-resolution image (made from the 1x VRAM);
// scale 1 frees it. Without the memory the renderer stays at 1x.
void sw_renderer_set_scale(int scale) {
  scale = scale < 1 ? 1 : (scale > 4 ? 4 : scale);
  if (scale == s_scale && (scale == 1) == (s_hires == nullptr)) return;
  std::free(s_hires);
  s_hires = nullptr;
  s_scale = 1;
  if (scale == 1) return;
  s_hires = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kVramWidth * kVramHeight * scale * scale));
  if (!s_hires) return;
  s_scale = scale;
  if (s_vram) hires_mirror(0, 0, kVramWidth, kVramHeight);
  else memset(s_hires, 0, sizeof(uint16_t) * kVramWidth * kVramHeight * scale * scale);
}
uint16_t* sw_hires_ptr() { return s_hires; }
size_t sw_hires_bytes() { return s_hires ? sizeof(uint16_t) * kVramWidth * kVramHeight * s_scale * s_scale : 0; }
int sw_renderer_scale() { return s_scale; }
void sw_set_texture_filter(int on, int) {
  s_filter_requested = on != 0;
  s_filter = s_faithful ? 0 : s_filter_requested;
}
int sw_texture_filter() { return s_filter; }
void sw_set_semi_transparency(int enabled, int mode) {
  s_semi_on = enabled != 0;
  s_semi_mode = mode & 3;
}
void sw_set_mask_bits(int set_mask, int check_mask) {
  s_mask_or = set_mask ? 0x8000 : 0;
  s_mask_check = check_mask != 0;
}
void sw_set_texture_window(uint32_t window) {
  int mx = window & 31, my = (window >> 5) & 31, ox = (window >> 10) & 31, oy = (window >> 15) & 31;
  s_tw_and_x = ~(mx * 8) & 0xFF;
  s_tw_or_x = (ox & mx) * 8;
  s_tw_and_y = ~(my * 8) & 0xFF;
  s_tw_or_y = (oy & my) * 8;
}
void sw_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r & 0xFF, s_mod_g = g & 0xFF, s_mod_b = b & 0xFF, s_mod_raw = raw != 0;
}
// Precise vertices reach only the high-resolution image; the 1x image always
// follows the console's integer vertices.
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_pc_valid = valid != 0;
  s_pc[0] = x0, s_pc[1] = y0, s_pc[2] = x1, s_pc[3] = y1, s_pc[4] = x2, s_pc[5] = y2;
}
void sw_set_perspective_triangle(int, float, float, float) {}
void sw_set_dither(int flag) { s_dither = flag != 0; }
int sw_dither() { return s_dither; }
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  s_da_x1 = x1 < 0 ? 0 : x1, s_da_y1 = y1 < 0 ? 0 : y1;
  s_da_x2 = x2 > kVramWidth - 1 ? kVramWidth - 1 : x2, s_da_y2 = y2 > kVramHeight - 1 ? kVramHeight - 1 : y2;
  s_t1.x1 = s_da_x1, s_t1.y1 = s_da_y1, s_t1.x2 = s_da_x2, s_t1.y2 = s_da_y2;
}
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = s_da_x1;
  if (y1) *y1 = s_da_y1;
  if (x2) *x2 = s_da_x2;
  if (y2) *y2 = s_da_y2;
}
// Vertices arrive with the offset already added.
void sw_set_draw_offset(int, int) {}
int sw_faithful_authority() { return s_faithful; }
void sw_set_faithful_authority(int on) {
  s_faithful = on != 0;
  s_filter = s_faithful ? 0 : s_filter_requested;
}

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!s_vram || w <= 0 || h <= 0) return;
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) px(x + i, y + j) = colour;
  if (s_hires) hires_mirror(x, y, w, h);
  // A fill of the target's own buffer reaches the surface's centre too; one
  // over the buffer's whole width clears the margins with it.
  if (s_wide_cur >= 0) {
    const int base = s_wide[s_wide_cur].base, inner = s_wide_w - 2 * s_wide_off, tx = wide_tx();
    const int c0 = x > base ? x : base, c1 = x + w < base + inner ? x + w : base + inner;
    if (x <= base && x + w >= base + inner)
      wide_fill(s_wide_cur, 0, s_wide_w, y, h, colour);
    else if (c0 < c1)
      wide_fill(s_wide_cur, c0 + tx, c1 + tx, y, h, colour);
  }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s_vram || w <= 0 || h <= 0) return;
  if (w > kVramWidth) w = kVramWidth;
  uint16_t row[kVramWidth];
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) row[i] = px(sx + i, sy + j);
    for (int i = 0; i < w; i++) {
      uint16_t& d = px(dx + i, dy + j);
      if (s_mask_check && (d & 0x8000)) continue;
      d = (uint16_t)(row[i] | s_mask_or);
    }
  }
  if (!s_hires) return;
  // The same copy in the high-resolution image, row by row through a
  // buffer so that overlapping rectangles copy as at 1x.
  const int S = s_scale, W = kVramWidth * S, H = kVramHeight * S;
  static uint16_t line[kVramWidth * 4];
  for (int j = 0; j < h * S; j++) {
    const uint16_t* src = s_hires + (size_t)wrap(sy * S + j, H) * W;
    uint16_t* dst = s_hires + (size_t)wrap(dy * S + j, H) * W;
    for (int i = 0; i < w * S; i++) line[i] = src[wrap(sx * S + i, W)];
    for (int i = 0; i < w * S; i++) {
      uint16_t& d = dst[wrap(dx * S + i, W)];
      if (s_mask_check && (d & 0x8000)) continue;
      d = (uint16_t)(line[i] | s_mask_or);
    }
  }
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (!s_vram) return;
  raster_triangle(vtx(x0, y0), vtx(x1, y1), vtx(x2, y2), kFlat15, colour, nullptr);
  if (s_hires) hires_triangle(vtx(x0, y0), vtx(x1, y1), vtx(x2, y2), kFlat15, colour, nullptr);
  if (s_wide_cur >= 0) wide_triangle(vtx(x0, y0), vtx(x1, y1), vtx(x2, y2), kFlat15, colour, nullptr);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2) {
  if (!s_vram) return;
  raster_triangle(vtx_c(x0, y0, c0), vtx_c(x1, y1, c1), vtx_c(x2, y2, c2), kShade, 0, nullptr);
  if (s_hires) hires_triangle(vtx_c(x0, y0, c0), vtx_c(x1, y1, c1), vtx_c(x2, y2, c2), kShade, 0, nullptr);
  if (s_wide_cur >= 0) wide_triangle(vtx_c(x0, y0, c0), vtx_c(x1, y1, c1), vtx_c(x2, y2, c2), kShade, 0, nullptr);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
  if (!s_vram) return;
  Texture t = make_texture(clut_x, clut_y, page);
  Vertex a = vtx(x0, y0), b = vtx(x1, y1), c = vtx(x2, y2);
  a.u = u0, a.v = v0, b.u = u1, b.v = v1, c.u = u2, c.v = v2;
  raster_triangle(a, b, c, kTexture | (s_mod_raw ? kRaw : 0), 0, &t);
  if (s_hires) hires_triangle(a, b, c, kTexture | (s_mod_raw ? kRaw : 0), 0, &t);
  if (s_wide_cur >= 0) wide_triangle(a, b, c, kTexture | (s_mod_raw ? kRaw : 0), 0, &t);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
  if (!s_vram) return;
  Texture t = make_texture(clut_x, clut_y, page);
  Vertex a = vtx_c(x0, y0, c0), b = vtx_c(x1, y1, c1), c = vtx_c(x2, y2, c2);
  a.u = u0, a.v = v0, b.u = u1, b.v = v1, c.u = u2, c.v = v2;
  raster_triangle(a, b, c, kTexture | (raw ? kRaw : kShade), 0, &t);
  if (s_hires) hires_triangle(a, b, c, kTexture | (raw ? kRaw : kShade), 0, &t);
  if (s_wide_cur >= 0) wide_triangle(a, b, c, kTexture | (raw ? kRaw : kShade), 0, &t);
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!s_vram) return;
  raster_rect(x, y, w, h, colour, nullptr, 0, 0, 0, 0);
  if (s_hires) {
    const int S = s_scale;
    hires_begin();
    raster_rect(x * S, y * S, w * S, h * S, colour, nullptr, 0, 0, 0, 0);
    hires_end();
  }
  if (s_wide_cur >= 0) wide_rect(x, y, w, h, colour, nullptr, 0, 0, 0, 0);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page) {
  if (!s_vram) return;
  Texture t = make_texture(clut_x, clut_y, page);
  raster_rect(x, y, w, h, 0, &t, u, v, (page >> 12) & 1, (page >> 13) & 1);
  if (s_hires) {
    const int S = s_scale;
    hires_begin();
    raster_rect(x * S, y * S, w * S, h * S, 0, &t, u, v, (page >> 12) & 1, (page >> 13) & 1);
    hires_end();
  }
  if (s_wide_cur >= 0) wide_rect(x, y, w, h, 0, &t, u, v, (page >> 12) & 1, (page >> 13) & 1);
}

// Scaled sprites come only from enhancement paths; the 1x image samples the
// source rectangle with nearest texels.
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
  if (!s_vram || w <= 0 || h <= 0) return;
  Texture t = make_texture(clut_x, clut_y, page);
  for (int j = 0; j < h; j++) {
    int py = y + j;
    if (py < s_da_y1 || py > s_da_y2) continue;
    int tv = v0 + (v1 - v0) * j / h;
    for (int i = 0; i < w; i++) {
      int pxx = x + i;
      if (pxx < s_da_x1 || pxx > s_da_x2) continue;
      uint16_t texel = fetch(t, u0 + (u1 - u0) * i / w, tv);
      if (texel == 0) continue;
      uint16_t out = s_mod_raw ? texel : modulate(texel, s_mod_r, s_mod_g, s_mod_b, pxx, py, 0);
      put(pxx, py, out, texel >> 15);
    }
  }
  if (s_hires) hires_mirror(x, y, w, h);
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  if (!s_vram) return;
  raster_line(x0, y0, colour, x1, y1, colour, 0);
  if (s_hires) {
    hires_begin();
    raster_line(x0, y0, colour, x1, y1, colour, 0);
    hires_end();
  }
  if (s_wide_cur >= 0) wide_line(x0, y0, colour, x1, y1, colour, 0);
}

void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  if (!s_vram) return;
  raster_line(x0, y0, c0, x1, y1, c1, 1);
  if (s_hires) {
    hires_begin();
    raster_line(x0, y0, c0, x1, y1, c1, 1);
    hires_end();
  }
  if (s_wide_cur >= 0) wide_line(x0, y0, c0, x1, y1, c1, 1);
}

int sw_render_display(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!s_vram || !pixels) return 0;
  if (!gpu_display_is_depth24()) return sw_render_display_hires(pixels, stride_bytes, x, y, w, h);
  for (uint32_t j = 0; j < h; j++) {
    uint32_t* row = (uint32_t*)((uint8_t*)pixels + (size_t)j * stride_bytes);
    int vy = (int)(y + j);
    for (uint32_t i = 0; i < w; i++) {
      uint32_t b0 = vram_byte((int)x, vy, i * 3), b1 = vram_byte((int)x, vy, i * 3 + 1),
               b2 = vram_byte((int)x, vy, i * 3 + 2);
      row[i] = 0xFF000000u | b0 << 16 | b1 << 8 | b2;
    }
  }
  return (int)(w * h);
}

int sw_render_display_hires(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w,
                            uint32_t h) {
  if (!s_vram || !pixels) return 0;
  if (s_hires) {
    const uint32_t S = (uint32_t)s_scale, W = kVramWidth * S, H = kVramHeight * S;
    for (uint32_t j = 0; j < h * S; j++) {
      uint32_t* row = (uint32_t*)((uint8_t*)pixels + (size_t)j * stride_bytes);
      const uint16_t* src = s_hires + (size_t)((y * S + j) % H) * W;
      for (uint32_t i = 0; i < w * S; i++) row[i] = bgra_from15(src[(x * S + i) % W]);
    }
    return (int)(w * h * S * S);
  }
  for (uint32_t j = 0; j < h; j++) {
    uint32_t* row = (uint32_t*)((uint8_t*)pixels + (size_t)j * stride_bytes);
    for (uint32_t i = 0; i < w; i++) row[i] = bgra_from15(px((int)(x + i), (int)(y + j)));
  }
  return (int)(w * h);
}

void sw_vram_write(int x, int y, uint16_t value) {
  if (!s_vram) return;
  px(x, y) = value;
  if (s_hires) hires_mirror(x, y, 1, 1);
}

uint16_t sw_vram_read(int x, int y) { return s_vram ? px(x, y) : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!s_vram || !src || w <= 0 || h <= 0) return;
  if (x == 0 && y == 0 && w == kVramWidth && h == kVramHeight) {
    if (src != s_vram) memmove(s_vram, src, sizeof(uint16_t) * kVramWidth * kVramHeight);
  } else {
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) px(x + i, y + j) = src[(size_t)j * w + i];
  }
  if (s_hires) hires_mirror(x, y, w, h);
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!s_vram || !dst || w <= 0 || h <= 0) return;
  if (x == 0 && y == 0 && w == kVramWidth && h == kVramHeight) {
    if (dst != s_vram) memmove(dst, s_vram, sizeof(uint16_t) * kVramWidth * kVramHeight);
    return;
  }
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) dst[(size_t)j * w + i] = px(x + i, y + j);
}

static void sw_init_slot(uint16_t* vram_words) { sw_renderer_init(vram_words); }

const GpuRenderBackend SW_BACKEND = {
    "software",
    sw_init_slot,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_set_dither,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    sw_clut_cache,
    {nullptr, nullptr},
};
