// Native-wide surfaces, high-resolution tile windows and PGXP depth of the
// OpenGL renderer, on the EGL test context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/gpu/gpu_scene_table.h"

namespace {

constexpr int kW = 1024, kH = 512;

// A read-out pixel (BGRA) as the 15-bit colour it holds (either colour
// basis), mask bit left out.
uint16_t q5(uint32_t px) {
  return static_cast<uint16_t>(((px >> 19) & 31) | ((px >> 11) & 31) << 5 | ((px >> 3) & 31) << 10);
}

// BGRA pixels of a framebuffer rectangle, rows bottom (VRAM row 0) first.
std::vector<uint32_t> read_fbo(GLuint fbo, int x, int y, int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

struct GlRenderer : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(kW * kH, 0);
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
  }
  void start(int scale) { ASSERT_EQ(gl_test_renderer_start(vram.data(), scale), scale); }
  void TearDown() override {
    gl_renderer_set_hires_window(-1, 1, 0, 0);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
};

// ---- native-wide ------------------------------------------------------------------------------

using GlWide = GlRenderer;

TEST_F(GlWide, FourSurfacesAtMostAndAClearCreatesOne) {
  start(2);
  GL_BACKEND.wide_configure(400, 40);
  const uint64_t made = s_cw_fbo_creates;
  for (int base : {0, 320, 640, 960}) {
    GL_BACKEND.wide_set_target(base);
    EXPECT_TRUE(wide_target_current()) << base;
  }
  EXPECT_EQ(s_cw_fbo_creates, made + 4);
  // A fifth buffer gets no target; the others stay.
  GL_BACKEND.wide_set_target(100);
  EXPECT_FALSE(wide_target_current());
  GL_BACKEND.wide_set_target(320);
  EXPECT_TRUE(wide_target_current());
  EXPECT_EQ(s_cw_fbo_creates, made + 4);

  // A new width drops them all; a clear of a buffer without a surface makes
  // one, and the read-out shows the cleared rows (without fast mode, which
  // shows the internal surface in the centre).
  gl_renderer_set_wide_fast(0);
  GL_BACKEND.wide_configure(420, 50);
  EXPECT_FALSE(wide_target_current());
  std::vector<uint32_t> px(840 * 2 * 4);
  EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 840 * 4, 512, 0, 2), 0);
  GL_BACKEND.wide_clear(512, 0, 2, 0x001F);
  EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 840 * 4, 512, 0, 2), 840 * 4);
  EXPECT_EQ(q5(px[0]), 0x001F);
  EXPECT_EQ(q5(px[840 * 4 - 1]), 0x001F);
  // Margins alone: the centre keeps red.
  GL_BACKEND.wide_clear_margins(512, 0, 2, 0x03E0, 3);
  EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 840 * 4, 512, 0, 2), 840 * 4);
  EXPECT_EQ(q5(px[0]), 0x03E0);
  EXPECT_EQ(q5(px[50 * 2]), 0x001F);
  EXPECT_EQ(q5(px[(420 - 50) * 2 - 1]), 0x001F);
  EXPECT_EQ(q5(px[(420 - 50) * 2]), 0x03E0);
  gl_renderer_set_wide_fast(1);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlWide, FeedbackRectanglesSampleAnotherBufferOnly) {
  start(1);
  GL_BACKEND.wide_configure(400, 40);
  GL_BACKEND.wide_clear(0, 0, 512, 0x7C00);    // blue source buffer
  GL_BACKEND.wide_clear(320, 0, 512, 0x0000);  // black target buffer
  GL_BACKEND.wide_set_target(320);
  std::vector<uint32_t> px(400 * 16);
  // Into the left margin (wide x 10 from VRAM x 290). From the current
  // buffer itself: nothing is drawn.
  GL_BACKEND.wide_feedback_rect(320, 330, 0, 290, 0, 20, 8, 128, 128, 128, 1, -1);
  GL_BACKEND.render_wide_display(px.data(), 400 * 4, 320, 0, 16);
  EXPECT_EQ(q5(px[4 * 400 + 15]), 0);
  // From the other buffer: its blue lands in the rectangle only.
  GL_BACKEND.wide_feedback_rect(0, 10, 0, 290, 0, 20, 8, 128, 128, 128, 1, -1);
  GL_BACKEND.render_wide_display(px.data(), 400 * 4, 320, 0, 16);
  EXPECT_EQ(q5(px[4 * 400 + 10]), 0x7C00);
  EXPECT_EQ(q5(px[4 * 400 + 29]), 0x7C00);
  EXPECT_EQ(q5(px[4 * 400 + 30]), 0);
  EXPECT_EQ(q5(px[8 * 400 + 10]), 0);
  // A buffer without a surface is no source.
  GL_BACKEND.wide_feedback_rect(640, 10, 0, 290, 10, 20, 4, 128, 128, 128, 1, -1);
  GL_BACKEND.render_wide_display(px.data(), 400 * 4, 320, 0, 16);
  EXPECT_EQ(q5(px[12 * 400 + 10]), 0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlWide, BackdropGateAndScale) {
  start(1);
  GL_BACKEND.wide_configure(400, 40);  // inner width 320
  GL_BACKEND.wide_set_target(0);
  const int saved_mode = g_ws_bd_phase_mode;
  g_ws_bd_phase_mode = 0;
  struct Case {
    float lo, hi;
    int gate;
  } cases[] = {{-24, 344, 1}, {-25, 344, 0}, {-24, 345, 0}, {0, 320, 1}};
  for (const Case& c : cases) {
    const float xs[3] = {c.lo, c.hi, 100};
    EXPECT_EQ(wide_backdrop_gate(xs, 3, 1), c.gate) << c.lo << " " << c.hi;
  }
  float scale, centre;
  wide_bd_scale(1, &scale, &centre);
  EXPECT_FLOAT_EQ(scale, 400.0f / 320.0f);
  EXPECT_FLOAT_EQ(centre, 160.0f);
  wide_bd_scale(0, &scale, &centre);
  EXPECT_EQ(scale, 1.0f);
  g_ws_bd_phase_mode = saved_mode;
  // The engine classifies nothing yet: phase mode 1 answers 0.
  const float xs[3] = {0, 320, 100};
  EXPECT_EQ(wide_backdrop_gate(xs, 3, 1), 0);
}

TEST_F(GlWide, DumpLimitsAndViews) {
  start(2);
  GL_BACKEND.wide_configure(400, 40);
  GL_BACKEND.wide_set_target(0);
  std::vector<uint32_t> px(800 * 1024);
  int w = 0, h = 0;
  EXPECT_EQ(GL_BACKEND.wide_dump_full(px.data(), 799, &w, &h, 0), 0);
  EXPECT_EQ(GL_BACKEND.wide_dump_full(px.data(), 800 * 3 + 5, &w, &h, 0), 800 * 3);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(GL_BACKEND.wide_dump_full(px.data(), 0, &w, &h, 0), 800 * 1024);
  // A disabled view with a shift equals the stored disabled view.
  GL_BACKEND.wide_set_view(0, 12, 3, 4);
  EXPECT_EQ(s_view_shift, 0);
  GL_BACKEND.wide_set_view(1, 12, 3, 4);
  EXPECT_EQ(s_view_shift, 12);
  EXPECT_EQ(s_view_pad_left, 3);
  GL_BACKEND.wide_set_view(0, 0, 0, 0);
}

// A scene with a wide target: the surface's centre shows the 4:3 picture
// and the margins hold what was drawn past its edges, with fast mode on and
// off.
TEST_F(GlWide, SceneKeepsTheCentreAndTheMargins) {
  for (int fast : {1, 0}) {
    start(2);
    gl_renderer_set_wide_fast(fast);
    GL_BACKEND.wide_configure(400, 40);
    GL_BACKEND.wide_clear(0, 0, 512, 0);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x0842);
    // As the engine follows a fill of the whole buffer: the rows, then
    // black margins.
    GL_BACKEND.wide_clear(0, 0, 240, 0x0842);
    GL_BACKEND.wide_clear_margins(0, 0, 240, 0, 3);
    // Past the left edge (the surface clips it at x 0), and inside.
    GL_BACKEND.draw_flat_triangle(-30, 10, 200, 10, -30, 100, 0x001F);
    GL_BACKEND.draw_gouraud_triangle(100, 120, 0x0000FF, 300, 130, 0x00FF00, 150, 230, 0xFF0000);
    GL_BACKEND.draw_flat_triangle(300, 150, 350, 150, 300, 200, 0x7C00);
    const int S = 2, W = 400 * S;
    std::vector<uint32_t> wide(static_cast<size_t>(W) * 240 * S);
    ASSERT_EQ(GL_BACKEND.render_wide_display(wide.data(), W * 4, 0, 0, 240), W * 240 * S);
    const std::vector<uint32_t> centre = read_fbo(s_hr_fbo, 0, 0, 320 * S, 240 * S);
    int diff = 0;
    for (int y = 0; y < 240 * S; y++)
      for (int x = 0; x < 320 * S; x++) {
        const uint32_t c = centre[static_cast<size_t>(y) * 320 * S + x] | 0xFF000000u;
        if (c != wide[static_cast<size_t>(y) * W + 40 * S + x]) diff++;
      }
    EXPECT_EQ(diff, 0) << "fast " << fast;
    // Left margin, row 20: the red triangle continued; right margin, row
    // 160: the blue one.
    EXPECT_EQ(q5(wide[static_cast<size_t>(20 * S) * W + 20 * S]), 0x001F) << fast;
    EXPECT_EQ(q5(wide[static_cast<size_t>(160 * S) * W + 365 * S]), 0x7C00) << fast;
    EXPECT_EQ(q5(wide[static_cast<size_t>(220 * S) * W + 10 * S]), 0) << fast;
    EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    gl_renderer_set_wide_fast(1);
    gl_renderer_release_context();
  }
}

