// Dynamic resolution controllers on scripted samples. Frames last 1/64 s so
// that window sums and clocks stay exact.
#include "runtime/gpu/dynres.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kPeriod = 1.0 / 64;

struct Emu {
  DynresState s{};
  double now = 100.0;
  explicit Emu(int level, int floor = 1, int ceiling = 8) { dynres_init(&s, nullptr, floor, ceiling, level); }
  // One frame at `load`; `late` marks its host interval as late.
  int frame(double load, bool late = false) {
    now += kPeriod;
    DynresSample x{kPeriod, late ? kPeriod * 1.2 : kPeriod, load * kPeriod, 0};
    return dynres_sample(&s, now, &x);
  }
  // A whole window (32 frames), `late` of them late.
  int window(double load, int late = 0) {
    int level = 0;
    for (int i = 0; i < 32; i++) level = frame(load, i < late);
    return level;
  }
  std::string reason() const { return s.last_reason; }
};

TEST(Dynres, BusyWindowsStepDownToThePredictedLevel) {
  Emu e(8);
  EXPECT_EQ(e.reason(), "start");
  for (int i = 0; i < 31; i++) EXPECT_EQ(e.frame(0.95, i < 2), 8);
  // The first full window (0.5 s of guest time) is busy: level 7 is predicted at
  // 0.95 x (0.6 x 49/64 + 0.4) = 0.816, level 6 at 0.701.
  EXPECT_EQ(e.frame(0.95), 6);
  EXPECT_EQ(e.reason(), "busy with late frames");
  EXPECT_EQ(e.s.downs, 1u);

  Emu two(8);
  EXPECT_EQ(two.window(0.93), 8);
  EXPECT_EQ(two.window(0.95), 6);
  EXPECT_EQ(two.reason(), "busy for two windows");
  Emu one(8);
  EXPECT_EQ(one.window(0.95), 8);  // a single window of 0.95 is not busy
  EXPECT_EQ(one.window(0.5), 8);
}

TEST(Dynres, DownStepThatDoesNotHelpIsUndoneAndBlocksDownSteps) {
  Emu e(8);
  EXPECT_EQ(e.window(0.95, 2), 6);
  EXPECT_EQ(e.window(0.95, 2), 6);  // first window after the step: not judged
  EXPECT_EQ(e.window(0.95, 2), 6);
  EXPECT_EQ(e.reason(), "down step did not lower the load (not resolution-bound)");
  EXPECT_EQ(e.window(0.95, 2), 6);  // 0.5 s later: the undo waits a second
  EXPECT_EQ(e.window(0.95, 2), 8);
  EXPECT_EQ(e.reason(), "undo");
  EXPECT_EQ(e.s.undos, 1u);
  EXPECT_DOUBLE_EQ(e.s.down_blocked_until - e.now, 30.0 - 1.0);
  // Busy windows change nothing while down steps are blocked.
  while (e.now + 0.5 < e.s.down_blocked_until) EXPECT_EQ(e.window(0.95, 2), 8);
  // The next repeat within 300 s blocks for 60 s.
  EXPECT_EQ(e.window(0.95, 2), 6);
  e.window(0.95, 2);
  e.window(0.95, 2);
  EXPECT_DOUBLE_EQ(e.s.down_blocked_until - e.now, 60.0);
}

TEST(Dynres, UpStepsNeedHeadroomSpareTimeAndNoRecentRelapse) {
  Emu e(7);
  // Light load: headroom grows by each window's 0.5 s; six windows make the 3 s.
  for (int i = 0; i < 6; i++) EXPECT_EQ(e.window(0.3), 7);
  EXPECT_EQ(e.s.up_ready, 1);
  // The step waits for a frame whose spare time covers the step cost (4 ms).
  EXPECT_EQ(e.frame(1.0 - 0.003 / kPeriod), 7);
  EXPECT_EQ(e.frame(1.0 - 0.005 / kPeriod), 8);
  EXPECT_EQ(e.reason(), "headroom");
  dynres_note_step_cost(&e.s, 0.014);
  EXPECT_DOUBLE_EQ(e.s.step_cost, 0.004 + 0.01 * 0.3);
  // Busy at the new level within 10 s: a relapse blocks up steps into it for 10 s.
  // The trial of the up step learns a larger pixel share from it, so one level down suffices.
  int windows = 0;
  while (e.window(0.95, 2) == 8 && windows < 10) windows++;
  EXPECT_LE(windows, 2);
  EXPECT_EQ(e.s.level, 7);
  EXPECT_GT(e.s.scaled_share, 0.6);
  EXPECT_EQ(e.s.relapses, 1u);
  EXPECT_NEAR(dynres_up_blocked_s(&e.s, 8, e.now), 10.0, kPeriod);
  EXPECT_EQ(e.s.relapse_block[8], 20.0);
  EXPECT_EQ(dynres_up_blocked_s(&e.s, 40, e.now), 0.0);
}

