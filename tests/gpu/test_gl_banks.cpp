// Mod texture banks on the OpenGL renderer: selection as the GPU core makes
// it around a draw, the bank's texels in place of VRAM's (with the bank's
// CLUT or the live one), texture reuse, and forgetting ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/mods/mod_texture_banks.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr int kW = 1024, kH = 512;
// A 4-bit page at x 640 with its CLUT at (0, 480).
constexpr uint16_t kPage4 = 10;
constexpr uint16_t kClutY = 480;
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kGrey = 0x4210;

int g_asked = 0;
std::vector<uint16_t> g_bank;

// The provider a mod would register: every id but 9 has the same bank.
void provide(uint32_t word, void*) {
  g_asked++;
  if ((word & 0xFFFFu) != 9) mod_texture_bank_store(word, g_bank.data(), kW, kH);
}

class GlBanks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    // VRAM: every texel index 1; CLUT 1 = red, 2 = blue.
    vram_.assign(kW * kH, 0);
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 64; x++) vram_[y * kW + 640 + x] = 0x1111;
    vram_[kClutY * kW + 1] = kRed;
    vram_[kClutY * kW + 2] = kBlue;
    // The bank: every texel index 2; its own CLUT 1 = grey, 2 = green.
    g_bank.assign(kW * kH, 0);
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 64; x++) g_bank[y * kW + 640 + x] = 0x2222;
    g_bank[kClutY * kW + 1] = kGrey;
    g_bank[kClutY * kW + 2] = kGreen;
    ASSERT_EQ(gl_test_renderer_start(vram_.data(), 1), 1);
    GL_BACKEND.set_texture_filter(0, 0);
    gl_renderer_set_dual_raster(0);
    mod_texture_banks_set_forget_handler(gl_renderer_forget_texture_bank_range);
    mod_texture_banks_clear();
    mod_texture_bank_set_provider(provide, nullptr);
    g_asked = 0;
  }
  void TearDown() override {
    gl_renderer_select_texture_bank(0);
    mod_texture_banks_clear();
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
  // A textured triangle over (0,0)-(16,16); the word drawn at (4,4).
  uint16_t draw() {
    GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 16, 0, 15, 0, 0, 16, 0, 15, 0, kClutY, kPage4);
    std::vector<uint16_t> out(kW * kH);
    EXPECT_TRUE(gl_renderer_read_surface(out.data()));
    return out[4 * kW + 4] & 0x7FFF;
  }
  std::vector<uint16_t> vram_;
};

TEST_F(GlBanks, DrawSamplesTheSelectedBankWithItsOwnOrTheLiveClut) {
  EXPECT_EQ(draw(), kRed);
  ASSERT_EQ(gl_renderer_select_texture_bank(0x00050005u), 1);
  EXPECT_EQ(draw(), kGreen);
  ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(5), 1);
  EXPECT_EQ(draw(), kBlue);
  ASSERT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(draw(), kRed);
  // One texture for id 5: the provider was asked once for three selections.
  EXPECT_EQ(g_asked, 1);
}

TEST_F(GlBanks, SupportFollowsDualRasterAndIdZeroAlwaysSucceeds) {
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  gl_renderer_set_dual_raster(1);
  // No netplay match with a profile that asks for banks.
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(0x12340000u), 1);
  EXPECT_EQ(g_asked, 0);
  EXPECT_EQ(draw(), kRed);
}

TEST_F(GlBanks, MissingOrUnfitBanksFailAndAreAskedAgain) {
  EXPECT_EQ(gl_renderer_select_texture_bank(9), 0);
  EXPECT_EQ(gl_renderer_select_texture_bank(9), 0);
  EXPECT_EQ(g_asked, 2);
  EXPECT_EQ(draw(), kRed);
  // A failed selection keeps the previous bank.
  ASSERT_EQ(gl_renderer_select_texture_bank(5), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(9), 0);
  EXPECT_EQ(draw(), kGreen);
  // A bank wider than the GL limit is refused before upload.
  GLint max_size = 0;
  p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  std::vector<uint16_t> wide(static_cast<size_t>(max_size) + 1, 0);
  ASSERT_EQ(mod_texture_bank_store(11, wide.data(), max_size + 1, 1), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(11), 0);
}

TEST_F(GlBanks, ForgettingRangesDropsTexturesAndTheSelection) {
  ASSERT_EQ(gl_renderer_select_texture_bank(5), 1);
  gl_renderer_forget_texture_bank_range(1, 10);
  EXPECT_EQ(draw(), kRed);  // the selection went with the texture
  ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
  EXPECT_EQ(g_asked, 2);
  gl_renderer_forget_texture_bank_range(65535, 2);  // runs past the last id
  gl_renderer_forget_texture_bank_range(0, 5);
  gl_renderer_forget_texture_bank_range(65535, 0);
  EXPECT_EQ(draw(), kGreen);
  ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
  EXPECT_EQ(g_asked, 2);
  gl_renderer_forget_texture_bank_range(65535, 1);
  EXPECT_EQ(draw(), kRed);
  // The texture is made again; the store still holds the pixels.
  ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
  EXPECT_EQ(draw(), kGreen);
  EXPECT_EQ(g_asked, 2);
}

TEST_F(GlBanks, UninstallClearsTheStoreAndEveryBankTexture) {
  ASSERT_EQ(gl_renderer_select_texture_bank(5), 1);
  mod_texture_banks_clear();
  EXPECT_EQ(draw(), kRed);
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);  // store and provider gone
}

}  // namespace
