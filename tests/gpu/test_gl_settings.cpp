// Shading settings, the HD cache lookup and the surface's colour basis.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "tests/gpu/gl_test_context.h"

namespace {

TEST(GlSettings, SettersClampAndStore) {
  gl_renderer_set_texture_lod(5, 0);
  EXPECT_EQ(gl_renderer_texture_lod(), 1);
  EXPECT_EQ(gl_renderer_anisotropy(), 1);
  gl_renderer_set_texture_lod(0, 40);
  EXPECT_EQ(gl_renderer_texture_lod(), 0);
  EXPECT_EQ(gl_renderer_anisotropy(), 16);
  gl_renderer_set_texture_lod(0, 32);
  EXPECT_EQ(gl_renderer_anisotropy(), 16);
  gl_renderer_set_dithering(3);
  EXPECT_EQ(gl_renderer_dithering(), 0);
  gl_renderer_set_dithering(2);
  EXPECT_EQ(gl_renderer_dithering(), 2);
  gl_renderer_set_dithering(1);
  gl_renderer_set_accurate_blending(7);
  EXPECT_EQ(gl_renderer_accurate_blending(), 1);
  EXPECT_EQ(gl_renderer_set_texture_window_batching(9), 1);
  EXPECT_EQ(gl_renderer_get_texture_window_batching(), 1);
  EXPECT_EQ(gl_renderer_set_texture_window_batching(0), 0);
  int32_t codes[4];
  uint64_t counts[4];
  EXPECT_EQ(gl_renderer_batch_sites(0, codes, counts, 0), 0);
}

TEST(GlSettings, HdLookupFindsKeysThatShareAHintSlot) {
  gl_renderer_clear_hd_texture_cache();
  const uint64_t a = 0x1234;
  auto slot = [](uint64_t x, uint64_t y) { return ((x ^ (y * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51; };
  uint64_t b2 = 2;
  while (slot(a, b2) != slot(a, 1)) b2++;
  ASSERT_TRUE(gl_hd_cache_store(5, a, 1, 101, 64, 32));
  ASSERT_TRUE(gl_hd_cache_store(9, a, b2, 102, 16, 8));
  EXPECT_EQ(hd_gl_find(a, 1), 5);
  EXPECT_EQ(hd_gl_find(a, b2), 9);  // the hint points at 5: found by the scan
  EXPECT_EQ(hd_gl_find(a, 1), 5);
  EXPECT_EQ(hd_gl_find(a, 3), -1);
  int32_t w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(a, b2, &w, &h), 1);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(hd_gl_find(a, 1), -1);
  EXPECT_EQ(gl_renderer_hd_texture_cached(a, b2, &w, &h), 0);
}

// Reads one surface pixel (RGBA8) at native position x, y.
uint32_t surface_pixel(int x, int y) {
  uint32_t px = 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(x * s_hr_scale, y * s_hr_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return px;
}

TEST(GlSettings, FlatTrianglesAndFillsOfOneColourStoreTheSameValue) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  std::vector<uint16_t> vram(1024 * 512, 0);
  GL_BACKEND.set_scale(2);
  GL_BACKEND.init(vram.data());
  ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 2);
  gl_renderer_set_dual_raster(0);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.set_mask_bits(0, 0);
  for (int accurate : {0, 1}) {
    gl_renderer_set_accurate_blending(accurate);
    GL_BACKEND.fill_rect(0, 0, 16, 16, 0x7FFF);
    GL_BACKEND.draw_flat_triangle(20, 0, 40, 0, 20, 20, 0x7FFF);
    GL_BACKEND.draw_gouraud_triangle(50, 0, 0xFFFFFF, 70, 0, 0xFFFFFF, 50, 20, 0xFFFFFF);
    gl_renderer_flush_batches();
    const uint32_t want = accurate ? 0x00F8F8F8u : 0x00FFFFFFu;
    EXPECT_EQ(surface_pixel(4, 4) & 0xFFFFFF, want) << accurate;
    EXPECT_EQ(surface_pixel(22, 2) & 0xFFFFFF, want) << accurate;
    EXPECT_EQ(surface_pixel(52, 2) & 0xFFFFFF, want) << accurate;
  }
  // A queued batch stays queued when the dithering mode does not change.
  uint64_t diag[9];
  const uint64_t before = gl_renderer_batch_diag(diag);
  GL_BACKEND.draw_textured_rect(0, 100, 8, 8, 0, 0, 0, 480, 10 | 0x100);
  gl_renderer_set_dithering(gl_renderer_dithering());
  EXPECT_EQ(gl_renderer_batch_diag(diag), before);
  gl_renderer_set_dithering(0);
  EXPECT_EQ(gl_renderer_batch_diag(diag), before + 1);
  gl_renderer_set_dithering(1);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

}  // namespace

namespace {

// A context at 1x with dual raster off over the given VRAM.
void gl_only(std::vector<uint16_t>* vram) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  ASSERT_EQ(gl_test_renderer_start(vram->data(), 1), 1);
}

TEST(GlDraw, FillsIgnoreMaskBitsAndFlippedRectanglesStayInsideTheirTexels) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  // A 15-bit row of texels whose value is their u (1..64) at page 10.
  for (int u = 0; u < 64; u++) vram[640 + u] = static_cast<uint16_t>(u + 1);
  gl_only(&vram);
  GL_BACKEND.set_mask_bits(1, 1);
  GL_BACKEND.fill_rect(0, 100, 8, 8, 0x1234);
  GL_BACKEND.fill_rect(0, 100, 4, 4, 0x0042);  // over the first fill: not blocked
  GL_BACKEND.set_mask_bits(0, 0);
  // x-flipped: like the console, u runs 21, 20, ... (one texel over) and
  // never reaches the far end's texel.
  GL_BACKEND.draw_textured_rect(100, 200, 10, 1, 20, 0, 0, 0, 10 | 0x100 | 0x1000);
  GL_BACKEND.draw_textured_rect(100, 210, 10, 1, 20, 0, 0, 0, 10 | 0x100);
  std::vector<uint16_t> out(1024 * 512, 0);
  ASSERT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(out[100 * 1024 + 0], 0x0042);  // no mask bit, even with set-mask on
  EXPECT_EQ(out[100 * 1024 + 6], 0x1234);
  for (int k = 0; k < 10; k++) {
    EXPECT_EQ(out[200 * 1024 + 100 + k], 21 - k + 1) << k;  // texel u = 21 - k holds u + 1
    EXPECT_EQ(out[210 * 1024 + 100 + k], 20 + k + 1) << k;
  }
  EXPECT_EQ(out[200 * 1024 + 110], 0);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

TEST(GlDraw, DualRasterDrawsIntoTheSoftwareVramToo) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  gl_only(&vram);
  gl_renderer_set_dual_raster(1);
  GL_BACKEND.set_mask_bits(0, 0);
  GL_BACKEND.draw_flat_rect(10, 10, 4, 4, 0x7C00);
  std::vector<uint16_t> out(1024 * 512, 0);
  ASSERT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(vram[11 * 1024 + 11], 0x7C00);
  EXPECT_EQ(out[11 * 1024 + 11], 0x7C00);
  // A VRAM write through the table reaches the surface before the next read.
  GL_BACKEND.vram_write(500, 400, 0x8123);
  ASSERT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(out[400 * 1024 + 500], 0x8123);
  gl_renderer_release_context();
}

}  // namespace

