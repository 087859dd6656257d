// Render-thread control over the EGL test context: the present-thread and
// frames-in-flight clamps, a second start, the table the GPU core gets, a
// scene drawn through the thread giving the VRAM drawn direct, and the
// status fragment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "tests/gpu/gl_test_context.h"

namespace {

int egl_ctx(void*, int bind) {
  if (!bind) {
    gl_test_context_release();
    return 1;
  }
  std::string why;
  return gl_test_context_make(&why);
}

struct GlRthControl : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  uint16_t* pub = nullptr;
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    gl_renderer_register_backend();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), 1), 1);
    gl_renderer_set_dual_raster(0);
    ASSERT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
    pub = s_vram;
    gl_rth_set_context_callback(egl_ctx);
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    gl_rth_set_context_callback(nullptr);
    gl_renderer_set_present_thread(0, 3);
    gr_set_backend(kGrBackendSoftware);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
  // A small scene through whichever table is current.
  static void scene(const GpuRenderBackend* b) {
    b->set_draw_area(0, 0, 1023, 511);
    b->set_draw_offset(0, 0);
    b->fill_rect(0, 0, 256, 64, 0x1234);
    b->draw_flat_triangle(4, 4, 120, 8, 10, 60, 0x7C00);
    b->draw_flat_rect(130, 10, 30, 20, 0x03E0);
    b->draw_line(0, 50, 200, 40, 0xFFFFFF);
    b->copy_rect(0, 0, 300, 0, 128, 64);
  }
};

TEST(GlRthClamps, PresentThreadSlots) {
  struct Case {
    int slots, want;
  } cases[] = {{9, 4}, {0, 2}, {3, 3}, {-1, 2}};
  for (const Case& c : cases) {
    gl_renderer_set_present_thread(1, c.slots);
    EXPECT_EQ(gl_renderer_present_thread_slots(), c.want) << c.slots;
  }
  gl_renderer_set_present_thread(0, 3);
}

TEST_F(GlRthControl, FramesInFlightSecondStartAndTable) {
  struct Case {
    int frames, want;
  } cases[] = {{0, 1}, {20, 8}, {2, 2}};
  for (const Case& c : cases) {
    ASSERT_NE(gl_renderer_render_thread_start(c.frames), 0) << c.frames;
    EXPECT_EQ(gl_renderer_render_thread_frames(), c.want);
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
    EXPECT_EQ(gl_renderer_render_thread_start(5), 1) << "a second start changes nothing";
    EXPECT_EQ(gl_renderer_render_thread_frames(), c.want);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(s_vram, pub) << "the published copy is current again";
  }
}

TEST_F(GlRthControl, PresentThreadWithoutAWindowStillStartsTheRenderThread) {
  gl_renderer_set_present_thread(1, 3);
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(gl_renderer_render_thread_active(), 1);
}

TEST_F(GlRthControl, SceneThroughTheThreadMatchesDirect) {
  scene(&GL_BACKEND);
  std::vector<uint16_t> direct(1024 * 512);
  ASSERT_EQ(gl_renderer_read_surface(direct.data()), 1);
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0);
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  gl_renderer_render_thread_measure(1);
  EXPECT_NE(s_vram, pub) << "recording runs on the private copy";
  for (int f = 0; f < 3; f++) {
    scene(gl_backend_get());
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("test");
  EXPECT_EQ(s_vram, pub) << "taking over makes the published copy current";
  std::vector<uint16_t> threaded(1024 * 512);
  ASSERT_EQ(gl_renderer_read_surface(threaded.data()), 1);
  EXPECT_EQ(threaded, direct);
  // The next boundary gives the renderer back.
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);
  char buf[4096];
  const int n = gl_renderer_render_thread_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int(sizeof buf));
  const std::string j(buf);
  for (const char* k : {"\"active\":1", "\"held\":0", "\"max_frames\":2", "\"records\":", "\"presents_stale\":",
                        "\"recent_acquires\":[{\"frame\":", "\"reason\":\"test\"", "\"present_thread\":{\"active\":0"})
    EXPECT_NE(j.find(k), std::string::npos) << k << " in " << j;
  uint64_t costs[6];
  gl_renderer_render_thread_measure(0);
  gl_renderer_render_thread_stop();
  gl_renderer_render_thread_costs(costs);
  EXPECT_GE(costs[0] + costs[5], 2u) << "frames measured";
}

}  // namespace
