// Render-thread control over the EGL test context: the present-thread and
// frames-in-flight clamps, a second start, the table the GPU core gets, a
// scene drawn through the thread giving the VRAM drawn direct, a 2x surface
// kept as drawn through start and stop, and the status fragment. Scale steps
// and GL VRAM reads in stream order through the thread, and the debug
// commands over them. A frame's cost on the thread without its swap.
#include <gtest/gtest.h>

#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_dynres.h"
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
#include "runtime/debug/present_rings.h"
#include "tests/debug/debug_client.h"
#include "tests/gpu/gl_test_context.h"

namespace {

// Runs the GL renderer from the test's own thread, first through GL_BACKEND and then through the
// table gl_backend_get returns while the render thread is on, and checks that both leave the same
// pixels. The usual path is start, record through the table, frame boundary, then sync, which
// takes the renderer back so this thread may read the surface; the next boundary hands it over
// again and stop ends the thread. SetUp keeps the s_vram pointer it finds in pub, so a test can
// tell the published copy from the private one used for recording. The derived fixtures set scale
// and dynres in their constructors, which run before SetUp reads them.
struct GlRthControl : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  uint16_t* pub = nullptr;
  int scale = 1;
  int dynres = 0;
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    gl_renderer_set_dual_raster(0);
    // The ceiling and the on/off switch have to be in place before the renderer starts below,
    // since the start is what gets the scale.
    gl_renderer_set_dynamic_resolution(dynres);
    gl_renderer_register_backend();
    // The start returns the scale it really got, so a context that can't give the wanted one fails
    // here and not later as a pixel difference.
    ASSERT_EQ(gl_test_renderer_start(vram.data(), scale), scale);
    gl_renderer_set_dual_raster(0);
    ASSERT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
    // Taken after the backend is chosen and before a thread exists, so this is the published copy
    // the later pointer checks compare with.
    pub = s_vram;
    gl_rth_set_context_callback(gl_test_context_bind);
  }
  void TearDown() override {
    // Comes first because some tests return with the thread still running; the callback, the
    // backend and the context below may go only once no thread uses them.
    gl_renderer_render_thread_stop();
    gl_rth_set_context_callback(nullptr);
    gl_renderer_set_present_thread(0, 3);
    gr_set_backend(kGrBackendSoftware);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
    gl_renderer_set_dynamic_resolution(0);
  }
  // A small scene through whichever table is current.
  static void scene(const GpuRenderBackend* b) {
    // The triangle, the rectangle and the line lie inside the 256x64 fill, and the copy goes to x
    // 300 to 427, clear of its source. Running the scene again therefore gives the same picture,
    // which lets a test record it for several frames and compare with one direct run.
    b->set_draw_area(0, 0, 1023, 511);
    b->set_draw_offset(0, 0);
    b->fill_rect(0, 0, 256, 64, 0x1234);
    b->draw_flat_triangle(4, 4, 120, 8, 10, 60, 0x7C00);
    b->draw_flat_rect(130, 10, 30, 20, 0x03E0);
    b->draw_line(0, 50, 200, 40, 0xFFFFFF);
    // Last on purpose: it copies what the fill, triangle and line just drew, so an operation run
    // out of order shows up in the second area too.
    b->copy_rect(0, 0, 300, 0, 128, 64);
  }
};

TEST(GlRthClamps, PresentThreadSlots) {
  struct Case {
    int slots, want;
  } cases[] = {{9, 4}, {0, 2}, {3, 3}, {-1, 2}};
  for (const Case& c : cases) {
    // The count is held to 2 to 4: 9 comes back as 4, and both 0 and -1 as 2. It can be read
    // without a renderer or a context, so this test needs no fixture.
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
    // The count is held to 1 to 8, so 0 gives 1 and 20 gives 8. The thread is started anew for
    // each case, which also shows that a start after a stop takes the new count.
    ASSERT_NE(gl_renderer_render_thread_start(c.frames), 0) << c.frames;
    EXPECT_EQ(gl_renderer_render_thread_frames(), c.want);
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
    // Asks for 5, which none of the cases use, so a second start that did take effect would show
    // in the frame count below.
    EXPECT_EQ(gl_renderer_render_thread_start(5), 1) << "a second start changes nothing";
    EXPECT_EQ(gl_renderer_render_thread_frames(), c.want);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(s_vram, pub) << "the published copy is current again";
  }
}

