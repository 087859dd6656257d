// Frame generation's planning, throttling and camera-fit routines on a
// scripted clock: every time is a number the table gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/gpu/frame_gen.h"

namespace {

TEST(FrameGenPlan, SlotsPlanAndStep) {
  struct Case {
    double period, refresh;
    int slots;
  } cases[] = {
      {2 / 59.94, 60, 2}, {1 / 59.94, 60, 1}, {1 / 30.0, 144, 5}, {1.0, 240, 64}, {0, 60, 1}, {1 / 60.0, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(fg_slots(c.period, c.refresh), c.slots) << c.period << " " << c.refresh;
  const double p = 2 / 59.94;
  EXPECT_NEAR(fg_plan_hz(p, 60), 2 / p, 1e-9);
  // Room for every slot but the real frame's own.
  EXPECT_EQ(fg_plan(p, fg_plan_hz(p, 60), 0.005, 0.002, 0.85, 15), 1);
  // The ceiling caps; a budget that does not fit the 0.85 share plans nothing.
  const double p4 = 1 / 15.0;
  EXPECT_EQ(fg_plan(p4, fg_plan_hz(p4, 120), 0.001, 0.001, 0.85, 15), 7);
  EXPECT_EQ(fg_plan(p4, fg_plan_hz(p4, 120), 0.001, 0.001, 0.85, 3), 3);
  EXPECT_EQ(fg_plan(p4, fg_plan_hz(p4, 120), 0.050, 0.010, 0.85, 15), 0);
  EXPECT_EQ(fg_plan(p4, fg_plan_hz(p4, 120), 0.030, 0.010, 0.85, 15), 2);
  EXPECT_EQ(fg_plan(p, fg_plan_hz(p, 60), 0.1, 0.0, 0.85, 15), 0);  // the real frame alone overruns
  EXPECT_EQ(fg_plan(1 / 59.94, fg_plan_hz(1 / 59.94, 60), 0.0, 0.0, 0.85, 15), 0);  // one slot: nothing between
  EXPECT_NEAR(fg_step_s(p, 60, 1), p / 2, 1e-12);
  EXPECT_NEAR(fg_step_s(p4, 120, 3), p4 / 8, 1e-12);
}

TEST(FrameGenPlan, PhaseAndDueTimes) {
  EXPECT_DOUBLE_EQ(fg_clock_phase(0, 16'000'000, 32'000'000), 0.5);
  EXPECT_DOUBLE_EQ(fg_clock_phase(100, 100, 0), 0.0);
  EXPECT_DOUBLE_EQ(fg_clock_phase(15'520'000, 16'000'000, 32'000'000), 0.0);  // 0.985 exactly
  EXPECT_GT(fg_clock_phase(15'500'000, 16'000'000, 32'000'000), 0.98);
  struct Case {
    uint64_t due, now, step, want;
  } cases[] = {
      {1000, 1000, 100, 1100},  // on time: keep the spacing
      {1000, 1049, 100, 1100},  // less than half a step late
      {1000, 1050, 100, 1150},  // half a step late: restart from now
      {1000, 900, 100, 1000},   // early
      {0, 500, 100, 600},       // nothing due yet
  };
  for (const Case& c : cases) EXPECT_EQ(fg_next_due(c.due, c.now, c.step), c.want) << c.due << " " << c.now;
}

TEST(FrameGenBreaker, BackOffDoublesInsideItsWindowAndRestartsAfter) {
  struct Setup {
    double base, max, window;
    std::vector<double> backoffs;
  } setups[] = {
      {0.5, 8.0, 2.0, {0.5, 1, 2, 4, 8, 8}},
      {0.1, 1.0, 1.0, {0.1, 0.2, 0.4, 0.8, 1.0, 1.0}},
  };
  for (const Setup& s : setups) {
    FgBreaker b;
    fg_breaker_init(&b, s.base, s.max, s.window);
    EXPECT_TRUE(fg_breaker_open(&b, 0.0));
    EXPECT_STREQ(b.reason, "");
    double now = 10.0;
    for (double want : s.backoffs) {
      EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, now, "guest late"), want);
      EXPECT_FALSE(fg_breaker_open(&b, now + want * 0.99));
      EXPECT_TRUE(fg_breaker_open(&b, now + want));
      // A trip while closed counts but changes nothing.
      EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, now + want / 2, "queue backed up"), want);
      now += want + 0.1;  // trip again soon after it reopened
    }
    EXPECT_EQ(b.trips, 2 * s.backoffs.size());
    EXPECT_STREQ(b.reason, "queue backed up");
    // Past the window the back-off starts again at its base.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, now + s.window + 1.0, "guest late"), s.base);
  }
}

