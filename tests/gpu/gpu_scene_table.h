// The drawing-core scene: texture pages and CLUTs, then one pass over every
// drawing slot and state of a renderer table. Renderers are compared on it
// against the software renderer.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/gpu/gpu_render.h"

namespace gpu_scene {

constexpr int kW = 1024, kH = 512;

inline uint32_t next_rand(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 8;
}

// Texture pages and CLUTs the scene samples: 4-bit at page 8, 8-bit at page
// 9, 15-bit at page 10; CLUTs on rows 480 and 481. Entry 0 and some texels
// are transparent, some carry STP. Texels come in 4 x 4 blocks, as in real
// art: rasterisers may pick a neighbouring texel at an edge of the mapping,
// and noise would turn every such pick into a different colour.
inline std::vector<uint16_t> textured_vram() {
  std::vector<uint16_t> v(kW * kH, 0);
  uint32_t seed = 12345;
  for (int y = 0; y < 256; y += 4)
    for (int x = 512; x < 512 + 3 * 64; x++) {
      const int texel_bits = x < 576 ? 4 : x < 640 ? 8 : 16;
      const int per_word = 16 / texel_bits;
      uint16_t w;
      if (per_word == 1) {
        w = static_cast<uint16_t>(next_rand(&seed));
        if ((w & 7) == 0) w = 0;
        if (x & 3) w = v[y * kW + x - 1];
      } else {
        // One index for the whole word (4 or 2 texels), repeated.
        const uint32_t index = next_rand(&seed) & ((1u << texel_bits) - 1);
        w = 0;
        for (int k = 0; k < per_word; k++) w = static_cast<uint16_t>(w | index << (k * texel_bits));
        if (per_word == 2 && (x & 1)) w = v[y * kW + x - 1];
      }
      for (int j = 0; j < 4; j++) v[(y + j) * kW + x] = w;
    }
  for (int i = 0; i < 256; i++) {
    uint16_t c = static_cast<uint16_t>(next_rand(&seed) & 0x7FFF);
    if (i % 5 == 1) c |= 0x8000;
    if (i == 0) c = 0;
    v[480 * kW + i] = c;
    v[481 * kW + i] = c;
  }
  return v;
}

// Drawing area (inclusive), no offset, mask bits, semi-transparency,
// texture window or dithering, modulation 128.
inline void plain_state(const GpuRenderBackend& b, int x0, int y0, int x1, int y1) {
  b.set_draw_area(x0, y0, x1, y1);
  b.set_draw_offset(0, 0);
  b.set_mask_bits(0, 0);
  b.set_semi_transparency(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, 0);
  b.set_dither(0);
}

// The scene, through one backend's slots.
inline void draw_scene(const GpuRenderBackend& b) {
  plain_state(b, 0, 0, 1023, 511);
  b.fill_rect(0, 0, 512, 480, 0x2108);
  b.fill_rect(1000, 300, 100, 12, 0x03E0);
  // Flat and Gouraud triangles, opaque and in every mode.
  b.draw_flat_triangle(10, 10, 120, 20, 40, 110, 0x7FFF);
  for (int m = 0; m < 4; m++) {
    b.set_semi_transparency(1, m);
    b.draw_flat_triangle(20 + m * 30, 30, 140 + m * 30, 40, 60 + m * 30, 130, static_cast<uint16_t>(0x1CE7 + m * 0x421));
  }
  b.set_semi_transparency(0, 0);
  b.draw_gouraud_triangle(200, 10, 0x0000FF, 300, 30, 0x00FF00, 220, 120, 0xFF0000);
  b.set_dither(1);
  b.draw_gouraud_triangle(310, 10, 0x102030, 420, 40, 0xF0E0D0, 330, 130, 0x808080);
  b.set_dither(0);
  b.draw_flat_rect(430, 10, 60, 30, 0x001F);
  // Textured triangles: 4, 8 and 15-bit pages, raw and modulated.
  const uint16_t pages[3] = {8, 9 | 0x80, 10 | 0x100};
  for (int d = 0; d < 3; d++) {
    const int x = 10 + d * 110, y = 150;
    b.set_color_modulation(128, 128, 128, 0);
    b.draw_textured_triangle(x, y, 0, 0, x + 100, y, 100, 0, x, y + 80, 0, 80, 0, 480 + (d == 1), pages[d]);
    b.set_color_modulation(200, 90, 160, 0);
    b.draw_textured_triangle(x + 100, y, 100, 0, x, y + 80, 0, 80, x + 100, y + 80, 100, 80, 0, 480 + (d == 1),
                             pages[d]);
    // Texture axes along the screen axes: the two renderers place texel
    // centres alike only there (the software renderer rounds skewed
    // mappings to the nearest texel, this one takes the floor).
    b.draw_shaded_textured_triangle(x, y + 90, 4, 4, 0x4080C0, x + 90, y + 90, 94, 4, 0x808080, x, y + 150, 4, 64,
                                    0xC04020, 0, 480 + (d == 1), pages[d], 0);
  }
  // Modes 0-3 in one per-primitive batch, then mode 2 on its own.
  b.set_color_modulation(128, 128, 128, 1);
  for (int m = 0; m < 4; m++) {
    b.set_semi_transparency(1, m);
    b.draw_textured_rect(340 + m * 40, 150, 36, 60, m * 16, 0, 0, 480, 8);
  }
  b.set_semi_transparency(0, 0);
  // Texture window and flipped rectangles.
  b.set_texture_window(0x1F | (0x1E << 5) | (2 << 10) | (1 << 15));
  b.draw_textured_rect(340, 220, 60, 40, 0, 0, 0, 480, 10 | 0x100);
  b.set_texture_window(0);
  b.draw_textured_rect(410, 220, 40, 40, 60, 0, 0, 480, 10 | 0x100 | 0x1000);
  b.draw_textured_rect(460, 220, 40, 40, 0, 60, 0, 480, 10 | 0x100 | 0x2000);
  // Lines and points.
  b.draw_line(10, 320, 200, 360, 0xF0F0F0);
  b.draw_shaded_line(10, 370, 0x0000FF, 250, 380, 0xFF00FF);
  b.draw_flat_rect(300, 320, 1, 1, 0x7FFF);
  // Mask bits: set, then check (nothing lands over the masked band).
  b.set_mask_bits(1, 0);
  b.draw_flat_rect(300, 340, 100, 20, 0x7C00);
  b.set_mask_bits(0, 1);
  b.draw_flat_rect(320, 330, 60, 40, 0x03E0);
  b.set_color_modulation(128, 128, 128, 0);
  b.draw_textured_rect(390, 330, 60, 40, 0, 0, 0, 480, 10 | 0x100);
  // One-mode batches (check-mask on): each mode over the same texels.
  for (int m = 0; m < 4; m++) {
    b.set_semi_transparency(1, m);
    b.draw_textured_rect(10 + m * 50, 400 - 16, 40, 12, 0, 0, 0, 480, 8);
    b.draw_flat_triangle(260 + m * 50, 384, 300 + m * 50, 384, 260 + m * 50, 396, 0x4210);
  }
  b.set_semi_transparency(0, 0);
  b.set_mask_bits(0, 0);
  // Points: a zero-length line and a shaded one.
  b.draw_line(460, 300, 460, 300, 0xFFFFFF);
  b.draw_shaded_line(470, 300, 0x00FF00, 470, 300, 0x00FF00);
}

// Random triangles over a 160 x 160 square at (256, 256): thin and steep ones
// among them, where floating-point interpolation strays from the console's
// integer stepping, and edges passing close to pixels.
inline void random_triangles(const GpuRenderBackend& b, int kind) {
  b.set_draw_area(256, 256, 383, 383);
  b.set_draw_offset(0, 0);
  b.set_mask_bits(0, 0);
  b.set_semi_transparency(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, 0);
  b.fill_rect(256, 256, 128, 128, 0);
  uint32_t seed = 777;
  for (int t = 0; t < 400; t++) {
    int x[3], y[3];
    uint32_t c[3];
    for (int i = 0; i < 3; i++) {
      x[i] = 240 + static_cast<int>(next_rand(&seed) % 160);
      y[i] = 240 + static_cast<int>(next_rand(&seed) % 160);
      c[i] = next_rand(&seed) & 0xFFFFFF;
    }
    if (t & 2) {
      // A sliver: the third vertex a pixel or two off the first edge.
      x[2] = (x[0] + x[1]) / 2 + static_cast<int>(next_rand(&seed) % 3) - 1;
      y[2] = (y[0] + y[1]) / 2 + static_cast<int>(next_rand(&seed) % 3) - 1;
    }
    b.set_dither(t & 1);
    // Every third triangle blends, in each mode in turn, over the ones
    // before it (halves and quarters dropped at each step, as the console
    // does); some set the mask bit, some keep off pixels that have it.
    b.set_semi_transparency(t % 3 == 0, (t / 3) & 3);
    b.set_mask_bits((t / 5) % 4 == 1, (t / 7) % 3 == 1);
    if (kind == 0) {
      b.draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
    } else {
      int u[3], v[3];
      for (int i = 0; i < 3; i++) {
        u[i] = static_cast<int>(next_rand(&seed) % 256);
        v[i] = static_cast<int>(next_rand(&seed) % 256);
      }
      const uint16_t pages[3] = {8, 9 | 0x80, 10 | 0x100};
      const int d = t % 3;
      b.draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2], u[2],
                                      v[2], c[2], 0, 480 + (d == 1), pages[d], 0);
    }
  }
}

