// GPU command processing and the software rasterizer: small GP0/GP1 streams
// rendered into VRAM, checked against pixels worked out by hand.
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_dma_ll.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/gpu/console_vram_capture.h"
#include "tests/gpu/gpu_scene_table.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint16_t pix(int x, int y) { return gpu_vram_peek(x, y); }

void upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) {
  gp0({0xA0000000u, (uint32_t)(y << 16 | x), (uint32_t)(h << 16 | w)});
  for (size_t i = 0; i < px.size(); i += 2) {
    uint32_t lo = px[i], hi = i + 1 < px.size() ? px[i + 1] : 0;
    gpu_write_gp0(lo | hi << 16);
  }
}

uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

// A 5-bit channel as the display widens it to 8 bits.
uint32_t widen(uint32_t c5) { return (c5 << 3) | (c5 >> 2); }

int count_set(int x0, int y0, int w, int h, uint16_t value) {
  int n = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) n += pix(x, y) == value;
  return n;
}

class Gpu : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_init();
    gpu_write_gp1(0x00000000);
    // Whole-VRAM drawing area.
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
  }
};

TEST_F(Gpu, ResetGivesDocumentedStatus) { EXPECT_EQ(gpu_read_gpustat(), 0x14802000u); }

TEST_F(Gpu, FillRoundsWidthToSixteenWrapsAndIgnoresMask) {
  gp0({0xE6000003u});  // mask set and check: the fill must ignore both
  upload(1008, 10, 1, 1, {0x8000});
  // x 1000 & 0x3F0 = 992; width 17 rounds to 32: columns 992..1023 and 0..-: no carry into y.
  gp0({0x02F808F8u, xy(1000, 10), xy(17, 2)});
  uint16_t c = 0x1F | 0x01 << 5 | 0x1F << 10;  // (F8, 08, F8) >> 3
  EXPECT_EQ(pix(992, 10), c);
  EXPECT_EQ(pix(1008, 10), c);
  EXPECT_EQ(pix(1023, 11), c);
  EXPECT_EQ(pix(991, 10), 0);
  EXPECT_EQ(pix(992, 12), 0);
  // Wrapping in y: a fill from line 510 with height 4 reaches lines 0 and 1.
  gp0({0x020000FFu, xy(0, 510), xy(16, 4)});
  EXPECT_EQ(pix(0, 511), 0x1F);
  EXPECT_EQ(pix(15, 1), 0x1F);
  EXPECT_EQ(pix(0, 2), 0);
  // Width 0 draws nothing.
  gp0({0x020000FFu, xy(0, 300), xy(0, 4)});
  EXPECT_EQ(pix(0, 300), 0);
}

// Size words as the GPU masks them: a fill's width 400h is 0 while 3F1h..3FFh
// round up to 400h, and its height keeps 9 bits (512 is 0); a copy's sizes
// are ((n - 1) & mask) + 1, so 0 is the maximum and 513 lines are one.
TEST_F(Gpu, FillAndCopySizeWordsAreMasked) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int written;  // red words on lines 100..511
  } cases[] = {
      {"fill width 400h", {0x020000FFu, xy(0, 300), xy(0x400, 1)}, 0},
      {"fill width 3F1h", {0x020000FFu, xy(0, 300), xy(0x3F1, 1)}, 1024},
      {"fill height 512", {0x020000FFu, xy(0, 300), xy(16, 512)}, 0},
      {"fill height 201h", {0x020000FFu, xy(0, 300), xy(16, 0x201)}, 16},
      {"copy width 401h", {0x80000000u, xy(0, 0), xy(0, 300), xy(0x401, 1)}, 1},
      {"copy height 513", {0x80000000u, xy(0, 0), xy(0, 300), xy(4, 513)}, 4},
      {"copy width 0", {0x80000000u, xy(0, 0), xy(0, 300), xy(0, 1)}, 16},
  };
  for (const Case& c : cases) {
    gpu_init();
    gpu_write_gp1(0);
    gp0({0x020000FFu, xy(0, 0), xy(16, 1)});  // the copies' source: 16 red words on line 0
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(count_set(0, 100, 1024, 412, 0x1F), c.written) << c.what;
  }
}

TEST_F(Gpu, TriangleOwnsTopAndLeftEdgesOnly) {
  gp0({0x200000F8u, xy(0, 0), xy(4, 0), xy(0, 4)});
  // Rows hold 4, 3, 2, 1 pixels: the hypotenuse (bottom-right edge) is excluded.
  const int widths[4] = {4, 3, 2, 1};
  for (int y = 0; y < 4; y++) {
    EXPECT_EQ(count_set(0, y, 8, 1, 0x1F), widths[y]) << "row " << y;
    EXPECT_EQ(pix(widths[y] - 1, y), 0x1F);
  }
  EXPECT_EQ(count_set(0, 4, 8, 4, 0x1F), 0);
  // A quad splits into two triangles that share their diagonal without gap or overlap.
  gp0({0x2A000000u | 0x0000F8u, xy(10, 10), xy(14, 10), xy(10, 14), xy(14, 14)});  // semi mode 0 over black
  EXPECT_EQ(count_set(10, 10, 6, 6, 0x0F), 16);
}

TEST_F(Gpu, OffsetClipAndOversizedPolygons) {
  gp0({0xE5000000u | 7u << 11 | 5u});
  gp0({0x6800F800u, xy(0, 0)});  // 1x1 rect at the offset
  EXPECT_EQ(pix(5, 7), 0x1F << 5);
  gp0({0xE5000000u | 0x7FEu << 11 | 0x7FFu});  // offset (-1, -2)
  gp0({0x6800F800u, xy(5, 5)});
  EXPECT_EQ(pix(4, 3), 0x1F << 5);
  gp0({0xE5000000u});
  gp0({0xE3000000u | 10u << 10 | 10u, 0xE4000000u | 12u << 10 | 12u});
  gp0({0x600000F8u, xy(0, 0), xy(20, 20)});
  EXPECT_EQ(count_set(0, 0, 20, 20, 0x1F), 9);
  EXPECT_EQ(pix(10, 10), 0x1F);
  EXPECT_EQ(pix(12, 12), 0x1F);
  gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
  // 1024 columns wide: not drawn at all; 1023 wide is drawn.
  gp0({0x200000F8u, xy(-512, 100), xy(512, 100), xy(0, 110)});
  EXPECT_EQ(count_set(0, 100, 1024, 10, 0x1F), 0);
  gp0({0x200000F8u, xy(-511, 100), xy(512, 100), xy(0, 110)});
  EXPECT_GT(count_set(0, 100, 1024, 10, 0x1F), 0);
}

TEST_F(Gpu, GouraudInterpolatesAndDithers) {
  // Red rises 10 per column: 160 at x=16.
  auto draw = [](bool dither) {
    gp0({0xE1000000u | (dither ? 0x200u : 0u)});
    gp0({0x30000000u, xy(0, 0), 0x0000A0u, xy(16, 0), 0x000000u, xy(0, 16)});
  };
  draw(false);
  EXPECT_EQ(pix(0, 0), 0);
  EXPECT_EQ(pix(3, 0), 30 >> 3);
  EXPECT_EQ(pix(4, 0), 40 >> 3);
  EXPECT_EQ(pix(4, 1), 40 >> 3);
  draw(true);
  EXPECT_EQ(pix(4, 0), (40 - 4) >> 3);  // matrix offset -4 at (0,0) of each 4x4 block
  EXPECT_EQ(pix(4, 1), (40 + 2) >> 3);
  EXPECT_EQ(pix(2, 0), (20 - 3) >> 3);
  // Flat untextured polygons never dither.
  gp0({0x20000028u, xy(100, 0), xy(110, 0), xy(100, 10)});
  EXPECT_EQ(pix(100, 0), 40 >> 3);
}

