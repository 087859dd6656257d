// Generated frames of pictures drawn through a native-wide surface, on the
// EGL test context with the executor run in this thread on hand-built
// records: a recorded wide pair whose camera panned a grid and a triangle in
// the left margin 20 px, replayed at phase 0.5, lands both half way in the
// generation wide surface; a wide width changed since the recording, or a
// buffer without a wide surface, skips the frame; reprojected, a large
// scene triangle moves half way while the small pieces stay as drawn.
#include <cstdlib>
#include <vector>

#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "tests/gpu/gl_fg_fixture.h"

namespace {

constexpr int kWide = 432, kMargin = 56;  // a 320-pixel centre
constexpr uint16_t kBlue = 0x7C00;

// The wide present of the buffer at (x, y): x, y, rows, smooth.
void present_wide(int x, int y) {
  std::vector<uint32_t> p(20, 0);
  p[11] = uint32_t(x), p[12] = uint32_t(y), p[13] = 240, p[14] = 0;
  rec(32, p);
}

bool g_big = false;  // a large red scene triangle under the grid

// One frame into the buffer at (0, by) through its wide surface, shifted
// right by `shift` px: a clear of the buffer and of the wide surface's rows,
// a grid of small triangles (the first cell red), a blue one in the left
// margin, then the wide present.
void wide_frame(int by, float shift) {
  rec(24, {0});
  rec(20, {0, uint32_t(by), 319, uint32_t(by + 239)});
  rec(21, {0, uint32_t(by)});
  rec(7, {0, uint32_t(by), 320, 240, 0});
  rec(26, {0, uint32_t(by), 240, 0});
  for (int j = 0; j < 5; j++)
    for (int i = 0; i < 8; i++) {
      const float x0 = 20.0f + 35.0f * float(i) + shift, y0 = 20.0f + 35.0f * float(j);
      const float xs[3] = {x0, x0 + 12, x0}, ys[3] = {y0, y0, y0 + 12};
      sourced_triangle(xs, ys, by, uint32_t(1 + 3 * (j * 8 + i)), i == 0 && j == 0 ? kRed : kGreen);
    }
  if (g_big) {
    const float bx[3] = {40 + shift, 240 + shift, 40 + shift}, bys[3] = {60, 60, 180};
    sourced_triangle(bx, bys, by, 600, kRed);
  }
  const float mx = -50.0f + shift, my = 100.0f;
  const float xs[3] = {mx, mx + 12, mx}, ys[3] = {my, my, my + 12};
  sourced_triangle(xs, ys, by, 500, kBlue);
  rec(25, {});
  present_wide(0, by);
}

struct GlFgWide : GlFgFixture {
  void SetUp() override {
    GlFgFixture::SetUp();
    rec(22, {uint32_t(kWide), uint32_t(kMargin)});
  }
  // Both buffers shown once, then frames at shift 0 (older) and 20 (newer).
  static void pair() {
    present_wide(0, 0);
    present_wide(0, 256);
    wide_frame(0, 0);
    g_now += 33 * kMs;
    wide_frame(256, 0);
    g_now += 33 * kMs;
    wide_frame(0, 0);
    g_now += 33 * kMs;
    wide_frame(256, 20);
  }
  // RGBA pixels of a framebuffer's rows y0..y0+239 (VRAM row y is GL row y).
  static std::vector<uint32_t> read(GLuint fbo, int w, int y0 = 0) {
    std::vector<uint32_t> px(size_t(w) * 240);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glReadPixels(0, y0, w, 240, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return px;
  }
};

bool is_red(uint32_t c) { return (c & 0xFF) >= 0xF0 && ((c >> 8) & 0xFF) < 0x10 && ((c >> 16) & 0xFF) < 0x10; }
bool is_blue(uint32_t c) { return (c & 0xFF) < 0x10 && ((c >> 8) & 0xFF) < 0x10 && ((c >> 16) & 0xFF) >= 0xF0; }

TEST_F(GlFgWide, APanReplayedAtHalfLandsHalfWayInTheWideSurfaceAndItsMargin) {
  pair();
  ASSERT_GE(s_fg_newer, 0);
  const FgCmdList& newer = s_fg_l[s_fg_newer];
  ASSERT_EQ(newer.wide, 1);
  EXPECT_EQ(newer.disp[2], kWide - 2 * kMargin) << "the wide centre is the displayed width";
  EXPECT_EQ(newer.disp[3], 240) << "the wide present's rows";
  // Each triangle's box is its drawing area relative to the display, as on
  // a 4:3 picture: the margin triangle's too.
  ASSERT_GT(newer.prims.count, 40u);
  for (uint32_t i : {0u, 40u}) {
    const FgPrim& p = newer.prims.items[i];
    const float box[4] = {p.bx0, p.by0, p.bx1, p.by1}, want[4] = {0, 0, 319, 239};
    for (int k = 0; k < 4; k++) EXPECT_EQ(box[k], want[k]) << i << " " << k;
  }
  ASSERT_EQ(s_fg_fit.ok, 1) << s_fg_fit.reason;
  EXPECT_GE(s_fg_generated.load(), 1u) << s_fg_noplan_why;
  ASSERT_NE(s_fg_w_fbo, 0u);
  EXPECT_EQ(s_fg_w_w, kWide);
  ASSERT_EQ(s_fg_src_older, 1) << "drawn where the older list draws: rows 0..239";
  const std::vector<uint32_t> px = read(s_fg_w_fbo, kWide);
  auto at = [&](int wx, int y) { return px[size_t(y) * kWide + size_t(wx)]; };
  // The red cell, row 2: [20, 30) older, [40, 50) newer, [30, 40) half way;
  // wide-local x is the display x plus the margin.
  EXPECT_TRUE(is_red(at(kMargin + 34, 22))) << std::hex << at(kMargin + 34, 22);
  EXPECT_FALSE(is_red(at(kMargin + 24, 22))) << "nothing at the older position";
  // The margin triangle, row 2: [-50, -40) older, [-40, -30) half way:
  // wide-local columns [6, 16) and [16, 26).
  EXPECT_TRUE(is_blue(at(kMargin - 36, 102))) << std::hex << at(kMargin - 36, 102);
  EXPECT_FALSE(is_blue(at(kMargin - 46, 102))) << std::hex << at(kMargin - 46, 102);
  // The real wide surface still holds the real (older-buffer) picture.
  int slot = -1;
  for (int i = 0; i < 4; i++)
    if (s_wide_fbo[i] && s_wide_base[i] == 0) slot = i;
  ASSERT_GE(slot, 0);
  EXPECT_NE(s_wide_fbo[slot], s_fg_w_fbo) << "the slot has its own surface back";
  const std::vector<uint32_t> real = read(s_wide_fbo[slot], kWide);
  EXPECT_TRUE(is_blue(real[size_t(102) * kWide + size_t(kMargin - 46)])) << "the real margin is untouched";
}

// A frame the wide surfaces can no longer show is skipped (no swap) and
// still counted: the wide width changed since the recording, or the
// buffer's wide surface is gone.
TEST_F(GlFgWide, AWideFrameWithoutItsSurfaceIsSkipped) {
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    pair();
    ASSERT_GE(s_fg_newer, 0);
    ASSERT_GE(s_fg_older, 0);
    if (c == 0) {
      g_wide_w = kWide + 16;  // as a reconfigure would leave it
    } else {
      for (int i = 0; i < 4; i++)
        if (s_wide_base[i] == 0) s_wide_base[i] = 512;  // no surface for base 0
    }
    s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer, s_fg_src_older = 1;
    s_fg_pending = 1, s_fg_k = 1, s_fg_n = 1;
    s_fg_t0 = g_now, s_fg_due = g_now, s_fg_flip_ns = 33 * kMs, s_fg_step_ns = 16 * kMs;
    const uint64_t made = s_fg_generated.load();
    EXPECT_NE(fg_tick(nullptr, g_now), 0u);
    EXPECT_EQ(s_fg_generated.load(), made);
    EXPECT_EQ(s_fg_k, 2) << "a skipped frame still counts";
    s_fg_pending = 0;
    if (c == 0) g_wide_w = kWide;
    for (int i = 0; i < 4; i++)
      if (s_wide_base[i] == 512) s_wide_base[i] = 0;
  }
}

// With reprojection the newer picture, kept with its margins, is warped back
// half way into the generation wide surface: a large scene triangle moves,
// while the small pieces (the grid's and the margin's) stay as drawn, as on
// a 4:3 picture.
TEST_F(GlFgWide, AWidePictureIsReprojectedHalfWayIntoTheWideSurface) {
  g_big = true;
  gl_renderer_set_frame_generation_method(1);
  ASSERT_EQ(rp_resources(), 1);
  RpStats before{};
  rp_stats(&before);
  pair();
  g_big = false;
  ASSERT_GE(s_fg_newer, 0);
  ASSERT_EQ(s_fg_fit.ok, 1) << s_fg_fit.reason;
  EXPECT_GE(s_fg_generated.load(), 1u) << s_fg_noplan_why;
  RpStats after{};
  rp_stats(&after);
  EXPECT_GE(after.frames, before.frames + 1) << "reprojected, not replayed";
  EXPECT_EQ(after.fallback, before.fallback);
  ASSERT_EQ(s_fg_src_older, 0) << "reprojection warps the newer picture";
  const std::vector<uint32_t> px = read(s_fg_w_fbo, kWide, 256);
  auto at = [&](int wx, int y) { return px[size_t(y) * kWide + size_t(wx)]; };
  // The large triangle, row 110: from x 40 older, 60 newer, 50 half way.
  EXPECT_TRUE(is_red(at(kMargin + 54, 110))) << std::hex << at(kMargin + 54, 110);
  EXPECT_FALSE(is_red(at(kMargin + 46, 110))) << std::hex << at(kMargin + 46, 110);
  // The red cell, row 2: [40, 50) newer, kept there, nothing half way at [30, 40).
  EXPECT_TRUE(is_red(at(kMargin + 44, 22))) << std::hex << at(kMargin + 44, 22);
  EXPECT_FALSE(is_red(at(kMargin + 34, 22))) << std::hex << at(kMargin + 34, 22);
  // The margin triangle: [-30, -20) newer, kept there, nothing at [-40, -30).
  EXPECT_TRUE(is_blue(at(kMargin - 26, 102))) << std::hex << at(kMargin - 26, 102);
  EXPECT_FALSE(is_blue(at(kMargin - 36, 102))) << std::hex << at(kMargin - 36, 102);
}

}  // namespace
