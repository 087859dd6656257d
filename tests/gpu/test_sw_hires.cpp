// The software rasterizer's high-resolution image at scales 2 to 4: every
// primitive kind drawn at the scale against hand-worked pixels, precise
// triangles reaching only that image, mirrored uploads, fills, copies and
// CPU writes, and the 1x VRAM left exactly as at scale 1.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/gpu/sw_renderer.h"

namespace {

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

uint32_t bgra(uint16_t p) {
  auto w = [](uint32_t c) { return (c << 3) | (c >> 2); };
  return 0xFF000000u | w(p & 31) << 16 | w((p >> 5) & 31) << 8 | w((p >> 10) & 31);
}

struct SwHires : ::testing::TestWithParam<int> {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
  int S = 1;
  void SetUp() override {
    S = GetParam();
    sw_renderer_init(vram.data());
    sw_renderer_set_scale(S);
    ASSERT_EQ(sw_renderer_scale(), S);
    ASSERT_EQ(sw_hires_bytes(), size_t(1024 * 512 * 2) * size_t(S * S));
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_texture_window(0);
    sw_set_color_modulation(0x80, 0x80, 0x80, 1);
    sw_set_dither(0);
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
  void TearDown() override { sw_renderer_set_scale(1); }
  // The high-resolution pixels of the 1x rectangle (x, y, w, h), row-major.
  std::vector<uint32_t> hires(int x, int y, int w, int h) {
    std::vector<uint32_t> out(size_t(w * S) * size_t(h * S));
    EXPECT_EQ(sw_render_display_hires(out.data(), uint32_t(w * S * 4), uint32_t(x), uint32_t(y), uint32_t(w),
                                      uint32_t(h)),
              w * h * S * S);
    return out;
  }
  // Which high-resolution pixels of the 8 x 8 area at the origin hold colour.
  std::vector<int> coverage(uint16_t colour) {
    std::vector<uint32_t> px = hires(0, 0, 8, 8);
    std::vector<int> hit(px.size());
    for (size_t i = 0; i < px.size(); i++) hit[i] = px[i] == bgra(colour);
    return hit;
  }
  int covered(uint16_t colour) {
    int n = 0;
    for (int h : coverage(colour)) n += h;
    return n;
  }
  bool at(uint16_t colour, int X, int Y) { return coverage(colour)[size_t(Y * 8 * S + X)] != 0; }
};

INSTANTIATE_TEST_SUITE_P(Scales, SwHires, ::testing::Values(2, 3, 4));

TEST_P(SwHires, IntegerPrimitivesCoverTheirPixelsScaled) {
  // A 2 x 2 flat rectangle at (1, 1): 4 pixels at 1x, 4 S^2 at the scale.
  sw_draw_flat_rect(1, 1, 2, 2, kRed);
  EXPECT_EQ(covered(kRed), 4 * S * S);
  EXPECT_TRUE(at(kRed, S, S));
  EXPECT_FALSE(at(kRed, S - 1, S));
  EXPECT_FALSE(at(kRed, 3 * S, S));
  // A triangle (0,4) (4,4) (0,8) covers 10 pixels at 1x (rows 4-7: 4, 3, 2, 1)
  // and, at the scale, the same half square: sum of 4S - k for k < 4S.
  sw_draw_flat_triangle(0, 4, 4, 4, 0, 8, kGreen);
  int want = 0;
  for (int k = 0; k < 4 * S; k++) want += 4 * S - k;
  EXPECT_EQ(covered(kGreen), want);
  // A horizontal line (4,0)-(6,0): three 1x pixels, S x S blocks each.
  sw_draw_line(4, 0, 6, 0, 0xFF0000);  // blue in 0xBBGGRR
  EXPECT_EQ(covered(kBlue), 3 * S * S);
  EXPECT_TRUE(at(kBlue, 4 * S, S - 1));
  // The 1x VRAM is what it is at scale 1.
  EXPECT_EQ(vram[1 * 1024 + 1], kRed);
  EXPECT_EQ(vram[4 * 1024 + 3], kGreen);
  EXPECT_EQ(vram[4 * 1024 + 4], 0u);
}

TEST_P(SwHires, PreciseTrianglesMoveOnlyTheHighResolutionEdges) {
  // The integer triangle (0,0) (4,0) (0,4) with its right vertex precise at
  // x = 4.5.
  const int32_t f = 65536;
  sw_set_precise_triangle(1, 0, 0, 4 * f + f / 2, 0, 0, 4 * f);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, kRed);
  EXPECT_EQ(vram[0 * 1024 + 3], kRed);
  EXPECT_EQ(vram[0 * 1024 + 4], 0u) << "1x keeps the console's integer edge";
  // Row 0 at the scale: up to x = 4.5 S (rounded to whole high-resolution pixels).
  const int edge = (int)((int64_t(4 * f + f / 2) * S + 32768) >> 16);
  EXPECT_TRUE(at(kRed, edge - 1, 0));
  EXPECT_FALSE(at(kRed, edge, 0));
  EXPECT_GT(edge, 4 * S);
  // Without a precise triangle the next one is integer again.
  sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, kGreen);
  EXPECT_TRUE(at(kGreen, 4 * S - 1, 0));
  EXPECT_FALSE(at(kGreen, 4 * S, 0));
}