TEST(FrameGenCeiling, DropsOnTripAndRecoversOneFramePerInterval) {
  FgCeiling c;
  fg_ceiling_init(&c, 15, 2.0);
  EXPECT_EQ(fg_ceiling_get(&c, 0.0), 15);
  fg_ceiling_trip(&c, 0, 1.0);  // no plan: nothing
  EXPECT_EQ(fg_ceiling_get(&c, 1.0), 15);
  fg_ceiling_trip(&c, 4, 1.0);
  EXPECT_EQ(fg_ceiling_get(&c, 1.0), 3);
  EXPECT_EQ(fg_ceiling_get(&c, 2.9), 3);
  EXPECT_EQ(fg_ceiling_get(&c, 3.0), 4);
  EXPECT_EQ(fg_ceiling_get(&c, 7.5), 6);
  fg_ceiling_trip(&c, 1, 8.0);  // at least one frame stays allowed
  EXPECT_EQ(fg_ceiling_get(&c, 8.0), 1);
  fg_ceiling_trip(&c, 9, 8.5);  // a higher count never raises it
  EXPECT_EQ(fg_ceiling_get(&c, 8.5), 1);
  EXPECT_EQ(fg_ceiling_get(&c, 1000.0), 15);
}

TEST(FrameGenCost, ColdSamplesClampAndProbe) {
  FgCostModel m;
  fg_cost_init(&m, 2.0, 16.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 0, 0.01), 0.0);
  fg_cost_cold(&m, 2);
  fg_cost_add(&m, 0.5, 0.01);
  fg_cost_add(&m, 0.5, 0.01);
  EXPECT_EQ(m.samples, 0u);
  fg_cost_add(&m, 0.004, 0.01);
  EXPECT_DOUBLE_EQ(m.ema_s, 0.004);
  fg_cost_add(&m, 1.0, 0.01);  // a hitch counts as twice the budget
  EXPECT_NEAR(m.ema_s, 0.004 + (0.02 - 0.004) / 16, 1e-12);
  fg_cost_add(&m, NAN, 0.01);
  EXPECT_EQ(m.samples, 2u);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 1.0, 0.01), m.ema_s);
  // Over budget: one probe a second.
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 5.0, 0.001), 0.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 5.5, 0.001), m.ema_s);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 6.0, 0.001), 0.0);
  EXPECT_EQ(m.probes, 2u);
}

TEST(FrameGenPace, LateFramesAreTheGapsOverTheLimit) {
  FgPace p;
  fg_pace_reset(&p);
  const double r = 1 / 59.94;
  EXPECT_FALSE(fg_pace_note(&p, 1.0, r, 2 * r));
  EXPECT_FALSE(fg_pace_note(&p, 1.0 + r, r, 2 * r));
  EXPECT_FALSE(fg_pace_note(&p, 1.0 + 2.9 * r, r, 2 * r));
  EXPECT_TRUE(fg_pace_note(&p, 1.0 + 5.0 * r, r, 2 * r));
  EXPECT_EQ(p.late, 1u);
}

TEST(FrameGenLists, HashAndGrowth) {
  const uint32_t w[2] = {0x01020304u, 0xA0B0C0D0u};
  uint32_t h = 0x811C9DC5u;
  const uint8_t bytes[8] = {4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0};
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  EXPECT_EQ(fg_hash(0x811C9DC5u, w, 2), h);
  EXPECT_EQ(fg_hash(7, w, 0), 7u);
  FgPrimList l{};
  FgPrim p{};
  for (uint32_t i = 0; i < 1025; i++) {
    p.cmd = i;
    ASSERT_TRUE(fg_prims_add(&l, &p));
    EXPECT_EQ(l.capacity, i < 1024 ? 1024u : 2048u);
  }
  EXPECT_EQ(l.items[1024].cmd, 1024u);
  fg_prims_reset(&l);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.capacity, 2048u);
  fg_prims_free(&l);
}

