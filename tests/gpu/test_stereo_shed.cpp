// Stereo shed policy streaks, probes and environment settings; intro
// ordering-table notes.
#include "runtime/gpu/intro_notes.h"
#include "runtime/gpu/stereo_shed.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The eight calls are 17 ms apart, 136 ms in all, well inside the 250 ms probe interval, so here
// it is the streak length that forces the probe.
TEST(StereoShed, StreakOfEightThenAProbeThatEndsIt) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, 13.33);
  stereo_shed_policy_note_pair(&p, 20.0, 0, 1);
  uint64_t now = 0;
  for (int i = 0; i < 8; i++) {
    now += 17;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 1) << i;
  }
  EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
  now += 17;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 0);  // the probe is rendered
  EXPECT_EQ(p.probe_pending, 1u);
  // The average becomes exactly 12.0 because the probe's time replaces the old 20 ms instead of
  // being blended with it. Hysteresis alone would not end this streak: 12.0 is within the budget
  // but just above 0.9 x 13.33 = 11.997.
  stereo_shed_policy_note_pair(&p, 12.0, now, 1);
  EXPECT_EQ(p.shedding, 0u);
  EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 12.0);
  EXPECT_EQ(p.total_sheds, 8u);
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now + 5), 5u);
  // A time before the last pair gives age 0; a plain unsigned subtraction would wrap to a huge
  // age.
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now - 1), 0u);
  // The probe interval ends a streak before its length does.
  stereo_shed_policy_reset(&p);
  stereo_shed_policy_note_pair(&p, 30.0, now, 0);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 1);
  // Only one pair was shed, far short of eight, so the 250 ms elapsed is what ends this streak;
  // exactly 250 already counts.
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 250), 0);
}

TEST(StereoShed, HysteresisKeepsAStreakButNeverStartsOne) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, 13.33);
  // 12.5 lies between the end threshold of 11.997 and the budget of 13.33. In that band the result
  // depends on whether a streak is already running.
  stereo_shed_policy_note_pair(&p, 12.5, 0, 0);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 10), 0);
  EXPECT_EQ(p.shedding, 0u);
  // Writing the field directly sets an exact average, without going through note_pair.
  p.avg_ms = 20;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 20), 1);
  p.avg_ms = 12.5;  // above 0.9 x 13.33: the streak goes on
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 30), 1);
  p.avg_ms = 11.0;  // below it: the streak ends
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 40), 0);
  EXPECT_EQ(p.shedding, 0u);
  // A negative budget is stored as 0.
  stereo_shed_policy_set_budget(&p, -5);
  EXPECT_EQ(p.budget_ms, 0.0);
  EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p), 0u);
}

TEST(StereoShed, EnvironmentSettings) {
  struct Case {
    const char *shed, *probe, *streak, *hysteresis;
    uint32_t enabled;
    double probe_ms;
    uint32_t max_streak;
    double hyst;
  };
  // Out-of-range numbers are clamped: probe 10 to 5000 ms, streak 1 to 240, hysteresis 0.5 to 1.0.
  // Text that is no number ends at the lower bound, not the default: "abc" gives 10 rather than
  // 250. The streak accepts C prefixes, so "0x10" is 16 and "010" is octal 8.
  const Case cases[] = {
      {"1", "5", "0x10", "0.2", 1, 10, 16, 0.5},
      {"0", "9000", "0", "7", 0, 5000, 1, 1.0},
      {"", "abc", "010", "0.75", 0, 10, 8, 0.75},
      {"yes", "300", "999", "x", 1, 300, 240, 0.5},
  };
  for (const Case& c : cases) {
    setenv("PSX_STEREO_SHED", c.shed, 1);
    setenv("PSX_STEREO_SHED_PROBE_MS", c.probe, 1);
    setenv("PSX_STEREO_SHED_MAX_STREAK", c.streak, 1);
    setenv("PSX_STEREO_SHED_HYSTERESIS", c.hysteresis, 1);
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_configure_from_env(&p);
    EXPECT_EQ(p.enabled, c.enabled) << c.shed;
    EXPECT_EQ(p.probe_interval_ms, c.probe_ms) << c.probe;
    EXPECT_EQ(p.max_streak, c.max_streak) << c.streak;
    EXPECT_EQ(p.hysteresis, c.hyst) << c.hysteresis;
    // Switched off, the policy sheds nothing even after a 100 ms pair.
    if (!c.enabled) {
      stereo_shed_policy_note_pair(&p, 100, 0, 0);
      EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 0);
    }
  }
  // The variables belong to the whole process, so they must be removed before the defaults can be
  // checked below.
  for (const char* v : {"PSX_STEREO_SHED", "PSX_STEREO_SHED_PROBE_MS", "PSX_STEREO_SHED_MAX_STREAK",
                        "PSX_STEREO_SHED_HYSTERESIS"})
    unsetenv(v);
  StereoShedPolicy d;
  stereo_shed_policy_init(&d);
  stereo_shed_policy_configure_from_env(&d);
  EXPECT_EQ(d.enabled, 1u);
  EXPECT_EQ(d.probe_interval_ms, 250.0);
  EXPECT_EQ(d.max_streak, 8u);
  EXPECT_EQ(d.hysteresis, 0.9);
}

// The notes outlive a single call and are not reset here, so the checks for 0 need a process in
// which nothing was noted before.
TEST(IntroNotes, WindowTagsAndPreference) {
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0u);
  psx_intro_note_wood_batch_ot(0x800F7FFC);
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F7FFCu);
  psx_intro_note_wood_batch_ot(0x800F8000);  // outside the window
  psx_intro_note_wood_batch_ot(0x800F0002);  // not a multiple of 4
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F7FFCu);
  // Tags hold their first letter in the low byte, so GLOW is 0x574F4C47.
  const uint32_t glow = 'G' | 'L' << 8 | 'O' << 16 | uint32_t('W') << 24;
  const uint32_t code = 'C' | 'O' << 8 | 'D' << 16 | uint32_t('E') << 24;
  psx_intro_note_wood_batch_ot_tagged(0x800F0100, glow);
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F0100u);
  psx_intro_note_wood_batch_ot_tagged(0x800F0200, code);
  psx_intro_note_wood_batch_ot_tagged(0x800F0300, 0x12345678);  // other tags only set the last list
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F0200u);
  EXPECT_EQ(psx_intro_sibling_ot_hint(), 0u);
  psx_intro_note_sibling_ot_hint(0x800F0000);
  // The second hint does not replace the first.
  psx_intro_note_sibling_ot_hint(0x800E0000);
  EXPECT_EQ(psx_intro_sibling_ot_hint(), 0x800F0000u);
}

}  // namespace
