// Frame interpolation schedule (59.94 Hz guest frames presented at 144 Hz,
// late frames, refused rates, phase windows) and the flip tracker's learned
// cadence and phase windows.
#include "runtime/gpu/frame_interp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint64_t kTps = 10000000;
constexpr double kSource = 59.94, kTarget = 144.0;
const double kSrcIv = kTps / kSource;  // ~166 833.5 ticks
const double kPresIv = kTps / kTarget;  // ~69 444.4 ticks

TEST(FrameInterpolation, GridCarriesFrom5994To144Hz) {
  FrameInterpolationSchedule s{};
  const uint64_t T = 1000000;
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, T, kTps, kSource, kTarget), 1);
  uint64_t at = 0;
  float phase = -1;
  ASSERT_EQ(frame_interpolation_schedule_next(&s, T, &at, &phase), 1);
  EXPECT_EQ(at, uint64_t(T + kPresIv + 0.5));
  EXPECT_NEAR(phase, kPresIv / kSrcIv, 1e-6);
  ASSERT_EQ(frame_interpolation_schedule_next(&s, T, &at, &phase), 1);
  EXPECT_EQ(at, uint64_t(T + 2 * kPresIv + 0.5));
  // The third present falls into the next interval.
  EXPECT_EQ(frame_interpolation_schedule_next(&s, T, &at, &phase), 0);
  EXPECT_EQ(frame_interpolation_schedule_end(&s), uint64_t(T + kSrcIv + 0.5));
  // A continuing begin starts at the stored source time and keeps the grid.
  const uint64_t T2 = T + 170000;
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, T2, kTps, kSource, kTarget), 1);
  EXPECT_DOUBLE_EQ(s.interval_start, T + kSrcIv);
  ASSERT_EQ(frame_interpolation_schedule_next(&s, T2, &at, &phase), 1);
  EXPECT_EQ(at, uint64_t(T + 3 * kPresIv + 0.5));
  EXPECT_NEAR(phase, (3 * kPresIv - kSrcIv) / kSrcIv, 1e-6);
  // Called late, a present is now, with the phase of now, never past the window.
  const uint64_t late = uint64_t(T + kSrcIv + 150000);
  ASSERT_EQ(frame_interpolation_schedule_next(&s, late, &at, &phase), 1);
  EXPECT_EQ(at, late);
  EXPECT_NEAR(phase, (double(late) - (T + kSrcIv)) / kSrcIv, 1e-6);
  EXPECT_EQ(frame_interpolation_schedule_next(&s, uint64_t(T + 5 * kSrcIv), &at, &phase), 0);
}

TEST(FrameInterpolation, LateFramesReanchorAndPresentsResumeAtTheNextInterval) {
  for (int late : {2, 3, 4, 5}) {
    SCOPED_TRACE(late);
    FrameInterpolationSchedule s{};
    double now = 5000000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, uint64_t(now), kTps, kSource, kTarget), 1);
    // The guest stalls: the next frame comes `late` intervals after the stored source time.
    now = s.next_source_time + late * kSrcIv;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, uint64_t(now), kTps, kSource, kTarget), 1);
    EXPECT_DOUBLE_EQ(s.interval_start, double(uint64_t(now)));
    uint64_t at = 0;
    float phase = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, uint64_t(now), &at, &phase), 1);
    EXPECT_EQ(at, uint64_t(double(uint64_t(now)) + kPresIv + 0.5));
    // Steady frames from here on: each interval has its presents.
    for (int frame = 0; frame < 4; frame++) {
      now = s.next_source_time;
      ASSERT_EQ(frame_interpolation_schedule_begin(&s, uint64_t(now), kTps, kSource, kTarget), 1);
      int presents = 0;
      while (frame_interpolation_schedule_next(&s, uint64_t(now), &at, &phase)) presents++;
      EXPECT_GE(presents, 2) << "frame " << frame;
    }
  }
  // A begin more than one interval before the stored source time re-anchors.
  FrameInterpolationSchedule s{};
  frame_interpolation_schedule_begin(&s, 10000000, kTps, kSource, kTarget);
  frame_interpolation_schedule_begin(&s, 9000000, kTps, kSource, kTarget);
  EXPECT_DOUBLE_EQ(s.interval_start, 9000000);
}

