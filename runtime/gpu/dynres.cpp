// Dynamic resolution decisions. Both controllers measure in windows of guest
// time (not host time) so that a slow host does not stretch its own
// judgement, predict the load of another level from the learned share of the
// cost that grows with the pixel count, and then check every step: a down
// step that did not lower the load means the host is not resolution-bound,
// so it is undone and further down steps are blocked for a doubling while;
// an up step that is followed by a down step within seconds is a relapse,
// and up steps into that level are blocked for a doubling while. Nothing
// here allocates; a down step's search is at most 32 iterations.
#include "runtime/gpu/dynres.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A time so far in the past that each "long enough ago" test passes and no block set to it is
// still running.
constexpr double kNever = -1e9;
// Summed frame periods can end a hair below the window length through rounding; without this
// margin such a window would close one frame late.
constexpr double kWindowEpsilon = 1e-9;
// Below this load the ratio of two loads says too little to learn from.
constexpr double kShareMinLoad = 0.05;
constexpr double kShareMin = 0.1, kShareMax = 0.95;

int clamp_level(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Only the share part grows with the pixel count, which goes with the square of the level; the
// rest is fixed cost. With share 0.6 and load 0.9, going from level 2 to 1 gives 0.9 * (0.6 * 1/4
// + 0.4) = 0.495.
double predict_with(double share, double load, int from, int to) {
  if (from <= 0 || to <= 0) return load;
  return load * (share * (double)to * to / ((double)from * from) + (1.0 - share));
}

double learn_share(double share, double gain, double load, double load_before, int from, int to) {
  // The negated comparison also rejects a NaN load, and equal levels would make ratio - 1 zero in
  // the division below.
  if (!(load_before > kShareMinLoad) || from == to || from <= 0) return share;
  double ratio = (double)to * to / ((double)from * from);
  // Solves predict_with for the share. From level 2 to 1 the ratio is 0.25; a load that went from
  // 0.9 to 0.495 gives (0.55 - 1) / (0.25 - 1) = 0.6. The result is clamped and then moves the old
  // share by the fraction gain, so one odd window cannot swing it fully unless gain is 1.
  double est = (load / load_before - 1.0) / (ratio - 1.0);
  est = std::clamp(est, kShareMin, kShareMax);
  return share + (est - share) * gain;
}

// Both state types use the same field names, so these templates serve either controller. The
// reason is kept as a pointer and must outlive the state; callers pass string literals.
template <typename S>
void decide(S* s, const char* reason, double now) {
  s->last_reason = reason;
  s->last_decision_t = now;
  s->decisions++;
}

// Relapse: a down step out of a level entered by an up step moments ago.
template <typename S>
void note_relapse(S* s, double now) {
  // This is the level being left, so callers must run this before they change s->level.
  const int l = s->level;
  if (now - s->level_up_t[l] < s->p.relapse_window_s) {
    // The block uses the present length; the doubled one waits for the next relapse out of this
    // level.
    s->up_blocked_until[l] = now + s->relapse_block[l];
    s->relapse_block[l] = std::min(s->relapse_block[l] * 2.0, s->p.relapse_block_cap_s);
    s->relapses++;
  }
  // Clearing the mark keeps one up step from being counted as two relapses.
  s->level_up_t[l] = kNever;
}

template <typename S>
void forget_relapse(S* s, double now) {
  const int l = s->level;
  // A level that has held long enough gets its first block length back. A level without an up-step
  // mark (kNever) passes this test too.
  if (now - s->level_up_t[l] >= s->p.relapse_forget_s) {
    s->level_up_t[l] = kNever;
    s->relapse_block[l] = s->p.relapse_block_s;
  }
}

template <typename S>
void init_common(S* s, int floor, int ceiling, int start) {
  // The ceiling comes first because the floor is limited by it and the start level by both. A
  // floor above the ceiling is lowered to it. s->p must already be filled in.
  s->ceiling = clamp_level(ceiling, 1, kDynresMaxLevel);
  s->floor = clamp_level(floor <= 0 ? 1 : floor, 1, s->ceiling);
  s->level = clamp_level(start, s->floor, s->ceiling);
  s->scaled_share = s->p.initial_scaled_share;
  s->last_step_t = s->last_down_t = kNever;
  for (int i = 0; i < kDynresLevels; i++) {
    s->level_up_t[i] = kNever;
    s->up_blocked_until[i] = kNever;
    s->relapse_block[i] = s->p.relapse_block_s;
  }
  s->down_blocked_until = kNever;
  s->unbound_block = s->p.unbound_block_s;
  s->last_unbound_t = kNever;
  s->last_reason = "start";
}

// Starts or extends the down-step block after a step that did not lower the load.
template <typename S>
void block_down_steps(S* s, double now) {
  // The reset comes before the length is used, so an old series of failures does not lengthen a
  // new block. The first call also starts from the base length, as last_unbound_t is kNever.
  if (now - s->last_unbound_t > s->p.unbound_forget_s) s->unbound_block = s->p.unbound_block_s;
  s->down_blocked_until = now + s->unbound_block;
  s->unbound_block = std::min(s->unbound_block * 2.0, s->p.unbound_block_cap_s);
  s->last_unbound_t = now;
}

// Drops the evidence gathered so far, because a window, trial or headroom streak that spans an
// interruption would mix unlike loads. The level, the learned share, the blocks and a pending undo
// stay.
void dynres_discard(DynresState* s) {
  if (s->win_samples > 0) s->held_windows++;
  s->win_period = s->win_busy = s->win_interval = 0.0;
  s->win_samples = s->win_late = 0;
  s->headroom = 0.0;
  s->up_ready = 0;
  s->trial.active = 0;
  // Negative means "no previous window", so the test for two busy windows in a row cannot reach
  // across the interruption.
  s->prev_load = -1.0;
}

// The counterpart for the render thread; a strike and the descent flags survive it.
void dynrt_discard(DynrtState* s) {
  if (s->win_samples > 0) s->held_windows++;
  s->win_period = s->win_interval = s->win_cost = s->win_wait = s->win_generated = 0.0;
  s->win_samples = s->win_frames = 0;
  s->headroom = 0.0;
  s->over_count = 0;
  s->trial.active = 0;
}

template <typename S>
int json_levels(const S* s, double now, char* buf, size_t cap) {
  // n counts the characters the full text needs, as snprintf does, even when buf is too small.
  // Each later write limits its offset to cap, so once the buffer is full the remaining size is 0
  // and nothing more is written. Only blocked levels appear, for example {"3":4.500}.
  int n = std::snprintf(buf, cap, "{");
  bool first = true;
  for (int l = 1; l < kDynresLevels; l++) {
    double left = s->up_blocked_until[l] - now;
    if (left <= 0.0) continue;
    size_t at = (size_t)n < cap ? (size_t)n : cap;
    n += std::snprintf(buf + at, cap - at, "%s\"%d\":%.3f", first ? "" : ",", l, left);
    first = false;
  }
  size_t at = (size_t)n < cap ? (size_t)n : cap;
  n += std::snprintf(buf + at, cap - at, "}");
  return n;
}

}  // namespace

