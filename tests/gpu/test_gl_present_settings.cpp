// The OpenGL renderer's presentation settings without a context: clamps,
// the gamma's cache invalidation and the wide-aspect fit.
#include "runtime/gpu/gl/gl_present_settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"

namespace {

TEST(GlPresentSettings, GammaIsClampedSnappedAndInvalidatesOnlyOnAChange) {
  const struct {
    float in, out;
  } cases[] = {{1.004f, 1.0f}, {0.2f, 0.5f}, {7.0f, 3.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}, {0.503f, 0.503f}, {2.2f, 2.2f}};
  for (const auto& c : cases) {
    gl_renderer_set_post_gamma(c.in);
    EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), c.out) << c.in;
  }
  gl_renderer_set_post_gamma(1.0f);
  s_last_present_path = 3;
  s_force_present_remaining = 0;
  s_hold_kind = 2;
  for (uint64_t& m : s_present_dirty) m = 0;
  gl_renderer_set_post_gamma(1.8f);
  EXPECT_EQ(s_last_present_path, -1);
  EXPECT_EQ(s_force_present_remaining, 2);
  EXPECT_EQ(s_hold_kind, 0);
  EXPECT_EQ(s_present_dirty[31], ~0ull);
  s_last_present_path = 3;
  s_force_present_remaining = 0;
  gl_renderer_set_post_gamma(1.8f);
  EXPECT_EQ(s_last_present_path, 3) << "the same gamma again changes nothing";
  EXPECT_EQ(s_force_present_remaining, 0);
  gl_renderer_set_post_gamma(1.0f);
}

TEST(GlPresentSettings, AspectFilterAndScanlines) {
  gl_renderer_set_display_aspect(16, 0);
  int n = 0, d = 0;
  gl_renderer_get_display_aspect(&n, &d);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(d, 3);
  gl_renderer_set_display_aspect(16, 9);
  gl_renderer_get_display_aspect(&n, &d);
  EXPECT_EQ(n * 10 + d, 169);
  gl_renderer_set_display_aspect(4, 3);
  gl_renderer_set_fmv_filter(2);
  gl_renderer_set_fmv_filter(4);
  EXPECT_EQ(gl_renderer_fmv_filter(), 2) << "4 leaves the previous value";
  gl_renderer_set_fmv_filter(0);
  float strength = 0;
  EXPECT_EQ(gl_renderer_set_scanlines(1, 1.5f), 1);
  EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
  EXPECT_EQ(strength, 1.0f);
  gl_renderer_set_scanlines(0, -1.0f);
  EXPECT_EQ(gl_renderer_get_scanlines(&strength), 0);
  EXPECT_EQ(strength, 0.0f);
  gl_renderer_set_scanlines(0, 0.5f);
  EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(7), 1);
  EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
  gl_renderer_set_fmv_chroma_smoothing(0);
  EXPECT_EQ(gl_renderer_note_present_depth24(3), 1);
  gl_renderer_note_present_depth24(0);
}

TEST(GlPresentSettings, AWideAspectTheGpuCannotHoldIsLowered) {
  const int raster = s_raster_ok, dim = s_gl_max_dim, out = s_out_scale;
  int n = 32, d = 9;
  s_raster_ok = 0;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 0) << "no raster path";
  s_raster_ok = 1;
  s_gl_max_dim = 2048;
  s_out_scale = 2;  // 1024 columns fit
  n = 16;
  d = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 0);
  EXPECT_EQ(n * 10 + d, 169);
  s_out_scale = 4;  // 512 columns fit; 32:9 wants 854
  n = 32;
  d = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 1);
  EXPECT_EQ(n, 511);
  EXPECT_EQ(d, 240);
  n = 32;
  d = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(640, &n, &d), 1);
  EXPECT_EQ(n, 4) << "a 4:3 width past the limit falls back to 4:3";
  EXPECT_EQ(d, 3);
  EXPECT_EQ(gl_renderer_fit_wide_aspect(0, &n, &d), 0);
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, nullptr, &d), 0);
  s_raster_ok = raster;
  s_gl_max_dim = dim;
  s_out_scale = out;
}

}  // namespace