// ---- high-resolution windows ----------------------------------------------------------------------

using GlWindows = GlRenderer;

TEST_F(GlWindows, EnsureMergesAndAFifthWindowIsRefused) {
  gl_renderer_set_hires_window(1, 4, 0, 0);
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 8), 4);
  EXPECT_EQ(s_hr_scale, 1);
  const HiwTile* t = hiw_ensure(0, 320);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->x0, 0);
  EXPECT_EQ(t->x1, 320);
  t = hiw_ensure(10, 330);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->x0, 0);
  EXPECT_EQ(t->x1, 384);
  EXPECT_EQ(s_hiw_n, 1);
  EXPECT_EQ(hiw_ensure(100, 200), t);

  // Four 64-column windows (4 MiB each at 4x) within the 20 MiB budget.
  gl_renderer_release_context();
  gl_renderer_set_hires_window(1, 4, 20ull << 20, 0);
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 8), 4);
  for (int x : {0, 128, 256, 384}) ASSERT_NE(hiw_alloc_tile(x, x + 64, 0), nullptr) << x;
  EXPECT_EQ(s_hiw_n, 4);
  EXPECT_EQ(hiw_alloc_tile(512, 576, 0), nullptr);
  // Spanning them all is over budget, none overlaps, a fifth is refused.
  EXPECT_EQ(hiw_ensure(512, 576), nullptr);
  EXPECT_EQ(s_hiw_n, 4);
  // Replacing one makes room.
  EXPECT_NE(hiw_alloc_tile(512, 576, 1u), nullptr);
  EXPECT_EQ(s_hiw_t[3].x0, 512);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The drawing-core scene in window mode at 4x: the window over the scene's
