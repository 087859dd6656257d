// The mods' stereo-bridge calls on a recording bridge (fake_openxr_bridge.h)
// and the EGL context: what they refuse while a render pass is active, a
// headset frame is open or the bridge is not compiled in, what they hand
// the bridge unchanged, the native surface's ranges, the begin's picture
// range and the published pair that the frame end submits with its
// metadata and eye images; and blending, which a stereo session stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_stereo.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gpu/fake_openxr_bridge.h"
#include "tests/gpu/gl_renderer_fixture.h"

namespace {

struct GlOpenXRMod : GlRendererTest {
  void SetUp() override {
    GlRendererTest::SetUp();
    if (HasFatalFailure()) return;
    fake_openxr_reset();
    gl_renderer_pass_force_refuse(0);
  }
  void TearDown() override {
    if (s_pass_active) transaction_restore_ex(0);
    psx_mod_openxr_native_surface(0, 0, 0);
    s_native_surface_enabled = 0;
    gl_renderer_stereo_reset();
    s_interp_enabled = 0;
    gl_renderer_release_context();
    fake_openxr_reset();
  }
  // A pass is active while f runs.
  template <typename F>
  void in_pass(F f) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 1);
    f();
    gl_renderer_stereo_end(0, 0);
  }
  // Publishes a pair (left red, right blue) with the serial.
  void publish(uint64_t serial, uint64_t cycle) {
    gl_renderer_stereo_stage_reset();
    const uint16_t c[2] = {0x001F, 0x7C00};
    for (int e = 0; e < 2; e++) {
      ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 1), 1);
      GL_BACKEND.fill_rect(0, 0, 32, 16, c[e]);
      gl_renderer_flush_batches();
      ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
    }
    ASSERT_EQ(gl_renderer_stereo_publish(serial, cycle, nullptr), 1);
  }
};

TEST_F(GlOpenXRMod, RefusalsAndForwardedCalls) {
  // Enable: refused while a headset frame is open or a pass is active.
  g_fake_xr.stats.frame_open = 1;
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  g_fake_xr.stats.frame_open = 0;
  in_pass([] { EXPECT_EQ(psx_mod_openxr_enable(1), 0); });
  EXPECT_EQ(g_fake_xr.enable_calls, 0);
  g_fake_xr.answer = 7;
  EXPECT_EQ(psx_mod_openxr_enable(1), 7);
  EXPECT_EQ(g_fake_xr.enable_calls, 1);
  EXPECT_EQ(g_fake_xr.enable_arg, 1);
  g_fake_xr.answer = 1;
  // Quad, surface and input: refused during a pass, else handed on unchanged.
  PSXOpenXRSurface surface{};
  PSXOpenXRInput input{};
  in_pass([&] {
    EXPECT_EQ(psx_mod_openxr_quad(1.5, 2.0, 1.125), 0);
    EXPECT_EQ(psx_mod_openxr_surface(&surface), 0);
    EXPECT_EQ(psx_mod_openxr_input(&input), 0);
  });
  EXPECT_EQ(g_fake_xr.quad_calls + g_fake_xr.surface_calls + g_fake_xr.input_calls, 0);
  EXPECT_EQ(psx_mod_openxr_quad(1.5, 2.0, 1.125), 1);
  EXPECT_EQ(g_fake_xr.quad[0], 1.5);
  EXPECT_EQ(g_fake_xr.quad[1], 2.0);
  EXPECT_EQ(g_fake_xr.quad[2], 1.125);
  EXPECT_EQ(psx_mod_openxr_surface(&surface), 1);
  EXPECT_EQ(psx_mod_openxr_input(&input), 1);
  // View, hands and recenter are handed on even during a pass.
  PSXOpenXRHands hands{};
  VrViewRecord view{};
  in_pass([&] {
    EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
    EXPECT_EQ(psx_mod_openxr_view(1, &view), 1);
    EXPECT_EQ(psx_mod_openxr_recenter(), 1u);
  });
  EXPECT_EQ(g_fake_xr.hands_calls, 1);
  EXPECT_EQ(g_fake_xr.view_calls, 1);
}