TEST_F(GlRthControl, PresentThreadWithoutAWindowStillStartsTheRenderThread) {
  // The test context has no window, so the present thread can't come up; the request for it must
  // not keep the render thread from starting.
  gl_renderer_set_present_thread(1, 3);
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(gl_renderer_render_thread_active(), 1);
}

TEST_F(GlRthControl, SceneThroughTheThreadMatchesDirect) {
  scene(&GL_BACKEND);
  std::vector<uint16_t> direct(1024 * 512);
  ASSERT_EQ(gl_renderer_read_surface(direct.data()), 1);
  // Wipes the direct scene from VRAM; otherwise the comparison would pass even if the thread drew
  // nothing.
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0);
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  gl_renderer_render_thread_measure(1);
  EXPECT_NE(s_vram, pub) << "recording runs on the private copy";
  for (int f = 0; f < 3; f++) {
    scene(gl_backend_get());
    gl_renderer_render_thread_frame_boundary();
  }
  // Waits for the three recorded frames and brings the renderer to this thread. The surface read
  // below needs both.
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
  // A length equal to the buffer size or above would mean the text was cut, and the key search
  // would then fail for the wrong reason.
  ASSERT_LT(n, int(sizeof buf));
  const std::string j(buf);
  for (const char* k : {"\"active\":1", "\"held\":0", "\"max_frames\":2", "\"records\":", "\"presents_stale\":",
                        "\"recent_acquires\":[{\"frame\":", "\"reason\":\"test\"", "\"present_thread\":{\"active\":0"})
    EXPECT_NE(j.find(k), std::string::npos) << k << " in " << j;
  uint64_t costs[6];
  gl_renderer_render_thread_measure(0);
  gl_renderer_render_thread_stop();
  // Read after the stop, so the totals have to outlive the thread that gathered them.
  gl_renderer_render_thread_costs(costs);
  EXPECT_GE(costs[0] + costs[5], 2u) << "frames measured";
}

// Presents of the GPU timeline (kind 6) since event seq.
int timeline_presents_since(uint64_t seq) {
  int n = 0;
  GpuTimelineEvent e{};
  // The total is one past the newest event, so a start equal to the total counts nothing. An event
  // that can't be fetched is skipped and not counted.
  for (uint64_t i = seq; i < gpu_timeline_total(); i++)
    if (gpu_timeline_get(i, &e) && e.kind == 6) n++;
  return n;
}

