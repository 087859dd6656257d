// Frame interpolation schedule and flip tracker. The schedule continues its
// present grid across source intervals so that presents stay evenly spaced
// when the guest keeps time; when a source frame comes late the grid is
// re-anchored at the frame instead. A continued interval must still end
// after now: continuing with an interval that is already over would skip all
// its presents, and since each later begin adds exactly one interval the lag
// would never shrink and interpolation would stay off.
#include "runtime/gpu/frame_interp.h"

#include <cmath>

namespace {

constexpr double kMaxRate = 1000.0;
constexpr double kContinueMaxLateIntervals = 4.0;
constexpr uint32_t kMaxAge = 65535;
constexpr uint32_t kMaxCadence = 4;

// The cast truncates, so adding half rounds to the nearest tick; this holds for non-negative times
// only.
uint64_t round_tick(double t) { return (uint64_t)(t + 0.5); }

// NaN fails the first comparison and becomes 0.
double clamp_phase(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_rate, double target_rate) {
  return frame_interpolation_schedule_begin_phase(s, now, ticks_per_second, source_rate, target_rate, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_rate, double target_rate, double phase_from,
                                             double phase_to) {
  if (!s) return 0;
  const double tps = (double)ticks_per_second;
  // The finiteness tests must be explicit because NaN would slip through the comparisons. A
  // rejected call wipes the history, so nothing is presented until a later begin succeeds and
  // anchors at its own now.
  if (ticks_per_second == 0 || !std::isfinite(source_rate) || !std::isfinite(target_rate) || source_rate < 1.0 ||
      source_rate > target_rate || source_rate > kMaxRate || target_rate > kMaxRate || tps / source_rate < 1.0 ||
      tps / target_rate < 1.0) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double source_interval = tps / source_rate;
  const double present_interval = tps / target_rate;
  const double n = (double)now;
  const double stored = s->next_source_time;
  // With a 100-tick source interval and a stored end of 1000, the grid continues for now from 900
  // to 1099; at 1100 the continued interval would already be over, so it restarts.
  const bool continue_grid = stored > 0.0 && stored <= n + source_interval &&
                             stored >= n - kContinueMaxLateIntervals * source_interval &&
                             stored + source_interval > n;
  double start = n;
  if (continue_grid) {
    start = stored;
  } else {
    // Only a restart sets the present deadline. A continued grid keeps the one left over from the
    // previous interval, which keeps spacing even across the boundary.
    s->next_present_time = n + present_interval;
  }
  s->interval_start = start;
  s->interval_end = start + source_interval;
  s->next_source_time = s->interval_end;
  s->present_interval = present_interval;
  s->phase_from = clamp_phase(phase_from);
  double to = clamp_phase(phase_to);
  // The window never runs backwards: an end below the start collapses to the start.
  s->phase_to = to < s->phase_from ? s->phase_from : to;
  // Jumps to the newest deadline not after now. With now 1050, a deadline of 1000 and 20-tick
  // presents, it moves two steps to 1040.
  if (n >= s->next_present_time + present_interval)
    s->next_present_time += std::floor((n - s->next_present_time) / present_interval) * present_interval;
  return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_time,
                                      float* phase) {
  // The half tick absorbs rounding from repeated additions, so a present meant for the interval's
  // end is not lost. A later deadline stays stored for the next begin.
  if (!s || s->present_interval <= 0.0 || s->next_present_time > s->interval_end + 0.5) return 0;
  const double scheduled = s->next_present_time;
  s->next_present_time += s->present_interval;
  // A late caller gets the phase for the actual time, while the grid has already advanced from the
  // scheduled time and does not drift. For interval 1000 to 1100, deadline 1050 and now 1060, the
  // fraction is 0.6.
  double t = (double)now > scheduled ? (double)now : scheduled;
  if (t > s->interval_end) t = s->interval_end;
  const double length = s->interval_end - s->interval_start;
  double frac = 1.0;
  if (length > 0.0) {
    frac = (t - s->interval_start) / length;
    frac = frac < 0.0 ? 0.0 : (frac > 1.0 ? 1.0 : frac);
  }
  if (present_time) *present_time = round_tick(t);
  if (phase) *phase = (float)(s->phase_from + (s->phase_to - s->phase_from) * frac);
  return 1;
}

// Reports a deadline without using it up: repeated calls can return the same one until consume
// advances it. next advances by itself and needs no consume.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit,
                                     uint64_t* present_time) {
  if (!s || s->present_interval <= 0.0 || s->next_present_time <= 0.0) return 0;
  const double n = (double)now;
  // Stale presents are dropped in favour of the newest one due.
  while (s->next_present_time + s->present_interval <= n && s->next_present_time + s->present_interval <= limit)
    s->next_present_time += s->present_interval;
  if (s->next_present_time > n || s->next_present_time > limit) return 0;
  if (present_time) *present_time = round_tick(s->next_present_time);
  return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
  if (s && s->present_interval > 0.0) s->next_present_time += s->present_interval;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  return s && s->interval_end > 0.0 ? round_tick(s->interval_end) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
  if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int geometry_changed, int no_previous_capture, int guest_flipped, int32_t origin_x,
                            int32_t origin_y, int32_t prev_origin_x, int32_t prev_origin_y) {
  return geometry_changed || no_previous_capture || guest_flipped || origin_x != prev_origin_x ||
         origin_y != prev_origin_y;
}

// Successive windows join up. At cadence 2 a new frame covers 0 to 0.5 and returns 0, the repeat
// covers 0.5 to 1 and returns 1, and further repeats hold at 1.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* phase_from, double* phase_to) {
  double from = 0.0, to = 1.0;
  uint32_t result = 0;
  if (t) {
    if (t->cadence == 0) t->cadence = 1;
    if (new_frame) {
      // The first flip has no earlier frame to measure. Afterwards age holds how many VBlanks the
      // previous frame lasted.
      if (t->flips > 0) {
        uint32_t age = t->age == 0 ? 1 : t->age;
        t->cadence = age > kMaxCadence ? kMaxCadence : age;
      }
      // Saturates, since wrapping to 0 would look like the first flip again.
      if (t->flips < 0xFFFFFFFFu) t->flips++;
      to = 1.0 / t->cadence;
      t->age = 1;
    } else if (t->age == 0) {
      // First VBlank after a reset without a new frame: it opens a window but counts no flip, so
      // the next new frame does not learn a cadence from it.
      to = 1.0 / t->cadence;
      t->age = 1;
    } else {
      from = std::fmin(1.0, (double)t->age / t->cadence);
      to = std::fmin(1.0, (double)(t->age + 1) / t->cadence);
      result = t->age;
      if (t->age < kMaxAge) t->age++;
    }
  }
  if (phase_from) *phase_from = from;
  if (phase_to) *phase_to = to;
  return result;
}