// columns holds what the full 4x surface draws.
TEST_F(GlWindows, WindowPixelsEqualTheFullSurface) {
  const std::vector<uint16_t> start_vram = gpu_scene::textured_vram();
  auto draw = [](const GpuRenderBackend& b) {
    gpu_scene::draw_scene(b);
    b.copy_rect(20, 20, 100, 420, 60, 40);
    b.fill_rect(0, 440, 512, 8, 0x5294);
  };
  vram = start_vram;
  start(4);
  draw(GL_BACKEND);
  gl_renderer_flush_batches();
  const std::vector<uint32_t> full = read_fbo(s_hr_fbo, 0, 0, 512 * 4, 512 * 4);
  gl_renderer_release_context();

  vram = start_vram;
  gl_renderer_set_hires_window(1, 4, 0, 0);
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 4), 4);
  ASSERT_EQ(s_hr_scale, 1);
  ASSERT_NE(hiw_ensure(0, 512), nullptr);
  draw(GL_BACKEND);
  gl_renderer_flush_batches();
  std::vector<uint32_t> win(static_cast<size_t>(512 * 4) * 512 * 4);
  ASSERT_TRUE(hiw_read_window(0, win.data()));
  int diff = 0, first = -1;
  for (size_t i = 0; i < win.size(); i++)
    if (win[i] != full[i]) {
      diff++;
      if (first < 0) first = static_cast<int>(i);
    }
  EXPECT_EQ(diff, 0) << "first at " << (first % 2048) << "," << (first / 2048) << ": window " << std::hex
                     << (first >= 0 ? win[first] : 0) << " full " << (first >= 0 ? full[first] : 0);
  EXPECT_GT(s_hq_cmds, 0u);
  // The 1x surface beside the windows holds the software renderer's words
  // throughout: the scene's lines (the console's pixels), its fill across
  // x 1024 wrapped to column 0, the copy and the band.
  std::vector<uint16_t> packed(kW * kH, 0);
  ASSERT_TRUE(gl_renderer_read_surface(packed.data()));
  std::vector<uint16_t> sw = start_vram;
  sw_renderer_init(sw.data());
  draw(SW_BACKEND);
  int words = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) words += packed[y * kW + x] != sw[y * kW + x];
  EXPECT_EQ(words, 0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A fill wraps at x 1024 and y 512 as the console's does: across x, across
// y and across both, at 1x, at 4x and in window mode (its 1x surface and the
// window over the wrapped columns), word for word against the software fill.
TEST_F(GlWindows, FillsWrapAtTheVramEdgesLikeTheSoftwareFill) {
  struct Fill {
    int x, y, w, h;
  };
  const Fill fills[] = {{1000, 300, 100, 12}, {96, 500, 64, 20}, {992, 496, 64, 32}};
  const std::vector<uint16_t> start_vram = gpu_scene::textured_vram();
  for (const Fill& f : fills)
    for (int mode : {1, 4, 0}) {
      const std::string at = std::to_string(f.x) + "," + std::to_string(f.y) + " mode " + std::to_string(mode);
      vram = start_vram;
      if (mode == 0) {
        gl_renderer_set_hires_window(1, 4, 0, 0);
        ASSERT_EQ(gl_test_renderer_start(vram.data(), 4), 4) << at;
        ASSERT_EQ(s_hr_scale, 1) << at;
        ASSERT_NE(hiw_ensure(0, 512), nullptr) << at;
      } else {
        start(mode);
      }
      GL_BACKEND.fill_rect(f.x, f.y, f.w, f.h, 0x03E0);
      gl_renderer_flush_batches();
      std::vector<uint16_t> packed(kW * kH, 0);
      ASSERT_TRUE(gl_renderer_read_surface(packed.data())) << at;
      std::vector<uint16_t> sw = start_vram;
      sw_renderer_init(sw.data());
      SW_BACKEND.fill_rect(f.x, f.y, f.w, f.h, 0x03E0);
      int words = 0, first = -1;
      for (int i = 0; i < kW * kH; i++)
        if (packed[i] != sw[i]) {
          words++;
          if (first < 0) first = i;
        }
      EXPECT_EQ(words, 0) << at << ": first at " << (first % kW) << "," << (first / kW);
      if (mode == 0) {
        // The window's pixels of the wrapped piece's first row, and just
        // below the fill's last row (wrapped or not).
        std::vector<uint32_t> win(static_cast<size_t>(512 * 4) * 512 * 4);
        ASSERT_TRUE(hiw_read_window(0, win.data())) << at;
        const int wx = (f.x + f.w) & 1023, wy = f.y + f.h > 512 ? 0 : f.y;
        const int px = f.x + f.w > 1024 ? 0 : f.x, below = (f.y + f.h) & 511;
        for (int x = px; x < px + (f.x + f.w > 1024 ? wx : f.w); x++)
          EXPECT_EQ(q5(win[static_cast<size_t>(wy * 4 + 1) * 2048 + x * 4 + 2]), 0x03E0) << at << " x " << x;
        EXPECT_EQ(q5(win[static_cast<size_t>(below * 4 + 1) * 2048 + px * 4 + 2]), sw[below * kW + px] & 0x7FFF) << at;
      }
      EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << at;
      gl_renderer_set_hires_window(-1, 1, 0, 0);
      gl_renderer_release_context();
    }
}

TEST_F(GlWindows, CaptureSizeFitsTheWindowOnScreen) {
  int w = 0, h = 0;
  gl_renderer_set_hires_window(1, 2, 0, 0);
  ASSERT_EQ(gl_test_renderer_start(vram.data(), 2), 2);
  hiw_capture_size(4000, 3000, 1, &w, &h);
  EXPECT_EQ(w, 4000);  // no window yet
  ASSERT_NE(hiw_ensure(0, 320), nullptr);  // 640 x 1024 pixels
  hiw_capture_size(4000, 3000, 1, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  hiw_capture_size(320, 240, 1, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
}

// ---- PGXP depth and seams ---------------------------------------------------------------------

TEST(GlSeams, ExpansionMovesEveryEdgeOutByTheWidth) {
  struct Case {
    float x[3], y[3], d;
    int expanded;
  } cases[] = {
      {{0, 10, 0}, {0, 0, 10}, 0.5f, 1},
      {{0, 0, 10}, {0, 10, 0}, 0.5f, 1},              // other winding
      {{0, 100, 50}, {0, 0, 4.3744f}, 1.0f, 1},       // a 170-degree corner
      {{0, 10, 20}, {0, 10, 20}, 1.0f, 0},            // degenerate
      {{0, 10, 0}, {0, 0, 10}, 0.0f, 0},              // no width
      {{5, 5, 0}, {5, 5, 10}, 1.0f, 0},               // a zero-length edge
  };
  for (const Case& c : cases) {
    float x[3] = {c.x[0], c.x[1], c.x[2]}, y[3] = {c.y[0], c.y[1], c.y[2]}, m[9];
    ASSERT_EQ(seam_expand(x, y, c.d, m), c.expanded);
    if (!c.expanded) {
      for (int i = 0; i < 3; i++) EXPECT_TRUE(x[i] == c.x[i] && y[i] == c.y[i]);
      continue;
    }
    for (int i = 0; i < 3; i++) {
      // The weights rebuild the new position.
      float bx = 0, by = 0, sum = 0;
      for (int j = 0; j < 3; j++) {
        bx += m[i * 3 + j] * c.x[j];
        by += m[i * 3 + j] * c.y[j];
        sum += m[i * 3 + j];
      }
      EXPECT_NEAR(bx, x[i], 1e-3f);
      EXPECT_NEAR(by, y[i], 1e-3f);
      EXPECT_NEAR(sum, 1.0f, 1e-4f);
    }
    // The new triangle contains the old one: every old vertex has weights
    // of one sign pattern inside (area grew).
    const float a0 = (c.x[1] - c.x[0]) * (c.y[2] - c.y[0]) - (c.y[1] - c.y[0]) * (c.x[2] - c.x[0]);
    const float a1 = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    EXPECT_GT(std::fabs(a1), std::fabs(a0));
  }
  // The 170-degree corner: no vertex moves more than 2d (the two sharp
  // corners are capped there).
  {
    const float ox[3] = {0, 100, 50}, oy[3] = {0, 0, 4.3744f};
    float x[3] = {ox[0], ox[1], ox[2]}, y[3] = {oy[0], oy[1], oy[2]}, m[9];
    ASSERT_EQ(seam_expand(x, y, 1.0f, m), 1);
    for (int i = 0; i < 3; i++) EXPECT_LE(std::hypot(x[i] - ox[i], y[i] - oy[i]), 2.0f + 1e-3f) << i;
  }
  // The right triangle's edges move out by d exactly.
  float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, m[9];
  seam_expand(x, y, 0.5f, m);
  EXPECT_NEAR(x[0], -0.5f, 1e-5f);
  EXPECT_NEAR(y[0], -0.5f, 1e-5f);
  EXPECT_NEAR((x[1] + y[1] - 10.0f) / std::sqrt(2.0f), 0.5f, 1e-4f);
}

TEST(GlSeams, DepthOfExpandedVerticesAndAttributes) {
  struct Case {
    float m[9], w[3], out[3];
  } cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}, {10, 20, 30}},
      {{0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1}, {2, 4, 4}, {1.0f / 0.375f, 4, 4}},
      {{0, 0, 0, 0, 1, 0, 0, 0, 1}, {7, 4, 4}, {7, 4, 4}},            // weights sum 0: old w
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.25f, 4, 4}, {1, 4, 4}},        // clamped to 1
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {70000, 65535, 4}, {70000, 65535, 4}},  // cap 2^31 above 65535
  };
  for (const Case& c : cases) {
    float w[3] = {c.w[0], c.w[1], c.w[2]};
    seam_sz(c.m, w);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i], c.out[i], 1e-3f) << i;
  }
  // Attributes: plain and perspective-correct re-interpolation.
  const float m[9] = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1};
  float a[9] = {0, 0, 0, 10, 20, 30, 5, 5, 5};
  seam_attr(m, a, 3, nullptr);
  EXPECT_FLOAT_EQ(a[0], 5.0f);
  EXPECT_FLOAT_EQ(a[2], 15.0f);
  float b[9] = {0, 0, 0, 10, 20, 30, 5, 5, 5};
  const float q[3] = {1.0f, 3.0f, 1.0f};
  seam_attr(m, b, 3, q);
  EXPECT_FLOAT_EQ(b[0], 7.5f);  // (0.5 * 1 * 0 + 0.5 * 3 * 10) / 2
}