class GpuTexture : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    // CLUT at (0, 256): 0 transparent, red, semi-flagged green, blue.
    upload(0, 256, 4, 1, {0x0000, 0x001F, 0x83E0, 0x7C00});
    upload(64, 0, 1, 1, {0x3210});          // 4-bit page 1: indices 0,1,2,3
    upload(128, 0, 1, 1, {0x0201});         // 8-bit page 2: indices 1,2
    upload(192, 0, 2, 1, {0x1234, 0x8421});  // 15-bit page 3
    upload(100, 100, 8, 1, std::vector<uint16_t>(8, 0x0421));
  }
  static constexpr uint32_t kClut = 256u << 6;
};

TEST_F(GpuTexture, ClutDepthsAndTransparentTexel) {
  struct Case {
    uint32_t e1;
    int width;
    std::vector<uint16_t> want;
  } cases[] = {
      {0x001, 4, {0x0421, 0x001F, 0x83E0, 0x7C00}},  // 4-bit: texel 0 leaves VRAM alone
      {0x082, 2, {0x001F, 0x83E0}},                  // 8-bit
      {0x103, 2, {0x1234, 0x8421}},                  // 15-bit direct
  };
  for (const Case& c : cases) {
    upload(100, 100, 8, 1, std::vector<uint16_t>(8, 0x0421));
    gp0({0xE1000000u | c.e1, 0x65000000u, xy(100, 100), kClut << 16, xy(c.width, 1)});
    for (int i = 0; i < c.width; i++) EXPECT_EQ(pix(100 + i, 100), c.want[i]) << "e1 " << c.e1 << " u " << i;
  }
}

TEST_F(GpuTexture, PolygonTexpageAttributeAndModulation) {
  // Raw textured quad with the 4-bit page given in the polygon's own
  // attribute; the attribute's bits 9 and 10 do not reach the draw mode.
  gp0({0xE1000600u});
  gp0({0x2D000000u, xy(200, 0), kClut << 16 | 0x0000, xy(204, 0), 0x0001u << 16 | 0x0004, xy(200, 1),
       0x0000u << 16 | 0x0100, xy(204, 1), 0x0104});
  EXPECT_EQ(pix(201, 0), 0x001F);
  EXPECT_EQ(pix(203, 0), 0x7C00);
  EXPECT_EQ(gpu_read_gpustat() & 0x7FF, 0x601u);  // the attribute updated the draw mode page
  // The attribute's bit 11 is the draw mode's bit 11 (GPUSTAT.15) while GP1(09h) allows it; its bits 12-13
  // do not set the flips.
  gpu_write_gp1(0x09000001u);
  gp0({0x2D000000u, xy(200, 4), kClut << 16, xy(204, 4), 0x3801u << 16 | 0x0004, xy(200, 5), 0x0100, xy(204, 5),
       0x0104});
  EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, 1u);
  gp0({0x7D000000u, xy(210, 4), kClut << 16});  // 16x16 sprite, u 0: unflipped, texels in order
  EXPECT_EQ(pix(211, 4), 0x001F);
  // Modulated rectangle: 0x40 halves the red texel (31*64/128 = 15.5 -> 15), 0xFF saturates.
  gp0({0xE1000001u, 0x64000040u, xy(300, 0), kClut << 16 | 1, xy(1, 1)});
  EXPECT_EQ(pix(300, 0), 15);
  gp0({0x640000FFu, xy(301, 0), kClut << 16 | 1, xy(1, 1)});
  EXPECT_EQ(pix(301, 0), 31);
}

TEST_F(GpuTexture, SemiTransparencyOnlyForFlaggedTexels) {
  upload(100, 100, 4, 1, std::vector<uint16_t>(4, 0x4210));  // 16,16,16 behind
  // Semi rect, mode 1 (B+F): red texel (no flag) is copied, green (flagged) adds.
  gp0({0xE1000021u, 0x67000000u, xy(100, 100), kClut << 16, xy(4, 1)});
  EXPECT_EQ(pix(101, 100), 0x001F);
  EXPECT_EQ(pix(102, 100), 0x8000 | 16 | 31 << 5 | 16 << 10);
}

TEST(GpuBlend, SemiTransparencyModes) {
  gpu_init();
  gpu_write_gp1(0);
  gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
  struct Case {
    uint16_t back;
    uint32_t front24;
    int mode;
    uint16_t want;
  } cases[] = {
      {16 | 16 << 5 | 16 << 10, 0x404040, 0, 12 | 12 << 5 | 12 << 10},
      {16 | 16 << 5 | 16 << 10, 0x404040, 1, 24 | 24 << 5 | 24 << 10},
      {16 | 16 << 5 | 16 << 10, 0x404040, 2, 8 | 8 << 5 | 8 << 10},
      {16 | 16 << 5 | 16 << 10, 0x404040, 3, 18 | 18 << 5 | 18 << 10},
      {31 | 4 << 5, 0x0040F8, 1, 31 | 12 << 5},  // saturates at 31
      {4 | 31 << 5, 0x0000F8, 2, 31 << 5},                  // clamps at 0
  };
  for (const Case& c : cases) {
    upload(0, 0, 1, 1, {c.back});
    gp0({0xE1000000u | (uint32_t)c.mode << 5, 0x6A000000u | c.front24, xy(0, 0)});
    EXPECT_EQ(pix(0, 0), c.want) << "mode " << c.mode;
  }
}

TEST_F(Gpu, MaskSetAndCheck) {
  gp0({0xE6000001u, 0x600000F8u, xy(0, 0), xy(2, 1)});
  EXPECT_EQ(pix(0, 0), 0x801F);
  gp0({0xE6000002u, 0x60F80000u, xy(1, 0), xy(2, 1)});
  EXPECT_EQ(pix(1, 0), 0x801F);  // protected
  EXPECT_EQ(pix(2, 0), 0x7C00);
  // Uploads and copies obey the same rules.
  upload(0, 0, 3, 1, {0x1111, 0x2222, 0x3333});
  EXPECT_EQ(pix(0, 0), 0x801F);
  EXPECT_EQ(pix(2, 0), 0x3333);
  gp0({0xE6000001u});
  upload(3, 0, 1, 1, {0x0001});
  EXPECT_EQ(pix(3, 0), 0x8001);
  gp0({0x80000000u, xy(2, 0), xy(11, 0), xy(1, 1)});
  EXPECT_EQ(pix(11, 0), 0xB333);
  gp0({0xE6000000u, 0x80000000u, xy(3, 0), xy(10, 0), xy(1, 1)});
  EXPECT_EQ(pix(10, 0), 0x8001);
}