TEST_F(GlOpenXRMod, NativeSurfaceRanges) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const struct {
    double d, w, u;
    int ok, enabled;
  } cases[] = {
      {0, 0, 0, 1, 0},     {2.0, 1.5, 100, 1, 1},   {0.25, 10, 65536, 1, 1}, {20, 0.001, 1, 1, 1},
      {0.2, 1, 1, 0, -1},  {20.5, 1, 1, 0, -1},     {1, 0, 1, 0, -1},        {1, 10.5, 1, 0, -1},
      {1, 1, 0.5, 0, -1},  {1, 1, 65537, 0, -1},    {nan, 1, 1, 0, -1},      {1, inf, 1, 0, -1},
      {0, nan, 0, 0, -1},
  };
  for (const auto& c : cases) {
    s_native_pending = 1;
    s_native_surface_enabled = 5;  // unchanged on a refusal
    EXPECT_EQ(psx_mod_openxr_native_surface(c.d, c.w, c.u), c.ok) << c.d << " " << c.w << " " << c.u;
    if (c.ok) {
      EXPECT_EQ(s_native_surface_enabled, c.enabled);
      EXPECT_EQ(s_native_pending, 0);
      EXPECT_EQ(s_native_surface_distance, c.d);
      EXPECT_EQ(s_native_surface_units, c.u);
    } else {
      EXPECT_EQ(s_native_surface_enabled, 5);
    }
  }
  // Not compiled in, a frame open or a pass active: refused.
  g_fake_xr.stats.compiled = 0;
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
  g_fake_xr.stats.compiled = 1;
  g_fake_xr.stats.frame_open = 1;
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
  g_fake_xr.stats.frame_open = 0;
  in_pass([] { EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0); });
  s_native_surface_enabled = 0;
}

TEST_F(GlOpenXRMod, BeginRangeAndTheFrameEndSubmitsAFreshPair) {
  const struct {
    int w, h, ok;
  } ranges[] = {{1024, 513, 0}, {0, 240, 0}, {1025, 1, 0}, {1, 0, 0}, {1024, 512, 1}, {1, 1, 1}};
  for (const auto& r : ranges) {
    const int calls = g_fake_xr.begin_calls;
    EXPECT_EQ(psx_mod_openxr_begin(r.w, r.h), r.ok) << r.w << "x" << r.h;
    EXPECT_EQ(g_fake_xr.begin_calls, calls + r.ok);
  }
  EXPECT_EQ(g_fake_xr.begin_w, 1);
  // Refused while stereo is unavailable, a native surface is shown or a
  // pass is active.
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0);
  gl_renderer_pass_force_refuse(0);
  ASSERT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 10.0), 1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0);
  ASSERT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
  in_pass([] { EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0); });
  // No pair yet: the end submits nothing.
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 1);
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(g_fake_xr.end_submit, 0);
  EXPECT_EQ(g_fake_xr.metadata_calls, 0);
  // A pair published after the frame began is fresh: its cycle goes with it
  // and the copy routine fills the headset's images from its eyes.
  publish(41, 5000);
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(g_fake_xr.end_submit, 1);
  EXPECT_EQ(g_fake_xr.end_copy, &openxr_copy_eye);
  EXPECT_EQ(g_fake_xr.metadata_calls, 1);
  EXPECT_EQ(g_fake_xr.metadata_pair, 41u);
  EXPECT_EQ(g_fake_xr.metadata_cycle, 5000u);
  GLuint sc = gl_make_texture(GL_RGBA8, 32, 16, GL_RGBA, GL_UNSIGNED_BYTE);
  EXPECT_EQ(openxr_copy_eye(0, sc, 32, 16), 1);
  // The same pair again when the next frame began is not fresh; neither is
  // one without submit.
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 1);
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(g_fake_xr.end_submit, 0);
  publish(42, 6000);
  EXPECT_EQ(psx_mod_openxr_end(0), 1);
  EXPECT_EQ(g_fake_xr.end_submit, 0);
  EXPECT_EQ(g_fake_xr.metadata_calls, 1);
  // A reset pair hands the headset nothing.
  gl_renderer_stereo_reset();
  EXPECT_EQ(openxr_copy_eye(0, sc, 32, 16), 0);
  p_glDeleteTextures(1, &sc);
}

TEST_F(GlOpenXRMod, AStereoSessionStopsBlending) {
  ::testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 120, 0, 59.94, 0);
  (void)::testing::internal::GetCapturedStdout();
  s_interp_valid = 2;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  g_fake_xr.session = 1;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  EXPECT_EQ(s_interp_valid, 0);
  g_fake_xr.session = 0;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

}  // namespace
