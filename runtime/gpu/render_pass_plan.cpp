// Render-pass planning rules. The planner spreads at most 16 passes over the
// host presents that fall inside one display interval, thinning them evenly
// when the budget allows fewer; the cost model seeds itself with the median
// of three samples (one slow first pass must not set the estimate) and then
// follows a moving average, re-measuring now and then so that a pass that has
// become cheap is noticed even while the plan keeps refusing it.
#include "runtime/gpu/render_pass_plan.h"

#include <cmath>

namespace {

// Bounds the array of kept phases in the planner; at most 16 of them are written out.
constexpr uint32_t kMaxCandidates = 64;
// Unsettled samples skipped in a row before the next one is accepted anyway, so a renderer that
// stays unsettled cannot block the cost model for good.
constexpr uint32_t kUnsettledSkipLimit = 8;
constexpr uint32_t kDefaultRemeasurePlans = 30;

// Orders the first two, lowers the larger to the third if that is smaller, then returns the larger
// of what remains. For 9, 2, 5 the pair becomes 2 and 9, then 2 and 5, and the result is 5.
double median3(double a, double b, double c) {
  if (a > b) {
    double t = a;
    a = b;
    b = t;
  }
  if (b > c) b = c;
  return a > b ? a : b;
}

// Expects ascending positions. With 16384 and 49152, position 0.5 becomes 32768, halfway, so
// frames 0 and 1 are returned with blend 0.5. Before the first entry or past the last, that end
// frame is returned alone with blend 0.
int select_core(const uint32_t* positions, uint32_t count, double position, uint32_t* first, uint32_t* second,
                float* blend) {
  if (!positions || count == 0) return 0;
  uint32_t a = 0, b = 0;
  float t_out = 0.0f;
  const double q = position * 65536.0;
  if (q > (double)positions[0]) {
    uint32_t n = 0;
    while (n + 1 < count && (double)positions[n + 1] <= q) n++;
    if (n + 1 >= count) {
      a = b = count - 1;
    } else if (positions[n] < positions[n + 1]) {
      double t = (q - positions[n]) / (double)(positions[n + 1] - positions[n]);
      // Within 1/256 of either frame that frame is used alone, which spares a blend that would
      // hardly differ from it.
      if (t <= 1.0 / 256.0) a = b = n;
      else if (t >= 255.0 / 256.0) a = b = n + 1;
      else {
        a = n;
        b = n + 1;
        t_out = (float)t;
      }
    } else {
      a = b = n;
    }
  }
  if (first) *first = a;
  if (second) *second = b;
  if (blend) *blend = t_out;
  return 1;
}

}  // namespace

uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* out, uint32_t* candidates_out) {
  if (candidates_out) *candidates_out = 0;
  // Written as negated comparisons so that NaN is refused along with zero and negative values.
  if (!in || !out || in->max_phases == 0 || !(in->interval > 0.0) || !(in->output_period > 0.0)) return 0;
  if (!std::isfinite(in->next_time) || !std::isfinite(in->output_period) || !std::isfinite(in->flip_time) ||
      !std::isfinite(in->interval))
    return 0;
  const double end = in->flip_time + in->interval;
  double t = in->next_time;
  // Moves to the first output strictly after the flip. With next_time 0, period 4 and flip 10 it
  // adds three periods and gives 12; an output exactly on the flip moves one period on.
  if (t <= in->flip_time) t += (std::floor((in->flip_time - t) / in->output_period) + 1.0) * in->output_period;
  if (!(t < end)) return 0;
  double phases[kMaxCandidates];
  uint32_t n = 0;
  for (; t < end && n < kMaxCandidates; t += in->output_period) {
    double phase = (t - in->flip_time) / in->interval;
    if (phase < 1.0 / 64.0) continue;  // too close to the flip itself
    // Rounding in the division can yield 1.0 although the time is still below the end.
    if (phase >= 1.0) break;
    phases[n++] = phase;
  }
  if (n == 0) return 0;
  // Candidates are reported even when none fits the budget: the renderer
  // notes such plans, and that is what lets a costly pass be re-measured.
  if (candidates_out) *candidates_out = n;
  uint32_t target = n < kRenderPassMaxPhases ? n : kRenderPassMaxPhases;
  if (in->max_phases < target) target = in->max_phases;
  // With a known cost the budget buys whole passes: 5 over 2 allows two. With an unknown cost a
  // positive budget allows one pass, whose time can then be sampled; a zero budget allows none and
  // a negative one sets no limit.
  if (in->budget >= 0.0) {
    if (in->pass_cost > 0.0) {
      double fit = std::floor(in->budget / in->pass_cost);
      if (fit < (double)target) target = fit > 0.0 ? (uint32_t)fit : 0;
    } else if (in->budget > 0.0) {
      if (target > 1) target = 1;
    } else {
      target = 0;
    }
  }
  if (target == 0) return 0;
  // Clamping to 1 to 65535 keeps a rounded phase off both ends of the interval; 0.125 becomes
  // 8192.
  auto q16 = [](double phase) {
    double v = std::floor(65536.0 * phase + 0.5);
    if (v < 1.0) v = 1.0;
    if (v > 65535.0) v = 65535.0;
    return (uint32_t)v;
  };
  uint32_t written = 0;
  if (target == n) {
    for (uint32_t i = 0; i < n; i++) out[written++] = q16(phases[i]);
    return written;
  }
  uint32_t prev = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < target; k++) {
    // Takes the middle of each of the equal shares, so thinning does not favour one end: 4
    // candidates cut to 2 keep indexes 1 and 3.
    uint32_t idx = (uint32_t)((k + 0.5) * n / target);
    if (idx > n - 1) idx = n - 1;
    if (idx == prev) continue;
    prev = idx;
    out[written++] = q16(phases[idx]);
  }
  return written;
}

RenderPassCostModel render_pass_cost_add(RenderPassCostModel m, double sample, int unsettled) {
  if (!std::isfinite(sample) || sample < 0.0) return m;
  // The limit is on consecutive skips, because an accepted sample clears the count. After eight
  // skips the ninth unsettled sample is used.
  if (unsettled && m.unsettled_skips < kUnsettledSkipLimit) {
    m.unsettled_skips++;
    return m;
  }
  m.unsettled_skips = 0;
  m.plans_since_sample = 0;
  if (m.sample_count < 3) {
    m.samples[m.sample_count++] = sample;
    if (m.sample_count == 3) {
      m.estimate = median3(m.samples[0], m.samples[1], m.samples[2]);
      // A reference is present only when this seed completes a re-measure. If the new estimate is
      // still above three quarters of the old one, the wait grows through 60, 120, 240, 480 and
      // 960 plans; a larger drop restores the default of 30. With a reference of 4, an estimate of
      // 3.5 lengthens the wait and 2.9 resets it.
      if (m.reference > 0.0) {
        if (m.estimate > 0.75 * m.reference) {
          if (m.remeasure_interval == 0) m.remeasure_interval = 60;
          else if (m.remeasure_interval >= 480) m.remeasure_interval = 960;
          else m.remeasure_interval *= 2;
        } else {
          m.remeasure_interval = 0;
        }
        m.reference = 0.0;
      }
    }
    return m;
  }
  m.estimate = m.estimate > 0.0 ? 0.75 * m.estimate + 0.25 * sample : sample;
  // Saturates, since wrapping to 0 would start the seeding again.
  if (m.sample_count < 0xFFFFFFFFu) m.sample_count++;
  return m;
}

// Also reads 0 while a re-measure collects its three samples. The planner takes that as an unknown
// cost and grants one pass if there is a positive budget, even where the old estimate ruled it
// out.
double render_pass_cost_estimate(const RenderPassCostModel* m) { return m && m->sample_count >= 3 ? m->estimate : 0.0; }

int render_pass_cost_note_plan(RenderPassCostModel* m) {
  if (!m || m->sample_count < 3) return 0;
  m->plans_since_sample++;
  uint32_t interval = m->remeasure_interval ? m->remeasure_interval : kDefaultRemeasurePlans;
  if (m->plans_since_sample < interval) return 0;
  // Dropping the count makes the next three samples a new seed, and the old estimate moves to the
  // reference for comparison.
  m->sample_count = 0;
  m->unsettled_skips = 0;
  m->plans_since_sample = 0;
  m->reference = m->estimate;
  return 1;
}