TEST_F(Gpu, TextureWindowRepeatsAndOffsets) {
  std::vector<uint16_t> row(16);
  for (int i = 0; i < 16; i++) row[i] = (uint16_t)(0x100 + i);
  upload(192, 0, 16, 1, row);
  // Mask x = 1 (8-texel bit), offset x = 1: u 0 and 1 read texels 8 and 9.
  gp0({0xE1000103u, 0xE2000000u | 1u | 1u << 10, 0x65000000u, xy(0, 50), 0, xy(2, 1)});
  EXPECT_EQ(pix(0, 50), 0x108);
  EXPECT_EQ(pix(1, 50), 0x109);
  // Mask only: u 9 folds down to 1.
  gp0({0xE2000001u, 0x65000000u, xy(0, 51), 9, xy(1, 1)});
  EXPECT_EQ(pix(0, 51), 0x101);
  gp0({0xE2000000u});
  // X-flip walks the texture backwards from u + 1.
  gp0({0xE1001103u, 0x65000000u, xy(0, 52), 3, xy(4, 1)});
  EXPECT_EQ(pix(0, 52), 0x104);
  EXPECT_EQ(pix(3, 52), 0x101);
}

// Texture pages and palettes that run past VRAM's right edge go on at
// column 0 of the same line.
TEST_F(Gpu, TexturesAndPalettesPastTheRightEdgeWrapToColumnZero) {
  std::vector<uint16_t> edge(8);
  for (int i = 0; i < 8; i++) edge[i] = (uint16_t)(0x100 + i);
  upload(1020, 0, 8, 1, edge);  // columns 1020..1023, then 0..3 of line 0
  std::vector<uint16_t> clut(16);
  for (int i = 0; i < 16; i++) clut[i] = (uint16_t)(0x1000 + i);
  upload(0, 256, 16, 1, clut);
  upload(64, 10, 2, 1, {0x1414, 0x1414});  // 8-bit page 1, line 10: index 14h
  const uint32_t clut0 = 256u << 6, clut_edge = (256u << 6 | 1008u / 16) << 16;
  struct Case {
    const char* what;
    uint32_t e1, uv_clut;
    uint16_t want[4];
  } cases[] = {
      // 15-bit page 15 (x 960): u 64 is column 1024, that is 0.
      {"15-bit page", 0x10F, 62, {0x102, 0x103, 0x104, 0x105}},
      // 8-bit page 15: u 126..129 are the bytes of columns 1023 and 0.
      {"8-bit page", 0x08F, 126 | clut0 << 16, {0x1003, 0x1001, 0x1004, 0x1001}},
      // A 256-colour palette at x 1008: entry 14h is column 4.
      {"8-bit palette", 0x081, 10u << 8 | clut_edge, {0x1004, 0x1004, 0x1004, 0x1004}},
  };
  for (const Case& c : cases) {
    gp0({0xE1000000u | c.e1, 0x65000000u, xy(0, 100), c.uv_clut, xy(4, 1)});
    for (int i = 0; i < 4; i++) EXPECT_EQ(pix(i, 100), c.want[i]) << c.what << " texel " << i;
  }
}

TEST_F(Gpu, LinesIncludeBothEndsAndPolylinesStopAtTerminator) {
  gp0({0x400000F8u, xy(0, 0), xy(3, 2)});
  EXPECT_EQ(pix(0, 0), 0x1F);
  EXPECT_EQ(pix(3, 2), 0x1F);
  EXPECT_EQ(count_set(0, 0, 5, 5, 0x1F), 4);
  gp0({0x4800F800u, xy(10, 10), xy(12, 10), xy(12, 12), 0x55555555u});
  EXPECT_EQ(count_set(10, 10, 4, 4, 0x1F << 5), 5);
  EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 1u);
  // After the terminator the next word is a command again.
  gp0({0x68F80000u, xy(20, 20)});
  EXPECT_EQ(pix(20, 20), 0x7C00);
  // Shaded polyline, terminator where a colour word would stand.
  gp0({0x58000000u, xy(30, 0), 0x0000F8u, xy(32, 0), 0x000000u, xy(32, 2), 0x50005000u});
  EXPECT_EQ(pix(30, 0), 0);
  EXPECT_EQ(pix(31, 0), 124 >> 3);
  EXPECT_EQ(pix(32, 0), 31);
  EXPECT_EQ(pix(32, 1), 124 >> 3);
  // Lines dither whenever the draw mode says so, flat ones too.
  gp0({0xE1000200u, 0x40000028u, xy(40, 0), xy(40, 0)});
  EXPECT_EQ(pix(40, 0), (40 - 4) >> 3);
}

// A shaded line's colour steps from its first end in 12 fraction bits with
// a half-unit bias, by (c1 - c0) / n truncated toward zero: an exact half
// goes up where the step is exact (2, 4 and 6 steps) and down where the
// truncated step falls short of it (pixel 7 of 14 steps), in either
// direction and dithered too.
TEST_F(Gpu, ShadedLineColoursStepInFixedPoint) {
  struct Case {
    const char* what;
    uint32_t e1;  // dither bit
    int x0, y0;
    uint32_t c0;
    int x1, y1;
    uint32_t c1;
    std::vector<uint16_t> want;  // pixels 0..n along the major axis
  } cases[] = {
      // 0, 18, 36, 55, ..., 127 at pixel 7, ..., 255.
      {"15 pixels black to red", 0, 0, 10, 0x000000, 14, 10, 0x0000FF,
       {0, 2, 4, 6, 9, 11, 13, 15, 18, 20, 22, 25, 27, 29, 31}},
      // Row 14 & 3 = 2: offsets -3, 1, -4, 0 from x 0.
      {"15 pixels dithered", 0x200, 0, 14, 0x000000, 14, 14, 0x0000FF,
       {0, 2, 4, 6, 8, 11, 13, 15, 17, 20, 22, 25, 27, 29, 31}},
      {"3 pixels, the half at 1 goes up", 0, 0, 20, 0x000000, 2, 20, 0x0000FF, {0, 16, 31}},
      // 64, 128, 191.25 -> 191.
      {"5 pixels", 0, 0, 22, 0x000000, 4, 22, 0x0000FF, {0, 8, 16, 23, 31}},
      {"green from 127 down to 0 over 3", 0, 0, 24, 0x007F00, 2, 24, 0x000000, {15 << 5, 8 << 5, 0}},
      {"blue 255 down to 0, right to left", 0, 2, 26, 0xFF0000, 0, 26, 0x000000, {0, 16 << 10, 31 << 10}},
      {"y-major 7 pixels, the half at 3", 0, 40, 0, 0x000000, 40, 6, 0x0000FF, {0, 5, 10, 16, 21, 26, 31}},
  };
  for (const Case& c : cases) {
    gp0({0x02000000u, xy(0, 0), xy(64, 64)});
    gp0({0xE1000000u | c.e1, 0x50000000u | c.c0, xy(c.x0, c.y0), c.c1, xy(c.x1, c.y1)});
    const bool x_major = std::abs(c.x1 - c.x0) >= std::abs(c.y1 - c.y0);
    for (size_t k = 0; k < c.want.size(); k++) {
      const int x = x_major ? std::min(c.x0, c.x1) + int(k) : c.x0, y = x_major ? c.y0 : std::min(c.y0, c.y1) + int(k);
      EXPECT_EQ(pix(x, y), c.want[k]) << c.what << " at " << x << "," << y;
    }
  }
}

