// Dynamic resolution steps of the OpenGL renderer on the EGL test context:
// a drawn scene keeps its pixels (read through the pack) from 2x to 4x and
// back, the native-wide margins come along (on new surfaces, or in place
// when none can be made), the current scale draws nothing, a step during a
// render pass waits, and every present-dirty bit is set afterwards. Then the
// scale entry points: step targets, what is left pending, switching off, the
// live change and its fit to the GPU's limits, and what the present-timing
// ledger is given by the render-pass cost and blending's waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/gpu/gpu_scene_table.h"

namespace {

struct GlDynres : ::testing::Test {
  std::vector<uint16_t> vram = gpu_scene::textured_vram();
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    gl_renderer_set_dual_raster(0);
    gl_renderer_set_dynamic_resolution(1);
    ASSERT_EQ(gl_test_renderer_start(vram.data(), 4), 4);
    ASSERT_EQ(s_alloc_scale, 4);
  }
  void TearDown() override {
    s_pass_active = 0;
    dyn_test_fail_wide_surfaces(0);
    gl_renderer_set_hires_window(-1, 1, 0, 0);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
    gl_renderer_set_dynamic_resolution(0);
  }
  static std::vector<uint16_t> packed() {
    std::vector<uint16_t> w(1024 * 512);
    EXPECT_TRUE(gl_renderer_read_surface(w.data()));
    return w;
  }
};

TEST_F(GlDynres, TwoToFourToTwoKeepsThePixels) {
  ASSERT_EQ(dyn_apply(2), 1);
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(s_out_scale, 2);
  gpu_scene::draw_scene(GL_BACKEND);
  const std::vector<uint16_t> at2 = packed();
  for (uint64_t& m : s_present_dirty) m = 0;
  ASSERT_EQ(dyn_apply(4), 1);
  EXPECT_EQ(s_hr_scale, 4);
  for (uint64_t m : s_present_dirty) EXPECT_EQ(m, ~0ull);
  EXPECT_TRUE(packed() == at2);
  ASSERT_EQ(dyn_apply(2), 1);
  EXPECT_TRUE(packed() == at2);
  DynStats st;
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.steps, 3u);
  EXPECT_EQ(st.from_scale, 4);
  EXPECT_EQ(st.to_scale, 2);
  EXPECT_GE(st.kept_rects, 1u);
  // Drawing goes on at the new scale.
  GL_BACKEND.fill_rect(600, 300, 8, 8, 0x03E0);
  EXPECT_EQ(packed()[304 * 1024 + 604], 0x03E0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlDynres, TheCurrentScaleDrawsNothingAndAPassDefers) {
  DynStats before, after;
  gl_renderer_dynres_stats(&before);
  const GLuint fbo = s_hr_fbo;
  EXPECT_EQ(dyn_apply(4), 1);
  EXPECT_EQ(dyn_apply(9), 1);  // clamped to the scale set up
  EXPECT_EQ(s_hr_fbo, fbo);
  gl_renderer_dynres_stats(&after);
  EXPECT_EQ(after.steps, before.steps);
  s_pass_active = 1;
  EXPECT_EQ(dyn_apply(0), 0);  // 0 means 1
  EXPECT_EQ(s_dyn_pending, 1);
  EXPECT_EQ(s_hr_scale, 4);
  gl_renderer_dynres_stats(&after);
  EXPECT_EQ(after.deferred, before.deferred + 1);
  s_pass_active = 0;
  EXPECT_EQ(dyn_apply(s_dyn_pending), 1);
  EXPECT_EQ(s_hr_scale, 1);
}

TEST_F(GlDynres, NativeWideMarginsComeAlong) {
  GL_BACKEND.wide_configure(400, 40);
  GL_BACKEND.wide_clear(0, 0, 512, 0x7C00);
  GL_BACKEND.wide_set_target(0);
  ASSERT_EQ(dyn_apply(2), 1);
  EXPECT_TRUE(wide_target_current());
  std::vector<uint32_t> px(800 * 2 * 2);
  ASSERT_EQ(GL_BACKEND.render_wide_display(px.data(), 800 * 4, 0, 100, 2), 800 * 4);
  EXPECT_EQ((px[10] >> 3) & 31, 31u);           // blue in the left margin
  EXPECT_EQ((px[799] >> 3) & 31, 31u);          // and in the right one
  EXPECT_EQ(s_wide_as[0], 2);
}