// With the thread on, a native-wide present is recorded and noted in the GPU
// timeline here, at once, and the thread that later runs it notes nothing:
// the timeline is this thread's.
TEST_F(GlRthControl, ANativeWidePresentThroughTheThreadIsNotedHereOnce) {
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  const GpuRenderBackend* b = gl_backend_get();
  b->wide_configure(400, 40);
  b->wide_set_target(0);
  b->wide_clear(0, 0, 240, 0x001F);
  // Taken after the wide setup, so only the presents made in the loop are counted.
  const uint64_t t0 = gpu_timeline_total();
  for (int f = 0; f < 3; f++) {
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    // Checked before the boundary, when the count must already be 1, 2, then 3 whether or not the
    // thread has got to the record.
    EXPECT_EQ(timeline_presents_since(t0), f + 1) << "noted when recorded";
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("test");
  // By now the thread has run the presents as well. Had it noted them too, the count would be
  // above 3.
  EXPECT_EQ(timeline_presents_since(t0), 3);
  gl_renderer_render_thread_stop();
}

struct GlRthControlAt2x : GlRthControl {
  GlRthControlAt2x() { scale = 2; }
  static std::vector<uint32_t> hires() {
    std::vector<uint32_t> px(64 * 32 * 4);
    // At 2x the 64x32 area is 128x64 pixels, so a row takes 64 * 2 * 4 = 512 bytes and the call
    // returns 128 * 64 = 8192, the number of pixels written. The area starts at x 96 and so holds
    // the whole triangle drawn at x 100 to 116.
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
  // The thread owns the renderer after the start, so the capture has to wait for the take-over.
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
  // The empty box is turned inside out, with its minimum past the last pixel and its maximum at
  // -1, so it can't be mistaken for a one-pixel box at 0, 0.
  EXPECT_EQ(std::vector<int>(d.bbox, d.bbox + 4), (std::vector<int>{1024, 512, -1, -1}));
  // 2000 differences from (24, 3) on: samples at the 1st, 978th and 1955th.
  for (int i = 0; i < 2000; i++) gpu[3 * 1024 + 24 + i] = uint16_t(i);
  // The values written run from 0 to 1999, below 0x1234 (4660), so none of them equals the CPU
  // side by chance and the count is exactly 2000.
  gl_vram_diff_compare(gpu.data(), cpu.data(), &d);
  EXPECT_EQ(d.mismatches, 2000u);
  ASSERT_EQ(d.nsamples, 3);
  const int at[3] = {0, 977, 1954};
  for (int k = 0; k < 3; k++) {
    // A sample is x, y, GPU value, CPU value. The run starts at index 3 * 1024 + 24 = 3096, so the
    // second sample is 3096 + 977 = 4073, at x 1001, y 3, and the third is 5050, at x 954, y 4.
    const int p = 3 * 1024 + 24 + at[k];
    EXPECT_EQ(d.samples[k][0], p % 1024);
    EXPECT_EQ(d.samples[k][1], p / 1024);
    EXPECT_EQ(d.samples[k][2], at[k]);
    EXPECT_EQ(d.samples[k][3], 0x1234);
  }
  // The run fills row 3 from x 24 to 1023 and goes on in row 4 from x 0 to 999, so the box spans
  // the full width although neither row does.
  EXPECT_EQ(std::vector<int>(d.bbox, d.bbox + 4), (std::vector<int>{0, 3, 1023, 4}));
}

TEST_F(GlRthControl, DebugCommandsRenderThreadAndVramDiff) {
  const int port = debug_test_server_start(43);
  ASSERT_NE(port, 0);
  using nlohmann::json;
  // Asked before the start: the command has to answer with the thread off as well.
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
  // The box of a comparison without differences, as in the test of the compare function above.
  EXPECT_EQ(r["bbox"], json::parse("[1024,512,-1,-1]"));
  gl_renderer_render_thread_stop();
  debug_server_shutdown();
}

// Dynamic resolution with a ceiling of 4 while the thread records.
struct GlRthDynres : GlRthControl {
  GlRthDynres() { scale = 4, dynres = 1; }
};

TEST_F(GlRthDynres, StepsTravelToTheThreadInStreamOrder) {
  scene(&GL_BACKEND);
  std::vector<uint16_t> direct(1024 * 512);
  ASSERT_EQ(gl_renderer_read_surface(direct.data()), 1);
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0);
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  RtStats before{};
  rt_get_stats(&before);
  scene(gl_backend_get());
  // The scene before this was recorded at 4x and the step follows it in the same stream, so the
  // thread must finish the scene at 4x and only then change scale.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1) << "recorded";
  EXPECT_EQ(gl_renderer_request_internal_scale(2), 1) << "the scale already sent: nothing to record";
  RtStats after{};
  rt_get_stats(&after);
  EXPECT_EQ(rt_held(), 0) << "no take-over";
  DynStats st{};
  gl_renderer_dynres_stats(&st);
  // The level counts as 2 as soon as the step is recorded; s_hr_scale is read only after the sync
  // below, since it is the thread that changes it.
  EXPECT_EQ(st.level, 2) << "the scale sent to the thread";
  EXPECT_EQ(st.ceiling, 4);
  EXPECT_EQ(st.pending, 0);
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_sync("test");
  EXPECT_EQ(s_hr_scale, 2) << "the thread stepped";
  std::vector<uint16_t> threaded(1024 * 512);
  ASSERT_EQ(gl_renderer_read_surface(threaded.data()), 1);
  EXPECT_EQ(threaded, direct) << "the scene drawn at 4x survives the step to 2x";
  EXPECT_GE(after.records - before.records, 2u);
}

TEST_F(GlRthControl, DeferredPeekReadsInStreamOrderAndWaits) {
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  const GpuRenderBackend* b = gl_backend_get();
  b->set_draw_area(0, 0, 1023, 511);
  b->fill_rect(16, 8, 16, 4, 0x7C1F);
  std::vector<uint16_t> px(8, 0);
  // Refused by the range check alone: 1028 is past the width of 1024, and peeks don't wrap as
  // uploads do.
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(1020, 0, 8, 1, px.data()), 0) << "1020 + 8 leaves VRAM";
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(16, 8, 8, 1, px.data()), 1);
  // Returned only after the thread ran the read: the pixels are there.
  EXPECT_EQ(px, std::vector<uint16_t>(8, 0x7C1F));
  b->fill_rect(16, 8, 16, 4, 0x03E0);
  // The plain peek must see the second fill too, with no sync or boundary called here in between.
  EXPECT_EQ(gl_renderer_fbo_peek(16, 8, 8, 1, px.data()), 1);
  EXPECT_EQ(px, std::vector<uint16_t>(8, 0x03E0));
  // An empty width, a negative x, 510 + 3 = 513 rows, a width above 1024, and two cases where
  // adding the size to INT_MAX would overflow an int. px holds just 8 values, so a refusal must
  // come before anything is written.
  for (const auto& r : std::vector<std::vector<int>>{{0, 0, 0, 1}, {-1, 0, 4, 1}, {0, 510, 4, 3}, {0, 0, 1025, 1},
                                                      {INT_MAX, 0, 8, 1}, {0, INT_MAX, 1, 8}})
    EXPECT_EQ(gl_renderer_fbo_peek(r[0], r[1], r[2], r[3], px.data()), 0) << r[0] << "," << r[1];
}