// A console's VRAM after drawing a scene of lines (tests/data/hwdata/
// gpu-lines): every pixel of the 320x240 drawing area, the shaded lines'
// colours above all, comes out of the software renderer the same.
TEST(GpuConsoleLines, SceneMatchesTheConsoleCapture) {
  std::vector<uint16_t> console;
  std::string err;
  ASSERT_TRUE(read_console_vram(std::string(KESTROVA_HWDATA_DIR) + "/gpu-lines/console-vram.png", &console, &err))
      << err;
  std::vector<uint16_t> vram(1024 * 512, 0);
  sw_renderer_init(vram.data());
  gpu_scene::console_lines(SW_BACKEND);
  int wrong = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      const uint16_t got = vram[size_t(y * 1024 + x)] & 0x7FFF, want = console[size_t(y * 1024 + x)];
      if (got != want && wrong++ < 8)
        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got << ", the console " << want;
    }
  EXPECT_EQ(wrong, 0) << "pixels unlike the console's";
}

// The CLUT cache remembers its address and how many entries it loaded (16
// for a 4-bit draw, 256 for an 8-bit one). Each case draws a 1x1 sprite of
// the page at x 512 (word 0005h: index 5 at 4 and 8 bits), overwrites the
// palette at (0, 500) with white, then draws the sprite again: 0105h is the
// cached entry 5, 7FFFh the palette reloaded.
TEST_F(Gpu, ClutCacheAcrossDepths) {
  // Draw modes (page x 512 at 4 bits, 8 bits, 15 bits, reserved); with
  // kSet only set, else a sprite is drawn in them.
  const uint32_t k4 = 0xE1000008u, k8 = 0xE1000088u, k15 = 0xE1000108u, kReserved = 0xE1000188u, kSet = 1u << 23;
  struct Case {
    const char* what;
    std::vector<uint32_t> before, between;  // before and after the fill; the last mode draws the checked sprite
    uint16_t want;
  } cases[] = {
      {"4-bit after 8-bit at the same address keeps the 256 entries", {k8}, {k4}, 0x0105},
      {"8-bit after 8-bit keeps them", {k8}, {k8}, 0x0105},
      {"8-bit after 4-bit reloads", {k4}, {k8}, 0x7FFF},
      {"4-bit after 4-bit after 8-bit keeps them", {k8, k4}, {k4}, 0x0105},
      {"8-bit after 4-bit after 8-bit keeps them", {k8, k4}, {k8}, 0x0105},
      {"after a 15-bit draw the palette reloads", {k8}, {k15, k8}, 0x7FFF},
      {"after a reserved-depth draw the palette reloads", {k8}, {kReserved, k4}, 0x7FFF},
      {"a draw-mode change alone reloads nothing", {k8}, {k15 | kSet, k4}, 0x0105},
  };
  std::vector<uint16_t> palette(256);
  for (int i = 0; i < 256; i++) palette[size_t(i)] = uint16_t(0x0100 + i);
  const uint32_t sprite_clut = (500u << 6) << 16;
  for (const Case& c : cases) {
    upload(512, 0, 1, 1, {0x0005});
    upload(0, 500, 256, 1, palette);
    gp0({0x01000000u});
    for (uint32_t mode : c.before) gp0({mode, 0x6D000000u, xy(0, 0), sprite_clut});
    gp0({0x02FFFFFFu, xy(0, 500), xy(256, 1)});
    for (uint32_t mode : c.between) {
      gp0({mode & ~kSet});
      if (!(mode & kSet)) gp0({0x6D000000u, xy(0, 1), sprite_clut});
    }
    EXPECT_EQ(pix(0, 1), c.want) << c.what;
  }
}

// GP0(E1h) bit 11 (texture disable) and a textured polygon's texpage bit 11
// reach GPUSTAT bit 15 only while GP1(09h) allows it; the bit is written as
// 0 otherwise. Turning the permission off keeps a bit already set until the
// next E1h write. A texpage attribute changes GPUSTAT bits 0-8 and 15, never
// 9 and 10.
TEST_F(Gpu, TextureDisableBitNeedsItsPermission) {
  // A textured triangle with texpage attribute `page`.
  auto polygon = [](uint32_t page) {
    gp0({0x24808080u, xy(0, 0), 0, xy(1, 0), page << 16, xy(0, 1), 0});
  };
  struct Step {
    const char* what;
    int64_t gp1;  // written first, -1 none
    int e1;       // E1 bits written next, -1 none
    int page;     // texpage attribute drawn next, -1 none
    uint32_t want;  // GPUSTAT bits 0-10 and 15
  } steps[] = {
      {"E1 0FFFh without permission", -1, 0x0FFF, -1, 0x07FF},
      {"permission given", 0x09000001, 0x0FFF, -1, 0x87FF},
      {"permission taken back keeps the bit", 0x09000000, -1, -1, 0x87FF},
      {"the next E1 clears it", -1, 0x0FFF, -1, 0x07FF},
      {"texpage 0800h without permission", -1, 0x0600, 0x0800, 0x0600},
      {"texpage 09FFh with permission, bits 9-10 stay", 0x09000001, 0x0600, 0x09FF, 0x87FF},
      {"texpage 0000h clears bits 0-8 and 15, not 9-10", -1, -1, 0x0000, 0x0600},
      {"GP1(00h) leaves the permission", 0x00000000, 0x0800, -1, 0x8000},
  };
  for (const Step& st : steps) {
    if (st.gp1 >= 0) gpu_write_gp1(uint32_t(st.gp1));
    if (st.e1 >= 0) gpu_write_gp0(0xE1000000u | uint32_t(st.e1));
    if (st.page >= 0) polygon(uint32_t(st.page));
    EXPECT_EQ(gpu_read_gpustat() & 0x87FFu, st.want) << st.what;
  }
}

TEST_F(Gpu, RectangleSizes) {
  struct Case {
    uint32_t cmd;
    int size;
  } cases[] = {{0x68, 1}, {0x70, 8}, {0x78, 16}};
  int x = 0;
  for (const Case& c : cases) {
    gp0({c.cmd << 24 | 0xF8u, xy(x, 200)});
    EXPECT_EQ(count_set(x, 200, 20, 20, 0x1F), c.size * c.size);
    x += 20;
  }
}

TEST_F(Gpu, CopiesWrapAtVramEdges) {
  std::vector<uint16_t> src(8);
  for (int i = 0; i < 8; i++) src[i] = (uint16_t)(i + 1);
  upload(1020, 0, 8, 1, src);  // columns 1020..1023 then 0..3 of the same line
  EXPECT_EQ(pix(1023, 0), 4);
  EXPECT_EQ(pix(0, 0), 5);
  EXPECT_EQ(pix(0, 1), 0);
  gp0({0x80000000u, xy(1020, 0), xy(1022, 511), xy(8, 2)});
  EXPECT_EQ(pix(1022, 511), 1);
  EXPECT_EQ(pix(1023, 511), 2);
  EXPECT_EQ(pix(0, 511), 3);
  EXPECT_EQ(pix(5, 511), 8);
  EXPECT_EQ(pix(0, 0), 0);  // the copy's second line (source line 1, zeros) wraps onto line 0
}

TEST_F(Gpu, VramReadThroughGpuread) {
  upload(1023, 511, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(pix(1023, 511), 1);
  EXPECT_EQ(pix(1, 511), 3);
  EXPECT_EQ(pix(1, 0), 6);
  EXPECT_EQ(pix(1, 1), 9);
  gp0({0xC0000000u, xy(1023, 511), xy(3, 3)});
  EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 1u);
  std::vector<uint32_t> got;
  for (int i = 0; i < 5; i++) got.push_back(gpu_read_gpuread());
  EXPECT_EQ(got, (std::vector<uint32_t>{1 | 2 << 16, 3 | 4 << 16, 5 | 6 << 16, 7 | 8 << 16, 9}));
  EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 0u);
  // GPUREAD then keeps the last word until something latches a new one.
  EXPECT_EQ(gpu_read_gpuread(), 9u);
}