// The left and right margins of wide surface 0 at its scale, one value a
// native pixel (the top-left sample of its block).
std::vector<uint32_t> wide_margins() {
  const int s = s_wide_as[0];
  std::vector<uint32_t> px(size_t(400) * s * 512 * s);
  if (GL_BACKEND.render_wide_display(px.data(), 400 * s * 4, 0, 0, 512) != 400 * s * 512 * s) return {};
  std::vector<uint32_t> out;
  for (int y = 0; y < 512; y++)
    for (int x : {0, 13, 39, 360, 377, 399}) out.push_back(px[size_t(y) * s * 400 * s + size_t(x) * s]);
  return out;
}

// Without a new surface a step rescales the one there in bands of 64 rows
// while its texture holds the new scale (a different colour every 8 rows
// shows a band out of place); a surface made for a smaller scale is dropped.
TEST_F(GlDynres, WideSurfacesRescaleInPlaceWhenNoNewOneCanBeMade) {
  GL_BACKEND.wide_configure(400, 40);
  GL_BACKEND.wide_set_target(0);
  for (int row = 0; row < 512; row += 8)
    GL_BACKEND.wide_clear(0, row, 8, uint16_t(((row / 8 * 5) & 31) | ((row / 8 * 3) & 31) << 5 | 0x7C00));
  ASSERT_EQ(s_wide_as[0], 4);
  const GLuint fbo = s_wide_fbo[0];
  const std::vector<uint32_t> at4 = wide_margins();
  ASSERT_EQ(at4.size(), 512u * 6);
  dyn_test_fail_wide_surfaces(1);
  DynStats before, after;
  gl_renderer_dynres_stats(&before);
  for (int to : {2, 1, 4, 2}) {
    ASSERT_EQ(dyn_apply(to), 1) << to;
    ASSERT_EQ(s_wide_fbo[0], fbo) << to;
    EXPECT_EQ(s_wide_as[0], to);
    EXPECT_TRUE(wide_margins() == at4) << "to " << to;
  }
  gl_renderer_dynres_stats(&after);
  EXPECT_EQ(after.wide_reallocs, before.wide_reallocs);
  // Made at 2x: no room for 4x.
  dyn_test_fail_wide_surfaces(0);
  ASSERT_EQ(dyn_apply(1), 1);
  ASSERT_EQ(dyn_apply(2), 1);
  ASSERT_NE(s_wide_fbo[0], 0u);
  EXPECT_EQ(s_wide_as[0], 2);
  dyn_test_fail_wide_surfaces(1);
  ASSERT_EQ(dyn_apply(4), 1);
  EXPECT_EQ(s_wide_fbo[0], 0u);
  EXPECT_EQ(s_wide_base[0], -1);
  EXPECT_FALSE(wide_target_current());
  dyn_test_fail_wide_surfaces(0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlDynres, WindowModeRefuses) {
  gl_renderer_release_context();
  gl_renderer_set_hires_window(1, 4, 0, 0);
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 4), 4);
  EXPECT_EQ(s_alloc_scale, 0);
  EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  DynStats before, after;
  gl_renderer_dynres_stats(&before);
  EXPECT_EQ(dyn_apply(2), 0);
  gl_renderer_dynres_stats(&after);
  EXPECT_EQ(after.refused, before.refused + 1);
}

TEST_F(GlDynres, StepTargetsAndWhatIsLeftPending) {
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
  EXPECT_EQ(gl_renderer_request_internal_scale(0), 1);
  EXPECT_EQ(s_dyn_pending, 1) << "0 targets 1";
  EXPECT_EQ(gl_renderer_request_internal_scale(8), 1);
  EXPECT_EQ(s_dyn_pending, 0) << "8 targets the ceiling, the current scale";
  EXPECT_EQ(s_hr_scale, 4) << "a request waits for the present";
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
  DynStats st;
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.level, 2);
  EXPECT_EQ(st.ceiling, 4);
  EXPECT_EQ(st.pending, 3);
  // The present applies it.
  uint32_t payload[20] = {};
  rth_present_payload(32, payload);
  EXPECT_EQ(s_hr_scale, 3);
  EXPECT_EQ(s_dyn_pending, 0);
}

