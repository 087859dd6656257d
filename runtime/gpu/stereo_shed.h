// Stereo shed policy: when stereo pairs cost more than the frame budget,
// whole pairs are skipped for a while so presentation keeps pace, and a probe
// pair is rendered now and then to see whether the cost has come back under
// budget. A small state machine over one record; the caller supplies the
// clock (host milliseconds) and the costs.
#pragma once
#include <cstdint>

struct StereoShedPolicy {
  uint32_t enabled;
  double budget_ms;
  double probe_interval_ms;
  uint32_t max_streak;
  double hysteresis;
  double avg_ms;
  uint32_t shedding;
  uint32_t probe_pending;
  uint32_t streak_sheds;
  uint64_t streak_start_ms;
  uint64_t last_pair_ms;
  uint32_t last_pair_valid;
  uint64_t pairs_noted;
  uint64_t total_sheds;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
// PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK, PSX_STEREO_SHED_HYSTERESIS.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
void stereo_shed_policy_reset(StereoShedPolicy* p);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy* p, double cost_ms, uint64_t now_ms, int published);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p);  // against the host clock
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);
