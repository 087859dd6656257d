// Display colour table: the television looks' black and white levels, greys
// staying grey, the pass-through table, screen-kind names, and the display
// read going through the table after a screen-kind change.
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorLut, EachScreenKindLiftsBlackAndDimsWhite) {
  struct Case {
    int32_t kind;
    int black, white;
  };
  const Case cases[] = {{1, 13, 246}, {2, 29, 244}, {3, 7, 249}};
  for (const Case& c : cases) {
    ColorLutConfig cfg{c.kind, -1.0, kSrgb};
    ColorLut* lut = color_lut_create(&cfg);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    uint8_t r, g, b;
    color_lut_map555(lut, 0x0000, &r, &g, &b);
    EXPECT_EQ(r, c.black) << c.kind;
    EXPECT_EQ(g, c.black);
    EXPECT_EQ(b, c.black);
    color_lut_map555(lut, 0x7FFF, &r, &g, &b);
    EXPECT_EQ(r, c.white) << c.kind;
    EXPECT_EQ(g, c.white);
    EXPECT_EQ(b, c.white);
    // Bit 15 (the mask bit) is no part of the colour.
    uint8_t r2, g2, b2;
    color_lut_map555(lut, 0x8000, &r2, &g2, &b2);
    EXPECT_EQ(r2, c.black);
    // Both white points are D65: every grey stays grey.
    for (uint32_t v = 0; v < 32; v++) {
      color_lut_map555(lut, uint16_t(v | v << 5 | v << 10), &r, &g, &b);
      EXPECT_TRUE(r == g && g == b) << c.kind << " level " << v;
    }
    color_lut_destroy(lut);
  }
}

TEST(ColorLut, DisplayP3TargetWidensSaturatedRedLess) {
  ColorLutConfig srgb{1, -1.0, kSrgb}, p3{1, -1.0, kDisplayP3};
  ColorLut* a = color_lut_create(&srgb);
  ColorLut* b = color_lut_create(&p3);
  uint8_t ra, ga, ba, rb, gb, bb;
  color_lut_map555(a, 0x001F, &ra, &ga, &ba);
  color_lut_map555(b, 0x001F, &rb, &gb, &bb);
  // The tube's red lies inside both gamuts; in the wider P3 gamut it needs less red drive.
  EXPECT_LT(rb, ra);
  color_lut_destroy(a);
  color_lut_destroy(b);
}

TEST(ColorLut, NullConfigurationGivesThePlainWidening) {
  ColorLut* lut = color_lut_create(nullptr);
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(lut), 1);
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
  uint8_t r, g, b;
  color_lut_map555(lut, 0x7FFF, &r, &g, &b);
  EXPECT_EQ(r + g + b, 3 * 255);
  color_lut_map555(lut, 0x0001, &r, &g, &b);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(sizeof(ColorLut), 98305u);
  color_lut_destroy(lut);
}

TEST(ColorLut, ScreenKindNamesAreExact) {
  const std::pair<const char*, int32_t> known[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  for (const auto& k : known) {
    int32_t kind = -5;
    EXPECT_TRUE(screen_kind_from_name(k.first, &kind));
    EXPECT_EQ(kind, k.second);
  }
  for (const char* bad : {"CRT", "", "crt "}) {
    int32_t kind = 7;
    EXPECT_FALSE(screen_kind_from_name(bad, &kind)) << bad;
    EXPECT_EQ(kind, 7);
  }
  int32_t kind = 7;
  EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
}

TEST(ColorLut, DisplayReadFollowsTheScreenKind) {
  gpu_init();
  GpuDisplayInfo info{};
  info.width = 320;
  info.height = 240;
  vram[0] = 0x0000;
  vram[1] = 0x7FFF;
  gpu_set_screen_kind(1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF0D0D0Du);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFF6F6F6u);
  // Values outside 0..3 mean raw: the plain conversion, with no table kept.
  gpu_set_screen_kind(9);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF000000u);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(gpu_display_lut(), nullptr);
  gpu_set_screen_kind(2);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFF4F4F4u);
  gpu_set_screen_kind(0);
}

}  // namespace
