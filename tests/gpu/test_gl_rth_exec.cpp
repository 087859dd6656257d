// The render thread's executor on hand-built records: replayed drawing
// gives the VRAM the direct operations give, the ignored opcodes change
// nothing, presents are dropped every other frame when the thread is
// behind, and the frame measurement counts frames with and without timer
// queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "tests/gpu/gl_renderer_fixture.h"

namespace {

struct GlRthExec : GlRendererTest {
  void SetUp() override {
    GlRendererTest::SetUp();
    if (HasFatalFailure()) return;
    gl_rth_exec_reset();
  }
  void TearDown() override {
    s_rthf_want = 0;
    unsetenv("PSX_DYNRES_GPU_TIMER");
    gl_rth_exec_reset();
    gl_renderer_release_context();
  }
  // Runs one record with the given header flags and payload words.
  static void run(uint16_t op, std::vector<uint32_t> words, uint16_t flags = 0) {
    RtRecordHeader h{};
    h.opcode = op;
    h.flags = flags;
    h.payload_bytes = static_cast<uint32_t>(words.size() * 4);
    h.size = (16 + h.payload_bytes + 15) & ~15u;
    gl_rth_exec(nullptr, &h, words.data());
  }
  static std::vector<uint16_t> read(int x, int y, int w, int h) {
    std::vector<uint16_t> out(size_t(w) * size_t(h));
    GL_BACKEND.vram_transfer_out(x, y, w, h, out.data());
    return out;
  }
};

uint32_t u(int v) { return static_cast<uint32_t>(v); }

TEST_F(GlRthExec, ReplayedDrawingMatchesTheDirectOperations) {
  // The same scene twice over a cleared VRAM: through records, then direct.
  const uint16_t px[8] = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007};
  std::vector<uint32_t> upload = {u(200), u(10), 4, 2};
  for (int i = 0; i < 4; i++) upload.push_back(u(px[2 * i]) | (u(px[2 * i + 1]) << 16));
  const GpuRenderBackend& b = GL_BACKEND;
  run(20, {0, 0, 1023, 511});
  run(21, {0, 0});
  run(7, {0, 0, 512, 64, 0x12345u});  // only the colour's low 16 bits count
  run(9, {4, 4, 60, 4, 4, 28, 0x7C00});
  run(10, {8, 8, 0x0000FF, 40, 8, 0x00FF00, 8, 30, 0xFF0000});
  run(13, {100, 0, 16, 16, 0x03E0}, 1);
  run(16, {0, 40, 63, 40, 0xFFFFFF});
  run(19, upload);
  run(18, {300, 0, 0x4321});
  run(8, {0, 0, 400, 0, 64, 32});
  EXPECT_EQ(s_rthx_prim, 0) << "classification is cleared after each command";
  const std::vector<uint16_t> recorded = read(0, 0, 512, 64);
  EXPECT_EQ(recorded[0], 0x2345);
  EXPECT_EQ(read(200, 10, 4, 2), std::vector<uint16_t>(px, px + 8));
  b.fill_rect(0, 0, 512, 64, 0);
  b.set_draw_area(0, 0, 1023, 511);
  b.set_draw_offset(0, 0);
  b.fill_rect(0, 0, 512, 64, 0x2345);
  b.draw_flat_triangle(4, 4, 60, 4, 4, 28, 0x7C00);
  b.draw_gouraud_triangle(8, 8, 0x0000FF, 40, 8, 0x00FF00, 8, 30, 0xFF0000);
  b.draw_flat_rect(100, 0, 16, 16, 0x03E0);
  b.draw_line(0, 40, 63, 40, 0xFFFFFF);
  b.vram_transfer_in(200, 10, 4, 2, px);
  b.vram_write(300, 0, 0x4321);
  b.copy_rect(0, 0, 400, 0, 64, 32);
  const std::vector<uint16_t> direct = read(0, 0, 512, 64);
  size_t diff = 0, first = direct.size();
  for (size_t i = 0; i < direct.size(); i++)
    if (recorded[i] != direct[i]) diff++, first = first < i ? first : i;
  EXPECT_EQ(diff, 0u) << "first at x " << first % 512 << " y " << first / 512;
}