TEST(FrameInterpolation, RefusedRatesClearTheScheduleAndPhaseWindowsAreClamped) {
  FrameInterpolationSchedule s{};
  frame_interpolation_schedule_begin(&s, 100, kTps, kSource, kTarget);
  const double bad[][2] = {{60, 50}, {0.5, 60}, {1001, 1001}, {60, 1001}, {NAN, 60}, {60, INFINITY}};
  for (const auto& r : bad) {
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kTps, r[0], r[1]), 0) << r[0] << " " << r[1];
    EXPECT_EQ(s.next_source_time, 0.0);
    EXPECT_EQ(s.present_interval, 0.0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 100, nullptr, nullptr), 0);
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, 0, 60, 60), 0);
  EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, 100, 60, 144), 0);  // under a tick per present
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 100, kTps, 60, 144), 0);
  frame_interpolation_schedule_begin_phase(&s, 100, kTps, 60, 144, 0.7, 0.3);
  EXPECT_EQ(s.phase_from, 0.7);
  EXPECT_EQ(s.phase_to, 0.7);
  frame_interpolation_schedule_begin_phase(&s, 100, kTps, 60, 144, -1, 2);
  EXPECT_EQ(s.phase_from, 0.0);
  EXPECT_EQ(s.phase_to, 1.0);
}

TEST(FrameInterpolation, DuePresentsDropStaleOnesAndRespectTheLimit) {
  FrameInterpolationSchedule s{};
  frame_interpolation_schedule_begin(&s, 0, 1000, 10, 100);  // presents every 10 ticks from 10
  uint64_t at = 0;
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 5, 1000, &at), 0);
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 35, 1000, &at), 1);
  EXPECT_EQ(at, 30u);  // 10 and 20 were stale
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 35, 1000, &at), 1);  // not consumed yet
  frame_interpolation_schedule_consume(&s);
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 35, 1000, &at), 0);
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 70, 50, &at), 1);
  EXPECT_EQ(at, 50u);  // not beyond the limit
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 70, 45, &at), 0);
}

TEST(FrameFlipTracker, LearnsTheCadenceAndGivesPhaseWindows) {
  struct Window {
    double from, to;
  };
  auto run = [](int every, int vblanks) {
    FrameFlipTracker t{};
    frame_flip_tracker_reset(&t);
    std::vector<Window> w;
    for (int v = 0; v < vblanks; v++) {
      Window x{};
      frame_flip_tracker_vblank(&t, v % every == 0, &x.from, &x.to);
      w.push_back(x);
    }
    return std::make_pair(t, w);
  };
  auto [t3, w3] = run(3, 9);
  const Window want3[] = {{0, 1}, {1, 1}, {1, 1}, {0, 1.0 / 3}, {1.0 / 3, 2.0 / 3}, {2.0 / 3, 1}, {0, 1.0 / 3}};
  for (size_t i = 0; i < 7; i++) {
    EXPECT_DOUBLE_EQ(w3[i].from, want3[i].from) << i;
    EXPECT_DOUBLE_EQ(w3[i].to, want3[i].to) << i;
  }
  EXPECT_EQ(t3.cadence, 3u);
  EXPECT_EQ(t3.flips, 3u);
  // Every sixth VBlank: held at cadence 4, the fifth and sixth get 1 to 1.
  auto [t6, w6] = run(6, 12);
  EXPECT_EQ(t6.cadence, 4u);
  EXPECT_DOUBLE_EQ(w6[6 + 3].to, 1.0);
  EXPECT_DOUBLE_EQ(w6[6 + 4].from, 1.0);
  EXPECT_DOUBLE_EQ(w6[6 + 5].from, 1.0);
  // Results: the age before this VBlank, 0 on a new frame; a zeroed tracker acts reset.
  FrameFlipTracker z{};
  EXPECT_EQ(frame_flip_tracker_vblank(&z, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(z.cadence, 1u);
  EXPECT_EQ(frame_flip_tracker_vblank(&z, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(frame_flip_tracker_vblank(&z, 1, nullptr, nullptr), 0u);
  double from = -1, to = -1;
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &from, &to), 0u);
  EXPECT_EQ(from, 0.0);
  EXPECT_EQ(to, 1.0);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 7, 5, 7), 0);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 8, 5, 7), 1);
  EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 5, 7, 5, 7), 1);
}

}  // namespace
