// Generated frames on the EGL test context, the executor run in this thread
// on hand-built records: a recorded pair whose camera panned a grid 20 px,
// replayed at phase 0.5, puts it 10 px on in the generation surface (read
// back through the pack program); replay of moving objects only draws no
// fill, rectangle or line; the unplaced-area limit; and the reprojection's
// edge cases: the depth scale, the partner frame at phase 0.0005 without a
// warp, refusals, a still scene at phase 1 giving back the source, the
// classes painted by PSX_RP_DEBUG (small rectangles kept, a view without
// samples), a HUD needle from the partner unless PSX_RP_NOPREV, and a pan
// reprojected through the tick moving a scene triangle half way back, the
// strip its trailing edge uncovers filled from the partner frame (its empty
// background, or a deeper backdrop its warp brings) and small pieces kept.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "tests/gpu/gl_fg_fixture.h"

namespace {

constexpr int kCols = 8, kRows = 5;

void present(int x, int y) {
  std::vector<uint32_t> p(20, 0);
  p[11] = uint32_t(x), p[12] = uint32_t(y), p[13] = 320, p[14] = 240;
  p[19] = 6;
  rec(31, p);
}

int g_rect_under_ground = 0, g_rect_h = 40;  // size of a rectangle drawn before the ground (width 0: none)
bool g_big_triangle = false;  // a large red scene triangle over the ground
bool g_backdrop = false;      // a blue backdrop twice as deep under everything

// One frame of the grid into the buffer at (0, by), shifted right by
// `shift` px: a clear, then per cell a triangle with its GTE source (camera
// 1000 deep, projection distance 300, vertex identities shared by frames),
// the first cell red; then the buffer's present.
void grid_frame(int by, float shift, bool rects = false, bool ground = false) {
  rec(20, {0, uint32_t(by), 319, uint32_t(by + 239)});
  rec(21, {0, uint32_t(by)});
  rec(7, {0, uint32_t(by), 320, 240, 0});
  if (g_backdrop) {
    // Twice as deep as the rest, so a pan moves it half as far.
    const float s = shift / 2, ax[3] = {-40 + s, 360 + s, -40 + s}, ay[3] = {0, 0, 240};
    const float bx[3] = {360 + s, 360 + s, -40 + s}, bys[3] = {0, 240, 240};
    sourced_triangle_z(ax, ay, by, 4001, 300, 2000, 0x7C00);
    sourced_triangle_z(bx, bys, by, 4004, 300, 2000, 0x7C00);
  }
  if (g_rect_under_ground) rec(13, {40, uint32_t(by + 190), uint32_t(g_rect_under_ground), uint32_t(g_rect_h), kGreen});
  if (ground) {
    // Two large triangles under the grid: scene depth the warp moves.
    const float ax[3] = {0, 320, 0}, ay[3] = {180, 180, 240}, bx[3] = {320, 320, 0}, bys[3] = {180, 240, 240};
    sourced_triangle(ax, ay, by, 1001, 0x7C00);
    sourced_triangle(bx, bys, by, 1004, 0x7C00);
  }
  if (g_big_triangle) {
    const float xs[3] = {60 + shift, 210 + shift, 60 + shift}, ys[3] = {60, 60, 160};
    sourced_triangle(xs, ys, by, 2001, kRed);
  }
  for (int j = 0; j < kRows; j++)
    for (int i = 0; i < kCols; i++) {
      const float x0 = 20.0f + 35.0f * float(i) + shift, y0 = 20.0f + 35.0f * float(j);
      const float xs[3] = {x0, x0 + 12, x0}, ys[3] = {y0, y0, y0 + 12};
      sourced_triangle(xs, ys, by, uint32_t(1 + 3 * (j * kCols + i)), i == 0 && j == 0 ? kRed : kGreen);
    }
  if (rects) {
    rec(13, {200, uint32_t(by + 200), 40, 20, kRed});
    rec(16, {0, uint32_t(by + 230), 300, uint32_t(by + 230), 0xFFFFFF});
  }
  present(0, by);
}

struct GlFgGen : GlFgFixture {
  // The two buffers shown once, then frames at shift 0 (older) and 20 (newer).
  static void pair(bool rects = false, bool ground = false) {
    present(0, 0);
    present(0, 256);
    grid_frame(0, 0, rects, ground);
    g_now += 33 * kMs;
    grid_frame(256, 0, rects, ground);
    g_now += 33 * kMs;
    grid_frame(0, 0, rects, ground);
    g_now += 33 * kMs;
    grid_frame(256, 20, rects, ground);
  }
  // The generation surface's VRAM words, packed like the real surface.
  static std::vector<uint16_t> generated() {
    std::vector<uint16_t> out(1024 * 512);
    std::swap(s_hr_tex, s_fg_hr_tex);
    std::swap(s_hr_fbo, s_fg_hr_fbo);
    std::swap(s_hr_rb, s_fg_hr_rb);
    pack_dirty_add(0, 0, 1023, 511);
    gl_renderer_read_surface(out.data());
    std::swap(s_hr_tex, s_fg_hr_tex);
    std::swap(s_hr_fbo, s_fg_hr_fbo);
    std::swap(s_hr_rb, s_fg_hr_rb);
    pack_dirty_add(0, 0, 1023, 511);
    return out;
  }
};

TEST_F(GlFgGen, APanOfTwentyPixelsReplayedAtHalfLandsTenPixelsOn) {
  pair();
  ASSERT_EQ(s_fg_fit.ok, 1) << s_fg_fit.reason;
  EXPECT_GE(s_fg_generated.load(), 1u) << s_fg_noplan_why;
  const std::vector<uint16_t> v = generated();
  // Drawn where the source list draws (the older frame: the buffer at y 0).
  ASSERT_EQ(s_fg_src_older, 1);
  auto at = [&](int x, int y) { return uint16_t(v[size_t(y) * 1024 + size_t(x)] & 0x7FFF); };
  // Row 2 of the red triangle: [20, 30) older, [40, 50) newer, [30, 40) half way.
  EXPECT_EQ(at(34, 22), kRed) << "half way between the two frames";
  EXPECT_NE(at(24, 22), kRed) << "nothing at the older position";
  EXPECT_EQ(at(34 + 35, 22), kGreen) << "the next cell moved with it";
}

// Counts the drawing a replay makes through its operations table.
struct Counts {
  int fills = 0, rects = 0, lines = 0, triangles = 0;
};
Counts g_counts;
GpuRenderBackend g_counting;
void c_fill(int, int, int, int, uint16_t) { g_counts.fills++; }
void c_rect(int, int, int, int, uint16_t) { g_counts.rects++; }
void c_trect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) { g_counts.rects++; }
void c_line(int, int, int, int, uint32_t) { g_counts.lines++; }
void c_tri(int, int, int, int, int, int, uint16_t) { g_counts.triangles++; }