TEST_F(GlRthControl, UploadsWhileRecordingReachThePublishedCopy) {
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  const GpuRenderBackend* b = gl_backend_get();
  std::vector<uint16_t> tex(16 * 4);
  // The product stays below 0x8000 (63 * 321 = 20223), so the values are all different and none is
  // 0, which untouched VRAM could hold.
  for (size_t i = 0; i < tex.size(); i++) tex[i] = uint16_t(0x8000 | i * 321);
  // Columns 0 to 7 land at x 1016 to 1023 and columns 8 to 15 at x 0 to 7 of the same row, not of
  // the next one.
  b->vram_transfer_in(1016, 100, 16, 4, tex.data());  // wraps at x 1024
  b->vram_write(5, 7, 0x4321);
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_sync("test");
  ASSERT_EQ(s_vram, pub);
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 16; i++) EXPECT_EQ(pub[(100 + j) * 1024 + ((1016 + i) & 1023)], tex[j * 16 + i]) << i << "," << j;
  EXPECT_EQ(pub[7 * 1024 + 5], 0x4321);
  GlVramDiff d{};
  ASSERT_NE(gl_renderer_vram_diff(&d), 0);
  EXPECT_EQ(d.mismatches, 0u);
  // Recording resumes on a private copy that has them too.
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_stop();
  EXPECT_EQ(s_vram[7 * 1024 + 5], 0x4321);
}

TEST_F(GlRthControl, DiagnosticsTables) {
  // Modes 4 and -1 are outside the range and read back as 0. The list ends with 0 so that no mode
  // stays set for the checks below.
  for (const auto& c : std::vector<std::pair<int, int>>{{4, 0}, {-1, 0}, {2, 2}, {3, 3}, {0, 0}}) {
    gl_renderer_set_ws_ablate(c.first);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), c.second) << c.first;
  }
  // Queued uploads and the pack rectangle as found.
  GL_BACKEND.fill_rect(0, 0, 8, 8, 0x1111);
  up_add(10, 20, 30, 40);
  up_add(100, 2, 120, 4);
  int ahead = -1, up[5], pack[5];
  gl_renderer_diag(&ahead, up, pack);
  // The array is the number of queued uploads, then the box around them. The corners (10, 20)-(30,
  // 40) and (100, 2)-(120, 4) give a smallest x of 10 and y of 2, and a largest x of 120 and y of
  // 40.
  EXPECT_EQ(std::vector<int>(up, up + 5), (std::vector<int>{2, 10, 2, 120, 40}));
  flush_cpu_upload();
  // Outputs that aren't wanted may be null. After the flush the box is cleared along with the
  // count.
  gl_renderer_diag(nullptr, up, nullptr);
  EXPECT_EQ(std::vector<int>(up, up + 5), (std::vector<int>{0, 0, 0, 0, 0}));
  uint64_t all = 0, tex = 9;
  gl_renderer_scene_prim_counts(&all, &tex);
  double share = -1;
  EXPECT_EQ(gl_renderer_perf_prim_split(&share), all);
  // With no primitives the share is 0 and not a division by zero.
  EXPECT_EQ(share, all ? double(tex) / double(all) : 0.0);
  unsigned char rec[144];
  // Filled with a non-zero pattern so the loop below proves that the call without input clears all
  // 144 bytes.
  std::memset(rec, 0xAB, sizeof rec);
  EXPECT_EQ(gl_renderer_perf_aggregate(nullptr, rec), 0);
  for (unsigned char c : rec) EXPECT_EQ(c, 0);
  EXPECT_GT(gl_renderer_perf_frequency(), 0u);
}

