// Render-thread control over the EGL test context: the present-thread and
// frames-in-flight clamps, a second start, the table the GPU core gets, a
// scene drawn through the thread giving the VRAM drawn direct, a 2x surface
// kept as drawn through start and stop, and the status fragment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/gl/gl_vram_diff.h"
#include "tests/debug/debug_client.h"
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
  int scale = 1;
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    gl_renderer_register_backend();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), scale), scale);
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

struct GlRthControlAt2x : GlRthControl {
  GlRthControlAt2x() { scale = 2; }
  static std::vector<uint32_t> hires() {
    std::vector<uint32_t> px(64 * 32 * 4);
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 64 * 2 * 4, 96, 0, 64, 32), 64 * 32 * 4);
    return px;
  }
};

TEST_F(GlRthControlAt2x, StartAndStopKeepTheSurfaceAboveNative) {
  // A Gouraud gradient at 2x has colours between a native pixel's samples,
  // which a native upload over the surface would turn into 2x2 blocks.
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.set_draw_offset(0, 0);
  GL_BACKEND.draw_gouraud_triangle(100, 0, 0x0000A0, 116, 0, 0x000000, 100, 16, 0x00A000);
  const std::vector<uint32_t> before = hires();
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  gl_renderer_render_thread_sync("test");
  EXPECT_EQ(hires(), before) << "after the start";
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_stop();
  EXPECT_EQ(hires(), before) << "after the stop";
}

TEST(GlVramDiffCompare, CountBoxAndSamples) {
  std::vector<uint16_t> gpu(1024 * 512, 0x1234), cpu = gpu;
  GlVramDiff d{};
  gl_vram_diff_compare(gpu.data(), cpu.data(), &d);
  EXPECT_EQ(d.mismatches, 0u);
  EXPECT_EQ(d.nsamples, 0);
  EXPECT_EQ(std::vector<int>(d.bbox, d.bbox + 4), (std::vector<int>{1024, 512, -1, -1}));
  // 2000 differences from (24, 3) on: samples at the 1st, 978th and 1955th.
  for (int i = 0; i < 2000; i++) gpu[3 * 1024 + 24 + i] = uint16_t(i);
  gl_vram_diff_compare(gpu.data(), cpu.data(), &d);
  EXPECT_EQ(d.mismatches, 2000u);
  ASSERT_EQ(d.nsamples, 3);
  const int at[3] = {0, 977, 1954};
  for (int k = 0; k < 3; k++) {
    const int p = 3 * 1024 + 24 + at[k];
    EXPECT_EQ(d.samples[k][0], p % 1024);
    EXPECT_EQ(d.samples[k][1], p / 1024);
    EXPECT_EQ(d.samples[k][2], at[k]);
    EXPECT_EQ(d.samples[k][3], 0x1234);
  }
  EXPECT_EQ(std::vector<int>(d.bbox, d.bbox + 4), (std::vector<int>{0, 3, 1023, 4}));
}

TEST_F(GlRthControl, DebugCommandsRenderThreadAndVramDiff) {
  const int port = debug_test_server_start(43);
  ASSERT_NE(port, 0);
  using nlohmann::json;
  json r = debug_ask_polled(port, R"({"cmd":"render_thread","id":1})");
  EXPECT_EQ(r["active"], 0) << r.dump();
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  scene(gl_backend_get());
  gl_renderer_render_thread_frame_boundary();
  r = debug_ask_polled(port, R"({"cmd":"render_thread","id":2})");
  EXPECT_EQ(r["active"], 1) << r.dump();
  EXPECT_GT(r["records"].get<int>(), 0) << r.dump();
  for (const char* k : {"held", "max_frames", "bytes", "frames_produced", "frames_consumed", "presents",
                        "presents_stale", "acquires", "releases", "oversize", "backpressure_waits", "backpressure_ms",
                        "ring_full_waits", "ring_full_ms", "acquire_ms", "render_busy_ms", "render_idle_ms",
                        "ring_high_water", "recent_acquires", "present_thread"})
    EXPECT_TRUE(r.contains(k)) << k;
  EXPECT_TRUE(r["present_thread"].contains("queued_high"));
  // The published copy read back after taking the ring over matches the GPU.
  gl_renderer_render_thread_sync("test");
  ensure_cpu();
  r = debug_ask_polled(port, R"({"cmd":"gl_vram_diff","id":3})");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["mismatches"], 0) << r.dump();
  EXPECT_EQ(r["bbox"], json::parse("[1024,512,-1,-1]"));
  gl_renderer_render_thread_stop();
  debug_server_shutdown();
}

}  // namespace