TEST_F(Gpu, StatusBitsFollowRegisters) {
  struct Case {
    uint32_t write;
    bool is_gp0;
    uint32_t mask, want;
  } cases[] = {
      {0xE100073Fu, true, 0x7FF, 0x73F},
      // Bit 11 (texture disable) is written as 0 while GP1(09h) does not allow
      // it (see TextureDisableBitNeedsItsPermission); the flip bits 12-13 read
      // back nowhere.
      {0xE1003800u, true, 0xFFFF, 1u << 13},
      {0xE6000003u, true, 3u << 11, 3u << 11},
      {0x03000000u, false, 1u << 23, 0},
      {0x08000001u, false, 0x7F0000u, 1u << 17},
      {0x08000040u, false, 0x7F0000u, 1u << 16},
      {0x0800003Eu, false, 0x7F0000u, 0xFu << 19 | 2u << 17},
      {0x04000002u, false, 3u << 29 | 1u << 25, 2u << 29 | 1u << 25},
      {0x04000003u, false, 3u << 29 | 1u << 25, 3u << 29},
  };
  for (const Case& c : cases) {
    if (c.is_gp0)
      gpu_write_gp0(c.write);
    else
      gpu_write_gp1(c.write);
    EXPECT_EQ(gpu_read_gpustat() & c.mask, c.want) << std::hex << c.write;
  }
  // A half-received packet drops the command-ready bit.
  gpu_write_gp0(0x20000000u);
  EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 0u);
  gp0({xy(0, 0), xy(1, 0), xy(0, 1)});
  EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 1u);
  // GP0(1Fh) raises the GPU interrupt, GP1(02h) acknowledges it.
  gpu_write_gp0(0x1F000000u);
  EXPECT_EQ(gpu_read_gpustat() >> 24 & 1, 1u);
  EXPECT_TRUE(psx_irq_stat() & (1u << kIrqGpu));
  gpu_write_gp1(0x02000000u);
  EXPECT_EQ(gpu_read_gpustat() >> 24 & 1, 0u);
  // 480-line interlace: the field bits flip at each VBlank (read in the picture, past the blank).
  gpu_write_gp1(0x08000025u);
  interrupts_set_cycles_since_vblank(40 * g_psx_hblank_cycles);
  uint32_t before = gpu_read_gpustat();
  gpu_vblank_tick();
  EXPECT_EQ((gpu_read_gpustat() ^ before) & (1u << 31 | 1u << 13), 1u << 31 | 1u << 13);
  interrupts_set_cycles_since_vblank(0);
}

TEST_F(Gpu, DmaReadyDropsOnlyWhileVerticesAreDue) {
  gpu_write_gp1(0x04000002u);  // DMA request (bit 25) follows the block-ready bit 28
  struct Case {
    std::vector<uint32_t> words;
    uint32_t want;  // bits 25, 26 and 28 after the words
  } cases[] = {
      {{}, 1u << 25 | 1u << 26 | 1u << 28},
      {{0x20000000u}, 0},                           // triangle: from its command word
      {{0x38000000u, xy(0, 0), 0, xy(1, 0)}, 0},    // shaded quad, half sent
      {{0x40000000u, xy(0, 0)}, 0},                 // line
      {{0x48000000u, xy(0, 0), xy(1, 1)}, 0},       // polyline before its terminator
      {{0x60000000u}, 1u << 25 | 1u << 28},         // rectangle parameters: still ready for blocks
      {{0x80000000u, xy(0, 0)}, 1u << 25 | 1u << 28},
      {{0xA0000000u, xy(0, 0), xy(4, 1)}, 1u << 25 | 1u << 28},  // upload data phase
  };
  for (const Case& c : cases) {
    gpu_write_gp1(0x01000000u);
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 25 | 1u << 26 | 1u << 28), c.want) << std::hex << c.words[0];
  }
  // GP1(08h) bit 7 reads back in bit 14.
  gpu_write_gp1(0x08000080u);
  EXPECT_EQ(gpu_read_gpustat() >> 14 & 1, 1u);
}

TEST_F(Gpu, OddLineBitChangesPerScanlineIn240LineModesAndReadsZeroInVblank) {
  // The blank runs from the VBlank interrupt for the frame's lines minus
  // the vertical display range's: 263 - 240 = 23 lines after a reset (NTSC).
  struct Case {
    uint32_t mode;    // GP1(08h)
    uint32_t vrange;  // GP1(07h), 0: the reset range 16..256
    uint32_t line;    // scanlines since the VBlank
    uint32_t want;
  } cases[] = {
      {0x01, 0, 0, 0},   {0x01, 0, 21, 0},  {0x01, 0, 22, 0},   // 240 lines: blank
      {0x01, 0, 23, 0},  {0x01, 0, 24, 1},  {0x01, 0, 25, 0},   // the picture's lines 0, 1, 2
      {0x21, 0, 33, 0},  {0x21, 0, 34, 1},                      // 240 lines, interlaced
      {0x25, 0, 33, 0},  {0x25, 0, 34, 0},                      // 480 lines: the field, not the line
      {0x09, 35u | 291u << 10, 57, 0},                          // PAL, 256 lines: 314 - 256 = 58 blank
      {0x09, 35u | 291u << 10, 58, 0},  {0x09, 35u | 291u << 10, 59, 1},
      {0x01, 100u | 100u << 10, 101, 0},                        // an empty range blanks the frame
  };
  for (const Case& c : cases) {
    gpu_write_gp1(0x08000000u | c.mode);
    gpu_write_gp1(0x07000000u | (c.vrange ? c.vrange : 16u | 256u << 10));
    interrupts_set_cycles_since_vblank(c.line * g_psx_hblank_cycles + 5);
    EXPECT_EQ(gpu_read_gpustat() >> 31, c.want) << std::hex << c.mode << " line " << std::dec << c.line;
  }
  // In 480-line mode the bit follows the field across a VBlank, and still
  // reads 0 in the blank.
  gpu_write_gp1(0x08000025u);
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);
  const uint32_t field = (gpu_read_gpustat() >> 13) & 1;
  gpu_vblank_tick();
  for (uint32_t line : {33u, 34u}) {
    interrupts_set_cycles_since_vblank(line * g_psx_hblank_cycles + 5);
    EXPECT_EQ(gpu_read_gpustat() >> 31, field ^ 1) << "line " << line;
  }
  interrupts_set_cycles_since_vblank(5);
  EXPECT_EQ(gpu_read_gpustat() >> 31, 0u);
  interrupts_set_cycles_since_vblank(0);
}

TEST_F(Gpu, DisplayModeSetsTheFrameTiming) {
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
  gpu_write_gp1(0x08000009u);  // 320 wide, PAL
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  EXPECT_EQ(g_psx_vblank_cycles, (uint32_t)kFrameCyclesPal);
  std::vector<uint8_t> pal(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(pal.data()), pal.size());
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
  ASSERT_EQ(gpu_snapshot_read(pal.data(), (uint32_t)pal.size()), 1);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  gpu_write_gp1(0x00000000u);  // reset: NTSC again
  EXPECT_EQ(g_psx_vblank_cycles, (uint32_t)kFrameCyclesNtsc);
}

