// Stereo shed policy. Shedding starts when the average pair cost exceeds the
// budget and ends only below budget x hysteresis, so a cost hovering at the
// budget does not flip between the two every pair; a probe pair is rendered
// after the maximum streak or the probe interval, and its cost alone replaces
// the average so that a recovery is seen at once.
#include "runtime/gpu/stereo_shed.h"

#include "runtime/platform/host_time.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t kDefaultMaxStreak = 8, kMaxStreakCap = 240;
constexpr double kDefaultProbeMs = 250.0, kMinProbeMs = 10.0, kMaxProbeMs = 5000.0;
constexpr double kDefaultHysteresis = 0.9, kMinHysteresis = 0.5;
constexpr double kAverageWeight = 0.1;

void end_streak(StereoShedPolicy* p) {
  p->shedding = 0;
  p->streak_sheds = 0;
}

// A decimal number, or NaN when the text is not one.
double decimal_or_nan(const char* s) {
  char* end = nullptr;
  double v = std::strtod(s, &end);
  return end == s ? NAN : v;
}

}  // namespace

void stereo_shed_policy_init(StereoShedPolicy* p) {
  if (!p) return;
  *p = StereoShedPolicy{};
  p->enabled = 1;
  p->probe_interval_ms = kDefaultProbeMs;
  p->max_streak = kDefaultMaxStreak;
  p->hysteresis = kDefaultHysteresis;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
  if (!p) return;
  if (const char* v = std::getenv("PSX_STEREO_SHED")) p->enabled = v[0] != '\0' && v[0] != '0';
  if (const char* v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) {
    double ms = decimal_or_nan(v);
    p->probe_interval_ms = std::isnan(ms) || ms < kMinProbeMs ? kMinProbeMs : (ms > kMaxProbeMs ? kMaxProbeMs : ms);
  }
  if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
    long n = std::strtol(v, nullptr, 0);  // decimal, 0x hexadecimal or leading-0 octal
    p->max_streak = n <= 0 ? 1u : (n > (long)kMaxStreakCap ? kMaxStreakCap : (uint32_t)n);
  }
  if (const char* v = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) {
    double h = decimal_or_nan(v);
    p->hysteresis = std::isnan(h) || h < kMinHysteresis ? kMinHysteresis : (h > 1.0 ? 1.0 : h);
  }
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) {
  if (p) p->budget_ms = ms > 0.0 ? ms : 0.0;
}

void stereo_shed_policy_reset(StereoShedPolicy* p) {
  if (!p) return;
  p->avg_ms = 0.0;
  p->shedding = 0;
  p->probe_pending = 0;
  p->streak_sheds = 0;
  p->streak_start_ms = 0;
  p->pairs_noted = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms) {
  if (!p || !p->enabled) return 0;
  if (p->avg_ms > p->budget_ms) {
    if (!p->shedding) {
      p->shedding = 1;
      p->streak_start_ms = now_ms;
      p->streak_sheds = 0;
    }
  } else {
    if (p->avg_ms < p->budget_ms * p->hysteresis) {
      end_streak(p);
      return 0;
    }
    if (!p->shedding) return 0;
  }
  uint64_t elapsed = now_ms >= p->streak_start_ms ? now_ms - p->streak_start_ms : 0;
  if (p->streak_sheds < p->max_streak && (double)elapsed < p->probe_interval_ms) {
    p->streak_sheds++;
    p->total_sheds++;
    return 1;
  }
  p->probe_pending = 1;
  p->streak_sheds = 0;
  p->streak_start_ms = now_ms;
  return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, double cost_ms, uint64_t now_ms, int published) {
  if (!p) return;
  if (cost_ms < 0.0) cost_ms = 0.0;
  if (p->probe_pending) {
    p->avg_ms = cost_ms;
    p->probe_pending = 0;
    if (cost_ms <= p->budget_ms) end_streak(p);
  } else {
    p->avg_ms = p->pairs_noted == 0 ? cost_ms : kAverageWeight * cost_ms + (1.0 - kAverageWeight) * p->avg_ms;
  }
  p->pairs_noted++;
  if (published) {
    p->last_pair_ms = now_ms;
    p->last_pair_valid = 1;
  }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak_sheds : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p) {
  if (!p || !p->shedding) return 0;
  uint64_t now = psx_host_mono_ms();
  if (now < p->streak_start_ms) return 0;
  uint64_t d = now - p->streak_start_ms;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0.0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms) {
  if (!p || !p->last_pair_valid || now_ms < p->last_pair_ms) return 0;
  return now_ms - p->last_pair_ms;
}