namespace {

TEST(GlDraw, BilinearFilteringBlendsTowardTheNeighbourTexel) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  vram[640] = 0x0001;  // red 1
  vram[641] = 0x001F;  // red 31
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 4), 4);
  gl_renderer_set_accurate_blending(1);
  uint32_t red[2];
  for (int filter : {0, 1}) {
    GL_BACKEND.set_texture_filter(filter, 0);
    GL_BACKEND.draw_textured_rect(0, filter * 10, 2, 1, 0, 0, 0, 0, 10 | 0x100);
    gl_renderer_flush_batches();
    uint32_t px = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glReadPixels(3, filter * 40 + 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    red[filter] = px & 0xFF;
  }
  GL_BACKEND.set_texture_filter(0, 0);
  EXPECT_EQ(red[0], 8u);  // nearest: texel 0 alone
  EXPECT_GT(red[1], 40u);
  EXPECT_LT(red[1], 200u);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

}  // namespace

namespace {

TEST(GlDraw, TexelEdgeCases) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  // Page 15 (x 960) reaches past column 1023: texel u = 70 is word 6.
  vram[6] = 0x0155;
  // Page 10: 0x0000 is transparent, 0x8000 (black with STP) is drawn.
  vram[640] = 0x0000;
  vram[641] = 0x8000;
  // Texture window: u & ~(mask*8) | (offset & mask)*8 with mask 1 (8
  // texels), offset 1: every u in 0..7 reads u + 8, ignoring the limits.
  for (int u = 0; u < 16; u++) vram[1 * 1024 + 640 + u] = static_cast<uint16_t>(0x100 + u);
  gl_only(&vram);
  GL_BACKEND.set_mask_bits(0, 0);
  GL_BACKEND.fill_rect(0, 300, 64, 64, 0x7FFF);
  GL_BACKEND.draw_textured_rect(0, 300, 1, 1, 70, 0, 0, 0, 15 | 0x100);
  GL_BACKEND.draw_textured_rect(10, 300, 2, 1, 0, 0, 0, 0, 10 | 0x100);
  GL_BACKEND.set_texture_window(1 | (1 << 10));
  GL_BACKEND.draw_textured_rect(20, 300, 4, 1, 0, 1, 0, 0, 10 | 0x100);
  GL_BACKEND.set_texture_window(0);
  std::vector<uint16_t> out(1024 * 512, 0);
  ASSERT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(out[300 * 1024 + 0], 0x0155);
  EXPECT_EQ(out[300 * 1024 + 10], 0x7FFF);  // transparent: the fill shows
  EXPECT_EQ(out[300 * 1024 + 11], 0x8000);
  for (int k = 0; k < 4; k++) EXPECT_EQ(out[300 * 1024 + 20 + k], 0x108 + k) << k;
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

}  // namespace