TEST_F(Gpu, CommandBufferResetAbandonsHalfReceivedWork) {
  for (uint32_t start : {0xA0000000u, 0x38000000u, 0x48000000u}) {
    gpu_write_gp0(start);
    gp0({xy(0, 0), xy(2, 2)});  // upload header, or the first vertices
    gpu_write_gp1(0x01000000u);
    EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 1u);
    gp0({0x6800F800u, xy(7, 7)});  // parsed as a new command
    EXPECT_EQ(pix(7, 7), 0x1F << 5) << std::hex << start;
    gpu_write_gp0(0x02000000u);
    gp0({xy(0, 0), xy(16, 8)});
  }
}

TEST_F(Gpu, ResetKeepsTheUploadWordsAlreadyReceived) {
  // A 4x2 upload cut off after three words: the first row and half the
  // second are in VRAM, the rest stays as it was. With the mask check on,
  // a protected pixel stays protected; the mask-set bit marks what is written.
  struct Case {
    uint32_t reset;  // GP1 word
    uint32_t mask;   // GP0(E6h) bits
    uint16_t want[8];
  } cases[] = {
      {0x01000000u, 0, {1, 2, 3, 4, 5, 6, 0x8007, 0x8007}},
      {0x00000000u, 0, {1, 2, 3, 4, 5, 6, 0x8007, 0x8007}},
      {0x01000000u, 3, {0x8001, 0x8007, 0x8003, 0x8004, 0x8005, 0x8006, 0x8007, 0x8007}},
  };
  for (const Case& c : cases) {
    gpu_write_gp1(0x00000000u);
    gp0({0xE6000000u});
    upload(100, 50, 4, 2, {0, 0x8007, 0, 0, 0, 0, 0x8007, 0x8007});
    gp0({0xE6000000u | c.mask, 0xA0000000u, xy(100, 50), xy(4, 2), 1u | 2u << 16, 3u | 4u << 16, 5u | 6u << 16});
    gpu_write_gp1(c.reset);
    EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 1u);
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(pix(100 + i % 4, 50 + i / 4), c.want[i]) << std::hex << c.reset << " mask " << c.mask << " pixel " << i;
  }
}

TEST_F(Gpu, ShadedQuadCaptureRecordsArmedQuadsOnly) {
  gp0({0x38000000u, xy(0, 0), 0x112233u, xy(4, 0), 0x445566u, xy(0, 4), 0x778899u, xy(4, 4)});
  gpu_arm_shaded_quad_capture();
  gp0({0xE5000000u | 1u << 11 | 2u});
  gp0({0x38000001u, xy(0, 0), 0x112233u, xy(4, 0), 0x445566u, xy(0, 4), 0x778899u, xy(4, 4)});
  gp0({0x30000000u, xy(0, 0), 0x112233u, xy(4, 0), 0x445566u, xy(0, 4)});  // a triangle is not a quad
  const GpuShadedQuad* q = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&q), 1u);
  EXPECT_EQ(q[0].x[1], 6);
  EXPECT_EQ(q[0].y[2], 5);
  EXPECT_EQ(q[0].colour[0], 1u);
  EXPECT_EQ(q[0].colour[3], 0x778899u);
  gp0({0x38000000u, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4), 0, xy(4, 4)});
  EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 1u);
}

TEST_F(Gpu, WritesMarkTheVramLinesTheyTouch) {
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
  gp0({0x600000F8u, xy(0, 10), xy(4, 3)});         // lines 10-12
  upload(0, 511, 1, 2, {1, 2});                      // lines 511 and 0
  gp0({0x80000000u, xy(0, 0), xy(0, 100), xy(1, 1)});  // line 100
  gp0({0x200000F8u, xy(0, 200), xy(4, 202), xy(0, 204)});  // lines 200-204
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3u + 2u + 1u + 5u);
  const uint64_t* m = gpu_vram_dirty_mask();
  EXPECT_EQ(m[0], 1ull | 7ull << 10);
  EXPECT_EQ(m[1] >> 36 & 1, 1u);
  EXPECT_EQ(m[7] >> 63, 1u);
  EXPECT_EQ(m[3] >> 8 & 0x1F, 0x1Fu);
  // Across words of the mask, and most of VRAM wrapping at the bottom.
  gpu_vram_dirty_clear();
  gp0({0x600000F8u, xy(0, 60), xy(4, 10)});  // lines 60-69
  EXPECT_EQ(m[0], 0xFull << 60);
  EXPECT_EQ(m[1], 0x3Full);
  gpu_vram_dirty_clear();
  gp0({0x02000000u, xy(0, 400), xy(16, 300)});  // lines 400-511 and 0-187
  EXPECT_EQ(gpu_vram_dirty_row_count(), 300u);
  EXPECT_EQ(m[2], (1ull << 60) - 1);
  EXPECT_EQ(m[6], ~0ull << 16);
  EXPECT_EQ(m[7], ~0ull);
}

TEST_F(Gpu, FrameDrawOffsetStatsKeepTheLastFrameThatSetAny) {
  auto e5 = [](int y) { return 0xE5000000u | (uint32_t(y) & 0x7FFu) << 11 | 4u; };
  gpu_vblank_tick();  // close whatever frame came before
  gp0({e5(5), e5(-3), e5(10)});
  gpu_vblank_tick();
  int lo = 0, hi = 0;
  uint32_t n = 0;
  gpu_get_frame_draw_offset_y(&lo, &hi, &n);
  EXPECT_EQ(lo, -3);
  EXPECT_EQ(hi, 10);
  EXPECT_EQ(n, 3u);
  gpu_vblank_tick();  // a frame without E5h keeps the figures
  gpu_get_frame_draw_offset_y(&lo, &hi, &n);
  EXPECT_EQ(n, 3u);
  gp0({e5(7)});
  gpu_vblank_tick();
  gpu_get_frame_draw_offset_y(&lo, &hi, &n);
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(hi, 7);
  EXPECT_EQ(n, 1u);
}

TEST_F(Gpu, InfoRegistersLatchIntoGpuread) {
  gp0({0xE20ABCDEu, 0xE3012345u, 0xE4054321u, 0xE53FFFFFu});
  // GP1(11h..1Fh) are GP1(10h), GP1(40h..FFh) repeat GP1(00h..3Fh).
  struct Case {
    uint32_t gp1, want;
  } cases[] = {{0x10000002u, 0xABCDE}, {0x10000003u, 0x12345}, {0x10000004u, 0x54321}, {0x10000005u, 0x3FFFFF},
               {0x10000007u, 2},       {0x10000000u, 2},       {0x10000012u, 0xABCDE}, {0x1F000004u, 0x54321},
               {0x50000005u, 0x3FFFFF}, {0xD0000003u, 0x12345},
               // Indices 1, 6 and 9..F leave the latch alone, 8 reads 0.
               {0x10000001u, 0x12345},  {0x10000006u, 0x12345}, {0x10000009u, 0x12345}, {0x1000000Fu, 0x12345},
               {0x10000008u, 0},        {0x1000000Au, 0}};
  for (const Case& c : cases) {
    gpu_write_gp1(c.gp1);
    EXPECT_EQ(gpu_read_gpuread(), c.want) << std::hex << c.gp1;
  }
  gpu_write_gp1(0x48000001u);
  EXPECT_EQ(gpu_read_gpustat() >> 17 & 3, 1u);
}