TEST_P(SwHires, TexelsAndUploadsCoverSBySBlocks) {
  // A 4-texel 15-bit texture at page (0, 0), row 256 of VRAM: red, green,
  // blue, red; drawn as a 4 x 1 textured rectangle at (0, 2).
  const uint16_t row[4] = {kRed, kGreen, kBlue, kRed};
  sw_vram_transfer_in(0, 256, 4, 1, row);
  const uint16_t page = uint16_t(1 << 4 | 2 << 7);  // page at y 256, 15-bit texels
  sw_draw_textured_rect(0, 2, 4, 1, 0, 0, 0, 0, page);
  std::vector<uint32_t> px = hires(0, 2, 4, 1);
  for (int X = 0; X < 4 * S; X++) EXPECT_EQ(px[size_t(X)], bgra(row[X / S])) << X;
  // The upload itself is mirrored, and a CPU write too.
  std::vector<uint32_t> up = hires(0, 256, 4, 1);
  EXPECT_EQ(up[size_t(S)], bgra(kGreen));
  sw_vram_write(3, 256, kBlue);
  EXPECT_EQ(hires(3, 256, 1, 1)[0], bgra(kBlue));
  // Fills and copies follow.
  sw_fill_rect(16, 16, 16, 2, kGreen);
  EXPECT_EQ(hires(31, 17, 1, 1).back(), bgra(kGreen));
  sw_copy_rect(16, 16, 40, 40, 2, 1);
  EXPECT_EQ(hires(40, 40, 2, 1)[size_t(2 * S - 1)], bgra(kGreen));
  EXPECT_EQ(vram[40 * 1024 + 41], kGreen);
}

// Gouraud, textured and shaded textured triangles, shaded lines and scaled
// rectangles: with one colour (or one texel) everywhere the coverage is the
// integer primitive's, scaled.
TEST_P(SwHires, EveryPrimitiveKindDrawsAtTheScale) {
  int tri = 0;
  for (int k = 0; k < 4 * S; k++) tri += 4 * S - k;  // (0,0) (4,0) (0,4) at the scale
  const uint32_t red24 = 0x0000F8;                    // 8-bit red that packs to 0x1F
  sw_draw_gouraud_triangle(0, 0, red24, 4, 0, red24, 0, 4, red24);
  EXPECT_EQ(covered(kRed), tri);
  // A 15-bit texel at (0, 256): the textured triangles sample only it.
  const uint16_t texel = kGreen;
  sw_vram_transfer_in(0, 256, 1, 1, &texel);
  const uint16_t page = uint16_t(1 << 4 | 2 << 7);
  sw_fill_rect(0, 0, 16, 8, 0);
  sw_draw_textured_triangle(0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, page);
  EXPECT_EQ(covered(kGreen), tri);
  sw_fill_rect(0, 0, 16, 8, 0);
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 4, 0, 0, 0, 0x808080, 0, 4, 0, 0, 0x808080, 0, 0, page, 1);
  EXPECT_EQ(covered(kGreen), tri);
  sw_fill_rect(0, 0, 16, 8, 0);
  sw_draw_shaded_line(0, 0, 0xF80000, 0, 3, 0xF80000);  // four pixels down, blue
  EXPECT_EQ(covered(kBlue), 4 * S * S);
  sw_fill_rect(0, 0, 16, 8, 0);
  sw_draw_textured_rect_scaled(2, 2, 2, 2, 0, 0, 1, 1, 0, 0, page);
  EXPECT_EQ(covered(kGreen), 4 * S * S);
  EXPECT_TRUE(at(kGreen, 2 * S, 2 * S));
  EXPECT_EQ(vram[2 * 1024 + 2], kGreen);
}

TEST(SwHiresScale, ScaleOneFreesTheImageAndDrawsAt1x) {
  std::vector<uint16_t> vram(1024 * 512);
  sw_renderer_init(vram.data());
  vram[5] = kRed;
  sw_renderer_set_scale(2);
  std::vector<uint32_t> px(4);
  EXPECT_EQ(sw_render_display_hires(px.data(), 8, 5, 0, 1, 1), 4) << "made from the 1x VRAM";
  EXPECT_EQ(px[3], bgra(kRed));
  sw_renderer_set_scale(1);
  EXPECT_EQ(sw_hires_bytes(), 0u);
  EXPECT_EQ(sw_render_display_hires(px.data(), 4, 5, 0, 1, 1), 1);
}

}  // namespace
