// Frame generation with the render thread running on the EGL test context:
// frames recorded through the recording table (with their GTE sources and
// presents) are captured by the executor into complete lists, flips and
// repeats are told apart, the frame boundary measures the real frames, and
// the real share the dynamic-resolution control reads has its 0.35 floor;
// forced plans are drawn on the thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "tests/gpu/gl_test_context.h"

namespace {

struct GlFgThread : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    gl_renderer_register_backend();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), 1), 1);
    gl_renderer_set_dual_raster(0);
    ASSERT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
    gl_rth_set_context_callback(gl_test_context_bind);
    s_fg_flips = s_fg_dups = 0;
    s_fg_src_seen = 0;
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(60.0, 59.94);
    gl_renderer_render_thread_frame_boundary();  // the setters took the ring; recording resumes
    ASSERT_EQ(rt_held(), 0);
  }
  void TearDown() override {
    gl_renderer_set_frame_generation(0);
    gl_renderer_render_thread_stop();
    gl_rth_set_context_callback(nullptr);
    gr_set_backend(kGrBackendSoftware);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
  // One guest frame into the buffer at (0, by): a clear, a triangle with its GTE
  // source, then `presents` presents of that buffer, each ending a host frame.
  static void frame(int by, int shift, int presents) {
    const GpuRenderBackend* b = gl_backend_get();
    b->set_draw_area(0, by, 319, by + 239);
    b->set_draw_offset(0, by);
    b->fill_rect(0, by, 320, 240, 0);  // the clear opens the buffer's list
    const int x0 = 20 + shift, y0 = by + 20, x1 = 120 + shift, y2 = by + 90;
    const uint32_t id[3] = {0x101, 0x102, 0x103};
    const uint32_t cam[9] = {uint32_t(-100), uint32_t(-80), 1000, 100, uint32_t(-80), 1000, uint32_t(-100), 60, 1000};
    const uint32_t h[3] = {300, 300, 300};
    const float xs[3] = {float(x0), float(x1), float(x0)}, ys[3] = {float(y0), float(y0), float(y2)};
    gl_renderer_fg_source(id, cam, h, xs, ys);
    b->draw_flat_triangle(x0, y0, x1, y0, x0, y2, 0x7C00);
    const uint32_t params[6] = {0, uint32_t(by), 320, 240, 0, 0};
    for (int i = 0; i < presents; i++) {
      ASSERT_EQ(rth_record_present(31, 6, params), 1);
      gl_renderer_render_thread_frame_boundary();
    }
  }
  // Waits until the thread ran everything recorded (the ring is then held).
  static void drain() { gl_renderer_render_thread_sync("test"); }
};

TEST_F(GlFgThread, TheExecutorCapturesFramesAndTellsFlipsFromRepeats) {
  for (int f = 0; f < 8; f++) frame((f & 1) * 256, f, 2);
  drain();
  EXPECT_EQ(s_fg_src_seen, 8u) << "opcode 38 recorded and kept on the thread";
  EXPECT_EQ(s_fg_flips.load(), 8u);
  EXPECT_EQ(s_fg_dups.load(), 8u);
  EXPECT_EQ(s_fg_flip_vb, 2);
  ASSERT_GE(s_fg_newer, 0);
  ASSERT_GE(s_fg_older, 0);
  const FgCmdList& n = s_fg_l[s_fg_newer];
  EXPECT_EQ(n.complete, 1);
  EXPECT_EQ(n.disp[1], 256);
  ASSERT_EQ(n.prims.count, 1u);
  EXPECT_EQ(n.prims.items[0].key[0], 0x101u) << "the triangle carries its source";
  EXPECT_EQ(s_fg_l[s_fg_older].disp[1], 0);
  EXPECT_GT(s_rthf_frames.load() + s_rthf_dropped.load(), 0u) << "frame generation measures the real frames";
  EXPECT_GT(s_fg_real_presents.load() + s_rth_presents_stale.load(), 0u);
}

TEST_F(GlFgThread, RealShareHasItsFloorWhileTheThreadRuns) {
  for (int f = 0; f < 4; f++) frame((f & 1) * 256, 0, 2);
  drain();
  ASSERT_EQ(s_fg_flip_vb, 2);
  s_fg_swap_ema = 0.0;
  struct Case {
    double cost, share;
  } cases[] = {{0.0, 1.0}, {0.004, 0.85 - 0.004 / (2 / 59.94)}, {0.02, 0.35}, {0.5, 0.35}};
  for (const Case& c : cases) {
    s_fg_cost_ema_pub.store(c.cost);
    EXPECT_NEAR(gl_renderer_frame_gen_real_share(), c.share, 1e-9) << c.cost;
  }
  gl_renderer_render_thread_stop();
  EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0) << "not computable without the thread";
  s_fg_cost_ema_pub.store(0.0);
}

// Forced plans are drawn on the render thread (the planner's own tick and
// the thread's timer) while the emulator thread goes on recording.
TEST_F(GlFgThread, ForcedPlansAreDrawnOnTheThread) {
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_render_thread_frame_boundary();
  s_fg_generated = 0;
  for (int f = 0; f < 8; f++) frame((f & 1) * 256, f, 2);
  drain();
  unsetenv("PSX_FRAME_GEN_FORCE");
  EXPECT_GT(s_fg_generated.load(), 0u);
}

}  // namespace