TEST_F(Gpu, DisplayInfoAndBothDepthsToBgra) {
  gpu_write_gp1(0x05000000u | 10u << 10 | 64u);
  gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x08000001u);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(d.x, 64);
  EXPECT_EQ(d.y, 10);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 240);
  EXPECT_EQ(d.depth24, 0);
  EXPECT_EQ(d.display_disabled, 0);
  upload(64, 10, 2, 1, {0x001F, 0x7FFF});
  uint32_t out[2];
  EXPECT_EQ(gr_render_display(out, sizeof out, 64, 10, 2, 1), 2);
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[1], 0xFFFFFFFFu);
  // 24-bit: bytes 11 22 33 | 44 55 66 are two RGB pixels.
  gpu_write_gp1(0x08000011u);
  upload(64, 10, 3, 1, {0x2211, 0x4433, 0x6655});
  EXPECT_EQ(gpu_display_is_depth24(), 1);
  EXPECT_EQ(gr_render_display(out, sizeof out, 64, 10, 2, 1), 2);
  EXPECT_EQ(out[0], 0xFF112233u);
  EXPECT_EQ(out[1], 0xFF445566u);
  gpu_get_display_info(&d);
  EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF445566u);
}

// Display pixels count from the first visible clock (260h); VRAM dot 0 sits
// at X1 of GP1(06h), screen_x dots away.
TEST_F(Gpu, DisplayWindowStartsAtTheFirstVisibleClock) {
  std::vector<uint16_t> row(64);
  for (int i = 0; i < 64; i++) row[i] = (uint16_t)(i + 1);
  upload(0, 0, 64, 1, row);
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x08000001u);  // 320 dots, 8 clocks each
  struct Case {
    uint32_t hrange;
    int screen_x;
    uint32_t column0;  // VRAM word shown in column 0, 0 for black
  } cases[] = {
      {0xC60260u, 0, 1},   // the standard start: unchanged
      {0xCA0220u, -8, 9},  // 40h clocks early: column 0 shows VRAM x 8
      {0xC80280u, 4, 0},   // 20h clocks late: four black columns first
  };
  for (const Case& c : cases) {
    gpu_write_gp1(0x06000000u | c.hrange);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.screen_x, c.screen_x);
    uint32_t want = c.column0 ? 0xFF000000u | widen(c.column0) << 16 : 0xFF000000u;
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), want) << std::hex << c.hrange;
    EXPECT_EQ(gpu_display_pixel_argb(&d, 10, 0), 0xFF000000u | widen(uint32_t(11 - c.screen_x)) << 16);
  }
  // 24-bit: the offset counts in 24-bit dots (3 bytes each).
  gpu_write_gp1(0x08000011u);
  gpu_write_gp1(0x06000000u | 0xCA0220u);
  upload(0, 0, 15, 1, {0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0x0B0A, 0x0D0C, 0x0F0E, 0x1110, 0x1312, 0x1514, 0x1716,
                       0x1918, 0x1B1A, 0x1D1C});
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF18191Au);  // bytes 24-26: dot 8
}

TEST_F(Gpu, LineDoublingNeedsInterlace) {
  struct Case {
    uint32_t mode;
    int height;
  } cases[] = {{0x01, 240}, {0x05, 240}, {0x21, 240}, {0x25, 480}};
  for (const Case& c : cases) {
    gpu_write_gp1(0x08000000u | c.mode);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.height, c.height) << "mode " << c.mode;
  }
}

TEST_F(Gpu, VblankPresentsOrDefersBehindGuard) {
  static int frames;
  frames = 0;
  gpu_set_vblank_callback([](void*) { frames++; }, nullptr);
  gpu_vblank_tick();
  EXPECT_EQ(frames, 1);
  gpu_vblank_hold_present_flush_guard();
  gpu_vblank_tick();
  gpu_vblank_flush_present();
  EXPECT_EQ(frames, 1);
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_flush_present();
  EXPECT_EQ(frames, 2);
  gpu_vblank_flush_present();
  EXPECT_EQ(frames, 2);
  gpu_set_vblank_callback(nullptr, nullptr);
}