TEST(GlSeams, WidthBySettingAndScale) {
  const int saved_scale = s_out_scale, saved_mode = s_pgxp_seam;
  setenv("PSX_PGXP_SEAM_PX", "-3", 1);
  pgxp_depth_env_reset();
  s_out_scale = 4;
  s_pgxp_seam = 1;
  EXPECT_EQ(pgxp_seam_width(), 0.0f);
  unsetenv("PSX_PGXP_SEAM_PX");
  pgxp_depth_env_reset();
  EXPECT_FLOAT_EQ(pgxp_seam_width(), 0.25f);
  s_pgxp_seam = 2;
  EXPECT_FLOAT_EQ(pgxp_seam_width(), 0.5f);
  s_out_scale = 1;
  EXPECT_EQ(pgxp_seam_width(), 0.0f);
  s_out_scale = saved_scale;
  s_pgxp_seam = saved_mode;
}

TEST(GlProjected, PolygonClipping) {
  struct Case {
    double v[3][8];
    int n;
  } cases[] = {
      {{{10, 10, 1, 0, 0, 0, 0, 0}, {50, 10, 1, 0, 0, 0, 0, 0}, {10, 50, 1, 0, 0, 0, 0, 0}}, 3},   // inside
      {{{10, 10, 0.5, 0, 0, 0, 0, 0}, {50, 10, 2, 0, 0, 0, 0, 0}, {10, 50, 2, 0, 0, 0, 0, 0}}, 4},  // w < 1 cut
      {{{10, 10, 0.5, 0, 0, 0, 0, 0}, {50, 10, 0.2, 0, 0, 0, 0, 0}, {10, 50, 0.1, 0, 0, 0, 0, 0}}, 0},
      {{{90, 10, 1, 0, 0, 0, 0, 0}, {150, 10, 1, 0, 0, 0, 0, 0}, {90, 50, 1, 0, 0, 0, 0, 0}}, 4},   // past xmax
      {{{200, 10, 1, 0, 0, 0, 0, 0}, {250, 10, 1, 0, 0, 0, 0, 0}, {200, 50, 1, 0, 0, 0, 0, 0}}, 0},
      {{{-20, -20, 1, 0, 0, 0, 0, 0}, {200, -20, 1, 0, 0, 0, 0, 0}, {-20, 200, 1, 0, 0, 0, 0, 0}}, 5},  // corner cut
  };
  for (const Case& c : cases) {
    double out[16][8];
    const int n = pgxp_clip_polygon(c.v, 3, 0, 100, 0, 100, out);
    EXPECT_EQ(n, c.n) << c.v[0][0] << "," << c.v[0][2];
    for (int i = 0; i < n; i++) {
      EXPECT_GE(out[i][2], 1.0 - 1e-9);
      EXPECT_GE(out[i][0], -1e-9);
      EXPECT_LE(out[i][0], 100 * out[i][2] + 1e-9);
    }
  }
  // Interpolated values follow the cut: u halfway along the cut edge.
  const double v[3][8] = {{0, 10, 1, 0, 0, 0, 0, 0}, {200, 10, 1, 64, 0, 0, 0, 0}, {0, 50, 1, 0, 0, 0, 0, 0}};
  double out[16][8];
  const int n = pgxp_clip_polygon(v, 3, 0, 100, 0, 100, out);
  ASSERT_EQ(n, 4);
  bool found = false;
  for (int i = 0; i < n; i++)
    if (std::fabs(out[i][0] - 100) < 1e-9 && std::fabs(out[i][1] - 10) < 1e-9) found = std::fabs(out[i][3] - 32) < 1e-9;
  EXPECT_TRUE(found);
}