TEST_F(GlRthExec, IgnoredOpcodesChangeNothing) {
  run(7, {0, 0, 32, 32, 0x1234});
  const std::vector<uint16_t> before = read(0, 0, 64, 64);
  const uint64_t frames = s_rthf_frames;
  std::vector<uint32_t> junk(21, 0xFFFFFFFFu);
  for (uint16_t op : {35, 43, 38, 44, 999}) run(op, junk, 0xF);
  EXPECT_EQ(read(0, 0, 64, 64), before);
  EXPECT_EQ(s_rthf_frames, frames);
  EXPECT_EQ(s_rthx_prim, 0);
}

TEST_F(GlRthExec, ModeRecordAndHeaderFlags) {
  run(33, {1, 320, 1});
  EXPECT_EQ(s_rths_flat_bd, 1);
  EXPECT_EQ(s_rths_vp_w, 320);
  EXPECT_EQ(s_rths_bg_full, 1);
}

std::vector<uint32_t> present_words() {
  std::vector<uint32_t> p(20, 0);
  p[13] = 320, p[14] = 240;  // x, y, w, h, smooth, force_4_3 from word 11
  p[19] = 6;
  return p;
}

TEST_F(GlRthExec, PresentsAlternateWhenBehind) {
  const std::vector<uint32_t> p = present_words();
  struct Case {
    int ahead, presents;
    uint64_t stale;
  } cases[] = {{3, 6, 3}, {2, 5, 3}, {1, 6, 0}, {0, 4, 0}};
  for (const Case& c : cases) {
    gl_rth_exec_reset();
    for (int i = 0; i < c.presents; i++) rth_present_step(31, p.data(), uint32_t(4 * p.size()), c.ahead);
    EXPECT_EQ(s_rth_presents_stale.load(), c.stale) << "ahead " << c.ahead;
  }
}

// Runs n frames of a small scene each.
void frames(int n) {
  for (int i = 0; i < n; i++) {
    GlRthExec::run(13, {0, 0, 64, 64, u(i)});
    GlRthExec::run(37, {0});
  }
}

TEST_F(GlRthExec, FrameMeasurementWithoutTimerQueries) {
  setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
  gl_rth_exec_reset();
  frames(3);
  EXPECT_EQ(s_rthf_frames.load(), 0u) << "nothing measured while not wanted";
  s_rthf_want = 1;
  frames(5);
  EXPECT_EQ(s_rthf_qok, 0);
  EXPECT_EQ(s_rthf_frames.load(), 5u);
  EXPECT_EQ(s_rthf_gpu_frames.load(), 0u);
  EXPECT_EQ(s_rthf_cost_ns.load(), s_rthf_cpu_ns.load());
}

TEST_F(GlRthExec, FrameMeasurementWithTimerQueries) {
  gl_rth_exec_reset();
  s_rthf_want = 1;
  frames(4);
  ASSERT_EQ(s_rthf_qok, 1);
  p_glFinish();
  // Finished slots are harvested at the next frame's close, in order.
  frames(1);
  p_glFinish();
  frames(1);
  EXPECT_GE(s_rthf_gpu_frames.load(), 4u);
  EXPECT_EQ(s_rthf_frames.load(), s_rthf_gpu_frames.load());
  EXPECT_GT(s_rthf_gpu_ns.load(), 0u);
  // A frame whose context was let go on the thread is dropped, not counted.
  const uint64_t dropped = s_rthf_dropped;
  GlRthExec::run(13, {0, 0, 8, 8, 1});
  s_rthf.tainted = 1;
  GlRthExec::run(37, {0});
  EXPECT_EQ(s_rthf_dropped.load(), dropped + 1);
}

}  // namespace