TEST_F(Gpu, SnapshotRestoresMidUploadAndRefusesBadSections) {
  gp0({0xE1000123u, 0x600000F8u, xy(5, 5), xy(2, 2)});
  gp0({0xA0000000u, xy(50, 50), xy(3, 1), 0x00020001u});  // one word of two received
  std::vector<uint8_t> snap(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(snap.data()), snap.size());
  gpu_write_gp1(0);
  gp0({0x02000000u, xy(0, 0), xy(64, 64)});
  EXPECT_EQ(gpu_snapshot_read(snap.data(), (uint32_t)snap.size() - 1), 0);
  std::vector<uint8_t> bad = snap;
  bad[0] ^= 1;
  EXPECT_EQ(gpu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
  EXPECT_EQ(pix(5, 5), 0);  // refused sections change nothing
  ASSERT_EQ(gpu_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
  EXPECT_EQ(pix(5, 5), 0x1F);
  EXPECT_EQ(gpu_read_gpustat() & 0x7FF, 0x123u);
  gpu_write_gp0(0x00000003u);  // completes the restored upload
  EXPECT_EQ(pix(50, 50), 1);
  EXPECT_EQ(pix(52, 50), 3);
}

// The palette cache travels with the section: a sprite drawn after a load
// uses the cached colours, not the palette VRAM holds since.
TEST_F(Gpu, SnapshotCarriesTheClutCache) {
  upload(0, 256, 2, 1, {0x0011, 0x0022});
  upload(64, 0, 1, 1, {0x0001});  // 4-bit page 1: index 1 at u 0
  gp0({0xE1000001u, 0x65000000u, xy(0, 0), (256u << 6) << 16, xy(1, 1)});
  EXPECT_EQ(pix(0, 0), 0x0022);
  std::vector<uint8_t> snap(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(snap.data()), snap.size());
  // Another palette in VRAM at the same place, then a flush: the live cache
  // now holds the new colours.
  upload(0, 256, 2, 1, {0x0033, 0x0044});
  gp0({0x01000000u, 0x65000000u, xy(1, 0), (256u << 6) << 16, xy(1, 1)});
  EXPECT_EQ(pix(1, 0), 0x0044);
  ASSERT_EQ(gpu_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
  upload(0, 256, 2, 1, {0x0055, 0x0066});
  gp0({0x65000000u, xy(2, 0), (256u << 6) << 16, xy(1, 1)});
  EXPECT_EQ(pix(2, 0), 0x0022);
  // A cache record with a line outside VRAM or an unknown depth refuses the
  // section. It sits before the staged-upload count (0 here) and VRAM.
  size_t record = snap.size() - 2 * kGpuVramWords - 4 - 512 - 16;
  for (size_t field : {record + 8, record + 12}) {
    std::vector<uint8_t> bad = snap;
    bad[field] = 0x00, bad[field + 1] = 0x02;  // 512
    EXPECT_EQ(gpu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0) << field - record;
  }
}

// The texture-disable permission travels with the section; a section of the
// version before it (one register fewer) loads with the permission off.
TEST_F(Gpu, SnapshotCarriesTheTextureDisablePermission) {
  gpu_write_gp1(0x09000001u);
  std::vector<uint8_t> snap(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(snap.data()), snap.size());
  auto word = [](const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
  };
  const uint32_t regs = word(snap, 8);
  ASSERT_EQ(word(snap, 4), 4u);
  // Version 3: no permission word (the last register), one register fewer.
  std::vector<uint8_t> old(snap);
  old.erase(old.begin() + long(12 + 4 * (regs - 1)), old.begin() + long(12 + 4 * regs));
  old[4] = 3;
  old[8] = uint8_t(regs - 1);
  EXPECT_EQ(gpu_snapshot_len_ok(uint32_t(old.size())), 1);
  std::vector<uint8_t> bad(snap);
  bad[12 + 4 * (regs - 1)] = 2;  // a permission other than 0 or 1
  EXPECT_EQ(gpu_snapshot_read(bad.data(), uint32_t(bad.size())), 0);

  gpu_init();
  ASSERT_EQ(gpu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
  gpu_write_gp0(0xE1000800u);
  EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, 1u) << "current section";
  ASSERT_EQ(gpu_snapshot_read(old.data(), uint32_t(old.size())), 1);
  gpu_write_gp0(0xE1000800u);
  EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, 0u) << "previous version";
}

TEST_F(Gpu, NullSlotsAreSkippedAndMissingBackendFallsBack) {
  static const GpuRenderBackend kEmpty = {"empty"};
  ASSERT_EQ(gr_register_backend(kGrBackendOpenGl, &kEmpty), 1);
  EXPECT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
  gp0({0x600000F8u, xy(0, 0), xy(4, 4), 0xC0000000u, xy(0, 0), xy(1, 1)});
  EXPECT_EQ(gpu_read_gpuread(), 0u);
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(gr_set_backend(kGrBackendVulkan), kGrBackendSoftware);
  gr_register_backend(kGrBackendOpenGl, nullptr);
  EXPECT_EQ(pix(0, 0), 0);
}

struct Ram {
  std::vector<uint32_t> words = std::vector<uint32_t>(0x1000);
};

TEST_F(Gpu, LinkedListDmaFeedsPackets) {
  Ram ram;
  ram.words[0x100 / 4] = 3u << 24 | 0x200;
  ram.words[0x104 / 4] = 0x020000F8u;
  ram.words[0x108 / 4] = xy(32, 40);
  ram.words[0x10C / 4] = xy(16, 1);
  ram.words[0x200 / 4] = 2u << 24 | 0xFFFFFF;
  ram.words[0x204 / 4] = 0x6800F800u;
  ram.words[0x208 / 4] = xy(1, 2);
  DmaGpuLlCallbacks cb{};
  cb.read_word = [](void* ctx, uint32_t addr) { return static_cast<Ram*>(ctx)->words[(addr & 0x3FFF) / 4]; };
  cb.emit_word = [](void* ctx, uint32_t addr, uint32_t w) {
    gpu_set_gp0_source(addr);
    gpu_write_gp0(w);
  };
  DmaGpuLlWalker w;
  dma_gpu_ll_start(&w, 0x100, 64);
  dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &cb, &ram);
  EXPECT_EQ(w.active, 0);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(pix(32, 40), 0x1F);
  EXPECT_EQ(pix(47, 40), 0x1F);
  EXPECT_EQ(pix(1, 2), 0x1F << 5);
  EXPECT_EQ(gp0_cmd_source_addr, 0x204u);
}

// A 320x240 scene at VRAM (0,0) with every primitive kind: Gouraud quad, a
// rotated textured quad repeating through a texture window, a semi-transparent
// rectangle, a star of shaded lines, plain/flipped/semi sprites, a dithered
// triangle and a mask-protected strip. Its checksum was taken after checking
// the picture by eye (and moved when shaded lines came to round their colours
// down: 80 pixels of the star, one 5-bit step in a channel; and again when
// they came to step in fixed point as a console does: 80 pixels of the star,
// one or two channels one 5-bit step up).
void draw_scene() {
  auto w = [](std::initializer_list<uint32_t> ws) { for (uint32_t x : ws) gpu_write_gp0(x); };
  auto p = [](int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); };
  w({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
  w({0x02301008u, p(0, 0), p(320, 240)});
  // 4-bit checker texture 16x16 at page (512,0), CLUT at (0,480).
  w({0xA0000000u, p(0, 480), p(16, 1)});
  uint16_t clut[16] = {0x0000, 0x7FFF, 0x03FF, 0x801F};
  for (int i = 0; i < 16; i += 2) gpu_write_gp0(clut[i] | (uint32_t)clut[i + 1] << 16);
  w({0xA0000000u, p(512, 0), p(4, 16)});
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 4; x += 2) {
      auto word = [&](int xx) { uint16_t v = 0; for (int k = 0; k < 4; k++) { int u = xx * 4 + k; v |= (uint16_t)(((((u / 4) + (y / 4)) & 1) ? 1 : 2) << (4 * k)); } if (y == 0 && xx == 0) v &= 0xFFF0; return v; };
      gpu_write_gp0(word(x) | (uint32_t)word(x + 1) << 16);
    }
  uint32_t clut_attr = (480u << 6) << 16;
  uint32_t page = 8u << 16;  // x 512, 4-bit
  // Gouraud quad.
  w({0x380000FFu, p(20, 20), 0x0000FF00u, p(150, 30), 0x00FF0000u, p(10, 130), 0x00FFFFFFu, p(140, 120)});
  // Rotated textured quad, modulated, texture repeated through a window of 16.
  w({0xE2000000u | 0x1Eu | 0x1Eu << 5});
  w({0x2C808080u, p(230, 10), clut_attr | 0x0000, p(300, 80), page | 0x003F, p(160, 80), 0x3F00, p(230, 150), 0x3F3F});
  w({0xE2000000u});
  // Semi-transparent rectangle, mode 0, over the Gouraud quad.
  w({0xE1000000u, 0x62FFFF00u, p(60, 60), p(120, 40)});
  // Shaded line star.
  for (int i = 0; i < 16; i++) {
    static const int dx[16] = {60, 55, 42, 23, 0, -23, -42, -55, -60, -55, -42, -23, 0, 23, 42, 55};
    static const int dy[16] = {0, 23, 42, 55, 60, 55, 42, 23, 0, -23, -42, -55, -60, -55, -42, -23};
    w({0x500000FFu, p(80, 185), 0x00FFFF00u, p(80 + dx[i] * 3 / 4, 185 + dy[i] * 3 / 4)});
  }
  // Sprites: plain, x-flipped, semi-transparent mode 1, on the right.
  w({0xE1000008u, 0x7C808080u, p(180, 170), clut_attr | 0x0000});
  w({0xE1001008u, 0x7C808080u, p(200, 170), clut_attr | 0x000F});
  w({0xE1000028u, 0x7E808080u, p(220, 170), clut_attr | 0x0000});
  // Dithered Gouraud triangle.
  w({0xE1000200u, 0x30000000u, p(250, 160), 0x00404040u, p(315, 230), 0x00C0C0C0u, p(250, 230)});
  // Mask: protect a strip, then draw over it.
  w({0xE6000001u, 0x60000080u, p(260, 100), p(50, 8), 0xE6000002u, 0x6000FF00u, p(250, 90), p(70, 30), 0xE6000000u});
}

TEST(GpuScene, MixedSceneMatchesVerifiedChecksum) {
  gpu_init();
  gpu_write_gp1(0);
  draw_scene();
  std::vector<uint16_t> rect(320 * 240);
  gr_vram_transfer_out(0, 0, 320, 240, rect.data());
  EXPECT_EQ(XXH64(rect.data(), rect.size() * 2, 0), 17926037885079114012ull);
}

}  // namespace
