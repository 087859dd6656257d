// Scenes drawn by GL_BACKEND and by the software renderer, compared word by
// word after the surface is packed back to 1x.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/sw_renderer.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/gpu/gpu_scene_table.h"

namespace {

using gpu_scene::draw_scene;
using gpu_scene::next_rand;
using gpu_scene::random_triangles;
using gpu_scene::textured_vram;

constexpr int kW = 1024, kH = 512;

// Share of the scene's words (the 512 x 400 area it draws in) whose
// channels are within one 5-bit step and whose mask bits agree; words
// elsewhere must match exactly (the wrapped fill, the texture pages).
double match_share(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int* first_bad) {
  int ok = 0, total = 0;
  *first_bad = -1;
  for (int i = 0; i < kW * kH; i++) {
    if (i % kW >= 512 || i / kW >= 400) {
      if (a[i] != b[i] && *first_bad < 0) *first_bad = i;
      EXPECT_EQ(a[i], b[i]) << "outside the scene at " << i % kW << "," << i / kW;
      if (a[i] != b[i]) return 0.0;
      continue;
    }
    total++;
    const uint16_t x = a[i], y = b[i];
    bool same = (x & 0x8000) == (y & 0x8000);
    for (int c = 0; c < 3 && same; c++) {
      const int dx = (x >> (c * 5)) & 31, dy = (y >> (c * 5)) & 31;
      same = dx - dy <= 1 && dy - dx <= 1;
    }
    if (same)
      ok++;
    else if (*first_bad < 0)
      *first_bad = i;
  }
  return static_cast<double>(ok) / total;
}

double scene_share(int scale) {
  std::string why;
  EXPECT_TRUE(gl_test_context_make(&why)) << "no OpenGL 3.3 core context: " << why;
  const std::vector<uint16_t> start = textured_vram();
  std::vector<uint16_t> sw = start;
  sw_renderer_init(sw.data());
  draw_scene(SW_BACKEND);

  std::vector<uint16_t> glv = start;
  GL_BACKEND.set_scale(scale);
  GL_BACKEND.init(glv.data());
  EXPECT_EQ(gl_renderer_init_on_context(gl_test_lookup), scale);
  gl_renderer_set_dual_raster(0);
  draw_scene(GL_BACKEND);
  std::vector<uint16_t> out(kW * kH, 0);
  EXPECT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  int bad = -1;
  const double share = match_share(sw, out, &bad);
  printf("scale %dx: %.3f%% of words within one step of the software renderer\n", scale, share * 100.0);
  if (bad >= 0)
    printf("  first difference at %d,%d: software %04X, OpenGL %04X\n", bad % kW, bad / kW, sw[bad], out[bad]);
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
  return share;
}

TEST(GlScene, MatchesTheSoftwareRendererAtOneTimes) { EXPECT_GE(scene_share(1), 0.995); }

TEST(GlScene, MatchesTheSoftwareRendererAtFourTimesReducedToOne) { EXPECT_GE(scene_share(4), 0.995); }

// A driver without framebuffer fetch: GL blending stands in for the
// console's, within the same tolerance.
TEST(GlScene, MatchesTheSoftwareRendererWithGlBlending) {
  s_fetch_allowed = 0;
  for (int scale : {1, 4}) EXPECT_GE(scene_share(scale), 0.995) << scale;
  s_fetch_allowed = 1;
}

TEST(GlScene, BatchBreaksFollowDrawOrderAndBlendCodes) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  std::vector<uint16_t> vram = textured_vram();
  GL_BACKEND.set_scale(1);
  GL_BACKEND.init(vram.data());
  ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 1);
  gl_renderer_set_dual_raster(0);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.set_mask_bits(0, 0);
  GL_BACKEND.set_texture_window(0);
  gl_batch_sites_reset();
  auto tex_tri = [] { GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 8); };
  auto flat_tri = [] { GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF); };
  GL_BACKEND.set_semi_transparency(0, 0);
  flat_tri();
  tex_tri();  // textured after flat: the flat batch goes first
  EXPECT_EQ(gl_batch_site_count(0, 4965), 1u);
  flat_tri();  // and the other way round
  EXPECT_EQ(gl_batch_site_count(1, 4661), 1u);

  // Opaque and modes 0, 1, 3 share one per-primitive batch; mode 2 breaks it
  // and, without a texture bank's batching permission, is drawn alone.
  gl_renderer_flush_batches();
  for (int m : {-1, 0, 1, 3}) {
    GL_BACKEND.set_semi_transparency(m >= 0, m < 0 ? 0 : m);
    tex_tri();
  }
  EXPECT_EQ(gl_batch_site_count(1, 4998), 0u);
  GL_BACKEND.set_semi_transparency(1, 2);
  tex_tri();
  EXPECT_EQ(gl_batch_site_count(1, 4998), 1u);
  EXPECT_EQ(gl_batch_reason_count(1), 1u);
  EXPECT_EQ(gl_batch_site_count(1, 5060), 1u);
  // Check-mask on flushes what is queued; a mode-0 primitive after an
  // opaque one then keeps its own code and is drawn alone.
  GL_BACKEND.set_semi_transparency(0, 0);
  tex_tri();
  GL_BACKEND.set_mask_bits(0, 1);
  EXPECT_EQ(gl_batch_site_count(1, 5379), 1u);
  tex_tri();
  GL_BACKEND.set_semi_transparency(1, 0);
  tex_tri();
  EXPECT_EQ(gl_batch_reason_count(1), 2u);
  EXPECT_EQ(gl_batch_site_count(1, 5060), 2u);
  GL_BACKEND.set_mask_bits(0, 0);

  // Room: 2730 triangles fill 8190 vertices; the next one flushes first.
  gl_renderer_flush_batches();
  GL_BACKEND.set_semi_transparency(0, 0);
  for (int i = 0; i < 2730; i++) tex_tri();
  EXPECT_EQ(gl_batch_site_count(1, 5000), 0u);
  tex_tri();
  EXPECT_EQ(gl_batch_site_count(1, 5000), 1u);
  // Drawing area and offset changes flush what is queued.
  GL_BACKEND.set_draw_area(0, 0, 511, 511);
  EXPECT_EQ(gl_batch_site_count(1, 5426), 1u);
  flat_tri();
  GL_BACKEND.set_draw_offset(4, 4);
  EXPECT_EQ(gl_batch_site_count(0, 5428), 1u);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
}