// A grid of keyed triangles in camera space at depth 1000..1400, projected
// with H = 300 around (160, 120); the second frame sees it after the camera
// yawed by `yaw` and moved by `shift`.
struct Scene {
  FgPrimList a{}, b{};
  ~Scene() {
    fg_prims_free(&a);
    fg_prims_free(&b);
  }
};

void project(FgPrim& p, int k, double x, double y, double z) {
  p.cx[k] = float(x), p.cy[k] = float(y), p.cz[k] = float(z), p.h[k] = 300;
  p.sx[k] = float(160 + 300 * x / z), p.sy[k] = float(120 + 300 * y / z);
}

void make_scene(Scene* s, double yaw, double shift_x, uint32_t rect = 1, int movers = 0) {
  const double c = std::cos(yaw), sn = std::sin(yaw);
  uint32_t key = 1;
  for (int gy = 0; gy < 4; gy++)
    for (int gx = 0; gx < 4; gx++) {
      FgPrim pa{}, pb{};
      pa.rect_hash = pb.rect_hash = rect;
      pa.bx1 = pb.bx1 = 319, pa.by1 = pb.by1 = 239;
      const bool mover = (gy * 4 + gx) < movers;
      for (int k = 0; k < 3; k++) {
        const double x = -300 + gx * 200 + (k == 1 ? 100 : 0), y = -200 + gy * 130 + (k == 2 ? 100 : 0);
        const double z = 1000 + gx * 100 + k * 30;
        pa.key[k] = pb.key[k] = key++;
        project(pa, k, x, y, z);
        double bx = c * x + sn * z + shift_x, bz = -sn * x + c * z;
        // Cars driving past, each its own way: not the camera.
        const int idx = gy * 4 + gx;
        if (mover) bx += 150 + 97 * (idx % 7) * (idx % 2 ? -1 : 1);
        project(pb, k, bx, y + (mover ? 60.0 * (idx % 3) : 0.0), bz);
      }
      fg_prims_add(&s->a, &pa);
      fg_prims_add(&s->b, &pb);
    }
}

TEST(FrameGenCamera, FitsTheRigidMotionAndRejectsMovingObjects) {
  Scene s;
  make_scene(&s, 0.02, 12.0, 1, 3);
  FgCamParams prm;
  fg_cam_defaults(&prm);
  FgCamFit fit;
  std::vector<FgVertexTag> tags(3 * s.a.count);
  ASSERT_TRUE(fg_cam_fit(&s.a, &s.b, &prm, &fit, tags.data()));
  EXPECT_EQ(fit.views, 1);
  EXPECT_EQ(fit.pairs, 48u);
  EXPECT_EQ(fit.inliers, 39u);  // the three moving triangles are outliers
  EXPECT_NEAR(2 * std::acos(std::fmin(std::fabs(fit.q[0]), 1.0f)), 0.02, 1e-4);
  EXPECT_NEAR(fit.t[0], 12.0, 0.5);
  EXPECT_EQ(tags[0].kind, 2);
  EXPECT_EQ(tags[0].view, 0);

  // Half way: a static vertex lands where the half motion projects it.
  std::vector<float> xs(3 * s.a.count), ys(3 * s.a.count);
  float margins[16];
  ASSERT_TRUE(fg_cam_place(&s.a, &fit, tags.data(), 0.5, xs.data(), ys.data(), margins));
  Scene h;
  make_scene(&h, 0.01, 6.0);
  const uint32_t i = 15 * 3 + 1;
  EXPECT_NEAR(xs[i], h.b.items[15].sx[1], 0.1);
  EXPECT_NEAR(ys[i], h.b.items[15].sy[1], 0.1);
  EXPECT_EQ(fit.place_camera, 39u);
  EXPECT_EQ(fit.place_object, 9u);
  // The picture moves right: its left edge is uncovered.
  EXPECT_GT(margins[0], 1.0f);
  EXPECT_EQ(margins[2], 0.0f);
  // At fraction 1 or more only the recorded positions are written.
  ASSERT_TRUE(fg_cam_place(&s.a, &fit, tags.data(), 1.0, xs.data(), ys.data(), nullptr));
  EXPECT_EQ(xs[i], s.a.items[15].sx[1]);
}