TEST_F(GlRthDynres, DebugCommandsPeekAblateFramePerfAndDynres) {
  const int port = debug_test_server_start(44);
  ASSERT_NE(port, 0);
  using nlohmann::json;
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.fill_rect(8, 4, 8, 2, 0x7C00);
  json r = debug_ask_polled(port, R"({"cmd":"gl_fbo_peek","id":1,"x":8,"y":4,"w":4,"h":2})");
  // The 4x2 area gives 8 pixels of four hex digits each, with the high byte first.
  EXPECT_EQ(r["hex"], "7c007c007c007c007c007c007c007c00") << r.dump();
  for (const char* k : {"x", "y", "w", "h", "gpu_dirty", "pending", "pack"}) EXPECT_TRUE(r.contains(k)) << k;
  for (const char* req : {R"({"cmd":"gl_fbo_peek","id":2,"x":1020,"w":8})", R"({"cmd":"gl_fbo_peek","id":2,"x":2147483647})"}) {
    r = debug_ask_polled(port, req);
    EXPECT_EQ(r["error"], "GL pipeline inactive or rect out of range") << r.dump();
  }
  // The command limits the size before it peeks: the width of 500 becomes 128 and the height of 0
  // becomes 1, so this is answered and not refused.
  r = debug_ask_polled(port, R"({"cmd":"gl_fbo_peek","id":3,"w":500,"h":0})");
  EXPECT_EQ(r["w"], 128);
  EXPECT_EQ(r["h"], 1);
  r = debug_ask_polled(port, R"({"cmd":"gl_ws_ablate","id":4,"mode":4})");
  EXPECT_EQ(r["mode"], 0);
  r = debug_ask_polled(port, R"({"cmd":"gl_ws_ablate","id":5,"mode":2})");
  EXPECT_EQ(r["mode"], 2);
  r = debug_ask_polled(port, R"({"cmd":"gl_ws_ablate","id":6})");
  EXPECT_EQ(r["mode"], 2) << "no mode: the current value";
  gl_renderer_set_ws_ablate(0);
  // frame_perf: no render thread, no frames.
  r = debug_ask_polled(port, R"({"cmd":"frame_perf","id":7})");
  EXPECT_EQ(r["error"], "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)") << r.dump();
  // dynres_check steps and comes back with the VRAM unchanged.
  r = debug_ask_polled(port, R"({"cmd":"dynres_check","id":8,"seq":"2,1,3"})");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["mismatches"], 0) << r.dump();
  EXPECT_EQ(r["restored"], 4);
  ASSERT_EQ(r["steps"].size(), 3u);
  EXPECT_EQ(r["steps"][1]["level"], 1);
  EXPECT_EQ(r["steps"][1]["ok"], 1);
  EXPECT_EQ(r["hash0"].get<std::string>().size(), 16u);
  r = debug_ask_polled(port, R"({"cmd":"dynres_check","id":9})");
  EXPECT_EQ(r["error"], "need seq");
  r = debug_ask_polled(port, R"({"cmd":"dynres_force","id":10})");
  EXPECT_EQ(r["error"], "need scale (0 releases)");
  // The fixture did switch the renderer's dynamic resolution on, and dynres_check worked with it.
  // This command and the next go by a separate setting, which is still off.
  r = debug_ask_polled(port, R"({"cmd":"dynres_force","id":11,"scale":2})");
  EXPECT_EQ(r["error"], "dynamic resolution is not on") << "the host never set it up here";
  r = debug_ask_polled(port, R"({"cmd":"dynres","id":12})");
  EXPECT_EQ(r["enabled"], 0) << r.dump();
  // With the thread measuring, frame_perf has samples.
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  // The answer is dropped, but the request must stay ahead of the frames: nothing else in this
  // test switches measuring on, and the samples checked below depend on it.
  r = debug_ask_polled(port, R"({"cmd":"frame_perf","id":13})");
  for (int f = 0; f < 4; f++) {
    scene(gl_backend_get());
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("test");
  r = debug_ask_polled(port, R"({"cmd":"frame_perf","id":14})");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_GE(r["samples"].get<int>(), 1) << r.dump();
  // A sample is either wide or 4:3, so the two counts add up to the total.
  EXPECT_EQ(r["samples"], r["wide_frames"].get<int>() + r["frames_4_3"].get<int>());
  EXPECT_EQ(r["batch_diag"].size(), 9u);
  for (const char* g : {"all", "wide_16_9", "4_3"})
    for (const char* k : {"total_ms_avg", "total_ms_max", "emu_cpu_ms_avg", "present_wall_ms_avg", "scene_gpu_ms_avg",
                          "scene_gpu_ms_max", "present_gpu_ms_avg", "present_gpu_ms_max", "prims_avg"})
      EXPECT_TRUE(r[g].contains(k)) << g << "." << k;
  gl_renderer_render_thread_measure(0);
  gl_renderer_render_thread_stop();
  debug_server_shutdown();
}

}  // namespace