// ---- emulation-thread controller -------------------------------------------------

void dynres_default_params(DynresParams* p) {
  // The values are positional and must stay in the order of the fields of DynresParams.
  if (!p) return;
  *p = DynresParams{0.5, 1.1, 4.0, 1.0, 0.9, 2, 0.92, 0.8, 2.0, 6, 0.3, 1.0, 30.0, 480.0, 300.0,
                    0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

const char* dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start_level) {
  if (!s) return "start";
  // s is cleared before p is copied, so p must not point into s. The parameters must be in place
  // before init_common reads them.
  std::memset(s, 0, sizeof *s);
  if (p) s->p = *p;
  else dynres_default_params(&s->p);
  init_common(s, floor, ceiling, start_level);
  s->step_cost = s->p.initial_step_cost_s;
  s->prev_load = -1.0;
  return s->last_reason;
}

double dynres_predict(const DynresState* s, double load, int from, int to) {
  return s ? predict_with(s->scaled_share, load, from, to) : load;
}

// Takes one sample per call and returns the level to use. Early exits deal with forced, skipped,
// held and gap samples; then a prepared up step may be taken; otherwise the sample joins the
// window. A full window is judged in a fixed order: trial, undo, down step, preparation of an up
// step.
int dynres_sample(DynresState* s, double now, const DynresSample* x) {
  if (!s) return 0;
  // The negated test turns away a NaN period as well as zero, which would break the divisions
  // below.
  if (s->forced > 0 || !x || !(x->period > 0.0)) return s->level;
  const DynresParams& p = s->p;
  if (x->skip) {
    dynres_discard(s);
    return s->level;
  }
  if (now < s->hold_until) {
    // Just the first held sample finds a partial window to drop; the later ones leave the state
    // alone.
    if (s->win_samples > 0) dynres_discard(s);
    return s->level;
  }
  // An interval this long is a stall and says nothing about the load of the level, so measuring
  // pauses for a while.
  if (x->interval > p.gap_factor * x->period) {
    s->hold_until = std::max(s->hold_until, now + p.gap_hold_s);
    dynres_discard(s);
    decide(s, "gap", now);
    return s->level;
  }
  const double busy = x->busy > 0.0 ? x->busy : 0.0;
  // An up step waits for a frame with enough spare time to absorb the step's own cost.
  if (s->up_ready && x->period - busy >= s->step_cost && s->level < s->ceiling) {
    const int to = s->level + 1;
    // Both the trial and its prediction need the old level, so they are filled in before s->level
    // changes.
    s->trial = DynresTrial{1, s->level, to, 0, 0, s->load, dynres_predict(s, s->load, s->level, to)};
    s->level = to;
    s->level_up_t[to] = now;
    s->ups++;
    // The last load belongs to the old level and must not count as the first of two busy windows
    // at the new one.
    s->prev_load = -1.0;
    s->headroom = 0.0;
    s->up_ready = 0;
    s->last_step_up = 1;
    s->last_step_t = now;
    decide(s, "headroom", now);
    return s->level;
  }
  s->win_period += x->period;
  s->win_busy += busy;
  s->win_interval += x->interval;
  s->win_samples++;
  if (x->interval > p.late_factor * x->period) s->win_late++;
  if (s->win_period < p.window_s - kWindowEpsilon) return s->level;

  const double period_sum = s->win_period;
  // Busy time per guest time: 30 frames of 1/60 s with 12 ms of work each give 0.36 / 0.5 = 0.72.
  s->load = s->win_busy / s->win_period;
  s->late = s->win_late;
  s->vblank_hz = s->win_interval > 0.0 ? s->win_samples / s->win_interval : 0.0;
  s->windows++;
  s->completed = 1;
  // Cleared before the many returns below, so each path starts a new window; period_sum keeps the
  // length for the headroom count.
  s->win_period = s->win_busy = s->win_interval = 0.0;
  s->win_samples = s->win_late = 0;

  // The second window decides, because the first one after an up step can still hold samples taken
  // before it.
  if (s->trial.active && ++s->trial.windows >= 2) {
    s->trial.active = 0;
    const DynresTrial& t = s->trial;
    const double predicted_drop = t.load_before - t.predicted;
    const double real_drop = t.load_before - s->load;
    // The step must deliver at least the undo_gain part of its predicted drop. With undo_gain 0.25
    // and a predicted drop of 0.40, a real drop below 0.10 fails.
    if (t.down && predicted_drop > 0.0 && real_drop < p.undo_gain * predicted_drop) {
      block_down_steps(s, now);
      decide(s, "down step did not lower the load (not resolution-bound)", now);
      // The return is only scheduled here; it happens at the first completed window at or after
      // undo_at.
      s->undo_level = t.from;
      s->undo_at = now + p.undo_delay_s;
    } else {
      // Up steps and successful down steps teach the share; a failed down step does not, as its
      // load did not follow the pixel count.
      s->scaled_share = learn_share(s->scaled_share, p.share_gain, s->load, t.load_before, t.from, t.to);
    }
  }
  if (s->undo_level > 0 && now >= s->undo_at) {
    // Clamped so that the return stays within the floor and ceiling. No trial is started and no
    // up-step mark is set, so leaving this level again does not count as a relapse of the undo.
    const int u = clamp_level(s->undo_level, s->floor, s->ceiling);
    s->undo_level = 0;
    if (u != s->level) {
      s->undos++;
      s->level = u;
      s->prev_load = -1.0;
      decide(s, "undo", now);
      s->last_step_up = 1;
      s->headroom = 0.0;
      s->up_ready = 0;
      s->last_step_t = now;
      return s->level;
    }
  }
  forget_relapse(s, now);
  // Read before it is overwritten: the busy test needs the load of the window before this one.
  const double prev = s->prev_load;
  s->prev_load = s->load;
  // No new step while a trial runs or an undo waits, or the effect of two changes could not be
  // told apart.
  if (s->trial.active || s->undo_level > 0) return s->level;

  // Either a high load together with late frames in this window, or a load above high_load in two
  // windows in a row.
  const bool busy_window = (s->load >= p.busy_load && s->late >= p.busy_late_frames) ||
                           (s->load > p.high_load && prev > p.high_load);
  if (busy_window) {
    s->headroom = 0.0;
    s->up_ready = 0;
    // Down steps keep their spacing unless enough frames were late to force one. The block after a
    // failed step holds even then.
    if (s->level <= s->floor || now < s->down_blocked_until ||
        !(now - s->last_down_t >= p.down_spacing_s || s->late >= p.forcing_late_frames))
      return s->level;
    const char* reason = s->late < p.busy_late_frames ? "busy for two windows" : "busy with late frames";
    // Searches downwards for the highest level whose predicted load fits; the floor is taken if
    // none does. With share 0.6 and load 1.0 at level 4, level 3 predicts 0.6 * 9/16 + 0.4 =
    // 0.7375.
    int target = s->floor;
    for (int l = s->level - 1; l >= s->floor; l--)
      if (dynres_predict(s, s->load, s->level, l) <= p.target_load) {
        target = l;
        break;
      }
    note_relapse(s, now);
    s->trial = DynresTrial{1, s->level, target, 0, 1, s->load, dynres_predict(s, s->load, s->level, target)};
    s->downs++;
    s->level = target;
    s->prev_load = -1.0;
    s->last_step_up = 0;
    s->last_step_t = s->last_down_t = now;
    decide(s, reason, now);
    return s->level;
  }
  // Besides stopping at the ceiling, this keeps s->level + 1 below within the allowed levels.
  if (s->level >= s->ceiling) {
    s->headroom = 0.0;
    s->up_ready = 0;
    return s->level;
  }
  // Headroom is guest time in an unbroken run of good windows; one late frame or one prediction
  // above up_load sets it back to zero.
  if (s->late == 0 && dynres_predict(s, s->load, s->level, s->level + 1) <= p.up_load) s->headroom += period_sum;
  else s->headroom = 0.0;
  const double spacing = s->last_step_up ? p.spacing_after_up_s : p.spacing_after_down_s;
  // This only prepares the step. A later sample with enough spare time takes it, and the next full
  // window works the answer out anew.
  s->up_ready = s->headroom >= p.headroom_needed_s - kWindowEpsilon && now - s->last_step_t >= spacing &&
                now >= s->up_blocked_until[s->level + 1];
  return s->level;
}

void dynres_hold(DynresState* s, double now, double seconds) {
  if (!s) return;
  // The later end wins, so a short hold cannot cut a longer one; negative seconds count as zero.
  s->hold_until = std::max(s->hold_until, now + std::max(0.0, seconds));
  dynres_discard(s);
}

int dynres_force(DynresState* s, int level) {
  if (!s) return 0;
  dynres_discard(s);
  // A positive level is clamped and fixed until released. The pending undo is dropped, or it would
  // move the level after the release. Zero or less releases, and the controller goes on from the
  // level it finds.
  if (level > 0) {
    s->forced = clamp_level(level, s->floor, s->ceiling);
    s->level = s->forced;
    s->undo_level = 0;
    s->last_reason = "forced";
    return s->level;
  }
  s->forced = 0;
  s->last_reason = "force released";
  return s->level;
}

void dynres_note_step_cost(DynresState* s, double seconds) {
  // Moving average: a cost of 4 ms and a new measurement of 14 ms give 4 + 10 * 0.3 = 7 ms.
  // dynres_sample compares it with the spare time of a frame before stepping up.
  if (s && seconds > 0.0) s->step_cost += (seconds - s->step_cost) * 0.3;
}

double dynres_up_blocked_s(const DynresState* s, unsigned level, double now) {
  // As the level is unsigned, a negative number passed in turns into a huge one and fails this
  // test too.
  if (!s || level > (unsigned)kDynresMaxLevel) return 0.0;
  return std::max(0.0, s->up_blocked_until[level] - now);
}

int dynres_debug_json(const DynresState* s, double now, char* buf, size_t cap) {
  if (!s) return std::snprintf(buf, cap, "{}");
  char blocked[512];
  json_levels(s, now, blocked, sizeof blocked);
  // Returns the length the full text needs; a result of cap or more means it was cut. Times are
  // seconds left, not below zero.
  return std::snprintf(
      buf, cap,
      "{\"level\":%d,\"scaled_share\":%.4f,\"load\":%.4f,\"vblank_hz\":%.3f,\"late\":%d,\"hold_s\":%.3f,"
      "\"up_blocked\":%s,\"down_blocked_s\":%.3f,\"step_cost_ms\":%.3f,\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,"
      "\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,\"last_reason\":\"%s\"}",
      s->level, s->scaled_share, s->load, s->vblank_hz, s->late, std::max(0.0, s->hold_until - now), blocked,
      std::max(0.0, s->down_blocked_until - now), s->step_cost * 1000.0, (unsigned long long)s->downs,
      (unsigned long long)s->ups, (unsigned long long)s->undos, (unsigned long long)s->relapses,
      (unsigned long long)s->windows, (unsigned long long)s->held_windows, s->last_reason ? s->last_reason : "");
}

// ---- render-thread controller ----------------------------------------------------

void dynrt_default_params(DynrtParams* p) {
  // Positional as well: the order must match the fields of DynrtParams.
  if (!p) return;
  *p = DynrtParams{0.25, 0.15, 2,    1.0,   0.05,  0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                   300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

const char* dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start_level) {
  if (!s) return "start";
  std::memset(s, 0, sizeof *s);
  if (p) s->p = *p;
  else dynrt_default_params(&s->p);
  init_common(s, floor, ceiling, start_level);
  // The deadline stays 0.0 from the memset, which stands for "not started yet".
  s->descent_armed = s->p.descent_window_s > 0.0;
  return s->last_reason;
}

double dynrt_predict(const DynrtState* s, double load, int from, int to) {
  return s ? predict_with(s->scaled_share, load, from, to) : load;
}

int dynrt_descent_target(const DynrtState* s, double load, int level) {
  if (!s) return level;
  if (level <= s->floor) return level;
  // Treats the whole load as growing with the pixel count, unlike dynrt_predict. With load 1.6 at
  // level 4 and a target of 0.8, level 3 gives 0.9 and level 2 gives 0.4, so 2 is returned. The
  // floor is the answer without a test of its own.
  for (int i = level - 1; i > s->floor; i--)
    if ((double)i * i * load / ((double)level * level) <= s->p.descent_target_load) return i;
  return s->floor;
}

int dynrt_sample(DynrtState* s, double now, const DynrtSample* x) {
  if (!s) return 0;
  if (s->forced > 0 || !x || !(x->period > 0.0)) return s->level;
  const DynrtParams& p = s->p;
  if (x->skip) {
    dynrt_discard(s);
    return s->level;
  }
  if (now < s->hold_until) {
    if (s->win_samples > 0) dynrt_discard(s);
    return s->level;
  }
  const double wait = x->wait > 0.0 ? x->wait : 0.0;
  // Waiting time is taken off first, so a long interval spent waiting is not mistaken for a stall;
  // it counts towards bp_share instead.
  if (x->interval - wait > p.gap_factor * x->period) {
    s->hold_until = std::max(s->hold_until, now + p.gap_hold_s);
    dynrt_discard(s);
    decide(s, "gap", now);
    return s->level;
  }
  s->win_samples++;
  s->win_period += x->period;
  s->win_interval += x->interval;
  // Every sample counts towards guest time, but cost is added only when frames were rendered and
  // the cost is known. Limiting the generated part to 0..render_cost keeps the difference taken
  // later from going negative.
  if (x->frames > 0 && x->render_cost >= 0.0) {
    s->win_cost += x->render_cost;
    s->win_frames += x->frames;
    s->win_generated += std::min(x->render_cost, std::max(0.0, x->generated_cost));
  }
  if (x->wait > 0.0) s->win_wait += x->wait;
  if (s->win_period < p.window_s - kWindowEpsilon) return s->level;

  s->windows++;
  const double period_sum = s->win_period, interval_sum = s->win_interval, cost_sum = s->win_cost;
  const double wait_sum = s->win_wait, generated_sum = s->win_generated;
  const int samples = s->win_samples, frames = s->win_frames;
  s->win_period = s->win_interval = s->win_cost = s->win_wait = s->win_generated = 0.0;
  s->win_samples = s->win_frames = 0;

  // Too few render-thread frames to measure anything.
  if (frames == 0 || frames < p.thin_share * samples) {
    // Such a window breaks the streaks and ends the trial but leaves the last load standing.
    // Returning here also keeps frames above zero for the division below.
    s->thin_windows++;
    s->over_count = 0;
    s->headroom = 0.0;
    s->trial.active = 0;
    return s->level;
  }
  const double mean_period = period_sum / samples;
  const double cost_per_frame = cost_sum / frames;
  // Cost per rendered frame, not per sample: a game that draws 15 frames in 30 periods of 1/60 s
  // at 10 ms each has load 0.6, not 0.3.
  s->load = cost_per_frame / mean_period;
  s->load_without_generated = (cost_sum - generated_sum) / frames / mean_period;
  s->bp_share = interval_sum > 0.0 ? wait_sum / interval_sum : 0.0;
  s->guest_hz = interval_sum > 0.0 ? samples / interval_sum : 0.0;
  s->completed = 1;

  // The time limit starts with the first window that measures something, not when the descent is
  // armed, so thin windows at the start do not use it up.
  if (s->descent_armed && s->descent_deadline == 0.0) s->descent_deadline = now + p.descent_window_s;
  else if (s->descent_armed && now > s->descent_deadline) s->descent_armed = 0;

  const double mean_interval = interval_sum / samples;
  // Hardly any waiting, intervals longer than the period and a render cost well inside the
  // interval: rendering is not what holds the guest back. With factors 1.05 and 0.9, a period of
  // 16.7 ms, an interval of 20 ms and a cost of 10 ms pass both time tests.
  s->guest_bound = s->bp_share < p.clear_share && mean_interval > p.guest_bound_interval_factor * mean_period &&
                   p.guest_bound_cost_factor * mean_interval > cost_per_frame;
  if (s->guest_bound) s->guest_bound_windows++;

  if (s->trial.active) {
    if (++s->trial.windows < 2) {
      forget_relapse(s, now);
      return s->level;
    }
    s->trial.active = 0;
    const DynrtTrial& t = s->trial;
    const double predicted_drop = t.load_before - t.predicted;
    const double real_drop = t.load_before - s->load;
    // A queue that was full and is now clear counts as success, even if the cost fell by less than
    // predicted.
    const bool cleared = t.bp_before >= p.queue_full_share && s->bp_share < p.clear_share;
    const bool failed =
        t.down && predicted_drop > 0.0 && real_drop < p.strike_gain * predicted_drop && !cleared;
    if (failed) {
      s->descent_armed = 0;
      // The first failure is only remembered and the level stays, so the checks below may step
      // down again in this same window.
      if (!s->strike) {
        s->strike = 1;
        s->strike_level = t.from;
        s->strike_t = now;
        decide(s, "down step removed less than predicted (one strike)", now);
      } else {
        s->strike = 0;
        block_down_steps(s, now);
        // Goes back to where the failed series began: after 4 to 3 and 3 to 2 both fail, max(4, 3)
        // returns to level 4.
        const int u = clamp_level(std::max(s->strike_level, t.from), s->floor, s->ceiling);
        if (u != s->level) {
          s->undos++;
          s->level = u;
          s->last_step_t = now;
        }
        s->headroom = 0.0;
        s->over_count = 0;
        decide(s, "two down steps did not lower the cost: undone, down steps blocked", now);
        return s->level;
      }
    } else {
      if (t.down) s->strike = 0;
      s->scaled_share = learn_share(s->scaled_share, p.share_gain, s->load, t.load_before, t.from, t.to);
    }
  }
  if (s->strike && now - s->strike_t > p.strike_memory_s) s->strike = 0;
  forget_relapse(s, now);

  if (s->guest_bound) {
    s->over = 0;
    s->over_count = 0;
    // Once a descent has been used, the first window that is not over budget ends it.
    if (s->descent_used) s->descent_armed = 0;
    decide(s, "guest-bound (no step)", now);
  } else if (s->load >= 1.0 - p.budget_margin || s->bp_share >= p.queue_full_share) {
    s->over = 1;
    s->headroom = 0.0;
    // Counts over-budget windows in a row; a step, a discard, a thin window or a window within
    // budget starts it again.
    s->over_count++;
    if (s->level <= s->floor) {
      decide(s, "over budget at the floor", now);
      return s->level;
    }
    if (now < s->down_blocked_until) return s->level;
    const char* reason;
    bool search = false;
    // A full queue or a cost above the interval acts at once; a cost merely over budget must last
    // over_windows windows.
    if (s->bp_share >= p.queue_full_share) {
      reason = "queue full (render thread behind)";
      if (s->descent_armed) {
        if (s->load >= p.over_interval_load || s->over_count >= p.over_windows) search = true;
        else s->descent_used = 1;
      }
    } else if (s->load >= p.over_interval_load) {
      reason = "render cost over the interval";
      search = s->descent_armed != 0;
    } else {
      if (s->over_count < p.over_windows) return s->level;
      reason = "render cost over budget";
      search = s->descent_armed != 0;
    }
    // One level at a time is the rule; only an armed descent may jump further, and it counts as
    // fast only when it skips a level.
    int target = s->level - 1;
    if (search) {
      target = dynrt_descent_target(s, s->load, s->level);
      if (target < s->level - 1) {
        s->fast_downs++;
        reason = "fast descent (predicted from area)";
      }
      s->descent_used = 1;
    }
    // Built from the old level and followed by note_relapse, which also reads the level being
    // left; s->level may change only after both.
    s->trial = DynrtTrial{1, s->level, target, 0, 1, s->load, dynrt_predict(s, s->load, s->level, target),
                          s->bp_share};
    note_relapse(s, now);
    s->level = target;
    s->downs++;
    s->over_count = 0;
    s->last_step_t = s->last_down_t = now;
    decide(s, reason, now);
    return s->level;
  } else {
    s->over = 0;
    s->over_count = 0;
    if (s->descent_used) s->descent_armed = 0;
  }

  if (s->level >= s->ceiling) {
    s->headroom = 0.0;
    return s->level;
  }
  // Guest-bound windows get here too, so they can still earn an up step.
  if (s->bp_share < p.clear_share && dynrt_predict(s, s->load, s->level, s->level + 1) <= p.up_load)
    s->headroom += period_sum;
  else
    s->headroom = 0.0;
  // Unlike dynres_sample, the step is taken right at the end of the window, without waiting for a
  // frame with spare time.
  if (s->headroom >= p.headroom_needed_s - kWindowEpsilon && now - s->last_step_t >= p.up_spacing_s &&
      now >= s->up_blocked_until[s->level + 1]) {
    const int to = s->level + 1;
    s->trial = DynrtTrial{1, s->level, to, 0, 0, s->load, dynrt_predict(s, s->load, s->level, to), s->bp_share};
    // Stepping up shows the search for a lower level is over; dynrt_arm_descent can start another.
    s->descent_armed = 0;
    s->level_up_t[to] = now;
    decide(s, "headroom", now);
    s->ups++;
    s->headroom = 0.0;
    s->last_step_t = now;
    s->level = to;
  }
  return s->level;
}

void dynrt_hold(DynrtState* s, double now, double seconds) {
  if (!s) return;
  s->hold_until = std::max(s->hold_until, now + std::max(0.0, seconds));
  dynrt_discard(s);
}

int dynrt_force(DynrtState* s, int level) {
  if (!s) return 0;
  dynrt_discard(s);
  if (level > 0) {
    // Clamped to the floor and ceiling; dynrt_sample then returns this level without measuring
    // until a level of zero or less releases it.
    s->forced = clamp_level(level, s->floor, s->ceiling);
    s->level = s->forced;
    s->last_reason = "forced";
    return s->level;
  }
  s->forced = 0;
  s->last_reason = "force released";
  return s->level;
}

void dynrt_arm_descent(DynrtState* s) {
  // Without a positive window length the fast descent is switched off and cannot be armed.
  if (!s || !(s->p.descent_window_s > 0.0)) return;
  s->descent_armed = 1;
  // Must be cleared with the arming, or the next window within budget would end the descent before
  // it was used. A deadline of 0.0 lets the next measured window start the time limit.
  s->descent_used = 0;
  s->descent_deadline = 0.0;
}

double dynrt_up_blocked_s(const DynrtState* s, unsigned level, double now) {
  if (!s || level > (unsigned)kDynresMaxLevel) return 0.0;
  return std::max(0.0, s->up_blocked_until[level] - now);
}

int dynrt_debug_json(const DynrtState* s, double now, char* buf, size_t cap) {
  if (!s) return std::snprintf(buf, cap, "{}");
  char blocked[512];
  json_levels(s, now, blocked, sizeof blocked);
  // budget is the load at which a window counts as over, 1 - budget_margin; a margin of 0.05
  // prints 0.950.
  return std::snprintf(
      buf, cap,
      "{\"level\":%d,\"scaled_share\":%.4f,\"load\":%.4f,\"budget\":%.3f,\"bp_share\":%.4f,\"guest_hz\":%.3f,"
      "\"guest_bound\":%d,\"over\":%d,\"descent_armed\":%d,\"hold_s\":%.3f,\"up_blocked\":%s,\"down_blocked_s\":%.3f,"
      "\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,"
      "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"fast_downs\":%llu,\"last_reason\":\"%s\"}",
      s->level, s->scaled_share, s->load, 1.0 - s->p.budget_margin, s->bp_share, s->guest_hz, s->guest_bound,
      s->over, s->descent_armed, std::max(0.0, s->hold_until - now), blocked,
      std::max(0.0, s->down_blocked_until - now), (unsigned long long)s->downs, (unsigned long long)s->ups,
      (unsigned long long)s->undos, (unsigned long long)s->relapses, (unsigned long long)s->windows,
      (unsigned long long)s->held_windows, (unsigned long long)s->guest_bound_windows,
      (unsigned long long)s->thin_windows, (unsigned long long)s->fast_downs,
      s->last_reason ? s->last_reason : "");
}