namespace {

// Drawing into a texture page, then sampling it, in both authority modes.
// Above 1x too: the words sampled are the surface's native pixels, mask
// bit included.
TEST(GlDraw, TexturesDrawnBeforeAreSampled) {
  for (int scale : {1, 4})
    for (int dual : {0, 1}) {
      std::vector<uint16_t> vram(1024 * 512, 0);
      std::string why;
      ASSERT_TRUE(gl_test_context_make(&why)) << why;
      ASSERT_EQ(gl_test_renderer_start(vram.data(), scale), scale);
      gl_renderer_set_dual_raster(dual);
      GL_BACKEND.set_mask_bits(1, 0);
      GL_BACKEND.draw_flat_rect(640, 0, 8, 8, 0x03E0);  // into page 10
      GL_BACKEND.set_mask_bits(0, 0);
      GL_BACKEND.draw_textured_rect(0, 50, 8, 8, 0, 0, 0, 0, 10 | 0x100);
      GL_BACKEND.fill_rect(648, 0, 8, 8, 0x001F);
      GL_BACKEND.draw_textured_rect(10, 50, 8, 8, 8, 0, 0, 0, 10 | 0x100);
      std::vector<uint16_t> out(1024 * 512, 0);
      ASSERT_TRUE(gl_renderer_read_surface(out.data()));
      EXPECT_EQ(out[52 * 1024 + 3], 0x83E0) << scale << dual;
      EXPECT_EQ(out[52 * 1024 + 13], 0x001F) << scale << dual;
      if (dual) EXPECT_EQ(vram[52 * 1024 + 3], 0x83E0);
      if (dual) EXPECT_EQ(vram[52 * 1024 + 13], 0x001F);
      gl_renderer_set_dual_raster(1);
      gl_renderer_release_context();
    }
}

}  // namespace

