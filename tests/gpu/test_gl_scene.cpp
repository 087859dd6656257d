// Scenes drawn by GL_BACKEND and by the software renderer, compared word by
// word after the surface is packed back to 1x.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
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
// pixel's top-left sample, which steps as the console does); GL the
// authority, or with `dual` the software renderer drawing beside it.
template <typename Draw>
int words_differing_at(int scale, Draw draw, int dual = 0) {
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
  gl_renderer_set_dual_raster(dual);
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

// Small primitives over a 256 x 256 area that holds its own texture pages
// (15-bit at x 64, 4-bit at x 128) and palette row (0, 200): most textured
// draws sample words drawn a moment before, between fills, copies and
// transfers into them.
void feedback_scene(const GpuRenderBackend& b) {
  gpu_scene::plain_state(b, 0, 0, 255, 255);
  b.fill_rect(0, 0, 256, 256, 0x2108);
  uint16_t block[16];
  for (int k = 0; k < 16; k++) block[k] = static_cast<uint16_t>(0x0842 * (k + 1));
  b.vram_transfer_in(0, 252, 16, 1, block);
  uint32_t seed = 4242;
  for (int t = 0; t < 1500; t++) {
    const int r = static_cast<int>(next_rand(&seed) % 100);
    const int x = static_cast<int>(next_rand(&seed) % 220), y = static_cast<int>(next_rand(&seed) % 220);
    const int w = 4 + static_cast<int>(next_rand(&seed) % 28), h = 4 + static_cast<int>(next_rand(&seed) % 28);
    const uint32_t c = next_rand(&seed) & 0xFFFFFF;
    // A triangle over its own texels reads some of them after it drew them
    // on the software renderer and before on GL: none here. (Rectangles
    // over theirs come out alike: GL draws their two halves in turn.)
    const int four = r & 1, page_x = four ? 128 : 64, page_w = four ? w / 4 + 1 : w + 1;
    if (r < 45 && x <= page_x + page_w && x + w >= page_x && y <= h + 1) continue;
    if (r < 45) {
      // Texture axes along the screen axes (see draw_scene).
      // Now and then semi-transparent, or setting and checking mask bits.
      b.set_color_modulation(128, 128, 128, r % 3 == 0);
      b.set_semi_transparency(c % 5 == 0, (c >> 3) & 3);
      b.set_mask_bits(c % 7 == 0, c % 11 == 0);
      b.draw_textured_triangle(x, y, 0, 0, x + w, y, w, 0, x, y + h, 0, h, 0, four ? 252 : 0,
                               four ? static_cast<uint16_t>(2) : static_cast<uint16_t>(1 | 0x100));
      b.set_semi_transparency(0, 0);
      b.set_mask_bits(0, 0);
    } else if (r < 65) {
      b.draw_flat_triangle(x, y, x + w, y + (r & 7), x + (r & 3), y + h, static_cast<uint16_t>(c & 0x7FFF));
    } else if (r < 80) {
      b.set_dither(r & 1);
      b.draw_gouraud_triangle(x, y, c, x + w, y, c ^ 0xFF00FF, x, y + h, c >> 4);
      b.set_dither(0);
    } else if (r < 88) {
      b.set_color_modulation(128, 128, 128, 1);
      b.draw_textured_rect(x, y, w, h, 0, 0, 0, 0, 1 | 0x100);
    } else if (r < 93) {
      b.set_semi_transparency(1, r & 3);
      b.draw_flat_rect(x, y, w, h, static_cast<uint16_t>(c & 0x7FFF));
      b.set_semi_transparency(0, 0);
    } else if (r < 96) {
      b.fill_rect(x & ~15, y, 16, h, static_cast<uint16_t>(c & 0x7FFF));
    } else if (r < 98) {
      b.copy_rect(x, y, 64 + (r & 1) * 64, static_cast<int>(c % 24), 12, 8);
    } else {
      for (uint16_t& v : block) v = static_cast<uint16_t>(next_rand(&seed) & 0x7FFF);
      b.vram_transfer_in(64 + (r & 1) * 64 + static_cast<int>(c % 16), static_cast<int>(c % 24), 4, 4, block);
    }
  }
}

// The draws that sample what was just drawn take their words from the
// CPU VRAM that the software renderer keeps beside GL (see gl_vram.cpp),
// or pack them: the picture is the software renderer's either way.
TEST(GlScene, DrawsOverTheirOwnTexelsMatchTheSoftwareRenderer) {
  for (int scale : {1, 4}) {
    uint64_t patches = 0;
    const int n = words_differing_at(scale, [&](const GpuRenderBackend& b) {
      feedback_scene(b);
      if (&b == &GL_BACKEND) patches = gl_renderer_patch_count();
    });
    printf("scale %dx: %d words differ, %llu patches\n", scale, n, static_cast<unsigned long long>(patches));
    EXPECT_EQ(n, 0) << scale;
    EXPECT_GT(patches, 50u) << scale;
  }
}

// The CLUT cache keeps palettes over writes as the console does (GL takes
// the entries before the first write: from the CPU VRAM where it is exact,
// under dual raster always, else from its own words), and shaded lines
// round their colours as the console does.
TEST(GlScene, ClutCacheAndShadedLineHalvesMatchTheSoftwareRenderer) {
  for (int dual : {0, 1})
    for (int scale : {1, 4})
      EXPECT_EQ(words_differing_at(scale, gpu_scene::clut_cache_and_line_halves, dual), 0)
          << scale << "x, dual raster " << dual;
}

// The scene of a console's line capture: flat and shaded lines of every
// length up to 63, dithered, semi-transparent polylines.
TEST(GlScene, ConsoleLineSceneMatchesTheSoftwareRenderer) {
  for (int dual : {0, 1})
    for (int scale : {1, 4})
      EXPECT_EQ(words_differing_at(scale, gpu_scene::console_lines, dual), 0) << scale << "x, dual raster " << dual;
}

// A snapshot's view of the cache: the entries as they were loaded (here
// read back from GL's copy, the palette having been drawn by GL alone), and
// a cache set from them serves the next primitive at its address.
TEST(GlScene, ClutCacheGetAndSetCarryTheEntriesAsLoaded) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  std::vector<uint16_t> vram(kW * kH, 0);
  GL_BACKEND.set_scale(1);
  GL_BACKEND.init(vram.data());
  ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 1);
  gl_renderer_set_dual_raster(0);
  const GpuRenderBackend& b = GL_BACKEND;
  gpu_scene::plain_state(b, 0, 0, 1023, 511);
  b.set_color_modulation(128, 128, 128, 1);
  const uint16_t word = 0x0001;  // 4-bit page 11: index 1 at u 0
  b.vram_transfer_in(704, 0, 1, 1, &word);
  b.fill_rect(0, 490, 16, 1, 0x0421);
  b.clut_cache(kGrClutFlush, nullptr);
  auto sprite = [&](int x) { b.draw_textured_rect(x, 300, 1, 1, 0, 0, 0, 490, 11); };
  sprite(300);
  b.fill_rect(0, 490, 16, 1, 0x7C00);
  SwClutCache c{};
  b.clut_cache(kGrClutGet, &c);
  EXPECT_EQ(c.valid, 1u);
  EXPECT_EQ(c.y, 490u);
  EXPECT_EQ(c.depth, 0u);
  EXPECT_EQ(c.entries[1], 0x0421);
  b.clut_cache(kGrClutFlush, nullptr);
  b.clut_cache(kGrClutSet, &c);
  sprite(302);
  b.clut_cache(kGrClutFlush, nullptr);
  sprite(304);
  std::vector<uint16_t> out(kW * kH, 0);
  EXPECT_TRUE(gl_renderer_read_surface(out.data()));
  EXPECT_EQ(out[300 * kW + 300], 0x0421);
  EXPECT_EQ(out[300 * kW + 302], 0x0421) << "set from the snapshot";
  EXPECT_EQ(out[300 * kW + 304], 0x7C00) << "after a flush";
  gl_renderer_set_dual_raster(1);
  gl_renderer_release_context();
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