TEST(FrameGenCamera, Verdicts) {
  FgCamParams prm;
  fg_cam_defaults(&prm);
  FgCamFit fit;
  {
    Scene s;
    EXPECT_FALSE(fg_cam_fit(&s.a, &s.b, &prm, &fit, nullptr));
    EXPECT_STREQ(fit.reason, "no primitives");
  }
  {
    Scene s;
    make_scene(&s, 0, 0);
    for (uint32_t i = 0; i < s.b.count; i++)
      for (int k = 0; k < 3; k++) s.b.items[i].key[k] += 1000;
    EXPECT_FALSE(fg_cam_fit(&s.a, &s.b, &prm, &fit, nullptr));
    EXPECT_STREQ(fit.reason, "no shared vertices");
  }
  {
    Scene s;  // most of the frame moves on its own: no camera to trust
    make_scene(&s, 0.0, 0.0, 1, 12);
    EXPECT_FALSE(fg_cam_fit(&s.a, &s.b, &prm, &fit, nullptr));
    EXPECT_STREQ(fit.reason, "too few inliers");
  }
  {
    Scene s;  // the camera moves forward 1300 units: it would pass through the grid
    make_scene(&s, 0, 0);
    for (uint32_t i = 0; i < s.b.count; i++)
      for (int k = 0; k < 3; k++) s.b.items[i].cz[k] -= 1300;
    for (uint32_t i = 0; i < s.b.count; i++)
      for (int k = 0; k < 3; k++) s.b.items[i].cz[k] = std::fmax(s.b.items[i].cz[k], 1.0f);
    Scene t;
    make_scene(&t, 0, 0);
    // Fit on the plain pair, then place with a motion that goes behind the camera.
    ASSERT_TRUE(fg_cam_fit(&t.a, &t.b, &prm, &fit, nullptr));
    fit.view[0].t[2] = -2600;
    std::vector<float> xs(3 * t.a.count), ys(3 * t.a.count);
    EXPECT_FALSE(fg_cam_place(&t.a, &fit, nullptr, 0.75, xs.data(), ys.data(), nullptr));
    EXPECT_STREQ(fit.reason, "camera passes through geometry");
    EXPECT_GT(fit.clamped, 0u);
  }
  {
    Scene s;  // two drawing areas: two views, each fitted on its own
    make_scene(&s, 0.01, 0, 1);
    Scene s2;
    make_scene(&s2, -0.01, 0, 2);
    for (uint32_t i = 0; i < s2.a.count; i++) {
      for (int k = 0; k < 3; k++) s2.a.items[i].key[k] += 500, s2.b.items[i].key[k] += 500;
      fg_prims_add(&s.a, &s2.a.items[i]);
      fg_prims_add(&s.b, &s2.b.items[i]);
    }
    ASSERT_TRUE(fg_cam_fit(&s.a, &s.b, &prm, &fit, nullptr));
    EXPECT_EQ(fit.views, 2);
    EXPECT_TRUE(fit.view[0].valid && fit.view[1].valid);
    EXPECT_LT(fit.view[0].q[2] * fit.view[1].q[2], 0.0f);  // opposite yaws
  }
}

}  // namespace