// The CLUT cache and shaded-line colours where the console's rules decide
// the pixels: sprites of one texture page (x 704) read at 4 and 8 bits
// through a palette on row 490 that is overwritten between them (by an
// upload, a fill, a copy, drawing, a sprite over its own palette), with
// flushes, 15-bit and reserved-depth draws between; then shaded lines whose
// colours land on exact halves, plain and dithered.
inline void clut_cache_and_line_halves(const GpuRenderBackend& b) {
  plain_state(b, 0, 0, 1023, 511);
  b.fill_rect(256, 288, 256, 64, 0);
  // Page 11: 16 x 8 words whose bytes and nibbles vary (none 0).
  std::vector<uint16_t> page(16 * 8);
  for (int i = 0; i < 16 * 8; i++) page[size_t(i)] = uint16_t(0x1111 + i * 0x0123);
  b.vram_transfer_in(704, 0, 16, 8, page.data());
  auto palette = [&](uint16_t base) {
    std::vector<uint16_t> p(256);
    for (int i = 0; i < 256; i++) p[size_t(i)] = uint16_t((base + i * 37) & 0x7FFF) | ((i % 7 == 3) ? 0x8000 : 0);
    b.vram_transfer_in(0, 490, 256, 1, p.data());
  };
  const uint16_t k4 = 11, k8 = 11 | 0x80, k15 = 11 | 0x100, kReserved = 11 | 0x180;
  int x = 256;
  auto sprite = [&](uint16_t mode) {
    b.draw_textured_rect(x, 288, 16, 8, 0, 0, 0, 490, mode);
    x += 20;
  };
  auto flush = [&] { b.clut_cache(kGrClutFlush, nullptr); };
  b.set_color_modulation(128, 128, 128, 1);
  // 4-bit after 8-bit at the same address: the 256 entries serve it.
  flush();
  palette(0x0421);
  sprite(k8);
  b.fill_rect(0, 490, 256, 1, 0x7FFF);
  sprite(k4);
  sprite(k8);
  // 8-bit after 4-bit reloads.
  flush();
  palette(0x1000);
  sprite(k4);
  palette(0x2000);
  sprite(k8);
  // A 15-bit or reserved-depth draw empties the cache.
  palette(0x3000);
  sprite(k15);
  sprite(k8);
  palette(0x4000);
  sprite(kReserved);
  sprite(k4);
  // Overwritten by a copy and by drawing, and a modulated triangle served
  // by the cache.
  palette(0x5000);
  sprite(k8);
  b.copy_rect(0, 0, 0, 490, 256, 1);
  sprite(k4);
  b.set_color_modulation(100, 140, 90, 0);
  b.draw_textured_triangle(x, 288, 0, 0, x + 16, 288, 16, 0, x, 296, 0, 8, 0, 490, k8);
  x += 20;
  b.draw_flat_rect(0, 490, 256, 1, 0x001F);
  b.draw_textured_triangle(x, 288, 0, 0, x + 16, 288, 16, 0, x, 296, 0, 8, 0, 490, k4);
  x += 20;
  b.set_color_modulation(128, 128, 128, 1);
  // A palette drawn (not uploaded) and then drawn over.
  flush();
  b.fill_rect(0, 490, 256, 1, 0x03E0);
  b.draw_gouraud_triangle(0, 490, 0x0000FF, 255, 490, 0xFF0000, 0, 491, 0x00FF00);
  sprite(k8);
  b.fill_rect(0, 490, 256, 1, 0x7C00);
  sprite(k4);
  // A sprite over its own palette keeps the palette it started with.
  palette(0x6000);
  flush();
  b.draw_textured_rect(0, 486, 16, 8, 0, 0, 0, 490, k4);
  sprite(k4);
  flush();
  sprite(k4);
  // Shaded lines whose colours land on exact halves (k/n = 1/2): 15 and 3
  // pixels, both ways, y-major, every channel; plain and dithered.
  for (int d = 0; d < 2; d++) {
    b.set_dither(d);
    const int y = 310 + d * 16;
    b.draw_shaded_line(256, y, 0x000000, 270, y, 0x0000FF);
    b.draw_shaded_line(278, y, 0x00FF00, 276, y, 0x000000);
    b.draw_shaded_line(280, y + 1, 0x7F7F7F, 282, y + 1, 0x000000);
    b.draw_shaded_line(290, y, 0x000000, 290, y + 6, 0xFFFFFF);
    b.draw_shaded_line(300, y, 0xFF00FF, 310, y + 3, 0x00FF00);
  }
  b.set_dither(0);
}