namespace {

// A swap that takes 40 ms.
constexpr uint64_t kSlowSwapMs = 40;
void slow_swap() { std::this_thread::sleep_for(std::chrono::milliseconds(kSlowSwapMs)); }

// Hand-built records for the running thread.
void record(uint16_t op, const std::vector<uint32_t>& words) {
  void* p = rt_cmd_begin(op, 0, uint32_t(words.size() * 4));
  // A failure returns from this helper before the commit, so no half-written record reaches the
  // thread.
  ASSERT_NE(p, nullptr) << op;
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!words.empty()) std::memcpy(p, words.data(), words.size() * 4);
  rt_cmd_commit();
}

}  // namespace

// The executor on the thread times a frame without what its present's swap
// took: the swap's 40 ms show up as swap time, not in the frame's cost.
TEST_F(GlRthControl, AFramesCostLeavesItsSwapOut) {
  // Set ahead of the reset and of the thread's start, so the environment and the executor's state
  // don't change while the thread is using them.
  setenv("PSX_DYNRES_GPU_TIMER", "0", 1);  // the CPU cost is the frame cost
  gl_rth_exec_reset();
  // Frames are measured only while this is set.
  s_rthf_want = 1;
  gl_window_swap_set_test_hook(slow_swap);
  ASSERT_NE(gl_renderer_render_thread_start(2), 0);
  std::vector<uint32_t> present(20, 0);
  // The displayed area starts at word 11 with x, y, width and height, so these two make it 320x240
  // at 0, 0.
  present[13] = 320, present[14] = 240;
  present[19] = 6;
  // The counter isn't reset here, so the check below works from the difference.
  const uint64_t swaps = s_swaps_total;
  const auto t0 = std::chrono::steady_clock::now();
  // One whole frame: opcode 13 draws a flat rectangle, 31 presents and 37 closes the frame.
  // Without the last one nothing would be counted.
  record(13, {0, 0, 64, 64, 0x1234});
  record(31, present);
  record(37, {0});
  GlFramePerf perf{};
  gl_renderer_frame_perf(&perf);  // takes the renderer back: every record has run
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  gl_window_swap_set_test_hook(nullptr);
  s_rthf_want = 0;
  unsetenv("PSX_DYNRES_GPU_TIMER");
  EXPECT_EQ(s_swaps_total, swaps + 1) << "the present swapped once";
  EXPECT_EQ(perf.all.frames, 1u);
  EXPECT_GE(perf.all.swap_ms_sum, double(kSlowSwapMs));
  EXPECT_GE(wall_ms, double(kSlowSwapMs));
  // The wall time covers the frame's work and the 40 ms swap. With 47 ms on the clock the cost
  // must stay under 47 - 40 + 1 = 8 ms, while a cost that included the swap would be at least 40.
  // The extra 1 ms allows for small timing differences.
  EXPECT_LT(perf.all.cpu_ms_sum, wall_ms - double(kSlowSwapMs) + 1.0) << "the swap is left out of the cost";
  EXPECT_EQ(s_rthf_frames.load(), 1u);
  // The same bound on the executor's own total, which is in nanoseconds.
  EXPECT_LT(double(s_rthf_cost_ns.load()) / 1e6, wall_ms - double(kSlowSwapMs) + 1.0);
}