namespace {

TEST(FrameGenViews, AffineRunsFromThePartnerToTheSourceMoment) {
  Scene s;
  make_scene(&s, 0.04, 20.0);
  FgCamParams prm;
  fg_cam_defaults(&prm);
  FgCamFit fit;
  ASSERT_TRUE(fg_cam_fit(&s.a, &s.b, &prm, &fit, nullptr));
  float m[9], t[3];
  EXPECT_FALSE(fg_view_affine(&fit, 1, 0.5, m, t));
  EXPECT_FALSE(fg_view_affine_older(&fit, -1, 0.5, m, t));
  const FgPrim& a = s.a.items[5];
  const FgPrim& b = s.b.items[5];
  auto apply = [&](const float* p, float* out) {
    for (int r = 0; r < 3; r++) out[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r];
  };
  const float pa[3] = {a.cx[0], a.cy[0], a.cz[0]}, pb[3] = {b.cx[0], b.cy[0], b.cz[0]};
  float out[3];
  // Phase 0: the source vertex lands where the partner saw it.
  ASSERT_TRUE(fg_view_affine(&fit, 0, 0.0, m, t));
  apply(pa, out);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], pb[k], 0.05f);
  // Phase 1: unmoved.
  fg_view_affine(&fit, 0, 1.0, m, t);
  apply(pa, out);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], pa[k], 1e-3f);
  // Both sides meet at the same camera half way.
  float from_a[3], from_b[3];
  fg_view_affine(&fit, 0, 0.5, m, t);
  apply(pa, from_a);
  fg_view_affine_older(&fit, 0, 0.5, m, t);
  apply(pb, from_b);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(from_a[k], from_b[k], 0.05f);
  // The partner's transform at phase 1 carries it back to the source.
  fg_view_affine_older(&fit, 0, 1.0, m, t);
  apply(pb, out);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], pa[k], 0.05f);
}

// Untracked triangles (no vertex identity): HUD pieces.
FgPrim hud(float x, float y, float size, uint32_t hash) {
  FgPrim p{};
  p.hash = hash;
  p.rect_hash = 9;
  p.sx[0] = x, p.sy[0] = y;
  p.sx[1] = x + size, p.sy[1] = y;
  p.sx[2] = x, p.sy[2] = y + size;
  return p;
}

TEST(FrameGenHud, MatchFlagsSmallPiecesThatMoveInPlace) {
  FgPrimList a{}, b{};
  const FgPrim pa[] = {hud(10, 10, 20, 1), hud(100, 100, 80, 2), hud(200, 10, 20, 3), hud(250, 10, 20, 4)};
  const FgPrim pb[] = {hud(14, 12, 20, 1), hud(104, 100, 80, 2), hud(200, 10, 20, 3), hud(290, 10, 20, 4)};
  for (const FgPrim& p : pa) fg_prims_add(&a, &p);
  for (const FgPrim& p : pb) fg_prims_add(&b, &p);
  FgPrim keyed = hud(10, 10, 20, 1);
  keyed.key[0] = 5;  // tracked by the GTE: not HUD
  fg_prims_add(&a, &keyed);
  fg_prims_add(&b, &keyed);
  uint8_t flags[5] = {9, 9, 9, 9, 9};
  fg_hud_match(&a, &b, 24.0f, flags);
  // Moved small piece; too big; unchanged; moved too far; tracked.
  const uint8_t want[5] = {1, 0, 0, 0, 0};
  for (int i = 0; i < 5; i++) EXPECT_EQ(flags[i], want[i]) << i;
  fg_hud_match(&a, nullptr, 24.0f, flags);
  for (int i = 0; i < 5; i++) EXPECT_EQ(flags[i], 0) << i;

  std::vector<float> xs(3 * a.count, -1), ys(3 * a.count, -1);
  fg_hud_lerp(&a, &b, 0.25, xs.data(), ys.data(), 24.0f);
  EXPECT_FLOAT_EQ(xs[0], 11.0f);
  EXPECT_FLOAT_EQ(ys[0], 10.5f);
  EXPECT_FLOAT_EQ(xs[3], 101.0f);  // large pieces move too
  EXPECT_FLOAT_EQ(xs[6], -1.0f);   // unchanged pieces are left to the caller
  fg_hud_lerp(&a, &b, 1.0, xs.data(), ys.data(), 24.0f);  // outside (0, 1): nothing
  EXPECT_FLOAT_EQ(xs[0], 11.0f);
  fg_prims_free(&a);
  fg_prims_free(&b);
}

}  // namespace