TEST(Dynres, ForceHoldSkipAndGap) {
  Emu e(4);
  EXPECT_EQ(dynres_force(&e.s, 40), 8);
  EXPECT_EQ(e.reason(), "forced");
  EXPECT_EQ(e.window(0.99, 10), 8);
  EXPECT_EQ(e.s.windows, 0u);  // samples changed nothing
  EXPECT_EQ(dynres_force(&e.s, 0), 8);
  EXPECT_EQ(e.reason(), "force released");
  // A gap holds for a second.
  DynresSample gap{kPeriod, kPeriod * 5, 0, 0};
  EXPECT_EQ(dynres_sample(&e.s, e.now, &gap), 8);
  EXPECT_EQ(e.reason(), "gap");
  for (int i = 0; i < 63; i++) e.frame(0.95, true);
  EXPECT_EQ(e.s.windows, 0u);
  dynres_hold(&e.s, e.now, 2.0);
  EXPECT_DOUBLE_EQ(e.s.hold_until, e.now + 2.0);
  EXPECT_EQ(dynres_sample(&e.s, e.now, nullptr), 8);
  char json[1024];
  dynres_debug_json(&e.s, e.now, json, sizeof json);
  EXPECT_NE(std::string(json).find("\"hold_s\":2.000"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"last_reason\":\"gap\""), std::string::npos) << json;
  DynresState fresh{};
  dynres_init(&fresh, nullptr, 0, 50, 99);
  EXPECT_EQ(fresh.floor, 1);
  EXPECT_EQ(fresh.ceiling, 32);
  EXPECT_EQ(fresh.level, 32);
  EXPECT_NEAR(dynres_predict(&fresh, 0.95, 8, 7), 0.95 * (0.6 * 49 / 64 + 0.4), 1e-12);
}

struct Rt {
  DynrtState s{};
  double now = 100.0;
  Rt(int level, int floor, int ceiling, bool descent) {
    DynrtParams p;
    dynrt_default_params(&p);
    if (!descent) p.descent_window_s = 0;
    dynrt_init(&s, &p, floor, ceiling, level);
  }
  // A window of 16 frames at render load `load`, `frames` render frames each.
  int window(double load, int frames = 1, double wait = 0) {
    int level = 0;
    for (int i = 0; i < 16; i++) {
      now += kPeriod;
      DynrtSample x{kPeriod, kPeriod, frames, frames * load * kPeriod, wait, 0, 0};
      level = dynrt_sample(&s, now, &x);
    }
    return level;
  }
  std::string reason() const { return s.last_reason; }
};

TEST(Dynrt, ArmedDescentDropsByAreaInOneStep) {
  Rt r(8, 2, 8, true);
  EXPECT_EQ(r.s.descent_armed, 1);
  // 5 is the first level below 8 with i² x 1.6 / 64 <= 0.78 (6 gives 0.9).
  EXPECT_EQ(r.window(1.6), 5);
  EXPECT_EQ(r.reason(), "fast descent (predicted from area)");
  EXPECT_EQ(r.s.fast_downs, 1u);
  EXPECT_EQ(dynrt_descent_target(&r.s, 1.6, 8), 5);
  EXPECT_EQ(dynrt_descent_target(&r.s, 1.6, 2), 2);
  // Not armed: one level at a time.
  Rt plain(8, 2, 8, false);
  EXPECT_EQ(plain.window(1.6), 7);
  EXPECT_EQ(plain.reason(), "render cost over the interval");
}

TEST(Dynrt, TwoFailedDownStepsAreUndoneAndBlockDownSteps) {
  Rt r(8, 1, 8, false);
  EXPECT_EQ(r.window(0.9), 8);  // over budget once: wait for a second window
  EXPECT_EQ(r.window(0.9), 7);
  EXPECT_EQ(r.reason(), "render cost over budget");
  EXPECT_EQ(r.window(0.9), 7);  // not judged
  EXPECT_EQ(r.window(0.9), 7);
  EXPECT_EQ(r.reason(), "down step removed less than predicted (one strike)");
  EXPECT_EQ(r.window(0.9), 6);
  EXPECT_EQ(r.window(0.9), 6);
  EXPECT_EQ(r.window(0.9), 8);
  EXPECT_EQ(r.reason(), "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_EQ(r.s.undos, 1u);
  EXPECT_DOUBLE_EQ(r.s.down_blocked_until - r.now, 20.0);
  EXPECT_EQ(r.window(0.9), 8);
  EXPECT_EQ(r.window(0.9), 8);
}

TEST(Dynrt, ThinQueueFullGuestBoundAndHeadroomWindows) {
  Rt r(6, 1, 8, false);
  r.s.trial.active = 1;
  EXPECT_EQ(r.window(0.5, 0), 6);  // no render-thread frames
  EXPECT_EQ(r.s.thin_windows, 1u);
  EXPECT_EQ(r.s.trial.active, 0);
  // Waiting on the render thread: queue full, one level down at once.
  EXPECT_EQ(r.window(0.5, 1, kPeriod * 0.1), 5);
  EXPECT_EQ(r.reason(), "queue full (render thread behind)");
  EXPECT_NEAR(r.s.bp_share, 0.1, 1e-12);
  // Light load without waits: 3 s of headroom (12 windows) and then a step up.
  int level = 5;
  for (int i = 0; i < 13 && level == 5; i++) level = r.window(0.2);
  EXPECT_EQ(level, 6);
  EXPECT_EQ(r.reason(), "headroom");
  // A guest slower than its period with a cheap render thread: guest-bound, no step.
  Rt g(4, 1, 8, false);
  for (int i = 0; i < 16; i++) {
    g.now += kPeriod * 1.2;
    DynrtSample x{kPeriod, kPeriod * 1.2, 1, 0.9 * kPeriod, 0, 0, 0};
    dynrt_sample(&g.s, g.now, &x);
  }
  EXPECT_EQ(g.s.guest_bound, 1);
  EXPECT_EQ(g.reason(), "guest-bound (no step)");
  EXPECT_EQ(g.s.level, 4);
  char json[1024];
  dynrt_debug_json(&g.s, g.now, json, sizeof json);
  EXPECT_NE(std::string(json).find("\"guest_bound\":1"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"budget\":0.850"), std::string::npos) << json;
  EXPECT_EQ(dynrt_force(&g.s, 3), 3);
  EXPECT_EQ(dynrt_force(&g.s, -1), 3);
  EXPECT_EQ(std::string(g.s.last_reason), "force released");
}

}  // namespace
