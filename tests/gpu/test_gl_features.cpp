// Sampling filters, bloom-source marking, draw bookkeeping, fills during a
// render pass, the HD texture cache's uploads and the debug server's
// renderer switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "tests/debug/debug_client.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr int kW = 1024;

class GlFeatures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    vram_.assign(kW * 512, 0);
    ASSERT_EQ(gl_test_renderer_start(vram_.data(), 1), 1);
    GL_BACKEND.set_texture_filter(0, 0);
  }
  void TearDown() override {
    s_bcls_on = 0;
    s_pass_active = 0;
    gl_renderer_set_texture_lod(0, 1);
    GL_BACKEND.set_texture_filter(0, 0);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
  // The surface packed back to 1x words.
  std::vector<uint16_t> surface() {
    std::vector<uint16_t> out(kW * 512);
    EXPECT_TRUE(gl_renderer_read_surface(out.data()));
    return out;
  }
  uint8_t stencil_at(int x, int y) {
    gl_renderer_flush_batches();
    uint8_t v = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(x * s_hr_scale, y * s_hr_scale, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return v;
  }
  // A 15-bit page at x 640: a checker of red and blue texels (no STP).
  void load_checker() {
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++) vram_[y * kW + 640 + x] = ((x ^ y) & 1) ? 0x001F : 0x7C00;
    gl_renderer_load_vram(vram_.data());
  }
  std::vector<uint16_t> vram_;
};

constexpr uint16_t kPage15 = 10 | (2 << 7);

int red(uint16_t w) { return w & 31; }
int blue(uint16_t w) { return (w >> 10) & 31; }

TEST_F(GlFeatures, LevelOfDetailAveragesAMinifiedCheckerOnlyFor3dPrimitives) {
  load_checker();
  auto quad = [] {
    // 256 texels onto 16 pixels; perspective weights mark it as 3D.
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 16, 0, 255, 0, 0, 16, 0, 255, 0, 0, kPage15);
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    GL_BACKEND.draw_textured_triangle(16, 0, 255, 0, 0, 16, 0, 255, 16, 16, 255, 255, 0, 0, kPage15);
  };
  quad();
  std::vector<uint16_t> s = surface();
  const uint16_t plain = s[5 * kW + 5];
  EXPECT_TRUE(plain == 0x001F || plain == 0x7C00) << std::hex << plain;
  gl_renderer_set_texture_lod(1, 16);
  quad();
  s = surface();
  int mixed = 0;
  for (int y = 2; y < 14; y++)
    for (int x = 2; x < 14; x++) {
      const uint16_t w = s[y * kW + x];
      if (red(w) >= 10 && red(w) <= 21 && blue(w) >= 10 && blue(w) <= 21) mixed++;
    }
  EXPECT_GE(mixed, 140) << "of 144 pixels";
  // A 2D primitive never samples by level of detail.
  GL_BACKEND.draw_textured_rect(100, 0, 16, 16, 0, 0, 0, 0, kPage15);
  s = surface();
  const uint16_t flat = s[4 * kW + 104];
  EXPECT_TRUE(flat == 0x001F || flat == 0x7C00) << std::hex << flat;
}

TEST_F(GlFeatures, StableFilterIsNearestIn2dAndEdgeDirectedSmoothsMagnifiedDiagonals) {
  // Texels 0..7 of row v: red left of the diagonal u < v, blue on and right.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) vram_[y * kW + 640 + x] = x < y ? 0x001F : 0x7C00;
  gl_renderer_load_vram(vram_.data());
  GL_BACKEND.set_texture_filter(2, 0);
  GL_BACKEND.draw_textured_rect_scaled(0, 0, 64, 64, 0, 0, 8, 8, 0, 0, kPage15);
  std::vector<uint16_t> s = surface();
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      const uint16_t w = s[y * kW + x];
      ASSERT_TRUE(w == 0x001F || w == 0x7C00) << x << "," << y << " " << std::hex << w;
    }
  GL_BACKEND.set_texture_filter(3, 0);
  GL_BACKEND.draw_textured_rect_scaled(0, 0, 64, 64, 0, 0, 8, 8, 0, 0, kPage15);
  s = surface();
  int between = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      const uint16_t w = s[y * kW + x];
      if (red(w) && blue(w)) between++;
    }
  // Corners along the staircase are cut; far from it the texels stay pure.
  EXPECT_GT(between, 40);
  EXPECT_EQ(s[60 * kW + 2], 0x001F);
  EXPECT_EQ(s[2 * kW + 60], 0x7C00);
}

