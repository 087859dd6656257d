// Frame generation in the OpenGL renderer on hand-built command records and
// a scripted clock: the switches and holds, the status fragment, the
// capture of commands into lists, list rotation and the plan at presents.
// None of it draws, so no GL context is needed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gpu_render_thread.h"

namespace {

uint64_t g_now = 0;
uint64_t script_clock() { return g_now; }
constexpr uint64_t kMs = 1'000'000;

std::string fragment() {
  char buf[4096];
  const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
  EXPECT_GT(n, 0);
  EXPECT_LT(size_t(n), sizeof buf);
  return buf;
}

// The value text of a key in the fragment.
std::string value(const std::string& f, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = f.find(k);
  if (at == std::string::npos) return "<missing>";
  size_t end = at + k.size();
  if (f[end] == '"') return f.substr(end + 1, f.find('"', end + 1) - end - 1);
  if (f[end] == '[') return f.substr(end, f.find(']', end) - end + 1);
  return f.substr(end, f.find_first_of(",", end) - end);
}

struct FrameGenGl : ::testing::Test {
  void SetUp() override {
    g_now = 1000 * kMs;
    gl_fg_set_clock(script_clock);
    unsetenv("PSX_FRAME_GEN_FORCE");
    s_out_scale = 1;
    s_fg_hold_until.store(0);
    s_fg_reproject = 0;
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    s_fg_nbuf = 0;
    s_fg_flips.store(0);
    s_fg_dups.store(0);
    s_fg_flushed.store(0);
    s_fg_last_n.store(0);
    s_fg_real_ema = 0.002;
    gl_renderer_frame_gen_configure(60.0, 59.94);
  }
  void TearDown() override {
    gl_renderer_set_frame_generation(0);
    gl_fg_release(0);
    gl_fg_set_clock(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
  }
  static void cmd(uint16_t op, std::vector<uint32_t> w) {
    gl_fg_capture(op, 0, w.data(), uint32_t(4 * w.size()));
  }
  static void present(int x, int y, int w = 320, int h = 240, int behind = 0) {
    uint32_t p[20] = {};
    p[11] = uint32_t(x), p[12] = uint32_t(y), p[13] = uint32_t(w), p[14] = uint32_t(h);
    gl_fg_present(31, p, sizeof p, behind);
  }
  // The title shows both buffers once, so the capture knows where frames go.
  static void learn(int w = 320, int h = 240) {
    present(0, 0, w, h);
    present(0, 256, w, h);
  }
  // One frame drawn into the buffer at (bx, by): its drawing area, then a
  // flat triangle, then the present of that buffer.
  static void frame(int bx, int by, int w = 320, int h = 240) {
    cmd(20, {uint32_t(bx), uint32_t(by), uint32_t(bx + w - 1), uint32_t(by + h - 1)});
    cmd(9, {uint32_t(bx + 10), uint32_t(by + 10), uint32_t(bx + 50), uint32_t(by + 10), uint32_t(bx + 10),
            uint32_t(by + 50), 0x7FFF});
    present(bx, by, w, h);
  }
};

TEST_F(FrameGenGl, HoldsTable) {
  struct Case {
    int reproject, kind;
    double seconds;
    int stored;
    double held;
    const char* why;
  } cases[] = {
      {1, 1, 0.5, 0, 0.0, ""},
      {0, 1, 0.5, 1, 0.5, "dynres over budget"},
      {1, 2, 0.3, 1, 0.05, "dynres stepped down"},
      {0, 2, 0.0, 1, 0.1, "dynres stepped down"},
      {1, 2, 0.0, 1, 0.1, "dynres stepped down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    gl_renderer_set_frame_generation_method(c.reproject);
    s_fg_hold_until.store(0);
    s_fg_hold_why[0] = 0;
    EXPECT_EQ(gl_renderer_frame_gen_hold(c.kind, c.seconds), c.stored);
    char held[16];
    std::snprintf(held, sizeof held, "%.2f", c.held);
    EXPECT_EQ(value(fragment(), "held_s"), held);
    present(0, 0);  // the planner takes the reason
    EXPECT_EQ(value(fragment(), "last_hold"), c.why);
  }
  // A shorter hold never shortens a running one; expired holds read 0.
  gl_renderer_set_frame_generation_method(0);
  s_fg_hold_until.store(0);
  gl_renderer_frame_gen_hold(0, 1.0);
  gl_renderer_frame_gen_hold(0, 0.2);
  EXPECT_EQ(value(fragment(), "held_s"), "1.00");
  g_now += 2000 * kMs;
  EXPECT_EQ(value(fragment(), "held_s"), "0.00");
  // Off: no hold at all.
  gl_renderer_set_frame_generation(0);
  EXPECT_EQ(gl_renderer_frame_gen_hold(0, 1.0), 0);
}

TEST_F(FrameGenGl, SwitchesAndRates) {
  gl_renderer_frame_gen_configure(144, 30);
  gl_renderer_frame_gen_configure(144, 0.5);  // not a guest rate: the previous one stays
  EXPECT_DOUBLE_EQ(s_fg_guest_hz.load(), 30.0);
  EXPECT_EQ(value(fragment(), "refresh_hz"), "144.0");
  EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 1);
  EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
  EXPECT_EQ(gl_renderer_set_frame_generation_method(7), 0);
  EXPECT_EQ(value(fragment(), "forced"), "0");
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  EXPECT_EQ(value(fragment(), "forced"), "0");  // read at the next switch
  gl_renderer_set_frame_generation(1);
  EXPECT_EQ(value(fragment(), "forced"), "1");
  // Without the render thread nothing is active and the share is whole.
  EXPECT_EQ(value(fragment(), "enabled"), "1");
  EXPECT_EQ(value(fragment(), "active"), "0");
  EXPECT_DOUBLE_EQ(gl_renderer_frame_gen_real_share(), 1.0);
  uint64_t g = 9, m = 9, c = 9;
  gl_renderer_frame_gen_costs(&g, &m, &c);
  gl_renderer_frame_gen_costs(nullptr, nullptr, nullptr);
  EXPECT_EQ(m, s_fg_gen_measured.load());
}

TEST_F(FrameGenGl, FragmentHasEveryKeyAndReportsItsLength) {
  const char* keys[] = {
      "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n",
      "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms",
      "match_ms", "prims", "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip",
      "held_s", "last_hold", "swaps", "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp",
      "real_cpu_ms", "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera",
      "place_object", "place_neighbour", "place_unchanged", "skip_unplaced", "rp_older", "pz_scale",
      "cam_angle_deg", "cam_shift", "clamped", "guessed", "verdict_ok", "rejected", "reject_why", "noplan_why",
      "rp_ms", "rp_zn", "reprojected", "reproject_fallback", "reproject", "np", "end_ahead", "end_bp",
      "end_phase"};
  const std::string f = fragment();
  size_t at = 0;
  for (const char* k : keys) {
    const size_t p = f.find(std::string("\"") + k + "\":", at);
    ASSERT_NE(p, std::string::npos) << k;
    at = p + 1;
  }
  EXPECT_EQ(value(f, "gen_ms"), "0.000");  // the cost model starts empty
  EXPECT_EQ(value(f, "ceiling"), "15");
  EXPECT_EQ(value(f, "np"), "[0,0,0,0]");
  char small[64];
  EXPECT_EQ(gl_renderer_frame_gen_json(small, sizeof small), int(f.size()));
}

TEST_F(FrameGenGl, FlipsDuplicatesAndPlans) {
  // Double-buffered at 30 Hz on a 60 Hz display: each frame shows twice.
  learn();
  frame(0, 0);
  present(0, 0);
  frame(0, 256);
  present(0, 256);
  frame(0, 0);
  EXPECT_EQ(s_fg_flips.load(), 5u);
  EXPECT_EQ(s_fg_dups.load(), 2u);
  EXPECT_EQ(s_fg_flip_vb, 2);
  const std::string f = fragment();
  EXPECT_EQ(value(f, "slots"), "2");
  EXPECT_EQ(value(f, "flip_vblanks"), "2");
  // No GTE sources: the camera cannot be fitted, so nothing is planned.
  EXPECT_EQ(value(f, "reject_why"), "no shared vertices");
  EXPECT_EQ(value(f, "verdict_ok"), "0");
  // A pending plan makes the repeat show nothing.
  s_fg_pending = 1;
  s_fg_real_kept = 0;
  present(0, 0);
  EXPECT_EQ(s_fg_pending, 1);
  EXPECT_EQ(s_fg_dups.load(), 3u);
  s_fg_pending = 0;
}

TEST_F(FrameGenGl, ForcedModeWithOneSlotStillPlansOneFrame) {
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_frame_gen_configure(59.94, 59.94);
  learn();
  frame(0, 0);
  frame(0, 256);
  frame(0, 0);
  EXPECT_EQ(s_fg_flip_vb, 1);
  EXPECT_EQ(value(fragment(), "slots"), "1");
  EXPECT_EQ(s_fg_last_n.load(), 1u);
}

TEST_F(FrameGenGl, DisplayBuffersAndSizeChanges) {
  for (int i = 0; i < 4; i++) present(0, 64 * i);
  EXPECT_EQ(s_fg_nbuf, 4);
  present(512, 0);  // a fifth origin drops the oldest
  EXPECT_EQ(s_fg_nbuf, 4);
  EXPECT_EQ(s_fg_buf[0][1], 64);
  EXPECT_EQ(s_fg_buf[3][0], 512);
  // Same origin, new size: the entry is updated, not added.
  present(512, 0, 256, 240);
  EXPECT_EQ(s_fg_nbuf, 4);
  EXPECT_EQ(s_fg_buf[3][2], 256);

  gl_renderer_set_frame_generation(1);
  s_fg_nbuf = 0;
  learn();
  frame(0, 0, 320, 240);
  frame(0, 256, 320, 240);
  frame(0, 0, 368, 240);
  EXPECT_EQ(value(fragment(), "noplan_why"), "display size changed 320x240@0,256 -> 368x240@0,0");
}

TEST_F(FrameGenGl, CaptureCopiesDrawingAndRecordsTriangles) {
  learn();
  frame(0, 0);
  // The frame's first triangle finds its buffer (which opens its list).
  cmd(20, {0, 256, 319, 495});
  cmd(9, {5, 261, 9, 261, 5, 265, 1});
  cmd(20, {0, 256, 319, 495});
  const int cur = s_fg_cur;
  const uint32_t r0 = s_fg_nraw;
  const uint32_t before = s_fg_l[cur].ncmd;
  cmd(8, {0, 0, 10, 10, 4, 4});             // VRAM copy: runs uncaptured
  cmd(19, {0, 0, 1, 1, 0});                 // upload: uncaptured
  cmd(35, {});
  EXPECT_EQ(s_fg_l[cur].ncmd, before);
  // Precise coordinates and a GTE source within 1.5 px: the record carries them.
  cmd(5, {1, 10 << 16 | 0x8000, 266 << 16, 50 << 16, 266 << 16, 10 << 16, 306 << 16});
  uint32_t src[21] = {11, 22, 33};
  const float sxy[6] = {10.5f, 266, 50, 266, 10, 306};
  std::memcpy(src + 3, sxy, sizeof sxy);
  for (int i = 0; i < 9; i++) src[9 + i] = uint32_t(100 + i);
  src[18] = src[19] = src[20] = 300;
  gl_fg_capture(38, 0, src, sizeof src);
  cmd(9, {10, 266, 50, 266, 10, 306, 0x1234});
  // A second triangle without source or precise state.
  cmd(9, {100, 356, 140, 356, 100, 396, 0x1234});
  EXPECT_EQ(s_fg_src_seen, 1u);
  ASSERT_EQ(s_fg_nraw, r0 + 2);
  const FgRawPrim* r = s_fg_raw + r0;
  EXPECT_FLOAT_EQ(r[0].sx[0], 10.5f);
  EXPECT_EQ(r[0].key[1], 22u);
  EXPECT_FLOAT_EQ(r[0].cam[8], 108.0f);
  EXPECT_EQ(r[1].key[0], 0u);
  EXPECT_EQ(r[0].seed, r[1].seed);  // same kind and colour
  EXPECT_EQ(r[0].area[3], 495);
  // A source too far from where the triangle landed is not attached.
  src[3 + 0] = 0;
  const float far_x = 13.0f;
  std::memcpy(src + 3, &far_x, 4);
  gl_fg_capture(38, 0, src, sizeof src);
  cmd(9, {10, 266, 50, 266, 10, 306, 0x1234});
  EXPECT_EQ(r[2].key[0], 0u);
  // The next flip of this buffer closes the list with its primitives.
  const uint32_t first = r0;
  present(0, 256);
  EXPECT_EQ(s_fg_newer, cur);
  const FgCmdList& l = s_fg_l[s_fg_newer];
  EXPECT_TRUE(l.complete);
  ASSERT_EQ(l.prims.count, first + 3);
  EXPECT_EQ(l.cmd_prim[l.prims.items[first].cmd], int(first));
  EXPECT_FLOAT_EQ(l.prims.items[first].sx[0], 10.5f);
  EXPECT_FLOAT_EQ(l.prims.items[first].sy[2], 50.0f);  // display-relative
  EXPECT_EQ(l.prims.items[first].key[2], 33u);
}

TEST_F(FrameGenGl, AStoreThatFailsSpoilsTheList) {
  learn();
  frame(0, 256);
  frame(0, 0);
  frame(0, 256);
  frame(0, 0);
  ASSERT_TRUE(s_fg_l[s_fg_newer].complete);
  // The frame into the other buffer loses one command to a failed growth.
  cmd(20, {0, 256, 319, 495});
  cmd(9, {5, 261, 9, 261, 5, 265, 1});
  s_fg_l[s_fg_cur].used = s_fg_l[s_fg_cur].cap;  // full: the next store must grow
  gl_fg_fail_allocs(1);
  cmd(9, {10, 266, 50, 266, 10, 306, 0x1234});
  present(0, 256);
  EXPECT_FALSE(s_fg_l[s_fg_newer].complete);
  EXPECT_EQ(value(fragment(), "noplan_why"), "newer list invalid");
  // The next frame is whole again.
  frame(0, 0);
  EXPECT_TRUE(s_fg_l[s_fg_newer].complete);
}

TEST_F(FrameGenGl, RotationPicksAFreeListAndTakesTrianglesOnTheDisplay) {
  struct Case {
    int newer, older, pending, pa, pb, next, flushed;
  } cases[] = {
      {0, 1, 0, -1, -1, 2, 0},
      {0, 1, 1, 2, 3, 2, 1},  // the pending pair gives way
  };
  for (const Case& c : cases) {
    // Rotation makes the current list newer and the old newer older.
    s_fg_cur = c.newer;
    s_fg_newer = c.older;
    s_fg_older = -1;
    s_fg_pending = c.pending, s_fg_pa = c.pa, s_fg_pb = c.pb, s_fg_n = 1, s_fg_k = 1;
    s_fg_flushed.store(0);
    s_fg_cur_buf = -1;
    fg_rotate();
    EXPECT_EQ(s_fg_newer, c.newer);
    EXPECT_EQ(s_fg_older, c.older);
    EXPECT_EQ(s_fg_cur, c.next);
    EXPECT_EQ(int(s_fg_flushed.load()), c.flushed);
    EXPECT_EQ(s_fg_pending, 0);
  }
  // Boxes against the display rectangle at x 100: ending one pixel left is
  // outside, ending on its first column is inside.
  s_fg_nbuf = 1;
  s_fg_buf[0][0] = 100, s_fg_buf[0][1] = 0, s_fg_buf[0][2] = 320, s_fg_buf[0][3] = 240;
  s_fg_cur_buf = 0;
  s_fg_nraw = 0;
  cmd(20, {0, 0, 98, 239});
  cmd(9, {0, 0, 10, 0, 0, 10, 1});
  cmd(20, {0, 0, 100, 239});
  cmd(9, {0, 0, 10, 0, 0, 10, 1});
  const int cur = s_fg_cur;
  fg_rotate();
  EXPECT_EQ(s_fg_l[cur].prims.count, 1u);
  EXPECT_FLOAT_EQ(s_fg_l[cur].prims.items[0].bx1, 0.0f);
  EXPECT_FLOAT_EQ(s_fg_l[cur].prims.items[0].sx[0], -100.0f);
}

TEST_F(FrameGenGl, ATwoDrawingAreaSplitIsTwoViews) {
  // Sources shared by the two frames, on two drawing areas: the camera fit
  // finds one view per area.
  auto tri = [](int area_x, int by, uint32_t key, float shift) {
    cmd(20, {uint32_t(area_x), uint32_t(by), uint32_t(area_x + 159), uint32_t(by + 239)});
    for (int t = 0; t < 4; t++) {
      uint32_t src[21] = {key + 3 * t, key + 3 * t + 1, key + 3 * t + 2};
      float xy[6];
      for (int k = 0; k < 3; k++) {
        const int x = area_x + 10 + 30 * t + (k == 1 ? 20 : 0), y = by + 10 + (k == 2 ? 20 : 0);
        xy[2 * k] = float(x), xy[2 * k + 1] = float(y);
        src[9 + 3 * k] = uint32_t(int32_t(-300 + 90 * t + (k == 1 ? 60 : 0) + shift));
        src[10 + 3 * k] = uint32_t(int32_t(-100 + (k == 2 ? 60 : 0) + 37 * t));
        src[11 + 3 * k] = uint32_t(1000 + 50 * t + 20 * k);
        src[18 + k] = 300;
      }
      std::memcpy(src + 3, xy, sizeof xy);
      gl_fg_capture(38, 0, src, sizeof src);
      cmd(9, {uint32_t(xy[0]), uint32_t(xy[1]), uint32_t(xy[2]), uint32_t(xy[3]), uint32_t(xy[4]),
              uint32_t(xy[5]), 5});
    }
  };
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  for (int f = 0; f < 3; f++) {
    const int by = f % 2 ? 256 : 0;
    if (f == 0) present(0, 256);  // both buffers known from the start
    tri(0, by, 1000, float(5 * f));
    tri(160, by, 5000, float(-5 * f));
    present(0, by);
    present(0, by);
  }
  EXPECT_EQ(s_fg_fit.views, 2);
  EXPECT_EQ(value(fragment(), "verdict_ok"), "1");
  EXPECT_NE(value(fragment(), "src_triangles"), "0");
}

}  // namespace

// ---- The tick on the scripted clock ------------------------------------------------------

struct FrameGenTick : FrameGenGl {
  // A plan of n frames made at the current time for a 30 Hz real frame,
  // spaced by one 60 Hz refresh; its lists are not complete, so every
  // frame it reaches is skipped (nothing drawn, nothing swapped).
  void plan(int n) {
    s_fg_pa = s_fg_pb = -1;
    s_fg_pending = 1;
    s_fg_k = 1;
    s_fg_n = n;
    s_fg_t0 = g_now;
    s_fg_flip_ns = 33'366'700;
    s_fg_step_ns = 16'683'350;
    s_fg_due = g_now;
    s_fg_real_kept = 0;
    s_fg_bp_seen = rt_backpressure_events();
    s_fg_end_phase.store(0);
    s_fg_end_bp.store(0);
    s_fg_generated.store(0);
    s_fg_flushed.store(0);
  }
};

TEST_F(FrameGenTick, BeforeTheDueTimeNothingHappens) {
  plan(2);
  s_fg_due = g_now + 5 * kMs;
  EXPECT_EQ(fg_tick(nullptr, g_now), g_now + 5 * kMs);
  EXPECT_EQ(s_fg_k, 1);
  EXPECT_EQ(s_fg_pending, 1);
}

TEST_F(FrameGenTick, ASkippedFrameAdvancesAndAMissedDueRestartsTheSpacing) {
  plan(3);
  s_fg_flip_ns = 100 * kMs;  // a long real frame: every phase stays below the end
  const uint64_t t0 = g_now, step = s_fg_step_ns, swaps = s_swaps_total;
  // Due now: the frame is skipped (no complete lists) but counts.
  EXPECT_EQ(fg_tick(nullptr, g_now), t0 + step);
  EXPECT_EQ(s_fg_k, 2);
  EXPECT_EQ(s_fg_generated.load(), 0u);
  EXPECT_EQ(s_swaps_total, swaps) << "nothing swapped";
  // A little late (under half a step): the spacing keeps to the old due time.
  g_now = t0 + step + step / 4;
  EXPECT_EQ(fg_tick(nullptr, g_now), t0 + 2 * step);
  EXPECT_EQ(s_fg_k, 3);
  // Missed by half a step or more: spacing starts again from now.
  g_now = t0 + 3 * step;
  EXPECT_EQ(fg_tick(nullptr, g_now), g_now + step);
  EXPECT_EQ(s_fg_k, 4);
  // Every planned frame done: the next tick ends the plan.
  g_now += step;
  EXPECT_EQ(fg_tick(nullptr, g_now), 0u);
  EXPECT_EQ(s_fg_pending, 0);
  EXPECT_EQ(s_fg_flushed.load(), 0u);
}

TEST_F(FrameGenTick, APhaseTooCloseToTheNextRealFrameEndsThePlan) {
  plan(3);
  g_now += 32 * kMs;  // (32 + 16.7) / 33.4 is beyond 0.985
  EXPECT_EQ(fg_tick(nullptr, g_now), 0u);
  EXPECT_EQ(s_fg_pending, 0);
  EXPECT_EQ(s_fg_end_phase.load(), 1u);
  EXPECT_EQ(value(fragment(), "end_phase"), "1");
  EXPECT_EQ(value(fragment(), "flushed"), "1");
}

TEST_F(FrameGenTick, NewBackPressureEndsAPlanUnlessGenerationIsForced) {
  for (int forced : {0, 1}) {
    SCOPED_TRACE(forced);
    s_fg_force = forced;
    plan(2);
    s_fg_bp_seen = rt_backpressure_events() + 1;  // the ring waited since the last look
    const uint64_t at = fg_tick(nullptr, g_now);
    if (forced) {
      EXPECT_NE(at, 0u);
      EXPECT_EQ(s_fg_k, 2);
      EXPECT_EQ(s_fg_end_bp.load(), 0u);
    } else {
      EXPECT_EQ(at, 0u);
      EXPECT_EQ(s_fg_pending, 0);
      EXPECT_EQ(s_fg_end_bp.load(), 1u);
      EXPECT_EQ(s_fg_flushed.load(), 1u);
    }
  }
  s_fg_force = 0;
  s_fg_pending = 0;
}

TEST_F(FrameGenTick, AfterATripNothingIsPlannedUntilTheBackOffEnds) {
  fg_trip("guest late");
  std::string f = fragment();
  EXPECT_EQ(value(f, "active"), "0");
  EXPECT_EQ(value(f, "breaker_s"), "0.50");
  EXPECT_EQ(value(f, "last_trip"), "guest late");
  const uint64_t brk = s_fg_np_brk.load();
  learn();
  frame(0, 0);
  present(0, 0);
  frame(0, 256);
  present(0, 256);
  EXPECT_GT(s_fg_np_brk.load(), brk) << "the breaker keeps generation off";
  EXPECT_EQ(s_fg_pending, 0);
  g_now += 600 * kMs;
  f = fragment();
  EXPECT_EQ(value(f, "breaker_s"), "0.00");
}