// The scene of a console's line capture (tests/data/hwdata/gpu-lines) as
// the GPU core hands its commands to a renderer (a polyline segment by
// segment, each with both ends): drawing area 320x240 at (0, 0) over a
// white VRAM, semi-transparency mode 0. Black flat lines of growing slope
// (x-major, y-major and short ones), fans of 64 lines of lengths 0..63 in
// flat (AAh,0,0) and shaded black to (FFh,0,0), plain and dithered, flat
// and shaded triangular polylines, opaque and semi-transparent, dithered,
// and a black circle of 16 segments.
inline void console_lines(const GpuRenderBackend& b) {
  plain_state(b, 0, 0, 1023, 511);
  b.fill_rect(0, 0, 1024, 512, 0x7FFF);
  b.set_draw_area(0, 0, 319, 239);
  for (int i = 0; i < 10; i++) {
    b.draw_line(16, 16 + 8 * i, 96, 16 + 9 * i, 0);
    b.draw_line(110 + 8 * i, 16, 110 + 9 * i, 96, 0);
  }
  for (int i = 0; i < 20; i++) b.draw_line(200, 16 + 4 * i, 200 + i, 17 + 4 * i, 0);
  for (int d = 0; d < 2; d++) {
    b.set_dither(d);
    for (int i = 0; i < 64; i++) {
      b.draw_line(16 + 68 * d, 100 + i, 16 + 68 * d + i, 100 + i, 0x0000AA);
      b.draw_shaded_line(16 + 68 * d, 166 + i, 0x000000, 16 + 68 * d + i, 166 + i, 0x0000FF);
    }
  }
  // The triangles, dithered: flat at y 100, shaded at y 140, the
  // semi-transparent ones 60 to the right.
  const int tx[4] = {150, 182, 182, 150}, ty[4] = {0, 0, 32, 0};
  const uint32_t tc[4] = {0x0000FF, 0x00FF00, 0xFFFF00, 0x6400D2};
  for (int semi = 0; semi < 2; semi++) {
    b.set_semi_transparency(semi, 0);
    const int dx = 60 * semi;
    for (int k = 0; k < 3; k++) {
      b.draw_line(tx[k] + dx, 100 + ty[k], tx[k + 1] + dx, 100 + ty[k + 1], 0x0000AA);
      b.draw_shaded_line(tx[k] + dx, 140 + ty[k], tc[k], tx[k + 1] + dx, 140 + ty[k + 1], tc[k + 1]);
    }
  }
  b.set_semi_transparency(0, 0);
  b.set_dither(0);
  static const int cx[17] = {228, 224, 216, 205, 195, 184, 176, 172, 172, 176, 184, 195, 205, 216, 224, 228, 228};
  static const int cy[17] = {205, 216, 224, 228, 228, 224, 216, 205, 195, 184, 176, 172, 172, 176, 184, 195, 205};
  for (int k = 0; k < 16; k++) b.draw_line(cx[k], cy[k], cx[k + 1], cy[k + 1], 0);
}

}  // namespace gpu_scene