TEST_F(GlDynres, SwitchingOffReturnsToTheCeilingAtTheNextPresent) {
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  gl_renderer_set_dynamic_resolution(0);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  EXPECT_EQ(s_dyn_pending, 4);
  EXPECT_EQ(s_hr_scale, 1);
  uint32_t payload[20] = {};
  rth_present_payload(32, payload);
  EXPECT_EQ(s_hr_scale, 4);
  DynStats st;
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.ceiling, 0) << "off";
  EXPECT_EQ(st.level, 4);
}

TEST(GlDynresLive, FitToTheTextureLimitAndTheBudget) {
  struct Case {
    int scale, max_dim;
    uint64_t budget;
    int want;
  };
  const Case cases[] = {
      {40, 16384, 0, 16}, {16, 0, 268435456ull, 8}, {1, 0, 0, 1},    {0, 0, 0, 1},
      {33, 0, 0, 32},     {5, 4096, 0, 4},          {3, 2048, 0, 2}, {2, 100, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dyn_live_scale_fit(c.scale, c.max_dim, c.budget), c.want)
        << c.scale << " under " << c.max_dim << " and " << c.budget;
}

TEST_F(GlDynres, LiveChangeMovesCeilingAndScaleTogether) {
  gpu_scene::draw_scene(GL_BACKEND);
  const std::vector<uint16_t> at4 = packed();
  EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 2);
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(s_alloc_scale, 2);
  EXPECT_EQ(gl_renderer_requested_scale(), 2);
  EXPECT_TRUE(packed() == at4);
  EXPECT_EQ(gl_renderer_request_internal_scale(4), 1);
  EXPECT_EQ(s_dyn_pending, 0) << "the new ceiling limits the target";
  // Refused during a render pass: nothing changes.
  s_pass_active = 1;
  EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0);
  s_pass_active = 0;
  EXPECT_EQ(s_alloc_scale, 2);
  EXPECT_EQ(s_hr_scale, 2);
}

TEST_F(GlDynres, WithoutDynamicResolutionNothingSteps) {
  gl_renderer_release_context();
  gl_renderer_set_dynamic_resolution(0);
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 4), 4);
  EXPECT_EQ(s_alloc_scale, 0);
  EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
  EXPECT_EQ(s_hr_scale, 4);
  // Switching on later takes the current scale as the ceiling.
  gl_renderer_set_dynamic_resolution(1);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
}

}  // namespace

// A noted render-pass cost goes to the ledger's pass time, and blending's
// waits through one source interval to its pair overhang with one pair for
// each wait; with dynamic resolution off neither is added.
TEST_F(GlDynres, PassCostsAndBlendingWaitsReachTheLedger) {
  DynLedger a{}, b{};
  gl_renderer_host_ledger(&a);
  gl_renderer_pass_note_cost(12345);
  gl_renderer_host_ledger(&b);
  EXPECT_EQ(b.pass_ticks - a.pass_ticks, 12345u);
  EXPECT_EQ(b.pairs, a.pairs);
  EXPECT_EQ(b.pair_overhang_ticks, a.pair_overhang_ticks);
  // 60 frames/s shown at 120: two presents in the interval and its end,
  // each waited for (blending itself is off: nothing is presented).
  const double source_hz = s_interp_source_hz, target_hz = s_interp_target_hz;
  interp_reset();
  s_interp_enabled = 0;
  s_interp_source_hz = 60.0;
  s_interp_target_hz = 120.0;
  interp_present_source_interval();
  DynLedger c{};
  gl_renderer_host_ledger(&c);
  EXPECT_GT(c.pair_overhang_ticks, b.pair_overhang_ticks);
  EXPECT_GE(c.pairs - b.pairs, 2u);
  EXPECT_EQ(c.pass_ticks, b.pass_ticks);
  EXPECT_EQ(c.interp_ticks, b.interp_ticks) << "nothing presented";
  gl_renderer_set_dynamic_resolution(0);
  gl_renderer_pass_note_cost(500);
  interp_present_source_interval();
  DynLedger d{};
  gl_renderer_host_ledger(&d);
  EXPECT_EQ(d.pass_ticks, c.pass_ticks);
  EXPECT_EQ(d.pair_overhang_ticks, c.pair_overhang_ticks);
  EXPECT_EQ(d.pairs, c.pairs);
  interp_reset();
  s_interp_source_hz = source_hz;
  s_interp_target_hz = target_hz;
}