namespace {

TEST(GlDraw, ReadsAndCopiesSeeWhatTheSurfaceDrew) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  gl_only(&vram);  // dual raster off: the surface is the authority
  GL_BACKEND.set_mask_bits(0, 0);
  GL_BACKEND.draw_flat_rect(100, 100, 4, 4, 0x7C00);
  EXPECT_EQ(vram[101 * 1024 + 101], 0);  // the software renderer did not draw
  EXPECT_EQ(GL_BACKEND.vram_read(101, 101), 0x7C00);
  uint16_t block[4] = {};
  GL_BACKEND.vram_transfer_out(100, 100, 2, 2, block);
  EXPECT_EQ(block[3], 0x7C00);
  GL_BACKEND.copy_rect(100, 100, 200, 100, 4, 4);
  std::vector<uint16_t> out(1024 * 512, 0);
  ASSERT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(out[102 * 1024 + 202], 0x7C00);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

}  // namespace

#include "runtime/gpu/gpu.h"

namespace {

TEST(GlDraw, DrawsThroughTheGpuCoreWhenSelected) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  gpu_init();
  gpu_write_gp1(0);
  gl_renderer_register_backend();
  ASSERT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
  gr_set_scale(2);
  ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 2);
  gl_renderer_set_dual_raster(0);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0x02000000u | 0x0000F8u);  // fill red
  gpu_write_gp0(0x00000000u);
  gpu_write_gp0(16u << 16 | 16u);
  gpu_write_gp0(0x2000F800u);  // flat triangle, green
  gpu_write_gp0(20u << 16 | 20u);
  gpu_write_gp0(20u << 16 | 60u);
  gpu_write_gp0(60u << 16 | 20u);
  EXPECT_EQ(gr_vram_read(4, 4), 0x001F);
  EXPECT_EQ(gr_vram_read(24, 24), 0x03E0);
  EXPECT_EQ(gpu_vram_peek(24, 24), 0x03E0);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
  gr_set_backend(kGrBackendSoftware);
}

}  // namespace

namespace {

TEST(GlDraw, StateChangesApplyToWhatFollowsOnly) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (int u = 0; u < 4; u++) vram[640 + u] = u & 1 ? 0x8421 : 0x0421;  // odd texels carry STP
  gl_only(&vram);
  GL_BACKEND.set_mask_bits(0, 0);
  // Queued under the full area, then the area shrinks: the queued rect is
  // drawn with the old scissor.
  GL_BACKEND.draw_flat_rect(300, 300, 4, 4, 0x7FFF);
  GL_BACKEND.set_draw_area(0, 0, 100, 100);
  GL_BACKEND.draw_flat_rect(300, 310, 4, 4, 0x7FFF);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  // STP texels set bit 15 without set-mask; check-mask then keeps them.
  GL_BACKEND.draw_textured_rect(0, 200, 4, 1, 0, 0, 0, 0, 10 | 0x100);
  GL_BACKEND.set_mask_bits(0, 1);
  GL_BACKEND.draw_flat_rect(0, 200, 4, 1, 0x001F);
  GL_BACKEND.set_mask_bits(0, 0);
  std::vector<uint16_t> out(1024 * 512, 0);
  ASSERT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(out[301 * 1024 + 301], 0x7FFF);
  EXPECT_EQ(out[311 * 1024 + 301], 0);
  EXPECT_EQ(out[200 * 1024 + 0], 0x001F);
  EXPECT_EQ(out[200 * 1024 + 1], 0x8421);
  EXPECT_EQ(out[200 * 1024 + 2], 0x001F);
  EXPECT_EQ(out[200 * 1024 + 3], 0x8421);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

}  // namespace