// A projected triangle in clip coordinates (w 2) on a native-wide target:
// drawn at x / w, y / w, only with a target and the GL images the authority.
TEST_F(GlRenderer, ProjectedTriangleNeedsAWideTarget) {
  start(1);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  GL_BACKEND.wide_configure(400, 40);
  GL_BACKEND.wide_set_target(0);
  EXPECT_EQ(gl_renderer_projective_supported(), 1);
  gl_renderer_set_dual_raster(1);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  gl_renderer_set_dual_raster(0);
  // A 15-bit page of one colour at x 640.
  const std::vector<uint16_t> page(64 * 64, 0x7C00);
  GL_BACKEND.vram_transfer_in(640, 0, 64, 64, page.data());
  const double v0[8] = {20, 20, 2, 0, 0, 128, 128, 128}, v1[8] = {200, 20, 2, 60, 0, 128, 128, 128},
               v2[8] = {20, 200, 2, 0, 60, 128, 128, 128};
  gl_renderer_draw_projected_triangle(v0, v1, v2, 10 | 0x100, 0, 0, 1, -1, 1);
  gl_renderer_flush_batches();
  const std::vector<uint32_t> px = read_fbo(s_hr_fbo, 0, 0, 120, 120);
  EXPECT_EQ(q5(px[20 * 120 + 20]), 0x7C00);   // inside (10..100 on screen)
  EXPECT_EQ(q5(px[5 * 120 + 5]), 0);          // before it
  EXPECT_EQ(q5(px[110 * 120 + 110]), 0);      // past the hypotenuse
}