TEST_F(GlFgGen, ObjectsOnlyReplayDrawsNoFillRectangleOrLine) {
  s_fg_generated = 0;
  unsetenv("PSX_FRAME_GEN_FORCE");
  gl_renderer_set_frame_generation(1);
  pair(true);
  ASSERT_GE(s_fg_newer, 0);
  ASSERT_GE(s_fg_older, 0);
  g_counting = GL_BACKEND;
  g_counting.fill_rect = c_fill;
  g_counting.draw_flat_rect = c_rect;
  g_counting.draw_textured_rect = c_trect;
  g_counting.draw_line = c_line;
  g_counting.draw_flat_triangle = c_tri;
  s_fg_replay_backend = &g_counting;
  for (int objects : {0, 1}) {
    SCOPED_TRACE(objects);
    g_counts = Counts{};
    s_fg_replay_objects_only = objects;
    fg_replay(&s_fg_l[s_fg_older], &s_fg_l[s_fg_newer], 0.5, 0);
    if (objects) {
      EXPECT_EQ(g_counts.fills + g_counts.rects + g_counts.lines, 0);
    } else {
      EXPECT_EQ(g_counts.rects, 1);
      EXPECT_EQ(g_counts.lines, 1);
      EXPECT_EQ(g_counts.triangles, kCols * kRows);
      EXPECT_EQ(g_counts.fills, 0) << "the clear comes before any primitive";
    }
  }
  s_fg_replay_objects_only = 0;
}