// Words that differ between the software renderer and GL at the scale after
// draw, packed back to 1x (every word must match: the pack reads each
// pixel's top-left sample, which steps as the console does).
template <typename Draw>
int words_differing_at(int scale, Draw draw) {
  std::string why;
  EXPECT_TRUE(gl_test_context_make(&why)) << "no OpenGL 3.3 core context: " << why;
  const std::vector<uint16_t> start = textured_vram();
  std::vector<uint16_t> sw = start;
  sw_renderer_init(sw.data());
  draw(SW_BACKEND);
  std::vector<uint16_t> glv = start;
  GL_BACKEND.set_scale(scale);
  GL_BACKEND.init(glv.data());
  EXPECT_EQ(gl_renderer_init_on_context(gl_test_lookup), scale);
  gl_renderer_set_dual_raster(0);
  draw(GL_BACKEND);
  std::vector<uint16_t> out(kW * kH, 0);
  EXPECT_TRUE(gl_renderer_read_surface(out.data()));
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
  int n = 0;
  for (int i = 0; i < kW * kH; i++) {
    if (sw[i] == out[i]) continue;
    if (n++ < 4) printf("  %d,%d: software %04X, OpenGL %04X\n", i % kW, i / kW, sw[i], out[i]);
  }
  return n;
}

TEST(GlScene, ShadedTexturedTrianglesMatchTheSoftwareRendererExactlyAtOneTimes) {
  EXPECT_EQ(words_differing_at(1, [](const GpuRenderBackend& b) { random_triangles(b, 1); }), 0);
}

TEST(GlScene, GouraudTrianglesMatchTheSoftwareRendererExactlyAtOneTimes) {
  EXPECT_EQ(words_differing_at(1, [](const GpuRenderBackend& b) { random_triangles(b, 0); }), 0);
}

}  // namespace

// Above 1x the pack's samples take the console's values: coverage, texels,
// colours, dither, blending and mask as at 1x; lines draw the console's
// pixels there beside their quad.
TEST(GlScene, ScaledSurfacesPackToTheSoftwareRenderersWords) {
  for (int scale : {2, 4}) {
    EXPECT_EQ(words_differing_at(scale, [](const GpuRenderBackend& b) { random_triangles(b, 0); }), 0) << scale;
    EXPECT_EQ(words_differing_at(scale, [](const GpuRenderBackend& b) { random_triangles(b, 1); }), 0) << scale;
    EXPECT_EQ(words_differing_at(scale, [](const GpuRenderBackend& b) { draw_scene(b); }), 0) << scale;
  }
}