using GlDepth = GlRenderer;

// A precise flat triangle with one depth for all three vertices.
void depth_triangle(int x0, int y0, int x1, int y1, int x2, int y2, float z, uint16_t colour) {
  GL_BACKEND.set_precise_triangle(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
  GL_BACKEND.set_depth_triangle(1, z, z, z);
  GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

TEST_F(GlDepth, TheNearTriangleStaysInFrontWhenTheFarOneComesLast) {
  for (int on : {1, 0}) {
    start(2);
    gl_renderer_set_pgxp_depth(on);
    // Near (red) in one batch, far (blue) in the next: the colour pass of a
    // batch tests against the depth its predecessors laid.
    depth_triangle(0, 0, 60, 0, 0, 60, 2000.0f, 0x001F);
    gl_renderer_flush_batches();
    depth_triangle(0, 0, 60, 0, 0, 60, 5000.0f, 0x7C00);
    gl_renderer_flush_batches();
    const std::vector<uint32_t> px = read_fbo(s_hr_fbo, 10 * 2, 10 * 2, 1, 1);
    EXPECT_EQ(q5(px[0]), on ? 0x001F : 0x7C00) << on;
    uint64_t tris = 0;
    gl_renderer_pgxp_render_stats(&tris, nullptr, nullptr);
    if (on) EXPECT_GE(tris, 2u);
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_release_context();
  }
}

TEST_F(GlDepth, ClearPolicy) {
  start(1);
  gl_renderer_set_pgxp_depth(1);
  // The nearest vertex below the near value (1024) is not depth tested.
  const float close[3] = {1023, 5000, 5000}, far[3] = {1024, 5000, 5000};
  EXPECT_EQ(pgxp_tri_depth_mode(-1, 1, close), 0);
  EXPECT_EQ(pgxp_tri_depth_mode(-1, 1, far), 1);
  EXPECT_EQ(pgxp_tri_depth_mode(0, 1, far), 0);
  EXPECT_EQ(pgxp_tri_depth_mode(-1, 0, far), 0);
  uint64_t before[5], after[5];
  // Threshold 0: growing depths never force a clear.
  gl_renderer_set_pgxp_depth_threshold(0);
  depth_triangle(0, 0, 20, 0, 0, 20, 2000.0f, 0x001F);
  gl_renderer_pgxp_depth_clear_reasons(before);
  for (int k = 1; k <= 5; k++) depth_triangle(0, 0, 20, 0, 0, 20, 2000.0f + 4000.0f * k, 0x001F);
  gl_renderer_pgxp_depth_clear_reasons(after);
  EXPECT_EQ(after[3], before[3]);
  // A threshold of 1000: each jump of 4000 clears.
  gl_renderer_set_pgxp_depth_threshold(1000);
  for (int k = 1; k <= 3; k++) depth_triangle(0, 0, 20, 0, 0, 20, 30000.0f + 4000.0f * k, 0x001F);
  gl_renderer_pgxp_depth_clear_reasons(after);
  EXPECT_EQ(after[3], before[3] + 3);
  // A drawing-area change while depth is in use clears before the next one.
  GL_BACKEND.set_draw_area(0, 0, 511, 511);
  depth_triangle(0, 0, 20, 0, 0, 20, 3000.0f, 0x001F);
  gl_renderer_pgxp_depth_clear_reasons(after);
  EXPECT_EQ(after[1], before[1] + 1);
  gl_renderer_set_pgxp_depth_threshold(0);
  gl_renderer_set_pgxp_depth(0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlDepth, TheTriangleLogIsWrittenWhileItsSwitchFileExists) {
  const std::string path = ::testing::TempDir() + "kestrova_tri_log_" + std::to_string(::getpid()) + ".txt";
  std::remove(path.c_str());
  std::remove((path + ".on").c_str());
  setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
  pgxp_depth_env_reset();
  start(1);
  EXPECT_EQ(pgxp_tri_log(), nullptr);
  FILE* on = std::fopen((path + ".on").c_str(), "w");
  ASSERT_NE(on, nullptr);
  std::fclose(on);
  gl_renderer_set_pgxp_depth(1);
  depth_triangle(0, 0, 20, 0, 0, 20, 2000.0f, 0x001F);
  std::remove((path + ".on").c_str());
  EXPECT_EQ(pgxp_tri_log(), nullptr);  // closed with its switch gone
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("C\n"), std::string::npos) << text;  // the clear of the setting change
  EXPECT_NE(text.find("G 1 -1 1"), std::string::npos) << text;
  gl_renderer_set_pgxp_depth(0);
  unsetenv("PSX_PGXP_TRI_LOG");
  pgxp_depth_env_reset();
  std::remove(path.c_str());
}

}  // namespace