TEST_F(GlFgGen, UnplacedAreaAgainstItsLimit) {
  pair();
  FgCmdList& l = s_fg_l[s_fg_newer];
  ASSERT_GT(l.prims.count, 2u);
  // A large untracked triangle with no depth after tracked ones.
  FgPrim& p = l.prims.items[l.prims.count - 1];
  std::memset(p.key, 0, sizeof p.key);
  const float xs[3] = {0, 200, 0}, ys[3] = {0, 0, 150};
  std::memcpy(p.sx, xs, sizeof xs);
  std::memcpy(p.sy, ys, sizeof ys);
  std::memset(p.depth, 0, sizeof p.depth);
  const FgCamView& v = s_fg_fit.view[0];
  const double area = double(v.x1 - v.x0) * double(v.y1 - v.y0);
  EXPECT_NEAR(fg_unplaced_ratio(&l, &s_fg_fit), 15000.0 / area, 1e-6);
  struct Case {
    const char* env;
    double limit;
  } cases[] = {{nullptr, 0.02}, {"0.5", 0.5}, {"", 0.02}};
  for (const Case& c : cases) {
    if (c.env)
      setenv("PSX_FG_MAX_UNPLACED", c.env, 1);
    else
      unsetenv("PSX_FG_MAX_UNPLACED");
    fg_max_unplaced_reset();
    EXPECT_DOUBLE_EQ(fg_max_unplaced(), c.limit) << (c.env ? c.env : "unset");
  }
  // A small piece (at most 160 x 120 with a side under 24) does not count.
  const float small_x[3] = {0, 100, 0}, small_y[3] = {0, 0, 20};
  std::memcpy(p.sx, small_x, sizeof small_x);
  std::memcpy(p.sy, small_y, sizeof small_y);
  EXPECT_EQ(fg_unplaced_ratio(&l, &s_fg_fit), 0.0);
  FgCamFit none{};
  EXPECT_EQ(fg_unplaced_ratio(&l, &none), 0.0) << "no views: nothing to measure";
  // With reprojection a frame with too much unplaced area is skipped.
  std::memcpy(p.sx, xs, sizeof xs);
  std::memcpy(p.sy, ys, sizeof ys);
  setenv("PSX_FG_MAX_UNPLACED", "0.1", 1);
  fg_max_unplaced_reset();
  s_fg_reproject = 1;
  s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer, s_fg_src_older = 0;
  s_fg_pending = 1, s_fg_k = 1, s_fg_n = 1;
  s_fg_t0 = g_now, s_fg_due = g_now, s_fg_flip_ns = 33 * kMs, s_fg_step_ns = 16 * kMs;
  const uint64_t skipped = s_fg_skip_unplaced.load(), made = s_fg_generated.load();
  EXPECT_NE(fg_tick(nullptr, g_now), 0u);
  EXPECT_EQ(s_fg_skip_unplaced.load(), skipped + 1);
  EXPECT_EQ(s_fg_generated.load(), made);
  EXPECT_EQ(s_fg_k, 2) << "a skipped frame still counts";
  s_fg_pending = 0;
}

struct GlFgReproject : GlFgGen {
  GLuint tex = 0, rb = 0, fbo = 0;
  void SetUp() override {
    GlFgGen::SetUp();
    gl_renderer_set_frame_generation_method(1);
    ASSERT_EQ(rp_resources(), 1);
    ASSERT_TRUE(gl_alloc_target(1024, 512, &tex, &rb, &fbo));
  }
  void TearDown() override {
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
    p_glDeleteRenderbuffers(1, &rb);
    GlFgGen::TearDown();
  }
  std::vector<uint32_t> read(GLuint f, int x, int y, int w, int h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    p_glBindFramebuffer(GL_FRAMEBUFFER, f);
    p_glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return px;
  }
};