// Negative idle times count as 0 and a fraction above 1 as 1. Idle 6 and 2 with fraction 0.5 give
// 4, which a cap of 3 cuts to 3.
double render_pass_budget(double idle_a, double idle_b, double cap, double fraction) {
  if (!(cap > 0.0) || !(fraction > 0.0)) return 0.0;
  double idle = (idle_a > 0.0 ? idle_a : 0.0) + (idle_b > 0.0 ? idle_b : 0.0);
  double b = idle * (fraction < 1.0 ? fraction : 1.0);
  return b < cap ? b : cap;
}

double render_pass_ema(double old_value, double sample) {
  if (!std::isfinite(sample) || sample < 0.0) return old_value;
  return old_value > 0.0 ? 0.75 * old_value + 0.25 * sample : sample;
}

int render_pass_select(const uint32_t* positions, uint32_t count, double position, uint32_t* first,
                       uint32_t* second, float* blend) {
  return select_core(positions, count, position, first, second, blend);
}

int render_pass_gen_select(const uint32_t* positions, uint32_t count, double position, uint32_t* first,
                           uint32_t* second, float* blend) {
  if (std::isnan(position) || position > 4.0) return 0;
  return select_core(positions, count, position, first, second, blend);
}

int render_pass_gen_select_mode(const uint32_t* positions, uint32_t count, double position, int hold,
                                uint32_t* first, uint32_t* second, float* blend) {
  // Locals let hold override the second frame and blend before anything is written, and leave the
  // caller's outputs untouched when the selection is refused.
  uint32_t a = 0, b = 0;
  float t = 0.0f;
  if (!render_pass_gen_select(positions, count, position, &a, &b, &t)) return 0;
  if (hold) {
    b = a;
    t = 0.0f;
  }
  if (first) *first = a;
  if (second) *second = b;
  if (blend) *blend = t;
  return 1;
}

// The count is capped at 32, the bits in the mask. Equal stamps resolve to the lower slot, and -1
// means no valid slot.
int render_pass_generation_oldest(uint32_t valid_mask, const uint64_t* stamps, uint32_t count) {
  if (!stamps) return -1;
  uint32_t n = count < kRenderPassGenerationSlots ? count : kRenderPassGenerationSlots;
  int best = -1;
  for (uint32_t i = 0; i < n; i++)
    if ((valid_mask >> i & 1u) && (best < 0 || stamps[i] < stamps[best])) best = (int)i;
  return best;
}

// Prefers an unused slot, then the oldest one, but does not return the current slot in either
// case. With one slot that is also current the answer is -1.
int render_pass_generation_write(int current, uint32_t valid_mask, const uint64_t* stamps, uint32_t count) {
  if (count == 0 || !stamps) return -1;
  uint32_t n = count < kRenderPassGenerationSlots ? count : kRenderPassGenerationSlots;
  for (uint32_t i = 0; i < n; i++)
    if ((int)i != current && !(valid_mask >> i & 1u)) return (int)i;
  int best = -1;
  for (uint32_t i = 0; i < n; i++)
    if ((int)i != current && (best < 0 || stamps[i] < stamps[best])) best = (int)i;
  return best;
}

// The last three elements must match whatever the mode. The first two are compared as a unit, and
// invert turns that answer round, so it then requires them to differ.
int render_pass_gen_flip_matches(int invert, const int32_t a[5], const int32_t b[5]) {
  if (!a || !b || a[2] != b[2] || a[3] != b[3] || a[4] != b[4]) return 0;
  int same = a[0] == b[0] && a[1] == b[1];
  return same ^ (invert ? 1 : 0);
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t current_cycle, uint64_t cycles_per_frame) {
  // The order test comes first because the unsigned subtraction would wrap for a pair from a later
  // cycle.
  return current_cycle >= pair_cycle && current_cycle - pair_cycle <= 24u * cycles_per_frame;
}