TEST_F(GlFeatures, BloomMarkingSetsStencilBitOneOnlyForAdditiveOr3dDrawing) {
  s_bcls_on = 1;
  GL_BACKEND.fill_rect(0, 0, 64, 16, 0);
  // An opaque 2D triangle clears the mark; an additive one sets it.
  GL_BACKEND.draw_flat_rect(0, 0, 16, 16, 0x1234);
  GL_BACKEND.set_semi_transparency(1, 1);
  GL_BACKEND.draw_flat_rect(20, 0, 16, 16, 0x0421);
  GL_BACKEND.set_semi_transparency(0, 0);
  // A 3D (precise position and depth) opaque triangle marks.
  GL_BACKEND.set_precise_triangle(1, 40 << 16, 0, 56 << 16, 0, 40 << 16, 16 << 16);
  GL_BACKEND.set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
  GL_BACKEND.draw_flat_triangle(40, 0, 56, 0, 40, 16, 0x7FFF);
  EXPECT_EQ(stencil_at(4, 4) & 2, 0);
  EXPECT_EQ(stencil_at(24, 4) & 2, 2);
  EXPECT_EQ(stencil_at(42, 2) & 2, 2);
  // The colour passes still drew.
  std::vector<uint16_t> s = surface();
  EXPECT_EQ(s[4 * kW + 4], 0x1234);
  EXPECT_EQ(s[2 * kW + 42], 0x7FFF);
  // Textured: a batch of opaque 2D primitives (check-mask keeps the console
  // mode as its code) clears what was marked.
  load_checker();
  GL_BACKEND.set_mask_bits(0, 1);
  GL_BACKEND.draw_textured_rect(20, 0, 8, 8, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(stencil_at(24, 4) & 2, 0);
  GL_BACKEND.set_mask_bits(0, 0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlFeatures, DrawsAndFillsReportTheirRectanglesToTheCoherenceRecord) {
  GL_BACKEND.set_draw_area(0, 0, 99, 99);
  flush_cpu_upload();
  pack_dirty_clear();
  dirty_clear(&s_cpu_dirty);
  s_gpu_dirty = 0;
  const uint64_t before = gl_renderer_coh_total();
  GL_BACKEND.draw_flat_triangle(50, 10, 150, 10, 50, 60, 0x7FFF);  // clipped at x 99
  CohEvent e{};
  ASSERT_EQ(gl_renderer_coh_total(), before + 1);
  ASSERT_TRUE(gl_renderer_coh_get(before, &e));
  EXPECT_EQ(e.kind, kCohDraw);
  EXPECT_EQ(e.x0, 50);
  EXPECT_EQ(e.y0, 10);
  EXPECT_EQ(e.x1, 99);
  EXPECT_EQ(e.y1, 60);
  EXPECT_TRUE(s_pack_dirty.active);
  EXPECT_TRUE(s_cpu_dirty.active);  // GL is the authority here
  EXPECT_EQ(s_gpu_dirty, 1);
  // Outside the drawing area: nothing to record.
  GL_BACKEND.draw_flat_triangle(200, 200, 210, 200, 200, 210, 0x7FFF);
  EXPECT_EQ(gl_renderer_coh_total(), before + 1);
  // A fill ignores the area and reports the rectangle as given.
  GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x001F);
  ASSERT_TRUE(gl_renderer_coh_get(before + 1, &e));
  EXPECT_EQ(e.kind, kCohFill);
  EXPECT_EQ(e.x0, 1000);
  EXPECT_EQ(e.x1, 1099);
  EXPECT_EQ(e.y1, 519);
  // Under dual raster the CPU VRAM is the authority: only the pack
  // rectangle follows.
  gl_renderer_set_dual_raster(1);
  dirty_clear(&s_cpu_dirty);
  GL_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
  EXPECT_FALSE(s_cpu_dirty.active);
}

TEST_F(GlFeatures, AFillOutsideARenderPassIsJournaledAndRefusedOnceTheJournalIsFull) {
  s_pass_active = 1;
  s_pass_x = 0;
  s_pass_y = 0;
  s_pass_w = 64;
  s_pass_h = 64;
  s_pj_cpu.count = 0;
  const uint64_t journaled = s_pj_total;
  GL_BACKEND.fill_rect(8, 8, 16, 16, 0x001F);
  // Outside the pass: its pixels are saved in the journal first, then drawn.
  GL_BACKEND.fill_rect(200, 8, 16, 16, 0x001F);
  EXPECT_EQ(s_pj_total, journaled + 1);
  EXPECT_EQ(s_pj_cpu.count, 1);
  // With the journal full nothing more can be saved: refused.
  s_pj_cpu.count = kRenderPassJournalEntries;
  GL_BACKEND.fill_rect(300, 8, 16, 16, 0x001F);
  s_pj_cpu.count = 0;
  s_pass_active = 0;
  std::vector<uint16_t> s = surface();
  EXPECT_EQ(s[10 * kW + 10], 0x001F);
  EXPECT_EQ(s[10 * kW + 210], 0x001F);
  EXPECT_EQ(s[10 * kW + 310], 0);
}

TEST_F(GlFeatures, TheHdCacheUploadsQualifyingImagesOnceAndEvictsTheOldest) {
  gl_renderer_clear_hd_texture_cache();
  std::vector<uint8_t> px(16 * 8 * 4, 0x80);
  GpuHdTextureImage img{px.data(), 16, 8, 64, 0xA, 0xB, 0, 0, 16, 16, 1};
  const GLuint t = gl_hd_cache_texture(&img);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(gl_hd_cache_texture(&img), t);
  EXPECT_EQ(gl_hd_cache_bytes(), 16u * 8u * 4u);
  int32_t w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(0xA, 0xB, &w, &h), 1);
  EXPECT_EQ(w, 16);
  GpuHdTextureImage bad = img;
  bad.generation = 0xC;
  bad.stride = 60;  // rows not packed
  EXPECT_EQ(gl_hd_cache_texture(&bad), 0u);
  bad.stride = 64;
  bad.extent_u = 0;
  EXPECT_EQ(gl_hd_cache_texture(&bad), 0u);
  // 4096 more images: the first one (the oldest) makes room.
  for (uint64_t k = 1; k <= 4096; k++) {
    GpuHdTextureImage more = img;
    more.key = 0x100 + k;
    ASSERT_NE(gl_hd_cache_texture(&more), 0u) << k;
  }
  EXPECT_EQ(hd_gl_find(0xA, 0xB), -1);
  EXPECT_GE(hd_gl_find(0x100 + 4096, 0xB), 0);
  EXPECT_EQ(gl_hd_cache_budget(), 2048ull << 20);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(gl_hd_cache_bytes(), 0u);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlFeatures, DebugServerSwitchesAndBatchSites) {
  const int port = debug_test_server_start(29);
  ASSERT_NE(port, 0);
  using nlohmann::json;
  json r = debug_ask_polled(port, "{\"cmd\":\"dithering\",\"id\":1,\"mode\":3}");
  EXPECT_EQ(r["mode"], 0) << r.dump();
  r = debug_ask_polled(port, "{\"cmd\":\"dithering\",\"id\":2,\"mode\":2}");
  EXPECT_EQ(r["mode"], 2);
  r = debug_ask_polled(port, "{\"cmd\":\"dithering\",\"id\":3}");
  EXPECT_EQ(r["mode"], 2);
  debug_ask_polled(port, "{\"cmd\":\"dithering\",\"id\":4,\"mode\":1}");
  debug_ask_polled(port, "{\"cmd\":\"texture_lod\",\"id\":5,\"mode\":1,\"aniso\":4}");
  r = debug_ask_polled(port, "{\"cmd\":\"texture_lod\",\"id\":6,\"aniso\":32}");
  EXPECT_EQ(r["mode"], 1) << r.dump();
  EXPECT_EQ(r["aniso"], 16);
  r = debug_ask_polled(port, "{\"cmd\":\"accurate_blending\",\"id\":7,\"on\":0}");
  EXPECT_EQ(r["on"], 0);
  r = debug_ask_polled(port, "{\"cmd\":\"accurate_blending\",\"id\":8,\"on\":5}");
  EXPECT_EQ(r["on"], 1);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_texwin_batch\",\"id\":9,\"on\":7}");
  EXPECT_EQ(r["on"], 1);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_texwin_batch\",\"id\":10,\"on\":0}");
  EXPECT_EQ(r["on"], 0);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_wide_fast\",\"id\":15,\"on\":3}");
  EXPECT_EQ(r["on"], 1);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_wide_fast\",\"id\":16,\"on\":0}");
  EXPECT_EQ(r["on"], 0);
  EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_wide_fast\",\"id\":17}");
  EXPECT_EQ(r["on"], 0);
  gl_renderer_set_wide_fast(1);
  // The frame-generation fragment parses as part of the reply.
  gl_renderer_set_frame_generation(1);
  r = debug_ask_polled(port, "{\"cmd\":\"frame_gen\",\"id\":18}");
  EXPECT_EQ(r["enabled"], 1) << r.dump();
  EXPECT_EQ(r["active"], 0);  // no render thread
  EXPECT_EQ(r["np"].size(), 4u);
  EXPECT_EQ(r["rp_ms"].size(), 3u);
  gl_renderer_set_frame_generation(0);
  r = debug_ask_polled(port, "{\"cmd\":\"frame_gen\",\"id\":19}");
  EXPECT_EQ(r["enabled"], 0);

  // A textured primitive after a flat one: the flat batch flushes at 4965.
  gl_batch_sites_reset();
  load_checker();
  GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
  GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, kPage15);
  gl_renderer_flush_batches();
  r = debug_ask_polled(port, "{\"cmd\":\"batch_sites\",\"id\":11}");
  ASSERT_TRUE(r["flat"].is_array()) << r.dump();
  bool found = false;
  for (const auto& e : r["flat"])
    if (e[0] == 4965) found = e[1] == 1;
  EXPECT_TRUE(found) << r.dump();
  EXPECT_TRUE(r["tex"].is_array());

  // The coherence ring: n 0 reads one event; frame_min drops older frames.
  GL_BACKEND.fill_rect(1000, 0, 100, 4, 0x001F);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_coh_ring\",\"id\":12,\"n\":0}");
  ASSERT_EQ(r["events"].size(), 1u) << r.dump();
  const json ev = r["events"][0];
  EXPECT_EQ(ev[0].get<uint64_t>() + 1, r["total"].get<uint64_t>());
  EXPECT_EQ(ev[2], "fill");
  EXPECT_EQ(ev[3], 1000);
  EXPECT_EQ(ev[5], 1099);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_coh_ring\",\"id\":13,\"n\":2}");
  EXPECT_EQ(r["events"].size(), 2u);
  const std::string later = std::to_string(ev[1].get<uint64_t>() + 1);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_coh_ring\",\"id\":14,\"n\":5,\"frame_min\":" + later + "}");
  EXPECT_EQ(r["events"].size(), 0u) << r.dump();
  debug_server_shutdown();
}

}  // namespace