TEST_F(GlFgReproject, DepthScaleNeedsSixteenRatios) {
  FgCmdList l{};
  for (int n : {5, 6}) {
    fg_prims_reset(&l.prims);
    for (int i = 0; i < n; i++) {
      FgPrim p{};
      for (int k = 0; k < 3; k++) p.key[k] = uint32_t(1 + 3 * i + k), p.cz[k] = 2000, p.depth[k] = float(500 + i);
      fg_prims_add(&l.prims, &p);
    }
    const float k = rp_pz_scale(&l);
    if (n * 3 < 16)
      EXPECT_EQ(k, 1.0f) << n;
    else
      EXPECT_NEAR(k, 2000.0f / 502.0f, 1e-4) << n;  // the middle of 18 ratios
  }
  fg_prims_free(&l.prims);
}

TEST_F(GlFgReproject, AStillSceneAtPhaseOneGivesBackTheSourceAndRefusalsFallBack) {
  pair(false, true);
  ASSERT_GE(s_fg_newer, 0);
  ASSERT_EQ(rp_holds(s_fg_newer), 1) << "the newest real picture is kept";
  const FgCmdList* src = &s_fg_l[s_fg_newer];
  const FgCmdList* partner = &s_fg_l[s_fg_older];
  // The fit of the still scene: the newer list against itself.
  FgCamParams prm;
  fg_cam_defaults(&prm);
  ASSERT_EQ(fg_cam_fit(&src->prims, &src->prims, &prm, &s_fg_fit, s_fg_verts), 1);
  const int d[4] = {src->disp[0], src->disp[1], src->disp[2], src->disp[3]};
  RpStats before{};
  rp_stats(&before);
  ASSERT_EQ(fg_reproject(src, partner, 1.0, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 1);
  const std::vector<uint32_t> got = read(fbo, d[0], d[1], d[2], d[3]);
  const std::vector<uint32_t> want = read(s_hr_fbo, d[0], d[1], d[2], d[3]);
  size_t diff = 0;
  for (size_t i = 0; i < got.size(); i++) diff += (got[i] & 0xFFFFFF) != (want[i] & 0xFFFFFF);
  EXPECT_EQ(diff, 0u) << "the source picture, unmoved";
  // Phase 0.0005 with a usable partner: the partner's picture, no warp drawn.
  RpStats mid{};
  rp_stats(&mid);
  EXPECT_EQ(mid.warps, before.warps + 1) << "the ground was warped (by nothing)";
  ASSERT_EQ(fg_reproject(src, partner, 0.0005, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 1);
  RpStats after{};
  rp_stats(&after);
  EXPECT_EQ(after.warps, mid.warps);
  EXPECT_EQ(after.older, mid.older + 1);
  // The partner (the frame before, still in its buffer at y 0).
  const std::vector<uint32_t> early = read(fbo, d[0], d[1], d[2], d[3]);
  const std::vector<uint32_t> partner_px = read(s_hr_fbo, partner->disp[0], partner->disp[1], d[2], d[3]);
  diff = 0;
  for (size_t i = 0; i < early.size(); i++) diff += (early[i] & 0xFFFFFF) != (partner_px[i] & 0xFFFFFF);
  EXPECT_EQ(diff, 0u) << "the partner frame's picture";
  // A list no kept picture holds, or another scale, is refused and counted.
  int other = 0;
  while (other < 3 && rp_holds(other)) other++;
  ASSERT_EQ(rp_holds(other), 0);
  EXPECT_EQ(fg_reproject(&s_fg_l[other], partner, 0.5, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 0);
  EXPECT_EQ(fg_reproject(src, partner, 0.5, fbo, d[0], d[1], d[2], d[3], 0.0f, 2), 0);
  rp_stats(&after);
  EXPECT_EQ(after.fallback, before.fallback + 2);
  // PSX_RP_DEBUG=2 paints the resolve by class: the ground is scene depth
  // (class 1, black); the clear and the grid's small pieces are kept (class 0).
  setenv("PSX_RP_DEBUG", "2", 1);
  rp_free();
  ASSERT_EQ(rp_resources(), 1);
  rp_snapshot(s_fg_newer, d, 1);
  ASSERT_EQ(fg_reproject(src, partner, 1.0, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 1);
  unsetenv("PSX_RP_DEBUG");
  const std::vector<uint32_t> dbg = read(fbo, d[0], d[1], d[2], d[3]);
  const uint32_t kept = dbg[size_t(5) * size_t(d[2]) + 5] & 0xFFFFFF;
  const uint32_t scene = dbg[size_t(230) * size_t(d[2]) + 160] & 0xFFFFFF;  // on the ground
  const uint32_t piece = dbg[size_t(22) * size_t(d[2]) + 43] & 0xFFFFFF;   // the first cell's triangle
  EXPECT_EQ(piece, kept);
  EXPECT_EQ(kept & 0xFF, 0xFFu) << std::hex << kept;
  EXPECT_EQ((kept >> 8) & 0xFF, 0u) << std::hex << kept;
  EXPECT_EQ(scene, 0u) << std::hex << scene;
  rp_free();
}

// A rectangle under the ground is kept as drawn (class 0) when it is at
// most 160 x 120; a wider or taller one is left to the ground's depth.
TEST_F(GlFgReproject, SmallRectanglesAreKeptOverTheScene) {
  setenv("PSX_RP_DEBUG", "2", 1);
  rp_free();
  ASSERT_EQ(rp_resources(), 1);
  struct Case {
    int w, h;
    bool kept;
  } cases[] = {{160, 120, true}, {161, 100, false}, {160, 121, false}};
  for (const Case& rc : cases) {
    SCOPED_TRACE(std::to_string(rc.w) + " x " + std::to_string(rc.h));
    g_rect_under_ground = rc.w, g_rect_h = rc.h;
    gl_renderer_set_frame_generation(1);
    pair(false, true);
    const FgCmdList* src = &s_fg_l[s_fg_newer];
    FgCamParams prm;
    fg_cam_defaults(&prm);
    ASSERT_EQ(fg_cam_fit(&src->prims, &src->prims, &prm, &s_fg_fit, s_fg_verts), 1);
    s_fg_flips++;  // the depth of this fit, not the one the tick drew with
    const int* d = src->disp;
    ASSERT_EQ(fg_reproject(src, &s_fg_l[s_fg_older], 1.0, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 1);
    const std::vector<uint32_t> px = read(fbo, d[0], d[1], d[2], d[3]);
    const uint32_t c = px[size_t(210) * size_t(d[2]) + 100] & 0xFFFFFF;
    if (rc.kept)
      EXPECT_EQ(c, 0x8000FFu) << std::hex << c;  // class 0's colour
    else
      EXPECT_EQ(c, 0u) << std::hex << c;  // class 1's
  }
  g_rect_under_ground = 0, g_rect_h = 40;
  unsetenv("PSX_RP_DEBUG");
  rp_free();
}

// Two drawing areas make two views; the lower one's vertices carry no
// projection distance, so that view has no samples (w = 0) and none of its
// triangles become scene depth.
void two_views_frame(int by) {
  rec(20, {0, uint32_t(by), 319, uint32_t(by + 239)});
  rec(7, {0, uint32_t(by), 320, 240, 0});
  const float top_a[3] = {0, 320, 0}, top_ay[3] = {0, 0, 110}, top_b[3] = {320, 320, 0}, top_by[3] = {0, 110, 110};
  const float low_a[3] = {0, 320, 0}, low_ay[3] = {130, 130, 239}, low_b[3] = {320, 320, 0}, low_by[3] = {130, 239, 239};
  rec(20, {0, uint32_t(by), 319, uint32_t(by + 119)});
  sourced_triangle_h(top_a, top_ay, by, 2001, 300, kGreen);
  sourced_triangle_h(top_b, top_by, by, 2004, 300, kGreen);
  rec(20, {0, uint32_t(by + 120), 319, uint32_t(by + 239)});
  sourced_triangle_h(low_a, low_ay, by, 2007, 0, kGreen);
  sourced_triangle_h(low_b, low_by, by, 2010, 0, kGreen);
  present(0, by);
}

TEST_F(GlFgReproject, AViewWithoutSamplesHasNoSceneDepth) {
  setenv("PSX_RP_DEBUG", "2", 1);
  rp_free();
  ASSERT_EQ(rp_resources(), 1);
  present(0, 0);
  present(0, 256);
  for (int by : {0, 256, 0, 256}) {
    two_views_frame(by);
    g_now += 33 * kMs;
  }
  const FgCmdList* src = &s_fg_l[s_fg_newer];
  FgCamParams prm;
  fg_cam_defaults(&prm);
  ASSERT_EQ(fg_cam_fit(&src->prims, &src->prims, &prm, &s_fg_fit, s_fg_verts), 1);
  ASSERT_EQ(s_fg_fit.views, 2);
  s_fg_flips++;
  const int* d = src->disp;
  ASSERT_EQ(fg_reproject(src, &s_fg_l[s_fg_older], 1.0, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 1);
  const std::vector<uint32_t> px = read(fbo, d[0], d[1], d[2], d[3]);
  const uint32_t top = px[size_t(50) * size_t(d[2]) + 60] & 0xFFFFFF;
  const uint32_t low = px[size_t(200) * size_t(d[2]) + 60] & 0xFFFFFF;
  EXPECT_EQ(top, 0u) << std::hex << top;           // class 1: scene depth
  EXPECT_EQ(low, 0x00FFFFu) << std::hex << low;    // class 2 (yellow): tracked, not placeable
  unsetenv("PSX_RP_DEBUG");
  rp_free();
}

// A HUD needle (an untracked piece that moves in place) is put back from
// the partner picture, or with PSX_RP_NOPREV from the source picture.
void needle_frame(int by, int shift) {
  rec(20, {0, uint32_t(by), 319, uint32_t(by + 239)});
  rec(7, {0, uint32_t(by), 320, 240, 0});
  const float gx[3] = {0, 320, 0}, gy[3] = {180, 180, 240};
  sourced_triangle(gx, gy, by, 3001, kGreen);
  const int x = 140 + shift;
  rec(9, {uint32_t(x), uint32_t(by + 50), uint32_t(x + 20), uint32_t(by + 50), uint32_t(x), uint32_t(by + 70), kRed});
  present(0, by);
}

TEST_F(GlFgReproject, AMovingHudPieceComesFromThePartnerUnlessNoPrev) {
  for (int noprev : {0, 1}) {
    SCOPED_TRACE(noprev);
    if (noprev) setenv("PSX_RP_NOPREV", "1", 1);
    rp_free();
    ASSERT_EQ(rp_resources(), 1);
    gl_renderer_set_frame_generation(1);
    present(0, 0);
    present(0, 256);
    needle_frame(0, 0);
    needle_frame(256, 0);
    needle_frame(0, 0);
    needle_frame(256, 8);
    const FgCmdList* src = &s_fg_l[s_fg_newer];
    const FgCmdList* partner = &s_fg_l[s_fg_older];
    FgCamParams prm;
    fg_cam_defaults(&prm);
    fg_cam_fit(&src->prims, &partner->prims, &prm, &s_fg_fit, s_fg_verts);
    s_fg_flips++;
    const int* d = src->disp;
    ASSERT_EQ(fg_reproject(src, partner, 0.75, fbo, d[0], d[1], d[2], d[3], 0.0f, 1), 1);
    ASSERT_EQ(rp_needle_count(), src->prims.count);
    const std::vector<uint32_t> px = read(fbo, d[0], d[1], d[2], d[3]);
    const uint32_t c = px[size_t(52) * size_t(d[2]) + 164] & 0xFFFFFF;  // the needle in the source only
    const bool red = (c & 0xFF) >= 0xF0 && (c >> 8) == 0;
    EXPECT_EQ(red, noprev == 1) << std::hex << c;
    unsetenv("PSX_RP_NOPREV");
  }
  rp_free();
}

// Through the tick with the fit the planner made: the newer picture is warped
// half way back, so a large scene triangle that panned 20 px lands 10 px
// back, and the strip its trailing edge uncovers shows the older frame's
// empty background there, not the newer triangle; the grid's small pieces
// stay as drawn, without the partner's copy half way.
TEST_F(GlFgReproject, APanReprojectedThroughTheTickMovesTheSceneHalfWayBack) {
  g_big_triangle = true;
  RpStats before{};
  rp_stats(&before);
  pair(false, true);
  g_big_triangle = false;
  ASSERT_EQ(s_fg_fit.ok, 1) << s_fg_fit.reason;
  EXPECT_GE(s_fg_generated.load(), 1u) << s_fg_noplan_why;
  RpStats after{};
  rp_stats(&after);
  EXPECT_GE(after.frames, before.frames + 1) << "reprojected, not replayed";
  EXPECT_EQ(after.fallback, before.fallback);
  ASSERT_EQ(s_fg_src_older, 0) << "reprojection warps the newer picture";
  const FgCmdList* src = &s_fg_l[s_fg_newer];
  const std::vector<uint32_t> px = read(s_fg_hr_fbo, src->disp[0], src->disp[1], 320, 240);
  auto red = [&](int x, int y) {
    const uint32_t c = px[size_t(y) * 320 + size_t(x)];
    return (c & 0xFF) >= 0xF0 && ((c >> 8) & 0xFF) < 0x10 && ((c >> 16) & 0xFF) < 0x10;
  };
  // Row 110 of the triangle starts at x 60 older, 80 newer, 70 half way.
  EXPECT_TRUE(red(74, 110)) << std::hex << px[size_t(110) * 320 + 74];
  EXPECT_FALSE(red(66, 110)) << "nothing at the older position";
  // Its trailing edge on row 110: 135 older, 155 newer, 145 half way.
  EXPECT_TRUE(red(140, 110)) << std::hex << px[size_t(110) * 320 + 140];
  for (int x : {147, 152}) EXPECT_EQ(px[size_t(110) * 320 + size_t(x)] & 0xFFFFFF, 0u) << x << " uncovered";
  // The second cell, row 22: [55, 65) older, [75, 85) newer and kept there.
  auto green = [&](int x, int y) { return (px[size_t(y) * 320 + size_t(x)] & 0xFFFFFF) == 0x00F800u; };
  EXPECT_TRUE(green(78, 22));
  EXPECT_FALSE(green(68, 22)) << "no copy half way";
}

// A scene triangle in front of a backdrop twice as deep: at phase 0.5 the
// triangle moves 10 px back and the backdrop 5, so the strip its trailing
// edge uncovers, which the newer picture does not show, is filled from the
// partner frame's warp with the backdrop.
TEST_F(GlFgReproject, TheStripATrailingEdgeUncoversShowsTheBackdropFromThePartner) {
  g_big_triangle = true;
  g_backdrop = true;
  pair(false, false);
  g_big_triangle = false;
  g_backdrop = false;
  ASSERT_EQ(s_fg_fit.ok, 1) << s_fg_fit.reason;
  ASSERT_EQ(s_fg_src_older, 0);
  const FgCmdList* src = &s_fg_l[s_fg_newer];
  const std::vector<uint32_t> px = read(s_fg_hr_fbo, src->disp[0], src->disp[1], 320, 240);
  auto colour = [&](int x, int y) { return px[size_t(y) * 320 + size_t(x)] & 0xFFFFFF; };
  // Row 110: the triangle spans [60, 135) older, [80, 155) newer, [70, 145) half way.
  for (int x : {66, 72, 140, 147, 152}) {
    const uint32_t c = colour(x, 110);
    const bool want_red = x >= 70 && x < 145;
    SCOPED_TRACE(x);
    EXPECT_EQ((c & 0xFF) >= 0xF0 && (c >> 16) < 0x10, want_red) << std::hex << c;
    if (!want_red) {
      EXPECT_GE(c >> 16, 0xF0u) << "the backdrop, " << std::hex << c;
    }
  }
}

}  // namespace
